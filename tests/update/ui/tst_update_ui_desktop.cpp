// The real desktop program in development mode against the loopback update server: the update
// UI is installed before the main window (its badge sits in the title bar), automatic checks stay
// off, and a click on the badge checks for updates.

#include "support/DesktopProgram.h"
#include "support/TestEnv.h"
#include "support/UpdateStage.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace orvanta::test;

namespace
{

QString run(const QString& program, const QStringList& arguments, const QString& display)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

int manifestRequests(const MockUpdateServer& server)
{
    int count = 0;
    for (const MockUpdateServer::Request& request : server.requests())
        count += request.path == "/orvanta/update.json";
    return count;
}

} // namespace

class TestUpdateUiDesktop : public QObject
{
    Q_OBJECT

private slots:
    void badgeInTheRunningProgram();
};

void TestUpdateUiDesktop::badgeInTheRunningProgram()
{
    TestEnv env;
    QVERIFY(env.isValid());
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY must name the desktop program");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool missing");
    XvfbServer xvfb(QStringLiteral("1280x800x24"));
    QString why;
    QVERIFY2(xvfb.start(&why), qPrintable(why));
    qputenv("ORVANTA_DEV", "1");
    UpdateStage stage;
    QVERIFY2(stage.isValid(), "minisign or the loopback server failed");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("ORVANTA_DEV"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
    environment.insert(QStringLiteral("ORVANTA_CLOUD_OVERRIDE"), stage.server().url(QString()));
    environment.insert(QStringLiteral("ORVANTA_UPDATE_PUBLIC_KEY"), stage.publicKeyBase64());
    DesktopProgram program(env.dataHome() + QStringLiteral("/NorvQt/Orvanta-Dev/logs/app.log"));
    QVERIFY2(program.start(environment, &why), qPrintable(why));

    // The first automatic check would come 5 s after automatic checks were switched on.
    QTest::qWait(7000);
    QCOMPARE(manifestRequests(stage.server()), 0);

    // The badge sits at the right end of the title bar, before the three caption buttons
    // (138 px) and a 14 px gap; in Idle it is some 70 px wide.
    const QString window = run(QStringLiteral("xdotool"),
                               { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(program.process.processId()) },
                               xvfb.display())
                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                               .value(0);
    QVERIFY(!window.isEmpty());
    const QString geometry = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window },
                                 xvfb.display());
    const auto value = [&geometry](const char* key) {
        return QRegularExpression(QStringLiteral("%1=(\\d+)").arg(QLatin1String(key))).match(geometry).captured(1).toInt();
    };
    const int x = value("X") + value("WIDTH") - 152 - 30;
    const int y = value("Y") + 28;
    run(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1") },
        xvfb.display());
    QTRY_COMPARE_WITH_TIMEOUT(manifestRequests(stage.server()), 1, 30000);
    program.stop();
}

QTEST_MAIN(TestUpdateUiDesktop)
#include "tst_update_ui_desktop.moc"
