// The real desktop program under a private Xvfb starts its MCP host: token and catalog files in
// its data folder, the two start lines in its log, and a second start leaves the token alone.

#include "mcp/server/BridgeTestClient.h"

#include "support/NobodyClient.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace orvanta;

namespace
{

// Gives empty bytes while the file does not exist yet, which lets the tests poll for a log the
// program has still to create.
QByteArray readDesktopFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Both tests run the program in the same data folder, one after the other, so each has to stop its
// program before it ends.
class TestMcpHostDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void desktopProgramStartsBridge();
    void bridgeOutlivesConnectionFlood();

private:
    QProcessEnvironment programEnvironment() const;

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::XvfbServer> m_xvfb;
};

void TestMcpHostDesktop::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    // An unset variable gives an empty path, which is not executable, so the tests are skipped
    // then as well. A skip at this point skips the whole class and leaves m_xvfb null.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY does not name the Orvanta program");
    m_xvfb = std::make_unique<test::XvfbServer>(QStringLiteral("1280x800x24"));
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
}

void TestMcpHostDesktop::cleanupTestCase()
{
    m_xvfb.reset();
}

// Needs a started m_xvfb, because it asks it for the display name.
QProcessEnvironment TestMcpHostDesktop::programEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform chosen for the test run, such as offscreen, would keep the program away from the
    // private X server.
    env.remove("QT_QPA_PLATFORM");
    // Without these two overrides the program works out its data folder and socket name itself,
    // which is what the tests look for.
    env.remove("ORVANTA_MCP_DATA_DIR");
    env.remove("ORVANTA_MCP_SOCKET");
    // Development mode is what gives the ".dev" socket name the tests connect to.
    env.insert("ORVANTA_DEV", "1");
    env.insert("DISPLAY", m_xvfb->display());
    return env;
}

void TestMcpHostDesktop::desktopProgramStartsBridge()
{
    const QString dataDir = m_env->dataHome() + "/NorvQt/Orvanta-Dev";
    const QString tokenPath = dataDir + "/mcp-bridge.token";
    const QString logPath = dataDir + "/logs/app.log";

    QProcess first;
    first.setProcessEnvironment(programEnvironment());
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    QVERIFY(first.waitForStarted(5000));
    // The tests wait for the host's own line and then read the log afresh; the bridge's listening
    // line has to be there by that time.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(readDesktopFile(logPath)).contains("McpHost · "), 20000);

    const QString log = QString::fromUtf8(readDesktopFile(logPath));
    QVERIFY2(log.contains("McpBridge · listening · Orvanta.McpBridge.v1.dev"), qPrintable(log));
    // The tool count is left open here, and lockWatcher is 1, where the hosts started inside a
    // test process report 0.
    QVERIFY2(log.contains(QRegularExpression("McpHost · bridge 已启动 · tools=\\d+ · mcpEnabled=1 · lockWatcher=1")),
        qPrintable(log));
    const QByteArray token = readDesktopFile(tokenPath);
    QCOMPARE(token.size(), 64); // the whole bytes: no line feed after them
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{64}"))
                .match(QString::fromLatin1(token))
                .hasMatch());
    // Only the group and other bits are compared, and all four must be clear.
    QCOMPARE(
        QFile::permissions(tokenPath) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
    const QJsonArray tools
        = QJsonDocument::fromJson(readDesktopFile(dataDir + "/mcp-tools.json")).object().value("tools").toArray();
    QVERIFY(!tools.isEmpty());
    QCOMPARE(tools.at(0).toObject().value("name").toString(), QString("get_status"));

    // The program answers on its bridge with that token.
    test::BridgeTestClient client;
    QVERIFY(client.connectTo(m_env->runtimeDir() + "/Orvanta.McpBridge.v1.dev"));
    client.send(test::envelope("hello", {}, token));
    // The whole reply is compared, so an extra field would fail too. The envelope was built
    // without a request number, and the reply echoes 1.
    QCOMPARE(client.nextReply(5000).value_or(QJsonObject()), QJsonObject({ { "ok", true }, { "rid", 1 } }));

    // A second start hands over to the first and leaves the token file as it was.
    const QDateTime written = QFileInfo(tokenPath).lastModified();
    // Leaves a gap between the two starts, so that a rewrite of the token file with the same bytes
    // would still show in its modification time.
    QTest::qWait(20);
    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    // The second program has to end by itself; nothing here stops it.
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(readDesktopFile(tokenPath), token);
    QCOMPARE(QFileInfo(tokenPath).lastModified(), written);
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    // Waiting for the end matters to the next test: a program still running would make its start
    // hand over and exit.
    QVERIFY(first.waitForFinished(10000));
}

// With the usual desktop limit of 1024 open files, 3000 connections held open and then closed
// must leave the bridge serving, and a second start must still hand over to the first.
void TestMcpHostDesktop::bridgeOutlivesConnectionFlood()
{
    const QString dataDir = m_env->dataHome() + "/NorvQt/Orvanta-Dev";
    const QString logPath = dataDir + "/logs/app.log";
    const QString socketPath = m_env->runtimeDir() + "/Orvanta.McpBridge.v1.dev";
    // The log of the previous test lies in the same folder. Left there, its McpHost line would end
    // the wait below before the new program had started its bridge.
    QFile::remove(logPath);

    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec, so the limit applies to the program and not to the
    // test. Only calls allowed in that state, such as setrlimit, may be made here. Soft and hard
    // limit are both 1024, so the program cannot raise its limit again.
    program.setChildProcessModifier([] {
        const rlimit limit { 1024, 1024 };
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    program.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    QVERIFY(program.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(readDesktopFile(logPath)).contains("McpHost · "), 20000);
    const QByteArray token = readDesktopFile(dataDir + "/mcp-bridge.token");

    rlimit ours {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    // The test holds 3000 sockets itself on top of its usual files, so it needs a higher limit
    // than the program has. Its soft limit is raised to the hard one and put back after the flood.
    if (ours.rlim_max < 4096)
        QSKIP("this test needs 4096 open files of its own");
    const rlimit saved = ours;
    ours.rlim_cur = ours.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &ours), 0);
    const sockaddr_un addr = test::unixAddress(QFile::encodeName(socketPath));
    std::vector<int> held;
    for (int i = 0; i < 3000; ++i) {
        // A non-blocking socket makes connect return at once when the program's queue is full; a
        // blocking one could hang the test there.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        QVERIFY(fd >= 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)); // refused ones fail here or later
        // Sockets whose connect failed are kept as well, so the loop further down closes every
        // descriptor opened here.
        held.push_back(fd);
        // Pauses for a millisecond at i = 0, 200 and so on up to 2800, 15 times in all.
        if (i % 200 == 0)
            QTest::qWait(1);
    }
    // The connections stay open for a second, so the program has to live with more of them than
    // its 1024 descriptors can hold.
    QTest::qWait(1000);
    for (const int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Gives the program time to notice the closed connections before a new client asks for one.
    QTest::qWait(1000);

    test::BridgeTestClient client;
    QVERIFY(client.connectTo(socketPath));
    client.send(test::envelope("call", "get_status", token, 7));
    const QJsonObject reply = client.nextReply(5000).value_or(QJsonObject());
    // A missing reply would give 0 here, so the 7 proves that an answer to this request came back.
    QCOMPARE(reply.value("rid").toInt(), 7);
    QVERIFY(!reply.value("isError").toBool());

    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(program.state(), QProcess::Running);

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

// The test itself needs no display; only the programs it starts use the X server.
QTEST_GUILESS_MAIN(TestMcpHostDesktop)
#include "tst_mcp_host_desktop.moc"
