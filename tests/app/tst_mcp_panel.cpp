// The MCP page as the program installs it, in this process on a private X server with openbox
// and PulseAudio: the main window, the started MCP host and the settings runtime, with real
// orvanta-mcp sidecars as the AI clients. The page follows their traffic (status, today's counts,
// clients, audit), its switches reach config.ini and the calls, the kill switch's emergency stop
// shows and resumes, and eight busy clients leave the GUI thread responsive.
#include "app/SettingsRuntime.h"
#include "core/ConfigManager.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/BridgeTestClient.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "support/GuiHeartbeat.h"
#include "support/McpSidecarClient.h"
#include "support/RecordingDesktopMain.h"
#include "support/TimeBound.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/McpSettingsPage.h"
#include "ui/settings/SettingsNav.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

using namespace orvanta;

namespace {

const int kPanelWait = 30000; // generous: the machine is busy

// Reads the text of the label or, failing that, the button with this object name. A name that fits
// neither gives "<missing name>", so a comparison fails with a readable message instead of a null
// pointer crash.
QString text(const QObject& root, const char* name)
{
    if (auto* label = root.findChild<QLabel*>(QLatin1String(name)))
        return label->text();
    if (auto* button = root.findChild<QAbstractButton*>(QLatin1String(name)))
        return button->text();
    return QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

// Each case gets its own window, host, configuration, database and data folder from init, and
// cleanup takes the window and host down again. The checks read the page's widgets by object name,
// and mostly wait, because calls come from other processes and the page follows them later.
class TestMcpPanel : public QObject {
    Q_OBJECT
public:
    explicit TestMcpPanel(bool haveDesktop) : m_haveDesktop(haveDesktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void statusFromRealTraffic();
    void switchesAndTheLatch();
    void clientsAndTheAuditLog();
    void eightBusyClientsKeepTheWindowResponsive();

private:
    // Starts a sidecar that reports itself under the given name to this case's host. The result is
    // null if it does not start, so callers check it before use.
    std::unique_ptr<test::McpSidecarClient> startClient(const QString& name);
    QString navLine() const;
    QList<QLabel*> clientNames() const;

    bool m_haveDesktop;
    QTemporaryDir m_dir;
    QString m_dataDir;
    // The window is declared before the host, so the host is destroyed first even if cleanup has
    // not run; the host was given the window's recording facade.
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<mcp::McpHost> m_host;
    // Found inside the window and not owned here, so it must not be used once the window is gone.
    McpSettingsPage* m_page = nullptr;
    // Numbers the files of each case: the first one uses config-1.ini, db-1.db and data-1.
    int m_run = 0;
};

void TestMcpPanel::initTestCase()
{
    // A skip in initTestCase skips the test functions of the whole class, so init never runs
    // without a desktop.
    if (!m_haveDesktop)
        QSKIP("Xvfb, openbox or pulseaudio is not installed");
    // An unset variable gives an empty path, which is not executable either, so it leads to the
    // same skip.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_MCP_BINARY does not name the orvanta-mcp program");
    QVERIFY(m_dir.isValid());
    qputenv("ORVANTA_DEV", "1");
}

void TestMcpPanel::init()
{
    ++m_run;
    // Fresh switches, database and data folder for every case.
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config-%1.ini").arg(m_run)));
    // Sends recordings to the temporary folder instead of the configured default.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), m_dir.filePath(QStringLiteral("rec")));
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db-%1.db").arg(m_run)));
    m_dataDir = m_dir.filePath(QStringLiteral("data-%1").arg(m_run));
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1280, 900);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), kPanelWait));
    // The host needs the window's facade, so the window has to exist first; the settings runtime
    // below then needs both of them.
    m_host = std::make_unique<mcp::McpHost>(m_window->recordingFacade(), nullptr);
    QVERIFY(m_host->start(m_dataDir));
    installSettingsRuntime(*m_window, *m_host);
    m_window->showSettingsPage(SettingsView::Group::Mcp);
    m_page = m_window->findChild<McpSettingsPage*>(QStringLiteral("settingsMcpPanel"));
    QVERIFY(m_page);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->isVisible(), kPanelWait);
}

void TestMcpPanel::cleanup()
{
    // The reverse of the order in init: the host goes while the facade it was given still exists.
    m_host.reset();
    m_window.reset();
    m_page = nullptr;
}

std::unique_ptr<test::McpSidecarClient> TestMcpPanel::startClient(const QString& name)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The data folder and the socket together lead the sidecar to the host of this very case, not
    // to one running elsewhere on the machine.
    env.insert(QStringLiteral("ORVANTA_MCP_DATA_DIR"), m_dataDir);
    env.insert(QStringLiteral("ORVANTA_MCP_SOCKET"), test::bridgeSocketPath());
    auto client = std::make_unique<test::McpSidecarClient>();
    if (!client->start(env, name))
        return nullptr;
    return client;
}

QString TestMcpPanel::navLine() const
{
    auto* nav = m_window->findChild<QListWidget*>(QLatin1String(settingsui::kNavListName));
    // The entry is picked by row, with the group's enum value as the row number, so the list has
    // to keep the order of SettingsView::Group.
    return nav ? nav->item(int(SettingsView::Group::Mcp))->data(settingsui::kNavSubtitleRole).toString() : QString();
}

// Goes from each name label up to its row and from there to the container, and keeps the label
// only if the container's layout still holds the row. indexOf gives -1 for a row that was taken
// out, which would otherwise be counted twice while the list is rebuilt.
QList<QLabel*> TestMcpPanel::clientNames() const
{
    QList<QLabel*> out;
    for (QLabel* label : m_page->findChildren<QLabel*>(QStringLiteral("mcpClientName"))) {
        // Rows being replaced wait for their deletion outside the layout.
        if (label->parentWidget()->parentWidget() && label->parentWidget()->parentWidget()->layout()
            && label->parentWidget()->parentWidget()->layout()->indexOf(label->parentWidget()) >= 0)
            out.append(label);
    }
    return out;
}

void TestMcpPanel::statusFromRealTraffic()
{
    QCOMPARE(text(*m_page, "mcpStatusTitle"), QStringLiteral("MCP 服务运行中 · 0 个客户端已连接"));
    auto client = startClient(QStringLiteral("claude-code"));
    QVERIFY(client);
    QVERIFY(test::resultError(client->call(QStringLiteral("get_status"))).isEmpty());

    // Asked of the dispatcher instead of written as a number, so adding a tool does not break the
    // check.
    const int tools = int(m_host->dispatcher->toolDecls().size());
    // The reply can reach the client before the page has caught up, hence the wait. Once the count
    // is there, the next texts are compared without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpTodayCalls"), QStringLiteral("今日调用 1"), kPanelWait);
    QCOMPARE(text(*m_page, "mcpStatusTitle"), QStringLiteral("MCP 服务运行中 · 1 个客户端已连接"));
    QCOMPARE(text(*m_page, "mcpStatusMeta"), QStringLiteral("orvanta-mcp · %1 个工具").arg(tools));
    QCOMPARE(text(*m_page, "mcpTodayDenied"), QStringLiteral("已拒绝 0"));
    QCOMPARE(text(*m_page, "mcpClientsBadge"), QStringLiteral("1 在线"));
    QTRY_COMPARE_WITH_TIMEOUT(clientNames().size(), 1, kPanelWait);
    QCOMPARE(clientNames().first()->text(), isolatedText(QStringLiteral("claude-code")));
    const QString meta = clientNames().first()->parentWidget()->findChild<QLabel*>(QStringLiteral("mcpClientMeta"))->text();
    // The part before the time is optional, and the pattern is anchored, so text after the time
    // would fail the check.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("(.* · )?最近调用 \\d\\d:\\d\\d:\\d\\d"))).match(meta).hasMatch(),
        qPrintable(meta));
    auto* table = m_page->findChild<QTableWidget*>(QStringLiteral("mcpAuditTable"));
    // Column 1 holds the client, column 2 the tool and column 4 the result.
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("get_status"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("成功"));
    QCOMPARE(table->item(0, 4)->foreground().color(), UiStyle::color(UiStyle::palette().success));
    QCOMPARE(navLine(), QStringLiteral("1 个客户端在线"));

    // Past the 200 rows the audit list holds, the day still counts whole.
    for (int i = 0; i < 300; ++i)
        QVERIFY(!client->call(QStringLiteral("get_status")).isEmpty());
    // One call above and 300 in the loop make 301, while the table stays at 200 rows: the day's
    // count cannot come from the rows shown.
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpTodayCalls"), QStringLiteral("今日调用 301"), kPanelWait);
    QCOMPARE(table->rowCount(), 200);
}

void TestMcpPanel::switchesAndTheLatch()
{
    auto client = startClient(QStringLiteral("claude-code"));
    QVERIFY(client);
    auto* deleteSwitch = m_page->findChild<PillToggle*>(QStringLiteral("mcpCapDelete"));
    QVERIFY(deleteSwitch);
    QTest::mouseClick(deleteSwitch, Qt::LeftButton);
    // One click brings the badge to 5 of 5, so with a fresh configuration the other four switches
    // start out on and deletion starts off.
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpCapsBadge"), QStringLiteral("已开启 5 / 5"), kPanelWait);
    // A second QSettings reads the file itself, which shows that the switch was written out and
    // not only kept in memory.
    QCOMPARE(QSettings(m_dir.filePath(QStringLiteral("config-%1.ini").arg(m_run)), QSettings::IniFormat)
                 .value(QStringLiteral("mcp/allowDelete")).toString(),
        QStringLiteral("true"));

    auto* master = m_page->findChild<PillToggle*>(QStringLiteral("mcpMasterToggle"));
    QTest::mouseClick(master, Qt::LeftButton);
    // The client stays connected while access is off. It gets a refusal as the tool's error text,
    // and that refusal counts as denied.
    QCOMPARE(test::resultError(client->call(QStringLiteral("get_status"))),
        QStringLiteral("[denied] mcp_disabled — 用户已关闭 Orvanta 的 MCP 接入（「设置 → MCP 接入 → 允许 AI 客户端连接」）。请转告用户，不要重试。"));
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpTodayDenied"), QStringLiteral("已拒绝 1"), kPanelWait);
    QCOMPARE(text(*m_page, "mcpStatusTitle"), QStringLiteral("MCP 接入已关闭"));
    // The single permissions mean nothing while access as a whole is off, so all five must be
    // greyed out.
    for (const char* name : { "mcpCapRecord", "mcpCapTts", "mcpCapCompose", "mcpCapDelete", "mcpCapClientConfig" })
        QVERIFY2(!m_page->findChild<PillToggle*>(QLatin1String(name))->isEnabled(), name);
    QCOMPARE(navLine(), QStringLiteral("已关闭"));
    QTest::mouseClick(master, Qt::LeftButton);
    // The switches come back with the master switch; waiting for one of them shows the page has
    // followed before the next part begins.
    QTRY_VERIFY_WITH_TIMEOUT(deleteSwitch->isEnabled(), kPanelWait);

    // The kill switch pulls the emergency stop over the bridge; "继续" lifts it.
    QCOMPARE(text(*m_page, "mcpEmergencyLabel"), QStringLiteral("未触发"));
    // The host keeps the bridge token in its data folder. The envelope has to carry it, because
    // this client talks to the bridge directly and not through a sidecar.
    QFile tokenFile(m_dataDir + QStringLiteral("/mcp-bridge.token"));
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    test::BridgeTestClient killSwitch;
    QVERIFY(killSwitch.connectTo());
    QJsonObject envelope = test::envelope(QStringLiteral("emergency_stop"), {}, tokenFile.readAll(), 9, {},
        { { "name", "tamsel-killswitch" } });
    // Source and reason are put beside the request's arguments, at the top level of the envelope.
    // The source is the name that the label shows below.
    envelope.insert(QStringLiteral("source"), QStringLiteral("tamsel"));
    envelope.insert(QStringLiteral("reason"), QStringLiteral("hotkey"));
    killSwitch.send(envelope);
    QVERIFY(killSwitch.nextReply(kPanelWait).has_value());
    // U+2068 and U+2069 isolate the source, so its writing direction cannot affect the words
    // around it.
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpEmergencyLabel"), QString::fromUtf16(u"已暂停 AI 录制（来源 \u2068tamsel\u2069），等你确认后才能继续"), kPanelWait);
    auto* label = m_page->findChild<QLabel*>(QStringLiteral("mcpEmergencyLabel"));
    QVERIFY(label->styleSheet().contains(UiStyle::palette().danger));
    QVERIFY(label->styleSheet().contains(QStringLiteral("font-weight:700;")));
    auto* resume = m_page->findChild<QPushButton*>(QStringLiteral("mcpEmergencyResumeButton"));
    QVERIFY(resume->isVisible() && resume->isEnabled());
    // Counted before the click, so that the larger count afterwards shows the click itself
    // published something.
    const qint64 before = m_host->bus->eventsAfter(0, 100000, nullptr).size();
    QTest::mouseClick(resume, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpEmergencyLabel"), QStringLiteral("未触发"), kPanelWait);
    bool resumed = false;
    for (const mcp::McpEvent& event : m_host->bus->eventsAfter(0, 100000, nullptr))
        resumed = resumed || event.type == QLatin1String("resumed_by_user");
    QVERIFY(resumed);
    QVERIFY(m_host->bus->eventsAfter(0, 100000, nullptr).size() > before);
    // The button belongs to a standing emergency stop only, so it has to go together with it.
    QVERIFY(!resume->isVisible());
}

void TestMcpPanel::clientsAndTheAuditLog()
{
    auto first = startClient(QStringLiteral("codex"));
    auto second = startClient(QStringLiteral("<b>x</b><a href=\"y\">z</a>"));
    QVERIFY(first && second);
    QVERIFY(!first->call(QStringLiteral("get_status")).isEmpty());
    QVERIFY(!second->call(QStringLiteral("get_status")).isEmpty());
    // A tool that does not exist still gets a reply, and leaves the failed row that the result
    // filter needs further down.
    QVERIFY(!second->call(QStringLiteral("no_such_tool")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpClientsBadge"), QStringLiteral("2 在线"), kPanelWait);
    QTRY_COMPARE_WITH_TIMEOUT(clientNames().size(), 2, kPanelWait);

    // The hostile name is shown as it is, in plain text, set apart from the row's words.
    QLabel* hostile = nullptr;
    for (QLabel* name : clientNames()) {
        if (name->text().contains(QStringLiteral("<b>")))
            hostile = name;
    }
    QVERIFY(hostile);
    QCOMPARE(hostile->text(), isolatedText(QStringLiteral("<b>x</b><a href=\"y\">z</a>")));
    QCOMPARE(hostile->textFormat(), Qt::PlainText);

    // "断开" on codex turns its row offline; its next call brings it back online.
    const McpClientRow codex = [this] {
        for (const McpClientRow& row : m_window->settings()->mcpBackend()->clients()) {
            if (row.name == QLatin1String("codex"))
                return row;
        }
        return McpClientRow();
    }();
    // The button's object name ends in the row's id, which is known only at run time; that is why
    // the row was looked up by name first.
    auto* disconnect = m_page->findChild<QPushButton*>(QStringLiteral("mcpClientDisconnect_%1").arg(codex.id));
    QVERIFY(disconnect);
    QTest::mouseClick(disconnect, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpClientsBadge"), QStringLiteral("1 在线"), kPanelWait);
    // Stays false when the codex row is missing as well as when its text is wrong, so both fail
    // the check below.
    bool offline = false;
    for (QLabel* name : clientNames()) {
        if (name->text() == isolatedText(QStringLiteral("codex"))) {
            const QString meta = name->parentWidget()->findChild<QLabel*>(QStringLiteral("mcpClientMeta"))->text();
            offline = QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("(.* · )?离线 · \\d\\d:\\d\\d:\\d\\d"))).match(meta).hasMatch();
        }
    }
    QVERIFY(offline);
    // Disconnecting did not end the sidecar's process, so the same client can simply call again.
    QVERIFY(!first->call(QStringLiteral("get_status")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpClientsBadge"), QStringLiteral("2 在线"), kPanelWait);
    // Still two rows: the client that came back takes up its old row and does not add a third.
    QTRY_COMPARE_WITH_TIMEOUT(clientNames().size(), 2, kPanelWait);

    // Filters: failures only, text without regard to case, and no match at all.
    auto* table = m_page->findChild<QTableWidget*>(QStringLiteral("mcpAuditTable"));
    auto* resultFilter = m_page->findChild<QComboBox*>(QStringLiteral("mcpAuditResultFilter"));
    auto* filter = m_page->findChild<QLineEdit*>(QStringLiteral("mcpAuditFilter"));
    // Four calls have been made by now, two by each client, the unknown tool included.
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() >= 4, kPanelWait);
    // Entry 2 shows failures only and entry 0 shows everything again.
    resultFilter->setCurrentIndex(2);
    // Without this check the loop below would also pass on an empty table.
    QVERIFY(table->rowCount() >= 1);
    for (int row = 0; row < table->rowCount(); ++row)
        QVERIFY(table->item(row, 4)->text() != QStringLiteral("成功"));
    resultFilter->setCurrentIndex(0);
    // The blanks and capitals are deliberate: the filter has to trim its text and ignore case to
    // find "codex", whose two calls give at least two rows.
    filter->setText(QStringLiteral("  CODEX "));
    QVERIFY(table->rowCount() >= 2);
    for (int row = 0; row < table->rowCount(); ++row)
        QCOMPARE(table->item(row, 1)->text(), isolatedText(QStringLiteral("codex")));
    filter->setText(QStringLiteral("nothing-matches-this"));
    // With no match the table gives way to a sentence, and clearing the filter brings it back.
    QVERIFY(!table->isVisible());
    QCOMPARE(text(*m_page, "mcpAuditEmpty"), QStringLiteral("没有符合筛选条件的记录"));
    filter->clear();
    QVERIFY(table->isVisible());
}

void TestMcpPanel::eightBusyClientsKeepTheWindowResponsive()
{
    // The sidecars belong to this list, so they end when the function returns, before cleanup
    // takes down the host.
    std::vector<std::unique_ptr<test::McpSidecarClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(startClient(QStringLiteral("bench-%1").arg(i)));
        QVERIFY(clients.back());
    }
    // Measuring starts only when all eight are online, so the cost of starting them does not show
    // up in the heartbeat.
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpClientsBadge"), QStringLiteral("8 在线"), kPanelWait);
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    // Entry i is the id of the one call client i has outstanding. A new call replaces it as soon
    // as the old one is answered.
    QList<int> pending;
    // startCall does not wait for the reply, so eight calls overlap from the start.
    for (auto& client : clients)
        pending.append(client->startCall(QStringLiteral("get_status")));
    int calls = 0;
    // The time is checked between rounds, so a round that has begun is finished and each client
    // has made the same number of calls.
    while (timer.elapsed() < 5000) {
        for (size_t i = 0; i < clients.size(); ++i) {
            QVERIFY(!clients[i]->result(pending[int(i)], kPanelWait).isEmpty());
            ++calls;
            pending[int(i)] = clients[i]->startCall(QStringLiteral("get_status"));
        }
    }
    // Collects the last call of each client. These eight are not in the counter, which grows only
    // inside the timed loop.
    for (size_t i = 0; i < clients.size(); ++i)
        QVERIFY(!clients[i]->result(pending[int(i)], kPanelWait).isEmpty());
    heartbeat.stop();
    qInfo("%d calls in %lld ms, worst heartbeat delay %lld ms", calls, timer.elapsed(), heartbeat.worstDelayMs());
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
    // For example, 100 full rounds give calls = 800, and with the last eight replies the page has
    // to show 808.
    QTRY_COMPARE_WITH_TIMEOUT(text(*m_page, "mcpTodayCalls"), QStringLiteral("今日调用 %1").arg(calls + 8), kPanelWait);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The tray desktop is not used here. The factory passes on only whether the desktop is there,
    // which initTestCase turns into a skip.
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "pulseaudio" },
        [](test::TrayDesktop*, bool haveX) { return std::make_unique<TestMcpPanel>(haveX); });
}

#include "tst_mcp_panel.moc"
