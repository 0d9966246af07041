// The job lifecycle of ComposeService: refusals, job ids, cancel and destruction while ffmpeg
// runs, a program that cannot start, and narrations that cannot be used.

#include "ComposeFixtures.h"
#include "fs/FolderMark.h"
#include "support/NoFiles.h"
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

using namespace orvanta::services::compose;
using namespace orvanta::test;

// Each test makes its own ComposeService and build folder and drives the job through the event
// loop. The choice of ffmpeg and the behaviour of its fake are passed in environment variables,
// which belong to the whole process and are therefore cleared before each test.
class ComposeServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void refusals();
    void idsCountRefusedStarts();
    void cancelDuringVideo();
    void cancelFromProgressReceiver_data();
    void cancelFromProgressReceiver();
    void destroyWhileRunning();
    void programThatCannotStart();
    void analysisOnlyWhereItHelps_data();
    void analysisOnlyWhereItHelps();
    void narrationErrors_data();
    void narrationErrors();
    void bigWorkFolderGoesOffTheWindowThread();
    void startUpSweepSparesJobStartedAfterIt();

private:
    // Gives a job of one step whose take and narration are both 1000 ms; tests change the result
    // to reach other paths.
    ComposeRequest request(
        const QString& tutorialId, const QString& buildDir, const QString& voice = "voice.wav") const;
    // Runs the event loop until the job reports the stage (false when it ended first).
    bool waitForStage(ComposeService& service, const QString& jobId, const QString& stage);
    QString media(const QString& name) const { return m_media.filePath(name); }

    // Input files made once in initTestCase() and shared by the tests. Jobs write to folders of
    // their own, so these files stay as they were made.
    QTemporaryDir m_media;
};

void ComposeServiceTest::initTestCase()
{
    QVERIFY(m_media.isValid());
    QVERIFY(makeTake(media("take.mp4"), 320, 240, 1, 2));
    QVERIFY(makeNarration(media("voice.wav"), 1000));
    QVERIFY(makeNarration(media("16k.wav"), 1000, 16000));
    QVERIFY(makeNarration(media("48k.wav"), 1000, 48000));
    QFile broken(media("broken.wav"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The first four bytes are RIFX, not RIFF, so the header check must refuse the file. The bytes
    // may sit in QFile's buffer until it is destroyed at the end of this function, before any test
    // reads them.
    broken.write("RIFX....WAVE");
    // What else a voice path can hold: a FIFO without a writer, a link to an endless file, a folder.
    QCOMPARE(::mkfifo(QFile::encodeName(media("fifo.wav")).constData(), 0600), 0);
    QVERIFY(linkToEndless(media("zero.wav")));
    QVERIFY(QDir().mkdir(media("folder.wav")));
}

// QtTest calls this before each test function and each data row. Clearing here and not at the end
// of a test matters because a failed check returns early and would leave its variables set for the
// next test.
void ComposeServiceTest::init()
{
    for (const char* name : { "ORVANTA_FFMPEG", "FAKE_SLOW_SEGMENTS", "FAKE_DROP_FILTERS", "FAKE_FFMPEG_LOG", "FAKE_WAIT_FOR" })
        qunsetenv(name);
}

ComposeRequest ComposeServiceTest::request(
    const QString& tutorialId, const QString& buildDir, const QString& voice) const
{
    ComposeRequest r;
    r.tutorialId = tutorialId;
    r.title = tutorialId;
    r.buildDir = buildDir;
    r.headMs = 0;
    ComposeStepInput s;
    s.narration = QStringLiteral("你好。");
    s.videoPath = media("take.mp4");
    s.voicePath = media(voice);
    // The lengths are what the request claims, not something measured here: tests raise takeMs to
    // 2000 while the file stays the same.
    s.takeMs = 1000;
    s.voiceMs = 1000;
    r.steps = { s };
    return r;
}

// Call this before the event loop has run again after start(). A stage reported earlier would be
// missed, and the wait would then last until the job ends or the time runs out.
bool ComposeServiceTest::waitForStage(ComposeService& service, const QString& jobId, const QString& stage)
{
    QEventLoop loop;
    bool reached = false;
    // Owns the connections below. It is declared after loop and reached, so it is destroyed first
    // and no receiver can run once those locals are gone.
    QObject context;
    connect(
        &service, &ComposeService::progress, &context, [&](const QString& id, const QString&, const QString& s, int) {
            if (id == jobId && s == stage) {
                reached = true;
                loop.quit();
            }
        });
    // Takes just the job id. Qt lets a receiver take fewer arguments than the signal sends, so one
    // lambda serves both failed and finished.
    auto ended = [&](const QString& id) {
        if (id == jobId)
            loop.quit();
    };
    connect(&service, &ComposeService::failed, &context, ended);
    connect(&service, &ComposeService::finished, &context, ended);
    // Ends the wait after 60 seconds, so a stuck job gives false instead of a hanging test. With
    // loop as the receiver, the timer does nothing once loop is gone.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return reached;
}

// A refusal is immediate: start() returns an empty id and fills in the error, without a turn of
// the event loop.
void ComposeServiceTest::refusals()
{
    QTemporaryDir build;
    ComposeService service;
    QString error;
    ComposeRequest empty = request("t", build.path());
    empty.steps.clear();
    QVERIFY(service.start(empty, &error).isEmpty());
    QCOMPARE(error, QStringLiteral("没有可合成的步骤"));

    qputenv("ORVANTA_FFMPEG", "/nonexistent/ffmpeg");
    const QByteArray path = qgetenv("PATH");
    // The variable alone is not enough, because the search goes on to the application folder and
    // PATH; a real ffmpeg on PATH would let the job start.
    qputenv("PATH", "/nonexistent");
    const QString refused = service.start(request("t", build.path()), &error);
    // Put back before the checks: a failed check leaves the function, and init() does not restore
    // PATH.
    qputenv("PATH", path);
    QVERIFY(refused.isEmpty());
    QVERIFY(error.startsWith(
        QStringLiteral("ffmpeg_not_found — 找不到 ffmpeg（ORVANTA_FFMPEG / 应用目录 / PATH 都没有）")));
    QVERIFY(entriesOf(build.path()).isEmpty());
}

// A job id ends in a running number. The refused start uses up 1, so the next job gets 2 and two
// work folders cannot share a name within the same second.
void ComposeServiceTest::idsCountRefusedStarts()
{
    QTemporaryDir build;
    // A plain file stands where a folder is needed, so making the work folder fails whatever
    // rights the user has.
    QFile file(build.filePath("plain-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ComposeService service;
    QSignalSpy failed(&service, &ComposeService::failed);
    QString error;
    const QString blockedDir = build.filePath("plain-file/build");
    QVERIFY(service.start(request("t", blockedDir), &error).isEmpty());
    QVERIFY(QRegularExpression(QStringLiteral("^建不了临时目录 .*/plain-file/build/\\.compose-cmp_\\d{8}_\\d{6}_1$"))
                .match(error)
                .hasMatch());
    // A refused start must not leave the tutorial marked as busy, or the next start for "t" would
    // be refused too.
    QVERIFY(!service.isBusy("t"));

    const QString second = service.start(request("t", build.filePath("b")));
    QVERIFY(second.endsWith("_2"));
    QVERIFY(service.cancel(second)); // before its first turn of the event loop
    // wait() needs a signal that arrives from now on, so this also checks that failed comes after
    // cancel() has returned and not from inside it.
    QVERIFY(failed.wait(10000));
    QTest::qWait(100);
    // The count also covers the refused start above, which reports through its return value and
    // error text and emits no failed signal.
    QCOMPARE(failed.size(), 1); // the queued probe of the cancelled job never runs
    QVERIFY(entriesOf(build.filePath("b")).isEmpty());
}

// Cancels a job while its segment run is going. That run must last long enough to be seen and
// stopped, hence the fake ffmpeg with slow segments.
void ComposeServiceTest::cancelDuringVideo()
{
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_SLOW_SEGMENTS", "1");
    QTemporaryDir build;
    ComposeService service;
    QSignalSpy failed(&service, &ComposeService::failed);
    const QString jobId = service.start(request("t1", build.path()));
    QVERIFY(!jobId.isEmpty());
    QString error;
    QVERIFY(service.start(request("t1", build.path()), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("这个教程已有合成任务在跑"));
    const QString other = service.start(request("t2", build.path()));
    QVERIFY(!other.isEmpty()); // another tutorial may compose at the same time
    QVERIFY(service.cancel(other));

    QVERIFY(waitForStage(service, jobId, "video"));
    // The stage may be reported before the process has its pid, so this polls until there is one.
    QTRY_VERIFY(service.runningPid(jobId) > 0);
    const qint64 pid = service.runningPid(jobId);
    // The cancelled job of t2 must be off the list by now, leaving one.
    QCOMPARE(service.jobs().size(), 1);
    QCOMPARE(service.jobs().first().stage, QStringLiteral("video"));
    // Drops what the cancelled job of t2 has emitted, so that the counts and arguments below
    // concern jobId alone.
    failed.clear();
    QVERIFY(service.cancel(jobId));
    // Signal 0 sends nothing and just asks whether the process exists. An ended child that nobody
    // has waited for still counts as existing, so -1 right after cancel() means the process has
    // ended and been collected.
    QCOMPARE(::kill(pid_t(pid), 0), -1); // the segment run is gone
    // The job stops being cancellable at once, although its failed signal is still to come.
    QVERIFY(!service.cancel(jobId));
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.size(), 1);
    QVERIFY(service.jobs().isEmpty());
    QCOMPARE(failed[0][0].toString(), jobId);
    QCOMPARE(failed[0][1].toString(), QStringLiteral("t1"));
    QCOMPARE(failed[0][2].toString(), QStringLiteral("cancelled"));
    QCOMPARE(failed[0][3].toString(), QStringLiteral("合成已取消，没有生成成片"));
    QVERIFY(entriesOf(build.path()).isEmpty());
    // Gives a second failed signal time to show up.
    QTest::qWait(50);
    QCOMPARE(failed.size(), 1);

    // The tutorial is free again at once.
    const QString again = service.start(request("t1", build.path()));
    // The service is declared after the build folder and so is destroyed before it, while the
    // folder it works in still exists.
    QVERIFY(!again.isEmpty());
    QVERIFY(service.cancel(again));
}

// One row per stage at which the receiver cancels.
void ComposeServiceTest::cancelFromProgressReceiver_data()
{
    QTest::addColumn<QString>("stage");
    for (const char* stage : { "prepare", "analyze", "video", "mux" })
        QTest::newRow(stage) << QString::fromLatin1(stage);
}

// A receiver of progress may cancel the job right away; the stage that reported must not go on.
void ComposeServiceTest::cancelFromProgressReceiver()
{
    QFETCH(QString, stage);
    QTemporaryDir build;
    ComposeService service;
    ComposeRequest r = request("t", build.path());
    r.steps[0].takeMs = 2000; // longer than its narration: analysed
    connect(&service, &ComposeService::progress, this, [&](const QString& id, const QString&, const QString& s, int) {
        // A QVERIFY in a lambda leaves just the lambda, but the failure is still recorded for the
        // test.
        if (s == stage)
            QVERIFY(service.cancel(id));
    });
    QSignalSpy failed(&service, &ComposeService::failed);
    QSignalSpy finished(&service, &ComposeService::finished);
    QVERIFY(!service.start(r).isEmpty());
    QVERIFY(failed.wait(60000));
    // Leaves time for a stage that wrongly goes on to emit another signal or leave files behind
    // before the checks below.
    QTest::qWait(300);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][2].toString(), QStringLiteral("cancelled"));
    QCOMPARE(finished.size(), 0);
    QVERIFY(entriesOf(build.path()).isEmpty());
}

// Destroying the service in mid-run has to be silent and complete: no signal, no process, no work
// folder. The unique_ptr lets the test choose the moment.
void ComposeServiceTest::destroyWhileRunning()
{
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_SLOW_SEGMENTS", "1");
    QTemporaryDir build;
    auto service = std::make_unique<ComposeService>();
    QSignalSpy failed(service.get(), &ComposeService::failed);
    QSignalSpy finished(service.get(), &ComposeService::finished);
    const QString jobId = service->start(request("t1", build.path()));
    QVERIFY(waitForStage(*service, jobId, "video"));
    QTRY_VERIFY(service->runningPid(jobId) > 0);
    const qint64 pid = service->runningPid(jobId);
    // The event loop does not run after this, so what is checked below must have been done by the
    // destructor itself. The spies outlive the service and keep their counts.
    service.reset();
    QCOMPARE(failed.size(), 0);
    QCOMPARE(finished.size(), 0);
    QVERIFY(entriesOf(build.path()).isEmpty());
    QCOMPARE(::kill(pid_t(pid), 0), -1);
}

// The file exists but may not be executed. start() accepts it, and the failure comes later through
// the failed signal, unlike the missing program in refusals().
void ComposeServiceTest::programThatCannotStart()
{
    QTemporaryDir build;
    const QString notAProgram = build.filePath("ffmpeg");
    QFile file(notAProgram);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    qputenv("ORVANTA_FFMPEG", notAProgram.toUtf8());
    ComposeService service;
    // The job builds in a subfolder because the false program itself lies in build and would spoil
    // the check for an empty folder.
    const JobEnd end = waitForEnd(service, service.start(request("t", build.filePath("b"))));
    QVERIFY(end.failed);
    QCOMPARE(end.reason, QStringLiteral("ffmpeg_failed"));
    QCOMPARE(end.message, QStringLiteral("ffmpeg 启动失败：") + notAProgram);
    QVERIFY(entriesOf(build.filePath("b")).isEmpty());
}

void ComposeServiceTest::analysisOnlyWhereItHelps_data()
{
    QTest::addColumn<bool>("trimStaticTail");
    QTest::addColumn<QByteArray>("dropFilters");
    QTest::addColumn<int>("detectionRuns");
    QTest::newRow("one step worth it") << true << QByteArray() << 1;
    QTest::newRow("trimming off") << false << QByteArray() << 0;
    // Detection needs the tblend filter. With an ffmpeg that lacks it the job carries on without
    // looking for a still tail instead of failing.
    QTest::newRow("no tblend") << true << QByteArray("tblend") << 0;
}

// Only a step whose take (less its lead) outlasts its narration and that has no time window is
// examined for a still tail. The job then stops at a missing narration, before any encoding.
void ComposeServiceTest::analysisOnlyWhereItHelps()
{
    QFETCH(bool, trimStaticTail);
    QFETCH(QByteArray, dropFilters);
    QTemporaryDir build;
    const QString calls = build.filePath("calls.log");
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_FFMPEG_LOG", calls.toUtf8());
    qputenv("FAKE_DROP_FILTERS", dropFilters);
    // This narration does not exist, and the other steps are copied from this one, so the job ends
    // with voice_missing whatever the analysis did.
    ComposeRequest r = request("t", build.filePath("b"), "missing.wav");
    r.policy.trimStaticTail = trimStaticTail;
    ComposeStepInput longer = r.steps.first();
    longer.takeMs = 2000;
    ComposeStepInput windowed = longer;
    windowed.window = true;
    ComposeStepInput leadEaten = longer;
    leadEaten.leadMs = 1000;
    // With narrations of 1000 ms: the first take is no longer than its own, the second has a
    // window, the third has 2000 - 1000 = 1000 ms left after its lead, and the fourth outlasts it
    // with 2000 ms.
    r.steps = { r.steps.first(), windowed, leadEaten, longer };
    ComposeService service;
    QList<int> percents;
    connect(&service, &ComposeService::progress, this,
        [&](const QString&, const QString&, const QString&, int percent) { percents.append(percent); });
    const JobEnd end = waitForEnd(service, service.start(r));
    QCOMPARE(end.reason, QStringLiteral("voice_missing"));
    QFile log(calls);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Detection runs are counted by the filter name in the logged calls. The cast is needed
    // because QTEST wants the exact type of the column, which is int.
    QTEST(int(log.readAll().count("showinfo")), "detectionRuns");
    // The analysis of the fourth step reports 3 × 8 / 4 + 2.
    QCOMPARE(percents.contains(8), trimStaticTail);
    // The job must get as far as 10 percent in each row, so the check of 8 above is not met by a
    // job that stopped early.
    QCOMPARE(percents.last(), 10);
}

// Steps are numbered from 1 in the messages. The rows with a good first narration show that the
// second one is checked and named as well.
void ComposeServiceTest::narrationErrors_data()
{
    QTest::addColumn<QStringList>("voices");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringList { "voice.wav", "nope.wav" } << "voice_missing"
                             << "读不了第 2 步的配音 " + m_media.filePath("nope.wav");
    QTest::newRow("not a wav") << QStringList { "broken.wav" } << "voice_invalid"
                               << "第 1 步的配音不是 PCM WAV：不是 WAV（缺 RIFF/WAVE 头）";
    // At 30 frames per second 16000 Hz gives 533.33 samples per frame, so a frame boundary would
    // fall between two samples; 48000 Hz gives exactly 1600.
    QTest::newRow("16 kHz") << QStringList { "16k.wav" } << "voice_invalid"
                            << "配音采样率 16000 不能按 30fps 帧边界对齐";
    QTest::newRow("formats differ") << QStringList { "voice.wav", "48k.wav" } << "voice_invalid"
                                    << "第 2 步的配音格式与第 1 步不一致（48000Hz/1ch/16bit），请重新 step_tts";
    // Refused at once, and never read whole: the window goes on meanwhile.
    const struct {
        const char* name;
        const char* reason;
    } unusable[] = { { "fifo.wav", "不是普通文件" }, { "zero.wav", "不是普通文件" }, { "folder.wav", "这是一个文件夹" } };
    // Opening a FIFO without a writer would block, and reading an endless file would not finish,
    // so the kind of file has to be found out first.
    for (const auto& voice : unusable) {
        QTest::newRow(voice.name) << QStringList { "voice.wav", voice.name } << "voice_missing"
                                  << QStringLiteral("读不了第 2 步的配音 %1（%2）")
                                         .arg(m_media.filePath(voice.name), QString::fromUtf8(voice.reason));
    }
}

void ComposeServiceTest::narrationErrors()
{
    QFETCH(QStringList, voices);
    QTemporaryDir build;
    ComposeRequest r = request("t", build.path());
    // Skips the still-tail analysis, which these errors do not depend on.
    r.policy.trimStaticTail = false;
    r.steps.clear();
    for (const QString& voice : voices)
        r.steps.append(request("t", build.path(), voice).steps.first());
    ComposeService service;
    GuiHeartbeat heartbeat;
    // The heartbeat starts before start() and stops after the job has ended, so a narration read
    // that holds up this thread would show in its figures.
    heartbeat.start();
    const JobEnd end = waitForEnd(service, service.start(r));
    heartbeat.stop();
    QVERIFY(end.failed);
    QTEST(end.reason, "reason");
    QTEST(end.message, "message");
    QVERIFY(entriesOf(build.path()).isEmpty());
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 100), heartbeat.figures());
}

// A job's work folder may hold thousands of files (and a disk busy with other work makes even one
// removal wait): it goes on the pool, and the job's signal comes once it has gone.
void ComposeServiceTest::bigWorkFolderGoesOffTheWindowThread()
{
    QTemporaryDir build;
    ComposeRequest r = request("t", build.path(), "nope.wav");
    r.policy.trimStaticTail = false;
    ComposeService service;
    const QString jobId = service.start(r);
    QVERIFY(!jobId.isEmpty());
    const QString workDir = build.filePath(".compose-" + jobId);
    // start() has already made the work folder, and the job cannot go on until the event loop
    // runs, so the files are in place before the job can fail.
    for (int i = 0; i < 20000; ++i) {
        QFile file(QStringLiteral("%1/seg_%2.ts").arg(workDir).arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    GuiHeartbeat heartbeat;
    // Started after the files are made, since making them keeps this thread busy too.
    heartbeat.start();
    const JobEnd end = waitForEnd(service, jobId);
    heartbeat.stop();
    QVERIFY(end.failed);
    QCOMPARE(end.reason, QStringLiteral("voice_missing"));
    // Looked at as soon as the end is known, so a signal sent before the removal was done would
    // leave entries here.
    QVERIFY(entriesOf(build.path()).isEmpty());
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

// The start-up sweep is queued before any job runs and may spend seconds on one tutorial's big
// stale folder; a compose started meanwhile in another tutorial keeps its work folder: the sweep
// judges each folder by its mark as it reaches it.
void ComposeServiceTest::startUpSweepSparesJobStartedAfterIt()
{
    QTemporaryDir root;
    const QString stale = root.filePath("tut_a/build/.compose-cmp_20250101_000000_1");
    QVERIFY(QDir().mkpath(stale));
    // What a killed program leaves: the mark, no longer held, and the job's many files.
    QVERIFY(QFile(stale + "/" + orvanta::fs::folderMarkName()).open(QIODevice::WriteOnly));
    QElapsedTimer made;
    made.start();
    // The number is meant to keep the sweep busy while the other job starts. The files stay empty,
    // since the time goes into removing entries and not data.
    for (int i = 0; i < 200000; ++i) {
        const int fd = ::open(QFile::encodeName(stale + QStringLiteral("/f%1").arg(i)).constData(),
            O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    qInfo("200000 files made in %lld ms", made.elapsed());

    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    const QString release = root.filePath("release");
    // Holds back the fake ffmpeg until the release file appears, so the job is still in progress
    // while the sweep is checked.
    qputenv("FAKE_WAIT_FOR", release.toUtf8());
    ComposeRequest r = request("tut_b", root.filePath("tut_b/build"));
    r.policy.trimStaticTail = false;
    ComposeService service;
    // The order matters: the sweep is queued first, and the work folder of the job started next
    // appears while it may still be running.
    service.removeStaleWorkFolders(root.path());
    const QString jobId = service.start(r);
    QVERIFY(!jobId.isEmpty());
    const QString workDir = root.filePath("tut_b/build/.compose-" + jobId);
    // This blocks the thread without running its event loop, so the job cannot finish and remove
    // its own folder meanwhile. If workDir is gone afterwards, the sweep took it.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(120000)); // both sweeps have ended
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo(workDir).isDir());
    // The temporary QFile creates the empty file and closes it at once; from here on the job may
    // run to its end.
    QVERIFY(QFile(release).open(QIODevice::WriteOnly));
    const JobEnd end = waitForEnd(service, jobId);
    // A job that merely kept its folder is not enough: it has to finish too. On failure its reason
    // and message are printed.
    QVERIFY2(end.finished, qPrintable(end.reason + " " + end.message));
}

// Job signals, timers and child processes need an event loop, which QCoreApplication gives without
// a display.
QTEST_GUILESS_MAIN(ComposeServiceTest)
#include "tst_compose_service.moc"
