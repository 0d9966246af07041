// The user's recording road beside a real AI client: the main window and the MCP host joined as
// the program joins them, on a private X server with openbox and PulseAudio, the real facade and
// encoder, and the real orvanta-mcp as the client. Esc on the countdown leaves the recorder free
// for the client at once; while the client records, the home page's start only says so.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/McpShell.h"
#include "support/RecordingDesktopMain.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/main/home/HomeView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QtTest>

using namespace orvanta;
using services::RecordingOwner;
using services::RecordingState;

namespace {

const int kRoadWait = 30000; // generous: the machine is busy

// A failed check in here returns from this helper only: the calling test runs on to its own next
// check, with the failure already recorded.
void click(const QObject& root, const char* name)
{
    auto* button = test::named<QAbstractButton>(root, name);
    QVERIFY2(button, name);
    // The wait comes before the click because a hidden or disabled button would not act on it.
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->isEnabled(), kRoadWait);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Hidden windows count too, so 0 means that no top-level widget of that name exists, not merely
// that none is shown.
int countTopLevels(const char* objectName)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->objectName() == QLatin1String(objectName) ? 1 : 0;
    return n;
}

// Names only, sorted, so that two listings can be compared directly. A folder that does not exist
// yet gives an empty list, which suits a test that runs before the first recording.
QStringList recordings(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.mp4") }, QDir::Files, QDir::Name);
}

} // namespace

// Both tests share one temporary directory, one log and one configuration, while init() gives each
// its own database, data folder, window and client. Each test ends with the recorder back at Idle,
// and cleanup() then closes the shell.
class TestRecordingRoadAi : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingRoadAi(bool haveDesktop) : m_haveDesktop(haveDesktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void escOnTheCountdownLeavesTheRecorderToTheClient();
    void theClientsRecordingKeepsTheUserOut();

private:
    bool m_haveDesktop;
    // Declared before the log and the shell, so it is destroyed after them: the folder outlives
    // what keeps files in it.
    QTemporaryDir m_dir;
    QString m_recordings;
    std::unique_ptr<test::LogCapture> m_log;
    test::McpShell m_shell;
    // Numbers the per-test files: the first test gets db-1.db and data-1, the second db-2.db and
    // data-2.
    int m_runs = 0;
};

void TestRecordingRoadAi::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, so the tests themselves need not ask
    // for the desktop again.
    if (!m_haveDesktop)
        QSKIP("Xvfb, openbox, xdotool, pulseaudio or sqlite3 is not installed");
    if (const QString missing = test::McpShell::missingSidecar(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(m_dir.isValid());
    m_recordings = m_dir.filePath(QStringLiteral("recordings"));
    auto& config = Singleton<ConfigManager>::instance();
    // Loaded before any value is set, from a path inside the temporary directory, where no file
    // exists yet.
    config.load(m_dir.filePath(QStringLiteral("config.ini")));
    config.setValue(QStringLiteral("storage/outputDir"), m_recordings);
    // These three seconds are all the first test has to see the overlay, be refused as a client,
    // find the focus and press Escape.
    config.setValue(services::prefkeys::kCountdownSeconds, 3);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    config.setValue(QStringLiteral("hotkeys/startStop"), QString());
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    qputenv("ORVANTA_DEV", "1");
    // With these two variables gone, whatever reads them here or in a child process does not take
    // the private X server for a Wayland session.
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
}

// The order matters: the database is ready before the shell builds the main window on it, and the
// client starts last because it needs the host that the shell opens.
void TestRecordingRoadAi::init()
{
    ++m_runs;
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db-%1.db").arg(m_runs)));
    m_log->mark();
    QVERIFY(m_shell.open(m_dir.filePath(QStringLiteral("data-%1").arg(m_runs)), kRoadWait));
    QVERIFY(m_shell.startClient(QStringLiteral("probe")));
}

void TestRecordingRoadAi::cleanup()
{
    m_shell.close();
}

void TestRecordingRoadAi::escOnTheCountdownLeavesTheRecorderToTheClient()
{
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    // Taken before the start, so the comparison after Escape shows that a cancelled countdown
    // leaves no new file.
    const QStringList before = recordings(m_recordings);
    click(*m_shell.window, "homeStartButton");
    QWidget* countdown = nullptr;
    // The assignment inside the condition is repeated on each poll, so the pointer holds the
    // overlay found by the last look. Polling also runs the event loop, which the overlay needs to
    // appear.
    QTRY_VERIFY_WITH_TIMEOUT((countdown = test::visibleTopLevel("countdownOverlay")) != nullptr, kRoadWait);
    // Held by the user while the count runs: the client is turned away.
    const QString early = test::resultError(m_shell.client->call(QStringLiteral("recording_start")));
    QVERIFY2(!early.isEmpty(), "a client started while the user's countdown held the recorder");
    // xdotool sends the key to whichever window has the focus; pressed too early, Escape would
    // miss the overlay and the count would run out into a recording.
    QTRY_VERIFY_WITH_TIMEOUT(countdown->hasFocus(), kRoadWait);
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*m_shell.window, "statusStateLabel"), QStringLiteral("● 已取消"), kRoadWait);
    // Neither this check nor the next one retries: once the label says cancelled, the recorder
    // must already be free and the folder unchanged.
    QCOMPARE(facade->state(), RecordingState::Idle);
    QCOMPARE(recordings(m_recordings), before);

    // Right after, the client's start goes through and records.
    const QJsonObject started = m_shell.client->call(QStringLiteral("recording_start"));
    QVERIFY2(test::resultError(started).isEmpty(), qPrintable(test::resultError(started)));
    // The client's answer and the change of state need not come together, so the state is polled.
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRoadWait);
    QCOMPARE(facade->status().owner, RecordingOwner::Ai);
    // More than a second of recorded time, so that the file has content when it is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(facade->service()->effectiveElapsedMs() > 1000, kRoadWait);
    // Read while the recording runs, as it is the running recording's status that names the file.
    const QString path = facade->status().outputPath;
    const QString stopped = test::resultError(m_shell.client->call(QStringLiteral("recording_stop")));
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    // The file is measured only after Idle, when the stop has run to its end.
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRoadWait);
    QVERIFY(QFileInfo(path).size() > 0);
}

void TestRecordingRoadAi::theClientsRecordingKeepsTheUserOut()
{
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    const QJsonObject started = m_shell.client->call(QStringLiteral("recording_start"));
    QVERIFY2(test::resultError(started).isEmpty(), qPrintable(test::resultError(started)));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRoadWait);
    const QString path = facade->status().outputPath;
    // Needed to raise the start request directly below, since the button itself now offers the
    // take-over.
    auto* home = m_shell.window->findChild<HomeView*>();
    QVERIFY(home);
    // The home page's own button now offers the take-over; its face gives way to the AI's live view.
    QCOMPARE(test::widgetText(*m_shell.window, "homeStartButton"), QStringLiteral("AI 录制中 · 接管"));

    const QString aiToast = QStringLiteral("AI 正在录制 · 按 Ctrl+Alt+Esc 或点「接管」");
    // Shows that the client's recording is untouched: with 2400 ms elapsed at the call, the clock
    // must pass 3400, with owner and file unchanged, no countdown overlay and no start logged by
    // the main window. The checks return from the lambda only, not from the test.
    const auto goesOn = [&] {
        const qint64 elapsed = facade->service()->effectiveElapsedMs();
        QTRY_VERIFY_WITH_TIMEOUT(facade->service()->effectiveElapsedMs() > elapsed + 1000, kRoadWait);
        QCOMPARE(facade->state(), RecordingState::Recording);
        QCOMPARE(facade->status().owner, RecordingOwner::Ai);
        QCOMPARE(facade->status().outputPath, path);
        QCOMPARE(countTopLevels("countdownOverlay"), 0);
        QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 开录 · ")), 0);
    };
    // A start request from the home page only says who records.
    emit home->startRequested();
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*m_shell.window, "homeToastText"), aiToast, kRoadWait);
    goesOn();
    // So does the start/stop hotkey: it never stops the client's recording.
    test::named<QLabel>(*m_shell.window, "homeToastText")->clear();
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+r") });
    // The label was emptied before the key press, so this match proves a new toast and not the
    // text left by the first request.
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*m_shell.window, "homeToastText"), aiToast, kRoadWait);
    goesOn();

    const QString stopped = test::resultError(m_shell.client->call(QStringLiteral("recording_stop")));
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRoadWait);
    // The options reduce the output to the codec name of the video stream. A file without a video
    // stream would print no name and fail the comparison, as would an unreadable one.
    QCOMPARE(test::runProgram(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("v"), QStringLiteral("-show_entries"),
                                              QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), path }),
             QStringLiteral("h264"));
}

// The test object is made by a callback, because its constructor needs to know whether the desktop
// came up; that answer becomes m_haveDesktop and decides between running and skipping.
ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "ffprobe", "sqlite3", "pulseaudio" },
        [](test::TrayDesktop*, bool haveX) { return std::make_unique<TestRecordingRoadAi>(haveX); });
}

#include "tst_recording_road_ai.moc"
