#include "platform/secrets/Dpapi.h"
#include "platform/secrets/SecretStore.h"
#include "platform/session/SessionBus.h"

#include "support/DbusSession.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"

#include <QDirIterator>
#include <QtTest>

#include <memory>

using namespace orvanta::platform;
using orvanta::test::DbusSession;

namespace {

const QString kMasterKeyTarget = QStringLiteral("Orvanta:orvanta/dpapi/master-key");

// Set in the environment of the copy of this program that runs without a session bus.
constexpr char kNoBusChild[] = "ORVANTA_TEST_NO_BUS_CHILD";

QByteArray secretToolLookup(const QString& target)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"), target});
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput().trimmed();
}

} // namespace

// The cases share one keyring and run in order: a fresh keyring first, the keyring gone last.
class TestDpapi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unprotectNeverCreatesTheKey();
    void roundTrip_data();
    void roundTrip();
    void sealsDifferentlyEachTime();
    void wrongEntropyFails();
    void damagedBlobFails_data();
    void damagedBlobFails();
    void masterKeyLivesOnlyInTheSecretService();
    void unavailableWithoutTheService();
    void launchesNothingWithoutASessionBus();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    DbusSession m_bus;
};

// What the child that launchesNothingWithoutASessionBus starts does, without a session bus.
class DpapiNoBusChild : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noBusChild();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestDpapi::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    const QString missing = DbusSession::missingPrograms(true);
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: ") + missing));
    qunsetenv("DISPLAY");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
}

void TestDpapi::unprotectNeverCreatesTheKey()
{
    QVERIFY(dpapiAvailable());
    QVERIFY(!dpapiUnprotect(QByteArray(), QByteArray()));
    // A well-formed blob with no key in the service yet.
    QByteArray blob(1 + 24 + 16 + 4, '\x07');
    blob[0] = 1;
    QVERIFY(!dpapiUnprotect(blob, QByteArray()));
    QVERIFY(secretToolLookup(kMasterKeyTarget).isEmpty());
}

void TestDpapi::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("entropy");
    QTest::newRow("empty data") << QByteArray() << QByteArray("tts/volcAppId");
    QTest::newRow("no entropy") << QByteArray("secret") << QByteArray();
    QTest::newRow("binary with NULs") << QByteArray("\0\1\2\xff\0", 5) << QByteArray("\0e", 2);
    QTest::newRow("utf-8 and long") << QStringLiteral("令牌-").repeated(500).toUtf8() << QByteArray("x");
}

void TestDpapi::roundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, entropy);
    const std::optional<QByteArray> blob = dpapiProtect(data, entropy);
    QVERIFY(blob);
    QCOMPARE(blob->size(), 1 + 24 + data.size() + 16);
    QCOMPARE(quint8(blob->at(0)), quint8(1));
    if (!data.isEmpty())
        QVERIFY(!blob->contains(data));
    const std::optional<QByteArray> plain = dpapiUnprotect(*blob, entropy);
    QVERIFY(plain);
    QCOMPARE(*plain, data);
}

void TestDpapi::sealsDifferentlyEachTime()
{
    const auto a = dpapiProtect("same", "e");
    const auto b = dpapiProtect("same", "e");
    QVERIFY(a && b);
    QVERIFY(*a != *b); // a fresh nonce each time
}

void TestDpapi::wrongEntropyFails()
{
    const auto blob = dpapiProtect("value", "entropy-1");
    QVERIFY(blob);
    QVERIFY(!dpapiUnprotect(*blob, "entropy-2"));
    QVERIFY(!dpapiUnprotect(*blob, QByteArray()));
    const auto bare = dpapiProtect("value", QByteArray());
    QVERIFY(bare);
    QVERIFY(!dpapiUnprotect(*bare, "entropy-1"));
}

void TestDpapi::damagedBlobFails_data()
{
    QTest::addColumn<int>("flipAt"); // byte to flip; -1 truncates the tag instead
    QTest::newRow("version byte") << 0;
    QTest::newRow("nonce") << 5;
    QTest::newRow("ciphertext") << 1 + 24 + 2;
    QTest::newRow("tag") << 1 + 24 + 8 + 15;
    QTest::newRow("truncated") << -1;
}

void TestDpapi::damagedBlobFails()
{
    QFETCH(int, flipAt);
    std::optional<QByteArray> blob = dpapiProtect("eight by", "e");
    QVERIFY(blob);
    if (flipAt < 0)
        blob->chop(1);
    else
        (*blob)[flipAt] = char(blob->at(flipAt) ^ 0x01);
    QVERIFY(!dpapiUnprotect(*blob, "e"));
}

void TestDpapi::masterKeyLivesOnlyInTheSecretService()
{
    QVERIFY(dpapiProtect("x", "y"));
    const QByteArray stored = secretToolLookup(kMasterKeyTarget);
    const QByteArray key = QByteArray::fromBase64(stored);
    QCOMPARE(key.size(), 32);
    // No file under the private home holds the key, raw or encoded, except the keyring's own.
    QDirIterator it(m_env->home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/keyrings/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains(key) && !content.contains(stored), qPrintable(path));
    }
}

void TestDpapi::unavailableWithoutTheService()
{
    const auto blob = dpapiProtect("kept", "e");
    QVERIFY(blob);
    m_bus.stopKeyring();
    QVERIFY(!dpapiAvailable());
    QVERIFY(!dpapiProtect("new", "e"));
    QVERIFY(!dpapiUnprotect(*blob, "e"));
}

void TestDpapi::launchesNothingWithoutASessionBus()
{
    // A fresh process with an X display but no session bus: D-Bus libraries would autolaunch
    // one (dbus-launch writes ~/.dbus) and start a keyring daemon through it.
    orvanta::test::XvfbServer xvfb;
    QString error;
    QVERIFY2(xvfb.start(&error), qPrintable(error));
    const QString home = m_env->root() + QStringLiteral("/nobus-home");
    const QString runtime = m_env->root() + QStringLiteral("/nobus-run");
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(runtime));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    env.insert(QString::fromLatin1(kNoBusChild), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), orvanta::test::selfArguments({QStringLiteral("noBusChild")}));
    QVERIFY(child.waitForFinished(20000));
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.dbus")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.local/share/keyrings")));
}

void DpapiNoBusChild::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void DpapiNoBusChild::noBusChild()
{
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!dpapiAvailable());
    QVERIFY(!dpapiProtect("x", "e"));
    QString error;
    QVERIFY(!SecretStore::isAvailable(&error));
    QVERIFY2(error.contains(QStringLiteral("D-Bus")), qPrintable(error));
    // Found before asking any service: code -1, never 0.
    int code = 0;
    QCOMPARE(SecretStore::lookup(QStringLiteral("k"), nullptr, nullptr, &code), SecretStore::Status::Failed);
    QCOMPARE(code, -1);
    code = 0;
    QVERIFY(!SecretStore::store(QStringLiteral("k"), "v", nullptr, &code));
    QCOMPARE(code, -1);
    code = 0;
    QVERIFY(!SecretStore::clear(QStringLiteral("k"), nullptr, &code));
    QCOMPARE(code, -1);
    ORVANTA_TIME_BOUND(timer.elapsed() < 1000, QString::number(timer.elapsed()));

    // The program's start-up closes the door for every D-Bus user of the process; ours still
    // see no bus (and do not try the address that closes it).
    QVERIFY(preventSessionBusAutolaunch());
    QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
    QVERIFY(!SecretStore::isAvailable(&error));
    QVERIFY2(error.contains(QStringLiteral("没有 D-Bus 会话总线")), qPrintable(error));
    // Even beside a bus socket that appears later: libdbus would read the closed address.
    QFile socket(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
    QVERIFY(socket.open(QIODevice::WriteOnly));
    QVERIFY(!SecretStore::isAvailable(&error));
    QVERIFY2(error.contains(QStringLiteral("没有 D-Bus 会话总线")), qPrintable(error));
}

// The child runs its part alone: no function of the test is skipped on either side.
ORVANTA_TEST_ENTRY(argc, argv)
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet(kNoBusChild)) {
        DpapiNoBusChild child;
        return ::orvanta::test::runTests(&child, argc, argv);
    }
    TestDpapi test;
    return ::orvanta::test::runTests(&test, argc, argv);
}
#include "tst_dpapi.moc"
