/*
 * Starts a real McpHost inside the test process and checks what it leaves behind: the token and
 * catalog files, log lines, events on the bus and rows in the audit store. Requests reach its
 * dispatcher either over the bridge socket, through BridgeTestClient with the token, or directly
 * through dispatch. The Logger and ConfigManager singletons are set up once and outlive every
 * host, while init gives each test a new data folder and clears the stored switches. Hosts are
 * stack objects or are reset by hand, so the bridge name is free again before the next test starts
 * its own.
 */
#include "mcp/server/BridgeTestClient.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "mcp/host/McpHost.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpBridge.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::mcp;
using orvanta::test::BridgeTestClient;
using orvanta::test::envelope;

namespace
{

// A file that cannot be opened gives the same empty bytes as an empty file, so a caller notices a
// missing file only through the comparison it makes next.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tool results carry their answer as JSON text in the first content item, so it has to be parsed a
// second time. A result without content, or with text that is not a JSON object, gives an empty
// object here and fails at the caller's check.
QJsonObject resultPayload(const QJsonObject& result)
{
    const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Reduces each event after the cursor to its type and detail, so that a test can compare the
// outcome with a literal list, order included.
QList<QPair<QString, QJsonObject>> eventsAfter(const McpEventBus& bus, qint64 cursor)
{
    QList<QPair<QString, QJsonObject>> out;
    for (const McpEvent& e : bus.eventsAfter(cursor, 100))
        out.append({ e.type, e.detail });
    return out;
}

// Answers every consent question with yes and counts them.
struct ConsentRecorder {
    int asked = 0;
    // The handler captures this recorder, so the recorder must live as long as calls that may ask
    // are dispatched. It answers before it returns, which lets a test go on without running the
    // event loop for the consent step.
    void install(McpToolDispatcher& dispatcher)
    {
        dispatcher.setConsentHandler(
            [this](const CallContext&, const ToolDecl&, McpToolDispatcher::ConsentAnswer answer) {
                ++asked;
                answer(true);
            });
    }
};

} // namespace

// QtTest runs initTestCase once, then init before each of the other slots, in the order they are
// declared.
class TestMcpHost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startServesBuiltinTools();
    void secondHostLeavesBridgeToFirst();
    void switchChangesPublishEvents();
    void consentGrantsFollowSwitchesAndConnections();
    void unopenableAuditKeepsToolsWorking();
    void emergencyStopWithoutRecordingSession();
    void destructionClosesClientsFirst();
    void secondStartIsANoOp();
    void bridgeProblemShownAndRetried();
    void hugePeerTextsDoNotGrowTheAudit();

private:
    // Reads the whole log again on each call. The log file is set once for the class and no test
    // clears it, so lines from earlier tests are in the text too.
    QString logText() const { return QString::fromUtf8(readFile(m_logPath)); }

    std::unique_ptr<test::TestEnv> m_env;
    QString m_logPath;
    // Replaced by init before each test; the assignment removes the previous test's folder with
    // everything its host wrote.
    std::unique_ptr<QTemporaryDir> m_dataDir;
};

// Both singletons are pointed into the test's own root before any host exists, so hosts log and
// read their settings there.
void TestMcpHost::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_logPath = m_env->root() + "/host.log";
    Singleton<Logger>::instance().setLogFile(m_logPath);
    Singleton<ConfigManager>::instance().load(m_env->root() + "/config.ini");
}

void TestMcpHost::init()
{
    m_dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dataDir->isValid());
    // ConfigManager outlives the hosts, so a switch left off by one test would still be off for
    // the next. switchChangesPublishEvents, for instance, ends with the master switch off, while
    // other tests expect mcpEnabled=1.
    for (const char* key : { "mcp/enabled", "mcp/allowRecord", "mcp/allowTts", "mcp/allowStyle" })
        Singleton<ConfigManager>::instance().remove(QString::fromLatin1(key));
}

void TestMcpHost::startServesBuiltinTools()
{
    McpHost host(nullptr);
    // Until start is called the styles root is empty and the bridge pointer is null, so code
    // holding a host must start it before using either.
    QCOMPARE(host.stylesRoot(), QString());
    QVERIFY(host.bridge == nullptr);
    QVERIFY(host.start(m_dataDir->path()));
    QCOMPARE(host.stylesRoot(), m_dataDir->path() + "/styles");

    const QByteArray token = readFile(m_dataDir->path() + "/mcp-bridge.token");
    QCOMPARE(token, host.bridge->token()); // the whole bytes: no line feed after them
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{64}"))
                .match(QString::fromLatin1(token))
                .hasMatch());
    // The mask keeps the owner, user, group and other digits. The expected value is 0x6600, which
    // is mode 0600: Qt reports the owner's bits a second time as the current user's when that user
    // owns the file, so both pairs have to be listed.
    QCOMPARE(QFile::permissions(m_dataDir->path() + "/mcp-bridge.token") & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // Without a recording facade or a recordings folder only the families that need neither are
    // registered: the built-in tools, the client-setup tools, the works tools and the style tools.
    const QByteArray catalog = readFile(m_dataDir->path() + "/mcp-tools.json");
    // The catalog must match the dispatcher's list byte for byte in compact form, so a program
    // reading the file sees the same tools as a caller asking the dispatcher.
    QCOMPARE(catalog,
        QJsonDocument(QJsonObject { { "tools", host.dispatcher->toolsList() } }).toJson(QJsonDocument::Compact));
    QStringList names;
    for (const ToolDecl& decl : host.dispatcher->toolDecls())
        names << decl.name;
    // The list comparison fixes the order as well as the names. Five built-in and client-setup
    // tools, four for works and instructors and eight for styles make 17, the number that the log
    // line below and other tests repeat, so adding a tool means changing all of them.
    QCOMPARE(names,
        QStringList({ "get_status", "events_wait", "client_setup_status", "client_setup", "client_setup_remove",
            "works_list", "work_get", "instructor_list", "instructor_save",
            "style_list", "style_get", "style_save", "style_delete", "style_restore", "style_set_default",
            "style_resolve", "style_analyze" }));
    QVERIFY(logText().contains("McpBridge · listening · Orvanta.McpBridge.v1"));
    QVERIFY(logText().contains("McpHost · bridge 已启动 · tools=17 · mcpEnabled=1 · lockWatcher=0"));

    // A call over the bridge: the client appears in get_status and the call in the audit database.
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    client.send(envelope("call", "get_status", token, 1));
    // A missing reply becomes an empty object, whose isError also reads as false. It is the
    // pending_events check further down that proves an answer arrived.
    const QJsonObject result = client.nextReply().value_or(QJsonObject());
    QVERIFY2(!result.value("isError").toBool(), qPrintable(client.lastLine));
    QVERIFY(result.contains("pending_events") || resultPayload(result).contains("pending_events"));
    const QJsonArray clients = resultPayload(result).value("clients").toArray();
    QCOMPARE(clients.size(), 1);
    QCOMPARE(clients.at(0).toObject().value("name").toString(), QString("claude-code"));
    QCOMPARE(host.audit->entriesFor("get_status", "ok").size(), 1);
    // The envelope names no source, so this value shows how the host itself marks calls that come
    // in over the bridge.
    QCOMPARE(host.audit->entriesFor("get_status", "ok").at(0).source, QString("external_mcp"));
}

void TestMcpHost::secondHostLeavesBridgeToFirst()
{
    // The first host has to stay alive to the end of the test: its hold on the bridge is what
    // makes the second start return false.
    McpHost first(nullptr);
    QVERIFY(first.start(m_dataDir->path()));
    const QByteArray token = readFile(m_dataDir->path() + "/mcp-bridge.token");

    McpHost second(nullptr);
    QVERIFY(!second.start(m_dataDir->path()));
    QVERIFY(logText().contains("McpHost · bridge 未启动 · tools=17 · mcpEnabled=1 · lockWatcher=0"));
    // Clients of the first host read their token from this file. If the second host wrote a new
    // one into the shared folder, those clients would present a token the running bridge does not
    // know.
    QCOMPARE(readFile(m_dataDir->path() + "/mcp-bridge.token"), token);
    // A false result from start speaks of the bridge alone; the dispatcher of the second host has
    // been filled with the same 17 tools.
    QCOMPARE(second.dispatcher->toolDecls().size(), 17);
}

void TestMcpHost::switchChangesPublishEvents()
{
    McpHost host(nullptr);
    QVERIFY(host.start(m_dataDir->path()));
    // Taken after start, so that events published while the host came up stay out of the
    // comparison.
    const qint64 cursor = host.bus->latestSeq();

    host.settings->setCapability(Capability::Record, false);
    host.settings->setCapability(Capability::Record, true);
    host.settings->setMasterEnabled(false);
    host.settings->setCapability(Capability::Style, false);
    host.settings->setCapability(Capability::Style, true);
    host.settings->setCapability(Capability::Style, true); // unchanged: no event

    // Six calls give five events, because the last one changes nothing. The Record switch has an
    // event type of its own without a capability name, and the master switch is reported as
    // capability "mcp". Style is switched while the master is off and still reports allowed true
    // at the end, so allowed tells the state of that one switch, not whether a call would get
    // through.
    const QList<QPair<QString, QJsonObject>> expected {
        { "record_permission_changed", { { "allowed", false } } },
        { "record_permission_changed", { { "allowed", true } } },
        { "capability_changed", { { "capability", "mcp" }, { "allowed", false } } },
        { "capability_changed", { { "capability", "style" }, { "allowed", false } } },
        { "capability_changed", { { "capability", "style" }, { "allowed", true } } },
    };
    QCOMPARE(eventsAfter(*host.bus, cursor), expected);
}

void TestMcpHost::consentGrantsFollowSwitchesAndConnections()
{
    McpHost host(nullptr);
    QVERIFY(host.start(m_dataDir->path()));
    // A host without a recording facade does not register recording_start, so the test adds it
    // with a handler that only succeeds. The declaration comes from the built-in catalog, and the
    // name check catches a lookup that found nothing.
    ToolSpec start;
    start.decl = builtinToolDecl("recording_start");
    QCOMPARE(start.decl.name, QString("recording_start"));
    start.handler = [](const CallContext&, const QJsonObject&) { return ToolReply::success(); };
    host.dispatcher->registerTool(start);
    ConsentRecorder consent;
    consent.install(*host.dispatcher);
    // With Record off, the calls below still go through, by way of the consent question: a
    // client's first call asks once, and the yes is kept as a grant for that client.
    host.settings->setCapability(Capability::Record, false);

    // The callback writes into a local variable, so the reply must come before dispatch returns.
    // That holds here because both the consent recorder and the stub handler answer at once; a
    // handler that answered later would write to a variable that is gone.
    const auto callStart = [&host](quint64 clientId) {
        CallContext ctx;
        ctx.source = "external_mcp";
        ctx.clientId = clientId;
        QJsonObject result;
        host.dispatcher->dispatch(ctx, "recording_start", {}, [&result](const QJsonObject& r) { result = r; });
        return result;
    };
    // Both ids must be known to the registry as connected, because a registry change drops the
    // grants of clients that are not.
    host.registry->touch(5, "claude-code", "1", "2025-06-18", 0);
    host.registry->touch(6, "codex", "1", "2025-06-18", 0);
    callStart(5);
    callStart(6);
    // One question for each client: the yes given to client 5 does not cover client 6.
    QCOMPARE(consent.asked, 2);
    QVERIFY(host.dispatcher->hasConsentGrant(5) && host.dispatcher->hasConsentGrant(6));

    // Any switch change, even an unrelated one, drops every grant.
    host.settings->setCapability(Capability::Tts, false);
    QVERIFY(!host.dispatcher->hasConsentGrant(5) && !host.dispatcher->hasConsentGrant(6));
    QVERIFY(!callStart(5).value("isError").toBool());
    // The count goes from 2 to 3 because client 5 lost its grant and had to be asked again. The
    // call after this renews the grant of client 6, so that both hold one when client 5 is
    // disconnected.
    QCOMPARE(consent.asked, 3);
    callStart(6);

    // A registry change drops the grants of clients no longer connected, and only those.
    host.registry->markDisconnected(5);
    QVERIFY(!host.dispatcher->hasConsentGrant(5));
    QVERIFY(host.dispatcher->hasConsentGrant(6));
}

void TestMcpHost::unopenableAuditKeepsToolsWorking()
{
    QVERIFY(QDir(m_dataDir->path()).mkpath("mcp-audit.db")); // a folder where the database should be
    McpHost host(nullptr);
    // Start succeeds although the audit database cannot be opened; its result does not depend on
    // the store.
    QVERIFY(host.start(m_dataDir->path()));
    QVERIFY(!host.audit->isOpen());

    CallContext ctx;
    ctx.source = "external_mcp";
    QJsonObject result;
    host.dispatcher->dispatch(ctx, "get_status", {}, [&result](const QJsonObject& r) { result = r; });
    // Checked first because an empty result would pass the isError check as well.
    QVERIFY(!result.isEmpty());
    QVERIFY(!result.value("isError").toBool());
    // The dispatcher's own list of entries records the call even while the store is closed.
    QCOMPARE(host.dispatcher->auditEntries().size(), 1);
    QCOMPARE(host.dispatcher->auditEntries().at(0).tool, QString("get_status"));
}

void TestMcpHost::emergencyStopWithoutRecordingSession()
{
    McpHost host(nullptr);
    QVERIFY(host.start(m_dataDir->path()));
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    // The tool name is left empty, since an emergency stop is a message kind and not a tool call.
    // The source is added by hand afterwards.
    QJsonObject env = envelope("emergency_stop", {}, host.bridge->token(), 4, {}, { { "name", "tamsel-killswitch" } });
    env.insert("source", "tamsel");
    client.send(env);
    // Accepted with nothing to stop and nothing latched, and audited.
    const QJsonObject reply = client.nextReply().value_or(QJsonObject());
    QCOMPARE(reply.value("ok").toBool(), true);
    QCOMPARE(reply.value("rid").toInt(), 4);
    // The default of true makes a missing field fail the comparison, so this checks that the field
    // is present as well as false. The same holds for latched.
    QCOMPARE(reply.value("had_ai_recording").toBool(true), false);
    QCOMPARE(reply.value("latched").toBool(true), false);
    QVERIFY(!reply.contains("recording_id"));
    const QList<McpAuditEntry> audited = host.audit->entriesFor("emergency_stop", "ok");
    QCOMPARE(audited.size(), 1);
    // The row carries emergency_stop as its source, not the "tamsel" that the envelope gave.
    QCOMPARE(audited.first().source, QString("emergency_stop"));
    QCOMPARE(audited.first().detail, QString("no_ai_recording latched"));
}

void TestMcpHost::destructionClosesClientsFirst()
{
    auto host = std::make_unique<McpHost>(nullptr);
    QVERIFY(host->start(m_dataDir->path()));
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    // A long poll still open when the host goes.
    client.send(envelope("call", "events_wait", host->bridge->token(), 1, { { "timeout_ms", 30000 } }));
    // Runs the event loop until the host has taken the client in. Without this wait the host could
    // be destroyed before it had seen the client at all. The poll's 30 seconds are far longer than
    // the test needs, so it does not end by itself.
    QTRY_COMPARE(host->registry->connectedClients().size(), 1);
    // A QPointer turns null when its object is deleted, so the bridge can be asked about after the
    // host is gone.
    const QPointer<McpBridge> bridge = host->bridge;

    host.reset();
    QVERIFY(bridge.isNull());
    QVERIFY(client.waitDisconnected());
    // The open poll is dropped, not answered: the client sees the connection close without a last
    // reply.
    QVERIFY(!client.nextReply(100).has_value());
    QVERIFY(!QFileInfo::exists(test::bridgeSocketPath()));
}

void TestMcpHost::secondStartIsANoOp()
{
    McpHost host(nullptr);
    QVERIFY(host.start(m_dataDir->path()));
    // The addresses are kept to show that the second start leaves the same objects in place
    // instead of building new ones.
    McpAuditStore* audit = host.audit.get();
    McpBridge* bridge = host.bridge;
    QVERIFY(host.start(m_dataDir->path()));
    QVERIFY(logText().contains("McpHost · start 已调用过，忽略"));
    QCOMPARE(host.audit.get(), audit);
    QCOMPARE(host.bridge, bridge);
    QCOMPARE(host.dispatcher->toolDecls().size(), 17);

    // Wired once: one switch change, one event; calls are still audited into the one store.
    const qint64 cursor = host.bus->latestSeq();
    host.settings->setCapability(Capability::Style, false);
    QCOMPARE(eventsAfter(*host.bus, cursor).size(), 1);
    CallContext ctx;
    ctx.source = "external_mcp";
    host.dispatcher->dispatch(ctx, "get_status", {}, [](const QJsonObject&) {});
    QCOMPARE(host.audit->entriesFor("get_status", "ok").size(), 1);
}

// The data folder is a dangling link: no token can be written. The user is told why, AI clients
// are told that the AI connection is off and why (not that Orvanta is not running), and the
// bridge serves once the folder exists.
void TestMcpHost::bridgeProblemShownAndRetried()
{
    const QString target = m_dataDir->path() + "/elsewhere";
    const QString dataDir = m_dataDir->path() + "/data";
    // QFile::link takes the target first and the link's own name second. Nothing has created the
    // target, so the data folder exists as a name only.
    QVERIFY(QFile::link(target, dataDir));
    McpHost host(nullptr);
    // The spy must be attached before start, because the first notice is sent while start runs.
    QSignalSpy problems(&host, &McpHost::bridgeProblemChanged);
    QVERIFY(!host.start(dataDir));
    // After a failed start the bridge object still exists; it is only not serving. That is why the
    // test can connect to it below and call retryBridge later.
    QVERIFY(!host.bridge->isServing());
    QCOMPARE(problems.count(), 1);
    QCOMPARE(host.bridgeProblem(),
        QStringLiteral("AI 连接未开启：令牌文件写不进数据文件夹（mcp-bridge.token：数据文件夹不存在）。AI 客户端会被告知原因；"
                       "解决后每 5 秒自动重试，也可以点「重试」。"));
    QCOMPARE(problems.at(0).at(0).toString(), host.bridgeProblem());
    {
        // The socket accepts connections even without a token, so that a client can be told the
        // reason. The block closes this client before the bridge is retried.
        BridgeTestClient refused;
        QVERIFY(refused.connectTo());
        refused.send(envelope("call", "get_status", QByteArray(), 1));
        const QJsonObject reply = refused.nextReply().value_or(QJsonObject());
        QVERIFY(reply.value("isError").toBool());
        const QString text = reply.value("content").toArray().at(0).toObject().value("text").toString();
        QVERIFY2(text.startsWith("[need_gui] Orvanta 正在运行，但它的 AI 连接没有开启：鉴权令牌文件写不进去（mcp-bridge.token：数据文件夹不存在）"),
            qPrintable(text));
    }

    host.retryBridge(); // still failing: no new notice, no new log line
    QCOMPARE(problems.count(), 1);
    QCOMPARE(logText().count("McpBridge · 写鉴权令牌失败，AI 连接未开启"), 1);

    // Creating the target makes the link valid, and the same data folder path now works without a
    // new host.
    QVERIFY(QDir().mkpath(target));
    host.retryBridge();
    QVERIFY(host.bridge->isServing());
    QCOMPARE(host.bridgeProblem(), QString());
    QCOMPARE(problems.count(), 2);
    // An empty text in the signal means that the problem is over.
    QCOMPARE(problems.at(1).at(0).toString(), QString());
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    client.send(envelope("call", "get_status", readFile(dataDir + "/mcp-bridge.token"), 1));
    // The stand-by reply has isError set to true, so no answer at all fails this check too.
    QVERIFY(!client.nextReply().value_or(QJsonObject({ { "isError", true } })).value("isError").toBool());
}

// Tool names and client texts of any size are stored cut, so calls with them cannot grow the
// audit database (25 calls with 4 MB names grew it by 100 MB before; 2 MB names show it here).
void TestMcpHost::hugePeerTextsDoNotGrowTheAudit()
{
    McpHost host(nullptr);
    QVERIFY(host.start(m_dataDir->path()));
    const QString dbPath = m_dataDir->path() + "/mcp-audit.db";
    // SQLite in write-ahead mode puts new pages into the -wal file before they reach the database,
    // so the main file alone would hide the growth. A file that does not exist counts as 0 bytes.
    const auto dbBytes = [&dbPath] { return QFileInfo(dbPath).size() + QFileInfo(dbPath + "-wal").size(); };
    const qint64 before = dbBytes();
    const QString huge(2 * 1000 * 1000, QChar('t'));
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    const QJsonObject hugeClient { { "name", QString(50000, QChar('c')) }, { "version", QString(50000, QChar('v')) } };
    // The 2 MB line is encoded once and sent raw 25 times; the line feed at the end marks the end
    // of a message.
    const QByteArray line
        = QJsonDocument(envelope("call", huge, host.bridge->token(), 1, {}, hugeClient)).toJson(QJsonDocument::Compact)
        + '\n';
    for (int i = 0; i < 25; ++i) {
        client.sendRaw(line);
        const QJsonObject reply = client.nextReply(10000).value_or(QJsonObject());
        const QString text = reply.value("content").toArray().at(0).toObject().value("text").toString();
        QVERIFY2(text.startsWith("[notfound]"), qPrintable(text.left(100)));
        QVERIFY(text.size() < 1000); // the name is not echoed whole
    }
    // Rows still waiting to be written must be in the files before their size is taken, or the
    // growth would look smaller than it is.
    host.audit->flush();
    // The limit is 1 MB for 25 calls, about 42 KB a call. Stored whole, the tool names would add
    // some 50 MB, and the client's name and version another 2.5 MB, so either one left uncut would
    // exceed it.
    QVERIFY2(dbBytes() - before < 1024 * 1024, qPrintable(QString::number(dbBytes() - before)));
    // With no row at all, value(0) gives a default entry whose empty tool name fails the next
    // comparison instead of reading past the end.
    const McpAuditEntry entry = host.audit->recent(1).value(0);
    QCOMPARE(entry.tool.size(), kPeerTextAuditMax);
    QVERIFY(entry.clientName.size() <= kPeerTextAuditMax);
    QVERIFY(entry.clientVersion.size() <= kPeerTextAuditMax);
    QVERIFY(host.dispatcher->auditEntries().at(0).tool.size() <= kPeerTextAuditMax);
}

// Runs on a QCoreApplication, so no display is needed, while sockets and timers still have an
// event loop.
QTEST_GUILESS_MAIN(TestMcpHost)
#include "tst_mcp_host.moc"
