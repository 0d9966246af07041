// A start where the program cannot record (a Wayland session): the real Orvanta under its own X
// server, told by its environment that the session is Wayland, and the real orvanta-mcp as an AI
// client's pipe. The client hears the program's real state while the box that says why nothing
// can be recorded is still unanswered.

#include "support/DesktopProgram.h"
#include "support/McpSidecarClient.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QtTest>

using namespace orvanta::test;

namespace
{

QStringList visibleWindowsNamed(const QString& name, const QString& display)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"),
                  { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name });
    xdotool.waitForFinished(30000);
    return QString::fromUtf8(xdotool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestUnavailableStart : public QObject
{
    Q_OBJECT

private slots:
    void aiClientsHearTheStateWhileTheBoxIsUp();
};

void TestUnavailableStart::aiClientsHearTheStateWhileTheBoxIsUp()
{
    TestEnv env;
    QVERIFY(env.isValid());
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
                 && QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable(),
             "ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the two programs");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
    XvfbServer xvfb(QStringLiteral("1280x800x24"));
    QString why;
    QVERIFY2(xvfb.start(&why), qPrintable(why));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET", "WAYLAND_DISPLAY" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("ORVANTA_DEV"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
    // A Wayland session as the program sees it; the windows still go to the X server.
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    // The MCP bridge starts without waiting for the box.
    DesktopProgram program(env.dataHome() + QStringLiteral("/NorvQt/Orvanta-Dev/logs/app.log"));
    QVERIFY2(program.start(environment, &why), qPrintable(why));
    McpSidecarClient client;
    QVERIFY(client.start(environment));
    const QJsonObject status = client.call(QStringLiteral("get_status"));
    QVERIFY2(resultError(status).isEmpty(), qPrintable(resultText(status)));
    const QJsonObject data = resultData(status);
    QCOMPARE(data.value(QStringLiteral("phase")).toString(), QStringLiteral("idle"));
    // No screen capture here: the status names none.
    QVERIFY2(data.contains(QStringLiteral("capture_backend")), qPrintable(resultText(status)));
    QCOMPARE(data.value(QStringLiteral("capture_backend")).toString(), QString());

    // And the box is up, unanswered, while the client is answered.
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowsNamed(QStringLiteral("^平台不支持$"), xvfb.display()).isEmpty(), 30000);
    QCOMPARE(program.process.state(), QProcess::Running);
    client.stop();
    program.stop();
}

QTEST_MAIN(TestUnavailableStart)
#include "tst_unavailable_start.moc"
