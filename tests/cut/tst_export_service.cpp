#include "ExportTestMedia.h"
#include "cut/CutExportService.h"
#include "cut/CutExportShared.h"
#include "cut/ExportPlanner.h"
#include "cut/MediaProbe.h"
#include "cut/ExportSource.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "fs/FolderMark.h"
#include "fs/Leftovers.h"
#include "fs/SystemReason.h"
#include "recorder/RecorderTestUtil.h"
#include "support/GuiHeartbeat.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvanta;
using namespace orvanta::services::cutexport;
using orvanta::database::Subtitle;

namespace
{

// Largest luma value in the top and bottom thirds of the frame at `seconds`.
std::pair<int, int> brightness(const QString& path, double seconds)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
        { "-hide_banner", "-loglevel", "error", "-ss", QString::number(seconds), "-i", path, "-frames:v", "1", "-f",
            "rawvideo", "-pix_fmt", "gray", "-" });
    if (!p.waitForFinished(30000))
        return { -1, -1 };
    const QByteArray pixels = p.readAllStandardOutput();
    if (pixels.size() != 320 * 240)
        return { -1, -1 };
    const auto maxOf = [&](int from, int to) {
        int m = 0;
        for (int i = from * 320; i < to * 320; ++i)
            m = std::max(m, int(uchar(pixels.at(i))));
        return m;
    };
    return { maxOf(0, 80), maxOf(160, 240) };
}

// Per frame of a file: time, mean luma and mean blue-difference chroma.
struct FrameStat {
    double time = 0;
    double luma = 0;
    double chroma = 0;
};
QList<FrameStat> frameStats(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-f", "lavfi", "-i", QStringLiteral("movie=%1,signalstats").arg(path), "-show_entries",
            "frame=pts_time:frame_tags=lavfi.signalstats.YAVG,lavfi.signalstats.UAVG", "-of", "csv=p=0" });
    QList<FrameStat> stats;
    if (!p.waitForFinished(120000))
        return stats;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u',');
        if (f.size() >= 3)
            stats.append({ f.at(0).toDouble(), f.at(1).toDouble(), f.at(2).toDouble() });
    }
    return stats;
}

// Times at which a flash (a white frame) starts and a beep starts.
QList<double> flashTimes(const QString& path)
{
    QList<double> times;
    for (const FrameStat& f : frameStats(path)) {
        if (f.luma > 128)
            times << f.time;
    }
    return times;
}
QList<double> beepTimes(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
        { "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", "48000", "-" });
    QList<double> times;
    if (!p.waitForFinished(120000))
        return times;
    const QByteArray raw = p.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const qint16*>(raw.constData());
    qint64 last = -1;
    for (qint64 i = 0; i < raw.size() / 2; ++i) {
        if (std::abs(int(samples[i])) < 3000)
            continue;
        if (last < 0 || i - last > 24000)
            times << double(i) / 48000.0;
        last = i;
    }
    return times;
}

// An earlier export at the output's name, which a failed or cancelled export must leave as it is.
bool writeEarlier(QFile& file, const QByteArray& bytes)
{
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    file.close();
    return written;
}

QStringList workFolders(const QString& dir)
{
    return QDir(dir).entryList({ ".orvanta-export-*" }, QDir::Dirs | QDir::Hidden);
}

} // namespace

class TestExportService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void smartReencodeWithBurnedInSubtitles();
    void keyframeLossless();
    void hardwareEncoderWritesMp4Segments();
    void encoderFallsBack();
    void laterSegmentsEncoderFailureFallsBack();
    void allEncodersFailing();
    void failedJoinKeepsTheOldOutput();
    void pieceUnlikeItsPlanFails_data();
    void pieceUnlikeItsPlanFails();
    void joinedFileIsReadBack();
    void segmentsRunSideBySideBeforeTheJoin();
    void failedSegmentStopsTheOthers();
    void cancelWhileRunningAndPreparing();
    void cancelBeforeTheOutputIsRenamed();
    void bigWorkFolderGoesOffTheWindowThread_data();
    void bigWorkFolderGoesOffTheWindowThread();
    void secondStartIsRefused();
    void planErrorIsTheMessage();
    void ffmpegThatCannotStart();
    void capabilitiesAreCachedPerExecutable();
    void damagedSourcesFail_data();
    void damagedSourcesFail();
    void soundDecodingErrorIsNoPictureDamage();
    void variableRateSourceKeepsEveryFlashAndBeep();
    void losslessWithBFramesKeepsEveryKeptFrame_data();
    void losslessWithBFramesKeepsEveryKeptFrame();
    void hardwareEncoderRunsOneChild();
    void oddSizeIsCropped();
    void folderAsOutputIsRefusedBeforeAnyRun();
    void staleWorkFoldersAreCleared();
    void linkAtTheWorkFolderIsNeverFollowed();
    void syncErrorFailsTheExport_data();
    void syncErrorFailsTheExport();

private:
    QString fake(const QString& mode);
    ExportRequest baseRequest() const;
    struct Outcome {
        QList<ExportResult> finished;
        QStringList failed;
        int cancelled = 0;
    };
    Outcome run(CutExportService& service, const ExportRequest& request);

    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_media;
    std::unique_ptr<QTemporaryDir> m_out;
    QString m_source;
    QList<Subtitle> m_subtitles;
};

void TestExportService::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_media.isValid());
    m_source = m_media.filePath(QStringLiteral("source.mp4"));
    QVERIFY(test::makeSource(m_source, 10, 60)); // keyframes every 2 s

    // The recording's subtitles come from the database, as the export dialog gets them.
    QVERIFY(test::openFreshDatabase(m_media));
    database::Recording recording;
    recording.filePath = m_source;
    recording.fileName = QStringLiteral("source.mp4");
    QVERIFY(recording.store());
    QCOMPARE(Subtitle::insertBatch(recording.id,
                 { { 3000, 3500, "{\\an8}TOP", {} }, { 5500, 6000, "{\\an8}CUT", {} }, { 7300, 7700, "BOTTOM", {} } },
                 "mock"),
        3);
    const auto source = loadRecordingExportSource(recording.id, m_source);
    QVERIFY(source);
    m_subtitles = source->subtitles;
}

void TestExportService::init()
{
    m_out = std::make_unique<QTemporaryDir>();
    qunsetenv("ORVANTA_FFMPEG");
    qunsetenv("FAKE_FFMPEG_MODE");
}

void TestExportService::cleanup()
{
    QVERIFY(workFolders(m_out->path()).isEmpty());
}

QString TestExportService::fake(const QString& mode)
{
    const QString script = qEnvironmentVariable("ORVANTA_TEST_SOURCE_DIR") + "/tests/cut/fake-ffmpeg-export.sh";
    const QString copy = m_media.filePath("fake-ffmpeg-" + mode);
    if (!QFileInfo::exists(copy)) {
        QFile::copy(script, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Without the fake the real program would run and the fake's paths would go untested.
    if (!QFileInfo(copy).isExecutable())
        qFatal("fake ffmpeg missing: %s", qPrintable(script));
    return copy;
}

ExportRequest TestExportService::baseRequest() const
{
    ExportRequest r;
    r.sourcePath = m_source;
    r.keepSegments = { { 2000, 5000 }, { 6500, 9000 } };
    r.subtitles = m_subtitles;
    r.outputPath = m_out->filePath(QStringLiteral("out.mp4"));
    r.videoKbps = 300;
    return r;
}

TestExportService::Outcome TestExportService::run(CutExportService& service, const ExportRequest& request)
{
    QSignalSpy finished(&service, &CutExportService::finished);
    QSignalSpy failed(&service, &CutExportService::failed);
    QSignalSpy cancelled(&service, &CutExportService::cancelled);
    service.start(request);
    const bool ended
        = QTest::qWaitFor([&] { return finished.count() + failed.count() + cancelled.count() > 0; }, 120000);
    Outcome outcome;
    if (!ended)
        return outcome;
    for (const auto& args : finished)
        outcome.finished << args.at(0).value<ExportResult>();
    for (const auto& args : failed)
        outcome.failed << args.at(0).toString();
    outcome.cancelled = int(cancelled.count());
    return outcome;
}

void TestExportService::smartReencodeWithBurnedInSubtitles()
{
    CutExportService service;
    QSignalSpy started(&service, &CutExportService::started);
    QSignalSpy progress(&service, &CutExportService::progress);
    ExportRequest r = baseRequest();
    r.subtitleEmbed = SubtitleEmbed::BurnIn;
    r.sidecarSrt = true;
    const Outcome outcome = run(service, r);
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QCOMPARE(outcome.finished.size(), 1);
    const ExportResult& result = outcome.finished.first();
    QVERIFY2(qAbs(result.durationMs - 5500) <= 50, qPrintable(QString::number(result.durationMs))); // as written
    QCOMPARE(result.fileSize, QFileInfo(r.outputPath).size());
    QVERIFY(result.warnings.isEmpty());
    QVERIFY(!service.isBusy());
    QCOMPARE(service.runningProcessId(), 0);

    const test::ProbedFile file = test::probe(r.outputPath);
    QVERIFY(file.ok && file.video && file.audio);
    QCOMPARE(file.video->codec, QStringLiteral("h264"));
    QCOMPARE(file.audio->codec, QStringLiteral("aac"));
    QCOMPARE(file.video->frames, 165);
    QVERIFY2(qAbs(file.duration - 5.5) < 0.1, qPrintable(QString::number(file.duration)));

    // At 4.0 s the cue from 7.5 s (drawn at the bottom); at 1.2 s the one from 3.2 s (at the
    // top); the cue inside the cut is gone, so 3.0 s is dark.
    QCOMPARE(brightness(r.outputPath, 4.0).first < 60, true);
    QCOMPARE(brightness(r.outputPath, 4.0).second > 150, true);
    QCOMPARE(brightness(r.outputPath, 1.2).first > 150, true);
    const auto dark = brightness(r.outputPath, 3.0);
    QVERIFY(dark.first < 60 && dark.second < 60);

    // The sidecar holds the cues on the output timeline.
    QCOMPARE(result.sidecarPath, m_out->filePath(QStringLiteral("out.srt")));
    QFile srt(result.sidecarPath);
    QVERIFY(srt.open(QIODevice::ReadOnly));
    QCOMPARE(srt.readAll(),
        QByteArray("1\n00:00:01,000 --> 00:00:01,500\n{\\an8}TOP\n\n"
                   "2\n00:00:03,800 --> 00:00:04,200\nBOTTOM\n\n"));

    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(1).toInt(), 3);
    const ExportProgress last = progress.last().at(0).value<ExportProgress>();
    QCOMPARE(last.fraction, 1.0);
    QCOMPARE(last.phaseText, QStringLiteral("拼接 · 音频编码 · 本步 100%"));
    double previous = 0;
    for (const auto& args : progress) {
        const double f = args.at(0).value<ExportProgress>().fraction;
        QVERIFY(f >= previous);
        previous = f;
    }
}

void TestExportService::keyframeLossless()
{
    CutExportService service;
    ExportRequest r = baseRequest();
    r.precision = CutPrecision::KeyframeLossless;
    Outcome outcome = run(service, r);
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QVERIFY(qAbs(outcome.finished.value(0).durationMs - 6000) <= 50);
    test::ProbedFile file = test::probe(r.outputPath);
    QCOMPARE(file.video->frames, 180);
    QVERIFY(qAbs(file.duration - 6.0) < 0.1);

    // A cut whose keyframe lies inside the part kept before it cannot be made.
    r.keepSegments = { { 2000, 5000 }, { 5200, 9000 } };
    outcome = run(service, r);
    QCOMPARE(outcome.finished.size(), 1);
    QCOMPARE(outcome.finished.first().warnings,
        QStringList { "剪口 00:05.000–00:05.200 太短（前一关键帧在保留区内），关键帧无损模式无法剪除，已保留" });
    QCOMPARE(test::probe(r.outputPath).video->frames, 210);
}

void TestExportService::hardwareEncoderWritesMp4Segments()
{
    // The fake Media Foundation encoder passes its tests, so the export takes "h264_mf@hw" and
    // writes MP4 segment files with FLAC sound, which this ffmpeg only writes with -strict -2.
    qputenv("ORVANTA_FFMPEG", fake("mf").toUtf8());
    const QString log = m_media.filePath(QStringLiteral("mf-calls.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toUtf8());
    CutExportService service;
    const Outcome outcome = run(service, baseRequest());
    qunsetenv("FAKE_FFMPEG_LOG");
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QCOMPARE(test::probe(baseRequest().outputPath).video->frames, 165);
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    QVERIFY(calls.readAll().contains("-c:v h264_mf -b:v 300k -hw_encoding 1 -pix_fmt nv12 -c:a flac -strict -2"));
}

void TestExportService::encoderFallsBack()
{
    qputenv("ORVANTA_FFMPEG", fake("nvenc").toUtf8());
    CutExportService service;
    QSignalSpy started(&service, &CutExportService::started);
    const Outcome outcome = run(service, baseRequest());
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    const QStringList warnings = outcome.finished.value(0).warnings;
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("视频编码器 h264_nvenc 打不开（"))
            && warnings.first().endsWith(QStringLiteral("），已改用 libx264")),
        qPrintable(warnings.first()));
    QCOMPARE(started.count(), 1);
    QCOMPARE(test::probe(baseRequest().outputPath).video->frames, 165);
}

void TestExportService::laterSegmentsEncoderFailureFallsBack()
{
    if (QThread::idealThreadCount() < 2)
        QSKIP("segments run one at a time on this machine");
    // The hardware encoder gets one run for all segments; when it cannot open, the software one
    // that replaces it runs its chunks side by side.
    qputenv("ORVANTA_FFMPEG", fake("nvenc").toUtf8());
    const QString log = m_media.filePath(QStringLiteral("fallback-calls.log"));
    QFile::remove(log);
    qputenv("FAKE_FFMPEG_LOG", log.toUtf8());
    CutExportService service;
    const Outcome outcome = run(service, baseRequest());
    qunsetenv("FAKE_FFMPEG_LOG");
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QCOMPARE(outcome.finished.value(0).warnings.size(), 1);
    QVERIFY(outcome.finished.value(0).warnings.first().endsWith(QStringLiteral("），已改用 libx264")));
    QCOMPARE(test::probe(baseRequest().outputPath).video->frames, 165);
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    int hardwareRuns = 0;
    int softwareRuns = 0;
    for (const QByteArray& line : calls.readAll().split('\n')) {
        if (line.contains(" seg_0"))
            (line.contains("-c:v h264_nvenc") ? hardwareRuns : softwareRuns) += 1;
    }
    QCOMPARE(hardwareRuns, 1);
    QCOMPARE(softwareRuns, 2);
}

void TestExportService::allEncodersFailing()
{
    qputenv("ORVANTA_FFMPEG", fake("nvenc").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "x264-broken");
    CutExportService service;
    const Outcome outcome = run(service, baseRequest());
    QCOMPARE(outcome.failed.size(), 1);
    // Whichever segment failed first is named.
    QVERIFY2(
        QRegularExpression(
            QRegularExpression::anchoredPattern(QStringLiteral(
                "本机可用的视频编码器都打不开（已试 h264_nvenc / libx264）。ffmpeg 第 [12]/2 段失败（退出码 1）: .*")),
            QRegularExpression::DotMatchesEverythingOption)
            .match(outcome.failed.first())
            .hasMatch(),
        qPrintable(outcome.failed.first()));
    QVERIFY(outcome.failed.first().contains(QStringLiteral("broken on purpose")));
    QVERIFY(!QFileInfo::exists(baseRequest().outputPath));
}

void TestExportService::failedJoinKeepsTheOldOutput()
{
    qputenv("ORVANTA_FFMPEG", fake("nvenc").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "concat-fails");
    const QByteArray old("an earlier export, not to be lost");
    QFile existing(baseRequest().outputPath);
    QVERIFY(writeEarlier(existing, old));
    CutExportService service;
    const Outcome outcome = run(service, baseRequest());
    QCOMPARE(outcome.failed, QStringList { QStringLiteral("ffmpeg 拼接失败（退出码 1）: concat failed on purpose") });
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), old);
    QCOMPARE(QDir(m_out->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList { "out.mp4" });
}

void TestExportService::pieceUnlikeItsPlanFails_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("missing"); // pictures the piece lacks
    // Each run reports every frame it made, but the piece it leaves lacks one, or shows each
    // picture a frame late: only reading the piece back, times and all, tells.
    QTest::newRow("a picture missing") << QByteArray("drop-frame") << 1;
    QTest::newRow("every picture a frame late") << QByteArray("late-pictures") << 0;
}

void TestExportService::pieceUnlikeItsPlanFails()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, missing);
    qputenv("ORVANTA_FFMPEG", fake("plain").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", mode);
    CutExportService service;
    ExportRequest r = baseRequest();
    r.subtitles.clear();
    const Outcome outcome = run(service, r);
    QCOMPARE(outcome.finished.size(), 0);
    QCOMPARE(outcome.failed.size(), 1);
    // What was found: the count when it differs, else the first picture at another time (a frame,
    // 0.033 s, late).
    const QString found = missing > 0 ? QStringLiteral("应为 (\\d+) 帧，实为 (\\d+) 帧")
                                      : QStringLiteral("(\\d+) 帧都在，但第 1 帧在本段 0.033 秒处，应在 0.000 秒处");
    const QRegularExpressionMatch counts
        = QRegularExpression(QStringLiteral("^第 \\d/\\d 段写出的画面与计划不符（%1），未生成成片$").arg(found))
              .match(outcome.failed.first());
    QVERIFY2(counts.hasMatch(), qPrintable(outcome.failed.first()));
    if (missing > 0)
        QCOMPARE(counts.captured(2).toInt(), counts.captured(1).toInt() - missing);
    QVERIFY(!QFileInfo::exists(r.outputPath));
}

void TestExportService::joinedFileIsReadBack()
{
    // Every piece passes its check; the joined file hides a picture: no output, the reason told.
    qputenv("ORVANTA_FFMPEG", fake("plain").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "join-hides-first");
    CutExportService service;
    ExportRequest r = baseRequest();
    r.subtitles.clear();
    const Outcome outcome = run(service, r);
    QCOMPARE(outcome.finished.size(), 0);
    QCOMPARE(outcome.failed.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^拼接后的成片播放时有 (\\d+) 帧画面，应为 (\\d+) 帧，未生成成片$"))
                 .match(outcome.failed.first())
                 .hasMatch(),
        qPrintable(outcome.failed.first()));
    QVERIFY(!QFileInfo::exists(r.outputPath));
}

void TestExportService::segmentsRunSideBySideBeforeTheJoin()
{
    const QString times = m_media.filePath(QStringLiteral("times.txt"));
    QFile::remove(times);
    qputenv("ORVANTA_FFMPEG", fake("plain").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "timed");
    qputenv("FAKE_FFMPEG_TIMES", times.toUtf8());
    const QString calls = m_media.filePath(QStringLiteral("calls.txt"));
    QFile::remove(calls);
    qputenv("FAKE_FFMPEG_LOG", calls.toUtf8());
    CutExportService service;
    const Outcome outcome = run(service, baseRequest());
    qunsetenv("FAKE_FFMPEG_TIMES");
    qunsetenv("FAKE_FFMPEG_LOG");
    QCOMPARE(outcome.finished.size(), 1);

    // Each segment child's decoder and encoder get their share of the threads; the join is as
    // planned.
    const int ideal = std::max(QThread::idealThreadCount(), 1);
    const int lanes = std::min(std::clamp(ideal, 1, 4), 2); // two segments, at most two chunks
    const QString limit = QStringLiteral("-threads %1 ").arg(std::max(ideal / lanes, 1));
    QFile log(calls);
    QVERIFY(log.open(QIODevice::ReadOnly));
    int segmentCalls = 0;
    for (const QString& call : QString::fromUtf8(log.readAll()).split(u'\n')) {
        if (call.contains(QLatin1String(" -f concat "))) {
            QVERIFY2(!call.contains(QLatin1String("-threads")), qPrintable(call));
        } else if (call.contains(QLatin1String(" seg_0"))) {
            ++segmentCalls;
            QVERIFY2(call.contains(QLatin1String(" ") + limit + QLatin1String("-i ")), qPrintable(call));
            QVERIFY2(call.contains(QLatin1String(" ") + limit + QLatin1String("-f matroska seg_0")), qPrintable(call));
        }
    }
    QCOMPARE(segmentCalls, 2);

    QFile file(times);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QPair<qint64, qint64>> segments;
    qint64 joinStart = -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 3)
            continue;
        if (f[0] == "join")
            joinStart = f[1].toLongLong();
        else
            segments.append({ f[1].toLongLong(), f[2].toLongLong() });
    }
    QCOMPARE(segments.size(), 2);
    QVERIFY(joinStart > 0);
    for (const auto& [start, end] : std::as_const(segments))
        QVERIFY2(end <= joinStart, "the join started before a segment was done");
    // With room for more than one child, the second segment starts before the first ends.
    if (QThread::idealThreadCount() >= 2) {
        std::sort(segments.begin(), segments.end());
        QVERIFY2(segments[1].first < segments[0].second, "segments ran one after another");
    }
}

void TestExportService::failedSegmentStopsTheOthers()
{
    if (QThread::idealThreadCount() < 2)
        QSKIP("segments run one at a time on this machine");
    const QString log = m_media.filePath(QStringLiteral("calls.txt"));
    QFile::remove(log);
    // A software encoder: chunks run side by side (a hardware one gets a single run).
    qputenv("ORVANTA_FFMPEG", fake("plain").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "second-fails");
    qputenv("FAKE_FFMPEG_LOG", log.toUtf8());
    CutExportService service;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = run(service, baseRequest());
    qunsetenv("FAKE_FFMPEG_LOG");
    QCOMPARE(outcome.failed,
        QStringList { QStringLiteral("ffmpeg 第 2/2 段失败（退出码 1）: second segment failed on purpose") });
    ORVANTA_TIME_BOUND(clock.elapsed() < 30000, QStringLiteral("%1 ms: the failure waited for the first segment").arg(clock.elapsed()));
    QVERIFY(workFolders(m_out->path()).isEmpty());

    // The first segment's child was killed and reaped, not left running.
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    qint64 pid = 0;
    for (const QByteArray& line : calls.readAll().split('\n')) {
        if (line.startsWith("pid "))
            pid = line.mid(4).toLongLong();
    }
    QVERIFY(pid > 0);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
}

void TestExportService::cancelWhileRunningAndPreparing()
{
    qputenv("ORVANTA_FFMPEG", fake("nvenc").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "slow");
    CutExportService service;
    QSignalSpy finished(&service, &CutExportService::finished);
    QSignalSpy cancelled(&service, &CutExportService::cancelled);
    QSignalSpy started(&service, &CutExportService::started);
    service.start(baseRequest());
    QVERIFY(started.wait(60000));
    QTRY_VERIFY(service.runningProcessId() > 0);
    const qint64 pid = service.runningProcessId();
    service.cancel();
    QVERIFY(cancelled.wait(10000));
    QVERIFY(!service.isBusy());
    QCOMPARE(service.runningProcessId(), 0);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))); // killed and reaped
    QVERIFY(QDir(m_out->path()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));

    // Cancelled before the preparation finished: no plan, no work folder, then cancelled.
    service.start(baseRequest());
    service.cancel();
    QVERIFY(cancelled.wait(60000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 0);
    QVERIFY(QDir(m_out->path()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));

    // Cancelled by a receiver of started, before any run: it still ends, once.
    QObject receiver;
    connect(&service, &CutExportService::started, &receiver, [&service] { service.cancel(); });
    cancelled.clear();
    service.start(baseRequest());
    QVERIFY(cancelled.wait(60000));
    QVERIFY(!service.isBusy());
    QCOMPARE(started.count(), 2);
    QCOMPARE(finished.count(), 0);
    QTest::qWait(100);
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(QDir(m_out->path()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
}

// A cancel that comes once the join has ended, while the written file waits on the pool to be put
// in place: the export stops before the rename, the earlier output stays as it was, and cancelled
// is its one signal.
void TestExportService::cancelBeforeTheOutputIsRenamed()
{
    const QByteArray old("an earlier export, not to be lost");
    QFile existing(baseRequest().outputPath);
    QVERIFY(writeEarlier(existing, old));
    CutExportService service;
    QSignalSpy finished(&service, &CutExportService::finished);
    QSignalSpy failed(&service, &CutExportService::failed);
    QSignalSpy cancelled(&service, &CutExportService::cancelled);
    // The last step's progress with no child left comes from the join's end, right before the
    // written file goes to the pool: every pool thread is kept busy until the cancel has come.
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore held;
    auto release = std::make_shared<QSemaphore>();
    int threads = 0;
    connect(&service, &CutExportService::progress, this, [&](const ExportProgress& p) {
        if (threads > 0 || p.stepIndex != p.stepCount - 1 || p.fraction < 0.999 || service.runningProcessId() != 0)
            return;
        while (pool->tryStart([&held, release] {
            held.release();
            release->acquire();
        }))
            ++threads;
        held.acquire(threads);
        QTimer::singleShot(0, &service, [&] {
            service.cancel();
            release->release(threads);
        });
    });
    ExportRequest r = baseRequest();
    r.sidecarSrt = true;
    service.start(r);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() + cancelled.count() > 0, 120000);
    QVERIFY(threads > 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(!service.isBusy());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), old);
    QCOMPARE(QDir(m_out->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList { "out.mp4" });
}

void TestExportService::bigWorkFolderGoesOffTheWindowThread_data()
{
    QTest::addColumn<QByteArray>("mode"); // the fake program's; empty: the real one
    QTest::addColumn<QString>("end");
    QTest::newRow("finished") << QByteArray() << "finished";
    QTest::newRow("failed") << QByteArray("concat-fails") << "failed";
    QTest::newRow("cancelled") << QByteArray("slow") << "cancelled";
}

// A work folder holds the pieces and the joined file, gigabytes on a long recording (and a disk
// busy with other work makes even one removal wait): however the export ends, the written file is
// put in place and the folder removed on the pool, and the one signal comes once the folder has gone.
void TestExportService::bigWorkFolderGoesOffTheWindowThread()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, end);
    if (!mode.isEmpty()) {
        qputenv("ORVANTA_FFMPEG", fake("plain").toUtf8());
        qputenv("FAKE_FFMPEG_MODE", mode);
    }
    CutExportService service;
    test::GuiHeartbeat heartbeat;
    // Filled as soon as it is made; the window's time counts from then on.
    connect(&service, &CutExportService::started, this, [&] {
        const QStringList folders = workFolders(m_out->path());
        QCOMPARE(folders.size(), 1);
        for (int i = 0; i < 20000; ++i) {
            QFile file(m_out->filePath(folders.first() + QStringLiteral("/extra_%1.ts").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        heartbeat.start();
    });
    QStringList ends; // each signal, and whether the folder had gone and the service was idle by then
    const auto ended = [&](const QString& kind) {
        heartbeat.stop();
        ends << kind + (workFolders(m_out->path()).isEmpty() && !service.isBusy() ? "" : " too soon");
    };
    connect(&service, &CutExportService::finished, this, [&] { ended("finished"); });
    connect(&service, &CutExportService::failed, this, [&] { ended("failed"); });
    connect(&service, &CutExportService::cancelled, this, [&] { ended("cancelled"); });
    ExportRequest r = baseRequest();
    r.sidecarSrt = true;
    service.start(r);
    if (end == QLatin1String("cancelled")) {
        QTRY_VERIFY_WITH_TIMEOUT(service.runningProcessId() > 0, 60000);
        service.cancel();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!ends.isEmpty(), 120000);
    QCOMPARE(ends, QStringList { end });
    QCOMPARE(QFileInfo::exists(r.outputPath), end == QLatin1String("finished"));
    QCOMPARE(QFileInfo::exists(m_out->filePath("out.srt")), end == QLatin1String("finished"));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

void TestExportService::secondStartIsRefused()
{
    CutExportService service;
    QSignalSpy finished(&service, &CutExportService::finished);
    QSignalSpy failed(&service, &CutExportService::failed);
    service.start(baseRequest());
    service.start(baseRequest());
    QCOMPARE(failed.count(), 0); // refused on the next turn of the event loop, not inside start
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("已有导出任务在进行中，请稍候"));
    // The first export goes on and ends with its own signal.
    QVERIFY(service.isBusy());
    QSignalSpy cancelled(&service, &CutExportService::cancelled);
    service.cancel();
    QVERIFY(cancelled.wait(60000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(finished.count(), 0);
}

void TestExportService::planErrorIsTheMessage()
{
    CutExportService service;
    ExportRequest r = baseRequest();
    r.keepSegments = { { -100, -10 } };
    const Outcome outcome = run(service, r);
    QCOMPARE(outcome.failed, QStringList { QStringLiteral("没有要保留的片段：剪辑方案为空，或整条原片都已剪除") });
    QVERIFY(QDir(m_out->path()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
}

void TestExportService::ffmpegThatCannotStart()
{
    // Probed while it existed, gone when the export starts.
    const QString gone = fake("gone");
    qputenv("ORVANTA_FFMPEG", gone.toUtf8());
    CutExportService service;
    QSignalSpy ready(&service, &CutExportService::capabilitiesReady);
    service.probeCapabilitiesAsync();
    QVERIFY(ready.wait(60000));
    QVERIFY(QFile::remove(gone));
    const Outcome outcome = run(service, baseRequest());
    QCOMPARE(outcome.failed.size(), 1);
    QVERIFY2(outcome.failed.first().startsWith(QStringLiteral("无法启动 ffmpeg（%1）: ").arg(gone)),
        qPrintable(outcome.failed.first()));
    QVERIFY(!service.isBusy());
}

void TestExportService::capabilitiesAreCachedPerExecutable()
{
    const QString log = m_media.filePath(QStringLiteral("calls.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toUtf8());
    qputenv("ORVANTA_FFMPEG", fake("cache").toUtf8());
    const auto versionRuns = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("-hide_banner -version")) : 0;
    };
    CutExportService first;
    QSignalSpy ready(&first, &CutExportService::capabilitiesReady);
    first.probeCapabilitiesAsync();
    QVERIFY(ready.wait(60000));
    const auto caps = ready.at(0).at(0).value<FfmpegCapabilities>();
    QVERIFY(caps.ok);
    QCOMPARE(caps.ffmpegPath, fake("cache"));
    CutExportService second; // another service, same executable: answered from the cache
    QSignalSpy ready2(&second, &CutExportService::capabilitiesReady);
    second.probeCapabilitiesAsync();
    QVERIFY(ready2.wait(60000));
    QCOMPARE(versionRuns(), 1);

    // A replaced executable (new modification time) is probed again.
    QFile exe(fake("cache"));
    QVERIFY(exe.open(QIODevice::ReadWrite));
    QVERIFY(exe.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
    exe.close();
    second.probeCapabilitiesAsync();
    QVERIFY(ready2.wait(60000));
    QCOMPARE(versionRuns(), 2);
    qunsetenv("FAKE_FFMPEG_LOG");
}

void TestExportService::damagedSourcesFail_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("precision");
    QTest::addColumn<bool>("heldExported"); // the pictures the file still holds are exported, and told
    // A re-encode reads on into the cut and stops there; a copy takes the packets the file holds.
    QTest::newRow("truncated, re-encoded") << "truncate" << int(CutPrecision::SmartReencode) << false;
    QTest::newRow("truncated, lossless") << "truncate" << int(CutPrecision::KeyframeLossless) << true;
    QTest::newRow("random bytes inside") << "scramble" << int(CutPrecision::SmartReencode) << false;
}

void TestExportService::damagedSourcesFail()
{
    QFETCH(QString, damage);
    QFETCH(int, precision);
    QFETCH(bool, heldExported);
    // The index at the front stays whole; the data after 60 % is missing, or 40–60 % is noise.
    const QString path = m_out->filePath(QStringLiteral("damaged.mp4"));
    QVERIFY(test::makeSource(path, 10, 60, { "-movflags", "+faststart" }));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    if (damage == QLatin1String("truncate")) {
        QVERIFY(file.resize(size * 6 / 10));
    } else {
        QVERIFY(file.seek(size * 4 / 10));
        // Always the same noise: how far ffmpeg gets through noise depends on the bytes.
        QRandomGenerator generator(20261215);
        QByteArray noise(int(size / 5), Qt::Uninitialized);
        for (char& c : noise)
            c = char(generator.generate());
        file.write(noise);
    }
    file.close();
    CutExportService service;
    ExportRequest r = baseRequest();
    r.sourcePath = path;
    r.subtitles.clear();
    r.keepSegments = { { 0, 4000 }, { 5000, 10000 } };
    r.precision = CutPrecision(precision);
    const Outcome outcome = run(service, r);
    if (heldExported) {
        QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
        const QStringList warnings = outcome.finished.first().warnings;
        QVERIFY2(warnings.value(0).startsWith(QStringLiteral("原片只有 00:05.")), qPrintable(warnings.join(" | ")));
        QCOMPARE(test::probe(r.outputPath).video->frames, qint64(MediaProbe::probe(path).framesUs.size()));
        return;
    }
    QCOMPARE(outcome.finished.size(), 0);
    QCOMPARE(outcome.failed.size(), 1);
    QVERIFY2(outcome.failed.first().contains(QStringLiteral("（文件可能被截断或")), qPrintable(outcome.failed.first()));
    QVERIFY(!QFileInfo::exists(r.outputPath));
}

void TestExportService::soundDecodingErrorIsNoPictureDamage()
{
    // The run fails and says what ffmpeg said; only the sound decoder complained, so only the sound is blamed.
    qputenv("ORVANTA_FFMPEG", fake("plain").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "sound-error");
    CutExportService service;
    const Outcome outcome = run(service, baseRequest());
    QCOMPARE(outcome.failed.size(), 1);
    QVERIFY2(outcome.failed.first().startsWith(QStringLiteral("原片的声音数据有错"))
            && outcome.failed.first().contains(QStringLiteral("Header missing"))
            && !outcome.failed.first().contains(QStringLiteral("损坏")),
        qPrintable(outcome.failed.first()));
}

void TestExportService::variableRateSourceKeepsEveryFlashAndBeep()
{
    // A flash and a beep at every whole second, and a burst of dropped frames (4.1–4.95 s) as
    // the recorder writes after a stall; two cuts end inside the burst or just after it.
    const QString path = m_out->filePath(QStringLiteral("stall.mp4"));
    QVERIFY(test::runFfmpeg({ "-f", "lavfi", "-i",
        "color=c=black:s=320x240:r=30:d=12,drawbox=x=0:y=0:w=320:h=240:color=white:t=fill:"
        "enable='lt(mod(t\\,1)\\,0.03)',select='not(between(t\\,4.1\\,4.95))'",
        "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t\\,1)\\,0.03)\\,sin(2*PI*1000*t)\\,0)':s=48000:d=12",
        "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a",
        "aac", "-shortest", path }));
    CutExportService service;
    ExportRequest r = baseRequest();
    r.sourcePath = path;
    r.subtitles.clear();
    r.keepSegments = { { 1500, 4500 }, { 4800, 8200 }, { 9500, 11000 } };
    const Outcome outcome = run(service, r);
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    // The pictures the source shows in the keeps, each once (none repeated over the stall):
    // 1.5–4.5 s has frames 45–122, 4.8–8.2 s frames 149–245, 9.5–11 s frames 285–329.
    QCOMPARE(test::probe(r.outputPath).video->frames, 78 + 97 + 45);
    // Source flashes at 2, 3, 4 | 5, 6, 7, 8 | 10 s land at 0.5, 1.5, 2.5 | 3.2, 4.2, 5.2, 6.2 | 6.9 s.
    const QList<double> flashes = flashTimes(r.outputPath);
    const QList<double> beeps = beepTimes(r.outputPath);
    const QList<double> expected { 0.5, 1.5, 2.5, 3.2, 4.2, 5.2, 6.2, 6.9 };
    QCOMPARE(flashes.size(), expected.size());
    QCOMPARE(beeps.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(qAbs(flashes.at(i) - expected.at(i)) < 0.002, qPrintable(QString::number(flashes.at(i))));
        QVERIFY2(qAbs(beeps.at(i) - flashes.at(i)) < 0.001,
            qPrintable(QStringLiteral("beep %1 against flash %2").arg(beeps.at(i)).arg(flashes.at(i))));
    }
}

void TestExportService::losslessWithBFramesKeepsEveryKeptFrame_data()
{
    QTest::addColumn<Spans>("keeps");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<Spans>("frames"); // output frames as [first, end) runs of source frame numbers
    QTest::addColumn<QStringList>("warnings"); // "%1": the length the cut-short source really has
    const QString bframes = QStringLiteral("原片含 B 帧，关键帧无损模式只能在关键帧处收尾：");
    const QString both = QStringLiteral("原片含 B 帧，关键帧无损模式只能在关键帧处起止：");
    const QString early = QStringLiteral("关键帧无损模式只能从关键帧开始：");
    QTest::newRow("on keyframes") << Spans { { 2000, 5000 }, { 6000, 9000 } } << false
                                  << Spans { { 60, 150 }, { 180, 270 } } << QStringList {};
    // Ends go on to the first point where every picture shown before it has been decoded (with
    // this encoder's B-frames a frame or two later); a start goes back to the keyframe before it.
    // Both are told with the times the piece really starts and ends at.
    QTest::newRow("ends move later") << Spans { { 2000, 4400 }, { 6200, 7500 } } << false
                                     << Spans { { 60, 133 }, { 180, 227 } }
                                     << QStringList { bframes + "保留段 00:02.000–00:04.400 的结尾已延到 00:04.433，多留 0.03 秒",
                                            both + "保留段 00:06.200–00:07.500 的开头已提前到 00:06.000，结尾已延到 00:07.566，多留 0.27 秒" };
    QTest::newRow("last keep runs to the end") << Spans { { 1000, 1500 }, { 8300, 10000 } } << false
                                               << Spans { { 30, 47 }, { 240, 300 } }
                                               << QStringList { bframes + "保留段 00:01.000–00:01.500 的结尾已延到 00:01.566，多留 0.07 秒",
                                                      early + "保留段 00:08.300–00:10.000 的开头已提前到 00:08.000，多留 0.30 秒" };
    QTest::newRow("widened end stops before the next keep") << Spans { { 2000, 4400 }, { 5300, 7000 } } << false
                                                            << Spans { { 60, 133 }, { 150, 210 } }
                                                            << QStringList { bframes + "保留段 00:02.000–00:04.400 的结尾已延到 00:04.433，多留 0.03 秒",
                                                                   early + "保留段 00:05.300–00:07.000 的开头已提前到 00:05.000，多留 0.30 秒" };
    QTest::newRow("cut-short source") << Spans { { 2000, 4000 }, { 5000, 10000 } } << true
                                      << Spans { { 60, 120 }, { 150, -1 } } // -1: as far as the source goes
                                      << QStringList { "原片只有 %1，已按实际长度导出" };
}

void TestExportService::losslessWithBFramesKeepsEveryKeptFrame()
{
    QFETCH(Spans, keeps);
    QFETCH(bool, truncated);
    QFETCH(Spans, frames);
    QFETCH(QStringList, warnings);
    // Each frame carries its number in its brightness (0–63) and colour (× 64); B-frames, a
    // keyframe every second, the index first as the recorder writes it.
    const QString path = m_out->filePath(QStringLiteral("bframes.mp4"));
    QVERIFY(test::runFfmpeg({ "-f", "lavfi", "-i",
        "nullsrc=s=320x240:r=30:d=10,format=yuv420p,geq=lum='mod(N\\,64)*4':cb='128+16*mod(floor(N/64)\\,8)':cr=128",
        "-f", "lavfi", "-i", "sine=f=440:d=10", "-c:v", "libx264", "-preset", "medium", "-bf", "3", "-g", "30",
        "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags",
        "+faststart", path }));
    const auto codesOf = [](const QString& file) {
        QList<int> codes;
        for (const FrameStat& f : frameStats(file))
            codes << int(std::lround(f.luma / 4)) + 64 * int(std::lround((f.chroma - 128) / 16));
        return codes;
    };
    int available = 300;
    if (truncated) {
        // As a crash leaves it: the data after 60 % is missing. Frames that still decode in
        // order from the first are what the source holds.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(file.size() * 6 / 10));
        file.close();
        const QList<int> decoded = codesOf(path);
        available = 0;
        while (available < decoded.size() && decoded.at(available) == available)
            ++available;
        QVERIFY2(available > 150 && available < 290, qPrintable(QString::number(available)));
    }

    CutExportService service;
    ExportRequest r = baseRequest();
    r.sourcePath = path;
    r.subtitles.clear();
    r.precision = CutPrecision::KeyframeLossless;
    r.keepSegments.clear();
    for (const auto& [s, e] : keeps)
        r.keepSegments.append({ s, e });
    const Outcome outcome = run(service, r);
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QCOMPARE(outcome.finished.size(), 1);
    const QList<int> codes = codesOf(r.outputPath);
    if (truncated) {
        // A copy ends where every picture before it was read: at most the B-frames that wait
        // for a lost picture are left out. The note names that length.
        const int end = codes.isEmpty() ? 0 : codes.last() + 1;
        QVERIFY2(end <= available && end >= available - 4,
            qPrintable(QStringLiteral("copied up to %1 of %2 frames").arg(end).arg(available)));
        frames.last().second = end;
        const qint64 ms = qint64(end) * 1000 / 30;
        warnings.first() = warnings.first().arg(
            QString::asprintf("%02lld:%02lld.%03lld", ms / 60000, (ms / 1000) % 60, ms % 1000));
    }
    QCOMPARE(outcome.finished.first().warnings, warnings);

    // Every kept frame, in order, and beyond them only what the mode's notes announce.
    QList<int> expected;
    for (const auto& [first, end] : frames) {
        for (qint64 n = first; n < end; ++n)
            expected << int(n);
    }
    QCOMPARE(codes, expected);
    QProcess check;
    check.start(QStringLiteral("ffmpeg"), { "-v", "error", "-i", r.outputPath, "-f", "null", "-" });
    QVERIFY(check.waitForFinished(120000));
    QCOMPARE(check.exitCode(), 0);
    QCOMPARE(check.readAllStandardError(), QByteArray());

    // The dialog's estimate is what the export writes, and never less than what was kept.
    const SourceInfo source = MediaProbe::probe(path);
    const ExportEstimate estimate = ExportPlanner::estimate(r, source);
    QVERIFY2(estimate.ok, qPrintable(estimate.error));
    const qint64 writtenMs = outcome.finished.first().durationMs;
    QVERIFY2(qAbs(estimate.durationMs - writtenMs) <= 50,
        qPrintable(QStringLiteral("estimate %1 ms, written %2 ms").arg(estimate.durationMs).arg(writtenMs)));
    qint64 keptMs = 0;
    const qint64 sourceMs = qint64(frames.last().second) * 1000 / 30;
    for (const auto& [s, e] : keeps)
        keptMs += std::min(e, sourceMs) - s;
    QVERIFY2(estimate.durationMs >= keptMs,
        qPrintable(QStringLiteral("estimate %1 ms, kept %2 ms").arg(estimate.durationMs).arg(keptMs)));
}

void TestExportService::hardwareEncoderRunsOneChild()
{
    // The fake hardware encoder serves two sessions at once; four segments go through one child.
    qputenv("ORVANTA_FFMPEG", fake("mf").toUtf8());
    qputenv("FAKE_FFMPEG_MODE", "two-sessions");
    const QString sessions = m_out->filePath(QStringLiteral("sessions"));
    QVERIFY(QDir().mkpath(sessions));
    qputenv("FAKE_FFMPEG_SESSIONS", sessions.toUtf8());
    const QString log = m_media.filePath(QStringLiteral("hw-calls.log"));
    QFile::remove(log);
    qputenv("FAKE_FFMPEG_LOG", log.toUtf8());
    CutExportService service;
    ExportRequest r = baseRequest();
    r.keepSegments = { { 500, 2000 }, { 2500, 4000 }, { 5000, 6500 }, { 7000, 9000 } };
    const Outcome outcome = run(service, r);
    qunsetenv("FAKE_FFMPEG_LOG");
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QCOMPARE(outcome.finished.value(0).warnings, QStringList());
    QCOMPARE(test::probe(r.outputPath).video->frames, 195);
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    QCOMPARE(calls.readAll().count(" -f mp4 seg_0"), 1);
}

void TestExportService::oddSizeIsCropped()
{
    const QString path = m_out->filePath(QStringLiteral("odd.mp4"));
    QVERIFY(test::runFfmpeg({ "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=3,scale=641:361", "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv444p", path }));
    CutExportService service;
    ExportRequest r = baseRequest();
    r.sourcePath = path;
    r.subtitles.clear();
    r.keepSegments = { { 0, 1000 }, { 2000, 3000 } };
    const Outcome outcome = run(service, r);
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QCOMPARE(outcome.finished.first().warnings,
        QStringList { "原片尺寸 641×361 不是偶数，编码器只收偶数尺寸：已裁去最右一列和最下一行像素，输出 640×360" });
    const test::ProbedFile file = test::probe(r.outputPath);
    QCOMPARE(file.video->width, 640);
    QCOMPARE(file.video->height, 360);
    QCOMPARE(file.video->frames, 60);
}

void TestExportService::folderAsOutputIsRefusedBeforeAnyRun()
{
    const QString log = m_media.filePath(QStringLiteral("folder-calls.log"));
    QFile::remove(log);
    qputenv("FAKE_FFMPEG_LOG", log.toUtf8());
    qputenv("ORVANTA_FFMPEG", fake("folder").toUtf8());
    ExportRequest r = baseRequest();
    r.outputPath = m_out->filePath(QStringLiteral("film.mp4"));
    QVERIFY(QDir().mkpath(r.outputPath));
    CutExportService service;
    const Outcome outcome = run(service, r);
    qunsetenv("FAKE_FFMPEG_LOG");
    QCOMPARE(outcome.failed,
        QStringList { QStringLiteral("输出路径是一个文件夹: %1，请给出成片的文件名").arg(r.outputPath) });
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    QVERIFY(!calls.readAll().contains(" -i "));
    QVERIFY(QFileInfo(r.outputPath).isDir());
}

void TestExportService::staleWorkFoldersAreCleared()
{
    // One left by a killed program (its mark no longer held), one of an export still running in
    // another program, and one with the name but without the program's mark: not ours.
    const QString dead = m_out->filePath(QStringLiteral(".orvanta-export-dead0000"));
    const QString live = m_out->filePath(QStringLiteral(".orvanta-export-live0000"));
    const QString foreign = m_out->filePath(QStringLiteral(".orvanta-export-mine0000"));
    for (const QString& dir : { dead, live, foreign }) {
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/inner")));
        if (dir != foreign)
            QVERIFY(QFile(dir + QLatin1Char('/') + fs::folderMarkName()).open(QIODevice::WriteOnly));
    }
    // And the removal of one that a kill cut short.
    const QString cutShort
        = m_out->filePath(QStringLiteral(".purging_.orvanta-export-cut00000_%1").arg(fs::processStartMs() - 1000));
    QVERIFY(QDir().mkpath(cutShort + QStringLiteral("/inner")));
    QProcess holder;
    holder.start(QStringLiteral("flock"),
        { live + QLatin1Char('/') + fs::folderMarkName(), "-c", "echo held; exec sleep 120" });
    QVERIFY(holder.waitForReadyRead(30000));
    CutExportService service;
    const Outcome outcome = run(service, baseRequest());
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QVERIFY(!QFileInfo::exists(dead));
    QVERIFY(!QFileInfo::exists(cutShort));
    QVERIFY(QFileInfo(live + QStringLiteral("/inner")).isDir());
    QVERIFY(QFileInfo(foreign + QStringLiteral("/inner")).isDir());
    holder.kill();
    holder.waitForFinished();
    QVERIFY(QDir(live).removeRecursively());
    QVERIFY(QDir(foreign).removeRecursively());
}

// A link put at a work folder's name leads no removal into the folder it points at.
void TestExportService::linkAtTheWorkFolderIsNeverFollowed()
{
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("inner"))));
    QVERIFY(QFile(elsewhere.filePath(QStringLiteral("inner/keep"))).open(QIODevice::WriteOnly));
    QVERIFY(QFile(elsewhere.filePath(fs::folderMarkName())).open(QIODevice::WriteOnly));
    const QString link = m_out->filePath(QStringLiteral(".orvanta-export-link0000"));
    QVERIFY(QFile::link(elsewhere.path(), link));
    removeWorkFolder(link);
    CutExportService service; // its start sweeps the output folder too
    const Outcome outcome = run(service, baseRequest());
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.value(0)));
    QVERIFY(QFileInfo::exists(elsewhere.filePath(QStringLiteral("inner/keep"))));
    QVERIFY(QFileInfo::exists(elsewhere.filePath(fs::folderMarkName())));
    QVERIFY(QFile::remove(link));
}

namespace
{
// Stand-ins for fsync that report a write-back error for files, or for folders.
int failFileSync(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        return ::fsync(fd);
    errno = EIO;
    return -1;
}
int failFolderSync(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        return ::fsync(fd);
    errno = EIO;
    return -1;
}
} // namespace

void TestExportService::syncErrorFailsTheExport_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("earlierKept");
    QTest::newRow("the written film") << false << true;
    QTest::newRow("the folder after the rename") << true << false;
}

// A write-back error is the export's failure with its reason, never a finished export.
void TestExportService::syncErrorFailsTheExport()
{
    QFETCH(bool, folder);
    QFETCH(bool, earlierKept);
    const ExportRequest r = baseRequest();
    QFile earlier(r.outputPath);
    QVERIFY(writeEarlier(earlier, "earlier"));
    setSyncForTesting(folder ? failFolderSync : failFileSync);
    const auto restore = qScopeGuard([] { setSyncForTesting(nullptr); });
    CutExportService service;
    const Outcome outcome = run(service, r);
    QCOMPARE(outcome.finished.size(), 0);
    QCOMPARE(outcome.failed,
        QStringList { QStringLiteral("写入成片失败: %1 · 同步到磁盘失败（%2）")
                          .arg(QDir::toNativeSeparators(r.outputPath), orvanta::fs::reasonForErrno(EIO)) });
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll() == "earlier", earlierKept);
}

QTEST_GUILESS_MAIN(TestExportService)
#include "tst_export_service.moc"
