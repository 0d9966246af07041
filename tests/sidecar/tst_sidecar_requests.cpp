/*
 * Feeds JSON-RPC messages to a RequestHandler and reads what it writes into a memory buffer.
 * Harness ties the handler to a BridgeClient whose socket path lies in a temporary folder, and
 * tests that need the other end start a FakeBridgeServer on that path before feeding anything.
 * Local answers are in the buffer as soon as the handler returns, whereas relayed answers arrive
 * through the event loop and have to be waited for. Taking the output also empties it, so a later
 * check sees just the newer lines.
 */
#include "mcp/protocol/McpProtocol.h"
#include "mcp/protocol/ToolCatalog.h"
#include "sidecar/BridgeClient.h"
#include "sidecar/RequestHandler.h"
#include "sidecar/ToolResultReaders.h"
#include "support/FakeBridgeServer.h"
#include "support/TestEnv.h"

#include <QBuffer>
#include <QtTest>

using namespace orvanta::mcp;
using orvanta::test::FakeBridgeServer;

namespace
{

// A request handler writing into memory, with its bridge pointed into a temporary folder.
struct Harness {
    // The order of these members matters. They are constructed from top to bottom, so bridge can
    // use the path of dir, and handler can refer to bridge and output. Destruction runs in
    // reverse, so the handler goes before what it refers to.
    QTemporaryDir dir;
    QBuffer output;
    BridgeClient bridge { dir.path(), dir.filePath("bridge.sock") };
    RequestHandler handler { bridge, &output };

    // The handler already holds the pointer, but a closed QIODevice refuses writes, so the buffer
    // is opened before the first line is fed.
    Harness() { output.open(QIODevice::ReadWrite); }

    void feed(const QByteArray& line) { handler.handleLine(line); }
    // The lines written since the last call, each parsed.
    QList<QJsonObject> take()
    {
        QList<QJsonObject> out;
        const QByteArray all = output.data();
        // The copy in all keeps its bytes when the buffer is cleared. Without the seek, the next
        // write would start at the old offset instead of 0.
        output.buffer().clear();
        output.seek(0);
        if (all.isEmpty())
            return out;
        // A message must end with a line feed and contain no carriage return. A breach comes back
        // as an object holding the raw text, so the comparison in the test fails and can show it.
        if (!all.endsWith('\n') || all.contains('\r'))
            return { QJsonObject { { "bad framing", QString::fromUtf8(all) } } };
        // Dropping the last line feed first keeps split from adding an empty element: "a\nb\n"
        // gives two lines, not three. A line that is not a JSON object turns into an empty object.
        for (const QByteArray& line : all.chopped(1).split('\n'))
            out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    // Replaces the catalog in the folder the bridge was given. QFile closes and flushes on return,
    // so the content is on disk before the next request.
    void writeCatalog(const QByteArray& content)
    {
        QFile file(dir.filePath("mcp-tools.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
};

// The id is a QJsonValue so that numbers, strings and null all fit. There is no data member, and
// since whole objects are compared, an answer that carried one would fail.
QJsonObject error(const QJsonValue& id, int code, const QString& message)
{
    return { { "jsonrpc", "2.0" }, { "id", id },
        { "error", QJsonObject { { "code", code }, { "message", message } } } };
}

} // namespace

class TestSidecarRequests : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void protocolFaults_data();
    void protocolFaults();
    void notificationsAreNeverAnsweredNorActedOn();
    void initializeNegotiatesAndRemembersClient_data();
    void initializeNegotiatesAndRemembersClient();
    void toolsListPrefersSnapshot_data();
    void toolsListPrefersSnapshot();
    void toolCallRelayedAndCancelled();
    void registeredMethodsExtendTheTable();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestSidecarRequests::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    QCoreApplication::setApplicationVersion("1.0.0");
}

void TestSidecarRequests::protocolFaults_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QJsonObject>("answer");
    // The id is null because none could be read. An empty array and a bare number are valid JSON,
    // yet they get the same answer as broken text because a message has to be an object.
    const QJsonObject parseError = error(QJsonValue::Null, -32700, "Parse error");
    QTest::newRow("not json") << QByteArray("hello") << parseError;
    QTest::newRow("empty array") << QByteArray("[]") << parseError;
    QTest::newRow("bare number") << QByteArray("7") << parseError;
    QTest::newRow("truncated") << QByteArray("{\"id\":1,") << parseError;
    QTest::newRow("blanks") << QByteArray("   ") << parseError;
    QTest::newRow("unknown method") << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"nope"})")
                                    << error(7, -32601, "Method not found: nope");
    // A method that is absent or not a string reads as an empty name, so the message ends right
    // after the colon and blank.
    QTest::newRow("missing method") << QByteArray(R"({"id":"x"})") << error("x", -32601, "Method not found: ");
    QTest::newRow("method not a string") << QByteArray(R"({"id":1,"method":5})")
                                         << error(1, -32601, "Method not found: ");
    QTest::newRow("method case matters") << QByteArray(R"({"id":2,"method":"Ping"})")
                                         << error(2, -32601, "Method not found: Ping");
    QTest::newRow("ping with string id") << QByteArray(R"({"jsonrpc":"2.0","id":"abc","method":"ping"})")
                                         << QJsonObject { { "jsonrpc", "2.0" }, { "id", "abc" },
                                                { "result", QJsonObject() } };
    // An id of 0 is a real id and must be answered with the same number. Array params do no harm
    // to ping.
    QTest::newRow("ping with id 0 and odd params")
        << QByteArray(R"({"id":0,"method":"ping","params":[1]})")
        << QJsonObject { { "jsonrpc", "2.0" }, { "id", 0 }, { "result", QJsonObject() } };
}

void TestSidecarRequests::protocolFaults()
{
    QFETCH(QByteArray, line);
    QFETCH(QJsonObject, answer);
    Harness h;
    h.feed(line);
    const QList<QJsonObject> lines = h.take();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0], answer);
}

// A missing or null id marks a message as a notification, whatever its method. A method under
// "notifications/" stays unanswered even with an id, as the one with id 4 shows.
void TestSidecarRequests::notificationsAreNeverAnsweredNorActedOn()
{
    Harness h;
    FakeBridgeServer server;
    // Nobody should connect, but the server has to listen anyway: a connection count of 0 proves
    // nothing if there was nothing to connect to.
    QVERIFY(server.listen(h.dir.filePath("bridge.sock")));

    h.feed(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    h.feed(R"({"jsonrpc":"2.0","id":4,"method":"notifications/progress"})");
    h.feed(R"({"jsonrpc":"2.0","method":"nope"})");
    h.feed(R"({"jsonrpc":"2.0","id":null,"method":"nope"})");
    h.feed(R"({"jsonrpc":"2.0","method":"ping"})");
    // Neither relays a call nor replaces the client information nor connects.
    h.feed(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"recording_start","arguments":{}}})");
    h.feed(R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"recording_stop"}})");
    h.feed(R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"ghost"}}})");
    // Responses, with or without an id, are never answered (an answer could start a ping-pong).
    h.feed(R"({"jsonrpc":"2.0","id":5,"result":{}})");
    h.feed(R"({"jsonrpc":"2.0","id":"r","error":{"code":-1,"message":"x"}})");
    h.feed(R"({"jsonrpc":"2.0","result":{}})");
    // Absence can only be checked after giving a stray connection or late answer time to show up,
    // so the event loop runs for 100 ms.
    QTest::qWait(100);
    QCOMPARE(h.take(), QList<QJsonObject>());
    // The notification named "ghost" would have left its name here.
    QCOMPARE(h.bridge.clientInfo(), QJsonObject());
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(server.envelopes().isEmpty());
}

void TestSidecarRequests::initializeNegotiatesAndRemembersClient_data()
{
    QTest::addColumn<QJsonValue>("requested");
    QTest::addColumn<QString>("answered");
    QTest::newRow("2025-06-18") << QJsonValue("2025-06-18") << "2025-06-18";
    QTest::newRow("2025-03-26") << QJsonValue("2025-03-26") << "2025-03-26";
    QTest::newRow("2024-11-05") << QJsonValue("2024-11-05") << "2024-11-05";
    QTest::newRow("unsupported") << QJsonValue("2099-01-01") << "2025-06-18";
    // Undefined tells the test to leave the member out altogether, which a plain string column
    // could not express. The number in the next row is sent, but counts as no version.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "2025-06-18";
    QTest::newRow("not a string") << QJsonValue(20241105) << "2025-06-18";
}

void TestSidecarRequests::initializeNegotiatesAndRemembersClient()
{
    QFETCH(QJsonValue, requested);
    QFETCH(QString, answered);
    Harness h;
    FakeBridgeServer server;
    QVERIFY(server.listen(h.dir.filePath("bridge.sock")));

    QJsonObject params { { "clientInfo", QJsonObject { { "name", "codex" }, { "version", 3 } } } };
    if (!requested.isUndefined())
        params.insert("protocolVersion", requested);
    // Enters behind the line parser with a finished object. The id 0 again checks that a zero is
    // answered.
    h.handler.handleRequest(
        QJsonObject { { "jsonrpc", "2.0" }, { "id", 0 }, { "method", "initialize" }, { "params", params } });
    const QList<QJsonObject> lines = h.take();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0]["id"], QJsonValue(0));
    // toString() gives an empty string for an absent or numeric version, so initializeResult has
    // to fall back in the same way as the handler.
    QCOMPARE(lines[0]["result"].toObject(), initializeResult(requested.toString()));
    QCOMPARE(lines[0]["result"]["protocolVersion"].toString(), answered);
    // The numeric version 3 is remembered as an empty string. The protocol version kept is the
    // negotiated one: a client asking for 2099-01-01 is stored with 2025-06-18.
    const QJsonObject client { { "name", "codex" }, { "version", "" }, { "protocolVersion", answered } };
    QCOMPARE(h.bridge.clientInfo(), client);

    // The connection follows the answer at once, greeted with the new client information.
    QVERIFY(server.waitForEnvelopes(1));
    QCOMPARE(server.envelopes()[0]["kind"].toString(), QStringLiteral("hello"));
    QCOMPARE(server.envelopes()[0]["client"].toObject(), client);
}

void TestSidecarRequests::toolsListPrefersSnapshot_data()
{
    QTest::addColumn<QByteArray>("snapshot");
    QTest::addColumn<bool>("builtin");
    // This array is null, not merely empty, and the test relies on isNull() to write no file at
    // all.
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("not json") << QByteArray("{tools") << true;
    QTest::newRow("tools not an array") << QByteArray(R"({"tools":{}})") << true;
    QTest::newRow("empty tools") << QByteArray(R"({"tools":[]})") << true;
    // Once tools is a non-empty array it is passed on unfiltered, even the entry 42. An empty
    // array counts as no catalog and gives the built-in list.
    QTest::newRow("snapshot used as is") << QByteArray(R"({"tools":[{"name":"only_one"},42]})") << false;
}

void TestSidecarRequests::toolsListPrefersSnapshot()
{
    QFETCH(QByteArray, snapshot);
    QFETCH(bool, builtin);
    Harness h;
    if (!snapshot.isNull())
        h.writeCatalog(snapshot);
    h.feed(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    const QList<QJsonObject> lines = h.take();
    QCOMPARE(lines.size(), 1);
    // The result holds tools and nothing else, so there is no paging cursor either.
    QCOMPARE(lines[0]["result"].toObject().keys(), QStringList { "tools" });
    const QJsonArray tools = lines[0]["result"]["tools"].toArray();
    if (builtin)
        QCOMPARE(tools, toolDeclsToJson(builtinToolDecls()));
    else
        QCOMPARE(tools, (QJsonArray { QJsonObject { { "name", "only_one" } }, 42 }));
}

void TestSidecarRequests::toolCallRelayedAndCancelled()
{
    Harness h;
    FakeBridgeServer server;
    QVERIFY(server.listen(h.dir.filePath("bridge.sock")));
    // Only get_status is answered at once. Returning nullopt leaves the other calls open, so the
    // test can reply to them later in an order of its choice.
    server.setReplier([](const QJsonObject& e) -> std::optional<QJsonObject> {
        if (e["name"] == QLatin1String("get_status"))
            return FakeBridgeServer::defaultReply(e);
        return std::nullopt;
    });

    // Odd member types fall back to an empty name and arguments; the desktop program judges.
    h.feed(
        R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"compose_wait","arguments":{"job_id":"j"}}})");
    h.feed(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"events_wait","arguments":[1]}})");
    h.feed(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_status"}})");
    QVERIFY(QTest::qWaitFor([&] { return h.output.size() > 0; }));
    // The call sent last is answered first, which shows that open calls do not hold up later ones.
    const QList<QJsonObject> first = h.take();
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0]["id"], QJsonValue(2));
    QCOMPARE(toolPayload(first[0]["result"].toObject()), (QJsonObject { { "tool", "get_status" } }));

    const QList<QJsonObject> envelopes = server.envelopes();
    // The greeting comes first, followed by the calls in the order they were fed: index 1 is
    // compose_wait, 2 is events_wait and 3 is get_status.
    QCOMPARE(envelopes.size(), 4);
    QCOMPARE(envelopes[1]["arguments"].toObject(), (QJsonObject { { "job_id", "j" } }));
    QCOMPARE(envelopes[2]["arguments"].toObject(), QJsonObject());
    // Calls that the client itself asked for carry no implicit mark.
    QVERIFY(!envelopes[1].contains("implicit"));

    // A cancelled call is never answered, even when its reply comes; the other one still is.
    h.feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9,"reason":"user"}})");
    h.feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"nobody"}})");
    // Two calls were open. Cancelling 9 leaves c1, and the unknown id "nobody" changes nothing.
    QCOMPARE(h.bridge.pendingCount(), 1);
    // The cancelled call gets its reply first, so a wrong answer would be in the buffer by the
    // time that of c1 arrives. The extra 50 ms below catches one that comes later.
    server.replyTo(envelopes[2], QJsonObject { { "late", true } });
    server.replyTo(envelopes[1], QJsonObject { { "done", true } });
    QVERIFY(QTest::qWaitFor([&] { return h.output.size() > 0; }));
    QTest::qWait(50);
    const QList<QJsonObject> second = h.take();
    QCOMPARE(second.size(), 1);
    // The reply becomes the result unchanged, under the string id the client used.
    QCOMPARE(second[0],
        (QJsonObject { { "jsonrpc", "2.0" }, { "id", "c1" }, { "result", QJsonObject { { "done", true } } } }));
}

void TestSidecarRequests::registeredMethodsExtendTheTable()
{
    Harness h;
    QList<QJsonObject> seen;
    // A registered callback receives the id and params and sends the answer itself. The fourth
    // argument of sendError ends up as the data member of the error.
    h.handler.registerMethod("prompts/list", [&](const QJsonValue& id, const QJsonObject& params) {
        seen.append(params);
        h.handler.sendError(id, -32602, "bad", QJsonObject { { "why", "test" } });
    });
    h.feed(R"({"jsonrpc":"2.0","id":3,"method":"prompts/list","params":{"cursor":"c"}})");
    h.feed(R"({"jsonrpc":"2.0","method":"prompts/list"})");
    // One entry, although two messages were fed: the one without an id never reaches the callback.
    QCOMPARE(seen, (QList<QJsonObject> { QJsonObject { { "cursor", "c" } } }));
    const QList<QJsonObject> lines = h.take();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0]["error"].toObject(),
        (QJsonObject { { "code", -32602 }, { "message", "bad" }, { "data", QJsonObject { { "why", "test" } } } }));
}

// Provides a main with a QCoreApplication, whose event loop the waits above need, and no GUI. The
// moc include after it is required because a Q_OBJECT class is defined in this source.
QTEST_GUILESS_MAIN(TestSidecarRequests)
#include "tst_sidecar_requests.moc"
