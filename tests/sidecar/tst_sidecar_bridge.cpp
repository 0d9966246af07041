/*
 * Drives BridgeClient over a real local socket, mostly against a FakeBridgeServer that records the
 * envelopes it receives. The token file and, with one exception, the socket live in a folder made
 * fresh for the test, so the order is: listen, write the token if it matters, build the client,
 * send. Callbacks gather their results in Outcomes, and a test then compares both ends: what the
 * server received and what the caller was told. On a new client the hello takes rid 1, so the
 * first call is rid 2 and sits at index 1 of the server's envelopes; the hand-written replies
 * depend on that numbering.
 */
#include "sidecar/BridgeClient.h"
#include "sidecar/ToolResultReaders.h"
#include "support/FakeBridgeServer.h"
#include "support/NobodyClient.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QLocalSocket>
#include <QtTest>

using namespace orvanta::mcp;
using orvanta::test::FakeBridgeServer;

namespace
{

// The two texts mark different situations: here no usable connection was made and nothing was
// sent, while kExited is for a call already in flight, which may have been carried out. They are
// compared whole, so a change of wording in the client has to be made here too.
const QString kNotRunning = QStringLiteral("[need_gui] Orvanta 主程序未运行 —— 请先打开 Orvanta，再重试此操作。");
const QString kExited = QStringLiteral("[need_gui] Orvanta 主程序在处理请求时退出了 —— 请重新打开 Orvanta "
                                       "后重试；会改状态的操作先 get_status 确认是否已执行。");

// Collects the outcomes of calls, in the order they arrive.
struct Outcomes {
    // Arrival order, not send order: an index here says which call was answered first.
    QList<QJsonObject> results;
    // The callback keeps a pointer to this object, so the object must stay in place for as long as
    // a call may still answer.
    BridgeClient::Callback add()
    {
        return [this](const QJsonObject& r) { results.append(r); };
    }
    // Runs the event loop until enough results are in, and returns at once if they already are.
    // More than count also passes, so tests that forbid an extra callback check the exact size
    // afterwards.
    bool waitFor(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return results.size() >= count; }, timeoutMs);
    }
};

// Truncating matters when a test replaces a token, as a shorter one would otherwise keep the tail
// of the old. The file is closed on return, so the client's next read finds the full content. A
// failed QVERIFY leaves this helper only; the calling test is marked as failed but runs on.
void writeToken(const QString& dataDir, const QByteArray& token)
{
    QFile file(dataDir + "/mcp-bridge.token");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(token);
}

} // namespace

// Qt Test runs the private slots in the order of declaration, apart from initTestCase, called once
// before them, and init, called before each test.
class TestSidecarBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void helloThenCallsWithFreshTokens();
    void notRunningFailsAtOnce();
    void repliesMatchedByRidInAnyOrderAndFraming();
    void silentServerTimesOutAndLateReplyIsDropped();
    void lostConnectionFailsEveryPendingCallThenReconnects();
    void cancelledCallNeverCallsBack();
    void oversizedCallRefusedWhileOthersWait();
    void overlongReplyLineIsSkipped();
    void untrustedServerGetsNoByte();
    void serverRunByNobodyGetsNoByte();
    void toolResultReaders();

private:
    // Made once and kept for the whole run, unlike m_dir, which init replaces for each test.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString socketPath() const { return m_dir->filePath("bridge.sock"); }
};

void TestSidecarBridge::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestSidecarBridge::init()
{
    // Assigning the new folder deletes the previous one with its token and socket, so a test
    // cannot pick up a token left by the one before it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSidecarBridge::helloThenCallsWithFreshTokens()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    // The line feed is part of the case: the envelopes below must carry "tok-1" without it.
    writeToken(m_dir->path(), "tok-1\n");

    BridgeClient bridge(m_dir->path(), socketPath());
    const QJsonObject client { { "name", "claude" }, { "version", "2.0" }, { "protocolVersion", "2025-06-18" } };
    // Has to come before the connection is made, because the hello already carries the client
    // details.
    bridge.setClientInfo(client);
    QVERIFY(bridge.ensureConnected());
    QVERIFY(bridge.ensureConnected()); // no second hello on a live connection

    Outcomes out;
    // The caller's id may be a number or, as below, a string. It does not appear in the envelope,
    // which carries the client's own rid instead.
    bridge.send(7, "get_status", QJsonObject { { "x", 1 } }, false, out.add());
    QVERIFY(out.waitFor(1));
    // Replaced while the connection is up: the next call must carry "tok-2" over the same
    // connection, so a token read once at connect time would fail here.
    writeToken(m_dir->path(), "tok-2");
    bridge.send("s", "style_get", QJsonObject(), true, out.add());
    QVERIFY(out.waitFor(2));

    const QList<QJsonObject> envelopes = server.envelopes();
    QCOMPARE(envelopes.size(), 3);
    QCOMPARE(envelopes[0],
        (QJsonObject { { "rid", 1 }, { "kind", "hello" }, { "name", "" }, { "arguments", QJsonObject() },
            { "token", "tok-1" }, { "client", client } }));
    // The whole object is compared, so a stray key fails too. With false as the fourth argument of
    // send there is no "implicit" key at all; the next call passes true and has it.
    QCOMPARE(envelopes[1],
        (QJsonObject { { "rid", 2 }, { "kind", "call" }, { "name", "get_status" },
            { "arguments", QJsonObject { { "x", 1 } } }, { "token", "tok-1" }, { "client", client } }));
    QCOMPARE(envelopes[2]["rid"].toInt(), 3);
    QCOMPARE(envelopes[2]["token"].toString(), QStringLiteral("tok-2"));
    QCOMPARE(envelopes[2]["implicit"], QJsonValue(true));
    QCOMPARE(server.connectionCount(), 1);

    // The rid serves to match reply and call, and is taken out before the result reaches the
    // caller.
    QVERIFY(!out.results[0].contains("rid"));
    QCOMPARE(toolPayload(out.results[0]), (QJsonObject { { "tool", "get_status" } }));
    QCOMPARE(toolPayload(out.results[1]), (QJsonObject { { "tool", "style_get" } }));
}

// With no server the callback runs inside send, so a caller must have its own state ready before
// calling it. The failed call must not stay pending either, or it could be answered a second time
// by its timeout.
void TestSidecarBridge::notRunningFailsAtOnce()
{
    // No token file either: nothing to read, nothing sent.
    BridgeClient bridge(m_dir->path(), socketPath());
    Outcomes out;
    bridge.send(1, "get_status", {}, false, out.add());
    QCOMPARE(out.results.size(), 1); // before send returned
    QCOMPARE(toolText(out.results[0]), kNotRunning);
    QVERIFY(toolFailed(out.results[0]));
    QCOMPARE(bridge.pendingCount(), 0);
    QVERIFY(!bridge.isConnected());
}

void TestSidecarBridge::repliesMatchedByRidInAnyOrderAndFraming()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    // Only the hello gets an automatic answer. The calls stay open, so that the test can write
    // their replies by hand and choose order and framing.
    server.setReplier([](const QJsonObject& e) -> std::optional<QJsonObject> {
        if (e["kind"] == QLatin1String("hello"))
            return QJsonObject { { "ok", true } };
        return std::nullopt;
    });
    BridgeClient bridge(m_dir->path(), socketPath());
    QList<QJsonValue> order;
    // Takes the id by value, so each callback appends the id of its own call, while the list is
    // shared by reference.
    auto record = [&](const QJsonValue& id) { return [&order, id](const QJsonObject&) { order.append(id); }; };
    bridge.send(10, "a", {}, false, record(10));
    bridge.send(11, "b", {}, false, record(11));
    bridge.send(12, "c", {}, false, record(12));
    bridge.send(13, "d", {}, false, record(13));
    // The hello and four calls. Rids 2 to 5 now belong to ids 10 to 13, which is what the raw
    // replies below rely on.
    QVERIFY(server.waitForEnvelopes(5));

    // The second call is answered first; then one reply split across two writes; then two
    // replies and a stranger (unknown rid, not JSON) in one piece.
    server.writeRaw("{\"rid\":3,\"n\":\"b\"}\n");
    QVERIFY(QTest::qWaitFor([&] { return order.size() == 1; }));
    // Without its line feed this is no full reply yet. The client must hold the piece, and call
    // nobody, until the rest arrives.
    server.writeRaw("{\"rid\":2,");
    QTest::qWait(50);
    QCOMPARE(order.size(), 1);
    server.writeRaw("\"n\":\"a\"}\n");
    QVERIFY(QTest::qWaitFor([&] { return order.size() == 2; }));
    // Neither rid 99 nor the broken line may stop the reading of what follows in the same piece.
    // Rid 5 is id 13 and rid 4 is id 12, which gives the last two entries of the expected order.
    server.writeRaw("{\"rid\":99}\nnot json\n{\"rid\":5}\n{\"rid\":4}\n");
    QVERIFY(QTest::qWaitFor([&] { return order.size() == 4; }));
    QCOMPARE(order, (QList<QJsonValue> { 11, 10, 13, 12 }));
    QCOMPARE(bridge.pendingCount(), 0);
}

void TestSidecarBridge::silentServerTimesOutAndLateReplyIsDropped()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    server.setReplier(&FakeBridgeServer::silent);
    BridgeClient bridge(m_dir->path(), socketPath());
    QStringList asked;
    // Asked once per call, with the tool's name, and not for the hello. 600 ms against 1400 ms
    // makes events_wait expire first, which fixes the order of the two results.
    bridge.setReplyTimeout([&](const QString& tool, const QJsonObject&) {
        asked.append(tool);
        return tool == QLatin1String("events_wait") ? 600 : 1400;
    });
    Outcomes out;
    bridge.send(1, "events_wait", {}, false, out.add());
    bridge.send(2, "style_analyze", {}, false, out.add());
    QVERIFY(out.waitFor(2, 5000));
    QCOMPARE(asked, (QStringList { "events_wait", "style_analyze" }));
    // The message gives whole seconds, rounded to the nearest: 600 ms and 1400 ms both read as 1.
    QCOMPARE(toolText(out.results[0]),
        QStringLiteral("[timeout] Orvanta 主程序 1 秒内没有回复（events_wait）。只读工具可稍等重试一次；"
                       "会改状态的工具可能已执行，先 get_status 回读再决定。"));
    QVERIFY(toolText(out.results[1])
                .startsWith(QStringLiteral("[timeout] Orvanta 主程序 1 秒内没有回复（style_analyze）")));
    QVERIFY(toolFailed(out.results[1]));

    // The desktop program answers after all: nobody hears of it.
    const QList<QJsonObject> envelopes = server.envelopes();
    // This answers events_wait, whose rid stopped being pending when it timed out, so the reply
    // finds no call. The pause after it gives a wrong callback time to show up.
    server.replyTo(envelopes[1], QJsonObject { { "late", true } });
    QTest::qWait(100);
    QCOMPARE(out.results.size(), 2);
}

void TestSidecarBridge::lostConnectionFailsEveryPendingCallThenReconnects()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    server.setReplier(&FakeBridgeServer::silent);
    BridgeClient bridge(m_dir->path(), socketPath());
    Outcomes out;
    bridge.send(1, "recording_start", {}, false, out.add());
    bridge.send(2, "recording_stop", {}, false, out.add());
    // Both calls must have reached the server before the connection drops; only then are they in
    // flight and due the kExited text.
    QVERIFY(server.waitForEnvelopes(3));

    server.dropConnections();
    QVERIFY(out.waitFor(2));
    // Leaves time for a second callback to the same call, which the exact count below would catch.
    QTest::qWait(50);
    QCOMPARE(out.results.size(), 2);
    for (const QJsonObject& result : out.results) {
        QCOMPARE(toolText(result), kExited);
        QVERIFY(toolFailed(result));
    }
    QCOMPARE(bridge.pendingCount(), 0);

    // Back again: the next call connects anew, greets first, and rids go on.
    server.setReplier(&FakeBridgeServer::defaultReply);
    bridge.send(3, "get_status", {}, false, out.add());
    QVERIFY(out.waitFor(3));
    QCOMPARE(server.connectionCount(), 2);
    const QList<QJsonObject> envelopes = server.envelopes();
    // Three envelopes from the first connection and two from the second. Rids were 1 to 3 before
    // the loss, so the new hello is 4 and the call 5; as the counter does not restart, an old rid
    // cannot be taken for a new call.
    QCOMPARE(envelopes.size(), 5);
    QCOMPARE(envelopes[3]["kind"].toString(), QStringLiteral("hello"));
    QCOMPARE(envelopes[3]["rid"].toInt(), 4);
    QCOMPARE(envelopes[4]["rid"].toInt(), 5);
    QCOMPARE(toolPayload(out.results[2]), (QJsonObject { { "tool", "get_status" } }));
}

void TestSidecarBridge::cancelledCallNeverCallsBack()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    server.setReplier(&FakeBridgeServer::silent);
    BridgeClient bridge(m_dir->path(), socketPath());
    Outcomes out;
    // The two ids differ only in JSON type, number 5 and string "5", so cancelling one shows
    // whether the client keeps them apart.
    bridge.send(5, "compose_wait", {}, false, out.add());
    bridge.send("5", "events_wait", {}, false, out.add());
    QVERIFY(server.waitForEnvelopes(3));

    QString tool;
    // An id that matches no pending call gives false and leaves both calls waiting.
    QVERIFY(!bridge.cancel(QJsonValue(6), &tool));
    QVERIFY(bridge.cancel(QJsonValue(5.0), &tool)); // numbers by value; never the string "5"
    QCOMPARE(tool, QStringLiteral("compose_wait"));
    QCOMPARE(bridge.pendingCount(), 1);

    const QList<QJsonObject> envelopes = server.envelopes();
    // The cancelled call is answered first on purpose: if it could still call back, its "late"
    // object would arrive as results[0] in place of the other answer.
    server.replyTo(envelopes[1], QJsonObject { { "late", true } });
    server.replyTo(envelopes[2], QJsonObject { { "answer", true } });
    QVERIFY(out.waitFor(1));
    QTest::qWait(50);
    QCOMPARE(out.results.size(), 1);
    QCOMPARE(out.results[0], (QJsonObject { { "answer", true } }));
}

// A call the desktop program would drop the whole connection for is refused here, and the
// call waiting on the same connection is not disturbed.
void TestSidecarBridge::oversizedCallRefusedWhileOthersWait()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    server.setReplier(&FakeBridgeServer::silent);
    BridgeClient bridge(m_dir->path(), socketPath());
    Outcomes out;
    bridge.send(1, "events_wait", { { "timeout_ms", 60000 } }, false, out.add());
    QVERIFY(server.waitForEnvelopes(2));

    // 5 MiB of script is above the limit of 4 MiB, 4194304 bytes, that the refusal has to name.
    const QString big(5 * 1024 * 1024, QChar('a'));
    bridge.send(2, "tutorial_create", { { "script", big } }, false, out.add());
    QCOMPARE(out.results.size(), 1); // at once
    QVERIFY(toolFailed(out.results[0]));
    QVERIFY2(toolText(out.results[0]).startsWith("[invalid] request_too_large"), qPrintable(toolText(out.results[0])));
    QVERIFY(toolText(out.results[0]).contains("4194304"));

    // Just under the limit still goes out.
    const QString nearLimit(4 * 1024 * 1024 - 1024, QChar('b'));
    bridge.send(3, "tutorial_create", { { "script", nearLimit } }, false, out.add());
    QVERIFY(server.waitForEnvelopes(3, 10000));
    // Index 2 follows the hello and events_wait directly, which also shows that the refused call
    // never reached the server.
    QCOMPARE(server.envelopes()[2].value("arguments").toObject().value("script").toString().size(), nearLimit.size());
    QCOMPARE(server.connectionCount(), 1);
    QVERIFY(bridge.isConnected());
    // The first and the third call. The refused one was answered at once and is not counted.
    QCOMPARE(bridge.pendingCount(), 2);

    server.replyTo(server.envelopes()[1], QJsonObject { { "events", QJsonArray() } });
    QVERIFY(out.waitFor(2));
    QCOMPARE(out.results[1], (QJsonObject { { "events", QJsonArray() } }));
}

// A reply line beyond 16 MiB is dropped as it arrives; the replies after it are read.
void TestSidecarBridge::overlongReplyLineIsSkipped()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    server.setReplier(&FakeBridgeServer::silent);
    BridgeClient bridge(m_dir->path(), socketPath());
    Outcomes out;
    bridge.send(1, "get_status", {}, false, out.add());
    QVERIFY(server.waitForEnvelopes(2));
    // A well-formed reply for the pending call, but too long to be held.
    server.writeRaw(R"({"rid":2,"pad":")");
    const QByteArray pad(1024 * 1024, 'p');
    // 17 pieces of 1 MiB take the line past 16 MiB before any line feed is seen, so the client has
    // to give it up while it is still arriving.
    for (int i = 0; i < 17; ++i)
        server.writeRaw(pad);
    server.writeRaw("\"}\n");
    // Same rid again: the skipped line must neither have answered the call nor removed it from the
    // pending ones.
    server.replyTo(server.envelopes()[1], QJsonObject { { "ok", true } });
    QVERIFY(out.waitFor(1, 10000));
    QCOMPARE(out.results[0], (QJsonObject { { "ok", true } }));
}

void TestSidecarBridge::untrustedServerGetsNoByte()
{
    FakeBridgeServer server;
    QVERIFY(server.listen(socketPath()));
    writeToken(m_dir->path(), "secret-token");
    BridgeClient bridge(m_dir->path(), socketPath());
    int checks = 0;
    // Stands in for a server run by another uid: the check sees the real, connected socket.
    bridge.setPeerCheck([&](const QLocalSocket& socket, QString* error) {
        ++checks;
        if (socket.state() != QLocalSocket::ConnectedState)
            return true;
        *error = QStringLiteral("peer uid 4242 is not ours");
        return false;
    });
    Outcomes out;
    bridge.send(1, "get_status", {}, false, out.add());
    QCOMPARE(checks, 1);
    QCOMPARE(out.results.size(), 1);
    QCOMPARE(toolText(out.results[0]), kNotRunning);
    // The server did see a connection, so the empty byte count means that the client held back its
    // hello and token, not that it never got there.
    QVERIFY(server.waitForConnections(1));
    QTest::qWait(100);
    QCOMPARE(server.bytesReceived(), QByteArray());
    QVERIFY(!bridge.isConnected());
}

// The real check, against a server that really runs as another user: not a byte goes out.
void TestSidecarBridge::serverRunByNobodyGetsNoByte()
{
    // QTemporaryDir gives access to its owner alone, so a server under another user could not
    // create its socket in m_dir. The token stays in m_dir; only the socket goes into the shared
    // folder.
    QTemporaryDir shared(QStringLiteral("/tmp/orvanta-nobody-XXXXXX")); // a folder nobody may use
    QVERIFY(shared.isValid());
    // Qt's flags have one hex digit each for owner, user, group and other, and 7 is read, write
    // and execute; this is the counterpart of mode 0777.
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const QByteArray path = QFile::encodeName(shared.filePath("bridge.sock"));
    writeToken(m_dir->path(), "secret-token");

    const pid_t server = orvanta::test::serveAsNobody(path);
    QVERIFY(server > 0);
    // No setPeerCheck here, so the client's built-in check has to refuse the server.
    BridgeClient bridge(m_dir->path(), QString::fromLocal8Bit(path));
    Outcomes out;
    bridge.send(1, "get_status", {}, false, out.add());
    QCOMPARE(out.results.size(), 1);
    QCOMPARE(toolText(out.results[0]), kNotRunning);
    QVERIFY(!bridge.isConnected());
    QCOMPARE(orvanta::test::waitForChild(server), 0); // connected, then closed without a byte
}

void TestSidecarBridge::toolResultReaders()
{
    const QJsonObject ok { { "content",
        QJsonArray { QJsonObject { { "type", "text" }, { "text", "{\"a\":1,\"pending_events\":3}" } } } } };
    QCOMPARE(toolText(ok), QStringLiteral("{\"a\":1,\"pending_events\":3}"));
    QVERIFY(!toolFailed(ok));
    // "pending_events" is dropped from the payload, while toolText above still returns the raw
    // text with it.
    QCOMPARE(toolPayload(ok), (QJsonObject { { "a", 1 } }));

    // "isError" is the string "true", not a boolean, and does not count as failure. An empty
    // content array reads as empty text and an empty payload.
    const QJsonObject odd { { "content", QJsonArray {} }, { "isError", "true" } };
    QCOMPARE(toolText(odd), QString());
    QVERIFY(!toolFailed(odd));
    QCOMPARE(toolPayload(odd), QJsonObject());
    // "[1]" is valid JSON but an array, and a payload has to be an object.
    QCOMPARE(
        toolPayload(QJsonObject { { "content", QJsonArray { QJsonObject { { "text", "[1]" } } } } }), QJsonObject());
    QVERIFY(toolFailed(QJsonObject { { "isError", true } }));

    // The tag must stand at the very start and in lower case. Of the tags tried here, "notfound"
    // and "invalid" count as lookup failures and "denied" does not.
    QVERIFY(isLookupFailure("[notfound] style"));
    QVERIFY(isLookupFailure("[invalid] bad"));
    QVERIFY(!isLookupFailure("[NOTFOUND] style"));
    QVERIFY(!isLookupFailure(" [notfound]"));
    QVERIFY(!isLookupFailure("[denied] x"));
}

QTEST_GUILESS_MAIN(TestSidecarBridge)
#include "tst_sidecar_bridge.moc"
