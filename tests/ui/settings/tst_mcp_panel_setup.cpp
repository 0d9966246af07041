// The MCP page's one-click setup and configuration snippets over the real backend and the real
// client-setup engine, on an installed copy of the sidecar in a temporary home (normal mode):
// the files written are read back byte for byte, the clipboard through xclip, and the snippets of
// a hostile folder name by jq, Python's tomllib and sh. Also the backend's own rules over real
// parts: the switch store in config.ini, the client registry and the audit fallback.
#include "clientsetup/GuidanceBlock.h"
#include "clientsetup/SetupWorker.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpSettingsStore.h"
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/PillToggle.h"
#include "ui/settings/McpClientSnippets.h"
#include "ui/settings/McpComponentsBackend.h"
#include "ui/settings/McpPanelKit.h"
#include "ui/settings/McpSettingsPage.h"
#include "ui/kit/UiStyle.h"

#include <QClipboard>

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <optional>

#include <sys/stat.h>

using namespace orvanta;

namespace {

// A missing or unreadable file gives the same empty array as an empty one, so a comparison with
// expected content fails instead of crashing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the folders above the file first. The result of mkpath() need not be checked, because
// without the folder the open fails and the function returns false.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Standard output and exit code of a helper fed `input`.
QPair<QByteArray, int> run(const QString& program, const QStringList& args, const QByteArray& input = {},
    const QString& dir = {})
{
    QProcess process;
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    process.start(program, args);
    // The -1 keeps a helper that is not installed apart from one that ran, as callers compare the
    // code with 0.
    if (!process.waitForStarted(10000))
        return { "not started", -1 };
    process.write(input);
    // Closing the channel gives the helper its end of input. jq and sys.stdin.read() would
    // otherwise keep waiting for more.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return { process.readAllStandardOutput(), process.exitCode() };
}

// Null when no button has that name. The callers use the result directly, so names must match
// those set by the page.
QPushButton* button(QWidget& root, const QString& name)
{
    return root.findChild<QPushButton*>(name);
}

// What the backend answers through its callback; nothing when it does not answer in time.
template <typename T, typename Ask> std::optional<T> answerOf(Ask ask)
{
    // The callback is bound to this object and writes to a local variable. The context ends with
    // the function, so an answer that comes too late has nobody to be delivered to.
    QObject context;
    std::optional<T> answer;
    ask(&context, [&answer](T value) { answer = std::move(value); });
    // The result of the wait is dropped on purpose: a timeout leaves the optional empty, and the
    // callers check that.
    static_cast<void>(QTest::qWaitFor([&answer] { return answer.has_value(); }, 20000));
    return answer;
}

// About 60 MiB of ~/.claude.json as Claude Code writes it: many indented project entries, the
// other client's server last.
QByteArray bigClaudeJson()
{
    QByteArray out = "{\n  \"numStartups\": 412,\n  \"projects\": {\n";
    const QByteArray entry = "      \"allowedTools\": [\"Bash(git status)\", \"Read\", \"Edit\"],\n"
                             "      \"history\": [{\"display\": \"请帮我看看这个测试为什么失败，顺便整理一下日志输出\"}],\n"
                             "      \"hasTrustDialogAccepted\": true\n    },\n";
    // Entries are added until the text reaches 62,914,560 bytes, so it overshoots by less than one
    // entry. The running number keeps the project keys distinct.
    for (int i = 0; out.size() < 60 * 1048576; ++i)
        out += "    \"/home/user/work/project-" + QByteArray::number(i) + "\": {\n" + entry;
    // Each entry ends with a comma, so "/last" is needed to close the object as valid JSON. With
    // "mcpServers" at the very end, a reader has to get through the whole file to find it.
    out += "    \"/last\": {}\n  },\n  \"mcpServers\": {\n    \"other\": {\"command\": \"npx\", \"args\": []}\n  }\n}\n";
    return out;
}

} // namespace

// The setup worker is made once and serves all tests, while init() builds a new store, registry,
// backend and page for each, and cleanup() takes them down in reverse. Tests click the page or
// call the backend, then wait for the outcome, since setup work is answered later through the
// event loop. Files under the home folder are cleared between tests, but config.ini is not.
class TestMcpPanelSetup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void switchesGoThroughTheStore();
    void clientOrderAndNeutralAnswers();
    void codexInstallUpToDateAndRemove();
    void claudeDesktopAndBrokenRules();
    void unknownTargetAndNoEnvironment();
    void copyPutsTheExactSnippetOnTheClipboard();
    void hostileFolderGivesSafeSnippets();
    void onlineClientsAndShortPaths();
    void bigAndOddClientFilesLeaveThePageResponsive();

private:
    McpComponentsBackend* makeBackend(const QString& sidecar);

    QString m_home;
    QString m_installed;
    // The order of these members matters: they are destroyed from the last to the first, so the
    // page goes before the backend and the backend before the parts it only borrows.
    std::unique_ptr<mcp::clientsetup::SetupWorker> m_worker;
    std::unique_ptr<mcp::McpSettingsStore> m_store;
    std::unique_ptr<mcp::McpClientRegistry> m_registry;
    std::unique_ptr<McpComponentsBackend> m_backend;
    std::unique_ptr<McpSettingsPage> m_page;
    // How often the backend has called refreshClientSetupHintsHook since init().
    int m_hints = 0;
};

void TestMcpPanelSetup::initTestCase()
{
    // The home folder must already be a temporary one when this runs, because init() deletes
    // client folders below it.
    m_home = QDir::homePath();
    Singleton<ConfigManager>::instance().load(m_home + QStringLiteral("/config.ini"));
    m_installed = m_home + QStringLiteral("/opt/orvanta");
    // A one-line script will do, since the tests check where the sidecar's path turns up and not
    // what it prints.
    QVERIFY(writeFile(m_installed + QStringLiteral("/orvanta-mcp"), "#!/bin/sh\n"));
    m_worker = std::make_unique<mcp::clientsetup::SetupWorker>();
}

McpComponentsBackend* TestMcpPanelSetup::makeBackend(const QString& sidecar)
{
    McpComponentsBackend::Parts parts;
    // The store and the registry are handed over as plain pointers, so they must exist before this
    // call and outlive the backend. The result is borrowed as well: m_backend owns it, and a
    // further call replaces it.
    parts.settings = m_store.get();
    parts.registry = m_registry.get();
    parts.sidecarPath = sidecar;
    parts.serverName = QStringLiteral("orvanta");
    parts.setupWorker = m_worker.get();
    m_backend = std::make_unique<McpComponentsBackend>(parts, nullptr);
    // Copied so that the provider carries its own values and can be called at any later time
    // without reaching into the test object.
    const QString home = m_home;
    m_backend->clientSetupEnvProvider = [home, sidecar] {
        mcp::clientsetup::Env env;
        env.home = home;
        env.sidecarPath = sidecar;
        return env;
    };
    m_backend->refreshClientSetupHintsHook = [this] { ++m_hints; };
    return m_backend.get();
}

void TestMcpPanelSetup::init()
{
    m_hints = 0;
    // Gives every test clients that are not set up yet, whatever files the test before it left. A
    // folder that does not exist is no problem here.
    for (const char* folder : { "/.codex", "/.claude", "/.config/Claude", "/.cursor" })
        QDir(m_home + QLatin1String(folder)).removeRecursively();
    QFile::remove(m_home + QStringLiteral("/.claude.json"));
    m_store = std::make_unique<mcp::McpSettingsStore>();
    m_registry = std::make_unique<mcp::McpClientRegistry>();
    makeBackend(m_installed + QStringLiteral("/orvanta-mcp"));
    m_page = std::make_unique<McpSettingsPage>(m_backend.get(), nullptr);
    // Says yes in place of the question before a removal. Tests that care about the question put
    // in their own hook.
    m_page->confirmRemoveHook = [](const QString&, bool) { return true; };
    m_page->resize(900, 2400);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
}

void TestMcpPanelSetup::cleanup()
{
    // The page uses the backend, and the backend uses the registry and the store, so each user
    // goes before what it uses.
    m_page.reset();
    m_backend.reset();
    m_registry.reset();
    m_store.reset();
}

// A click writes the switch under [mcp] of config.ini and the badge follows through changed();
// Tts and Delete reach their own capabilities, not the ones of their positions.
void TestMcpPanelSetup::switchesGoThroughTheStore()
{
    auto* toggle = m_page->findChild<PillToggle*>(QStringLiteral("mcpCapDelete"));
    auto* badge = m_page->findChild<QLabel*>(QStringLiteral("mcpCapsBadge"));
    QVERIFY(toggle && badge);
    // With the defaults only deletion is off, hence four of five.
    QCOMPARE(badge->text(), QStringLiteral("已开启 4 / 5"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(m_store->load().allowDelete, true);
    // Read by a separate QSettings from the file itself, so a value that was changed only in
    // memory would not pass.
    QCOMPARE(QSettings(m_home + QStringLiteral("/config.ini"), QSettings::IniFormat).value(QStringLiteral("mcp/allowDelete")).toString(),
        QStringLiteral("true"));
    QTRY_COMPARE(badge->text(), QStringLiteral("已开启 5 / 5"));
    m_backend->setCapability(McpCap::Tts, false);
    QCOMPARE(m_store->load().allowTts, false);
    // Compose is looked at as well, to show that switching Tts off did not land on another
    // capability.
    QCOMPARE(m_store->load().allowCompose, true);
    QTRY_COMPARE(badge->text(), QStringLiteral("已开启 4 / 5"));
    // Puts the defaults back: config.ini and the loaded configuration outlive this test, and
    // init() does not reset them.
    m_backend->setCapability(McpCap::Tts, true);
    m_backend->setCapability(McpCap::Delete, false);
    QCOMPARE(capabilityFor(McpCap::ClientConfig), mcp::Capability::ClientConfig);
    QCOMPARE(capabilityFor(McpCap::Compose), mcp::Capability::Compose);
}

void TestMcpPanelSetup::clientOrderAndNeutralAnswers()
{
    m_registry->touch(1, QStringLiteral("beta"), {}, {}, 0);
    m_registry->touch(2, QStringLiteral("alpha"), {}, {}, 0);
    m_registry->touch(3, QStringLiteral("gamma"), {}, {}, 0);
    m_registry->markDisconnected(1);
    // Keeps the two disconnection times apart, since the expected order depends on which client
    // left last.
    QTest::qWait(20);
    m_registry->markDisconnected(3);
    QStringList order;
    for (const McpClientRow& row : m_backend->clients())
        order.append(row.name);
    // Connected clients come first, then the disconnected ones with the latest departure on top:
    // alpha is still there, gamma left after beta.
    QCOMPARE(order, QStringList({ "alpha", "gamma", "beta" }));

    // Without an open audit store and a dispatcher there is nothing to list; without a store the
    // switches have their defaults and changes go nowhere.
    QVERIFY(m_backend->recentAudit(0).isEmpty());
    QVERIFY(m_backend->recentAudit(-1).isEmpty());
    // Built from empty parts, so it has no store, registry, audit or worker at all, and every call
    // below must cope with that.
    McpComponentsBackend bare({}, nullptr);
    QSignalSpy changed(&bare, &McpSettingsBackend::changed);
    bare.setMaster(false);
    QCOMPARE(bare.capabilities().enabled, true);
    QCOMPARE(bare.capabilities().allowDelete, false);
    QVERIFY(!bare.emergencyLatched());
    QVERIFY(!bare.serverRunning());
    QCOMPARE(bare.toolCount(), 0);
    bare.resumeEmergency();
    // The spy has watched both setMaster() and resumeEmergency(); together they emit the signal
    // once.
    QCOMPARE(changed.count(), 1);
}

void TestMcpPanelSetup::codexInstallUpToDateAndRemove()
{
    // The result line is waited out twice below: three seconds instead of eight.
    m_page->setSetupResultLinger(3000, 3000);
    QSignalSpy changed(m_backend.get(), &McpSettingsBackend::changed);
    // The status text has several lines. The first one is the state, and the lines after it are
    // cut off here and below.
    QTRY_COMPARE(m_page->setupStatusText(QStringLiteral("codex")).section(QLatin1Char('\n'), 0, 0), QStringLiteral("未接入"));
    QTest::mouseClick(button(*m_page, QStringLiteral("mcpSetupAction_codex")), Qt::LeftButton);
    // The row takes no second click while its files are written.
    QVERIFY(!button(*m_page, QStringLiteral("mcpSetupAction_codex"))->isEnabled());
    QTRY_COMPARE(m_page->setupResultText(), QStringLiteral("已接入 Codex —— 重启 Codex 后即可使用"));
    // Compared in full, including the absence of a final line break. The snippet offered for
    // copying does end with one.
    QCOMPARE(readFile(m_home + QStringLiteral("/.codex/config.toml")),
        QByteArray("[mcp_servers.orvanta]\ncommand = \"") + m_installed.toUtf8() + "/orvanta-mcp\"\nargs = []");
    // init() removed the folder, so this file holds nothing but the written rules. A change to
    // their wording changes the size and needs a new number here.
    QCOMPARE(readFile(m_home + QStringLiteral("/.codex/AGENTS.md")).size(), 937);
    auto* result = m_page->findChild<QLabel*>(QStringLiteral("mcpSetupResult"));
    QVERIFY(result->styleSheet().contains(UiStyle::palette().successSoft));
    // Counted once, for the setup that wrote files. The repeat below must leave it at 1.
    QCOMPARE(m_hints, 1);
    QVERIFY(changed.count() >= 1);
    QTRY_COMPARE(m_page->setupStatusText(QStringLiteral("codex")).section(QLatin1Char('\n'), 0, 0), QStringLiteral("已接入"));
    QCOMPARE(m_page->findChild<QLabel*>(QStringLiteral("mcpSetupBadge"))->text(), QStringLiteral("已接入 1 / 4"));
    QCOMPARE(button(*m_page, QStringLiteral("mcpSetupAction_codex"))->text(), QStringLiteral("重新写入"));
    QVERIFY(button(*m_page, QStringLiteral("mcpSetupAction_codex"))->isEnabled());
    // The line goes after its time.
    QTRY_COMPARE_WITH_TIMEOUT(m_page->setupResultText(), QString(), 20000);

    // Up to date: nothing written, the hints stay, the targets are still read again.
    const int before = int(changed.count());
    QTest::mouseClick(button(*m_page, QStringLiteral("mcpSetupAction_codex")), Qt::LeftButton);
    QTRY_COMPARE(m_page->setupResultText(), QStringLiteral("Codex 已经是最新的，没有改动"));
    QCOMPARE(m_hints, 1);
    // Exactly one more, although nothing was written: that signal is what makes listeners read the
    // targets again.
    QCOMPARE(changed.count(), before + 1);

    QPushButton* remove = button(*m_page, QStringLiteral("mcpSetupRemove_codex"));
    QVERIFY(remove->isVisible());
    QString asked;
    m_page->confirmRemoveHook = [&asked](const QString& name, bool withRules) {
        // The bool is formatted as a number, so "Codex|1" below means that the question also spoke
        // of the rules.
        asked = QStringLiteral("%1|%2").arg(name).arg(withRules);
        return true;
    };
    QTRY_VERIFY(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    // No waiting here, because the hook is called while the click is being handled.
    QCOMPARE(asked, QStringLiteral("Codex|1"));
    QTRY_VERIFY(m_page->setupResultText().startsWith(QStringLiteral("已从 Codex")));
    const QString text = m_page->setupResultText();
    QVERIFY2(text.startsWith(QStringLiteral("已从 Codex 移除 Orvanta —— 重启 Codex 后生效。改动前的文件已备份：")), qPrintable(text));
    // The message ends with the backup paths, joined by "、". Two are expected, as the setup had
    // written both config.toml and AGENTS.md.
    const QStringList backups = text.section(QStringLiteral("备份："), 1).split(QStringLiteral("、"));
    QCOMPARE(backups.size(), 2);
    for (const QString& backup : backups) {
        QVERIFY2(QFileInfo(backup).isFile(), qPrintable(backup));
        QCOMPARE(QFileInfo(backup).absolutePath(), m_home + QStringLiteral("/.codex"));
    }
    QTRY_COMPARE(m_page->findChild<QLabel*>(QStringLiteral("mcpSetupBadge"))->text(), QStringLiteral("已接入 0 / 4"));

    // A cancelled question changes nothing and shows nothing.
    QTRY_VERIFY(button(*m_page, QStringLiteral("mcpSetupAction_codex"))->isEnabled());
    // Set up again, so that the cancelled removal has something it could have removed.
    QTest::mouseClick(button(*m_page, QStringLiteral("mcpSetupAction_codex")), Qt::LeftButton);
    QTRY_COMPARE(m_page->setupResultText(), QStringLiteral("已接入 Codex —— 重启 Codex 后即可使用"));
    const QByteArray installed = readFile(m_home + QStringLiteral("/.codex/config.toml"));
    m_page->confirmRemoveHook = [](const QString&, bool) { return false; };
    // The success line must be gone first. Only then does an empty result after the click show
    // that cancelling displays nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_page->setupResultText(), QString(), 20000);
    QTest::mouseClick(button(*m_page, QStringLiteral("mcpSetupRemove_codex")), Qt::LeftButton);
    QCOMPARE(m_page->setupResultText(), QString());
    QCOMPARE(readFile(m_home + QStringLiteral("/.codex/config.toml")), installed);
}

void TestMcpPanelSetup::claudeDesktopAndBrokenRules()
{
    QPushButton* desktopAction = button(*m_page, QStringLiteral("mcpSetupAction_claude_desktop"));
    // The button becomes usable only when the first reading of the targets has come back.
    QTRY_VERIFY(desktopAction->isEnabled());
    QTest::mouseClick(desktopAction, Qt::LeftButton);
    QTRY_COMPARE(m_page->setupResultText(), QStringLiteral("已接入 Claude Desktop —— 重启 Claude Desktop 后即可使用"));
    // Taken from the environment and not from m_home, so the test needs XDG_CONFIG_HOME to be set.
    const QString desktop = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Claude/claude_desktop_config.json");
    const QByteArray json = readFile(desktop);
    QVERIFY2(json.contains("orvanta-mcp"), json.constData());

    // The block has its opening mark but no closing one, so nobody can tell where it ends and the
    // user's own lines go on.
    QVERIFY(writeFile(m_home + QStringLiteral("/.claude/CLAUDE.md"),
        "# mine\n" + mcp::guidance::blockBegin().toUtf8() + " v1 -->\nhalf a block\n"));
    // The page read the targets before this file existed, so it has to be told to look again.
    m_page->refreshSetupStatus();
    QPushButton* action = button(*m_page, QStringLiteral("mcpSetupAction_claude_code"));
    QPushButton* remove = button(*m_page, QStringLiteral("mcpSetupRemove_claude_code"));
    QTRY_VERIFY(!action->toolTip().isEmpty());
    QVERIFY(!action->isEnabled());
    // Removing is refused just like writing, because cutting out a block without an end could take
    // the user's text along.
    QVERIFY(!remove->isEnabled());
    QCOMPARE(action->toolTip(), QStringLiteral("规则文件里 Orvanta 那一段标记不完整，为免吞掉你的内容不会改写"));
}

void TestMcpPanelSetup::unknownTargetAndNoEnvironment()
{
    QSignalSpy changed(m_backend.get(), &McpSettingsBackend::changed);
    // Turns the callback interface into a plain call that returns the result, or nothing if no
    // answer came in time.
    const auto setUp = [this](const QString& target) {
        return answerOf<McpSetupResult>([this, target](QObject* context, std::function<void(McpSetupResult)> done) {
            m_backend->runClientSetup(target, false, context, std::move(done));
        });
    };
    std::optional<McpSetupResult> result = setUp(QStringLiteral("vscode"));
    QVERIFY(result);
    // An unknown target is still answered, with ok false and the name given back in the message,
    // so a caller is not left waiting.
    QCOMPARE(result->message, QStringLiteral("不认识的客户端：vscode"));
    QVERIFY(!result->ok);
    const std::optional<QList<McpSetupTargetRow>> rows = answerOf<QList<McpSetupTargetRow>>(
        [this](QObject* context, std::function<void(QList<McpSetupTargetRow>)> done) {
            m_backend->readClientSetupTargets(context, std::move(done));
        });
    QVERIFY(rows);
    QCOMPARE(rows->size(), 4);
    QCOMPARE(rows->at(2).guidanceVersion, -1);
    // A backend without a provider has no environment to work in, and reports the MCP service as
    // not started.
    m_backend->clientSetupEnvProvider = nullptr;
    result = setUp(QStringLiteral("codex"));
    QVERIFY(result);
    QCOMPARE(result->message, QStringLiteral("接入功能不可用（MCP 服务没有启动）"));
    // Neither refused setup may report a change. The wait for exactly one signal further down
    // relies on starting from zero.
    QCOMPARE(changed.count(), 0);
    m_page->refreshSetupStatus();
    QTRY_VERIFY(m_page->findChild<QLabel*>(QStringLiteral("mcpSetupUnavailable"))->isVisible());
    QCOMPARE(m_page->setupStatusText(QStringLiteral("cursor")), QStringLiteral("不可用\n接入状态暂不可用"));

    // A page that has gone takes its pending answers with it.
    m_backend->clientSetupEnvProvider = [home = m_home, sidecar = m_installed + QStringLiteral("/orvanta-mcp")] {
        return mcp::clientsetup::Env { home, sidecar, false };
    };
    bool answered = false;
    {
        // Destroyed at the end of this block, before the event loop has run again, so both
        // requests are still unanswered when their context disappears.
        QObject gone;
        m_backend->readClientSetupTargets(&gone, [&answered](const QList<McpSetupTargetRow>&) { answered = true; });
        m_backend->runClientSetup(QStringLiteral("cursor"), false, &gone, [&answered](const McpSetupResult&) { answered = true; });
    }
    // The backend hears of the setup's end, and would answer the page right after.
    QTRY_COMPARE(changed.count(), 1);
    // Losing the one who asked stops only the answer. The setup itself is carried through and its
    // file is written.
    QVERIFY(QFileInfo::exists(m_home + QStringLiteral("/.cursor/mcp.json")));
    QVERIFY(!answered);
}

void TestMcpPanelSetup::copyPutsTheExactSnippetOnTheClipboard()
{
    // Puts the text on the real clipboard, where another process can fetch it.
    m_page->copyHook = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    QTest::mouseClick(button(*m_page, QStringLiteral("mcpSnippetTabCodex")), Qt::LeftButton);
    QTest::mouseClick(button(*m_page, QStringLiteral("mcpConfigCopyButton")), Qt::LeftButton);
    auto* hint = m_page->findChild<QLabel*>(QStringLiteral("mcpConfigCopyHint"));
    QCOMPARE(hint->text(), QStringLiteral("已复制"));
    // The copied text opens with a comment naming the file it belongs in and ends with a line
    // break, unlike the file that the setup writes itself.
    const QByteArray expected = "# ~/.codex/config.toml\n[mcp_servers.orvanta]\ncommand = \"" + m_installed.toUtf8()
        + "/orvanta-mcp\"\nargs = []\n";
    // xclip asks this process, which must keep answering: read it from a second thread's wait.
    QByteArray clip;
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    // The macro keeps the event loop running while it waits. waitForFinished() would block the
    // very thread that has to hand the clipboard's content to xclip, and both would wait until the
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 20000);
    clip = xclip.readAllStandardOutput();
    QCOMPARE(clip, expected);
    QTRY_COMPARE_WITH_TIMEOUT(hint->text(), QString(), 10000);
    QVERIFY(m_page->findChild<QLabel*>(QStringLiteral("mcpSidecarPathLabel"))->text().startsWith(QStringLiteral("sidecar 位置：")));
}

// A folder name with a double quote, a back-slash and "$(touch x)": the JSON snippets parse with
// jq, the Codex one with tomllib, and the command line run by sh names the path unchanged and
// runs nothing.
void TestMcpPanelSetup::hostileFolderGivesSafeSnippets()
{
    // The name also has blanks and single quotes, and its double quote is unpaired, so wrapping
    // the path in either kind of quotes without escaping would break.
    const QString folder = m_home + QStringLiteral("/odd \"name\\ $(touch x) 'q'");
    const QString sidecar = folder + QStringLiteral("/orvanta-mcp");
    QVERIFY(writeFile(sidecar, "#!/bin/sh\n"));
    m_page->setBackend(makeBackend(sidecar));

    m_page->setSnippetTab(McpSettingsPage::SnippetTab::Json);
    // With -r jq prints the decoded string without quotes or escapes, so it can be compared with
    // the path directly. trimmed() takes only the line break, as the path ends in a letter.
    auto parsed = run(QStringLiteral("jq"), { QStringLiteral("-r"), QStringLiteral(".mcpServers.orvanta.command") },
        m_page->currentSnippet().toUtf8());
    QCOMPARE(parsed.second, 0);
    QCOMPARE(QString::fromUtf8(parsed.first).trimmed(), sidecar);

    m_page->setSnippetTab(McpSettingsPage::SnippetTab::Codex);
    // tomllib belongs to Python's standard library from version 3.11 on, so python3 must be at
    // least that.
    parsed = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral("import sys,tomllib; print(tomllib.loads(sys.stdin.read())['mcp_servers']['orvanta']['command'])") },
        m_page->currentSnippet().toUtf8());
    QCOMPARE(parsed.second, 0);
    QCOMPARE(QString::fromUtf8(parsed.first).trimmed(), sidecar);

    m_page->setSnippetTab(McpSettingsPage::SnippetTab::ClaudeCode);
    const QString snippet = m_page->currentSnippet();
    // This snippet holds a command line followed by JSON. The folder name has no brace, so the
    // first one found opens the JSON.
    const QString json = snippet.mid(snippet.indexOf(QLatin1Char('{')));
    parsed = run(QStringLiteral("jq"), { QStringLiteral("-r"), QStringLiteral(".mcpServers.orvanta.command") }, json.toUtf8());
    QCOMPARE(parsed.second, 0);
    QCOMPARE(QString::fromUtf8(parsed.first).trimmed(), sidecar);
    QString line = snippet.section(QLatin1Char('\n'), 1, 1);
    QVERIFY(line.startsWith(QStringLiteral("claude mcp add orvanta --scope user -- ")));
    // The first six characters are the word "claude". With printf in its place the shell splits
    // and unquotes the line as usual, but the arguments are printed one per line.
    line.replace(0, 6, QStringLiteral("printf '%s\\n'"));
    const QString work = m_home + QStringLiteral("/shellrun");
    QDir().mkpath(work);
    // Run in an empty folder of its own: if the shell did execute "touch x", the file would appear
    // there and the listing below would not be empty.
    parsed = run(QStringLiteral("sh"), { QStringLiteral("-c"), line }, {}, work);
    QCOMPARE(parsed.second, 0);
    // The output ends with a line break, so the last section is empty and the one before it is the
    // last argument, the path.
    QCOMPARE(QString::fromUtf8(parsed.first).section(QLatin1Char('\n'), -2, -2), sidecar);
    QCOMPARE(QDir(work).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // An ordinary path gives the plain texts.
    const mcp::McpClientSnippets plain = mcp::McpClientSnippets::make(QStringLiteral("orvanta"), QStringLiteral("/opt/o/orvanta-mcp"));
    QCOMPARE(plain.claudeCode.section(QLatin1Char('\n'), 1, 1),
        QStringLiteral("claude mcp add orvanta --scope user -- \"/opt/o/orvanta-mcp\""));
    QCOMPARE(plain.json,
        QStringLiteral("{\n  \"mcpServers\": {\n    \"orvanta\": {\n      \"command\": \"/opt/o/orvanta-mcp\",\n      \"args\": [],\n"
                       "      \"env\": {}\n    }\n  }\n}\n"));
}

// Which connected names count for a setup target, and paths under the home folder (the prefix
// compared exactly: a neighbour whose name only starts with the home's stays whole).
void TestMcpPanelSetup::onlineClientsAndShortPaths()
{
    using mcppanel::clientOnlineFor;
    // Names match regardless of case and of "_" against a blank. Sharing the word "Claude" is not
    // enough, further words after "Codex" do no harm, and a target that is not known matches
    // nothing, not even its own name.
    QVERIFY(clientOnlineFor(QStringLiteral("claude_code"), { QStringLiteral("Claude Code") }));
    QVERIFY(clientOnlineFor(QStringLiteral("claude_code"), { QStringLiteral("claude_code") }));
    QVERIFY(clientOnlineFor(QStringLiteral("claude_desktop"), { QStringLiteral("CLAUDE-AI") }));
    QVERIFY(!clientOnlineFor(QStringLiteral("claude_code"), { QStringLiteral("Claude Desktop") }));
    QVERIFY(clientOnlineFor(QStringLiteral("codex"), { QStringLiteral("Codex CLI preview") }));
    QVERIFY(!clientOnlineFor(QStringLiteral("vscode"), { QStringLiteral("vscode") }));
    QVERIFY(!clientOnlineFor(QStringLiteral("codex"), {}));

    const QString home = QDir::homePath();
    QCOMPARE(mcppanel::shortPath(home + QStringLiteral("/.codex/config.toml")), QStringLiteral("~/.codex/config.toml"));
    QCOMPARE(mcppanel::shortPath(home + QStringLiteral("x/file")), home + QStringLiteral("x/file"));
    // The home prefix is compared with its case, so the same path in capitals is left alone.
    QCOMPARE(mcppanel::shortPath(home.toUpper() + QStringLiteral("/f")), home.toUpper() + QStringLiteral("/f"));
    QCOMPARE(mcppanel::shortPath(QStringLiteral("/etc/hosts")), QStringLiteral("/etc/hosts"));

    const QDateTime now = QDateTime::currentDateTime();
    // Today's times are shown with seconds, yesterday's as "昨天" with hours and minutes only (9:05
    // becomes 09:05), and an invalid time as nothing.
    QCOMPARE(mcppanel::clockText(now), now.toString(QStringLiteral("HH:mm:ss")));
    const QDateTime yesterday(QDate::currentDate().addDays(-1), QTime(9, 5));
    QCOMPARE(mcppanel::clockText(yesterday), QStringLiteral("昨天 09:05"));
    QCOMPARE(mcppanel::clockText(QDateTime()), QString());
}

// A 60 MiB ~/.claude.json and a FIFO for Cursor's file: the rows are read and Claude Code is set
// up on the setup worker while the GUI thread keeps beating; the FIFO's row is an error that
// names the file.
void TestMcpPanelSetup::bigAndOddClientFilesLeaveThePageResponsive()
{
    QVERIFY(writeFile(m_home + QStringLiteral("/.claude.json"), bigClaudeJson()));
    const QString fifo = m_home + QStringLiteral("/.cursor/mcp.json");
    QDir().mkpath(QFileInfo(fifo).absolutePath());
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here.
    // The reader has to notice the file type beforehand or it would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto firstLine = [this](const char* key) {
        return m_page->setupStatusText(QLatin1String(key)).section(QLatin1Char('\n'), 0, 0);
    };
    // Waits until the page's first reading is over, so that the heartbeat measures only the
    // refresh and the setup that follow.
    QTRY_VERIFY_WITH_TIMEOUT(firstLine("claude_code") != QStringLiteral("检测中"), 60000);

    test::GuiHeartbeat heartbeat;
    // Runs from before the refresh until the setup's new state is shown, so it covers reading the
    // large file as well as rewriting it.
    heartbeat.start();
    m_page->refreshSetupStatus();
    QTRY_COMPARE_WITH_TIMEOUT(firstLine("cursor"), QStringLiteral("配置异常"), 60000);
    const QString cursor = m_page->setupStatusText(QStringLiteral("cursor"));
    QVERIFY2(cursor.contains(fifo) && cursor.contains(QStringLiteral("不是普通文件")), qPrintable(cursor));
    QVERIFY(!button(*m_page, QStringLiteral("mcpSetupAction_cursor"))->isEnabled());
    QCOMPARE(firstLine("claude_code"), QStringLiteral("未接入"));
    QTest::mouseClick(button(*m_page, QStringLiteral("mcpSetupAction_claude_code")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_page->setupResultText().startsWith(QStringLiteral("已接入 Claude Code")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(firstLine("claude_code"), QStringLiteral("已接入"), 60000);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
    // The other client's server stood at the far end of the file, so finding it shows that the
    // rewrite carried the content through to the end.
    QVERIFY(readFile(m_home + QStringLiteral("/.claude.json")).contains("\"other\""));
    QFile::remove(fifo);
}

// Supplies the program's main(). The .moc file is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
ORVANTA_XVFB_TEST_MAIN(TestMcpPanelSetup)

#include "tst_mcp_panel_setup.moc"
