/*
 * Drives a real McpBridge over its local socket and checks what clients, the registry, the log and
 * the disk see of it. A test builds a Fixture, sets any peer check or timeouts, calls start(),
 * then connects BridgeTestClient objects that send one JSON envelope per line and read one JSON
 * reply per line. Requests pass the token check and reach the fixture's dispatcher, whose "echo"
 * and "slow" tools make the call's context and its timing visible. Client and bridge share one
 * thread, so waits have to run the event loop, as QTest::qWait and the QTRY macros do. The log
 * file set in initTestCase serves the whole run, while data folder, token and connection ids start
 * afresh with each Fixture.
 */
#include "BridgeTestClient.h"

#include "core/Logger.h"
#include "core/Singleton.h"
#include "mcp/protocol/McpProtocol.h"
#include "mcp/server/McpBridge.h"
#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "support/NobodyClient.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace orvanta;
using namespace orvanta::mcp;
using orvanta::test::BridgeTestClient;
using orvanta::test::envelope;

namespace
{

// Compared in full with the reply text, so the bridge's wording and this copy have to change
// together. A wrong token, an absent one and a line that is not JSON are all expected to give this
// same text.
const QString kRefusal
    = QStringLiteral("[denied] bridge 鉴权失败：MCP sidecar 与正在运行的 Orvanta 不是同一套安装 / "
                     "同一个用户，或 Orvanta 刚重启过。请在 AI 客户端里重连 orvanta 这个 MCP 服务后重试。");

// A file that cannot be opened reads as empty, the same as an empty one. Callers compare with a
// known size or content, so a missing file fails their check.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Permission bits only, without the file type. The -1 for a failed stat cannot pass for a private
// file: it differs from 0600, and -1 & 077 is 077, not 0.
int fileMode(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Text of the first content item. Qt's JSON getters give undefined or empty values for absent keys
// and indexes, so a reply of another shape yields an empty string and fails the caller's
// comparison.
QString resultText(const QJsonObject& result)
{
    return result.value("content").toArray().at(0).toObject().value("text").toString();
}

// One bridge with its dispatcher, registry and bus over a fresh data folder. Besides the
// built-in tools the dispatcher has "echo" (answers with the call's context and arguments) and
// "slow" (answers after `slowMs` from the event loop).
struct Fixture {
    QTemporaryDir dataDir;
    McpEventBus bus;
    McpClientRegistry registry;
    McpToolDispatcher dispatcher;
    // Declared after the folder, bus, registry and dispatcher it was given, so it is destroyed
    // before them. Moving it up would leave the bridge with dangling pointers during teardown.
    std::unique_ptr<McpBridge> bridge;
    // In milliseconds; the handler reads it through `this` at each call, not once at registration.
    int slowMs = 200;

    // Registers the built-ins first, then "echo" and "slow"; startWritesTokenAndCatalog expects
    // the catalog in this order. The bridge is created but not started, which leaves tests room to
    // set a peer check or timeouts first, or to look at the state before start().
    Fixture()
    {
        BuiltinToolDeps deps;
        deps.bus = &bus;
        deps.registry = &registry;
        registerBuiltinTools(dispatcher, deps);
        ToolSpec echo;
        echo.decl.name = "echo";
        // The object comes back as JSON text inside the reply's content, so tests parse
        // resultText() to see which context the bridge passed on.
        echo.handler = [](const CallContext& ctx, const QJsonObject& args) {
            return ToolReply::success(
                { { "client_id", qint64(ctx.clientId) }, { "client", ctx.clientName }, { "version", ctx.clientVersion },
                    { "source", ctx.source }, { "implicit", ctx.implicit }, { "args", args } });
        };
        dispatcher.registerTool(echo);
        ToolSpec slow;
        slow.decl.name = "slow";
        // The reply function is copied into the timer's lambda because the handler has returned by
        // the time the timer fires. Other requests are handled in between, which is what
        // repliesLeaveInFinishOrder relies on.
        slow.asyncHandler = [this](const CallContext&, const QJsonObject&, ToolReplyFn reply) {
            QTimer::singleShot(slowMs, [reply] { reply(ToolReply::success({ { "slow", true } })); });
        };
        dispatcher.registerTool(slow);
        bridge = std::make_unique<McpBridge>(&dispatcher, &registry, &bus, dataDir.path());
    }

    // Both names are fixed by the bridge, which writes the files into the folder it was
    // constructed with. Tests read them from disk, as a separate program would.
    QString tokenPath() const { return dataDir.path() + "/mcp-bridge.token"; }
    QString catalogPath() const { return dataDir.path() + "/mcp-tools.json"; }
};

} // namespace

// QtTest runs the private slots in the order they are declared, initTestCase before the rest, and
// calls envelopeShapes once for each row that envelopeShapes_data adds.
class TestMcpBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startWritesTokenAndCatalog();
    void secondInstanceLeavesTokenAlone();
    void staleSocketFileIsReplaced();
    void helloAndTokenCheck();
    void envelopeShapes_data();
    void envelopeShapes();
    void lineFraming();
    void lineLimit();
    void repliesLeaveInFinishOrder();
    void connectionIdsAndDisconnectClient();
    void refusedPeerIsDropped();
    void stopDropsConnections();
    void killSwitchPauseTakesEmergencyRoad();
    void refusedPeerTextIsBoundedInTheLog();
    void silentAndStalledConnectionsAreClosed();
    void connectionsBeyondTheCapAreRefused();
    void unreadRepliesPauseReading();
    void listenerClosedBySystemIsReopened();
    void otherUserIsCutOff();

private:
    // Returns the log of the whole run so far, lines of earlier tests included. A test that counts
    // lines has to note logSize() first and use logLinesSince().
    QString logText() const { return QString::fromUtf8(readFile(m_logPath)); }
    // The log lines written since `offset` bytes.
    QStringList logLinesSince(qint64 offset) const
    {
        // The cut is made on the raw bytes, before decoding: logSize() counts bytes, and the log
        // holds Chinese text whose characters take several bytes in UTF-8, so an offset into the
        // decoded string would land elsewhere.
        return QString::fromUtf8(readFile(m_logPath).mid(offset)).split('\n', Qt::SkipEmptyParts);
    }
    // Gives 0 while the file does not exist yet, which still works as an offset.
    qint64 logSize() const { return QFileInfo(m_logPath).size(); }

    // Kept for the whole run, since the log lies under its root. otherUserIsCutOff also uses the
    // root as the upper end of its folder walk.
    std::unique_ptr<test::TestEnv> m_env;
    QString m_logPath;
};

// The log is redirected before any bridge exists, because many tests prove a refusal or a shutdown
// by the line it leaves there.
void TestMcpBridge::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_logPath = m_env->root() + "/bridge.log";
    Singleton<Logger>::instance().setLogFile(m_logPath);
}

// Checks what start() leaves on disk for other processes: the token they have to present and the
// catalog of tools.
void TestMcpBridge::startWritesTokenAndCatalog()
{
    Fixture f;
    QVERIFY(!f.bridge->isListening());
    QVERIFY(f.bridge->start());
    QVERIFY(f.bridge->isListening());

    const QByteArray token = readFile(f.tokenPath());
    QCOMPARE(token.size(), 64);
    // The anchored pattern has to match the whole token, so upper-case digits or a trailing
    // newline would fail.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{64}"))
                .match(QString::fromLatin1(token))
                .hasMatch());
    QCOMPARE(token, f.bridge->token());
    QCOMPARE(fileMode(f.tokenPath()), 0600);
    // The socket has a looser rule than the token file: whatever the owner bits are, group and
    // others get none. 0700 & 077 is 0 and passes; 0755 & 077 is 055 and fails.
    QCOMPARE(fileMode(test::bridgeSocketPath()) & 077, 0);

    // Compared byte for byte with the dispatcher's own list, so the file must be compact JSON with
    // "tools" as its single key.
    const QByteArray catalog = readFile(f.catalogPath());
    QCOMPARE(
        catalog, QJsonDocument(QJsonObject { { "tools", f.dispatcher.toolsList() } }).toJson(QJsonDocument::Compact));
    QStringList names;
    for (const QJsonValue& tool : QJsonDocument::fromJson(catalog).object().value("tools").toArray())
        names << tool.toObject().value("name").toString();
    QCOMPARE(names, QStringList({ "get_status", "events_wait", "echo", "slow" }));
    QVERIFY(logText().contains("McpBridge · listening · Orvanta.McpBridge.v1"));

    // Starting again while listening changes nothing.
    QVERIFY(f.bridge->start());
    // A new token here would shut out clients that had already read the old one.
    QCOMPARE(readFile(f.tokenPath()), token);
}

// Starting a second bridge must fail before it writes anything: the token file belongs to the
// instance that holds the socket, and overwriting it would lock out that instance's clients.
void TestMcpBridge::secondInstanceLeavesTokenAlone()
{
    Fixture first;
    QVERIFY(first.bridge->start());
    const QByteArray token = readFile(first.tokenPath());
    const QDateTime written = QFileInfo(first.tokenPath()).lastModified();
    // Leaves a gap so that a rewrite of the file would show as a later modification time, even if
    // the content were the same.
    QTest::qWait(20);

    // Another program instance over the same data folder.
    McpToolDispatcher dispatcher;
    McpClientRegistry registry;
    McpBridge second(&dispatcher, &registry, nullptr, first.dataDir.path());
    QVERIFY(!second.start());
    QVERIFY(!second.isListening());
    QCOMPARE(readFile(first.tokenPath()), token);
    QCOMPARE(QFileInfo(first.tokenPath()).lastModified(), written);
    QVERIFY(logText().contains(
        "McpBridge · Orvanta.McpBridge.v1 已被另一个 Orvanta 实例占用，本实例不起 bridge、不改令牌"));

    // The first one still answers with its token.
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    client.send(envelope("hello", {}, token));
    // nextReply() gives an empty optional when no reply comes in time; value_or turns that into an
    // empty object, so a timeout shows as a failed comparison. The rid of 1 is what envelope()
    // puts in when none is passed.
    QCOMPARE(client.nextReply().value_or(QJsonObject()), QJsonObject({ { "ok", true }, { "rid", 1 } }));
}

// The counterpart of secondInstanceLeavesTokenAlone: the socket file exists here too, but nobody
// answers behind it. start() therefore cannot take the file alone as proof of a running instance.
void TestMcpBridge::staleSocketFileIsReplaced()
{
    // A socket file left by a program that ended without closing it: bound, nobody listening.
    const QByteArray path = QFile::encodeName(test::bridgeSocketPath());
    // bind() fails with "address in use" if the path exists, even when nothing listens there.
    QFile::remove(QString::fromLocal8Bit(path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    // Closing a Unix socket does not remove its file. This confirms that the leftover is really
    // there, or the rest would only test an ordinary start.
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));

    Fixture f;
    QVERIFY(f.bridge->start());
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    client.send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(client.nextReply().has_value());
}

// Follows an accepted and a refused client through the token check, and shows which of their
// requests reach the registry and the requestHandled signal.
void TestMcpBridge::helloAndTokenCheck()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    QSignalSpy handled(f.bridge.get(), &McpBridge::requestHandled);

    BridgeTestClient good;
    QVERIFY(good.connectTo());
    good.send(envelope("hello", {}, f.bridge->token()));
    QCOMPARE(good.nextReply().value_or(QJsonObject()), QJsonObject({ { "ok", true }, { "rid", 1 } }));
    // Pins the exact bytes on the wire, not only the parsed value.
    QCOMPARE(good.lastLine, QByteArray(R"({"ok":true,"rid":1})"));
    const std::optional<McpClientInfo> record = f.registry.find(1);
    QVERIFY(record.has_value());
    QCOMPARE(record->name, QString("claude-code"));
    QCOMPARE(record->version, QString("1.2"));
    QCOMPARE(record->protocolVersion, QString("2025-06-18"));
    // A greeting makes a registry record but does not count as a handled request.
    QCOMPARE(handled.count(), 0);

    // Wrong, missing and stale tokens are refused; the connection stays open and makes no record.
    BridgeTestClient bad;
    QVERIFY(bad.connectTo());
    // Same length as the real token and different in one character: a leading '0' becomes '1', and
    // any other first character becomes '0', so the result can never equal the original.
    const QByteArray other = QByteArray(f.bridge->token()).replace(0, 1, f.bridge->token().startsWith('0') ? "1" : "0");
    // Three ways to be wrong: right length with one character changed, nothing at all, and the
    // first 63 of the 64 characters. The last would pass a check that accepted a matching prefix.
    for (const QByteArray& token : { other, QByteArray(), f.bridge->token().left(63) }) {
        bad.send(envelope("call", "echo", token, 7));
        const QJsonObject reply = bad.nextReply().value_or(QJsonObject());
        QCOMPARE(resultText(reply), kRefusal);
        QCOMPARE(reply.value("isError").toBool(), true);
        QCOMPARE(reply.value("rid").toInt(), 7);
    }
    // Refused calls are signalled too, with the tool's name and the error flag set.
    QCOMPARE(handled.count(), 3);
    QCOMPARE(handled.last().at(0).toString(), QString("echo"));
    QCOMPARE(handled.last().at(1).toBool(), true);
    QVERIFY(!f.registry.find(2).has_value());
    QVERIFY(logText().contains("McpBridge · 鉴权失败，已拒绝 · kind=call tool=echo"));

    // A line that is not a JSON object is refused like a missing token, without "rid".
    bad.sendRaw("this is not json\n");
    const QJsonObject garbage = bad.nextReply().value_or(QJsonObject());
    QCOMPARE(resultText(garbage), kRefusal);
    QVERIFY(!garbage.contains("rid"));

    // Four refusals later the same connection can still greet with the right token, so a client
    // that re-reads the token file need not reconnect.
    QCOMPARE(bad.socket.state(), QLocalSocket::ConnectedState);
    bad.send(envelope("hello", {}, f.bridge->token(), 2));
    QCOMPARE(bad.nextReply().value_or(QJsonObject()), QJsonObject({ { "ok", true }, { "rid", 2 } }));
}

void TestMcpBridge::envelopeShapes_data()
{
    QTest::addColumn<QJsonObject>("changes"); // merged into a "call" of "echo" with rid 1
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QJsonValue>("expectedRid"); // undefined: no "rid" in the reply
    QTest::addColumn<bool>("expectedImplicit");

    QTest::newRow("call") << QJsonObject() << QStringList() << QJsonValue(1) << false;
    QTest::newRow("no kind runs as a call") << QJsonObject() << QStringList { "kind" } << QJsonValue(1) << false;
    QTest::newRow("unknown kind runs as a call")
        << QJsonObject { { "kind", "ping" } } << QStringList() << QJsonValue(1) << false;
    QTest::newRow("non-string kind runs as a call")
        << QJsonObject { { "kind", 3 } } << QStringList() << QJsonValue(1) << false;
    QTest::newRow("string rid") << QJsonObject { { "rid", "r-9" } } << QStringList() << QJsonValue("r-9") << false;
    QTest::newRow("no rid") << QJsonObject() << QStringList { "rid" } << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("implicit") << QJsonObject { { "implicit", true } } << QStringList() << QJsonValue(1) << true;
    // Expected to run with an empty object as its arguments. The row holds no column for that;
    // envelopeShapes derives it from the envelope it sent.
    QTest::newRow("arguments not an object")
        << QJsonObject { { "arguments", "x" } } << QStringList() << QJsonValue(1) << false;
}

// No greeting is sent first, so the client name and version that "echo" reports, and the registry
// record itself, come from the call's own envelope.
void TestMcpBridge::envelopeShapes()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QStringList, removed);
    QFETCH(QJsonValue, expectedRid);
    QFETCH(bool, expectedImplicit);

    Fixture f;
    QVERIFY(f.bridge->start());
    QSignalSpy handled(f.bridge.get(), &McpBridge::requestHandled);
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    // Changes are merged before keys are removed, so a key named in both would end up absent. The
    // one argument "a" lets the check below tell arguments passed through from arguments dropped.
    QJsonObject env = envelope("call", "echo", f.bridge->token(), 1, { { "a", 1 } });
    for (auto it = changes.begin(); it != changes.end(); ++it)
        env.insert(it.key(), it.value());
    for (const QString& key : removed)
        env.remove(key);
    client.send(env);

    const QJsonObject reply = client.nextReply().value_or(QJsonObject());
    QVERIFY2(!reply.value("isError").toBool(), qPrintable(client.lastLine));
    // value() returns undefined for an absent key, so the "no rid" row compares undefined with
    // undefined. A rid sent back as null would fail it.
    QCOMPARE(reply.value("rid"), expectedRid);
    const QJsonObject ctx = QJsonDocument::fromJson(resultText(reply).toUtf8()).object();
    QCOMPARE(ctx.value("client_id").toInt(), 1);
    QCOMPARE(ctx.value("client").toString(), QString("claude-code"));
    QCOMPARE(ctx.value("version").toString(), QString("1.2"));
    QCOMPARE(ctx.value("source").toString(), QString("external_mcp"));
    QCOMPARE(ctx.value("implicit").toBool(), expectedImplicit);
    QCOMPARE(ctx.value("args").toObject(),
        env.value("arguments").isObject() ? env.value("arguments").toObject() : QJsonObject());
    QCOMPARE(f.registry.find(1)->calls, 1);
    QCOMPARE(handled.count(), 1);
    QCOMPARE(handled.at(0).at(0).toString(), QString("echo"));
    QCOMPARE(handled.at(0).at(1).toBool(), false);
}

// Requests are separated by newlines alone; how the bytes were split into writes must not matter.
void TestMcpBridge::lineFraming()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    // Builds the envelope without its newline, so each case below decides where the line ends.
    const auto line = [&f](int rid) {
        return QJsonDocument(envelope("call", "echo", f.bridge->token(), rid)).toJson(QJsonDocument::Compact);
    };

    // Two lines in one write, answered in order.
    client.sendRaw(line(1) + '\n' + line(2) + '\n');
    QCOMPARE(client.nextReply().value_or(QJsonObject()).value("rid").toInt(), 1);
    QCOMPARE(client.nextReply().value_or(QJsonObject()).value("rid").toInt(), 2);

    // One line split over two writes is answered once its newline arrives.
    const QByteArray third = line(3);
    client.sendRaw(third.left(10));
    // Silence is the proof here: ten bytes taken for a whole line would not parse as JSON and
    // would draw a refusal.
    QVERIFY(!client.nextReply(200).has_value());
    client.sendRaw(third.mid(10) + '\n');
    QCOMPARE(client.nextReply().value_or(QJsonObject()).value("rid").toInt(), 3);

    // Blank lines get no reply; a line ending in "\r\n" is read normally.
    client.sendRaw("   \n\r\n\n");
    QVERIFY(!client.nextReply(200).has_value());
    client.sendRaw(line(4) + "\r\n");
    QCOMPARE(client.nextReply().value_or(QJsonObject()).value("rid").toInt(), 4);
}

void TestMcpBridge::lineLimit()
{
    Fixture f;
    QVERIFY(f.bridge->start());

    // A line of exactly the limit is kept whole until its newline arrives.
    QByteArray atLimit = QJsonDocument(envelope("hello", {}, f.bridge->token(), 1)).toJson(QJsonDocument::Compact);
    // Pads with spaces up to the limit. JSON allows trailing whitespace, so the envelope stays
    // valid, and the newline sent later is not counted as part of the line.
    atLimit.append(QByteArray(McpBridge::kMaxLineBytes - atLimit.size(), ' '));
    BridgeTestClient kept;
    QVERIFY(kept.connectTo());
    kept.sendRaw(atLimit);
    // Zero bytes to write means only that the system has taken the data. The further 300 ms give
    // the bridge time to read it and to drop the connection if it were going to.
    QVERIFY(QTest::qWaitFor([&kept] { return kept.socket.bytesToWrite() == 0; }, 5000));
    QTest::qWait(300);
    QCOMPARE(kept.socket.state(), QLocalSocket::ConnectedState);
    kept.sendRaw("\n");
    QCOMPARE(kept.nextReply(5000).value_or(QJsonObject()), QJsonObject({ { "ok", true }, { "rid", 1 } }));

    // One byte more drops the connection; a late newline is never answered.
    BridgeTestClient dropped;
    QVERIFY(dropped.connectTo());
    dropped.sendRaw(atLimit + ' ');
    QVERIFY(dropped.waitDisconnected(5000));
    // The client may hold received bytes in its own buffer or still have them in the socket. Both
    // must be empty: an oversized line ends the connection without a refusal.
    QVERIFY(dropped.buffer.isEmpty() && dropped.socket.readAll().isEmpty());
    QVERIFY(logText().contains("McpBridge · 单行请求超过上限，断开连接"));
}

// "slow" is sent first but finishes about 200 ms later, so rid 2 arrives before rid 1. Clients
// have to pair replies by rid, not by the order of their requests.
void TestMcpBridge::repliesLeaveInFinishOrder()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    QSignalSpy handled(f.bridge.get(), &McpBridge::requestHandled);
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    client.send(envelope("call", "slow", f.bridge->token(), 1));
    client.send(envelope("call", "echo", f.bridge->token(), 2));
    QCOMPARE(client.nextReply().value_or(QJsonObject()).value("rid").toInt(), 2);
    QCOMPARE(client.nextReply().value_or(QJsonObject()).value("rid").toInt(), 1);

    // A reply for a connection that has gone is dropped; the call still counts as handled.
    BridgeTestClient gone;
    QVERIFY(gone.connectTo());
    gone.send(envelope("call", "slow", f.bridge->token(), 5));
    // Waits until the call has registered its client; aborting earlier could throw the request
    // away before the bridge reads it, and the third handled signal would never come.
    QTRY_COMPARE(f.registry.connectedClients().size(), 2);
    gone.socket.abort();
    // Three in all: "slow" and "echo" from the first client, then the "slow" whose client has
    // left.
    QTRY_COMPARE(handled.count(), 3);
    QCOMPARE(handled.last().at(0).toString(), QString("slow"));
}

// Ids count up from 1 and are not reused after a client leaves. Its record stays in the registry,
// marked as not connected.
void TestMcpBridge::connectionIdsAndDisconnectClient()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    {
        BridgeTestClient first;
        QVERIFY(first.connectTo());
        first.send(envelope("hello", {}, f.bridge->token()));
        QVERIFY(first.nextReply().has_value());
        QVERIFY(f.registry.find(1).has_value());
    }
    QTRY_VERIFY(!f.registry.find(1)->connected);

    BridgeTestClient second;
    QVERIFY(second.connectTo());
    second.send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(second.nextReply().has_value());
    QVERIFY(f.registry.find(2).has_value());

    // Only the id of a live connection is accepted: 0 and 99 were never given out, and 1 has
    // already gone.
    QVERIFY(!f.bridge->disconnectClient(0));
    QVERIFY(!f.bridge->disconnectClient(99));
    QVERIFY(!f.bridge->disconnectClient(1));
    QVERIFY(f.bridge->disconnectClient(2));
    QVERIFY(second.waitDisconnected());
    QTRY_VERIFY(!f.registry.find(2)->connected);
}

void TestMcpBridge::refusedPeerIsDropped()
{
    Fixture f;
    // The text put in `error` is expected to appear at the end of the log line.
    f.bridge->setPeerCheck([](const QLocalSocket&, QString* error) {
        *error = "peer uid 1001 is not ours (0)";
        return false;
    });
    QVERIFY(f.bridge->start());
    BridgeTestClient stranger;
    QVERIFY(stranger.connectTo());
    stranger.send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(stranger.waitDisconnected());
    // The greeting carried the right token, yet nothing is sent back: the peer is judged before
    // its token.
    QVERIFY(stranger.buffer.isEmpty() && stranger.socket.readAll().isEmpty());
    QVERIFY(f.registry.clients().isEmpty());
    QVERIFY(logText().contains("McpBridge · 拒绝连接：对端不是本用户 · peer uid 1001 is not ours (0)"));

    // A refused peer takes no connection id.
    f.bridge->setPeerCheck([](const QLocalSocket&, QString*) { return true; });
    BridgeTestClient friendly;
    QVERIFY(friendly.connectTo());
    friendly.send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(friendly.nextReply().has_value());
    QVERIFY(f.registry.find(1).has_value());
}

void TestMcpBridge::stopDropsConnections()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    client.send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(client.nextReply().has_value());

    f.bridge->stop();
    QVERIFY(!f.bridge->isListening());
    QVERIFY(client.waitDisconnected());
    // Gives a late disconnect notice time to run, so that the registry check below does not pass
    // merely because it came too early.
    QTest::qWait(50);
    QVERIFY(f.registry.find(1)->connected); // dropped without telling the registry
    // The registry still shows client 1 as connected, but the bridge itself no longer knows the
    // id.
    QVERIFY(!f.bridge->disconnectClient(1));
}

// A call of recording_pause with "paused" true from the client named "tamsel-killswitch" is
// answered without the dispatcher and without a registry record. With no handler wired up in the
// fixture, that answer is a denial.
void TestMcpBridge::killSwitchPauseTakesEmergencyRoad()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    QSignalSpy handled(f.bridge.get(), &McpBridge::requestHandled);
    const QJsonObject killSwitch { { "name", "tamsel-killswitch" }, { "version", "2.0" } };

    BridgeTestClient tamsel;
    QVERIFY(tamsel.connectTo());
    tamsel.send(envelope("call", "recording_pause", f.bridge->token(), 3, { { "paused", true } }, killSwitch));
    const QJsonObject reply = tamsel.nextReply().value_or(QJsonObject());
    QCOMPARE(resultText(reply), QString("[denied] 本 Orvanta 实例没有接上急停处理（录制模块不可用）"));
    QCOMPARE(reply.value("isError").toBool(), true);
    QVERIFY(!reply.contains("ok"));
    QCOMPARE(reply.value("rid").toInt(), 3);
    QVERIFY(f.registry.clients().isEmpty());
    // Even off the ordinary path the request is signalled as handled.
    QCOMPARE(handled.count(), 1);
    QCOMPARE(handled.at(0).at(0).toString(), QString("recording_pause"));

    // Not pausing, or another client: an ordinary call, which the dispatcher answers.
    tamsel.send(envelope("call", "recording_pause", f.bridge->token(), 4, { { "paused", false } }, killSwitch));
    QVERIFY(resultText(tamsel.nextReply().value_or(QJsonObject())).startsWith("[notfound]"));
    BridgeTestClient other;
    QVERIFY(other.connectTo());
    other.send(envelope("call", "recording_pause", f.bridge->token(), 5, { { "paused", true } }));
    QVERIFY(resultText(other.nextReply().value_or(QJsonObject())).startsWith("[notfound]"));
    QCOMPARE(f.registry.clients().size(), 2);
}

// A peer without the token chooses what the refusal line says: it is cut and escaped, and a
// connection gets one such line however much it sends.
void TestMcpBridge::refusedPeerTextIsBoundedInTheLog()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    const qint64 before = logSize();
    BridgeTestClient intruder;
    QVERIFY(intruder.connectTo());
    const QString bigName(4000000, QChar('n'));
    // The kind holds a newline followed by text shaped like a log entry. Written as it is, it
    // would appear as a second line; the tool name of four million characters tests the cut.
    QJsonObject env = envelope("call\n[2099-01-01T00:00:00] [INF] forged", bigName, "wrong", 1);
    intruder.send(env);
    QVERIFY(intruder.nextReply(10000).has_value());
    // Sent twice on one connection: both get a reply, yet the log may gain only one line.
    intruder.send(env);
    QVERIFY(intruder.nextReply(10000).has_value());

    const QStringList lines = logLinesSince(before);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].toUtf8().size() < 300, qPrintable(QString::number(lines[0].toUtf8().size())));
    // The doubled backslash in the source stands for a backslash and the letter n, so the newline
    // must have been logged in escaped form.
    QVERIFY(lines[0].contains("kind=call\\n[2099-01-01T00:00:00] [INF] forged"));
}

// Covers two limits: one for presenting a valid token, one for finishing a line once begun.
// Silence between complete requests is limited by neither.
void TestMcpBridge::silentAndStalledConnectionsAreClosed()
{
    Fixture f;
    // The short limits of 300 and 400 ms let both run out within the test. They are set before
    // start() so that they cover the first connection.
    f.bridge->setTimeouts(300, 400);
    QVERIFY(f.bridge->start());

    BridgeTestClient silent; // never presents the token
    QVERIFY(silent.connectTo());
    BridgeTestClient wrongToken; // presents a wrong one, over and over
    QVERIFY(wrongToken.connectTo());
    BridgeTestClient stalled; // greets, then leaves half a line
    QVERIFY(stalled.connectTo());
    stalled.send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(stalled.nextReply().has_value());
    // Half a line with no newline. The greeting has already met the token deadline, so only the
    // limit on unfinished lines can close this one.
    stalled.sendRaw(R"({"kind":"call","name":)");
    BridgeTestClient idle; // greets and waits between calls: stays
    QVERIFY(idle.connectTo());
    idle.send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(idle.nextReply().has_value());

    // Four wrong tokens over about 400 ms: sending something is not enough, as only a right token
    // meets the deadline.
    for (int i = 0; i < 4; ++i) {
        wrongToken.send(envelope("hello", {}, "nope"));
        QTest::qWait(100);
    }
    QVERIFY(silent.waitDisconnected(3000));
    QVERIFY(wrongToken.waitDisconnected(3000));
    QVERIFY(stalled.waitDisconnected(3000));
    // By now the idle client has been quiet for at least 700 ms, past both limits, and it must
    // still be served.
    QTest::qWait(300);
    QCOMPARE(idle.socket.state(), QLocalSocket::ConnectedState);
    idle.send(envelope("call", "echo", f.bridge->token(), 2));
    QCOMPARE(idle.nextReply().value_or(QJsonObject()).value("rid").toInt(), 2);
    QVERIFY(logText().contains("未在时限内出示令牌，断开"));
    QVERIFY(logText().contains("的半行请求等待过久，断开"));
}

void TestMcpBridge::connectionsBeyondTheCapAreRefused()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    // Held by pointer so that clients stay where they are while the vector grows, and so that one
    // can be disconnected by resetting its entry.
    std::vector<std::unique_ptr<BridgeTestClient>> clients;
    for (int i = 0; i < McpBridge::kMaxConnections + 6; ++i) {
        clients.push_back(std::make_unique<BridgeTestClient>());
        QVERIFY(clients.back()->connectTo());
        QTest::qWait(2); // lets the bridge accept, as it would between real clients
    }
    QTRY_COMPARE(f.bridge->connectionCount(), McpBridge::kMaxConnections);
    // Looks only at the six that came after the first 64. They connect at socket level and are
    // then closed, so it is the newcomers that are turned away and not those already served.
    int refused = 0;
    for (int i = McpBridge::kMaxConnections; i < int(clients.size()); ++i)
        refused += clients[i]->waitDisconnected(3000) ? 1 : 0;
    QCOMPARE(refused, 6);
    QVERIFY(logText().contains("McpBridge · 连接数已达上限 64，拒绝新连接"));

    // Served ones keep working; once one goes, a new one is taken.
    clients.front()->send(envelope("hello", {}, f.bridge->token()));
    QVERIFY(clients.front()->nextReply().has_value());
    // The last client was refused earlier, so letting it go frees no place. Client 1 was being
    // served, so the count falls by exactly one, to 63.
    clients.back().reset();
    clients[1].reset();
    QTRY_COMPARE(f.bridge->connectionCount(), McpBridge::kMaxConnections - 1);
    BridgeTestClient late;
    QVERIFY(late.connectTo());
    late.send(envelope("hello", {}, f.bridge->token(), 9));
    QCOMPARE(late.nextReply().value_or(QJsonObject()).value("rid").toInt(), 9);
}

// A client that sends and never reads: its replies pile up to the output cap, then it is not
// read any more, and other clients are served meanwhile without waiting for it.
void TestMcpBridge::unreadRepliesPauseReading()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    QSignalSpy handled(f.bridge.get(), &McpBridge::requestHandled);
    BridgeTestClient flood;
    flood.socket.setReadBufferSize(4096); // so that Qt does not read the replies for us
    QVERIFY(flood.connectTo());
    QByteArray many;
    // Far more calls than the bridge should take on unread: their replies have to exceed the
    // output cap plus whatever the system buffers.
    const int calls = 20000;
    for (int rid = 1; rid <= calls; ++rid)
        many += QJsonDocument(envelope("call", "get_status", f.bridge->token(), rid)).toJson(QJsonDocument::Compact)
            + '\n';
    flood.socket.write(many); // written by the event loop while the bridge reads

    BridgeTestClient other;
    QVERIFY(other.connectTo());
    QElapsedTimer slowest;
    qint64 worstMs = 0;
    // Twenty round trips while the flood is under way. The slowest one counts, since an average
    // would hide a single long stall.
    for (int i = 0; i < 20; ++i) {
        slowest.start();
        other.send(envelope("call", "get_status", f.bridge->token(), i));
        QVERIFY(other.nextReply(5000).has_value());
        worstMs = std::max(worstMs, slowest.elapsed());
        QTest::qWait(20);
    }
    ORVANTA_TIME_BOUND(worstMs < 100, QString::number(worstMs));

    // The flood stalls: the bridge stops reading it long before its end.
    qsizetype stalledAt = -1;
    // Samples the count every 300 ms until two samples agree, for 18 seconds at most. The start
    // value of -1 can never equal a count, so at least one wait takes place.
    for (int i = 0; i < 60 && handled.count() != stalledAt; ++i) {
        stalledAt = handled.count();
        QTest::qWait(300);
    }
    QCOMPARE(handled.count(), stalledAt);
    // Below 10000 of the 20000 calls, and the count even includes the other client's twenty.
    QVERIFY2(stalledAt < calls / 2, qPrintable(QString::number(stalledAt)));
    // The unsent rest is still queued at the client, which shows that the bridge has stopped
    // taking bytes from the socket.
    QVERIFY(flood.socket.bytesToWrite() > 0);

    // Reading the replies lets it go on to the last one.
    flood.socket.setReadBufferSize(0);
    int replies = 0;
    QEventLoop loop;
    // Each reply is one line, so counting newlines counts replies even when a read ends in the
    // middle of one.
    const auto count = [&] {
        const QByteArray bytes = flood.socket.readAll();
        replies += int(bytes.count('\n'));
        if (replies >= calls)
            loop.quit();
    };
    connect(&flood.socket, &QLocalSocket::readyRead, &loop, count);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Called once by hand for bytes already buffered, which may not raise readyRead again. If that
    // were to complete the count, quit() would have no effect on a loop not yet running, hence the
    // check before exec().
    count();
    if (replies < calls)
        loop.exec();
    QCOMPARE(replies, calls);
}

void TestMcpBridge::listenerClosedBySystemIsReopened()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    rlimit original {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // Linux lists a process's open descriptors in this folder. QDir::System is needed because
    // links to sockets and pipes point at no real file and would otherwise be left out.
    const int open = int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size());

    // Few descriptors left: accepting a burst of connections runs out, and the system closes
    // the listener (removing its socket file).
    rlimit low = original;
    // Only the soft limit is lowered, which lets the process raise it again later. With 20
    // descriptors open it would become 26, far too few for the burst of 40.
    low.rlim_cur = rlim_t(open + 6);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const pid_t pid = ::fork();
    // The child inherits the lowered limit and restores it first, as it needs up to 40 sockets
    // itself. It keeps them open for 1.5 seconds so that the connections stay pending, then leaves
    // through _exit, which skips the cleanup of objects copied from the parent.
    if (pid == 0) {
        ::setrlimit(RLIMIT_NOFILE, &original);
        const sockaddr_un addr = test::unixAddress(QFile::encodeName(test::bridgeSocketPath()));
        std::vector<int> fds;
        for (int i = 0; i < 40; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
                fds.push_back(fd);
        }
        ::usleep(1500 * 1000);
        ::_exit(0);
    }
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains("McpBridge · 监听已停止"), 5000);
    QCOMPARE(test::waitForChild(pid), 0);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &original), 0);

    // Once descriptors are free again the bridge listens as before.
    QTRY_VERIFY_WITH_TIMEOUT(f.bridge->isListening(), 5000);
    QVERIFY(logText().contains("McpBridge · 已重新监听 · Orvanta.McpBridge.v1"));
    BridgeTestClient client;
    QVERIFY(client.connectTo());
    client.send(envelope("call", "get_status", f.bridge->token(), 3));
    QCOMPARE(client.nextReply().value_or(QJsonObject()).value("rid").toInt(), 3);
}

// The real peer check, with the socket opened to everyone: a process of another user is cut off
// before it gets a byte.
void TestMcpBridge::otherUserIsCutOff()
{
    Fixture f;
    QVERIFY(f.bridge->start());
    const QString path = test::bridgeSocketPath();
    // Open the way to the socket for everyone: every folder from the test's root down, and the
    // socket itself.
    QList<QPair<QString, QFileDevice::Permissions>> modes;
    // Climbs from the socket's folder through its parents and stops at the first one outside the
    // test's root, so no folder beyond it is changed.
    for (QString folder = QFileInfo(path).absolutePath(); folder.startsWith(m_env->root());
         folder = QFileInfo(folder).absolutePath()) {
        // The old mode is noted before the change so that it can be put back afterwards.
        modes.append({ folder, QFile::permissions(folder) });
        // Qt's flags use one hex digit each for owner, current user, group and others, so 0x7755
        // corresponds to mode 0755: others may enter the folder. The socket gets 0x7777 because
        // connecting to it needs write permission.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    }
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7777)));
    // Carries the right token, so a cut-off can only be due to the user.
    const QByteArray hello
        = QJsonDocument(envelope("hello", {}, f.bridge->token())).toJson(QJsonDocument::Compact) + '\n';
    const pid_t pid = test::connectAsNobody(QFile::encodeName(path), hello);
    const int outcome = test::waitForChild(pid);
    // Restored before the outcome is compared, since a failing QCOMPARE returns at once and would
    // leave the folders open.
    for (const auto& [folder, mode] : modes)
        QFile::setPermissions(folder, mode);
    QCOMPARE(outcome, 0); // connected, then closed without a reply
    QVERIFY(f.registry.clients().isEmpty());
    QVERIFY(logText().contains("McpBridge · 拒绝连接：对端不是本用户 · peer uid 65534"));
}

// Runs the tests with a QCoreApplication: sockets and timers get their event loop, and no display
// is needed. The .moc include below is required because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestMcpBridge)
#include "tst_mcp_bridge.moc"
