// The real desktop program under a private Xvfb starts its MCP host: token and catalog files in
// its data folder, the two start lines in its log, and a second start leaves the token alone.

#include "BridgeTestClient.h"

#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace
{

// Gives empty bytes when the file cannot be opened, so it can be polled before the program has
// created the file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMcpHostDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void desktopProgramStartsBridge();

private:
    QProcessEnvironment programEnvironment() const;

    // Members are destroyed in reverse order, so the display server goes before the environment.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::XvfbServer> m_xvfb;
};

void TestMcpHostDesktop::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    // An unset variable gives an empty path, which is not executable either. Skipping here skips
    // the test function too.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY does not name the Orvanta program");
    m_xvfb = std::make_unique<test::XvfbServer>(QStringLiteral("1280x800x24"));
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
}

void TestMcpHostDesktop::cleanupTestCase()
{
    // Does nothing when initTestCase() stopped before the server was made.
    m_xvfb.reset();
}

QProcessEnvironment TestMcpHostDesktop::programEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited platform such as "offscreen" would keep the program off the Xvfb display. The
    // two variables removed after it could point the bridge away from the paths this test looks
    // at.
    env.remove("QT_QPA_PLATFORM");
    env.remove("ORVANTA_MCP_DATA_DIR");
    env.remove("ORVANTA_MCP_SOCKET");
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
    // The program's error output goes straight to the test's own, where it helps to explain a
    // failure.
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    QVERIFY(first.waitForStarted(5000));
    // The file is read anew on each try. The checks below use one later snapshot without waiting,
    // so the bridge's line has to be in the log by the time the host's line is.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(readFile(logPath)).contains("McpHost · "), 20000);

    const QString log = QString::fromUtf8(readFile(logPath));
    QVERIFY2(log.contains("McpBridge · listening · Orvanta.McpBridge.v1.dev"), qPrintable(log));
    // The number of tools is left open, so adding one does not break this check.
    QVERIFY2(log.contains(QRegularExpression("McpHost · bridge 已启动 · tools=\\d+ · mcpEnabled=1 · lockWatcher=0")),
        qPrintable(log));
    const QByteArray token = readFile(tokenPath);
    QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(QString::fromLatin1(token)).hasMatch());
    // Only the group and other bits are compared: nobody but the owner may read or write the
    // token.
    QCOMPARE(
        QFile::permissions(tokenPath) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
    // A missing file, broken JSON or a missing key each end in an empty array, which the next
    // check catches.
    const QJsonArray tools
        = QJsonDocument::fromJson(readFile(dataDir + "/mcp-tools.json")).object().value("tools").toArray();
    QVERIFY(!tools.isEmpty());
    QCOMPARE(tools.at(0).toObject().value("name").toString(), QString("get_status"));

    // The program answers on its bridge with that token.
    test::BridgeTestClient client;
    QVERIFY(client.connectTo(m_env->runtimeDir() + "/Orvanta.McpBridge.v1.dev"));
    client.send(test::envelope("hello", {}, token));
    // A reply that does not come in time turns into an empty object and fails the comparison.
    QCOMPARE(client.nextReply(5000).value_or(QJsonObject()), QJsonObject({ { "ok", true }, { "rid", 1 } }));

    // A second start hands over to the first and leaves the token file as it was.
    const QDateTime written = QFileInfo(tokenPath).lastModified();
    // Lets time pass, so that a rewrite of the token, even with the same content, would show in
    // the modification time.
    QTest::qWait(20);
    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    // The second process has to end by itself; it is not asked to.
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(readFile(tokenPath), token);
    QCOMPARE(QFileInfo(tokenPath).lastModified(), written);
    QCOMPARE(first.state(), QProcess::Running);

    // Asks the program to quit and waits for it, so that it is gone before cleanupTestCase() takes
    // its display away.
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestMcpHostDesktop)
#include "tst_mcp_host_desktop.moc"
