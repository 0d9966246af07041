/*
 * Checks RecordingFacade from outside: who may reserve or start a recording, which output path
 * results, and what the signals and status report. A facade is built over scripted captures,
 * start() is called, the test delivers a frame by hand, and stop() must then answer with stopped;
 * without a frame it answers with aborted. Path and monitor rules are checked through the static
 * buildSpec, which needs no facade. initTestCase must run first: it loads the settings from a
 * temporary folder and creates the files that the naming rows collide with.
 */
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"

#include "RecorderTestUtil.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta::services;
using orvanta::platform::AudioCaptureMode;
using orvanta::platform::MonitorInfo;
using orvanta::test::ScriptedAudioCapture;
using orvanta::test::ScriptedScreenCapture;
using Mode = RecordingRequest::Mode;

namespace {

// The facade takes over the scripted screen, so `screen` is a borrowed pointer that dies with
// `facade`. Tests use it to deliver frames and to watch the backend start.
struct Built {
    std::unique_ptr<RecordingFacade> facade;
    ScriptedScreenCapture* screen = nullptr;
};

// Without an encoder the facade comes up with no recording service, which is how
// withoutServiceEverythingIsRefused gets its refusals. Screen and microphone are supplied in both
// cases.
Built makeFacade(bool withEncoder = true)
{
    RecordingFacade::Components c;
    auto screen = std::make_unique<ScriptedScreenCapture>();
    Built b;
    // Take the raw pointer before the std::move below, which leaves the local unique_ptr null.
    b.screen = screen.get();
    MonitorInfo m0;
    m0.index = 0;
    MonitorInfo m1;
    m1.index = 1;
    m1.adapterIndex = 0;
    m1.outputIndex = 1;
    screen->setMonitors({m0, m1});
    c.screen = std::move(screen);
    c.mic = std::make_unique<ScriptedAudioCapture>(AudioCaptureMode::Microphone);
    if (withEncoder)
        c.encoder = std::make_unique<encode::FfmpegEncoder>();
    b.facade = std::make_unique<RecordingFacade>(std::move(c));
    return b;
}

// Monitor 1 has adapter 2 and output 3: all three numbers differ, so buildSpec cannot mix them up
// without failing the table.
QList<MonitorInfo> twoMonitors()
{
    MonitorInfo m0;
    m0.index = 0;
    MonitorInfo m1;
    m1.index = 1;
    m1.adapterIndex = 2;
    m1.outputIndex = 3;
    return {m0, m1};
}

}  // namespace

// Tests that need a facade build their own, so no recording carries over between them. The
// ConfigManager singleton and m_dir are shared.
class TestRecordingFacade : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reservationsAndBusyOwners();
    void withoutServiceEverythingIsRefused();
    void buildSpecTable_data();
    void buildSpecTable();
    void neverOverwritesAFile();
    void marksStatusAndStoppedCarryTheRecording();
    void stoppedHandsOutCopies();
    void emptyFilesOfKilledRecordingsAreSwept();

private:
    orvanta::test::TestEnv m_env;
    // Shared by the slots, which keep apart by using the subfolders rec, marks and copies. Tests
    // that fill or sweep a folder create a QTemporaryDir of their own.
    QTemporaryDir m_dir;
};

void TestRecordingFacade::initTestCase()
{
    QVERIFY(m_env.isValid());
    // The singleton is process-wide: stoppedHandsOutCopies later reads the remembered encoder name
    // from it, so it must point into the temporary folder before a facade is built.
    orvanta::Singleton<orvanta::ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    // a.mp4 and a_2.mp4 push the "taken names" row on to a_3.mp4, and exists.mp4 makes the
    // explicit path row fail. They are empty, and setDefaultOutputDir deletes empty recordings, so
    // never pass it m_dir itself: reservationsAndBusyOwners uses the subfolder rec.
    for (const char* name : {"a.mp4", "a_2.mp4", "exists.mp4"}) {
        QFile f(m_dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

// Walks one facade through reserve, refused rivals, start and an early stop. Verdict codes in
// these tests: 0 granted, 1 busy, 2 no usable file name, 3 no recording service.
void TestRecordingFacade::reservationsAndBusyOwners()
{
    Built b = makeFacade();
    RecordingFacade& f = *b.facade;
    f.setDefaultOutputDir(m_dir.filePath(QStringLiteral("rec")));
    QSignalSpy reservations(&f, &RecordingFacade::reservationChanged);

    // An owner of None counts as User: the verdict names User, and the next call finds the place
    // taken by User.
    FacadeVerdict v = f.reserve(RecordingOwner::None);
    QCOMPARE(v.code, 0);
    QCOMPARE(v.owner, RecordingOwner::User);
    QCOMPARE(reservations.size(), 1);
    // A second reservation is refused even for the holder, but with a different message from the
    // one a rival gets.
    v = f.reserve(RecordingOwner::User);
    QCOMPARE(v.code, 1);
    QCOMPARE(v.message, QStringLiteral("已在准备开录（选区 / 倒计时中）"));
    v = f.reserve(RecordingOwner::Ai);
    QCOMPARE(v.code, 1);
    QCOMPARE(v.message, QStringLiteral("录制位已被预占（user 正在准备开录：选区 / 倒计时）"));
    QCOMPARE(v.owner, RecordingOwner::User);
    // Only the holder can release. The failed attempt must not emit reservationChanged, so the spy
    // still counts one signal.
    QVERIFY(!f.releaseReservation(RecordingOwner::Ai));
    QCOMPARE(reservations.size(), 1);

    RecordingSpec spec;
    spec.outputPath = m_dir.filePath(QStringLiteral("rec/reserved.mp4"));
    // The reservation binds startWithSpec too: the same spec is refused for Ai here and accepted
    // for User below.
    QCOMPARE(f.startWithSpec(spec, RecordingOwner::Ai).code, 1);

    QList<int> order;  // 1 = reservation used up, 2 = Starting
    // `consumed` tells a reservation used up by a start from one merely made or given back. Both
    // lambdas run directly inside startWithSpec, so `order` holds the true order of the signals
    // and can be compared right after the call.
    connect(&f, &RecordingFacade::reservationChanged, this, [&order](RecordingOwner, bool consumed) {
        if (consumed)
            order << 1;
    });
    connect(&f, &RecordingFacade::stateChanged, this, [&order](RecordingState s, RecordingOwner) {
        if (s == RecordingState::Starting)
            order << 2;
    });
    v = f.startWithSpec(spec, RecordingOwner::User);
    QCOMPARE(v.code, 0);
    QCOMPARE(v.outputPath, spec.outputPath);
    QCOMPARE(order, (QList<int>{1, 2}));
    QCOMPARE(f.status().reservedBy, RecordingOwner::None);

    // The reservation is gone, yet the place is still busy: now the running recording refuses the
    // rival, with its own message.
    v = f.reserve(RecordingOwner::Ai);
    QCOMPARE(v.code, 1);
    QCOMPARE(v.message, QStringLiteral("已有录制在进行（录制方：user）"));
    RecordingRequest aiRequest;
    aiRequest.owner = RecordingOwner::Ai;
    QCOMPARE(f.start(aiRequest).code, 1);

    // Created after the start, so the spies count just the changes made by stop().
    QSignalSpy states(&f, &RecordingFacade::stateChanged);
    QSignalSpy aborted(&f, &RecordingFacade::aborted);
    // No frame has been emitted, so the recording is still waiting for its first one. stop()
    // therefore goes through Stopping to Idle, emits aborted and leaves no file, all before it
    // returns.
    QVERIFY(f.stop());
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).at(0).value<RecordingState>(), RecordingState::Stopping);
    QCOMPARE(states.at(1).at(0).value<RecordingState>(), RecordingState::Idle);
    // The final Idle signal still names the owner of the recording that ended, while status()
    // afterwards reports None.
    QCOMPARE(states.at(1).at(1).value<RecordingOwner>(), RecordingOwner::User);
    QCOMPARE(aborted.size(), 1);
    QCOMPARE(aborted.at(0).at(0).toString(), QStringLiteral("首帧到达前已停止，没有产生文件"));
    QVERIFY(!QFileInfo::exists(spec.outputPath));
    QVERIFY(!f.stop());
    QCOMPARE(f.status().owner, RecordingOwner::None);
}

// With no service the calls must fail softly: reserve and the starts give code 3 or its message,
// the controls return false, and status() still works and names the capture backend.
void TestRecordingFacade::withoutServiceEverythingIsRefused()
{
    Built b = makeFacade(false);
    RecordingFacade& f = *b.facade;
    QVERIFY(!f.isAvailable());
    const QString none = QStringLiteral("当前平台不支持屏幕录制");
    QCOMPARE(f.reserve(RecordingOwner::User).code, 3);
    QCOMPARE(f.reserve(RecordingOwner::User).message, none);
    QCOMPARE(f.start(RecordingRequest{}).code, 3);
    QCOMPARE(f.startWithSpec(RecordingSpec{}, RecordingOwner::Ai).message, none);
    QVERIFY(!f.pause());
    QVERIFY(!f.resume());
    QVERIFY(!f.stop());
    QVERIFY(!f.mark(MarkKind::Cut, QStringLiteral("x")));
    QCOMPARE(f.status().state, RecordingState::Idle);
    QCOMPARE(f.status().captureBackend, QStringLiteral("scripted"));
}

// `mode` is cast to RecordingRequest::Mode, and monitor -1 asks for no particular one. A row has
// either an error or an expected name: a non-empty error means buildSpec must refuse. %DIR% stands
// for the temporary folder, whose path is known only at run time.
void TestRecordingFacade::buildSpecTable_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("outputPath");
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expectedName");

    const QRect r(10, 10, 100, 50);
    QTest::newRow("fps 0") << 0 << 0 << -1 << QRect() << "" << "" << true << "帧率 0 超出范围（1–120）" << "";
    QTest::newRow("fps 121") << 0 << 121 << -1 << QRect() << "" << "" << true << "帧率 121 超出范围（1–120）" << "";
    QTest::newRow("no folder") << 0 << 30 << -1 << QRect() << "" << "" << false << "未指定输出目录" << "";
    // A width of 0 makes the rectangle empty although its height is 10.
    QTest::newRow("empty region") << 3 << 30 << -1 << QRect(5, 5, 0, 10) << "" << "" << true << "区域录制的区域为空" << "";
    QTest::newRow("window without handle") << 2 << 30 << -1 << QRect() << "" << "" << true << "窗口录制缺少窗口句柄" << "";
    QTest::newRow("unknown monitor") << 1 << 30 << 5 << QRect() << "" << "" << true << "找不到显示器 5" << "";
    QTest::newRow("region on unknown monitor") << 3 << 30 << 3 << r << "" << "" << true << "找不到显示器 3" << "";
    QTest::newRow("name with a path") << 0 << 30 << -1 << QRect() << "../up.mp4" << "" << true
                                      << "文件名不能包含路径分隔符或 ..：../up.mp4" << "";
    QTest::newRow("explicit path exists") << 0 << 30 << -1 << QRect() << "" << "exists.mp4" << true
                                          << "输出文件已存在，不会覆盖：%DIR%/exists.mp4" << "";
    // An explicit path is used as given ("=" keeps it relative): only absolute .mp4 or .mkv paths.
    QTest::newRow("explicit relative path") << 0 << 30 << -1 << QRect() << "" << "=clip.mp4" << true
                                            << "输出路径必须是绝对路径：clip.mp4" << "";
    QTest::newRow("explicit webm") << 0 << 30 << -1 << QRect() << "" << "clip.webm" << true
                                   << "输出文件只能是 .mp4 或 .mkv：%DIR%/clip.webm" << "";
    QTest::newRow("explicit gif") << 0 << 30 << -1 << QRect() << "" << "clip.gif" << true
                                  << "输出文件只能是 .mp4 或 .mkv：%DIR%/clip.gif" << "";
    // The name comes from the fixed time passed by buildSpecTable: 2 January 2025, 03:04:05 gives
    // 20250102_030405.
    QTest::newRow("generated name") << 0 << 30 << -1 << QRect() << "" << "" << true << "" << "Orvanta_20250102_030405.mp4";
    // For a bare file name the extension is matched without regard to case and kept as typed.
    // Other extensions are not refused, as they are in an explicit path, but get .mp4 appended:
    // clip.mov becomes clip.mov.mp4.
    QTest::newRow("mkv kept") << 0 << 30 << -1 << QRect() << "clip.MKV" << "" << true << "" << "clip.MKV";
    QTest::newRow("mov gets mp4") << 0 << 30 << -1 << QRect() << "clip.mov" << "" << true << "" << "clip.mov.mp4";
    QTest::newRow("webm gets mp4") << 0 << 30 << -1 << QRect() << "clip.webm" << "" << true << "" << "clip.webm.mp4";
    QTest::newRow("taken names get a suffix") << 0 << 30 << -1 << QRect() << "a.mp4" << "" << true << "" << "a_3.mp4";
    QTest::newRow("monitor 1") << 1 << 60 << 1 << QRect() << "m.mp4" << "" << true << "" << "m.mp4";
    QTest::newRow("region on monitor 1") << 3 << 30 << 1 << r << "r.mp4" << "" << true << "" << "r.mp4";
}

void TestRecordingFacade::buildSpecTable()
{
    QFETCH(int, mode);
    QFETCH(int, fps);
    QFETCH(int, monitor);
    QFETCH(QRect, region);
    QFETCH(QString, fileName);
    QFETCH(QString, outputPath);
    QFETCH(bool, withFolder);
    QFETCH(QString, error);
    QFETCH(QString, expectedName);
    RecordingRequest request;
    request.mode = Mode(mode);
    request.fps = fps;
    request.monitorIndex = monitor;
    request.region = region;
    request.fileName = fileName;
    // The value 9 must come back from buildSpec as Microphone, as checked below.
    request.audioSource = RecordingSpec::AudioSource(9);
    // "=clip.mp4" is passed on as the relative clip.mp4. Other non-empty values are placed in
    // m_dir, and an empty one leaves the choice of path to buildSpec.
    if (outputPath.startsWith(QLatin1Char('=')))
        request.outputPath = outputPath.mid(1);
    else if (!outputPath.isEmpty())
        request.outputPath = m_dir.filePath(outputPath);
    const QString folder = withFolder ? m_dir.path() : QString();
    QString message;
    const auto spec = RecordingFacade::buildSpec(request, twoMonitors(), folder,
                                                 QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)), &message);
    if (!error.isEmpty()) {
        QVERIFY(!spec);
        QCOMPARE(message, QString(error).replace(QStringLiteral("%DIR%"), m_dir.path()));
        return;
    }
    QVERIFY2(spec, qPrintable(message));
    QCOMPARE(spec->outputPath, m_dir.filePath(expectedName));
    QCOMPARE(spec->screen.fps, fps);
    QCOMPARE(spec->audioSource, RecordingSpec::AudioSource::Microphone);
    QCOMPARE(spec->audio.sampleFormat, 1);
    QCOMPARE(spec->screen.monitorIndex, monitor >= 0 ? monitor : -1);
    // Adapter and output are looked up in twoMonitors by the monitor index: 1 gives 2 and 3. Rows
    // that name no monitor must keep -1 for both.
    QCOMPARE(spec->screen.adapterIndex, monitor == 1 ? 2 : -1);
    QCOMPARE(spec->screen.outputIndex, monitor == 1 ? 3 : -1);
    QCOMPARE(spec->screen.region, mode == int(Mode::Region) ? region : QRect());
}

// Uses up the whole range of suffixes, then frees one name to show where the search lands.
void TestRecordingFacade::neverOverwritesAFile()
{
    QTemporaryDir dir;
    const QString taken = dir.filePath(QStringLiteral("full.mp4"));
    // Pass 1 creates full.mp4 itself and the others full_2.mp4 to full_999.mp4, so no candidate is
    // left.
    for (int i = 1; i <= 999; ++i) {
        QFile f(i == 1 ? taken : dir.filePath(QStringLiteral("full_%1.mp4").arg(i)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    RecordingRequest request;
    request.fileName = QStringLiteral("full.mp4");
    QString message;
    QVERIFY(!RecordingFacade::buildSpec(request, {}, dir.path(), QDateTime::currentDateTime(), &message));
    QCOMPARE(message, QStringLiteral("同名文件过多，无法生成新的文件名：%1").arg(taken));

    Built b = makeFacade();
    RecordingSpec spec;
    spec.outputPath = taken;
    // An existing path in a ready spec is not refused outright, as buildSpec does with an explicit
    // path: startWithSpec looks for a free suffix and fails with code 2 only when there is none.
    FacadeVerdict v = b.facade->startWithSpec(spec, RecordingOwner::User);
    QCOMPARE(v.code, 2);
    QVERIFY(v.message.startsWith(QStringLiteral("同名文件过多")));

    // With one gap in the range the search must pass 2 to 499 and settle on 500. The verdict
    // carries the path really used, which differs from the one in the spec.
    QFile::remove(dir.filePath(QStringLiteral("full_500.mp4")));
    v = b.facade->startWithSpec(spec, RecordingOwner::User);
    QCOMPARE(v.code, 0);
    QCOMPARE(v.outputPath, dir.filePath(QStringLiteral("full_500.mp4")));
    b.facade->stop();
    QCOMPARE(QFileInfo(taken).size(), qint64(0));
}

void TestRecordingFacade::marksStatusAndStoppedCarryTheRecording()
{
    Built b = makeFacade();
    RecordingFacade& f = *b.facade;
    QVERIFY(!f.mark(MarkKind::Cut, QStringLiteral("idle")));
    // Before any recording: the encoder the chain opens for the preferences' choice.
    const QString chosen
        = encode::displayNameForFfmpegEncoder(encode::FfmpegEncoder::chainEncoderName(encode::defaultVideoEncoder()));
    QVERIFY(!chosen.isEmpty());
    // Polls while events are processed, because the name need not be known as soon as the facade
    // is built.
    QTRY_COMPARE(f.status().encoderName, chosen);
    RecordingRequest request;
    request.owner = RecordingOwner::Ai;
    request.outputDir = m_dir.filePath(QStringLiteral("marks"));
    request.fileName = QStringLiteral("marks");
    request.audioSource = RecordingSpec::AudioSource::None;
    QSignalSpy backend(b.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(&f, &RecordingFacade::started);
    QSignalSpy stopped(&f, &RecordingFacade::stopped);
    const FacadeVerdict v = f.start(request);
    QCOMPARE(v.code, 0);
    QCOMPARE(v.outputPath, m_dir.filePath(QStringLiteral("marks/marks.mp4")));
    // Code 0 only means that the start was accepted. The order matters: wait for the backend,
    // deliver a frame, then wait for the facade's started signal.
    QVERIFY(backend.wait(2000));
    b.screen->emitFrame({320, 240}, 0);
    QVERIFY(started.wait(3000));
    QCOMPARE(started.at(0).at(1).value<RecordingOwner>(), RecordingOwner::Ai);
    const QString used = f.status().encoderName;
    QCOMPARE(used, chosen);

    QVERIFY(f.pause());
    // Marks are accepted during a pause, and numbering starts at 1 and continues after resume: the
    // chapter mark below gets 2.
    const auto mark = f.mark(MarkKind::Cut, QStringLiteral("重录"));
    QVERIFY(mark);
    QCOMPARE(mark->index, 1);
    QCOMPARE(mark->kind, MarkKind::Cut);
    QCOMPARE(mark->label, QStringLiteral("重录"));
    QVERIFY(f.resume());
    QCOMPARE(f.mark(MarkKind::Chapter)->index, 2);
    const RecordingStatus running = f.status();
    QCOMPARE(running.state, RecordingState::Recording);
    QCOMPARE(running.owner, RecordingOwner::Ai);
    QCOMPARE(running.outputPath, v.outputPath);

    QVERIFY(f.stop());
    QCOMPARE(stopped.size(), 1);
    const auto marks = stopped.at(0).at(2).value<QList<FacadeMark>>();
    QCOMPARE(marks.size(), 2);
    QCOMPARE(marks.at(0).label, QStringLiteral("重录"));
    // Back in Idle the path and the elapsed time are cleared, but the mark count and the encoder
    // name of the last recording stay readable.
    const RecordingStatus idle = f.status();
    QCOMPARE(idle.outputPath, QString());
    QCOMPARE(idle.elapsedMs, qint64(0));
    QCOMPARE(idle.markCount, 2);
    // After it: the encoder it really used.
    QCOMPARE(idle.encoderName, used);
}

// Two receivers listen to stopped. Qt calls them in the order they were connected, so the first
// starts recording "two" before the second looks at its arguments, which must still show the path
// and the two marks of "one".
void TestRecordingFacade::stoppedHandsOutCopies()
{
    // A receiver that starts the next recording must not change what later receivers see.
    Built b = makeFacade();
    RecordingFacade& f = *b.facade;
    RecordingRequest request;
    request.outputDir = m_dir.filePath(QStringLiteral("copies"));
    request.fileName = QStringLiteral("one");
    request.audioSource = RecordingSpec::AudioSource::None;
    QSignalSpy backend(b.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(&f, &RecordingFacade::started);
    const FacadeVerdict first = f.start(request);
    QCOMPARE(first.code, 0);
    QVERIFY(backend.wait(2000));
    b.screen->emitFrame({320, 240}, 0);
    QVERIFY(started.wait(3000));
    QVERIFY(f.mark(MarkKind::Chapter));
    QVERIFY(f.mark(MarkKind::Highlight));
    // The encoder that opened is remembered for the settings window.
    QCOMPARE(orvanta::Singleton<orvanta::ConfigManager>::instance()
                 .value(QStringLiteral("recording/lastActiveEncoderName"))
                 .toString(),
             f.status().encoderName);

    // Filled in while f.stop() below is still running, since the receiver calls start() from
    // inside the signal. Code 0 shows that the facade is ready for a new recording by then.
    FacadeVerdict second;
    connect(&f, &RecordingFacade::stopped, this, [&] {
        RecordingRequest next = request;
        next.fileName = QStringLiteral("two");
        second = f.start(next);
    });
    QString seenPath;
    // -1 tells a receiver that was never called from one that was handed an empty list.
    int seenMarks = -1;
    connect(&f, &RecordingFacade::stopped, this, [&](const QString& path, qint64, const QList<FacadeMark>& marks) {
        seenPath = path;
        seenMarks = int(marks.size());
    });
    QVERIFY(f.stop());
    QCOMPARE(second.code, 0);
    QCOMPARE(seenPath, first.outputPath);
    QCOMPARE(seenMarks, 2);
    // Otherwise ending the second recording could start a third. The lambdas also refer to locals
    // that are destroyed before `b`, so they must not stay connected until the facade goes.
    disconnect(&f, &RecordingFacade::stopped, this, nullptr);
    f.stop();
}

// Setting the default folder triggers the sweep. Empty .mp4 and .mkv files go, whatever the case
// of the extension; files with content and symbolic links stay.
void TestRecordingFacade::emptyFilesOfKilledRecordingsAreSwept()
{
    QTemporaryDir dir;
    for (const char* name : {"empty.mp4", "empty.MKV", "kept.mp4", "notes.txt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (qstrcmp(name, "empty.mp4") != 0 && qstrcmp(name, "empty.MKV") != 0)
            file.write("x");
    }
    // The link leads to an empty .mp4, so a sweep that followed links would see size 0 and delete
    // it.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("empty.mp4")), dir.filePath(QStringLiteral("link.mp4"))));
    Built b = makeFacade();
    b.facade->setDefaultOutputDir(dir.path());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("empty.mp4"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("empty.MKV"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("kept.mp4"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("notes.txt"))));
    // Its target has been swept, so the link dangles and QFileInfo::exists, which follows links,
    // would return false. isSymLink looks at the link itself.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("link.mp4"))).isSymLink());
}

// No window is opened, so a QCoreApplication is enough; it is still needed for the waits on
// signals.
QTEST_GUILESS_MAIN(TestRecordingFacade)
#include "tst_recording_facade.moc"
