/*
 * Checks what happens to an emergency stop request: whether its sender is accepted, what reply
 * goes back and which audit row is written. The accepted and refused cases call
 * handleEmergencyStop directly with prepared requests, while the bridge tests send envelopes
 * through a running McpBridge, whose emergencyHandler leads to the same function. The tests share
 * one audit store opened in initTestCase, so rows pile up and each row check counts from a number
 * taken beforehand. The executable also starts itself as a second process, because a peer from
 * another login session can't be imitated from within this one.
 */
#include "BridgeTestClient.h"

#include "core/Logger.h"
#include "core/Singleton.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpBridge.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEmergency.h"
#include "mcp/server/McpToolDispatcher.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace orvanta;
using namespace orvanta::mcp;
using orvanta::platform::PeerTrust;
using orvanta::test::BridgeTestClient;
using orvanta::test::envelope;

namespace
{

// Helper mode of this executable: leave the login session (a new audit login uid gives the
// process a new session id), connect to the bridge, send one line and print the reply.
int runPeerInOtherSession()
{
    QFile loginUid("/proc/self/loginuid");
    // QFile buffers the four bytes, so write can return 4 even if the kernel rejects the value.
    // The flush brings out that refusal, and exit code 3 lets the parent tell it from a real
    // failure.
    if (!loginUid.open(QIODevice::WriteOnly) || loginUid.write("4242") != 4 || !loginUid.flush())
        return 3;
    loginUid.close();
    QLocalSocket socket;
    socket.connectToServer(qEnvironmentVariable("ORVANTA_TEST_PEER_SOCKET"));
    if (!socket.waitForConnected(3000))
        return 4;
    socket.write(qgetenv("ORVANTA_TEST_PEER_LINE") + '\n');
    socket.flush();
    QByteArray reply;
    // The 5 second limit applies to each wait, not to the whole reply. A timeout or a disconnect
    // ends the loop, and a reply without its newline then gives exit code 5.
    while (!reply.contains('\n') && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout);
    return reply.contains('\n') ? 0 : 5;
}

// Gives an empty string when the file can't be opened.
QString readSession(const char* path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}

// A missing content array, item or text field gives an empty string instead of a crash, so callers
// see a failed comparison.
QString emergencyText(const QJsonObject& result)
{
    return result.value("content").toArray().at(0).toObject().value("text").toString();
}

// The reason follows from via: "emergency_stop" gives user_hotkey, anything else gives
// fallback_pause. peerDetail describes a matching peer, so tests of refusals replace it.
EmergencyRequest request(PeerTrust trust, const QString& via = "emergency_stop")
{
    EmergencyRequest r;
    r.via = via;
    r.source = "tamsel";
    r.reason = via == "emergency_stop" ? "user_hotkey" : "fallback_pause";
    r.clientName = "tamsel-killswitch";
    r.clientVersion = "2.0";
    r.peerTrust = trust;
    r.peerDetail = "pid=77 session=3/3 sameUser=1";
    return r;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry the outcome in a QVariant.
Q_DECLARE_METATYPE(orvanta::mcp::EmergencyStopOutcome)

class TestMcpEmergency : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void peerTrustNames();
    void peerCheckOfRealSockets();
    void acceptedStop_data();
    void acceptedStop();
    void refusedPeers_data();
    void refusedPeers();
    void bridgeEmergencyEnvelope();
    void bridgeRefusesPeerOfAnotherSession();

private:
    // Declared before m_audit, so the store is destroyed before the environment whose root holds
    // its database.
    std::unique_ptr<test::TestEnv> m_env;
    QString m_logPath;
    std::unique_ptr<McpAuditStore> m_audit;
};

void TestMcpEmergency::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_logPath = m_env->root() + "/emergency.log";
    Singleton<Logger>::instance().setLogFile(m_logPath);
    m_audit = std::make_unique<McpAuditStore>();
    QVERIFY(m_audit->open(m_env->root() + "/mcp-audit.db"));
}

void TestMcpEmergency::peerTrustNames()
{
    QCOMPARE(platform::peerTrustName(PeerTrust::SameUserSession), QString("same_user_session"));
    QCOMPARE(platform::peerTrustName(PeerTrust::DifferentUserOrSession), QString("different_user_or_session"));
    QCOMPARE(platform::peerTrustName(PeerTrust::Unknown), QString("unknown"));
    QCOMPARE(platform::peerTrustName(PeerTrust::Unsupported), QString("unsupported"));
    // A value outside the names checked above must still produce a usable name, here "unknown".
    QCOMPARE(platform::peerTrustName(static_cast<PeerTrust>(9)), QString("unknown"));
}

void TestMcpEmergency::peerCheckOfRealSockets()
{
    QLocalServer server;
    QVERIFY(server.listen(m_env->runtimeDir() + "/peer-check"));
    QLocalSocket client;
    client.connectToServer(server.fullServerName());
    QVERIFY(client.waitForConnected(2000));
    QVERIFY(server.waitForNewConnection(2000));
    // The server owns this socket and deletes it with itself, so the test doesn't free it.
    QLocalSocket* accepted = server.nextPendingConnection();

    const QString session = readSession("/proc/self/sessionid");
    // Both ends of the connection belong to this process, so user, session and pid must all match.
    const platform::LocalPeerInfo same = platform::checkLocalSocketPeer(accepted->socketDescriptor());
    QCOMPARE(same.trust, PeerTrust::SameUserSession);
    QCOMPARE(same.pid, quint32(::getpid()));
    // The second arg call fills both %2 places. Pid 77 in session 3 gives "pid=77 session=3/3
    // sameUser=1".
    QCOMPARE(same.detail, QString("pid=%1 session=%2/%2 sameUser=1").arg(::getpid()).arg(session));

    const platform::LocalPeerInfo none = platform::checkLocalSocketPeer(-1);
    QCOMPARE(none.trust, PeerTrust::Unknown);
    QCOMPARE(none.detail, QString("no pipe handle"));

    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // A pipe end is a valid descriptor but not a socket, so the credentials query fails with
    // ENOTSOCK and pid stays 0. Both ends are closed before the comparisons because a failing
    // QCOMPARE returns at once and would leak them.
    const platform::LocalPeerInfo notSocket = platform::checkLocalSocketPeer(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    QCOMPARE(notSocket.trust, PeerTrust::Unknown);
    QCOMPARE(notSocket.pid, 0u);
    QCOMPARE(notSocket.detail, QString("SO_PEERCRED failed (%1)").arg(ENOTSOCK));
}

void TestMcpEmergency::acceptedStop_data()
{
    QTest::addColumn<bool>("hasSession");
    QTest::addColumn<EmergencyStopOutcome>("outcome");
    QTest::addColumn<QString>("via");
    QTest::addColumn<QJsonObject>("expectedData");
    QTest::addColumn<QString>("expectedDetail");

    // Takes latched sixth and deduped seventh, whereas the outcome helper below has deduped sixth
    // and the id last. All the flags are bools, so the compiler won't notice a mix-up.
    const auto flags
        = [](bool had, bool paused, bool already, bool pending, bool cancelled, bool latched, bool deduped) {
              return QJsonObject { { "had_ai_recording", had }, { "paused", paused }, { "already_paused", already },
                  { "pending", pending }, { "cancelled_start", cancelled }, { "latched", latched },
                  { "deduped", deduped }, { "step_aborted", false } };
          };
    // Works on its own copy. The recording_id key is added only for rows that expect it, since the
    // whole object is compared and an extra key would fail.
    const auto withId = [](QJsonObject data) {
        data.insert("recording_id", "rec-7");
        return data;
    };
    const auto outcome
        = [](bool had, bool paused, bool already, bool pending, bool cancelled, bool deduped, const QString& id) {
              return EmergencyStopOutcome { had, paused, already, pending, cancelled, deduped, id };
          };

    // Latched isn't part of the outcome: the rows expect it to be true whenever a stop function
    // exists, and false only here, where there is none.
    QTest::newRow("no recording session")
        << false << EmergencyStopOutcome() << "emergency_stop" << flags(false, false, false, false, false, false, false)
        << "no_ai_recording latched";
    // The outcome carries "rec-7", but with no AI recording the id must appear neither in the data
    // nor in the audit detail.
    QTest::newRow("no AI recording") << true << outcome(false, false, false, false, false, false, "rec-7")
                                     << "emergency_stop" << flags(false, false, false, false, false, true, false)
                                     << "no_ai_recording latched";
    QTest::newRow("paused") << true << outcome(true, true, false, false, false, false, "rec-7") << "emergency_stop"
                            << withId(flags(true, true, false, false, false, true, false)) << "paused rec-7";
    QTest::newRow("already paused") << true << outcome(true, false, true, false, false, false, "rec-7")
                                    << "recording_pause" << withId(flags(true, false, true, false, false, true, false))
                                    << "already_paused rec-7";
    QTest::newRow("pending") << true << outcome(true, false, false, true, false, false, "rec-7") << "emergency_stop"
                             << withId(flags(true, false, false, true, false, true, false)) << "pending rec-7";
    // An empty id leaves out the recording_id key, and the detail has no id after the word.
    QTest::newRow("cancelled start") << true << outcome(true, false, false, false, true, false, "") << "emergency_stop"
                                     << flags(true, false, false, false, true, true, false) << "cancelled_start";
    // A recording exists but no other state flag is set, so the detail falls back to "latched"
    // plus the id.
    QTest::newRow("latched only") << true << outcome(true, false, false, false, false, false, "rec-7")
                                  << "emergency_stop" << withId(flags(true, false, false, false, false, true, false))
                                  << "latched rec-7";
    // Paused is set as well, yet the detail is just "deduped". The reply data still keeps both
    // flags and the id.
    QTest::newRow("deduped") << true << outcome(true, true, false, false, false, true, "rec-7") << "emergency_stop"
                             << withId(flags(true, true, false, false, false, true, true)) << "deduped";
}

void TestMcpEmergency::acceptedStop()
{
    QFETCH(bool, hasSession);
    QFETCH(EmergencyStopOutcome, outcome);
    QFETCH(QString, via);
    QFETCH(QJsonObject, expectedData);
    QFETCH(QString, expectedDetail);

    QStringList calls;
    // Stays empty when there is no session. The handler must then answer ok without calling it.
    EmergencyStopFn stop;
    if (hasSession) {
        stop = [&calls, outcome](const QString& source, const QString& reason) {
            calls << source + "/" + reason;
            return outcome;
        };
    }
    // Pausing requests are stored under their own tool name, which keeps them apart from plain
    // emergency stops in the audit.
    const QString tool = via == "emergency_stop" ? "emergency_stop" : "recording_pause(emergency)";
    const int before = m_audit->entriesFor(tool, "ok").size();

    const EmergencyReply reply = handleEmergencyStop(stop, m_audit.get(), request(PeerTrust::SameUserSession, via));
    QVERIFY(reply.ok);
    QVERIFY(reply.message.isEmpty());
    QCOMPARE(reply.data, expectedData);
    QCOMPARE(calls.size(), hasSession ? 1 : 0);

    const QList<McpAuditEntry> rows = m_audit->entriesFor(tool, "ok");
    QCOMPARE(rows.size(), before + 1);
    // Relies on entriesFor returning the newest row last.
    const McpAuditEntry& row = rows.last();
    QCOMPARE(row.source, QString("emergency_stop"));
    QCOMPARE(row.clientName, QString("tamsel-killswitch"));
    QCOMPARE(row.clientVersion, QString("2.0"));
    QCOMPARE(row.detail, expectedDetail);
    QCOMPARE(row.args,
        QString("source=tamsel reason=%1 peer=same_user_session")
            .arg(via == "emergency_stop" ? "user_hotkey" : "fallback_pause"));
}

void TestMcpEmergency::refusedPeers_data()
{
    // Stored as int and cast back in the test, so the enum needs no metatype declaration.
    QTest::addColumn<int>("trust");
    QTest::addColumn<QString>("detail");
    // This row and the next share one trust value. Only the detail shows which half differs:
    // sessions 2 and 5 here, the user there.
    QTest::newRow("another session") << int(PeerTrust::DifferentUserOrSession)
                                     << QString("pid=90 session=2/5 sameUser=1");
    QTest::newRow("another user") << int(PeerTrust::DifferentUserOrSession) << QString("pid=91 session=5/5 sameUser=0");
    QTest::newRow("check failed") << int(PeerTrust::Unknown) << QString("session id query failed (2)");
    // Longer than the 500 characters that an audit row keeps, to show that the reply still carries
    // all 700.
    QTest::newRow("long detail") << int(PeerTrust::Unknown) << QString(700, QChar('x'));
}

void TestMcpEmergency::refusedPeers()
{
    QFETCH(int, trust);
    QFETCH(QString, detail);

    bool stopped = false;
    EmergencyRequest r = request(PeerTrust(trust));
    r.peerDetail = detail;
    const int before = m_audit->entriesFor("emergency_stop", "[denied]").size();
    const EmergencyReply reply = handleEmergencyStop(
        [&stopped](const QString&, const QString&) {
            stopped = true;
            return EmergencyStopOutcome();
        },
        m_audit.get(), r);

    QVERIFY(!reply.ok);
    QVERIFY(!stopped);
    QVERIFY(reply.data.isEmpty());
    // The text says that only senders of the same user and login session are accepted, followed by
    // the uncut peer detail.
    QCOMPARE(reply.message,
        QString("emergency_stop 来源校验失败：只接受同一用户、同一登录会话里的发送方（%1）").arg(detail));
    const QList<McpAuditEntry> rows = m_audit->entriesFor("emergency_stop", "[denied]");
    QCOMPARE(rows.size(), before + 1);
    // Of the 700 character detail 500 remain, and the shorter ones are stored unchanged.
    QCOMPARE(rows.last().detail, detail.left(500));
    QCOMPARE(rows.last().args,
        QString("source=tamsel reason=user_hotkey peer=%1").arg(platform::peerTrustName(PeerTrust(trust))));
}

void TestMcpEmergency::bridgeEmergencyEnvelope()
{
    QTemporaryDir dataDir;
    McpToolDispatcher dispatcher;
    McpClientRegistry registry;
    // Declared after the dispatcher and registry whose addresses it receives, so it is destroyed
    // before them.
    McpBridge bridge(&dispatcher, &registry, nullptr, dataDir.path());
    // A session that latches on its first stop and repeats that outcome afterwards.
    std::optional<EmergencyStopOutcome> latched;
    const EmergencyStopFn stop = [&latched](const QString&, const QString&) {
        if (latched) {
            // Changes a copy, so the stored first outcome keeps deduped false.
            EmergencyStopOutcome again = *latched;
            again.deduped = true;
            return again;
        }
        latched = EmergencyStopOutcome { true, true, false, false, false, false, "rec-1" };
        return *latched;
    };
    // Captures stop by reference, so stop must exist for as long as requests can arrive.
    bridge.emergencyHandler
        = [this, &stop](const EmergencyRequest& r) { return handleEmergencyStop(stop, m_audit.get(), r); };
    QVERIFY(bridge.start());
    // Must exist before the first send, or the count of three at the end would fall short.
    QSignalSpy handled(&bridge, &McpBridge::requestHandled);
    const int before = m_audit->entriesFor("emergency_stop", "ok").size();

    BridgeTestClient client;
    QVERIFY(client.connectTo());
    QJsonObject env = envelope("emergency_stop", {}, bridge.token(), 11, {}, { { "name", "tamsel-killswitch" } });
    env.insert("source", "tamsel");
    env.insert("reason", "user_hotkey");
    client.send(env);
    const QJsonObject first = client.nextReply().value_or(QJsonObject());
    // Compares the whole object: the flags sit at the top level beside ok and the echoed rid, and
    // an additional key would fail.
    QCOMPARE(first,
        QJsonObject({ { "ok", true }, { "rid", 11 }, { "had_ai_recording", true }, { "paused", true },
            { "already_paused", false }, { "pending", false }, { "cancelled_start", false }, { "latched", true },
            { "deduped", false }, { "step_aborted", false }, { "recording_id", "rec-1" } }));

    // Sends the identical envelope, rid included. It still reaches the stop function, which marks
    // the outcome as deduped.
    client.send(env);
    const QJsonObject second = client.nextReply().value_or(QJsonObject());
    QCOMPARE(second.value("deduped").toBool(), true);
    QCOMPARE(second.value("paused").toBool(), true);

    // The kill switch's pausing call: a tool result carrying the same data.
    client.send(envelope(
        "call", "recording_pause", bridge.token(), 12, { { "paused", true } }, { { "name", "tamsel-killswitch" } }));
    const QJsonObject viaCall = client.nextReply().value_or(QJsonObject());
    QVERIFY(!viaCall.contains("ok"));
    QVERIFY(!viaCall.value("isError").toBool());
    // The data travels as JSON text inside the first content item, so it needs a second parse.
    const QJsonObject data = QJsonDocument::fromJson(emergencyText(viaCall).toUtf8()).object();
    QCOMPARE(data.value("deduped").toBool(), true);
    QCOMPARE(data.value("recording_id").toString(), QString("rec-1"));

    const QList<McpAuditEntry> rows = m_audit->entriesFor("emergency_stop", "ok");
    // Two rows, not three, because the pausing call is filed under "recording_pause(emergency)".
    QCOMPARE(rows.size(), before + 2);
    QCOMPARE(rows.at(before).detail, QString("paused rec-1"));
    QCOMPARE(rows.at(before + 1).detail, QString("deduped"));
    const QList<McpAuditEntry> pauseRows = m_audit->entriesFor("recording_pause(emergency)", "ok");
    QVERIFY(!pauseRows.isEmpty());
    // The first 35 characters are exactly the source and reason, leaving the peer field out of the
    // comparison.
    QCOMPARE(pauseRows.last().args.left(35), QString("source=tamsel reason=fallback_pause"));
    // Emergency senders must not show up as registered clients.
    QVERIFY(registry.clients().isEmpty());
    QCOMPARE(handled.count(), 3);
    QCOMPARE(handled.at(0).at(0).toString(), QString("emergency_stop"));
    QCOMPARE(handled.at(0).at(1).toBool(), false);
}

void TestMcpEmergency::bridgeRefusesPeerOfAnotherSession()
{
    QTemporaryDir dataDir;
    McpToolDispatcher dispatcher;
    McpClientRegistry registry;
    McpBridge bridge(&dispatcher, &registry, nullptr, dataDir.path());
    bool stopped = false;
    bridge.emergencyHandler = [this, &stopped](const EmergencyRequest& r) {
        return handleEmergencyStop(
            [&stopped](const QString&, const QString&) {
                stopped = true;
                return EmergencyStopOutcome();
            },
            m_audit.get(), r);
    };
    QVERIFY(bridge.start());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANTA_TEST_PEER_SOCKET", test::bridgeSocketPath());
    // The line carries the bridge's real token, so the refusal has to come from the peer check.
    QJsonObject line = envelope("emergency_stop", {}, bridge.token(), 1, {}, { { "name", "tamsel-killswitch" } });
    line.insert("source", "tamsel");
    // Compact output contains no line breaks, so the newline that the child appends is the only
    // one and ends the message.
    env.insert("ORVANTA_TEST_PEER_LINE", QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    QProcess peer;
    peer.setProcessEnvironment(env);
    peer.start(QCoreApplication::applicationFilePath(), orvanta::test::selfArguments({ "--peer-in-other-session" }));
    QVERIFY(peer.waitForStarted(3000));
    // Polls while running the event loop, which the bridge in this thread needs to answer the
    // child. A blocking wait would leave the child without a reply until it gave up with code 5.
    // Ten seconds cover the child's 3 second connect and 5 second read limits.
    QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QProcess::NotRunning, 10000);
    if (peer.exitCode() == 3)
        QSKIP("this process may not open a new login session (needs CAP_AUDIT_CONTROL)");
    QCOMPARE(peer.exitCode(), 0);

    const QJsonObject reply = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    // The default of true makes a missing ok field, or output that isn't JSON, fail here.
    QCOMPARE(reply.value("ok").toBool(true), false);
    QCOMPARE(reply.value("isError").toBool(), true);
    const QString text = emergencyText(reply);
    QVERIFY2(text.startsWith("[denied] emergency_stop 来源校验失败："), qPrintable(text));
    // Requiring sameUser=1 shows that the session alone caused the refusal. For "session=2/5" the
    // captures are 2 and 5, which must differ.
    const QRegularExpressionMatch m = QRegularExpression("（pid=\\d+ session=(\\d+)/(\\d+) sameUser=1）$").match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    QVERIFY(m.captured(1) != m.captured(2));
    QVERIFY(!stopped);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // Checked before the tests are set up, so the child sends its line and exits instead of
    // running the suite and starting further children.
    if (argc > 1 && qstrcmp(argv[1], "--peer-in-other-session") == 0)
        return runPeerInOtherSession();
    QCoreApplication app(argc, argv);
    TestMcpEmergency test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_mcp_emergency.moc"
