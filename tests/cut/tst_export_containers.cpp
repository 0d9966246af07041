// Exports of sources in the containers phones, cameras and other recorders write: every kept
// picture once, upright, or a refusal that says why; a clean file is never called damaged.

#include "ExportTestMedia.h"
#include "cut/CutExportService.h"
#include "cut/ExportPlanner.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <cmath>

using namespace orvanta;
using namespace orvanta::services::cutexport;

// Named: the folder's test files are compiled together, and others have helpers of these names.
namespace exportcontainers
{

constexpr int kFps = 30;
constexpr int kSeconds = 8;
constexpr int kFrames = kFps * kSeconds;

// Frames numbered from `first` in their brightness (0–63) and colour (× 64).
QString numbered(int seconds, int first)
{
    return QStringLiteral("nullsrc=s=160x90:r=30:d=%1,format=yuv420p,geq=lum='mod(N+%2\\,64)*4':"
                          "cb='128+16*mod(floor((N+%2)/64)\\,8)':cr=128")
        .arg(seconds)
        .arg(first);
}


// ffprobe's word on a file's video stream: "width height rotation" (rotation 0 without a matrix).
QString pictureShape(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:stream_side_data=rotation",
            "-of", "default=noprint_wrappers=1", path });
    if (!p.waitForFinished(60000))
        return QString();
    int width = 0;
    int height = 0;
    int rotation = 0;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QString value = line.section(u'=', 1);
        if (line.startsWith(QLatin1String("width=")))
            width = value.toInt();
        else if (line.startsWith(QLatin1String("height=")))
            height = value.toInt();
        else if (line.startsWith(QLatin1String("rotation=")))
            rotation = (value.toInt() % 360 + 360) % 360;
    }
    return QStringLiteral("%1 %2 %3").arg(width).arg(height).arg(rotation);
}

struct Source {
    QString file;
    QStringList args; // after the numbered picture and the tone; the output path follows
};

const QMap<QString, Source>& sources()
{
    static const QMap<QString, Source> all = [] {
        const QStringList h264 { "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "30", "-keyint_min", "30",
            "-sc_threshold", "0", "-pix_fmt", "yuv420p" };
        QMap<QString, Source> m;
        m.insert("h264 flv", { "h264.flv", h264 + QStringList { "-c:a", "aac", "-shortest" } });
        m.insert("mpeg-4 avi", { "asp.avi",
            { "-c:v", "mpeg4", "-bf", "2", "-g", "30", "-sc_threshold", "1000000000", "-q:v", "3", "-c:a",
                "libmp3lame", "-shortest" } });
        m.insert("mpeg-2 ps", { "dvd.mpg",
            { "-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-sc_threshold", "1000000000", "-q:v", "3", "-c:a", "mp2",
                "-shortest", "-f", "vob" } });
        m.insert("plain mp4", { "upright.mp4", h264 + QStringList { "-c:a", "aac", "-shortest" } });
        return m;
    }();
    return all;
}

using Keeps = QList<std::pair<qint64, qint64>>;

// From 0, mid-GOP, near the end and to the end.
const Keeps kKeeps { { 0, 1000 }, { 2400, 3600 }, { 6800, 7300 }, { 7600, 99000 } };

int frameAt(qint64 ms)
{
    return std::min(int(std::lround(double(ms) * kFps / 1000.0)), kFrames);
}

class TestExportContainers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keptFramesOrRefusal_data();
    void keptFramesOrRefusal();
    void mirroredPictureAsShownOrRefused_data();
    void mirroredPictureAsShownOrRefused();

private:
    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_media;
};

void TestExportContainers::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_media.isValid());
    const QString tone = QStringLiteral("sine=f=440:d=%1").arg(kSeconds);
    for (const Source& source : sources()) {
        QVERIFY2(test::runFfmpeg(QStringList { "-f", "lavfi", "-i", numbered(kSeconds, 0), "-f", "lavfi", "-i", tone }
                     + source.args + QStringList { m_media.filePath(source.file) }),
            qPrintable(source.file));
    }
    // A phone held upright: its pictures lie on their side, a display matrix turns them.
    QVERIFY(test::runFfmpeg({ "-i", m_media.filePath("upright.mp4"), "-c", "copy", "-metadata:s:v", "rotate=90",
        m_media.filePath("phone.mp4") }));
    QCOMPARE(pictureShape(m_media.filePath("phone.mp4")), QStringLiteral("160 90 90"));
    // Two MPEG-TS recordings joined end to end: the second one's times start again.
    const int half = kSeconds / 2;
    for (const int part : { 0, 1 }) {
        QVERIFY(test::runFfmpeg({ "-f", "lavfi", "-i", numbered(half, part * half * kFps), "-f", "lavfi", "-i",
            QStringLiteral("sine=d=%1").arg(half), "-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt",
            "yuv420p", "-c:a", "aac", "-shortest", m_media.filePath(QStringLiteral("part%1.ts").arg(part)) }));
    }
    QFile joined(m_media.filePath("joined.ts"));
    QVERIFY(joined.open(QIODevice::WriteOnly));
    for (const int part : { 0, 1 }) {
        QFile ts(m_media.filePath(QStringLiteral("part%1.ts").arg(part)));
        QVERIFY(ts.open(QIODevice::ReadOnly));
        joined.write(ts.readAll());
    }
}

void TestExportContainers::keptFramesOrRefusal_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("refusal"); // not empty: the export is refused with this text in its reason
    const int lossless = int(CutPrecision::KeyframeLossless);
    const int smart = int(CutPrecision::SmartReencode);
    const int mp4 = int(OutputFormat::Mp4);
    const int mkv = int(OutputFormat::Mkv);
    const auto row = [](const char* name, const QString& file, int precision, int format, const QString& refusal = {}) {
        QTest::newRow(name) << file << precision << format << refusal;
    };
    row("phone mp4, lossless", "phone.mp4", lossless, mp4);
    row("phone mp4, smart", "phone.mp4", smart, mp4);
    row("phone mp4, smart to MKV", "phone.mp4", smart, mkv);
    row("h264 flv, lossless", "h264.flv", lossless, mp4);
    row("h264 flv, smart", "h264.flv", smart, mp4);
    // AVI and MPEG-PS leave reference pictures without a presentation time.
    row("mpeg-4 avi, lossless", "asp.avi", lossless, mp4, "不记录每帧的显示时间");
    row("mpeg-4 avi, smart", "asp.avi", smart, mp4);
    row("mpeg-2 ps, lossless", "dvd.mpg", lossless, mp4, "不记录每帧的显示时间");
    row("mpeg-2 ps, smart", "dvd.mpg", smart, mkv);
    row("joined ts, lossless", "joined.ts", lossless, mp4, "从头重来");
    row("joined ts, smart", "joined.ts", smart, mp4, "从头重来");
}

void TestExportContainers::keptFramesOrRefusal()
{
    QFETCH(QString, file);
    QFETCH(int, precision);
    QFETCH(int, format);
    QFETCH(QString, refusal);

    QTemporaryDir out;
    CutExportService service;
    ExportRequest r;
    r.sourcePath = m_media.filePath(file);
    r.precision = CutPrecision(precision);
    r.format = OutputFormat(format);
    r.outputPath = out.filePath(QStringLiteral("out.") + ExportPlanner::fileExtension(r.format));
    r.videoKbps = 400;
    for (const auto& [s, e] : kKeeps)
        r.keepSegments.append({ s, e });
    QSignalSpy finished(&service, &CutExportService::finished);
    QSignalSpy failed(&service, &CutExportService::failed);
    service.start(r);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 300000));
    const QString failure = failed.value(0).value(0).toString();
    QVERIFY2(!failure.contains(QStringLiteral("损坏")) && !failure.contains(QStringLiteral("截断")), qPrintable(failure));
    if (!refusal.isEmpty()) {
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QVERIFY(!QFileInfo::exists(r.outputPath));
        return;
    }
    QVERIFY2(failed.isEmpty(), qPrintable(failure));
    const QStringList warnings = finished.first().first().value<ExportResult>().warnings;

    // A lossless copy keeps the pictures as stored and their display matrix; a re-encode turns
    // them upright once and writes no matrix.
    const bool phone = file == QLatin1String("phone.mp4");
    const bool copied = precision == int(CutPrecision::KeyframeLossless);
    QCOMPARE(pictureShape(r.outputPath),
        !phone ? QStringLiteral("160 90 0") : copied ? QStringLiteral("160 90 90") : QStringLiteral("90 160 0"));

    const QList<int> frames = test::frameNumbers(r.outputPath);
    QList<std::pair<int, int>> kept; // [first, end) frame runs kept
    QList<int> expected;
    for (const auto& [s, e] : kKeeps) {
        kept.append({ frameAt(s), frameAt(e) });
        for (int f = frameAt(s); f < frameAt(e); ++f)
            expected << f;
    }
    if (!copied) {
        QCOMPARE(frames, expected);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(" | ")));
        return;
    }

    // Lossless: runs of consecutive frames in order, each covering its keeps, starting earlier
    // (at a keyframe) or ending later only where a warning names that time.
    QList<std::pair<int, int>> runs;
    for (const int f : frames) {
        if (!runs.isEmpty() && runs.last().second == f)
            ++runs.last().second;
        else
            runs.append({ f, f + 1 });
    }
    for (int i = 1; i < runs.size(); ++i)
        QVERIFY2(runs.at(i).first >= runs.at(i - 1).second, "a frame twice or out of order");
    for (const int f : std::as_const(expected))
        QVERIFY2(frames.contains(f), qPrintable(QStringLiteral("kept frame %1 missing").arg(f)));
    const auto told = [&](const QString& moved, int frame) {
        const QRegularExpression time(moved + QStringLiteral(" (\\d\\d):(\\d\\d)\\.(\\d\\d\\d)"));
        return std::any_of(warnings.begin(), warnings.end(), [&](const QString& w) {
            const QRegularExpressionMatch m = time.match(w);
            const qint64 ms = m.captured(1).toLongLong() * 60000 + m.captured(2).toLongLong() * 1000 + m.captured(3).toLongLong();
            return m.hasMatch() && qAbs(ms - qint64(frame) * 1000 / kFps) <= 2;
        });
    };
    for (const auto& [first, end] : std::as_const(runs)) {
        const bool keepStart = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == first; });
        QVERIFY2(keepStart || told(QStringLiteral("开头已提前到"), first),
            qPrintable(QStringLiteral("a run starts at %1 untold: %2").arg(first).arg(warnings.join(" | "))));
        const bool keepEnd = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.second == end; });
        QVERIFY2(keepEnd || told(QStringLiteral("结尾已延到"), end),
            qPrintable(QStringLiteral("a run ends at %1 untold: %2").arg(end).arg(warnings.join(" | "))));
    }
}

void TestExportContainers::mirroredPictureAsShownOrRefused_data()
{
    QTest::addColumn<int>("matrixField"); // the field of the video's display matrix set to -1
    QTest::addColumn<QString>("brightQuadrant"); // where a player shows the bright quarter
    // The matrix a b u / c d v / x y w: a = -1 mirrors left and right, d = -1 top and bottom.
    QTest::newRow("left-right") << 0 << "top right";
    QTest::newRow("top-bottom") << 4 << "bottom left";
}

void TestExportContainers::mirroredPictureAsShownOrRefused()
{
    QFETCH(int, matrixField);
    QFETCH(QString, brightQuadrant);
    // The top-left quarter bright, the rest dark; the video track's header gets a mirroring matrix.
    QTemporaryDir dir;
    const QString path = dir.filePath("mirrored.mp4");
    QVERIFY(test::runFfmpeg({ "-f", "lavfi", "-i",
        "color=c=black:s=160x90:r=30:d=2,drawbox=x=0:y=0:w=80:h=44:color=white:t=fill", "-f", "lavfi", "-i", "sine=d=2",
        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", path }));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype tkhd = bytes.indexOf("tkhd"); // the video's: the first track
    QVERIFY(tkhd > 0);
    const char minusOne[] = { char(0xff), char(0xff), 0, 0 };
    bytes.replace(tkhd + 44 + 4 * matrixField, 4, minusOne, 4);
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();

    for (const CutPrecision precision : { CutPrecision::KeyframeLossless, CutPrecision::SmartReencode }) {
        QTemporaryDir out;
        CutExportService service;
        ExportRequest r;
        r.sourcePath = path;
        r.precision = precision;
        r.outputPath = out.filePath(QStringLiteral("out.mp4"));
        r.keepSegments = { { 0, 1000 } };
        QSignalSpy finished(&service, &CutExportService::finished);
        QSignalSpy failed(&service, &CutExportService::failed);
        service.start(r);
        QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 300000));
        if (precision == CutPrecision::KeyframeLossless) {
            // A copy can carry a turn, not a mirror.
            QCOMPARE(failed.count(), 1);
            QVERIFY2(failed.first().first().toString().contains(QStringLiteral("镜像翻转")),
                qPrintable(failed.first().first().toString()));
            QVERIFY(!QFileInfo::exists(r.outputPath));
            continue;
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(pictureShape(r.outputPath), QStringLiteral("160 90 0"));
        // The brightness of each quarter of the first picture.
        QStringList bright;
        const QMap<QString, QString> quadrants { { "top left", "0:0" }, { "top right", "80:0" },
            { "bottom left", "0:45" }, { "bottom right", "80:45" } };
        for (auto it = quadrants.begin(); it != quadrants.end(); ++it) {
            QProcess p;
            p.start(QStringLiteral("ffprobe"),
                { "-v", "error", "-f", "lavfi", "-i",
                    QStringLiteral("movie=%1,crop=70:35:%2,signalstats").arg(r.outputPath, it.value()), "-read_intervals",
                    "%+#1", "-show_entries", "frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0" });
            QVERIFY(p.waitForFinished(60000));
            const double luma = QString::fromUtf8(p.readAllStandardOutput()).section(u'\n', 0, 0).toDouble();
            if (luma > 128)
                bright << it.key();
        }
        QCOMPARE(bright, QStringList { brightQuadrant });
    }
}

} // namespace exportcontainers

QTEST_GUILESS_MAIN(exportcontainers::TestExportContainers)
#include "tst_export_containers.moc"
