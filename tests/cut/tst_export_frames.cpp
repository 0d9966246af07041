#include "ExportTestMedia.h"
#include "cut/CutExportService.h"
#include "cut/ExportPlanner.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <cmath>

using namespace orvanta;
using namespace orvanta::services::cutexport;

namespace
{

constexpr int kFps = 30;
constexpr int kGop = 30; // a keyframe every second
constexpr int kSeconds = 8;

// Each frame carries its number in its brightness (0–63) and colour (× 64, × 512).
const QString kNumbered = QStringLiteral(
    "nullsrc=s=160x120:r=30:d=8,format=yuv420p,geq=lum='mod(N\\,64)*4':cb='128+16*mod(floor(N/64)\\,8)':cr=128");
// 300 pictures at irregular times, as phones write them: 25 a second on average, 20 to 50 ms apart.
const QString kIrregular = QStringLiteral(
    "nullsrc=s=160x90:r=25:d=12,format=yuv420p,geq=lum='mod(N\\,64)*4':cb='128+16*mod(floor(N/64)\\,8)':cr=128,"
    "settb=1/90000,setpts='(N/25+0.01*mod(N\\,3))/TB'");
// Four seconds of numbered pictures, for the sources whose sound and picture differ in length.
const QString kNumberedShort = QStringLiteral(
    "nullsrc=s=160x120:r=30:d=4,format=yuv420p,geq=lum='mod(N\\,64)*4':cb='128+16*mod(floor(N/64)\\,8)':cr=128");
const QString kThousand = QStringLiteral("nullsrc=s=160x90:r=1000:d=3,format=yuv420p,geq=lum='mod(N\\,64)*4':"
                                         "cb='128+16*mod(floor(N/64)\\,8)':cr='128+16*mod(floor(N/512)\\,8)'");


// When a file shows its pictures, in milliseconds, in the order a player shows them.
QList<double> pictureTimesMs(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", path });
    QList<double> times;
    if (!p.waitForFinished(120000))
        return times;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        times << line.section(u',', 0, 0).toDouble() * 1000.0;
    return times;
}

// What a full decode of the file reports; empty when it is silent.
QByteArray decodeErrors(const QString& path)
{
    QProcess p;
    // Pictures keep their own times: on a coarser clock two close ones would collide.
    p.start(QStringLiteral("ffmpeg"),
        { "-v", "error", "-i", path, "-fps_mode", "passthrough", "-enc_time_base:v", "1/1000000", "-f", "null", "-" });
    if (!p.waitForFinished(120000))
        return "decode did not end";
    return p.readAllStandardError() + (p.exitCode() != 0 ? QByteArray("exit code ") + QByteArray::number(p.exitCode()) : QByteArray());
}

// A source layout: how it is made from the numbered pictures (and a tone), the number of the
// first frame it shows, and when it shows its pictures.
struct Layout {
    QString file;
    QStringList args; // ffmpeg arguments after the inputs; the output path follows
    QString derivedFrom; // not empty: `args` remux this layout's file (the input paths follow "-i")
    int firstShown = 0;
    QString pictures = kNumbered; // the numbered pictures' input
    int seconds = kSeconds;
    int fps = kFps;
    bool irregular = false; // picture n at n / 25 s + (n mod 3) × 10 ms (kIrregular)
    double soundSeconds = 0; // the tone's length when it differs from the pictures'
    int keepPercent = 0; // not 0: the file is cut short, only this share of its bytes kept

    int shown() const { return irregular ? seconds * 25 : seconds * fps - firstShown; }
    // When picture n is shown, in milliseconds from the first one.
    double msOf(int n) const { return irregular ? n * 40.0 + 10.0 * (n % 3) : n * 1000.0 / fps; }
    // The first picture a keep from `ms` holds: on the frame grid, or, at irregular times, the
    // first shown from then on (the keeps lie well between two pictures).
    int firstAt(qint64 ms) const
    {
        if (!irregular)
            return int(std::lround(double(ms) * fps / 1000.0));
        int n = 0;
        while (n < shown() && msOf(n) < ms)
            ++n;
        return n;
    }
};

const QMap<QString, Layout>& layouts()
{
    static const QMap<QString, Layout> all = [] {
        const QStringList h264 { "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", QString::number(kGop),
            "-keyint_min", QString::number(kGop), "-sc_threshold", "0", "-pix_fmt", "yuv420p" };
        const QStringList aac { "-c:a", "aac", "-shortest" };
        QMap<QString, Layout> m;
        m.insert("mp4 closed GOP", { "closed.mp4", h264 + aac, {}, 0 });
        m.insert("mp4 open GOP", { "open.mp4", h264 + QStringList { "-x264-params", "open-gop=1" } + aac, {}, 0 });
        m.insert("mkv", { "bframes.mkv", h264 + aac, {}, 0 });
        m.insert("mpeg-ts", { "bframes.ts", h264 + aac, {}, 0 });
        // The picture starts 0.4 s after the sound.
        m.insert("mp4 start offset",
            { "offset.mp4", { "-itsoffset", "0.4", "-i", "-i", "-map", "0:v", "-map", "1:a", "-c", "copy" }, "closed.mp4", 0 });
        // Trimmed by stream copy: the edit list hides the frames before 1.5 s of the closed-GOP file.
        m.insert("mp4 edit list", { "trimmed.mp4", { "-ss", "1.5", "-i", "-map", "0", "-c", "copy" }, "closed.mp4", 45 });
        m.insert("mov without B-frames",
            { "plain.mov",
                QStringList { "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", QString::number(kGop),
                    "-sc_threshold", "0", "-pix_fmt", "yuv420p" }
                    + aac,
                {}, 0 });
        m.insert("h265", { "hevc.mp4",
            QStringList { "-c:v", "libx265", "-preset", "veryfast", "-x265-params",
                "keyint=30:min-keyint=30:scenecut=0:bframes=3:log-level=error", "-pix_fmt", "yuv420p", "-tag:v", "hvc1" }
                + aac,
            {}, 0 });
        // Variable rate, as the pictures' times give it, with B-frames.
        const QStringList ownTimes { "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000" };
        m.insert("vfr mp4", { "vfr.mp4", ownTimes + h264 + aac, {}, 0, kIrregular, 12, 25, true });
        m.insert("vfr mkv", { "vfr.mkv", ownTimes + h264 + aac, {}, 0, kIrregular, 12, 25, true });
        m.insert("1000 fps", { "thousand.mp4", h264 + aac, {}, 0, kThousand, 3, 1000 });
        // Sound that outlasts the picture (no "-shortest"), as cameras and screen recorders write it,
        // a start at an offset, and an empty first edit before the picture.
        const QStringList aacWhole { "-c:a", "aac" };
        m.insert("sound 0.7 s longer", { "long07.mp4", h264 + aacWhole, {}, 0, kNumberedShort, 4, kFps, false, 4.7 });
        m.insert("sound 3 s longer", { "long3.mp4", h264 + aacWhole, {}, 0, kNumberedShort, 4, kFps, false, 7 });
        m.insert("sound 1 s shorter", { "short1.mp4", h264 + aacWhole, {}, 0, kNumberedShort, 4, kFps, false, 3 });
        m.insert("start at 5 s",
            { "offset5.mp4", h264 + aacWhole + QStringList { "-output_ts_offset", "5" }, {}, 0, kNumberedShort, 4 });
        m.insert("empty first edit",
            { "emptyedit.mp4", { "-itsoffset", "1", "-i", "-i", "-map", "0:v", "-map", "1:a", "-c", "copy" }, "long07.mp4", 0,
                kNumberedShort, 4 });
        // As a crash leaves it: the last 40 % of the bytes are missing.
        m.insert("mkv cut short", { "short.mkv", h264 + aac, {}, 0 });
        m["mkv cut short"].keepPercent = 60;
        m.insert("webm", { "vp9.webm",
            QStringList { "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", QString::number(kGop),
                "-b:v", "400k", "-c:a", "libopus", "-shortest" },
            {}, 0 });
        return m;
    }();
    return all;
}

bool makeLayout(const QString& dir, const Layout& layout)
{
    QStringList args;
    if (layout.derivedFrom.isEmpty()) {
        args << "-f" << "lavfi" << "-i" << layout.pictures << "-f" << "lavfi" << "-i"
             << QStringLiteral("sine=f=440:d=%1").arg(layout.soundSeconds > 0 ? layout.soundSeconds : layout.seconds)
             << layout.args;
    } else {
        for (const QString& arg : layout.args) {
            args << arg;
            if (arg == QLatin1String("-i"))
                args << dir + QLatin1Char('/') + layout.derivedFrom;
        }
    }
    const QString path = dir + QLatin1Char('/') + layout.file;
    if (!test::runFfmpeg(args << path))
        return false;
    QFile file(path);
    return layout.keepPercent == 0 || (file.open(QIODevice::ReadWrite) && file.resize(file.size() * layout.keepPercent / 100));
}

using Keeps = QList<std::pair<qint64, qint64>>;

// Keeps from 0, mid-GOP, shorter than a GOP and to the file's end; on a keyframe, one frame
// before and one after a keyframe.
const Keeps kEdges { { 0, 1500 }, { 2400, 3600 }, { 5100, 5400 }, { 6500, 99000 } };
const Keeps kKeyframes { { 1000, 2000 }, { 2967, 3500 }, { 4033, 4600 }, { 6000, 7000 } };
// At irregular times: from 0, mid-GOP, near the end and to the end, each 35 ms after a picture
// (well inside a gap, whatever the frame grid the source states).
const Keeps kIrregularEdges { { 0, 1235 }, { 2435, 3275 }, { 10835, 11315 }, { 11555, 99000 } };
const Keeps kThousandEdges { { 0, 500 }, { 1234, 1800 }, { 2500, 2600 }, { 2950, 99000 } };
// The whole file, as the dialog exports a video without a plan (its stated length is the sound's),
// and from mid-GOP to the end.
const Keeps kWhole { { 0, 99000 } };
const Keeps kToTheEnd { { 2400, 99000 } };

} // namespace

class TestExportFrames : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyKeptFrameOnce_data();
    void everyKeptFrameOnce();

private:
    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_media;
    QHash<QString, int> m_held; // a cut-short source: the pictures that decode in order from the first
};

void TestExportFrames::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_media.isValid());
    // Files made from another one come after the rest.
    for (const bool derived : { false, true }) {
        for (const Layout& layout : layouts()) {
            if (layout.derivedFrom.isEmpty() != derived)
                QVERIFY2(makeLayout(m_media.path(), layout), qPrintable(layout.file));
        }
    }
    for (auto it = layouts().begin(); it != layouts().end(); ++it) {
        if (it->keepPercent == 0)
            continue;
        const QList<int> decoded = test::frameNumbers(m_media.filePath(it->file));
        int held = 0;
        while (held < decoded.size() && decoded.at(held) == held)
            ++held;
        QVERIFY2(held > 60 && held < it->shown() - 30, qPrintable(QString::number(held)));
        m_held.insert(it.key(), held);
    }
}

void TestExportFrames::everyKeptFrameOnce_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("format");
    QTest::addColumn<Keeps>("keeps");
    QTest::addColumn<QString>("refusal"); // not empty: the export is refused with this text in its reason
    const int lossless = int(CutPrecision::KeyframeLossless);
    const int smart = int(CutPrecision::SmartReencode);
    const int mp4 = int(OutputFormat::Mp4);
    const int mkv = int(OutputFormat::Mkv);
    const int webm = int(OutputFormat::WebM);
    const auto row = [](const char* name, const QString& layout, int precision, int format, const Keeps& keeps,
                         const QString& refusal = {}) {
        QTest::newRow(name) << layout << precision << format << keeps << refusal;
    };
    row("closed GOP, lossless, edges", "mp4 closed GOP", lossless, mp4, kEdges);
    row("closed GOP, smart to WebM, keyframes", "mp4 closed GOP", smart, webm, kKeyframes);
    // An open GOP's keyframe brings pictures shown before it that refer to the GOP before: a copy
    // can start only at the first one.
    row("open GOP, lossless from the first keyframe", "mp4 open GOP", lossless, mp4, Keeps { { 0, 800 }, { 400, 1950 } });
    row("open GOP, lossless, keyframes", "mp4 open GOP", lossless, mp4, kKeyframes, "开放式 GOP");
    row("open GOP, smart to MKV, edges", "mp4 open GOP", smart, mkv, kEdges);
    row("mkv, lossless, edges", "mkv", lossless, mp4, kEdges);
    row("mkv, lossless, keyframes", "mkv", lossless, mp4, kKeyframes);
    row("mkv, smart to MKV, keyframes", "mkv", smart, mkv, kKeyframes);
    row("mpeg-ts, lossless, keyframes", "mpeg-ts", lossless, mp4, kKeyframes);
    row("mpeg-ts, lossless, edges", "mpeg-ts", lossless, mp4, kEdges);
    row("mpeg-ts, smart, edges", "mpeg-ts", smart, mp4, kEdges);
    row("start offset, lossless, edges", "mp4 start offset", lossless, mp4, kEdges);
    row("start offset, smart, keyframes", "mp4 start offset", smart, mp4, kKeyframes);
    row("edit list, lossless, keyframes", "mp4 edit list", lossless, mp4, kKeyframes);
    // The first shown pictures come from a keyframe the edit list hides: no copy can start there.
    row("edit list, lossless from 0", "mp4 edit list", lossless, mp4, kEdges, "请改用智能重编码");
    row("edit list, smart to MKV, edges", "mp4 edit list", smart, mkv, kEdges);
    row("mov, lossless, keyframes", "mov without B-frames", lossless, mp4, kKeyframes);
    row("mov, smart, edges", "mov without B-frames", smart, mp4, kEdges);
    row("h265, smart, keyframes", "h265", smart, mp4, kKeyframes);
    row("webm, smart to WebM, edges", "webm", smart, webm, kEdges);
    // Variable rate: the pictures the source shows, at its own times, none repeated or lost.
    row("vfr mp4, smart, the first four seconds", "vfr mp4", smart, mp4, Keeps { { 0, 4000 } });
    row("vfr mp4, smart, edges", "vfr mp4", smart, mp4, kIrregularEdges);
    // Shorter than a frame of the grid, around one picture (at 1010 ms).
    row("vfr mp4, smart, one picture", "vfr mp4", smart, mp4, Keeps { { 1005, 1015 } });
    row("vfr mp4, lossless, edges", "vfr mp4", lossless, mp4, kIrregularEdges);
    row("vfr mkv, smart to MKV, edges", "vfr mkv", smart, mkv, kIrregularEdges);
    row("vfr mkv, lossless, edges", "vfr mkv", lossless, mp4, kIrregularEdges);
    row("1000 fps, smart, edges", "1000 fps", smart, mp4, kThousandEdges);
    row("1000 fps, lossless, edges", "1000 fps", lossless, mp4, kThousandEdges);
    // A one-picture keep of VP9 with Opus: the joined file's first picture decodes.
    row("webm, smart, one picture", "webm", smart, mp4, Keeps { { 2000, 2033 } });
    // Sound longer than the picture, a start at an offset, an empty first edit: no damage, every
    // picture to the last.
    for (const char* layout :
        { "sound 0.7 s longer", "sound 3 s longer", "sound 1 s shorter", "start at 5 s", "empty first edit" }) {
        for (const auto& [mode, precision] : { std::pair { "smart", smart }, std::pair { "lossless", lossless } }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2, whole").arg(layout, mode))) << layout << precision << mp4 << kWhole << QString();
            QTest::newRow(qPrintable(QStringLiteral("%1, %2, to the end").arg(layout, mode)))
                << layout << precision << mp4 << kToTheEnd << QString();
        }
    }
    // Cut short: what it holds, told, never less than a GOP short nor other pictures than kept.
    row("mkv cut short, lossless, edges", "mkv cut short", lossless, mp4, Keeps { { 0, 1500 }, { 2400, 99000 } });
    row("mkv cut short, lossless, after its end", "mkv cut short", lossless, mp4, Keeps { { 1000, 2000 }, { 6500, 7500 } });
    row("mkv cut short, smart, edges", "mkv cut short", smart, mp4, Keeps { { 0, 1500 }, { 2400, 99000 } });
}

void TestExportFrames::everyKeptFrameOnce()
{
    QFETCH(QString, layout);
    QFETCH(int, precision);
    QFETCH(int, format);
    QFETCH(Keeps, keeps);
    QFETCH(QString, refusal);
    const Layout& source = layouts()[layout];
    int shownFrames = m_held.value(layout, source.shown());

    QTemporaryDir out;
    CutExportService service;
    ExportRequest r;
    r.sourcePath = m_media.filePath(source.file);
    r.precision = CutPrecision(precision);
    r.format = OutputFormat(format);
    r.outputPath = out.filePath(QStringLiteral("out.") + ExportPlanner::fileExtension(r.format));
    r.videoKbps = 400 * std::max(source.fps / kFps, 1); // enough bits a picture to keep its number readable
    for (const auto& [s, e] : keeps)
        r.keepSegments.append({ s, e });
    QSignalSpy finished(&service, &CutExportService::finished);
    QSignalSpy failed(&service, &CutExportService::failed);
    service.start(r);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 300000));
    if (!refusal.isEmpty()) {
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.first().first().toString().contains(refusal), qPrintable(failed.first().first().toString()));
        QVERIFY(!QFileInfo::exists(r.outputPath));
        return;
    }
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const QStringList warnings = finished.first().first().value<ExportResult>().warnings;
    // A source cut short says how much it holds, within a few B-frames of the pictures that decode;
    // no other source is called short.
    const QRegularExpression shortNote(QStringLiteral("^原片只有 (\\d\\d):(\\d\\d)\\.(\\d\\d\\d)，已按实际长度导出$"));
    const auto note = std::find_if(
        warnings.begin(), warnings.end(), [&](const QString& w) { return shortNote.match(w).hasMatch(); });
    if (source.keepPercent > 0 && std::any_of(keeps.begin(), keeps.end(), [&](const auto& k) { return k.second > source.msOf(shownFrames); })) {
        QVERIFY2(note != warnings.end(), qPrintable(warnings.join(" | ")));
        const QRegularExpressionMatch m = shortNote.match(*note);
        const qint64 ms = m.captured(1).toLongLong() * 60000 + m.captured(2).toLongLong() * 1000 + m.captured(3).toLongLong();
        const int told = int(std::lround(double(ms) * source.fps / 1000.0));
        QVERIFY2(told <= shownFrames && told >= shownFrames - 4,
            qPrintable(QStringLiteral("told %1 of %2 pictures held").arg(told).arg(shownFrames)));
        shownFrames = told;
    } else {
        QVERIFY2(note == warnings.end(), qPrintable(warnings.join(" | ")));
    }

    // The output's frames, numbered as the player shows the source (its first shown frame is 0).
    QList<int> frames = test::frameNumbers(r.outputPath);
    for (int& f : frames)
        f -= source.firstShown;
    const QByteArray errors = decodeErrors(r.outputPath);
    QVERIFY2(errors.isEmpty(), errors.constData());

    QList<std::pair<int, int>> kept; // [first, end) frame runs the user kept
    for (const auto& [s, e] : keeps)
        kept.append({ source.firstAt(s), std::min(source.firstAt(e), shownFrames) });
    QList<int> expected;
    QStringList tooShort; // keeps with no frame of the source
    for (int i = 0; i < kept.size(); ++i) {
        for (int f = kept.at(i).first; f < kept.at(i).second; ++f)
            expected << f;
        const auto clock = [](qint64 ms) {
            return QString::asprintf("%02lld:%02lld.%03lld", ms / 60000, (ms / 1000) % 60, ms % 1000);
        };
        if (kept.at(i).first >= shownFrames) {
            tooShort << QStringLiteral("保留段 %1–%2 在原片画面结束（%3）之后，已忽略")
                            .arg(clock(keeps.at(i).first), clock(keeps.at(i).second),
                                clock(std::llround(source.msOf(shownFrames))));
        } else if (kept.at(i).first >= kept.at(i).second) {
            tooShort << QStringLiteral("保留段 %1–%2 不足一帧，已忽略").arg(clock(keeps.at(i).first), clock(keeps.at(i).second));
        }
    }
    if (precision == int(CutPrecision::SmartReencode)) {
        QCOMPARE(frames, expected);
        QStringList others = warnings; // besides the length of a source cut short
        if (note != warnings.end())
            others.removeOne(*note);
        QCOMPARE(others, tooShort);
        if (source.irregular) {
            // Within a keep the pictures stay as far apart as the source shows them: not resampled.
            const QList<double> times = pictureTimesMs(r.outputPath);
            QCOMPARE(times.size(), frames.size());
            for (int i = 1; i < frames.size(); ++i) {
                if (frames.at(i) != frames.at(i - 1) + 1)
                    continue;
                const double apart = source.msOf(frames.at(i)) - source.msOf(frames.at(i - 1));
                QVERIFY2(qAbs(times.at(i) - times.at(i - 1) - apart) <= 1.5,
                    qPrintable(QStringLiteral("picture %1 at %2 ms, %3 ms after the one before; the source has %4 ms")
                                   .arg(frames.at(i))
                                   .arg(times.at(i))
                                   .arg(times.at(i) - times.at(i - 1))
                                   .arg(apart)));
            }
        }
        return;
    }

    // Lossless: each run of consecutive frames starts at a keep's start, or at the keyframe before
    // it where a warning names that time, and ends at a keep's end, at the file's end, or later
    // where a warning names that time.
    QList<std::pair<int, int>> runs;
    for (const int f : std::as_const(frames)) {
        if (!runs.isEmpty() && runs.last().second == f)
            ++runs.last().second;
        else
            runs.append({ f, f + 1 });
    }
    for (int i = 1; i < runs.size(); ++i)
        QVERIFY2(runs.at(i).first >= runs.at(i - 1).second, "a frame twice or out of order");
    for (const int f : std::as_const(expected))
        QVERIFY2(frames.contains(f), qPrintable(QStringLiteral("kept frame %1 missing").arg(f)));
    const auto keyframeBefore = [&](int frame) { return (frame + source.firstShown) / kGop * kGop - source.firstShown; };
    // Whether a warning says the piece's start or end moved to this frame's time (the picture's
    // own time, in Matroska rounded to the millisecond).
    const auto told = [&](const QString& moved, int frame) {
        const QRegularExpression time(moved + QStringLiteral(" (\\d\\d):(\\d\\d)\\.(\\d\\d\\d)"));
        return std::any_of(warnings.begin(), warnings.end(), [&](const QString& w) {
            const QRegularExpressionMatch m = time.match(w);
            const qint64 ms = m.captured(1).toLongLong() * 60000 + m.captured(2).toLongLong() * 1000 + m.captured(3).toLongLong();
            return m.hasMatch() && qAbs(double(ms) - source.msOf(frame)) <= 2;
        });
    };
    for (const auto& [first, end] : std::as_const(runs)) {
        const auto keep = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first >= first; });
        QVERIFY2(keep != kept.end() && first == keyframeBefore(keep->first),
            qPrintable(QStringLiteral("a run starts at %1, not at a keep's keyframe").arg(first)));
        QVERIFY2(first == keep->first || told(QStringLiteral("开头已提前到"), first),
            qPrintable(QStringLiteral("a run starts at %1 untold: %2").arg(first).arg(warnings.join(" | "))));
        const bool keepEnd = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.second == end; });
        QVERIFY2(keepEnd || end == shownFrames || told(QStringLiteral("结尾已延到"), end),
            qPrintable(QStringLiteral("a run ends at %1 untold: %2").arg(end).arg(warnings.join(" | "))));
    }
}

QTEST_GUILESS_MAIN(TestExportFrames)
#include "tst_export_frames.moc"
