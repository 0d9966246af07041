// Whole compose jobs through the real ffmpeg program (and the stand-in that changes what it
// lists or fails chosen encoders): the finished video, its .srt and .chapters.json, encoder
// fallback, missing encoders and filters, and the mended faults (taken names, short segments,
// 8-bit silence).

#include "ComposeFixtures.h"
#include "compose/Subtitles.h"
#include "support/LogCapture.h"
#include "support/TimeBound.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <signal.h>

using namespace orvanta::services::compose;
using namespace orvanta::test;

// Each test runs jobs on a ComposeService of its own and reads back what they wrote. The media are
// made once and only read afterwards; output goes to a temporary folder per test.
class ComposeOutputTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void twoStepTutorial();
    void encoderFallback();
    void missingAac();
    void withoutLibass();
    void staleSrtTakesNextName();
    void emptyTakeFailsTheJob();
    void failedSegmentStopsTheOthers();
    void eightBitSilence();

private:
    ComposeRequest twoSteps(const QString& buildDir) const;
    ComposeRequest oneSmallStep(const QString& buildDir, const QString& voice) const;
    QString media(const QString& name) const { return m_media.filePath(name); }

    // Holds the generated takes and narrations for the whole run. The folder is deleted with the
    // test object, so no job may outlive it.
    QTemporaryDir m_media;
};

// Runs once before the tests, and a failure here keeps them from running. The file names must
// match those used by twoSteps and oneSmallStep.
void ComposeOutputTest::initTestCase()
{
    QVERIFY(m_media.isValid());
    QVERIFY(makeDemoMedia(m_media.path()));
    QVERIFY(makeTake(media("small.mp4"), 320, 240, 1, 1));
    QVERIFY(makeNarration(media("short.wav"), 1000));
    // 24000 Hz and 8 bits per sample, for eightBitSilence.
    QVERIFY(makeNarration(media("eight.wav"), 1000, 24000, 8));
}

// Runs before each test. qputenv changes the environment of the whole process, which the ffmpeg
// runs inherit, so a switch left by one test would alter the next. A new switch has to be added to
// this list.
void ComposeOutputTest::init()
{
    for (const char* name : { "ORVANTA_FFMPEG", "FAKE_ADD_ENCODERS", "FAKE_DROP_ENCODERS", "FAKE_DROP_FILTERS",
             "FAKE_FAIL_CODEC", "FAKE_SLOW_SEGMENTS", "FAKE_FFMPEG_LOG", "FAKE_HANG_OUTPUT", "FAKE_FAIL_OUTPUT" })
        qunsetenv(name);
}

// The first take is 1000 ms longer than its narration and the second 1000 ms shorter, so one job
// covers both the "trim" and the "freeze" rule. Step 2 has no title, which brings out the numbered
// chapter name. Head and tail pads keep their defaults.
ComposeRequest ComposeOutputTest::twoSteps(const QString& buildDir) const
{
    ComposeRequest r;
    r.tutorialId = QStringLiteral("t1");
    r.title = QStringLiteral("演示");
    r.buildDir = buildDir;
    ComposeStepInput s1;
    s1.id = QStringLiteral("s1");
    s1.title = QStringLiteral("打开设置");
    s1.narration = QString::fromUtf8(kDemoNarration1);
    s1.videoPath = media("take1.mp4");
    s1.voicePath = media("voice1.wav");
    s1.takeMs = 6000;
    s1.voiceMs = 5000;
    ComposeStepInput s2;
    s2.id = QStringLiteral("s2");
    s2.narration = QString::fromUtf8(kDemoNarration2);
    s2.videoPath = media("take2.mp4");
    s2.voicePath = media("voice2.wav");
    s2.takeMs = 4000;
    s2.voiceMs = 5000;
    r.steps = { s1, s2 };
    return r;
}

// One second of a small take with a one-second narration and no pads: 30 frames, quick.
ComposeRequest ComposeOutputTest::oneSmallStep(const QString& buildDir, const QString& voice) const
{
    ComposeRequest r;
    r.tutorialId = QStringLiteral("small");
    r.title = QStringLiteral("小");
    r.buildDir = buildDir;
    r.headMs = 0;
    r.tailMs = 0;
    ComposeStepInput s;
    s.narration = QStringLiteral("你好。");
    s.videoPath = media("small.mp4");
    s.voicePath = media(voice);
    s.takeMs = 1000;
    s.voiceMs = 1000;
    r.steps = { s };
    return r;
}

void ComposeOutputTest::twoStepTutorial()
{
    QTemporaryDir build;
    // Set up before the service so that the start line of the job is captured as well.
    LogCapture log(build.filePath("orvanta.log"));
    // A subfolder that this test does not create. The log stays outside it, so the entry count
    // below covers the job's output alone.
    const QString buildDir = build.filePath("build");
    ComposeService service;
    QList<QPair<QString, int>> progress;
    connect(&service, &ComposeService::progress, this,
        [&](const QString&, const QString&, const QString& stage, int percent) {
            progress.append({ stage, percent });
        });

    QString error;
    const QString jobId = service.start(twoSteps(buildDir), &error);
    QVERIFY2(!jobId.isEmpty(), qPrintable(error));
    QVERIFY(QRegularExpression(QStringLiteral("^cmp_\\d{8}_\\d{6}_1$")).match(jobId).hasMatch());
    QVERIFY(progress.isEmpty()); // nothing before start returns
    // Busy is asked by tutorial, not by job id. It holds once start has returned and must be
    // cleared again when the end is reported.
    QVERIFY(service.isBusy("t1"));
    const JobEnd end = waitForEnd(service, jobId);
    QVERIFY2(end.finished, qPrintable(end.message));
    QVERIFY(!service.isBusy("t1"));
    QVERIFY(service.jobs().isEmpty());

    const ComposeResult& r = end.result;
    QVERIFY(QRegularExpression(QStringLiteral("/演示_\\d{8}_\\d{6}\\.mp4$")).match(r.path).hasMatch());
    QCOMPARE(QFileInfo(r.path).absolutePath(), buildDir);
    // chopped(4) takes off ".mp4": the three files of a job share one stem.
    QCOMPARE(r.srtPath, r.path.chopped(4) + ".srt");
    QCOMPARE(r.chaptersPath, r.path.chopped(4) + ".chapters.json");
    QCOMPARE(entriesOf(buildDir).size(), 3); // no ".compose-" folder left
    // Step 1 takes 45 head frames, 150 of narration and a gap of 8, together 203. Step 2 takes 150
    // and 45 tail frames, together 195. 398 frames at 30 fps last 13.267 seconds.
    QCOMPARE(r.durationMs, 13267);
    QCOMPARE(r.encoder, QStringLiteral("libx264"));
    QCOMPARE(r.timeline.totalFrames, 398);
    QCOMPARE(r.plans[0].rule, QStringLiteral("trim"));
    QCOMPARE(r.plans[1].rule, QStringLiteral("freeze"));
    QCOMPARE(r.warnings,
        (QStringList { "s1：裁掉末尾静止 1000 ms（规则 trim）", "s2：画面比配音短，末帧冻结 1000 ms（规则 freeze）" }));
    QCOMPARE(r.chapters.size(), 2);

    // Progress only goes forward, through every stage in order.
    QStringList stages;
    // Runs of the same stage collapse into one entry, so going back to an earlier stage would show
    // up as an extra entry and fail the comparison.
    for (int i = 0; i < progress.size(); ++i) {
        if (i > 0)
            QVERIFY(progress[i].second >= progress[i - 1].second);
        if (stages.isEmpty() || stages.last() != progress[i].first)
            stages.append(progress[i].first);
    }
    QCOMPARE(stages, (QStringList { "prepare", "analyze", "video", "mux" }));
    QCOMPARE(progress.first().second, 0);
    // Progress stops short of 100; the finished result is what tells that the job is done.
    QVERIFY(progress.last().second >= 88 && progress.last().second <= 99);

    const QJsonObject probe = probeMedia(r.path);
    // Video, sound and the chapter track that the MP4 muxer adds for the chapters.
    QJsonObject v;
    QJsonObject a;
    // Streams are picked by type, not by position, because of that extra track. If one is missing
    // its object stays empty and the comparisons below fail.
    for (const QJsonValue& stream : probe["streams"].toArray()) {
        if (stream["codec_type"] == "video")
            v = stream.toObject();
        else if (stream["codec_type"] == "audio")
            a = stream.toObject();
    }
    QCOMPARE(v["codec_name"].toString(), QStringLiteral("h264"));
    QCOMPARE(v["width"].toInt(), 1920);
    QCOMPARE(v["height"].toInt(), 1080);
    QCOMPARE(v["sample_aspect_ratio"].toString(), QStringLiteral("1:1"));
    QCOMPARE(v["pix_fmt"].toString(), QStringLiteral("yuv420p"));
    QCOMPARE(v["r_frame_rate"].toString(), QStringLiteral("30/1"));
    QCOMPARE(v["has_b_frames"].toInt(), 0);
    // ffprobe reports this count as a string. It comes from reading the frames, so it checks the
    // real content and not just the header.
    QCOMPARE(v["nb_read_frames"].toString(), QStringLiteral("398"));
    QCOMPARE(a["codec_name"].toString(), QStringLiteral("aac"));
    QCOMPARE(a["sample_rate"].toString(), QStringLiteral("48000"));
    QCOMPARE(a["channels"].toInt(), 2);
    const QJsonObject format = probe["format"].toObject();
    // Cuts the duration to milliseconds, "13.267000" to "13.267".
    QCOMPARE(format["duration"].toString().left(6), QStringLiteral("13.267"));
    QCOMPARE(format["tags"].toObject()["title"].toString(), QStringLiteral("演示"));
    const QJsonArray chapters = probe["chapters"].toArray();
    QCOMPARE(chapters.size(), 2);
    QCOMPARE(chapters[0].toObject()["start_time"].toString(), QStringLiteral("0.000000"));
    // Step 1 ends after 203 frames, and 203 / 30 is 6.767 seconds. The gap belongs to the first
    // chapter, so the second starts where it ends.
    QCOMPARE(chapters[0].toObject()["end_time"].toString(), QStringLiteral("6.767000"));
    QCOMPARE(chapters[0].toObject()["tags"].toObject()["title"].toString(), QStringLiteral("打开设置"));
    QCOMPARE(chapters[1].toObject()["start_time"].toString(), QStringLiteral("6.767000"));
    QCOMPARE(chapters[1].toObject()["end_time"].toString(), QStringLiteral("13.267000"));
    QCOMPARE(chapters[1].toObject()["tags"].toObject()["title"].toString(), QStringLiteral("第 2 步"));

    QFile srt(r.srtPath);
    QVERIFY(srt.open(QIODevice::ReadOnly));
    // The 5000 ms of narration 1 are shared out by text length: its cues have 13 and 8 characters,
    // and 5000 * 13 / 21 is 3095, which puts the change at 1500 + 3095 = 4595 ms. The last cue
    // ends with the voice at 11767, before the tail pad.
    QCOMPARE(QString::fromUtf8(srt.readAll()),
        QStringLiteral("1\n00:00:01,500 --> 00:00:04,595\n打开设置页面，找到网络选项\n\n"
                       "2\n00:00:04,595 --> 00:00:06,500\n然后点击保存按钮\n\n"
                       "3\n00:00:06,767 --> 00:00:11,767\n完成后重启应用！\n\n"));
    QFile chaptersFile(r.chaptersPath);
    QVERIFY(chaptersFile.open(QIODevice::ReadOnly));
    // Compared byte for byte, so key order and spacing in the JSON count too.
    QCOMPARE(chaptersFile.readAll(),
        chaptersFileBytes("t1", "演示", 13267, { { 0, 6767, "打开设置" }, { 6767, 13267, "第 2 步" } }));

    QCOMPARE(log.count("INF", "Compose: " + jobId + " 开始 · 教程 t1 · 2 步 · ffmpeg="), 1);
    QCOMPARE(log.count("INF", "Compose: " + jobId + " 完成 · " + r.path + " · 13267ms · 编码器 libx264"), 1);
}

void ComposeOutputTest::encoderFallback()
{
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_ADD_ENCODERS", "h264_mf libopenh264");
    // Only h264_mf is told to fail. libopenh264 is merely added to the list, so this test counts
    // on an ffmpeg that cannot really encode with it.
    qputenv("FAKE_FAIL_CODEC", "h264_mf");
    QTemporaryDir build;
    ComposeService service;
    ComposeRequest request = oneSmallStep(build.path(), "short.wav");
    request.steps.append(request.steps.first()); // the restart goes back to the first step
    const JobEnd end = waitForEnd(service, service.start(request));
    QVERIFY2(end.finished, qPrintable(end.message));
    QCOMPARE(end.result.encoder, QStringLiteral("libx264"));
    // One warning per encoder given up, in the order tried. Each names the encoder that failed and
    // the one used next.
    QCOMPARE(end.result.warnings.size(), 2);
    QVERIFY(end.result.warnings[0].startsWith("编码器 h264_mf 失败（"));
    QVERIFY(end.result.warnings[0].contains("failing on purpose"));
    QVERIFY(end.result.warnings[0].endsWith("），改用 libopenh264"));
    QVERIFY(end.result.warnings[1].startsWith("编码器 libopenh264 失败（"));
    QVERIFY(end.result.warnings[1].endsWith("），改用 libx264"));
    // The exact count also shows that segments from the abandoned attempts did not end up in the
    // video.
    QCOMPARE(probeMedia(end.result.path)["streams"].toArray()[0].toObject()["nb_read_frames"].toString(),
        QStringLiteral("68")); // 30 + 8 (gap) + 30
}

void ComposeOutputTest::missingAac()
{
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_DROP_ENCODERS", "aac");
    QTemporaryDir build;
    ComposeService service;
    const JobEnd end = waitForEnd(service, service.start(oneSmallStep(build.path(), "short.wav")));
    QVERIFY(end.failed);
    QCOMPARE(end.reason, QStringLiteral("ffmpeg_unsupported"));
    QCOMPARE(end.message, QStringLiteral("本机 ffmpeg 缺少 H.264（h264_mf / libopenh264 / libx264）或 AAC 编码器"));
    // A refused job leaves nothing behind in the build folder, not even its working folder.
    QVERIFY(entriesOf(build.path()).isEmpty());

    // With the encoder back, the dropped filter is the only thing at fault. The same service has
    // to notice the change, so a listing remembered from the first job under the same program path
    // would break this.
    qputenv("FAKE_DROP_ENCODERS", "");
    qputenv("FAKE_DROP_FILTERS", "tpad");
    const JobEnd noTpad = waitForEnd(service, service.start(oneSmallStep(build.path(), "short.wav")));
    QCOMPARE(noTpad.message, QStringLiteral("本机 ffmpeg 缺少 tpad 滤镜"));
}

// A missing subtitles filter is no reason to fail: the job finishes with a warning, skips burning
// in the text and still writes the .srt. Compare missingAac, where a missing tpad ends the job.
void ComposeOutputTest::withoutLibass()
{
    QTemporaryDir build;
    const QString calls = build.filePath("calls.log");
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_DROP_FILTERS", "subtitles");
    qputenv("FAKE_FFMPEG_LOG", calls.toUtf8());
    ComposeService service;
    const JobEnd end = waitForEnd(service, service.start(oneSmallStep(build.filePath("out"), "short.wav")));
    QVERIFY2(end.finished, qPrintable(end.message));
    QCOMPARE(end.result.warnings,
        QStringList { "本机 ffmpeg 没有 libass（subtitles 滤镜），这次没有烧录字幕，只输出 .srt" });
    QVERIFY(QFile::exists(end.result.srtPath));
    QFile log(calls);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray runs = log.readAll();
    // Shows that the log did record a segment run. Without this check an empty log would pass the
    // next line as well.
    QVERIFY(runs.contains("-frames:v"));
    QVERIFY(!runs.contains("subtitles="));
}

void ComposeOutputTest::staleSrtTakesNextName()
{
    QTemporaryDir build;
    // Leftover subtitles (without their videos) under every name the next minute could give.
    const QDateTime now = QDateTime::currentDateTime();
    // The job stamps its name with a time that this test cannot know in advance, so each second of
    // the coming minute is taken. The format must equal the one the service uses, or the names
    // would not collide.
    for (int s = 0; s < 60; ++s) {
        QFile stale(build.filePath("小_" + now.addSecs(s).toString("yyyyMMdd_HHmmss") + ".srt"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
    }
    ComposeService service;
    const JobEnd end = waitForEnd(service, service.start(oneSmallStep(build.path(), "short.wav")));
    QVERIFY2(end.finished, qPrintable(end.message));
    // The .mp4 name itself is free, so the "_2" proves that the companion names are checked too.
    // The three files move to the new stem together.
    QVERIFY2(end.result.path.endsWith("_2.mp4"), qPrintable(end.result.path));
    QCOMPARE(end.result.srtPath, end.result.path.chopped(4) + ".srt");
    QVERIFY(QFile::exists(end.result.path));
    QVERIFY(QFile::exists(end.result.chaptersPath));
    QFile srt(end.result.srtPath);
    QVERIFY(srt.open(QIODevice::ReadOnly));
    // The text comes from the narration, so this is the job's own file and not one of the
    // leftovers.
    QVERIFY(srt.readAll().contains("你好"));
    // 60 leftovers and the 3 files of the job: nothing was replaced or removed.
    QCOMPARE(entriesOf(build.path()).size(), 63);
}

void ComposeOutputTest::emptyTakeFailsTheJob()
{
    QTemporaryDir build;
    ComposeRequest request = oneSmallStep(build.path(), "short.wav");
    request.steps[0].takeMs = 0; // "trim=end=0.000": ffmpeg writes no frame and still exits 0
    ComposeService service;
    const JobEnd end = waitForEnd(service, service.start(request));
    QVERIFY(end.failed);
    // The exit code alone does not count as success; a segment without frames has to fail the job.
    // The message numbers steps from 1.
    QCOMPARE(end.reason, QStringLiteral("ffmpeg_failed"));
    QVERIFY2(end.message.startsWith(QStringLiteral("第 1 步的画面合成失败：")), qPrintable(end.message));
    QVERIFY(entriesOf(build.path()).isEmpty());
}

// Segment runs go side by side once the first has written frames, each with its share of the
// threads; a failed one ends the job at once and takes the runs beside it down.
void ComposeOutputTest::failedSegmentStopsTheOthers()
{
    // With one run at a time, the hanging first segment would keep the second from ever starting,
    // and its failure could not be seen.
    if (QThread::idealThreadCount() < 2)
        QSKIP("one run at a time on a single processor thread");
    QTemporaryDir build;
    const QString calls = build.filePath("calls.log");
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_FFMPEG_LOG", calls.toUtf8());
    // Segment files count from 0 and messages from 1, so seg_001.mp4 is the one reported as step
    // 2.
    qputenv("FAKE_HANG_OUTPUT", "seg_000.mp4");
    qputenv("FAKE_FAIL_OUTPUT", "seg_001.mp4");
    ComposeRequest request = oneSmallStep(build.filePath("out"), "short.wav");
    request.steps.append(request.steps.first());
    ComposeService service;
    QElapsedTimer timer;
    timer.start();
    const JobEnd end = waitForEnd(service, service.start(request));
    // The first segment never ends by itself, so finishing within the bound means that the failure
    // did not wait for it.
    ORVANTA_TIME_BOUND(timer.elapsed() < 30000, QStringLiteral("%1 ms: the job waited for the hanging first segment").arg(timer.elapsed()));
    QVERIFY(end.failed);
    QCOMPARE(end.reason, QStringLiteral("ffmpeg_failed"));
    QVERIFY2(end.message.startsWith(QStringLiteral("第 2 步的画面合成失败：")), qPrintable(end.message));
    QVERIFY(end.message.contains(QStringLiteral("seg_001.mp4 failed on purpose")));
    QVERIFY(entriesOf(build.filePath("out")).isEmpty());

    QFile log(calls);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    qint64 hangingPid = 0;
    int segmentRuns = 0;
    const int ideal = QThread::idealThreadCount();
    // The expected share is the thread count divided by the runs allowed at once, at most 4. 8
    // threads give 2 each, and 6 give 6 / 4 = 1. It does not depend on the number of steps, so two
    // segments on 8 threads still get 2 each.
    const QString n = QString::number(std::max(ideal / std::clamp(ideal, 1, 4), 1));
    for (const QString& line : lines) {
        // This line carries the process id of the hanging run. The log also holds runs that write
        // no segment, which the "-frames:v" test below leaves out.
        if (line.startsWith(QLatin1String("pid ")))
            hangingPid = line.mid(4).toLongLong();
        if (!line.contains(QLatin1String("-frames:v")))
            continue;
        ++segmentRuns;
        // ffmpeg applies "-threads" to the file named next, so it is given twice: before "-i" for
        // decoding and before the output for encoding.
        QVERIFY2(line.contains(" -filter_complex_threads " + n + " -threads " + n + " -i "), qPrintable(line));
        QVERIFY2(line.contains(" -threads " + n + " seg_00"), qPrintable(line));
    }
    QCOMPARE(segmentRuns, 2);
    // Must come before the kill call, because pid 0 would address the test's own process group.
    QVERIFY(hangingPid > 0);
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that was not
    // yet waited for still counts as existing, so the service must also have collected it by now.
    QVERIFY2(::kill(pid_t(hangingPid), 0) != 0, "the first segment's run is still alive");
}

// 8-bit WAV samples are unsigned, so silence is the middle value 128. Padding with zero bytes,
// which is right for 16 bits, would put the head pad at full negative amplitude.
void ComposeOutputTest::eightBitSilence()
{
    QTemporaryDir build;
    ComposeRequest request = oneSmallStep(build.path(), "eight.wav");
    // oneSmallStep sets no head pad, so this one adds the silence that is measured: the narration
    // runs from 1.5 to 2.5 seconds.
    request.headMs = 1500;
    ComposeService service;
    const JobEnd end = waitForEnd(service, service.start(request));
    QVERIFY2(end.finished, qPrintable(end.message));

    // Measures the loudest sample within a time window. volumedetect reports on stderr, hence the
    // err buffer. The window options follow the input, so they limit what is measured after
    // decoding.
    auto maxVolume = [&](const QStringList& window) {
        QByteArray err;
        runProgram("ffmpeg",
            QStringList { "-hide_banner", "-nostdin", "-i", end.result.path } + window
                + QStringList { "-vn", "-af", "volumedetect", "-f", "null", "-" },
            nullptr, &err);
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("max_volume: (-?[0-9.]+|-inf) dB")).match(QString::fromUtf8(err));
        // "-inf" stands for pure digital silence and becomes a very low number. With no reading at
        // all the result is 1000, which fails the silence bound.
        return m.hasMatch() ? (m.captured(1) == "-inf" ? -1000.0 : m.captured(1).toDouble()) : 1000.0;
    };
    // The windows keep clear of the change at 1.5 seconds, where AAC may smear the sound: the
    // first ends 0.2 seconds before it and the second begins 0.1 seconds after it.
    QVERIFY(maxVolume({ "-t", "1.3" }) <= -90.0); // the head pad
    QVERIFY(maxVolume({ "-ss", "1.6", "-t", "0.8" }) > -30.0); // the narration itself
}

// Creates a core application without a GUI: the jobs need an event loop for their processes and
// signals, but no display.
QTEST_GUILESS_MAIN(ComposeOutputTest)
#include "tst_compose_output.moc"
