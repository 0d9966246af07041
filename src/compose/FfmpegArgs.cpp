/*
 * Builds the ffmpeg argument lists for the still-tail analysis, the per-step segments and the
 * final mux, and reads the frame count back from ffmpeg's progress text. No process is started
 * here; the functions turn plain values into strings. The segment and mux lists name work files by
 * relative path, so those runs have to start in the work folder. The segments share one set of
 * encoding options because the mux copies their video stream unchanged and encodes just the audio.
 */
#include "compose/FfmpegArgs.h"

#include "compose/StepPlanner.h"
#include "compose/Subtitles.h"

#include <QRegularExpression>

namespace orvanta::services::compose
{

namespace
{

// Highest brightness difference that still counts as no change: the filter tests for greater, so a
// frame with 12 is dropped and one with 13 passes.
constexpr int kStillThreshold = 12;
// Counted in UTF-16 units, as QString::size() does.
constexpr int kMaxStemUnits = 60;

QString seconds3(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 3);
}

// Returns the middle part of a segment's filter chain, ending in a comma so that tpad can follow.
// Blur mode lays the fitted picture over a blurred copy that is enlarged and cropped to cover the
// frame; the other modes add plain bars. A 1600×1200 take is fitted to 1440×1080, which leaves 240
// pixels on each side.
QString fitGraph(const SegmentArgs& a)
{
    const QString w = QString::number(kOutputWidth);
    const QString h = QString::number(kOutputHeight);
    if (a.padMode == QStringLiteral("blur")) {
        return QStringLiteral("split=2[bgsrc][fgsrc];[bgsrc]scale=%1:%2:force_original_aspect_ratio=increase,"
                              "crop=%1:%2,gblur=sigma=20[bg];[fgsrc]scale=%1:%2:force_original_aspect_ratio=decrease:"
                              "force_divisible_by=2[fg];[bg][fg]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2,"
                              "setsar=1,")
            .arg(w, h);
    }
    // Only a well-formed "#RRGGBB" reaches the graph; anything else gives black bars.
    static const QRegularExpression colour(QRegularExpression::anchoredPattern(QStringLiteral("#[0-9A-Fa-f]{6}")));
    // The colour becomes part of the graph text, where a comma or semicolon would start another
    // filter. "#1A2B3C" is passed on as 0x1A2B3C.
    const QString padColour = a.padMode == QStringLiteral("color") && colour.match(a.padColor).hasMatch()
        ? QStringLiteral("0x") + a.padColor.mid(1)
        : QStringLiteral("black");
    return QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=%3,"
                          "setsar=1,")
        .arg(w, h, padColour);
}

} // namespace

QStringList encoderChain()
{
    return { QStringLiteral("h264_mf"), QStringLiteral("libopenh264"), QStringLiteral("libx264") };
}

// Has to match the graph in staticDetectArgs: a filter used there but not listed here would get
// past the check in runAnalyze and fail each analysis run instead.
QStringList staticDetectFilters()
{
    return { QStringLiteral("split"), QStringLiteral("trim"), QStringLiteral("format"), QStringLiteral("scale"),
        QStringLiteral("tblend"), QStringLiteral("signalstats"), QStringLiteral("metadata"),
        QStringLiteral("interleave"), QStringLiteral("showinfo") };
}

// One branch keeps the first frame, so a take that stands still throughout still logs a line. The
// other compares neighbouring frames and keeps those that changed by more than the threshold.
// showinfo logs a line for each frame left, so the last line marks the last change.
QStringList staticDetectArgs(const QString& takePath)
{
    // The picture is shrunk before anything else: differences of 8×8 block averages find the
    // same tails as averaged differences of full-size frames, at a fraction of the work.
    const QString graph = QStringLiteral("[0:v]scale=iw/8:ih/8:flags=area,format=gray,split[a][b];[a]trim=end_frame=1[f];"
                                         "[b]tblend=all_mode=difference,signalstats,"
                                         "metadata=select:key=lavfi.signalstats.YMAX:value=%1:function=greater[c];"
                                         "[f][c]interleave,showinfo")
                              .arg(QString::number(kStillThreshold));
    // The null output makes ffmpeg decode and filter the whole take without writing a file.
    return { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-nostats"),
        QStringLiteral("-i"), takePath, QStringLiteral("-filter_complex"), graph, QStringLiteral("-an"),
        QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") };
}

QStringList videoEncodeArgs(const QString& encoder)
{
    // A group of 60 frames puts key frames at most two seconds apart at 30 fps.
    QStringList args { QStringLiteral("-c:v"), encoder, QStringLiteral("-b:v"), QStringLiteral("8000000"),
        QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-bf"), QStringLiteral("0"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p") };
    if (encoder == QStringLiteral("libx264"))
        args << QStringLiteral("-preset") << QStringLiteral("veryfast");
    return args;
}

// The order of the filters matters: cut and change speed, resample to 30 fps, fit the picture, pad
// with still frames, cut to the slot, and last draw the subtitles, so that their times count from
// the slot start.
QStringList segmentArgs(const SegmentArgs& a)
{
    const StepPlan& plan = a.plan;
    // Both ends are positions in the take file: a 500 ms lead with 4000 ms used gives
    // start=0.500:end=4.500. At speed 1.25 those 4 seconds then play in 3.2.
    const QString range = plan.leadMs < 1
        ? QStringLiteral("end=") + seconds3(plan.usedMs)
        : QStringLiteral("start=%1:end=%2").arg(seconds3(plan.leadMs), seconds3(plan.leadMs + plan.usedMs));
    QString graph = QStringLiteral("[0:v]trim=%1,setpts=(PTS-STARTPTS)/%2,fps=%3,")
                        .arg(range, QString::number(plan.speed, 'f', 6), QString::number(kComposeFps));
    graph += fitGraph(a);
    // The end padding is the whole slot plus two seconds, more than is needed, and the trim then
    // cuts to the exact frame count. A 45-frame head and a 150-frame slot give 1.5000 and 7.0000
    // seconds, cut at frame 150, so rounding in the content's length cannot leave the segment
    // short.
    graph
        += QStringLiteral("tpad=start_mode=clone:start_duration=%1:stop_mode=clone:stop_duration=%2,trim=end_frame=%3")
               .arg(QString::number(double(a.headFrames) / kComposeFps, 'f', 4),
                   QString::number(double(a.slotFrames) / kComposeFps + 2, 'f', 4), QString::number(a.slotFrames));
    // The path stands unquoted in the graph, where a drive letter's colon would end the option; a
    // name relative to the work folder has none.
    if (!a.subtitlePath.isEmpty()) {
        graph += QStringLiteral(",subtitles=filename=%1:charenc=UTF-8:force_style='%2'")
                     .arg(a.subtitlePath, subtitleForceStyle(a.style));
    }
    graph += QStringLiteral("[v]");

    QStringList args { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
        QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-nostats"), QStringLiteral("-i"),
        a.input, QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[v]"),
        QStringLiteral("-an"), QStringLiteral("-frames:v"), QString::number(a.slotFrames), QStringLiteral("-r"),
        QString::number(kComposeFps) };
    args += videoEncodeArgs(a.encoder);
    args << a.output;
    return args;
}

// The order of the inputs fixes the numbers in the maps: 0 is the joined segments, 1 the narration
// track, 2 the metadata. A chapter map of -1 leaves chapters out.
QStringList muxArgs(qint64 totalFrames, bool withChapters)
{
    const qint64 ms = msOfFrames(totalFrames);
    // The milliseconds are padded to three digits: 5033 ms must read 5.033, not 5.33.
    const QString duration = QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
    return { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
        QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-nostats"), QStringLiteral("-f"),
        QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"),
        QStringLiteral("segments.txt"), QStringLiteral("-i"), QStringLiteral("audio.wav"), QStringLiteral("-f"),
        QStringLiteral("ffmetadata"), QStringLiteral("-i"), QStringLiteral("meta.txt"), QStringLiteral("-map"),
        QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-map_metadata"),
        QStringLiteral("2"), QStringLiteral("-map_chapters"), withChapters ? QStringLiteral("2") : QStringLiteral("-1"),
        QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("aac"),
        QStringLiteral("-b:a"), QStringLiteral("192000"), QStringLiteral("-ar"), QStringLiteral("48000"),
        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-t"), duration, QStringLiteral("-movflags"),
        QStringLiteral("+faststart"), QStringLiteral("out.mp4") };
}

// Returns the last frame count in the text, as ffmpeg repeats its progress block while it runs.
// Gives -1 when there is no frame line, and 0 when the number does not fit 64 bits.
qint64 parseProgressFrame(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("(?:^|\\n)frame=(\\d+)"));
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    QString last;
    bool found = false;
    while (it.hasNext()) {
        last = it.next().captured(1);
        found = true;
    }
    if (!found)
        return -1;
    bool ok = false;
    const qint64 frame = last.toLongLong(&ok);
    return ok ? frame : 0;
}

// Turns "a/b: c..." into "a_b_ c": reserved characters are replaced first, then dots and spaces at
// the end go, as Windows does not keep them in file names.
QString safeFileStem(const QString& title)
{
    static const QRegularExpression reserved(QStringLiteral("[\\\\/:*?\"<>|\\x{0}-\\x{1F}]"));
    QString stem = title.trimmed();
    stem.replace(reserved, QStringLiteral("_"));
    while (stem.endsWith(u'.') || stem.endsWith(u' '))
        stem.chop(1);
    if (stem.size() > kMaxStemUnits) {
        qsizetype keep = kMaxStemUnits;
        if (stem.at(keep - 1).isHighSurrogate())
            --keep; // never keep half a pair
        stem.truncate(keep);
    }
    // Reached with nothing left when the title is empty or made up of dots and spaces.
    return stem.isEmpty() ? QStringLiteral("教程") : stem;
}

} // namespace orvanta::services::compose
