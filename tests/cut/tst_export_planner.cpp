/*
 * Checks the export planner's answers as plain values: refusal texts, encoder picks, size
 * estimates, ffmpeg argument lists and progress figures. The tests start from the same fixtures (a
 * capable ffmpeg, a 60-second H.264 source, a request with two keeps) and change what a case needs
 * before calling the planner. Plans are compared as joined argument text, so argument order,
 * number format and the wording of messages are all part of what is expected. The temporary folder
 * and source file from initTestCase() must exist first, because the request checks look at paths
 * on disk.
 */
#include "cut/ExportPlanner.h"

#include <QtTest>

#include <functional>

using namespace orvanta::services::cutexport;
using orvanta::database::Subtitle;

namespace
{

// Capabilities with which an ordinary request passes. No hardware H.264 encoder is listed, so MP4
// plans fall through to libx264 and their arguments stay predictable; a test that needs another
// encoder adds it to its own copy.
FfmpegCapabilities fullCaps()
{
    FfmpegCapabilities caps;
    caps.probed = caps.ok = true;
    caps.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
    // flac and, below, matroska are needed whatever the output format, because the intermediate
    // pieces use them; taking either away is a refusal of its own.
    caps.encoders = { "libx264", "libx265", "libvpx-vp9", "flac", "aac", "libopus", "mov_text", "srt", "webvtt" };
    caps.filters = { "afade", "subtitles" };
    caps.muxers = { "mp4", "matroska", "webm" };
    return caps;
}

// A source described by hand, so that no file has to be probed. Its bit rate, picture times and
// B-frame flag keep their defaults: video rates then follow from the picture size, cuts fall on
// the 30 fps grid, and a lossless piece may end away from a keyframe.
SourceInfo h264Source()
{
    SourceInfo s;
    s.ok = true;
    // Round figures keep the estimates easy to follow: 60 s and 100,000,000 bytes, so a 30 s
    // lossless keep comes to 50,000,000 bytes.
    s.durationUs = 60000000;
    s.fileSize = 100000000;
    s.frameRateNum = 30;
    s.frameRateDen = 1;
    s.videoCodec = QStringLiteral("h264");
    s.width = 1920;
    s.height = 1080;
    s.hasAudio = true;
    // Unevenly spaced on purpose: the keeps of request() start exactly at 12 s and 30 s, so a
    // lossless cut there needs no earlier start, while a keep ending at 25 s has its next keyframe
    // at 30 s.
    s.keyframesUs = { 0, 12000000, 30000000 };
    return s;
}

// The times are milliseconds on the source's timeline; the planner moves them onto the output's
// timeline when it writes the SRT.
Subtitle sub(qint64 start, qint64 end, const QString& text)
{
    Subtitle s;
    s.startMs = start;
    s.endMs = end;
    s.rawText = text;
    return s;
}

// Joining loses the borders between arguments, which is fine for comparing a whole command. Where
// one argument must match entirely, the tests search the list itself.
QString joined(const QStringList& args)
{
    return args.join(QLatin1Char(' '));
}

} // namespace

// The private slots are run by Qt Test in the order declared, initTestCase() first. The members
// are shared by all of them, while requests, sources and capabilities are built afresh in each
// test, so a change made in one does not reach the next.
class TestExportPlanner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formatNamesAndBitRates();
    void everyRefusalHasItsText();
    void encoderChoiceSkipsFailedAndUntested();
    void estimates();
    void losslessPlanArguments();
    void reencodePlanVariants();
    void picturesKeepTheirTimes();
    void planErrorsAndWarnings();
    void progressAndPhases();

private:
    // Owns the folder and removes it with its contents when the test object is destroyed; m_source
    // and m_output are paths inside it.
    QTemporaryDir m_dir;
    QString m_source;
    QString m_output;

    // The basic request, with default precision and format. Both keeps start on keyframes of
    // h264Source(), so switching the precision to lossless is enough to get a valid copy plan.
    ExportRequest request() const
    {
        ExportRequest r;
        r.sourcePath = m_source;
        r.outputPath = m_output;
        r.keepSegments = { { 12000, 20000 }, { 30000, 40000 } };
        return r;
    }
};

void TestExportPlanner::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_source = m_dir.filePath(QStringLiteral("source.mp4"));
    m_output = m_dir.filePath(QStringLiteral("out.mp4"));
    // An empty file is enough: the checks need the path to exist, and everything about its
    // contents comes from the SourceInfo passed in. The output file is not created, only its
    // folder exists.
    QFile file(m_source);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestExportPlanner::formatNamesAndBitRates()
{
    QCOMPARE(ExportPlanner::formatLabel(OutputFormat::Mkv), QStringLiteral("MKV · H.265"));
    // A value outside the enum must still give usable answers: an empty label, the mp4 extension,
    // aac, and an empty encoder chain, which leaves nothing to pick.
    QCOMPARE(ExportPlanner::formatLabel(OutputFormat(7)), QString());
    QCOMPARE(ExportPlanner::fileExtension(OutputFormat(7)), QStringLiteral("mp4"));
    QCOMPARE(ExportPlanner::audioEncoderName(OutputFormat(7)), QStringLiteral("aac"));
    QVERIFY(ExportPlanner::videoEncoderChain(OutputFormat(7)).isEmpty());

    ExportRequest r;
    r.outputPath = QStringLiteral("/out/a.b.mp4");
    // Only the last suffix is replaced, so "a.b.mp4" gives "a.b.srt" and not "a.srt". An explicit
    // sidecar path wins over the derived one.
    QCOMPARE(ExportPlanner::sidecarPath(r), QStringLiteral("/out/a.b.srt"));
    r.sidecarPath = QStringLiteral("/elsewhere/x.srt");
    QCOMPARE(ExportPlanner::sidecarPath(r), QStringLiteral("/elsewhere/x.srt"));

    SourceInfo s;
    s.width = 1920;
    s.height = 1080;
    s.frameRateNum = 30;
    // 1920 × 1080 × 30 × 0.07 is 4,354,560 bits a second, cut down to 4354 kbps.
    QCOMPARE(ExportPlanner::resolveVideoKbps(r, s), 4354); // 0.07 bit per pixel and frame
    r.format = OutputFormat::Mkv;
    // H.265 is given six tenths of the H.264 figure: 4354.56 × 0.6 = 2612.7, again cut down and
    // not rounded.
    QCOMPARE(ExportPlanner::resolveVideoKbps(r, s), 2612);
    // Once the source states a bit rate, that is what the choice is based on, held between 300 and
    // 50000 kbps; 100 kbps in total, sound included, falls below the lower limit.
    s.bitRate = 100000;
    s.hasAudio = true;
    r.format = OutputFormat::Mp4;
    QCOMPARE(ExportPlanner::resolveVideoKbps(r, s), 300); // lower clamp
    s.bitRate = 900000000000LL;
    QCOMPARE(ExportPlanner::resolveVideoKbps(r, s), 50000); // upper clamp, no overflow
    // With neither a bit rate nor a size to go by, the fallback is 4000 kbps.
    QCOMPARE(ExportPlanner::resolveVideoKbps(r, SourceInfo()), 4000);
    r.videoKbps = 60000;
    QCOMPARE(ExportPlanner::resolveVideoKbps(r, s), 60000); // asked for: not clamped
}

void TestExportPlanner::everyRefusalHasItsText()
{
    // One refusal: `change` spoils a passing set of capabilities, request and source, in that
    // order, and `message` is the exact text expected. The name is printed on failure.
    struct Case {
        const char* name;
        std::function<void(FfmpegCapabilities&, ExportRequest&, SourceInfo&)> change;
        QString message;
    };
    const QString missing = m_dir.filePath(QStringLiteral("missing.mp4"));
    const QString noFolder = m_dir.filePath(QStringLiteral("nope"));
    const QList<Case> cases {
        { "caps error", [](auto& c, auto&, auto&) { c.ok = false, c.error = QStringLiteral("未找到 X"); }, "未找到 X" },
        { "caps without error", [](auto& c, auto&, auto&) { c.ok = false; }, "未找到 ffmpeg，无法导出" },
        { "format muxer", [](auto& c, auto& r, auto&) { c.muxers.remove("webm"), r.format = OutputFormat::WebM; },
            "本机 ffmpeg 不支持 WebM · VP9 封装" },
        { "matroska", [](auto& c, auto&, auto&) { c.muxers.remove("matroska"); },
            "本机 ffmpeg 缺少 matroska 封装（导出中间分段需要）" },
        { "flac", [](auto& c, auto&, auto&) { c.encoders.remove("flac"); },
            "本机 ffmpeg 缺少 flac 编码器（导出中间音轨需要）" },
        { "lossless mkv",
            [](auto&, auto& r, auto&) { r.precision = CutPrecision::KeyframeLossless, r.format = OutputFormat::Mkv; },
            "关键帧无损模式直接拷贝原视频流、不重新编码，只能输出 MP4 · H.264；要 MKV · H.265 请改用智能重编码" },
        { "encoders failed their tests",
            [](auto& c, auto&, auto&) {
                // libx264 has to go as well, or the choice would fall through to it and succeed.
                // The message then lists the recorded failures, with the "@hw" variant shown as
                // hardware.
                c.encoders.remove("libx264");
                c.encoders.insert("h264_nvenc");
                c.hwFailures = { { "h264_mf@hw", "MFT 不支持" }, { "h264_nvenc", "Cannot load libcuda.so.1" } };
            },
            "本机没有能用的 MP4 · H.264 编码器（h264_mf（硬件）：MFT 不支持；h264_nvenc：Cannot load libcuda.so.1）" },
        { "no encoder listed", [](auto& c, auto&, auto&) { c.encoders.remove("libx264"); },
            "本机 ffmpeg 没有可用的视频编码器（h264_mf@hw / h264_mf / h264_nvenc / libopenh264 / libx264），无法输出 "
            "MP4 · "
            "H.264" },
        { "audio encoder", [](auto& c, auto&, auto&) { c.encoders.remove("aac"); },
            "本机 ffmpeg 缺少 aac 音频编码器，无法输出 MP4 · H.264" },
        { "soft subtitle encoder",
            [](auto& c, auto& r, auto&) { c.encoders.remove("mov_text"), r.subtitleEmbed = SubtitleEmbed::Soft; },
            "本机 ffmpeg 缺少 mov_text 字幕编码器，MP4 · H.264 无法软嵌字幕" },
        { "burn-in without libass",
            [](auto& c, auto& r, auto&) { c.filters.remove("subtitles"), r.subtitleEmbed = SubtitleEmbed::BurnIn; },
            "本机 ffmpeg 未启用 libass（缺少 subtitles 滤镜），无法烧录字幕" },
        { "burn-in lossless",
            [](auto&, auto& r, auto&) {
                r.subtitleEmbed = SubtitleEmbed::BurnIn, r.precision = CutPrecision::KeyframeLossless;
            },
            "烧录字幕要把字画进画面、必须重编码，关键帧无损模式做不到；请改用智能重编码" },
        { "source missing", [&](auto&, auto& r, auto&) { r.sourcePath = missing; }, "原片不存在: " + missing },
        { "no output", [](auto&, auto& r, auto&) { r.outputPath.clear(); }, "未指定输出路径" },
        { "output is the source",
            [&](auto&, auto& r, auto&) { r.outputPath = m_dir.path() + QStringLiteral("/./source.mp4"); },
            "输出路径不能与原片相同（原片只读，绝不覆盖）" },
        { "output folder missing", [&](auto&, auto& r, auto&) { r.outputPath = noFolder + QStringLiteral("/o.mp4"); },
            "输出目录不存在: " + noFolder },
        { "sidecar is the output",
            [&](auto&, auto& r, auto&) {
                // With no sidecar path given, it is derived from the output by swapping the suffix
                // for .srt; an output already called o.srt therefore collides with its own
                // sidecar. Subtitles are supplied so that the refusal for having none does not
                // come into play.
                r.outputPath = m_dir.filePath(QStringLiteral("o.srt"));
                r.sidecarSrt = true;
                r.subtitles = { sub(0, 1000, "x") };
            },
            "字幕文件路径不能与原片或成片相同" },
        { "sidecar is the source",
            [&](auto&, auto& r, auto&) {
                r.sidecarSrt = true, r.sidecarPath = m_source, r.subtitles = { sub(0, 1, "x") };
            },
            "字幕文件路径不能与原片或成片相同" },
        { "no segments",
            [](auto&, auto& r, auto&) {
                // One keep lies wholly before the start of the source and the other has no length,
                // so nothing remains although the list is not empty.
                r.keepSegments = { { -500, -10 }, { 3000, 3000 } };
            },
            "没有要保留的片段：剪辑方案为空，或整条原片都已剪除" },
        { "no subtitles", [](auto&, auto& r, auto&) { r.sidecarSrt = true; }, "本次录制没有字幕，无法导出字幕" },
        { "source unreadable", [](auto&, auto&, auto& s) { s.ok = false, s.error = QStringLiteral("没有视频流"); },
            "无法读取原片: 没有视频流" },
        { "no frame rate", [](auto&, auto&, auto& s) { s.frameRateDen = 0; }, "无法获取原片帧率，不能按帧定位切点" },
        { "no keyframes",
            [](auto&, auto& r, auto& s) { r.precision = CutPrecision::KeyframeLossless, s.keyframesUs.clear(); },
            "原片没有关键帧索引，无法关键帧无损切；请改用智能重编码" },
        { "hevc copy",
            [](auto&, auto& r, auto& s) { r.precision = CutPrecision::KeyframeLossless, s.videoCodec = "hevc"; },
            "原片视频编码是 hevc，关键帧无损只拷贝不转码，得不到 H.264；请改用智能重编码" },
        // The keyframe before the second keep (at 30 s) opens a GOP whose first pictures refer to the one before.
        { "copy from an open GOP's keyframe",
            [](auto&, auto& r, auto& s) { r.precision = CutPrecision::KeyframeLossless, s.openKeyframesUs = { 30000000 }; },
            "原片是开放式 GOP：30.00 秒处关键帧之前显示的几帧要靠前一组画面才能解出，关键帧无损只拷贝不转码，从这里起复制会解码出错；请改用智能重编码" },
        // A trimmed file whose first shown keyframe is at 12 s: the pictures before it come from a hidden one.
        { "copy before the first shown keyframe",
            [](auto&, auto& r, auto& s) {
                // The keep starts at 5 s but the first listed keyframe is at 12 s, so there is no
                // keyframe at or before the start from which a copy could begin.
                r.precision = CutPrecision::KeyframeLossless, r.keepSegments = { { 5000, 20000 } };
                s.keyframesUs = { 12000000, 30000000 };
            },
            "原片开头 12.00 秒以内的画面要靠一个不显示的关键帧才能解出，关键帧无损只拷贝不转码，无法从 5.00 秒起导出；请改用智能重编码" },
    };
    // Each case gets fresh fixtures, so exactly one change set is in force and an earlier case
    // cannot cause a later one's refusal.
    for (const Case& c : cases) {
        FfmpegCapabilities caps = fullCaps();
        ExportRequest r = request();
        SourceInfo s = h264Source();
        c.change(caps, r, s);
        const SupportCheck check = ExportPlanner::checkRequest(caps, r, s);
        QVERIFY2(!check.ok, c.name);
        QVERIFY2(check.message == c.message, qPrintable(QStringLiteral("%1: %2").arg(c.name, check.message)));
        // The plan refuses with the same text.
        QCOMPARE(ExportPlanner::buildPlan(r, caps, s, QStringLiteral("/w/p"), {}).error, c.message);
    }
    // What passes: a re-encode of an HEVC source, and lossless from H.264.
    SourceInfo hevc = h264Source();
    hevc.videoCodec = QStringLiteral("hevc");
    QVERIFY(ExportPlanner::checkRequest(fullCaps(), request(), hevc).ok);
    ExportRequest lossless = request();
    lossless.precision = CutPrecision::KeyframeLossless;
    QVERIFY(ExportPlanner::checkRequest(fullCaps(), lossless, h264Source()).ok);
}

void TestExportPlanner::encoderChoiceSkipsFailedAndUntested()
{
    // Candidates are tried in the chain's order: h264_mf@hw, h264_mf, h264_nvenc, libopenh264,
    // libx264. One is passed over when it is not listed, has a recorded failure or is in the list
    // of those already tried.
    FfmpegCapabilities caps = fullCaps();
    caps.encoders += { "h264_mf", "h264_nvenc" };
    // A forced-hardware variant never tested is never picked; the plain one untested is.
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mp4, {}), QStringLiteral("h264_mf"));
    caps.hwVerified = { "h264_mf@hw" };
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mp4, {}), QStringLiteral("h264_mf@hw"));
    caps.hwVerified.clear();
    caps.hwFailures = { { "h264_mf@hw", "x" } };
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mp4, {}), QStringLiteral("h264_mf"));
    // The third argument holds encoders that already failed in this export, so the pick moves on
    // to the next one in the chain.
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mp4, { "h264_mf@hw", "h264_mf" }),
        QStringLiteral("h264_nvenc"));
    caps.hwFailures.insert("h264_nvenc", "no GPU");
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mp4, { "h264_mf" }), QStringLiteral("libx264"));
    // With nvenc failed, libopenh264 not listed and the other two tried, nothing is left; the
    // empty string is what callers must take as "no encoder".
    QCOMPARE(ExportPlanner::pickVideoEncoder(caps, OutputFormat::Mp4, { "h264_mf", "libx264" }), QString());
}

void TestExportPlanner::estimates()
{
    ExportRequest r = request();
    r.keepSegments = { { 0, 60000 } };
    r.videoKbps = 4000;
    const ExportEstimate reencode = ExportPlanner::estimate(r, h264Source());
    QVERIFY(reencode.ok);
    QCOMPARE(reencode.durationMs, 60000);
    // Video 4000 plus sound 128 kbps, turned into bytes, for 60 s, with 2 % added for the
    // container: 31,579,200 bytes.
    QCOMPARE(reencode.bytes, qint64(4128 * 1000 * 0.125 * 60 * 1.02));
    r.precision = CutPrecision::KeyframeLossless;
    r.keepSegments = { { 0, 30000 } };
    // A copy is estimated from the file itself, as its share of the duration: 30 s of 60 s is half
    // of 100,000,000 bytes. Without a known duration that share cannot be worked out, hence the
    // refusal below.
    QCOMPARE(ExportPlanner::estimate(r, h264Source()).bytes, 50000000);
    SourceInfo unknown = h264Source();
    unknown.durationUs = 0;
    QCOMPARE(ExportPlanner::estimate(r, unknown).error, QStringLiteral("原片时长或大小未知，无法预估"));
    QCOMPARE(ExportPlanner::estimate(r, SourceInfo()).error, QStringLiteral("原片信息未知"));
    // At 30 fps, 10 ms is 0.3 of a frame, so both ends round to frame 0 and no piece remains.
    r.keepSegments = { { 0, 10 } };
    r.precision = CutPrecision::SmartReencode;
    QCOMPARE(ExportPlanner::estimate(r, h264Source()).error, QStringLiteral("没有可导出的保留段"));
}

void TestExportPlanner::losslessPlanArguments()
{
    ExportRequest r = request();
    r.precision = CutPrecision::KeyframeLossless;
    r.keepSegments = { { 12000, 20000 }, { 30000, 40000 } };
    const ExportPlan plan
        = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), QStringLiteral("/w/output.part.mp4"), {});
    QVERIFY2(plan.ok, qPrintable(plan.error));
    QCOMPARE(plan.steps.size(), 3);
    const QString common = QStringLiteral("-hide_banner -nostdin -y -loglevel error -progress pipe:1 -nostats ");
    // Input 0 holds the copied pictures and input 1 is the source, opened at 12 s for its sound
    // alone. The fade-out begins at 8 − 0.015 = 7.985 s; there is no fade-in, because nothing is
    // joined before the first piece.
    QCOMPARE(joined(plan.steps.at(0).args),
        common + "-i pictures_0000.mkv -ss 12.000000 -t 8.000000 -i " + m_source
            + " -map 0:v:0 -map 1:a:0 -c:v copy -af atrim=start=0.000000:end=8.000000,asetpts=PTS-0.000000/TB,aresample=async=1:min_hard_comp=0.001:first_pts=0,"
              "afade=t=out:st=7.985000:d=0.015000 -c:a flac -f matroska seg_0000.mkv");
    // The last piece is the mirror image: it fades in at the join and has no fade-out at the end
    // of the film.
    QCOMPARE(joined(plan.steps.at(1).args),
        common + "-i pictures_0001.mkv -ss 30.000000 -t 10.000000 -i " + m_source
            + " -map 0:v:0 -map 1:a:0 -c:v copy -af atrim=start=0.000000:end=10.000000,asetpts=PTS-0.000000/TB,aresample=async=1:min_hard_comp=0.001:first_pts=0,"
              "afade=t=in:st=0:d=0.015000 -c:a flac -f matroska seg_0001.mkv");
    // The pictures are copied beforehand, packet for packet, into the file the run joins with the sound.
    QCOMPARE(plan.steps.at(0).picturesFile, QStringLiteral("pictures_0000.mkv"));
    // 8 s at 30 fps.
    QCOMPARE(plan.steps.at(0).frames, 240);
    // The join copies the pictures again and encodes the sound here, from the lossless FLAC of the
    // pieces, so the AAC runs through the joins as one stream.
    QCOMPARE(joined(plan.steps.at(2).args),
        common
            + "-f concat -safe 0 -i concat.txt -map 0:v:0 -map 0:a:0 -c:v copy -c:a aac -b:a 128k "
              "-movflags +faststart -f mp4 /w/output.part.mp4");
    QCOMPARE(plan.files.size(), 1);
    QCOMPARE(plan.files.at(0).first, QStringLiteral("concat.txt"));
    // The duration lines fix where the next piece starts, here the second at 8 s, independent of
    // small differences between a piece's sound and picture lengths.
    QCOMPARE(plan.files.at(0).second,
        QByteArray("ffconcat version 1.0\nfile 'seg_0000.mkv'\nduration 8.000000\n"
                   "file 'seg_0001.mkv'\nduration 10.000000\n"));
    QCOMPARE(plan.outputDurationUs, 18000000);
    // Weights: segments by duration, the join at half its duration.
    QCOMPARE(plan.steps.at(0).weight, 8.0 / 27.0);
    // The pieces count 8 and 10 and the join (8 + 10) / 2 = 9, which makes 27 in total, so the
    // weights add up to 1.
    QCOMPARE(plan.steps.at(2).weight, 9.0 / 27.0);
    QCOMPARE(plan.steps.at(2).kind, PlanStep::Concat);
    QCOMPARE(plan.steps.at(2).segmentCount, 2);
    // Nothing is encoded in a copy, so the plan names no video encoder and its rate is 0.
    QVERIFY(plan.videoEncoder.isEmpty());
    QCOMPARE(plan.videoKbps, 0);

    // A relative source path goes in absolute: ffmpeg would read "name:" as a protocol.
    QDir::setCurrent(m_dir.path());
    // The working directory was just moved into the temporary folder, and it stays there for the
    // tests that follow; those use the absolute m_source and so do not depend on it.
    r.sourcePath = QStringLiteral("source.mp4");
    const ExportPlan relative = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), QStringLiteral("/w/p"), {});
    QVERIFY(relative.steps.at(0).args.contains(m_source));

    // With B-frames a piece ends at a keyframe; its pictures are counted.
    SourceInfo reordered = h264Source();
    reordered.reordered = true;
    // Packet positions of the three keyframes: 12 s × 30 = 360 and 30 s × 30 = 900. A keep from 12
    // s to 25 s is extended to the keyframe at 30 s and so holds 900 − 360 = 540 pictures.
    reordered.keyframePackets = { 0, 360, 900 };
    reordered.videoPackets = 1800;
    r.keepSegments = { { 12000, 25000 } };
    const ExportPlan snapped = ExportPlanner::buildPlan(r, fullCaps(), reordered, QStringLiteral("/w/p"), {});
    QVERIFY2(snapped.ok, qPrintable(snapped.error));
    QCOMPARE(snapped.segments.size(), 1);
    QCOMPARE(snapped.segments.at(0).endUs, 30000000);
    QCOMPARE(snapped.steps.at(0).frames, 540);
    QVERIFY(joined(snapped.steps.at(0).args).contains("-i pictures_0000.mkv -ss 12.000000 -t 18.000000 -i "));
    QCOMPARE(snapped.warnings,
        QStringList { "原片含 B 帧，关键帧无损模式只能在关键帧处收尾：保留段 00:12.000–00:25.000 的结尾已延到 00:30.000，多留 5.00 秒" });
}

void TestExportPlanner::reencodePlanVariants()
{
    // Three segments with sound in two chunks: each chunk one filter graph, its segments taken by
    // time, on the 30 fps grid with exact frame counts, sound cut to the sample with fades at the
    // joins, all relative to the chunk's seek point.
    ExportRequest r = request();
    r.keepSegments = { { 0, 1000 }, { 2000, 3000 }, { 4000, 5000 } };
    ExportPlan plan = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {}, 2);
    QVERIFY(plan.ok);
    QCOMPARE(plan.videoEncoder, QStringLiteral("libx264"));
    QCOMPARE(plan.videoKbps, 4354);
    QCOMPARE(plan.lanes, 2);
    QCOMPARE(plan.steps.size(), 3);
    const QString common = QStringLiteral("-hide_banner -nostdin -y -loglevel error -progress pipe:1 -nostats -xerror ");
    // The picture window opens and closes half a frame early (16,666 µs at 30 fps), so a stamp
    // rounded slightly to either side of a cut still lands in the right segment; end_frame then
    // fixes the count. Sound has no such margin. The rate limits are 1.5 and 2 times 4354: 6531
    // and 8708.
    QCOMPARE(joined(plan.steps.at(0).args),
        common + "-i " + m_source
            + " -filter_complex [0:v]trim=start=-0.016666:end=0.983334,setpts=PTS-0.000000/TB,fps=fps=30/1:start_time=0,"
              "trim=end_frame=30[v0];[0:a]atrim=start=0.000000:end=1.000000,asetpts=PTS-0.000000/TB,"
              "aresample=async=1:min_hard_comp=0.001:first_pts=0,"
              "afade=t=out:st=0.985000:d=0.015000[a0];"
              "[0:v]trim=start=1.983334:end=2.983334,setpts=PTS-2.000000/TB,fps=fps=30/1:start_time=0,"
              "trim=end_frame=30[v1];[0:a]atrim=start=2.000000:end=3.000000,asetpts=PTS-2.000000/TB,"
              "aresample=async=1:min_hard_comp=0.001:first_pts=0,"
              "afade=t=in:st=0:d=0.015000,afade=t=out:st=0.985000:d=0.015000[a1];"
              "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a] -map [v] -map [a] -c:v libx264 -b:v 4354k -preset veryfast "
              "-maxrate 6531k -bufsize 8708k -pix_fmt yuv420p -c:a flac -f matroska seg_0000.mkv");
    // Two segments of 30 frames each; the third segment is left to the second chunk.
    QCOMPARE(plan.steps.at(0).frames, 60);
    QCOMPARE(plan.steps.at(0).durationUs, 2000000);
    // A chunk is read from the keyframe at or before it (here the first one, at 0).
    QVERIFY(joined(plan.steps.at(1).args)
                .startsWith(common + "-i " + m_source
                    + " -filter_complex [0:v]trim=start=3.983334:end=4.983334,setpts=PTS-4.000000/TB,"));
    // Stream labels start again at v0 and a0 in each chunk, because each is a separate ffmpeg run.
    // As the last segment of the output, this one only fades in.
    QVERIFY(joined(plan.steps.at(1).args).contains("afade=t=in:st=0:d=0.015000[a0];[v0][a0]concat=n=1:v=1:a=1[v][a]"));
    // The join counts a tenth of the 3 s total, much less than in a copy plan, since encoding
    // takes most of the time: 0.3 of 3.3.
    QCOMPARE(plan.steps.at(2).weight, 0.1 * 3 / 3.3);
    QCOMPARE(plan.files.last().second,
        QByteArray("ffconcat version 1.0\nfile 'seg_0000.mkv'\nduration 2.000000\n"
                   "file 'seg_0001.mkv'\nduration 1.000000\n"));

    // Chunks follow the lanes, never more than the segments.
    QCOMPARE(ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {}, 4).steps.size(), 4);
    // A single lane puts all three segments into one run, and the join is the second step. With
    // four lanes there are three runs and the join.
    QCOMPARE(ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {}, 1).steps.size(), 2);

    // Fades only for segments longer than 60 ms.
    SourceInfo ms = h264Source();
    // One frame a millisecond keeps the lengths exact. At 30 fps a 60 ms keep would become two
    // frames, 66.7 ms, and be over the limit being tested.
    ms.frameRateNum = 1000;
    // 60 ms is at the limit and gets no fade; 61 ms is just over it and does. Two lanes put each
    // in a step of its own, so they can be checked apart.
    r.keepSegments = { { 0, 60 }, { 100, 161 } };
    plan = ExportPlanner::buildPlan(r, fullCaps(), ms, "/w/p", {}, 2);
    QVERIFY(!joined(plan.steps.at(0).args).contains("afade"));
    QVERIFY(joined(plan.steps.at(1).args).contains("asetpts=PTS-0.100000/TB,aresample=async=1:min_hard_comp=0.001:first_pts=0,afade=t=in:st=0:d=0.015000[a0]"));

    // One segment: no fades.
    r.keepSegments = { { 0, 5000 } };
    // Fades exist to hide joins, and a lone segment has none, however long it is.
    plan = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {});
    QVERIFY(!joined(plan.steps.at(0).args).contains("afade"));

    // No sound: no audio mapping, filter or encoder anywhere.
    SourceInfo silent = h264Source();
    silent.hasAudio = false;
    r.keepSegments = { { 0, 1000 }, { 2000, 3000 } };
    plan = ExportPlanner::buildPlan(r, fullCaps(), silent, "/w/p", {});
    for (const PlanStep& step : plan.steps) {
        // Every step is checked, the join included: a leftover audio map there would make ffmpeg
        // fail on pieces that carry no sound.
        QVERIFY(!step.args.contains("0:a:0") && !step.args.contains("[a]") && !step.args.contains("-c:a"));
        QVERIFY(!joined(step.args).contains("[0:a]"));
    }
    // The concat filter has to be told a=0 and be given only the video labels; its inputs must
    // match the stream counts it declares.
    QVERIFY(joined(plan.steps.at(0).args).contains("[v0][v1]concat=n=2:v=1:a=0[v] -map [v] -c:v"));

    // A hardware candidate writes MP4 segments, with FLAC allowed in them, and one chunk for all
    // segments: its sessions are few.
    FfmpegCapabilities hw = fullCaps();
    hw.encoders.insert("h264_mf");
    hw.hwVerified = { "h264_mf@hw" };
    plan = ExportPlanner::buildPlan(r, hw, h264Source(), "/w/p", {}, 4);
    QCOMPARE(plan.videoEncoder, QStringLiteral("h264_mf@hw"));
    QVERIFY(joined(plan.steps.at(0).args).endsWith("-c:a flac -strict -2 -f mp4 seg_0000.mp4"));
    // One chunk with both segments, plus the join, although four lanes were asked for.
    QCOMPARE(plan.steps.size(), 2);
    QCOMPARE(plan.lanes, 1);

    // An odd size is cropped to the even one below it, and the plan says so.
    SourceInfo odd = h264Source();
    odd.width = 641;
    odd.height = 361;
    plan = ExportPlanner::buildPlan(r, fullCaps(), odd, "/w/p", {});
    // The crop comes after the segments are joined, so the concat output is first named [vc] and
    // [v] is kept for the finished picture that gets mapped.
    QVERIFY(joined(plan.steps.at(0).args).contains("concat=n=2:v=1:a=1[vc][a];[vc]crop=640:360:0:0[v] -map [v]"));
    QCOMPARE(plan.warnings,
        QStringList { "原片尺寸 641×361 不是偶数，编码器只收偶数尺寸：已裁去最右一列和最下一行像素，输出 640×360" });

    // WebM: Opus at 48 kHz, no faststart; audioKbps 0 means 128.
    r.format = OutputFormat::WebM;
    r.audioKbps = 0;
    plan = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {});
    // Opus does not take every sample rate, 44.1 kHz among them, so the rate is set outright. The
    // faststart flag belongs to the MP4 family and has no place in WebM.
    QVERIFY(joined(plan.steps.last().args).contains("-c:a libopus -b:a 128k -ar 48000 -f webm /w/p"));
    QVERIFY(!plan.steps.last().args.contains("-movflags"));

    // Soft subtitles in MKV: the SRT is a second input mapped as a track; it is written first.
    r.format = OutputFormat::Mkv;
    r.subtitleEmbed = SubtitleEmbed::Soft;
    // The second keep, 2000 to 3000 ms, starts at 1000 ms in the output, so this subtitle moves
    // 1000 ms earlier, to 1.500–1.900 s.
    r.subtitles = { sub(2500, 2900, "字幕") };
    r.videoKbps = 60000;
    plan = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {});
    QVERIFY2(plan.ok, qPrintable(plan.error));
    QCOMPARE(plan.videoKbps, 60000);
    QCOMPARE(plan.files.at(0).first, QStringLiteral("subs.srt"));
    QCOMPARE(plan.files.at(0).second, QByteArray("1\n00:00:01,500 --> 00:00:01,900\n字幕\n\n"));
    QCOMPARE(plan.files.at(1).first, QStringLiteral("concat.txt"));
    // Input order matters here: the SRT is input 1 only because it follows concat.txt, and the 1:0
    // mapping relies on that.
    QVERIFY(joined(plan.steps.last().args).contains("-i concat.txt -i subs.srt -map 0:v:0 -map 0:a:0 -map 1:0"));
    QVERIFY(joined(plan.steps.last().args).contains("-c:s srt -f matroska /w/p"));

    // Burned-in subtitles: each chunk moves its stamps onto the output timeline for the filter.
    r.format = OutputFormat::Mp4;
    r.subtitleEmbed = SubtitleEmbed::BurnIn;
    plan = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {}, 2);
    // The SRT holds output times, while a chunk's own stamps start at 0. The second chunk begins 1
    // s into the output, so its stamps are raised by 1 s for the subtitle lookup and lowered again
    // afterwards, to keep the piece starting at 0.
    QVERIFY(joined(plan.steps.at(1).args)
                .contains("[vc]setpts=PTS+1.000000/TB,subtitles=filename=subs.srt:charenc=UTF-8,setpts=PTS-1.000000/TB[v] "
                          "-map [v] -map [a] -c:v libx264"));
}

void TestExportPlanner::picturesKeepTheirTimes()
{
    // Irregular picture times (25 a second on average) on a grid of 100 a second: each segment
    // its own run with its pictures' own times, no frame-rate filter, and the read-back expects
    // those times from the segment's start.
    ExportRequest r = request();
    r.keepSegments = { { 0, 1000 }, { 2000, 3000 } };
    SourceInfo irregular = h264Source();
    irregular.frameRateNum = 100;
    // 1500 pictures at 40 ms on average cover the 60 s of the source; the n % 3 term shifts them
    // by 0, 10 or 20 ms, so the gaps are 50, 50 and 20 ms.
    for (int n = 0; n < 1500; ++n)
        irregular.framesUs.append(qint64(n) * 40000 + 10000 * (n % 3));
    ExportPlan plan = ExportPlanner::buildPlan(r, fullCaps(), irregular, "/w/p", {}, 2);
    QVERIFY2(plan.ok, qPrintable(plan.error));
    QCOMPARE(plan.steps.size(), 3);
    QCOMPARE(plan.lanes, 2);
    const QString first = joined(plan.steps.at(0).args);
    // Half a frame at 100 a second is 5 ms. Picture 24 at 960 ms is inside the window and picture
    // 25 at 1010 ms is outside, hence 25 pictures. The max() stops a picture admitted from just
    // before the cut from getting a negative time.
    QVERIFY2(first.contains("[0:v]trim=start=-0.005000:end=0.995000,setpts=max(PTS-0.000000/TB\\,0),trim=end_frame=25[v0];"),
        qPrintable(first));
    QVERIFY(first.contains("-fps_mode passthrough -enc_time_base:v 1/1000000 -c:v libx264"));
    QVERIFY(!first.contains("fps=fps"));
    QCOMPARE(plan.steps.at(0).picturesUs, irregular.framesUs.mid(0, 25));
    QList<qint64> second;
    // Picture 50 at 2020 ms is the first after the cut and picture 74 at 2980 ms the last before
    // 2995 ms; picture 75 falls at 3000 ms.
    for (int n = 50; n < 75; ++n)
        second.append(irregular.framesUs.at(n) - 2000000);
    QCOMPARE(plan.steps.at(1).picturesUs, second);
    QCOMPARE(second.first(), 20000); // the first picture comes 20 ms after the cut
    QCOMPARE(plan.files.last().second,
        QByteArray("ffconcat version 1.0\nfile 'seg_0000.mkv'\nduration 1.000000\n"
                   "file 'seg_0001.mkv'\nduration 1.000000\n"));

    // Ten hours at an MP4's average rate whose frame times overflow 64 bits: the segment, its
    // seek, its graph and the times read back lie where the keep is.
    SourceInfo tenHours = h264Source();
    tenHours.durationUs = 36000000000;
    // Just under 30 fps. Frame 1,078,200, where the keep starts, times 10,800,000 times 1,000,000
    // is about 1.16e19, beyond the 9.22e18 a signed 64-bit number can hold.
    tenHours.frameRateNum = 323999999;
    tenHours.frameRateDen = 10800000;
    tenHours.keyframesUs.clear();
    for (qint64 k = 0; k < 18000; ++k)
        tenHours.keyframesUs.append(k * 2000000);
    r.keepSegments = { { 35940000, 35970000 } };
    plan = ExportPlanner::buildPlan(r, fullCaps(), tenHours, "/w/p", {});
    QVERIFY2(plan.ok, qPrintable(plan.error));
    const QString late = joined(plan.steps.at(0).args);
    // At this rate frame 1,078,200 is shown 110 µs after 35940 s. The seek goes to the keyframe at
    // 35940 s, so the graph subtracts only those 110 µs, and the window opens at 0.000110 −
    // 0.016666 = −0.016556 s.
    QVERIFY2(late.contains("-ss 35940.000000 -noaccurate_seek -i " + m_source
                 + " -filter_complex [0:v]trim=start=-0.016556:end=29.983445,setpts=PTS-0.000110/TB,"
                   "fps=fps=323999999/10800000:start_time=0,trim=end_frame=900[v0]"),
        qPrintable(late));
    QCOMPARE(plan.steps.at(0).frames, 900);
    QCOMPARE(plan.steps.at(0).picturesUs.size(), 900);
    // The last of 900 pictures starts 899 frames after the first, at 29.966666 s.
    QCOMPARE(plan.steps.at(0).picturesUs.last(), 29966666);
    // One microsecond over 30 s because both ends are cut down to whole microseconds separately:
    // 35970.000111 − 35940.000110.
    QCOMPARE(plan.outputDurationUs, 30000001);
}

void TestExportPlanner::planErrorsAndWarnings()
{
    // libx264 is the one H.264 encoder in fullCaps(), so marking it as tried empties the chain;
    // the message names what was tried.
    ExportRequest r = request();
    QCOMPARE(ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", { "libx264" }).error,
        QStringLiteral("视频编码器都打不开（已试 libx264），无法输出 MP4 · H.264"));
    // Both ends of each keep round to the same frame, 0 for the first and 3 for the second (3.0
    // and 3.3). With no piece left, the notes that would have been warnings become the reason for
    // the refusal.
    r.keepSegments = { { 0, 10 }, { 100, 110 } };
    QCOMPARE(ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {}).error,
        QStringLiteral("没有可导出的画面：保留段 00:00.000–00:00.010 不足一帧，已忽略；保留段 00:00.100–00:00.110 不足一帧，已忽略"));
    r.keepSegments = { { 0, 1000 } };
    r.subtitles = { sub(5000, 6000, "outside") };
    r.subtitleEmbed = SubtitleEmbed::Soft;
    QCOMPARE(ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {}).error,
        QStringLiteral("保留段内没有字幕，无法软嵌字幕"));
    r.subtitleEmbed = SubtitleEmbed::BurnIn;
    QCOMPARE(ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {}).error,
        QStringLiteral("保留段内没有字幕，无法烧录字幕"));
    r.subtitleEmbed = SubtitleEmbed::None;
    // An embedded track that would be empty is an error, but a sidecar without lines is merely
    // left out with a warning, since the video itself is still what was asked for.
    r.sidecarSrt = true;
    r.keepSegments = { { 0, 1000 }, { 2000, 2010 } };
    const ExportPlan plan = ExportPlanner::buildPlan(r, fullCaps(), h264Source(), "/w/p", {});
    QVERIFY(plan.ok);
    QCOMPARE(plan.warnings,
        (QStringList { "保留段 00:02.000–00:02.010 不足一帧，已忽略", "保留段内没有字幕，未生成独立 .srt" }));
}

void TestExportPlanner::progressAndPhases()
{
    ProgressState state;
    // Unusable input must leave the state as it was: the non-numeric frame does not replace 42,
    // the negative time does not replace 1,500,000, and lines without a key or an equals sign are
    // skipped.
    for (const char* line :
        { "frame=42", "out_time_us=1500000", "out_time_ms=-5", "frame=x", "progress=continue", "garbage", "=3" })
        ExportPlanner::feedProgressLine(QString::fromLatin1(line), state);
    QCOMPARE(state.outTimeUs, 1500000);
    QCOMPARE(state.frames, 42);
    QVERIFY(!state.ended);
    // The surrounding space and line break are there because lines may arrive untrimmed from the
    // pipe.
    ExportPlanner::feedProgressLine(QStringLiteral(" progress=end\n"), state);
    QVERIFY(state.ended);

    QList<PlanStep> steps(3);
    steps[0].weight = 0.4;
    steps[1].weight = 0.4;
    steps[2].weight = 0.2;
    // The finished step's 0.4 plus half of the current 0.4. The comparison of doubles allows for
    // rounding, so the sums need not be exact.
    QCOMPARE(ExportPlanner::overallFraction(steps, 1, 0.5), 0.6);
    // A step index past the end means all done and one before the start means nothing done; a
    // step's own share is held to at most 1, so 7.0 counts as a full 0.4.
    QCOMPARE(ExportPlanner::overallFraction(steps, 3, 0.5), 1.0);
    QCOMPARE(ExportPlanner::overallFraction(steps, -1, 0.5), 0.0);
    QCOMPARE(ExportPlanner::overallFraction(steps, 0, 7.0), 0.4);

    PlanStep seg;
    // The index counts from 0 and the text from 1, so this shows as piece 2 of 3.
    seg.segmentIndex = 1;
    seg.segmentCount = 3;
    // The step's own figure is labelled as such: the dialog shows the run's beside it.
    QCOMPARE(ExportPlanner::phaseText(seg, CutPrecision::KeyframeLossless, SubtitleEmbed::None, 0.254),
        QStringLiteral("切片 · 关键帧对齐 · 片段 2 / 3 · 本段 25%"));
    // Burned-in subtitles are named in the encoding phase, where they are drawn; soft ones are
    // named in the join, where the track is added. A fraction over 1 shows as 100%.
    QCOMPARE(ExportPlanner::phaseText(seg, CutPrecision::SmartReencode, SubtitleEmbed::BurnIn, 1.5),
        QStringLiteral("重编码 + 烧录字幕 · 片段 2 / 3 · 本段 100%"));
    QCOMPARE(ExportPlanner::phaseText(seg, CutPrecision::SmartReencode, SubtitleEmbed::Soft, 0.08),
        QStringLiteral("重编码 · 片段 2 / 3 · 本段 8%"));
    PlanStep concat;
    concat.kind = PlanStep::Concat;
    QCOMPARE(ExportPlanner::phaseText(concat, CutPrecision::SmartReencode, SubtitleEmbed::Soft, 0.5),
        QStringLiteral("拼接 · 封装软字幕 · 本步 50%"));
    QCOMPARE(ExportPlanner::formatSeconds(0), QStringLiteral("0.000000"));
    // Negative times are raised to 0, so a stamp slightly before the start cannot put a minus sign
    // into an argument formatted this way.
    QCOMPARE(ExportPlanner::formatSeconds(-3), QStringLiteral("0.000000"));
    QCOMPARE(ExportPlanner::formatSeconds(1500000), QStringLiteral("1.500000"));
}

QTEST_GUILESS_MAIN(TestExportPlanner)
#include "tst_export_planner.moc"
