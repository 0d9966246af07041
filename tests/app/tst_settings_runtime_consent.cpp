// The recording consent as an AI client meets it: the main window and the MCP host joined in this
// process as the program joins them, on a private X server with openbox and PulseAudio, with the
// real orvanta-mcp as the client "codex" while "允许 AI 录屏" is off. The dialog must lie above a
// focused full-screen xterm and hold the focus, answer each call once, and show the client's name
// literally; the Style page follows the style tools' "style_changed" events.
#include "app/SettingsRuntimeVoiceStyle.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/McpClientRegistry.h"
#include "recorder/RecordingFacade.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/McpShell.h"
#include "support/RecordingDesktopMain.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/AiRecordConsentDialog.h"
#include "ui/settings/StyleRowTable.h"
#include "ui/settings/StyleSettingsPage.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kLong = 30000; // generous: the machine is busy
// Compared whole. Denying, opening the settings, dismissing the dialog and letting the time run
// out must all give the client this same text.
const QString kDeclined = QStringLiteral(
    "[denied] user_declined — 用户在确认弹窗里拒绝了这次录屏（「设置 → MCP 接入 → 允许 AI 录屏」仍是关闭状态）。请转告用户，不要重试。");

// Hidden dialogs are passed over, since an answered one may still be among the top-level widgets
// until it is deleted. Returns null when none is shown.
AiRecordConsentDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QLatin1String("aiRecordConsentDialog"))
            return qobject_cast<AiRecordConsentDialog*>(w);
    }
    return nullptr;
}

// Tells one question from several, which openDialog() cannot, as it stops at the first. Each match
// adds 1.
int openDialogs()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() && w->objectName() == QLatin1String("aiRecordConsentDialog");
    return n;
}

// A missing label gives a visible marker instead of a null access, so the comparison fails and
// shows what is wrong.
QString labelText(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Arguments for a region recording from (100, 100) to (740, 460), shared by the tests that call
// recording_start.
QJsonObject regionTarget()
{
    return { { "target",
        QJsonObject { { "mode", "region" }, { "rect", QJsonObject { { "x", 100 }, { "y", 100 }, { "w", 640 }, { "h", 360 } } } } } };
}

} // namespace

// Most tests have one shape: the client starts a call without waiting for it, the test finds the
// dialog and answers it, then collects the call's result. init() gives each test and each data row
// its own database, data folder, window and host; the tests start the client themselves, because
// its name is part of what they check.
class TestSettingsRuntimeConsent : public QObject {
    Q_OBJECT
public:
    explicit TestSettingsRuntimeConsent(bool haveDesktop) : m_haveDesktop(haveDesktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void askedAboveAFullScreenWindowAndEnterDenies();
    void allowOnceRecordsAndTheGrantHolds();
    void stepRecordAsksAndOpenSettingsDenies();
    void silenceDeniesWhenTheCountdownEnds();
    void markupInTheNameIsShownLiterally();
    void invisibleNameIsNoRequester();
    void stylePageFollowsTheStyleTools();
    void oneQuestionPerConnection_data();
    void oneQuestionPerConnection();
    void closingTheWindowEndsTheProgram();

private:
    // One line per audited call, tool and result joined by a space in the order of their ids, such
    // as "recording_start [denied]". The database is read by a separate sqlite3 process, and
    // callers poll this because a row may come later than the client's answer.
    QString auditResults() const
    {
        return test::runProgram(QStringLiteral("sqlite3"),
            { m_shell.dataDir + QStringLiteral("/mcp-audit.db"), QStringLiteral("SELECT tool || ' ' || result FROM mcp_audit ORDER BY id") });
    }

    // The number of calls the host has counted for the first connected client, or 0 when there is
    // none. That is enough here, as each test runs a single client.
    int clientCalls() const
    {
        const QList<mcp::McpClientInfo> clients = m_shell.host->registry->connectedClients();
        return clients.isEmpty() ? 0 : clients.first().calls;
    }

    bool m_haveDesktop;
    // Declared before the log and the shell, so the folder is removed only after both are gone.
    QTemporaryDir m_dir;
    std::unique_ptr<test::LogCapture> m_log;
    test::McpShell m_shell;
    // Numbers the database and data folder of each round, so no audit row of one test is seen by
    // the next.
    int m_round = 0;
};

void TestSettingsRuntimeConsent::initTestCase()
{
    // Skipping here skips all tests of the class.
    if (!m_haveDesktop)
        QSKIP("Xvfb, openbox, pulseaudio, xterm, xprop or sqlite3 is not installed");
    if (const QString missing = test::McpShell::missingSidecar(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(m_dir.isValid());
    // The configuration is loaded once for the class; init() sets again the values that each test
    // relies on.
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), m_dir.filePath(QStringLiteral("rec")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    qputenv("ORVANTA_DEV", "1");
}

void TestSettingsRuntimeConsent::init()
{
    ++m_round;
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db-%1.db").arg(m_round)));
    // Set again for each round, so a test does not depend on the values an earlier one left.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("mcp/enabled"), true);
    // This is what makes the host ask: with recording by AI clients switched off, a call needs the
    // user's consent.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("mcp/allowRecord"), false);
    m_log->mark();
    // The callback joins the voice and style runtime to the window and host that open() has built.
    QVERIFY(m_shell.open(m_dir.filePath(QStringLiteral("data-%1").arg(m_round)), kLong,
        [](MainWindow& window, mcp::McpHost& host) { installVoiceAndStyleRuntime(window, host); }));
}

// The order matters: open questions are answered first, so that no call still waits on one, then
// client and recording are stopped, and the window is released only once the recorder is idle. A
// test may therefore end while it is still recording.
void TestSettingsRuntimeConsent::cleanup()
{
    // Ends because openDialog() sees only shown dialogs, and an answered one is no longer shown.
    while (AiRecordConsentDialog* dialog = openDialog())
        dialog->answer(AiRecordConsentDialog::Answer::Deny);
    m_shell.stopClientAndRecording();
    QTRY_COMPARE_WITH_TIMEOUT(m_shell.window->recordingFacade()->state(), RecordingState::Idle, kLong);
    m_shell.release();
}

void TestSettingsRuntimeConsent::askedAboveAFullScreenWindowAndEnterDenies()
{
    // A user watching a full-screen program: its window is focused and stacked above the
    // "above" layer.
    QProcess xterm;
    // The title set here is what the window search below looks for.
    xterm.start(QStringLiteral("xterm"), { QStringLiteral("-fullscreen"), QStringLiteral("-T"), QStringLiteral("Full") });
    QVERIFY(xterm.waitForStarted(kLong));
    QString xtermId;
    // The search finds nothing until the window is mapped, so it is repeated until an id comes
    // back.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(xtermId = test::runProgram(QStringLiteral("xdotool"), { "search", "--onlyvisible", "--name", "^Full$" }).trimmed()).isEmpty(),
        kLong);
    // xdotool prints one id per line when several windows match; the first is kept, so "111\n222"
    // becomes "111".
    xtermId = xtermId.section(QLatin1Char('\n'), 0, 0);
    test::runProgram(QStringLiteral("xdotool"), { "windowactivate", "--sync", xtermId });
    // Confirms the starting point: without a focused full-screen window, the checks on the
    // dialog's place and focus would prove little.
    QTRY_COMPARE_WITH_TIMEOUT(test::runProgram(QStringLiteral("xdotool"), { "getactivewindow" }).trimmed(), xtermId, kLong);

    QVERIFY(m_shell.startClient(QStringLiteral("codex")));
    // Started without waiting, because the answer depends on a dialog that this same test has to
    // operate.
    const int call = m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    AiRecordConsentDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openDialog()) != nullptr, kLong);
    QVERIFY(QTest::qWaitForWindowExposed(dialog, kLong));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("AI 想开始录屏"));
    // The client's name is set apart from the program's words.
    QCOMPARE(labelText(dialog, "aiRecordConsentTitle"), QStringLiteral("\u2068codex\u2069 想开始录屏"));
    QVERIFY(labelText(dialog, "aiRecordConsentBody").endsWith(QStringLiteral("（调用：recording_start）")));
    QCOMPARE(labelText(dialog, "aiRecordConsentCountdown"), QStringLiteral("60 秒内不选择视为拒绝"));
    // Going from 60 to 59 shows that the count really runs and is not a text set once.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(dialog, "aiRecordConsentCountdown"), QStringLiteral("59 秒内不选择视为拒绝"), kLong);
    // Exactly one line: the question was asked for this client and this tool, and asked once.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("McpConsent: codex 调 recording_start，「允许 AI 录屏」已关，弹窗询问")), 1);

    // Above every window, focused, and on top of the full-screen xterm in the root window's picture.
    const QString dialogId = QString::number(dialog->winId());
    // Asks the X server rather than Qt, so it shows the state of the window as the window manager
    // sees it.
    QTRY_VERIFY_WITH_TIMEOUT(test::runProgram(QStringLiteral("xprop"), { "-id", dialogId, "_NET_WM_STATE" })
                                 .contains(QStringLiteral("_NET_WM_STATE_ABOVE")),
        kLong);
    // The X server's view of the active window comes first; Qt learns of it through an event, so
    // its own view is polled separately.
    QTRY_COMPARE_WITH_TIMEOUT(test::runProgram(QStringLiteral("xdotool"), { "getactivewindow" }).trimmed(), dialogId, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), kLong);
    auto* deny = dialog->findChild<QPushButton*>(QStringLiteral("aiRecordConsentDeny"));
    auto* allow = dialog->findChild<QPushButton*>(QStringLiteral("aiRecordConsentAllow"));
    QVERIFY(deny && allow);
    // Focus and default button both lie on the refusal, so an Enter typed for the program
    // underneath cannot grant a recording.
    QVERIFY(deny->hasFocus());
    QVERIFY(deny->isDefault());
    // grab() paints the button by itself, even if it is covered, while the root window's picture
    // shows what is really on the screen. Equal colours at the button's centre mean that the xterm
    // does not cover it. Points serve as pixel indexes in both images, which holds at a device
    // pixel ratio of 1.
    const QPoint allowCentre = allow->mapToGlobal(allow->rect().center());
    const QColor own = allow->grab().toImage().pixelColor(allow->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(
        QApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(allowCentre) == own, kLong);

    // Enter denies.
    QTest::keyClick(dialog, Qt::Key_Return);
    // Runs until the client has its answer, which arrives only once the dialog is answered.
    const QJsonObject result = m_shell.client->result(call, kLong);
    QCOMPARE(test::resultError(result), kDeclined);
    QCOMPARE(m_shell.window->recordingFacade()->state(), RecordingState::Idle);
    // The dialog may still be closing when the answer reaches the client, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(openDialogs(), 0, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(auditResults().contains(QStringLiteral("recording_start [denied]")), kLong);
    // A check that fails earlier returns before this line; the destructor of QProcess then kills
    // the xterm.
    xterm.terminate();
    xterm.waitForFinished(kLong);
}

// Covers the consent and its lasting effect: the first start needs a click on the allow button,
// the second, on the same connection, must go through with no dialog at all.
void TestSettingsRuntimeConsent::allowOnceRecordsAndTheGrantHolds()
{
    QVERIFY(m_shell.startClient(QStringLiteral("codex")));
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    const int call = m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    AiRecordConsentDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openDialog()) != nullptr, kLong);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("aiRecordConsentAllow")), Qt::LeftButton);
    // An empty error text means that the call succeeded.
    const QString started = test::resultError(m_shell.client->result(call, kLong));
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    QCOMPARE(openDialogs(), 0);
    QString stopped = test::resultError(m_shell.client->call(QStringLiteral("recording_stop"), {}, kLong));
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    // The second start must find the recorder free; made too early, it would meet the recording
    // that is still ending.
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kLong);

    // The same connection within ten minutes: no second question.
    const int again = m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    // Nobody clicks anything for this call, so a success can only mean that no question was in its
    // way.
    const QString second = test::resultError(m_shell.client->result(again, kLong));
    QVERIFY2(second.isEmpty(), qPrintable(second));
    QCOMPARE(openDialogs(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    stopped = test::resultError(m_shell.client->call(QStringLiteral("recording_stop"), {}, kLong));
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    // Still one after two starts: the text is only the beginning of the logged line, so it matches
    // any question about recording_start from this client.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("McpConsent: codex 调 recording_start")), 1);
}

void TestSettingsRuntimeConsent::stepRecordAsksAndOpenSettingsDenies()
{
    QVERIFY(m_shell.startClient(QStringLiteral("codex")));
    // Minimised first, so that the step back to a shown window can be seen after the click.
    m_shell.window->showMinimized();
    // No such tutorial exists. That the answer is a refusal and not an error about the tutorial
    // shows that consent is asked before the tutorial is looked up.
    const int call = m_shell.client->startCall(
        QStringLiteral("step_record_begin"), { { "tutorial_id", "tut_missing" }, { "step_id", "s1" } });
    AiRecordConsentDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openDialog()) != nullptr, kLong);
    QVERIFY(labelText(dialog, "aiRecordConsentBody").endsWith(QStringLiteral("（调用：step_record_begin）")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("aiRecordConsentSettings")), Qt::LeftButton);
    // Opening the settings does not hold the call open until the switch is changed: it refuses
    // this call at once.
    QCOMPARE(test::resultError(m_shell.client->result(call, kLong)), kDeclined);
    // The settings would be of no use in a minimised window, so the click has to bring the window
    // back as well.
    QTRY_VERIFY_WITH_TIMEOUT(!(m_shell.window->windowState() & Qt::WindowMinimized), kLong);
    QVERIFY(m_shell.window->settings()->isVisible());
    QCOMPARE(m_shell.window->settings()->currentGroup(), SettingsView::Group::Mcp);
}

void TestSettingsRuntimeConsent::silenceDeniesWhenTheCountdownEnds()
{
    QVERIFY(m_shell.startClient(QStringLiteral("codex")));
    const int call = m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    AiRecordConsentDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openDialog()) != nullptr, kLong);
    // The program's question counts down from sixty seconds (the first case reads it); the
    // countdown's pacing is the dialog's own test's, and the sidecar's 90 s wait for the answer the
    // protocol test's. Here it is cut to three seconds: the silence still has to reach the client
    // as a denial and the audit, without the test waiting a minute.
    dialog->setTimeoutMs(3000);
    // Started just after the timeout was cut, so it measures the silence as the dialog counts it,
    // give or take the time between the two lines.
    QElapsedTimer timer;
    timer.start();
    // Far longer than the three seconds, so a slow machine does not end the wait before the
    // refusal arrives.
    const QJsonObject result = m_shell.client->result(call, 120000);
    QCOMPARE(test::resultError(result), kDeclined);
    // Rules out a refusal that came at once. The bound is a second below the three set above,
    // which leaves room for the clock having started a little later than the count.
    QVERIFY2(timer.elapsed() >= 2000, qPrintable(QString::number(timer.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(openDialogs(), 0, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(auditResults().contains(QStringLiteral("recording_start [denied]")), kLong);
}

void TestSettingsRuntimeConsent::markupInTheNameIsShownLiterally()
{
    const QString name = QStringLiteral("<b style='color:red'>evil</b>");
    QVERIFY(m_shell.startClient(name));
    const int call = m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    AiRecordConsentDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openDialog()) != nullptr, kLong);
    auto* title = dialog->findChild<QLabel*>(QStringLiteral("aiRecordConsentTitle"));
    // The two characters are Unicode's first strong isolate and pop directional isolate. They keep
    // a name with right-to-left characters from reordering the words that follow it.
    QCOMPARE(title->text(), QChar(0x2068) + name + QChar(0x2069) + QStringLiteral(" 想开始录屏"));
    // Left to its default, a QLabel guesses whether its text is rich and would show this name as a
    // bold red word instead of its tags.
    QCOMPARE(title->textFormat(), Qt::PlainText);
    // reject() is also what Escape does in a QDialog; dismissing the question counts as a refusal.
    dialog->reject();
    QCOMPARE(test::resultError(m_shell.client->result(call, kLong)), kDeclined);
}

// A name of zero-width characters alone shows nothing: the question names the AI client in
// general rather than asking for nobody.
void TestSettingsRuntimeConsent::invisibleNameIsNoRequester()
{
    QVERIFY(m_shell.startClient(QString::fromUtf16(u"\u200b\u200c\u200d\u2060\ufeff")));
    const int call = m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    AiRecordConsentDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openDialog()) != nullptr, kLong);
    // The general wording carries no isolating characters, as no text from the client is in it.
    QCOMPARE(labelText(dialog, "aiRecordConsentTitle"), QStringLiteral("AI 客户端 想开始录屏"));
    dialog->reject();
    QCOMPARE(test::resultError(m_shell.client->result(call, kLong)), kDeclined);
}

void TestSettingsRuntimeConsent::stylePageFollowsTheStyleTools()
{
    // The page is opened before the style is saved, so the new row must come from the page
    // following the change and not from its first reading of the folder.
    m_shell.window->showSettingsPage(SettingsView::Group::Style);
    StyleSettingsPage* page = m_shell.window->settings()->stylePage();
    QVERIFY(page);
    // The page has to look in the same data folder that the host uses, or a style saved through
    // the tool would not appear.
    QCOMPARE(page->stylesRoot(), m_shell.dataDir + QStringLiteral("/styles"));
    auto* table = page->findChild<StyleRowTable*>(QStringLiteral("styleTable"));
    QVERIFY(table);
    // -1 stands for no such row: the style is new in this round.
    QCOMPARE(table->rowOf(QStringLiteral("qingshanke/brisk")), -1);
    QVERIFY(m_shell.startClient(QStringLiteral("codex")));
    // The row's key is made of two fields: instructor "qingshanke" and id "brisk" give
    // "qingshanke/brisk".
    const QJsonObject profile { { "meta", QJsonObject { { "id", "brisk" }, { "name", "轻快" }, { "instructor", "qingshanke" } } } };
    const QJsonObject saved = m_shell.client->call(QStringLiteral("style_save"), { { "profile", profile } }, kLong);
    QVERIFY2(test::resultError(saved).isEmpty(), qPrintable(test::resultText(saved)));
    // The page may update after the tool has answered, so the row is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(table->rowOf(QStringLiteral("qingshanke/brisk")) >= 0, kLong);
    QCOMPARE(table->text(table->rowOf(QStringLiteral("qingshanke/brisk")), 0), QStringLiteral("轻快"));
}

// Three ways for one question to end while three calls wait on it. QtTest runs init() and
// cleanup() around each row, so a grant given in the first row does not reach the next.
void TestSettingsRuntimeConsent::oneQuestionPerConnection_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("允许一次") << QStringLiteral("allow");
    QTest::newRow("拒绝") << QStringLiteral("deny");
    QTest::newRow("the client leaves") << QStringLiteral("leave");
}

void TestSettingsRuntimeConsent::oneQuestionPerConnection()
{
    QFETCH(QString, how);
    QVERIFY(m_shell.startClient(QStringLiteral("codex")));
    services::RecordingFacade* facade = m_shell.window->recordingFacade();
    // Taken after the client has connected, so only the calls made below are counted: from 0, the
    // wait below ends at 3.
    const int before = clientCalls();
    QList<int> calls;
    for (int i = 0; i < 3; ++i)
        calls << m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    // All three calls must have reached the host before the dialogs are counted; otherwise a
    // second question could still be on its way.
    QTRY_COMPARE_WITH_TIMEOUT(clientCalls(), before + 3, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(openDialog() != nullptr, kLong);
    QCOMPARE(openDialogs(), 1);
    // One logged question for three calls: the later ones join the open question instead of asking
    // again.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("McpConsent: codex 调 recording_start")), 1);
    AiRecordConsentDialog* dialog = openDialog();

    if (how == QLatin1String("leave")) {
        m_shell.client->stop();
        // Three seconds is far below the dialog's sixty, so it is the client's leaving that closes
        // the question and not the end of the count.
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs(), 0, 3000);
        // No one is left to receive an answer, yet each of the three waiting calls must still be
        // recorded as denied.
        QTRY_COMPARE_WITH_TIMEOUT(auditResults().count(QStringLiteral("recording_start [denied]")), 3, kLong);
        QCOMPARE(facade->state(), RecordingState::Idle);
        return;
    }
    const char* button = how == QLatin1String("allow") ? "aiRecordConsentAllow" : "aiRecordConsentDeny";
    QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    QStringList errors;
    // Collected in the order the calls were made, so the first entry belongs to the call that gets
    // to record.
    for (const int call : calls)
        errors << test::resultError(m_shell.client->result(call, kLong));
    QTRY_COMPARE_WITH_TIMEOUT(openDialogs(), 0, kLong);
    if (how == QLatin1String("deny")) {
        // One click on the refusal answers all three calls with the same text.
        QCOMPARE(errors, QStringList({ kDeclined, kDeclined, kDeclined }));
        QCOMPARE(facade->state(), RecordingState::Idle);
        return;
    }
    // Each call ran: the first records, the others meet the running recording.
    QVERIFY2(errors.first().isEmpty(), qPrintable(errors.first()));
    // The later calls may fail because the recorder is busy, but not for want of consent: one
    // click covers them all.
    QVERIFY(!errors.contains(kDeclined));
    // The recording is left running here; cleanup() stops it and waits for Idle.
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
}

void TestSettingsRuntimeConsent::closingTheWindowEndsTheProgram()
{
    // No tray to hide in: the window's close ends the program, and the open question with it.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/closeToTray"), false);
    QVERIFY(m_shell.startClient(QStringLiteral("codex")));
    const int call = m_shell.client->startCall(QStringLiteral("recording_start"), regionTarget());
    QTRY_VERIFY_WITH_TIMEOUT(openDialog() != nullptr, kLong);

    // The question takes the focus when it is mapped, which a loaded machine may do late: the main
    // window is made active only once the question stands, so Alt+F4 reaches the window, not it.
    QTRY_VERIFY_WITH_TIMEOUT(openDialog()->testAttribute(Qt::WA_Mapped), kLong);
    const QString windowId = QString::number(m_shell.window->winId());
    // Puts the focus back on the main window, which the question took from it.
    test::runProgram(QStringLiteral("xdotool"), { "windowactivate", "--sync", windowId });
    QTRY_VERIFY_WITH_TIMEOUT(m_shell.window->isActiveWindow(), kLong);
    // Alt+F4 through the window manager, as the user closes it, while the program runs its loop. A
    // key that a loaded window manager let pass is pressed again, the window made active first.
    auto* window = m_shell.window.get();
    // Keeps the active X window as it was at each press, so the failure message can tell where the
    // keys went.
    QStringList presses;
    QTimer press;
    // Sends one Alt+F4 and sets itself to run again after three seconds, until the window is
    // hidden; past that point a key would go to some other window. The first round does not
    // activate the window, as that was done above.
    connect(&press, &QTimer::timeout, [&, windowId] {
        if (!window->isVisible())
            return;
        if (!presses.isEmpty())
            test::runProgram(QStringLiteral("xdotool"), { "windowactivate", "--sync", windowId });
        presses << test::runProgram(QStringLiteral("xdotool"), { "getactivewindow" });
        test::runProgram(QStringLiteral("xdotool"), { "key", "alt+F4" });
        press.start(3000);
    });
    press.setSingleShot(true);
    // The zero delay does not press at once: the timer fires when exec() below starts to handle
    // events, so the close happens inside the running loop.
    press.start(0);
    // A loop that never ends fails the test, however slowly a loaded machine closes the window.
    QTimer deadline;
    deadline.setSingleShot(true);
    // The value 1 sets this exit apart from a normal quit, which returns 0, so the check after the
    // loop can tell the two.
    connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(kLong);
    // Blocks until closing the window ends the loop or the deadline does.
    const int exitCode = QApplication::exec();
    press.stop();
    QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("the loop went on: window %1 shown, %2 active, %3 question(s), "
                                                      "active X windows at each press %4 (ours %5)")
                                           .arg(window->isVisible()).arg(window->isActiveWindow()).arg(openDialogs())
                                           .arg(presses.join(QLatin1Char(','))).arg(windowId)));
    QCOMPARE(openDialogs(), 0);
    // The call was waiting when the program ended, and the client must still be told that it was
    // refused rather than left without an answer.
    QCOMPARE(test::resultError(m_shell.client->result(call, kLong)), kDeclined);
    // init() does not set this key, so the test puts it back itself.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/closeToTray"), true);
}

// The callback creates the test object once it is known whether the desktop could be started;
// without it the object is still made, and initTestCase() skips.
ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "sqlite3", "pulseaudio", "xterm", "xprop", "xdotool" },
        [](test::TrayDesktop*, bool haveX) { return std::make_unique<TestSettingsRuntimeConsent>(haveX); });
}

#include "tst_settings_runtime_consent.moc"
