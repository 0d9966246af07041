// The MCP host and the main window joined as the program joins them, in this process on a private
// X server with openbox and PulseAudio, with the real orvanta-mcp as the AI client "probe": the
// client chip, an AI recording that gets the window out of the way, take-over and hand-back, the
// AI tag, the emergency stop from the kill switch and the user's resume from the tray, the AI
// live scene fed by step events, and the tutorial lookup.
#include "app/McpShellWiring.h"
#include "core/ConfigManager.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/BridgeTestClient.h"
#include "mcp/server/McpEventBus.h"
#include "recorder/RecordingFacade.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/McpShell.h"
#include "support/PulseServer.h"
#include "support/RecordingDesktopMain.h"
#include "support/TestEnv.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "support/XvfbServer.h"
#include "ui/library/ReviewFixtures.h"
#include "ui/library/ReviewView.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/AiClientsController.h"
#include "ui/main/MainWindow.h"
#include "ui/main/home/AiStartBanner.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextLayout>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kWiringWait = 30000; // generous: the machine is busy

// Polls events_wait until an event of `type` comes; its detail, or empty after `ms`.
QJsonObject waitEvent(test::McpSidecarClient& client, const QString& type, int ms = kWiringWait)
{
    // The limit is checked between polls, so the wait may run over by as much as one poll.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // Each call asks the server to wait at most 2000 ms, so an event is seen soon without the
        // client asking in a tight loop.
        const QJsonObject data = test::resultData(client.call(QStringLiteral("events_wait"), { { "timeout_ms", 2000 } }));
        for (const QJsonValue& value : data.value(QStringLiteral("events")).toArray()) {
            // The first match ends the search, and later events of the same batch are dropped.
            if (value.toObject().value(QStringLiteral("type")).toString() == type)
                return value.toObject().value(QStringLiteral("detail")).toObject();
        }
    }
    // Callers test for an empty object, so an event without detail looks to them like a timeout.
    return {};
}

} // namespace

// The configuration and the log are shared by all cases, while the database, the data folder and
// the shell with window, host and client are new for each. The checks combine the window's
// widgets, the facade's state, the log and the database file.
class TestMcpShellWiring : public QObject {
    Q_OBJECT
public:
    TestMcpShellWiring(test::TrayDesktop* desktop, bool haveDesktop) : m_desktop(desktop), m_haveDesktop(haveDesktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tutorialLookup();
    void aiRecordingTakeOverAndTheTag();
    void emergencyStopAndResumeFromTheTray();
    void emergencySourceStaysOutsideTheBarsWords();
    void stepEventsSwitchToTheAiScene();
    void aiStopQuestionGoesWithItsReason_data();
    void aiStopQuestionGoesWithItsReason();
    void clientNamesStayPlainText();
    void tutorialEventsFollowTheTakes();
    void noticeDuringACountdownIsOnlyLogged();

private:
    // Asks the sqlite3 program about the database file, so the answer is what the application
    // really wrote and not what it holds in memory.
    QString sql(const QString& query) const { return test::runProgram(QStringLiteral("sqlite3"), { m_dbPath, query }); }

    // Not owned. Only the tray case uses it, and that case checks it for null first.
    test::TrayDesktop* m_desktop;
    bool m_haveDesktop;
    QTemporaryDir m_dir;
    QString m_dbPath;
    // init sets a mark before each case, which lets the cases expect exact numbers of log lines
    // although the file is shared.
    std::unique_ptr<test::LogCapture> m_log;
    // Opened in init and closed in cleanup. It holds the window, the host and the client, which a
    // case starts itself if it needs one.
    test::McpShell m_shell;
    int m_dbCount = 0;
};

void TestMcpShellWiring::initTestCase()
{
    if (!m_haveDesktop)
        QSKIP("Xvfb, openbox, pulseaudio or sqlite3 is not installed");
    // The sidecar's absence comes back as a sentence, which becomes the reason for the skip; an
    // empty one means it was found.
    if (const QString missing = test::McpShell::missingSidecar(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    // The folder is the same for all cases, and the cases below that put tutorials on disk rely on
    // its name "rec".
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), m_dir.filePath(QStringLiteral("rec")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    qputenv("ORVANTA_DEV", "1");
}

void TestMcpShellWiring::init()
{
    // The number is raised first and then used for the data folder too, so the first case has
    // db-1.db and data-1.
    const QString dbName = QStringLiteral("db-%1.db").arg(++m_dbCount);
    QVERIFY(test::openFreshDatabase(m_dir, dbName));
    m_dbPath = m_dir.filePath(dbName);
    // Set before the shell opens, so lines logged while the window comes up belong to this case.
    m_log->mark();
    QVERIFY(m_shell.open(m_dir.filePath(QStringLiteral("data-%1").arg(m_dbCount)), kWiringWait));
}

void TestMcpShellWiring::cleanup()
{
    m_shell.close();
}

void TestMcpShellWiring::tutorialLookup()
{
    // This is the tutorials folder under the configured output folder, so the window's own lookup
    // at the end finds the same file.
    const services::tutorial::TutorialStore store(m_dir.filePath(QStringLiteral("rec/tutorials")));
    std::optional<services::tutorial::Tutorial> tutorial = test::makeReviewTutorial(store);
    QVERIFY(tutorial);
    const std::optional<LiveTutorial> plain = lookupLiveTutorial(store.root(), tutorial->id);
    QVERIFY(plain);
    QCOMPARE(plain->title, QStringLiteral("打开深色模式"));
    QCOMPARE(plain->style, QString()); // the file has no "style"
    QCOMPARE(plain->steps.size(), 2);
    QCOMPARE(plain->steps.at(0).voiceMs, 4200);
    QCOMPARE(plain->steps.at(0).status, QStringLiteral("recorded"));
    // -1 stands for a step that has no voice yet, in line with its status.
    QCOMPARE(plain->steps.at(1).voiceMs, -1);
    QCOMPARE(plain->steps.at(1).status, QStringLiteral("needs_voice"));

    // The style's name sits inside an object among the extra fields. It has to be saved first,
    // because the lookup reads the file.
    tutorial->extra.insert(QStringLiteral("style"), QJsonObject { { QStringLiteral("name"), QStringLiteral("轻快") } });
    QVERIFY(store.save(*tutorial));
    QCOMPARE(lookupLiveTutorial(store.root(), tutorial->id)->style, QStringLiteral("轻快"));
    QVERIFY(!lookupLiveTutorial(store.root(), QStringLiteral("tut_missing")));
    // An id with path parts is answered like an unknown one: no tutorial.
    QVERIFY(!lookupLiveTutorial(store.root(), QStringLiteral("../escape")));
    // The window's live model got the lookup on the recordings folder; it reads the file off the
    // GUI thread and answers from the event loop.
    QVERIFY(m_shell.window->aiClients()->liveModel()->tutorialLookup);
    // Two levels: the outer optional says whether the answer has come, the inner one whether a
    // tutorial was found.
    std::optional<std::optional<LiveTutorial>> answered;
    m_shell.window->aiClients()->liveModel()->tutorialLookup(
        tutorial->id, [&answered](std::optional<LiveTutorial> found) { answered = std::move(found); });
    // Right after the call nothing may have arrived; a lookup that answered on the spot would fail
    // here.
    QVERIFY(!answered);
    // The waiting macro runs the event loop, and the answer is delivered from there.
    QTRY_VERIFY(answered);
    QVERIFY(*answered);
    QCOMPARE((*answered)->title, QStringLiteral("打开深色模式"));
}

void TestMcpShellWiring::aiRecordingTakeOverAndTheTag()
{
    auto* pill = m_shell.window->findChild<QPushButton*>(QStringLiteral("mcpConnPill"));
    QVERIFY(pill);
    QCOMPARE(pill->text(), QStringLiteral("未连接 AI 客户端"));
    QVERIFY(m_shell.startClient(QStringLiteral("probe")));
    QTRY_COMPARE_WITH_TIMEOUT(pill->text(), isolatedText(QStringLiteral("probe")) + QStringLiteral(" 已连接"), kWiringWait);
    QCOMPARE(test::widgetText(*m_shell.window, "homeAiLead"), isolatedText(QStringLiteral("probe")));
    auto* tray = m_shell.window->findChild<OrvantaTray*>();
    QVERIFY(tray);

    // A region over the window but not the whole screen: the control bar finds room outside it.
    // (Over the whole screen of this one-screen desktop the bar, which X11 cannot keep out of the
    // picture, folds away instead; the emergency test below records that case.)
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    const QJsonObject region { { "mode", "region" }, { "rect", QJsonObject { { "x", 200 }, { "y", 300 }, { "w", 1000 }, { "h", 600 } } } };
    // An empty error means the request was accepted. The state changes later, so it is waited for
    // separately.
    const QString started = test::resultError(m_shell.client->call(QStringLiteral("recording_start"), { { "target", region } }));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kWiringWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_shell.window->windowState() & Qt::WindowMinimized, kWiringWait);
    // Exactly one line, with the recorded region in it: the window steps aside once for a
    // recording.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: AI 录制，主窗口最小化让开 · 区域 (200,300 1000x600)")), 1);
    QCOMPARE(tray->statusNote(), isolatedText(QStringLiteral("probe")) + QStringLiteral(" 正在录制 · 主窗口已最小化，点击打开"));
    QVERIFY(m_shell.window->aiClients()->isAiRecording());

    // A window shown during the AI recording is asked to keep out of the picture at once (which
    // X11 cannot do: the request is logged), and released when the recording ends.
    const auto exclusions = [this](int on) {
        // Counts the logged requests by their value: 1 asks for a window to be kept out of the
        // picture, 0 takes that back.
        return m_log->count(QStringLiteral("WRN"), QStringLiteral("setExcludedFromCapture: X11 没有窗口显示亲和性,无法隐身 · excluded=%1").arg(on));
    };
    // The checks below compare with this number, so it does not matter how many windows were
    // already asked.
    const int excludedBefore = exclusions(1);
    QVERIFY(excludedBefore >= 1); // the main window itself
    QWidget dialog;
    dialog.setWindowTitle(QStringLiteral("dialog"));
    dialog.show();
    // The new dialog must add one request and no more.
    QTRY_COMPARE_WITH_TIMEOUT(exclusions(1), excludedBefore + 1, kWiringWait);

    QWidget* bar = nullptr;
    // The bar is a window of its own, not a child of the main window. The pointer is set inside
    // the condition, so each retry looks again.
    QTRY_VERIFY_WITH_TIMEOUT((bar = test::visibleTopLevel("recordingControlOverlay")) != nullptr, kWiringWait);
    auto* takeover = bar->findChild<QAbstractButton*>(QStringLiteral("recordingOverlayTakeoverButton"));
    QVERIFY(takeover);
    QTRY_VERIFY_WITH_TIMEOUT(takeover->isVisible(), kWiringWait);
    QCOMPARE(test::widgetText(*bar, "recordingOverlayWho"), QStringLiteral("AI 录制"));
    // Taking over pauses the recording. The toast, the live model and the button's own property
    // each have to show it.
    QTest::mouseClick(takeover, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Paused, kWiringWait);
    QCOMPARE(test::widgetText(*m_shell.window, "homeToastText"), QStringLiteral("你已接管，AI 已停手"));
    QVERIFY(m_shell.window->aiClients()->liveModel()->takenOver());
    QVERIFY(takeover->property("takenOver").toBool());
    // The same button hands back, so a second click returns to recording and clears the mark.
    QTest::mouseClick(takeover, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kWiringWait);
    QCOMPARE(test::widgetText(*m_shell.window, "homeToastText"), QStringLiteral("已交还给 AI"));
    QVERIFY(!m_shell.window->aiClients()->liveModel()->takenOver());

    // Read while the recording still runs; the query below finds the row by this path.
    const QString path = facade->status().outputPath;
    const QString stopped = test::resultError(m_shell.client->call(QStringLiteral("recording_stop")));
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kWiringWait);
    // The row gets its tag at some point after the state has become idle, so the query is repeated
    // until it is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        sql(QStringLiteral("SELECT tags FROM recordings WHERE file_path = '%1'").arg(path)).contains(QStringLiteral("ai-recording")),
        kWiringWait);
    QCOMPARE(tray->statusNote(), isolatedText(QStringLiteral("probe")) + QStringLiteral(" 的录制已结束 · 主窗口保持最小化，点击打开"));
    // Released: the main window and the dialog, which both still exist.
    QVERIFY2(exclusions(0) >= 2, qPrintable(QString::number(exclusions(0))));
    // A window opened after the recording must not add a request, so the count stays at the
    // earlier number plus the dialog.
    QWidget later;
    later.show();
    QVERIFY(QTest::qWaitForWindowExposed(&later, kWiringWait));
    QCOMPARE(exclusions(1), excludedBefore + 1); // the shield is down
    QVERIFY(m_shell.window->windowState() & Qt::WindowMinimized);
    // Waiting for the new history entry gives the zero below its meaning: the point where
    // automatic work could have started has been reached.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 历史库新增录制")) == 1, kWiringWait);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 自动摘要")), 0);
    QCOMPARE(m_shell.window->autoTasks()->detail(QStringLiteral("summary")), QStringLiteral("未启用"));
    QCOMPARE(m_shell.window->autoTasks()->detail(QStringLiteral("cut")), QStringLiteral("未启用"));
}

void TestMcpShellWiring::emergencyStopAndResumeFromTheTray()
{
    // A desktop with a tray: the full-screen recording's bar folds away, the tray says so.
    QString error;
    QVERIFY2(m_desktop && m_desktop->startTray(&error), qPrintable(error));
    // Ends the tray on each way out, a failed check included, so that later cases find the desktop
    // without one.
    const auto noTray = qScopeGuard([this] { m_desktop->killTray(); });
    auto* tray = m_shell.window->findChild<OrvantaTray*>();
    QVERIFY(tray);
    QTRY_VERIFY_WITH_TIMEOUT(tray->isAvailable(), kWiringWait);
    QVERIFY(m_shell.startClient(QStringLiteral("probe")));
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    // The whole screen leaves the control bar no room outside the picture, which is what brings up
    // the notice in the tray.
    const QString started = test::resultError(m_shell.client->call(QStringLiteral("recording_start"),
                                                             { { "target", QJsonObject { { "mode", "full" } } } }));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kWiringWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_shell.window->windowState() & Qt::WindowMinimized, kWiringWait);
    QTRY_COMPARE_WITH_TIMEOUT(tray->statusNote(),
                              QStringLiteral("AI 正在录制 · 录制区域占满屏幕，控制条已收起 · 按 Ctrl+Alt+Esc 急停"), kWiringWait);

    // The host writes this token into its data folder, and a request sent straight to the bridge
    // has to carry it.
    QFile tokenFile(m_shell.dataDir + QStringLiteral("/mcp-bridge.token"));
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    test::BridgeTestClient killSwitch;
    QVERIFY(killSwitch.connectTo());
    QJsonObject envelope = test::envelope(QStringLiteral("emergency_stop"), {}, tokenFile.readAll(), 9, {},
                                          { { "name", "tamsel-killswitch" } });
    envelope.insert(QStringLiteral("source"), QStringLiteral("tamsel"));
    envelope.insert(QStringLiteral("reason"), QStringLiteral("hotkey"));
    killSwitch.send(envelope);
    // A missing reply becomes an empty object and reads as not paused, so the check fails cleanly
    // instead of using an empty optional.
    QCOMPARE(killSwitch.nextReply(kWiringWait).value_or(QJsonObject()).value(QStringLiteral("paused")).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Paused, kWiringWait);

    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*m_shell.window, "homeAiLead"), QStringLiteral("已急停"), kWiringWait);
    QCOMPARE(test::widgetText(*m_shell.window, "homeAiAction"), QStringLiteral("继续"));
    QVERIFY(tray->isAiResumeAvailable());
    QCOMPARE(tray->statusNote(), QStringLiteral("已急停，AI 录制需你确认后继续 · 右键托盘点「继续 AI 录制」"));
    // The menu belongs to the tray icon, so the action is looked up from there and not from the
    // window.
    auto* icon = m_shell.window->findChild<QSystemTrayIcon*>(QStringLiteral("orVantaSystemTrayIcon"));
    QVERIFY(icon && icon->contextMenu());
    QAction* resume = icon->contextMenu()->findChild<QAction*>(QStringLiteral("orVantaTrayResumeAiAction"));
    QVERIFY(resume && resume->isVisible());
    QCOMPARE(resume->text(), QStringLiteral("继续 AI 录制（&C）"));

    // Runs the action without opening the menu, which would need a real click on the tray.
    resume->trigger();
    // The AI client has to hear of the resume through its own event call, not only see the
    // recording go on.
    QVERIFY(!waitEvent(*m_shell.client, QStringLiteral("resumed_by_user")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kWiringWait);
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*m_shell.window, "homeAiLead"), isolatedText(QStringLiteral("probe")), kWiringWait);
    // The offer to resume is tied to the stop, so it goes once the recording runs again.
    QVERIFY(!tray->isAiResumeAvailable());
    QVERIFY(test::resultError(m_shell.client->call(QStringLiteral("recording_stop"))).isEmpty());
}

// The kill switch names its source itself. A right-to-left override in it must not turn the bar's
// notice around, and however long the notice, the bar stays on its screen.
void TestMcpShellWiring::emergencySourceStaysOutsideTheBarsWords()
{
    QVERIFY(m_shell.startClient(QStringLiteral("probe")));
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    const QJsonObject region { { "mode", "region" }, { "rect", QJsonObject { { "x", 200 }, { "y", 300 }, { "w", 1000 }, { "h", 600 } } } };
    const QString started = test::resultError(m_shell.client->call(QStringLiteral("recording_start"), { { "target", region } }));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kWiringWait);
    QWidget* barWindow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((barWindow = test::visibleTopLevel("recordingControlOverlay")) != nullptr, kWiringWait);
    auto* bar = qobject_cast<RecordingControlOverlay*>(barWindow);
    QVERIFY(bar);

    QFile tokenFile(m_shell.dataDir + QStringLiteral("/mcp-bridge.token"));
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    test::BridgeTestClient killSwitch;
    QVERIFY(killSwitch.connectTo());
    QJsonObject envelope = test::envelope(QStringLiteral("emergency_stop"), {}, tokenFile.readAll(), 9, {},
                                          { { "name", "tamsel-killswitch" } });
    // A right-to-left override and a zero-width space come first, then the name and 180 letters,
    // so one source tries direction, hidden characters and length together.
    const QString source = QString::fromUtf16(u"\u202e\u200btamsel ") + QString(180, QLatin1Char('k'));
    envelope.insert(QStringLiteral("source"), source);
    envelope.insert(QStringLiteral("reason"), QStringLiteral("hotkey"));
    killSwitch.send(envelope);
    QCOMPARE(killSwitch.nextReply(kWiringWait).value_or(QJsonObject()).value(QStringLiteral("paused")).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Paused, kWiringWait);

    auto* toast = bar->findChild<QLabel*>(QStringLiteral("recordingOverlayMarkToast"));
    QVERIFY(toast);
    QTRY_VERIFY_WITH_TIMEOUT(toast->text().startsWith(QStringLiteral("已因急停暂停 AI 录制")), kWiringWait);
    const QString shown = toast->text();
    // A notice too long for the label is shown cut, with the full text in the tooltip; an empty
    // tooltip means that the label already shows everything.
    const QString whole = toast->toolTip().isEmpty() ? shown : toast->toolTip();
    // The program's words first, the source set apart and made plain after them.
    const QString lead = QStringLiteral("已因急停暂停 AI 录制 · 来源：") + QChar(0x2068) + QStringLiteral("tamsel kkk");
    // The source was sent with two invisible characters in front. Here "tamsel" follows the
    // opening isolate directly, so they have been dropped.
    QVERIFY2(shown.startsWith(lead), qPrintable(shown));
    QVERIFY2(whole.startsWith(lead), qPrintable(whole));
    // The closing isolate marks the end of the source. It has to lie beyond the lead, since the
    // source goes on after its first letters.
    const qsizetype close = whole.indexOf(QChar(0x2069));
    QVERIFY2(close > lead.size(), qPrintable(whole));
    // No direction override, embedding, direction mark or zero-width space may be left. U+2068 and
    // U+2069 are outside these values, because the program puts them there itself.
    for (const QChar c : whole) {
        const char16_t u = c.unicode();
        QVERIFY2(!(u >= 0x202a && u <= 0x202e) && u != 0x200b && u != 0x200e && u != 0x200f, qPrintable(whole));
    }
    // Drawn in reading order: every character of the words after the source lies right of the one
    // before it.
    const QString after = QStringLiteral("。AI 不能自行恢复；要继续请在首页点「继续」");
    // The program's closing words must start directly after the isolate; the positions below are
    // counted from there.
    QCOMPARE(whole.indexOf(after), close + 1);
    // Lays the text out as the label's font would, so that the order on screen can be measured
    // instead of the order in the string.
    QTextLayout layout(whole, toast->font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough to keep everything on one line; on a wrapped line the x positions could not be
    // compared.
    line.setLineWidth(100000);
    layout.endLayout();
    // Begins at close + 2 so that i - 1 is the first of the closing words. With close at 200 and
    // 20 characters, the pairs run from 202 and 201 up to 220 and 219.
    for (qsizetype i = close + 2; i <= close + after.size(); ++i)
        QVERIFY2(line.cursorToX(int(i)) > line.cursorToX(int(i - 1)), qPrintable(QStringLiteral("at %1 of %2").arg(i).arg(whole)));
    // The closing words as a whole must also lie to the right of the source, not just be in order
    // among themselves.
    QVERIFY(line.cursorToX(int(close + 1)) > line.cursorToX(int(lead.size())));

    // The pill, stop button and all, inside the screen.
    const QRect screen = bar->screen()->geometry();
    // The long notice widens the bar, so the check is made while the notice is still showing.
    QVERIFY2(screen.contains(bar->dockRect()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                              .arg(bar->dockRect().x()).arg(bar->dockRect().y())
                                                              .arg(bar->dockRect().width()).arg(bar->dockRect().height())));
    auto* stop = bar->findChild<QWidget*>(QStringLiteral("recordingOverlayStopButton"));
    QVERIFY(stop && stop->isVisible());
    // The button's position is relative to itself and has to be turned into screen coordinates
    // before the comparison.
    QVERIFY(screen.contains(QRect(stop->mapToGlobal(QPoint(0, 0)), stop->size())));
}

void TestMcpShellWiring::stepEventsSwitchToTheAiScene()
{
    const services::tutorial::TutorialStore store(m_dir.filePath(QStringLiteral("rec/tutorials")));
    const std::optional<services::tutorial::Tutorial> tutorial = test::makeReviewTutorial(store);
    QVERIFY(tutorial);
    // Starts from another page, so the new window title shows that the event caused the switch.
    m_shell.window->showSettingsPage(SettingsView::Group::Mcp);
    const QJsonObject voiced { { "tutorial_id", tutorial->id }, { "step", "s1" }, { "voice_ms", 4200 }, { "client", "probe" } };
    // Published on the host's bus directly, so the case needs no client process.
    m_shell.host->bus->publish(QStringLiteral("step_voiced"), voiced);
    QTRY_COMPARE_WITH_TIMEOUT(m_shell.window->windowTitle(), QStringLiteral("AI 现场"), kWiringWait);
    // The tutorial is read off the GUI thread and lands when read.
    QTRY_COMPARE_WITH_TIMEOUT(m_shell.window->aiClients()->liveModel()->tutorial().title, QStringLiteral("打开深色模式"), kWiringWait);
    // Ends the first live work, so the second half does not begin on the AI scene's leftovers.
    m_shell.window->aiClients()->liveModel()->dismiss();

    // While the review page plays a video, the banner says so instead of switching pages.
    const QString video = store.dirFor(tutorial->id) + QStringLiteral("/build/final.mp4");
    QString error;
    QVERIFY2(test::makeReviewVideo(video, 4, &error), qPrintable(error));
    // The row's 4000 ms match the four seconds of the video made above.
    const int work = test::addWorkRow(video, QStringLiteral("tutorial"), 4000, QStringLiteral("深色模式"));
    QVERIFY(work > 0);
    m_shell.window->showReview(work, true);
    auto* review = m_shell.window->findChild<ReviewView*>(QStringLiteral("reviewView"));
    QVERIFY(review);
    // The event may only be sent once the video really plays, because playing is what makes the
    // window choose the banner.
    QTRY_VERIFY_WITH_TIMEOUT(review->isPlaying(), kWiringWait);
    m_shell.host->bus->publish(QStringLiteral("step_record_started"),
                         QJsonObject { { "tutorial_id", tutorial->id }, { "step", "s2" }, { "client", "probe" } });
    auto* banner = m_shell.window->findChild<AiStartBanner*>();
    QVERIFY(banner);
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kWiringWait);
    QCOMPARE(banner->text(), QStringLiteral("AI 已开始 · 来自 ") + isolatedText(QStringLiteral("probe")));
    // The banner comes on top of the page that was open; the review must not have been left.
    QVERIFY(review->isVisible());
}

void TestMcpShellWiring::aiStopQuestionGoesWithItsReason_data()
{
    // What happens while "停止这条教程？" stands, and whether that takes the question away.
    QTest::addColumn<QString>("meanwhile");
    // Decides which half of the checks at the end of the test applies.
    QTest::addColumn<bool>("withdrawn");
    QTest::newRow("its AI recording ends") << QStringLiteral("aiRecordingEnds") << true;
    QTest::newRow("its client leaves") << QStringLiteral("clientLeaves") << true;
    QTest::newRow("a recording of the user's ends") << QStringLiteral("userRecordingEnds") << false;
}

void TestMcpShellWiring::aiStopQuestionGoesWithItsReason()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, withdrawn);
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    auto* pill = m_shell.window->findChild<QPushButton*>(QStringLiteral("mcpConnPill"));
    QVERIFY(m_shell.startClient(QStringLiteral("probe")));
    QTRY_COMPARE_WITH_TIMEOUT(pill->text(), isolatedText(QStringLiteral("probe")) + QStringLiteral(" 已连接"), kWiringWait);
    // Only this row has an AI recording; in the other two the live work rests on the connected
    // client alone.
    if (meanwhile == QLatin1String("aiRecordingEnds")) {
        const QJsonObject region { { "mode", "region" }, { "rect", QJsonObject { { "x", 200 }, { "y", 300 }, { "w", 640 }, { "h", 360 } } } };
        const QString started = test::resultError(m_shell.client->call(QStringLiteral("recording_start"), { { "target", region } }));
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kWiringWait);
    }
    // The client's live work: the home page's stop asks first.
    m_shell.host->bus->publish(QStringLiteral("step_voiced"), { { "tutorial_id", "t-1" }, { "step", "s1" }, { "voice_ms", 4200 }, { "client", "probe" } });
    // The tutorial "t-1" is not on disk. The event alone is enough to make the live model active.
    QTRY_VERIFY_WITH_TIMEOUT(m_shell.window->aiClients()->liveModel()->isActive(), kWiringWait);
    auto* stop = m_shell.window->findChild<QPushButton*>(QStringLiteral("aiLiveStopButton"));
    QVERIFY(stop);
    QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), kWiringWait);
    // The click returns while the question is still open, so the test can go on and change things
    // beneath it.
    stop->click();
    // The box may be deleted when the question is withdrawn. The guarded pointer then becomes null
    // instead of dangling.
    QPointer<QMessageBox> question;
    const auto findQuestion = [&question] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Found by its title among the top-level windows, and only while visible, so another
            // message box is not taken for it.
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == QStringLiteral("停止这条教程？"))
                question = box;
        }
        return !question.isNull();
    };
    QTRY_VERIFY_WITH_TIMEOUT(findQuestion(), kWiringWait);
    // Modal to the window alone: the control bar and the keys keep working under it.
    QCOMPARE(question->windowModality(), Qt::WindowModal);
    // click() acts on the button directly, past the question's modality, so only the window's own
    // logic keeps a second box from opening.
    stop->click();
    QCOMPARE(m_shell.window->findChildren<QMessageBox*>().size(), 1); // asked once

    if (meanwhile == QLatin1String("aiRecordingEnds")) {
        const QString stopped = test::resultError(m_shell.client->call(QStringLiteral("recording_stop")));
        QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
        QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kWiringWait);
    } else if (meanwhile == QLatin1String("clientLeaves")) {
        // Ends the sidecar itself, then drops the object. The pill shows when the host has noticed
        // that the client is gone.
        m_shell.client->stop();
        m_shell.client.reset();
        QTRY_COMPARE_WITH_TIMEOUT(pill->text(), QStringLiteral("未连接 AI 客户端"), kWiringWait);
    } else {
        // Started on the facade and not through the client, so this recording is the user's and
        // its end must leave the question alone.
        services::RecordingRequest request;
        request.mode = services::RecordingRequest::Mode::Region;
        request.region = QRect(200, 300, 640, 360);
        request.outputDir = m_dir.filePath(QStringLiteral("rec"));
        const services::FacadeVerdict verdict = facade->start(request);
        QVERIFY2(verdict.code == 0, qPrintable(verdict.message));
        QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kWiringWait);
        QVERIFY(facade->stop());
        QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kWiringWait);
        // The history entry comes after the state is idle. Waiting for it makes sure the end of
        // the recording was handled before the question is checked.
        QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 历史库新增录制")) == 1, kWiringWait);
    }
    const QString withdrawnLine = QStringLiteral("MainWindow: AI 的录制或连接已结束,收回「停止这条教程？」");
    if (withdrawn) {
        // Either outcome will do: the box is deleted, or it still exists but is hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), kWiringWait);
        // The log line shows that the program took the question back, and did so just once.
        QCOMPARE(m_log->count(QStringLiteral("INF"), withdrawnLine), 1);
        // Its closing is no answer: the live work goes on.
        QVERIFY(m_shell.window->aiClients()->liveModel()->isActive());
        return;
    }
    QVERIFY(question && question->isVisible());
    // The question must still stand without ever having been withdrawn, hence zero lines.
    QCOMPARE(m_log->count(QStringLiteral("INF"), withdrawnLine), 0);
    // Still the live work's question: a yes ends it.
    question->button(QMessageBox::Yes)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_shell.window->aiClients()->liveModel()->isActive(), kWiringWait);
}

void TestMcpShellWiring::clientNamesStayPlainText()
{
    const QString name = QStringLiteral("<b>x</b>");
    QVERIFY(m_shell.startClient(name));
    auto* pill = m_shell.window->findChild<QPushButton*>(QStringLiteral("mcpConnPill"));
    QTRY_COMPARE_WITH_TIMEOUT(pill->text(), isolatedText(name) + QStringLiteral(" 已连接"), kWiringWait);
    QCOMPARE(test::widgetText(*m_shell.window, "homeAiLead"), isolatedText(name));
    QCOMPARE(m_shell.window->findChild<QLabel*>(QStringLiteral("homeAiLead"))->textFormat(), Qt::PlainText);
    // Called directly with the window's own rectangle as the recorded area, so the names can be
    // checked without a real recording. True means that the window was minimised.
    QVERIFY(m_shell.window->aiClients()->minimizeForAiRecording(m_shell.window->frameGeometry(), name));
    auto* tray = m_shell.window->findChild<OrvantaTray*>();
    QCOMPARE(tray->statusNote(), isolatedText(name) + QStringLiteral(" 正在录制 · 主窗口已最小化，点击打开"));
    // The tooltip's first line is plain, so the XEmbed tooltip shows the whole text as it is.
    auto* icon = m_shell.window->findChild<QSystemTrayIcon*>(QStringLiteral("orVantaSystemTrayIcon"));
    // mightBeRichText is Qt's own guess from the text; if it held the tooltip for markup, the
    // name's tags could vanish from view.
    QVERIFY(!Qt::mightBeRichText(icon->toolTip()));
    // A window already minimised is left as it is.
    QVERIFY(!m_shell.window->aiClients()->minimizeForAiRecording(m_shell.window->frameGeometry(), name));
}

// The AI trashing, restoring and purging a tutorial takes its take rows along.
void TestMcpShellWiring::tutorialEventsFollowTheTakes()
{
    // The event below carries only the id "tut_sync", which is also the name of the folder these
    // takes lie in.
    const QString takes = m_dir.filePath(QStringLiteral("rec/tutorials/tut_sync/takes"));
    QVERIFY(QDir().mkpath(takes));
    QString error;
    QVERIFY2(test::makeReviewVideo(takes + QStringLiteral("/s1_t1.mp4"), 1, &error), qPrintable(error));
    const int take = test::addWorkRow(takes + QStringLiteral("/s1_t1.mp4"), QStringLiteral("fullscreen"), 1000);
    QVERIFY(take > 0);
    // Trashing sets a flag and keeps the row, so the first two steps read the flag and the last
    // one counts rows.
    const QString deleted = QStringLiteral("SELECT is_deleted FROM recordings WHERE id = %1").arg(take);
    const QJsonObject tutorial { { "tutorial_id", "tut_sync" } };

    m_shell.host->bus->publish(QStringLiteral("tutorial_deleted"), tutorial);
    // Read without waiting: the row has already changed when publish returns.
    QCOMPARE(sql(deleted), QStringLiteral("1"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: tutorial_deleted tut_sync → take 记录同步 1 条")), 1);
    m_shell.host->bus->publish(QStringLiteral("tutorial_restored"), tutorial);
    QCOMPARE(sql(deleted), QStringLiteral("0"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: tutorial_restored tut_sync → take 记录同步 1 条")), 1);
    // The same event with the mode "purge" removes the row for good, so the check is for no row
    // and not for a flag.
    QJsonObject purge = tutorial;
    purge.insert(QStringLiteral("mode"), QStringLiteral("purge"));
    m_shell.host->bus->publish(QStringLiteral("tutorial_deleted"), purge);
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM recordings WHERE id = %1").arg(take)), QStringLiteral("0"));
}

void TestMcpShellWiring::noticeDuringACountdownIsOnlyLogged()
{
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    // A reservation without a recording is the state of a countdown; code 0 means it was granted.
    QCOMPARE(facade->reserve(services::RecordingOwner::User).code, 0);
    m_shell.window->aiClients()->notifyFromMcp(QStringLiteral("AI 提示"), QStringLiteral("倒计时里的提示"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: MCP 提示（倒计时中，不弹）· 倒计时里的提示")), 1);
    // Ends the countdown state, so the next notice takes the normal way.
    QVERIFY(facade->releaseReservation(services::RecordingOwner::User));
    m_shell.window->aiClients()->notifyFromMcp(QStringLiteral("AI 提示"), QStringLiteral("空闲时的提示"));
    // The count is for the wording used during a countdown, so it must stay at one: the second
    // notice was not held back.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: MCP 提示（倒计时中，不弹）")), 1);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // sqlite3 is among the required programs because the cases read the database through it. The
    // desktop is passed on here, since one case starts a tray on it.
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "sqlite3", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool haveX) { return std::make_unique<TestMcpShellWiring>(desktop, haveX); });
}

#include "tst_mcp_shell_wiring.moc"
