/*
 * Checks CryptoService from two sides against a real Secret Service on a session bus that the test
 * starts itself: through the service's own calls, and through the secret-tool program, which sees
 * the keyring as any other program would. The slots share one bus, one log file and one
 * CryptoService instance, and Qt Test runs them in the order of their declaration, so each case
 * builds on the state the one before has left. Cases that need the bus skip themselves while m_bus
 * has no address. Failures are judged by return value, by lastError and by the text of the log.
 */
#include "speech/CryptoService.h"

#include "core/Logger.h"
#include "core/Singleton.h"
#include "support/DbusSession.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QDirIterator>
#include <QtTest>

#include <memory>

using orvanta::Singleton;
using orvanta::services::security::CryptoService;
using orvanta::test::DbusSession;

namespace {

// All cases work on the same instance, so an error kept by one case is still there when the next
// begins.
CryptoService& cryptoService()
{
    return Singleton<CryptoService>::instance();
}

// Builds the attribute value under which an item must be found from outside: the key
// dashscope/api_key becomes Orvanta:orvanta/dashscope/api_key. If the prefix used by the service
// changes, it must change here too, or the outside lookups find nothing.
QString targetOf(const QString& key)
{
    return QStringLiteral("Orvanta:orvanta/") + key;
}

// What another program sees in the Secret Service; empty when there is no item.
QByteArray secretToolLookup(const QString& key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), { QStringLiteral("lookup"), QStringLiteral("target"), targetOf(key) });
    tool.waitForFinished(10000);
    // The bytes are returned untrimmed, so that a value made of white space can be compared
    // exactly.
    return tool.readAllStandardOutput();
}

// Writes an item the way another tool would, under our schema, with `secret` as its value.
bool secretToolStore(const QString& key, const QByteArray& secret)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("store"), QStringLiteral("--label=other tool"), QStringLiteral("xdg:schema"),
            QStringLiteral("org.norvqt.Orvanta.Secret"), QStringLiteral("target"), targetOf(key) });
    tool.waitForStarted(5000);
    tool.write(secret);
    // secret-tool reads the secret from standard input up to its end, so the channel must be
    // closed or the tool would go on waiting. Closing it after writing nothing is how an item with
    // an empty value is made.
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

} // namespace

// The cases run in order: first no session bus at all, then a bus with a keyring, then the
// same bus after the keyring went away.
class TestCryptoService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unavailableWithoutSessionBus();
    void availableWhileKeyringRuns();
    void storedValueReadsBackAndIsVisibleOutside_data();
    void storedValueReadsBackAndIsVisibleOutside();
    void emptyValueRemoves();
    void emptyItemOfAnotherToolIsPresent();
    void logNamesTheKeyNeverTheValue();
    void lastErrorSurvivesALaterSuccess();
    void unavailableOnceKeyringIsGone();
    void headlessKeyringIsNotOffered();

private:
    QString logText() const;

    // Owns the directory that holds app.log; unavailableOnceKeyringIsGone searches the same tree
    // for a leaked value.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    DbusSession m_bus;
};

// The log is directed into the test directory before the first use of the service, because logText
// reads it back from there.
void TestCryptoService::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    Singleton<orvanta::Logger>::instance().setLogFile(m_env->root() + QStringLiteral("/app.log"));
}

// Reads the whole file again on each call, so lines of earlier cases are included. A file that
// can't be opened gives an empty string.
QString TestCryptoService::logText() const
{
    QFile file(m_env->root() + QStringLiteral("/app.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestCryptoService::unavailableWithoutSessionBus()
{
    // The bus of the user who runs the tests must be out of reach, or the check would find that
    // user's own keyring.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY"); // no X11 autolaunch of a bus either
    QVERIFY(!cryptoService().isBackendAvailable());
}

void TestCryptoService::availableWhileKeyringRuns()
{
    const QString missing = DbusSession::missingPrograms(true);
    // Skipping here leaves m_bus without an address, and that makes the later cases skip as well.
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: ") + missing));
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    QVERIFY(cryptoService().isBackendAvailable());
    // A probe only reads: no probe item appears in the keyring.
    QVERIFY(secretToolLookup(QStringLiteral("__probe__")).isEmpty());
}

// The non-ASCII row shows up a wrong text encoding on either path, and the white space row shows
// up any trimming.
void TestCryptoService::storedValueReadsBackAndIsVisibleOutside_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("api key") << QStringLiteral("dashscope/api_key") << QStringLiteral("sk-0123456789abcdef");
    QTest::newRow("non-ascii") << QStringLiteral("aliyun/access_key_secret") << QStringLiteral("密钥-ключ-🔑");
    QTest::newRow("only white space") << QStringLiteral("aliyun/access_key_id") << QStringLiteral(" \t ");
}

void TestCryptoService::storedValueReadsBackAndIsVisibleOutside()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the keyring");
    QFETCH(QString, key);
    QFETCH(QString, value);
    QVERIFY(cryptoService().store(key, value));
    QCOMPARE(QString::fromUtf8(secretToolLookup(key)), value);
    const std::optional<QString> fetched = cryptoService().fetch(key);
    QVERIFY(fetched);
    QCOMPARE(*fetched, value);
    // The marker proves that lookup leaves the caller's string alone when there is no item,
    // instead of clearing it.
    QString out = QStringLiteral("untouched");
    QCOMPARE(cryptoService().lookup(QStringLiteral("never/stored"), out), CryptoService::LookupStatus::NotFound);
    QCOMPARE(out, QStringLiteral("untouched"));
}

// Storing an empty string is a removal: the item is gone for other programs too, and fetch gives
// no value rather than an empty one. Removing a key that was never stored counts as success, by
// either call.
void TestCryptoService::emptyValueRemoves()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the keyring");
    const QString key = QStringLiteral("dashscope/api_key");
    QVERIFY(cryptoService().store(key, QStringLiteral("to-be-removed")));
    QVERIFY(cryptoService().store(key, QString()));
    QVERIFY(secretToolLookup(key).isEmpty());
    QVERIFY(!cryptoService().fetch(key));
    QVERIFY(cryptoService().store(QStringLiteral("never/stored"), QString()));
    QVERIFY(cryptoService().remove(QStringLiteral("never/stored")));
}

// An existing item with an empty value is told apart from a missing one: fetch returns an optional
// that holds an empty string. The service's own store can't set this up, as an empty value removes
// the item there, so secret-tool has to.
void TestCryptoService::emptyItemOfAnotherToolIsPresent()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the keyring");
    QVERIFY(secretToolStore(QStringLiteral("other/empty"), QByteArray()));
    const std::optional<QString> fetched = cryptoService().fetch(QStringLiteral("other/empty"));
    QVERIFY(fetched);
    QCOMPARE(*fetched, QString());
}

void TestCryptoService::logNamesTheKeyNeverTheValue()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the keyring");
    const QString value = QStringLiteral("sk-must-not-be-logged-4711");
    QVERIFY(cryptoService().store(QStringLiteral("dashscope/api_key"), value));
    const QString log = logText();
    // This check comes first because it proves that the log was written and could be read; the
    // absence check after it would also pass on an empty string.
    QVERIFY(log.contains(QStringLiteral("CryptoService: 已存储凭据 · key=dashscope/api_key")));
    QVERIFY(!log.contains(QStringLiteral("must-not-be-logged")));
}

// lastError keeps the latest failure and a success does not clear it. Callers must therefore go by
// the return value to learn whether a call worked.
void TestCryptoService::lastErrorSurvivesALaterSuccess()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the keyring");
    // The Secret Service keeps text without NUL characters: this write is refused.
    QVERIFY(!cryptoService().store(QStringLiteral("bad/value"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    const QString first = cryptoService().lastError();
    QVERIFY(first.startsWith(QStringLiteral("系统密钥环写入失败（错误码 ")));
    QVERIFY(logText().contains(QStringLiteral("CryptoService::store 失败 · key=bad/value")));
    QVERIFY(cryptoService().store(QStringLiteral("good/value"), QStringLiteral("fine")));
    QCOMPARE(cryptoService().lastError(), first);
}

void TestCryptoService::unavailableOnceKeyringIsGone()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the bus of the previous case");
    // Only the keyring stops; the bus stays up. lookup must then answer Failed and not NotFound,
    // or a caller would take a dead keyring for a key that was never set.
    m_bus.stopKeyring();
    QVERIFY(!cryptoService().isBackendAvailable());

    QString out;
    QCOMPARE(cryptoService().lookup(QStringLiteral("dashscope/api_key"), out), CryptoService::LookupStatus::Failed);
    QVERIFY(logText().contains(QStringLiteral("CryptoService::fetch 失败 · key=dashscope/api_key")));
    QVERIFY(!cryptoService().fetch(QStringLiteral("dashscope/api_key")));

    // No fallback: the write fails and the value lands in no file.
    const QByteArray value = "sk-nowhere-but-the-keyring-9f3a";
    QVERIFY(!cryptoService().store(QStringLiteral("dashscope/api_key"), QString::fromLatin1(value)));
    QVERIFY(cryptoService().lastError().startsWith(QStringLiteral("系统密钥环写入失败")));
    QVERIFY(!cryptoService().remove(QStringLiteral("dashscope/api_key")));
    QVERIFY(cryptoService().lastError().startsWith(QStringLiteral("系统密钥环删除失败")));
    // Hidden files are searched too, so a copy in a dot file would be found. The value appears in
    // no other case, so a hit can only come from the failed store above.
    QDirIterator it(m_env->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(value), qPrintable(file.fileName()));
    }
}

QTEST_GUILESS_MAIN(TestCryptoService)
// The daemon of a headless session: it runs, but it has no login keyring to store into. Either
// the back end is reported unavailable, or a store works; never "available" and then failing.
void TestCryptoService::headlessKeyringIsNotOffered()
{
    if (m_bus.address().isEmpty())
        QSKIP("needs the bus of the previous cases");
    QTemporaryDir data; // no keyring files from the earlier cases
    QVERIFY(data.isValid());
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QString error;
    const bool started = m_bus.startKeyring(&error, false);
    // The daemon took over its environment when it started, so the old value can return now. It
    // must do so before `started` is checked, since a failing QVERIFY2 leaves the function at
    // once.
    qputenv("XDG_DATA_HOME", oldData);
    QVERIFY2(started, qPrintable(error));
    QElapsedTimer clock;
    clock.start();
    const bool available = cryptoService().isBackendAvailable();
    ORVANTA_TIME_BOUND(clock.elapsed() < 5000, QString::number(clock.elapsed())); // answered without waiting on an unlock prompt
    if (available)
        QVERIFY2(cryptoService().store(QStringLiteral("dashscope/api_key"), QStringLiteral("sk-headless")),
                 qPrintable(cryptoService().lastError()));
    m_bus.stopKeyring();
}

#include "tst_cryptoservice.moc"
