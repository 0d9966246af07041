#include "speech/CryptoService.h"

#include "core/Singleton.h"
#include "support/DbusSession.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <memory>

using orvanta::Singleton;
using orvanta::services::security::CryptoService;
using orvanta::test::DbusSession;

// The cases run in order: first no session bus at all, then a bus with a keyring, then the
// same bus after the keyring went away.
class TestCryptoService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unavailableWithoutSessionBus();
    void availableWhileKeyringRuns();
    void unavailableOnceKeyringIsGone();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    DbusSession m_bus;
};

void TestCryptoService::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestCryptoService::unavailableWithoutSessionBus()
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY"); // no X11 autolaunch of a bus either
    QVERIFY(!Singleton<CryptoService>::instance().isBackendAvailable());
}

void TestCryptoService::availableWhileKeyringRuns()
{
    const QString missing = DbusSession::missingPrograms(true);
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: ") + missing));
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    QVERIFY(Singleton<CryptoService>::instance().isBackendAvailable());
    // A probe only reads: no probe item appears in the keyring.
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("target"), QStringLiteral("Orvanta:orvanta/__probe__")});
    QVERIFY(lookup.waitForFinished(10000));
    QVERIFY(lookup.readAllStandardOutput().isEmpty());
}

void TestCryptoService::unavailableOnceKeyringIsGone()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the bus of the previous case");
    m_bus.stopKeyring();
    QVERIFY(!Singleton<CryptoService>::instance().isBackendAvailable());
}

QTEST_GUILESS_MAIN(TestCryptoService)
#include "tst_cryptoservice.moc"
