// How soon the real program paints its window when the desktop's services hold it up: a keyring
// that takes every call and never answers, no session bus at all, and in both a login manager on
// the system bus that never answers. The program logs the time from its start to the window's
// first paint, and how much of it was a busy machine's; nothing it waits for may stand before
// that paint.
#include "support/DbusSession.h"
#include "support/SilentSecretService.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace orvanta;

class TestAppStartupTime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowPaintsAtOnce_data();
    void windowPaintsAtOnce();

private:
    std::unique_ptr<test::TestEnv> m_env;
    test::XvfbServer m_xvfb;
    test::DbusSession m_systemBus;
    test::DbusSession m_sessionBus;
    test::SilentSecretService m_keyring;
    test::SilentSecretService m_logind { QStringLiteral("org.freedesktop.login1") };
};

void TestAppStartupTime::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    QVERIFY2(QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable(), "ORVANTA_BINARY must name the built program");
    const QString missing = test::DbusSession::missingPrograms(false);
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: ") + missing));
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    QVERIFY2(m_systemBus.start(&error), qPrintable(error));
    QVERIFY2(m_logind.start(&error, m_systemBus.address()), qPrintable(error));
    QVERIFY2(m_sessionBus.start(&error), qPrintable(error));
    QVERIFY2(m_keyring.start(&error), qPrintable(error));
}

void TestAppStartupTime::cleanupTestCase()
{
    m_keyring.stop();
    m_logind.stop();
    m_xvfb.stop();
}

void TestAppStartupTime::windowPaintsAtOnce_data()
{
    QTest::addColumn<bool>("sessionBus");
    QTest::newRow("silent keyring") << true;
    QTest::newRow("no keyring") << false;
}

void TestAppStartupTime::windowPaintsAtOnce()
{
    QFETCH(bool, sessionBus);
    const QString home = m_env->root() + QStringLiteral("/") + QTest::currentDataTag();
    QVERIFY(QDir().mkpath(home + QStringLiteral("/home")));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/run")));
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("XDG_SESSION_ID"));
    env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("DISPLAY"), m_xvfb.display());
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus.address());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        sessionBus ? m_sessionBus.address() : QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(qEnvironmentVariable("ORVANTA_BINARY"), {});
    QVERIFY(program.waitForStarted(10000));
    static const QRegularExpression painted(QStringLiteral("主窗口已绘制 · 启动后 (\\d+) ms · 其中等待处理器 (\\d+) ms"));
    QString output;
    QRegularExpressionMatch match;
    QElapsedTimer waited;
    waited.start();
    // The line comes whatever the machine's load; only its figure is judged.
    while (!(match = painted.match(output)).hasMatch() && program.state() == QProcess::Running && waited.elapsed() < 60000) {
        program.waitForReadyRead(200);
        output += QString::fromUtf8(program.readAll());
    }
    // The keyring is asked, and never answers, when there is one.
    if (sessionBus && match.hasMatch())
        QTRY_VERIFY_WITH_TIMEOUT(m_keyring.callCount() > 0, 20000);
    program.kill();
    program.waitForFinished(10000);
    QVERIFY2(match.hasMatch(), qPrintable(output.right(3000)));
    // What the user sees: the window within 2 s of the start, whatever the desktop's services
    // do. The program's own time counts: what a busy machine kept it waiting for a processor is
    // not its own. A quiet machine reads 0.6-0.8 s (libraries loaded, the pages built and styled),
    // up to 1.6 s beside three other timed tests; one wait on either service (D-Bus's own 25 s
    // time-out, or the 2 s the login manager was once given) goes past the bound.
    const int ms = match.captured(1).toInt();
    const int waitedForProcessor = match.captured(2).toInt();
    qInfo("window painted %d ms after start, %d ms of them waiting for a processor", ms, waitedForProcessor);
    ORVANTA_TIME_BOUND(ms - waitedForProcessor < 2000,
        QStringLiteral("window painted %1 ms after start, %2 ms of them waiting for a processor").arg(ms).arg(waitedForProcessor));
}

QTEST_GUILESS_MAIN(TestAppStartupTime)
#include "tst_app_startup_time.moc"
