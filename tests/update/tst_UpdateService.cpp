/*
 * Runs the update service in this process against a local mock server, from comparing versions and
 * reading a manifest to downloading, checking, caching and launching a package. Static functions
 * are tested on plain values; the other tests build a service from config(), which points it at
 * the server and at a cache folder of the test environment. The keys, the package and its
 * signature are made once, while the server, the cache and the settings start afresh for each test
 * row. Tests then let the event loop run and judge the service by its phase, signals, recorded
 * requests and files left on disk.
 */
#include "support/MinisignFixture.h"
#include "support/MockUpdateServer.h"
#include "support/StreamCapture.h"
#include "support/TestEnv.h"
#include "update/UpdateService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using orvanta::UpdateService;
using orvanta::test::MinisignKey;
using orvanta::test::MockUpdateServer;
using orvanta::test::StreamCapture;
using orvanta::test::updateManifest;
using Phase = UpdateService::Phase;
using Action = UpdateService::AutoAction;

namespace
{

// Written from the pool's threads too.
QMutex g_logMutex;
// Guarded by g_logMutex. Holds the messages of the orvanta.update category since the last
// clearLog(), which init() calls before each test row.
QStringList g_log;

// Installed as the Qt message handler for the whole run, so it must stay callable from several
// threads at once. Messages of other categories are dropped, not passed on to a default handler.
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Wrapping the category in a QByteArray compares its text and not the pointer, and turns a
    // null category into an empty one, which is dropped like any other foreign category.
    if (QByteArray(context.category) != "orvanta.update")
        return;
    QMutexLocker lock(&g_logMutex);
    g_log << message;
}

// Matches a whole message exactly; a part of a line is not found.
bool logged(const QString& line)
{
    QMutexLocker lock(&g_logMutex);
    return g_log.contains(line);
}

void clearLog()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same. Callers compare with non-empty content, which fails in both cases.
QByteArray readServiceFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the content of the file but does not create its folder: a caller writing below a new
// folder must make that first, as versionThatIsPathTouchesNothing() does with the cache. The bytes
// are flushed when the local QFile closes on return.
void writeServiceFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestUpdateService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void comparesVersions_data();
    void comparesVersions();
    void decidesAutomaticAction_data();
    void decidesAutomaticAction();
    void readsManifestFieldsSafely();
    void verifiesPackageDigest_data();
    void verifiesPackageDigest();
    void verifiesSignatureTexts();

    void manualCheckReportsManifest_data();
    void manualCheckReportsManifest();
    void readsSizeAndMirrorsLeniently();
    void unansweredManifestTimesOut();
    void slowManifestEndsAtItsDeadline();
    void refusesPackagesBeyondTheCap_data();
    void refusesPackagesBeyondTheCap();
    void versionThatIsPathTouchesNothing();
    void settingsFileKeptAsItIs_data();
    void settingsFileKeptAsItIs();
    void noLocationConfigured();
    void downloadsVerifiesAndCaches();
    void rejectsBadPackages_data();
    void rejectsBadPackages();
    void pauseAndResumeContinueFromKeptBytes();
    void laterProcessReusesCachedPackage();
    void disabledServiceNeverDownloadsOnItsOwn();
    void installRechecksBeforeLaunching();
    void installRejectsAlteredPackage();
    void installUnpacksOffTheGuiThread();

private:
    UpdateService::Config config(const QString& manifestPath = QStringLiteral("/update.json")) const;
    // Checks manually and waits for the check to end (Ready, Available, Idle).
    void checkAndWait(UpdateService& service);
    void downloadAndWait(UpdateService& service);

    orvanta::test::TestEnv* m_env = nullptr;
    QTemporaryDir m_keys;
    MinisignKey m_key;
    // A second valid key pair that the service is not configured with, for signatures that are
    // well formed but come from the wrong signer.
    MinisignKey m_otherKey;
    // The same 400000 random bytes for all tests. The number is repeated as a literal in several
    // manifests, and the 25 percent in the pause test follows from it, so a new length has to be
    // changed there as well.
    QByteArray m_package;
    QString m_signature; // base64 of the signature text
    MockUpdateServer* m_server = nullptr;
    // Set by init() and read by config(), so a service must not be configured before init() has
    // run. The folder itself does not exist at the start of a test.
    QString m_cache;
};

void TestUpdateService::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to 127.0.0.1 is allowed only in development mode
    m_env = new orvanta::test::TestEnv;
    // The organization and application names decide where QSettings keeps its file; init() clears
    // the settings under the same two names, and settingsFileKeptAsItIs() expects
    // NorvQt/Orvanta.conf.
    QCoreApplication::setOrganizationName(QStringLiteral("NorvQt"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    // This is the running version that manifests are compared with: 9.9.9 is newer, while 1.0.0
    // and 1.0.0-rc1 are not. It also appears in the user agents that the tests expect.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    qInstallMessageHandler(captureLog);
    m_key = MinisignKey::generate(m_keys.path(), QStringLiteral("key"));
    m_otherKey = MinisignKey::generate(m_keys.path(), QStringLiteral("other"));
    QVERIFY(m_key.isValid() && m_otherKey.isValid());
    m_package = QByteArray(400000, Qt::Uninitialized);
    for (char& c : m_package)
        c = char(QRandomGenerator::global()->bounded(256));
    // The file stays in the key folder for the whole run, because verifiesSignatureTexts() checks
    // signatures against it and rejectsBadPackages() signs it again with the other key.
    const QString path = m_keys.filePath(QStringLiteral("package"));
    writeServiceFile(path, m_package);
    m_signature = MinisignKey::base64(m_key.sign(path));
}

// QtTest calls this before each test function and each data row. Without the fresh cache and the
// cleared settings, a package, a time of the last check or a skipped version left by one row would
// change what the service does in the next.
void TestUpdateService::init()
{
    clearLog();
    m_server = new MockUpdateServer;
    QVERIFY(m_server->listen());
    m_server->setFile("/pkg", m_package);
    m_cache = m_env->root() + QStringLiteral("/cache/updates");
    QDir(m_env->root() + QStringLiteral("/cache")).removeRecursively();
    QSettings(QStringLiteral("NorvQt"), QStringLiteral("Orvanta")).clear();
}

// Runs after the test function has returned, so the services, which are locals of the tests, are
// gone before the server they talk to.
void TestUpdateService::cleanup()
{
    delete m_server;
}

// Reads the server's address and the cache folder, hence valid only between init() and cleanup().
// The short time-outs make failures come quickly; a test with a deliberately slow server raises
// the one concerned in its own copy. The path may carry a prefix, such as /status/500 or
// /drip/1000, with which a test asks the mock server for a fault.
UpdateService::Config TestUpdateService::config(const QString& manifestPath) const
{
    UpdateService::Config config;
    config.manifestUrl = m_server->url(manifestPath);
    config.publicKeyBase64 = m_key.publicKeyBase64();
    config.cacheDirOverride = m_cache;
    config.enabled = true;
    config.manifestTimeoutMs = 500;
    config.stallTimeoutMs = 500;
    config.backoffBaseMs = 10;
    config.firstCheckDelayMs = 0;
    return config;
}

// The wait has to keep the event loop running, since the mock server answers from this same
// thread. Both conditions are needed: the service can be verifying in a phase other than Checking,
// for instance while it stays Ready before an installation.
void TestUpdateService::checkAndWait(UpdateService& service)
{
    service.checkManually();
    QTRY_VERIFY_WITH_TIMEOUT(service.phase() != Phase::Checking && !service.isVerifying(), 20000);
}

// Returns on success as well as on failure, so the caller has to look at the phase: Ready after a
// good package, Available after a refused or failed one.
void TestUpdateService::downloadAndWait(UpdateService& service)
{
    service.downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service.phase() != Phase::Downloading && !service.isVerifying(), 20000);
}

void TestUpdateService::comparesVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("leading v, newer") << "v9.9.9" << "1.2.3" << 1;
    QTest::newRow("rc is not newer") << "1.2.3-rc1" << "1.2.3" << 0;
    QTest::newRow("two components") << "2.0" << "1.0.0" << 0;
    QTest::newRow("running version without three numbers") << "9.9.9" << "dev" << 0;
    QTest::newRow("older minor") << "1.1.9" << "1.2.0" << -1;
    QTest::newRow("words before, fourth part ignored") << "release 1.2.4.7" << "1.2.3" << 1;
    // 99999999999 exceeds the 32-bit range and is read as 0, so the comparison is 0.0.0 against
    // 0.0.1 and gives -1. An absurd number therefore cannot pass as a newer release.
    QTest::newRow("component beyond 32 bits reads 0") << "99999999999.0.0" << "0.0.1" << -1;
}

void TestUpdateService::comparesVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(UpdateService::compareVersion(a, b), result);
}

void TestUpdateService::decidesAutomaticAction_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<bool>("want");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<Action>("action");
    // decidesAutomaticAction() passes the same number as the current time; the two have to stay
    // equal, or the rows measured from now shift.
    const qint64 now = 1700000000000;
    const qint64 fourHours = 4LL * 3600 * 1000;
    QTest::newRow("off") << false << int(Phase::Idle) << 0LL << false << false << Action::None;
    QTest::newRow("never checked") << true << int(Phase::Idle) << 0LL << false << false << Action::Check;
    // Four hours are 14400000 ms. This row's last check is 14340000 ms old, a minute short, and
    // nothing is due; the next row is exactly 14400000 ms old and is due, so the limit is
    // inclusive.
    QTest::newRow("3h59 ago") << true << int(Phase::Idle) << now - fourHours + 60000 << false << false << Action::None;
    QTest::newRow("4h ago") << true << int(Phase::Idle) << now - fourHours << false << false << Action::Check;
    // A last check later than now, as after the clock was set back, counts as due. Otherwise no
    // check would run until the clock had caught up with the stored time.
    QTest::newRow("in the future") << true << int(Phase::Idle) << now + 1000 << false << false << Action::Check;
    // The last check is now, so no check is due and the download can come only from the wanted
    // flag. In the next row the last check is 0, long overdue, yet busy still holds back both
    // actions.
    QTest::newRow("available, wanted") << true << int(Phase::Available) << now << true << false << Action::Download;
    QTest::newRow("available, wanted, busy") << true << int(Phase::Available) << 0LL << true << true << Action::None;
    QTest::newRow("available, not wanted") << true << int(Phase::Available) << 0LL << false << false << Action::Check;
    QTest::newRow("downloading") << true << int(Phase::Downloading) << 0LL << true << false << Action::None;
    QTest::newRow("ready") << true << int(Phase::Ready) << 0LL << true << false << Action::None;
    // The phase is passed as an int, so a value outside the enum can reach the decision. It does
    // not block the check that is due.
    QTest::newRow("phase out of range") << true << 9 << 0LL << false << false << Action::Check;
}

void TestUpdateService::decidesAutomaticAction()
{
    QFETCH(bool, enabled);
    QFETCH(int, phase);
    QFETCH(qint64, last);
    QFETCH(bool, want);
    QFETCH(bool, busy);
    QFETCH(Action, action);
    UpdateService::AutoInputs inputs {enabled, phase, last, 1700000000000, want, busy};
    QCOMPARE(int(UpdateService::decideAutoAction(inputs)), int(action));
}

// Fields are judged before any conversion could hide a fault: 12.9 is refused and not cut to 12,
// infinity is refused as well, and null counts as a missing size. The accepted range includes both
// ends, here 1 and 2^30 bytes.
void TestUpdateService::readsManifestFieldsSafely()
{
    const qint64 cap = qint64(1) << 30;
    QCOMPARE(UpdateService::manifestSizeFault(QJsonValue(12.9), cap), QStringLiteral("安装包大小 12.9 不是正整数"));
    QCOMPARE(UpdateService::manifestSizeFault(QJsonValue(std::numeric_limits<double>::infinity()), cap),
        QStringLiteral("安装包大小 inf 不是正整数"));
    QCOMPARE(UpdateService::manifestSizeFault(QJsonValue(QJsonValue::Null), cap), QStringLiteral("缺少安装包大小（size）"));
    QCOMPARE(UpdateService::manifestSizeFault(QJsonValue(1.0), cap), QString());
    QCOMPARE(UpdateService::manifestSizeFault(QJsonValue(double(cap)), cap), QString());

    // The version becomes part of the package's file name, so separators, a double dot and control
    // characters are refused while an ordinary pre-release suffix passes. The last case is 5 + 60
    // = 65 characters long and is refused for its length alone.
    QVERIFY(UpdateService::isSafeVersionText(QStringLiteral("v9.9.9-beta.1")));
    QVERIFY(!UpdateService::isSafeVersionText(QStringLiteral("9.9.9/../../x")));
    QVERIFY(!UpdateService::isSafeVersionText(QStringLiteral("9.9.9\\x")));
    QVERIFY(!UpdateService::isSafeVersionText(QStringLiteral("9.9..9")));
    QVERIFY(!UpdateService::isSafeVersionText(QStringLiteral("9.9.9\n")));
    QVERIFY(!UpdateService::isSafeVersionText(QStringLiteral("9.9.9") + QString(60, QLatin1Char('a'))));
}

void TestUpdateService::verifiesPackageDigest_data()
{
    QTest::addColumn<QString>("sha");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("reason");
    const QByteArray bytes = "package bytes";
    const QString sha = sha256Hex(bytes);
    // The digest is accepted in upper case and with blanks around it.
    QTest::newRow("good, upper case with blanks") << "  " + sha.toUpper() + " " << bytes << qint64(bytes.size()) << "";
    QTest::newRow("no size known") << sha << bytes << 0LL << "";
    // The size is wrong too, 99 against 13 bytes, but the expected text is the one about the
    // digest: its form is checked before the size is compared.
    QTest::newRow("63 digits") << sha.left(63) << bytes << 99LL << "更新清单缺少有效的 SHA-256 校验值，已拒绝安装，请到官网手动下载";
    QTest::newRow("65 digits") << sha + "0" << bytes << 0LL << "更新清单缺少有效的 SHA-256 校验值，已拒绝安装，请到官网手动下载";
    // The digest here is the correct one for zero bytes, so the row shows that an empty package is
    // refused even though its digest would match. A size of 0 means unknown and gives no size
    // error.
    QTest::newRow("empty") << sha256Hex(QByteArray()) << QByteArray() << 0LL << "下载到的安装包为空";
    // "package bytes" has 13 bytes and the manifest claims 14; the size is compared first, so the
    // text names both numbers and not a digest fault.
    QTest::newRow("size one off") << sha << bytes << qint64(bytes.size() + 1)
                                  << QStringLiteral("安装包大小不符（应为 %1 字节，实际 %2 字节），可能下载不完整").arg(bytes.size() + 1).arg(bytes.size());
    QTest::newRow("digest differs") << sha256Hex("other") << bytes << 0LL << "安装包校验失败（SHA-256 不符），已拒绝安装";
}

// Each row goes through both entry points, the one for bytes in memory and the one for a file,
// which have to give the same reason.
void TestUpdateService::verifiesPackageDigest()
{
    QFETCH(QString, sha);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    QCOMPARE(UpdateService::verifyPackage(bytes, sha, size), reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p"));
    writeServiceFile(path, bytes);
    QCOMPARE(UpdateService::verifyPackageFile(path, sha, size), reason);
}

void TestUpdateService::verifiesSignatureTexts()
{
    const QString path = m_keys.filePath(QStringLiteral("package"));
    QString spread = m_signature;
    // Breaks the base64 text up with blanks and newlines, which the check has to ignore. Going
    // from the end to the front keeps the smaller positions valid, because an insertion moves only
    // what lies behind it.
    for (int i = spread.size() - 20; i > 0; i -= 20)
        spread.insert(i, i % 40 ? QStringLiteral("\n") : QStringLiteral(" "));
    QCOMPARE(UpdateService::verifySignature(path, QStringLiteral("  ") + spread + QStringLiteral("\r\n"), m_key.publicKeyBase64()), QString());
    QCOMPARE(UpdateService::verifySignature(path, QStringLiteral(" \n "), m_key.publicKeyBase64()),
        QStringLiteral("更新清单缺少安装包签名，已拒绝安装，请到官网手动下载"));
    // The signature is sound but the key given is another one; the text blames the signer and not
    // the package. An empty public key, below, gets a text of its own.
    QCOMPARE(UpdateService::verifySignature(path, m_signature, m_otherKey.publicKeyBase64()),
        QStringLiteral("安装包签名不是官方密钥签的，已拒绝安装"));
    QCOMPARE(UpdateService::verifySignature(path, m_signature, QString()), QStringLiteral("内置的更新公钥无效，无法校验安装包"));
}

void TestUpdateService::manualCheckReportsManifest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("signal"); // "available", "none" or the checkFailed text (prefix)
    QTest::addColumn<Phase>("phase");
    QTest::newRow("v9.9.9 is newer") << QByteArray(R"({"version":"v9.9.9","size":400000})") << "/update.json" << "available" << Phase::Available;
    QTest::newRow("rc of the running version") << QByteArray(R"({"version":"1.0.0-rc1"})") << "/update.json" << "none" << Phase::Idle;
    QTest::newRow("two components") << QByteArray(R"({"version":"2.0"})") << "/update.json" << "none" << Phase::Idle;
    QTest::newRow("not JSON") << QByteArray("<html>") << "/update.json" << "更新清单格式错误：" << Phase::Idle;
    QTest::newRow("array") << QByteArray("[1]") << "/update.json" << "更新清单格式错误：" << Phase::Idle;
    QTest::newRow("no version") << QByteArray(R"({"notes":"x"})") << "/update.json" << "更新清单缺少 version 字段" << Phase::Idle;
    QTest::newRow("version not a string") << QByteArray(R"({"version":9})") << "/update.json" << "更新清单缺少 version 字段" << Phase::Idle;
    QTest::newRow("HTTP 500") << QByteArray("{}") << "/status/500/update.json" << "更新服务器没有给出更新清单：服务器出错（HTTP 500）"
                              << Phase::Idle;
}

// A row's signal column chooses which spy is examined; any value other than "available" and "none"
// is taken as the start of the failure text.
void TestUpdateService::manualCheckReportsManifest()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, path);
    QFETCH(QString, signal);
    QFETCH(Phase, phase);
    m_server->setFile("/update.json", body, "application/json");
    UpdateService service(config(path));
    QSignalSpy available(&service, &UpdateService::updateAvailable);
    QSignalSpy none(&service, &UpdateService::noUpdate);
    QSignalSpy failed(&service, &UpdateService::checkFailed);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    checkAndWait(service);
    QCOMPARE(service.phase(), phase);
    if (signal == QLatin1String("available")) {
        QCOMPARE(available.size(), 1);
        QCOMPARE(available.first().at(0).toString(), QStringLiteral("v9.9.9"));
    } else if (signal == QLatin1String("none")) {
        QCOMPARE(none.size(), 1);
        QCOMPARE(none.first().at(0).toString(), QStringLiteral("1.0.0"));
    } else {
        QCOMPARE(failed.size(), 1);
        // Only the start is compared, since the rows for malformed JSON end in a colon, after
        // which the service adds the details.
        QVERIFY2(failed.first().at(0).toString().startsWith(signal), qPrintable(failed.first().at(0).toString()));
    }
    QCOMPARE(m_server->requests().first().userAgent, QByteArray("Orvanta/1.0.0 (UpdateChecker)"));
    // Checked for the failing rows too: a check that ended in an error still counts as the last
    // check, so automatic checks keep their interval instead of retrying at once.
    QVERIFY(service.lastCheckAt().toMSecsSinceEpoch() >= before);
}

void TestUpdateService::readsSizeAndMirrorsLeniently()
{
    // Of the three mirrors the empty string and the number are skipped and only the address
    // remains; a bad entry does not make the manifest malformed.
    m_server->setFile("/update.json", R"({"version":"9.9.9","size":400000,"mirrors":["",7,"https://mirror.example/p"]})");
    UpdateService service(config());
    checkAndWait(service);
    QCOMPARE(service.manifestSize(), 400000);
    QCOMPARE(service.mirrors(), QStringList {QStringLiteral("https://mirror.example/p")});
}

// Nothing is ever received here, so the silence time-out ends the check. It is set to 500 ms and
// the text speaks of 1 second: the number shown is not cut down to 0.
void TestUpdateService::unansweredManifestTimesOut()
{
    UpdateService service(config(QStringLiteral("/silent/update.json")));
    QSignalSpy failed(&service, &UpdateService::checkFailed);
    service.checkManually();
    QCOMPARE(service.phase(), Phase::Checking);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("更新服务器 1 秒没有回应，已停止检查"));
    QCOMPARE(service.phase(), Phase::Idle);
}

// A manifest that arrives a byte a second never lets the silence time-out fire: the whole
// request's deadline (three silence time-outs) ends the check, and the text says what happened.
void TestUpdateService::slowManifestEndsAtItsDeadline()
{
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService::Config slow = config(QStringLiteral("/drip/1000/update.json"));
    // With the 500 ms of config() the silence time-out would fire between two bytes, which come
    // 1000 ms apart. With 3000 ms it does not, and the deadline is 3 x 3000 = 9000 ms, the 9
    // seconds in the expected text.
    slow.manifestTimeoutMs = 3000;
    UpdateService service(slow);
    QSignalSpy failed(&service, &UpdateService::checkFailed);
    service.checkManually();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("更新服务器在 9 秒内没有发完更新清单，已停止检查"));
    QCOMPARE(service.phase(), Phase::Idle);
}

void TestUpdateService::refusesPackagesBeyondTheCap_data()
{
    QTest::addColumn<QJsonValue>("size"); // undefined: no "size" at all
    QTest::addColumn<QString>("failure"); // the check's failure; empty: the version is offered
    QTest::newRow("2^40 bytes") << QJsonValue(double(qint64(1) << 40))
                                << "更新清单格式错误：安装包大小 1099511627776 字节超过上限 4194304 字节";
    QTest::newRow("1e300 bytes") << QJsonValue(1e300) << "更新清单格式错误：安装包大小 1e+300 字节超过上限 4194304 字节";
    QTest::newRow("-5 bytes") << QJsonValue(-5) << "更新清单格式错误：安装包大小 -5 不是正整数";
    QTest::newRow("0 bytes, a body") << QJsonValue(0) << "更新清单格式错误：安装包大小 0 不是正整数";
    QTest::newRow("2^40 as a string") << QJsonValue(QStringLiteral("1099511627776"))
                                      << "更新清单格式错误：安装包大小（size）不是数字";
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "更新清单格式错误：缺少安装包大小（size）";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "更新清单格式错误：缺少安装包大小（size）";
    // The cap is 4 x 1024 x 1024 = 4194304 bytes, and a size equal to it is still accepted. The
    // two rows with 2^40 differ only in type: a number is over the cap, a string is not a number
    // at all.
    QTest::newRow("exactly the cap") << QJsonValue(4194304.0) << "";
}

// The manifest's size bounds every download, its free-space check and the part file: a manifest
// without a positive whole size within the cap is malformed, and no download of its endless body
// ever starts.
void TestUpdateService::refusesPackagesBeyondTheCap()
{
    QFETCH(QJsonValue, size);
    QFETCH(QString, failure);
    // The manifest is otherwise complete and correctly signed, so a refusal can come only from the
    // size put in below.
    QJsonObject manifest = QJsonDocument::fromJson(
        updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/endless/pkg")), m_signature)).object();
    if (size.isUndefined())
        manifest.remove(QStringLiteral("size"));
    else
        manifest.insert(QStringLiteral("size"), size);
    m_server->setFile("/update.json", QJsonDocument(manifest).toJson());
    UpdateService::Config capped = config();
    capped.maxPackageBytes = 4 * 1024 * 1024;
    UpdateService service(capped);
    QSignalSpy failed(&service, &UpdateService::checkFailed);
    checkAndWait(service);
    if (failure.isEmpty()) {
        QCOMPARE(failed.size(), 0);
        QCOMPARE(service.phase(), Phase::Available);
        QCOMPARE(service.manifestSize(), qint64(size.toDouble()));
        return;
    }
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), failure);
    QCOMPARE(service.phase(), Phase::Idle);
    // After a malformed manifest there is nothing to download: the call leaves the phase Idle, and
    // the server has seen one request, the one for the manifest.
    service.downloadUpdate();
    QCOMPARE(service.phase(), Phase::Idle);
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(!QFileInfo::exists(m_cache + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz.part")));
}

void TestUpdateService::settingsFileKeptAsItIs_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a FIFO
    QTest::addColumn<QString>("why");
    // The length is given because the literal contains a NUL, at which the constructor would
    // otherwise stop. It is 9 bytes for the first line, 15 for the key with its equals sign, 5 for
    // 9.9.9, then the NUL, the x and the newline: 32.
    QTest::newRow("NUL in a value") << QByteArray("[update]\nskippedVersion=9.9.9\0x\n", 32) << "含有 NUL 字节";
    // \xC4 opens a two-byte sequence but \xE3 is no continuation byte, and \xff never occurs in
    // UTF-8.
    QTest::newRow("invalid UTF-8") << QByteArray("[update]\nskippedVersion=\xC4\xE3\xff\n") << "不是有效的 UTF-8 文本";
    QTest::newRow("FIFO") << QByteArray() << "不是普通文件";
}

// The update's own settings file is kept as config.ini is: a FIFO at its name holds nothing, and
// a file that would not read back as it is stays byte for byte through two checks (each writes
// the time of the check) and a skipped version, told once; the run's values live in memory.
void TestUpdateService::settingsFileKeptAsItIs()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    const QString path = UpdateService::settingsPath();
    QCOMPARE(path, m_env->home() + QStringLiteral("/.config/NorvQt/Orvanta.conf"));
    // Whatever is at the path has to go first, since mkfifo() fails on a name that exists.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (content.isEmpty())
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        writeServiceFile(path, content);
    m_server->setFile("/update.json", R"({"version":"1.0.0"})");
    // The message about the settings is looked for in standard output, not in g_log, so the
    // capture has to start before the service is built.
    StreamCapture out(STDOUT_FILENO);
    {
        // The inner scope destroys the service before the output and the file are examined, so
        // anything it wrote while closing down is covered as well.
        UpdateService service(config());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        checkAndWait(service);
        checkAndWait(service);
        QVERIFY(service.lastCheckAt().toMSecsSinceEpoch() >= before);
        service.skipVersion(QStringLiteral("9.9.9"));
        QVERIFY(service.isVersionSkipped(QStringLiteral("9.9.9")));
    }
    const QString log = out.take();
    // A FIFO must not be read here, because opening one waits for a writer. It is enough that
    // something still exists at the path and is not a regular file.
    if (content.isEmpty())
        QVERIFY(QFileInfo(path).isFile() == false && QFileInfo::exists(path));
    else
        QVERIFY(readServiceFile(path) == content);
    QCOMPARE(log.count(QStringLiteral("ConfigManager · %1 %2，本次使用默认设置，文件保持原样").arg(path, why)), 1);
    // Has to happen before the next init(), which opens the QSettings of the same organization and
    // application.
    QFile::remove(path);
}

void TestUpdateService::versionThatIsPathTouchesNothing()
{
    // "9.9.9/../../x" would name <cache>/../x-linux-x86_64.tar.gz for the package.
    const QString outside = m_env->root() + QStringLiteral("/cache/x-linux-x86_64.tar.gz");
    QVERIFY(QDir().mkpath(m_cache));
    writeServiceFile(outside, "keep");
    // The cache's own record carries the same version, so the path is offered to the service from
    // two sides. The check fails before the cache is cleaned, and so the record is still there at
    // the end.
    writeServiceFile(m_cache + QStringLiteral("/meta.json"), R"({"version":"9.9.9/../../x"})");
    m_server->setFile("/update.json", updateManifest(QStringLiteral("9.9.9/../../x"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService service(config());
    QSignalSpy failed(&service, &UpdateService::checkFailed);
    checkAndWait(service);
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.first().at(0).toString().startsWith(QStringLiteral("更新清单格式错误：")));
    QVERIFY(failed.first().at(0).toString().contains(QStringLiteral("9.9.9/../../x")));
    QCOMPARE(service.phase(), Phase::Idle);
    service.downloadUpdate();
    QCOMPARE(service.phase(), Phase::Idle);
    QCOMPARE(readServiceFile(outside), QByteArray("keep"));
    QVERIFY(QFile::exists(m_cache + QStringLiteral("/meta.json")));
    QCOMPARE(m_server->requests().size(), 1);
}

// The failure is reported within checkManually() itself, with no event loop needed, and the phase
// never changes, not even briefly to Checking.
void TestUpdateService::noLocationConfigured()
{
    UpdateService::Config empty = config();
    empty.manifestUrl.clear();
    UpdateService service(empty);
    QSignalSpy failed(&service, &UpdateService::checkFailed);
    QSignalSpy phases(&service, &UpdateService::phaseChanged);
    service.checkManually();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("没有配置更新地址"));
    QCOMPARE(phases.size(), 0);
}

void TestUpdateService::downloadsVerifiesAndCaches()
{
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService service(config());
    QSignalSpy ready(&service, &UpdateService::readyToAnnounce);
    checkAndWait(service);
    QCOMPARE(service.phase(), Phase::Available);
    downloadAndWait(service);
    QCOMPARE(service.phase(), Phase::Ready);
    QCOMPARE(ready.size(), 1);
    const QString name = QStringLiteral("Orvanta-v9.9.9-linux-x86_64.tar.gz");
    // Hidden files are listed too, so a leftover temporary or part file would make the comparison
    // fail.
    QStringList files = QDir(m_cache).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, (QStringList {name, QStringLiteral("meta.json")}));
    QCOMPARE(readServiceFile(m_cache + QLatin1Char('/') + name), m_package);
    // Qt's permission bits use one hexadecimal digit each for owner, current user, group and
    // others. The test's user owns the file, so read and write show in the first two digits, and
    // nothing may be set for group or others. The folder's mask 0x0077 below covers just those
    // last two.
    QCOMPARE(int(QFile::permissions(m_cache + QLatin1Char('/') + name) & 0x7777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
    QCOMPARE(int(QFile::permissions(m_cache) & 0x0077), 0);
    // Compared as bytes: compact JSON, with the keys in the sorted order that QJsonObject keeps.
    QCOMPARE(readServiceFile(m_cache + QStringLiteral("/meta.json")),
        QStringLiteral(R"({"sha256":"%1","size":%2,"version":"v9.9.9"})").arg(sha256Hex(m_package)).arg(m_package.size()).toUtf8());
    const MockUpdateServer::Request get = m_server->requests().last();
    QCOMPARE(get.path, QByteArray("/pkg"));
    QCOMPARE(get.userAgent, QByteArray("Orvanta/1.0.0 (Updater)"));
    // Without "identity" a server might compress the body, and the size, the digest and the resume
    // offset would no longer refer to the bytes of the file.
    QCOMPARE(get.acceptEncoding, QByteArray("identity"));

    // A manifest with nothing newer empties the folder.
    m_server->setFile("/update.json", R"({"version":"1.0.0"})");
    // A second service stands for the next start of the program. It finds version 1.0.0, the
    // running one, and removes the package and its record; the test waits for that, as the removal
    // may follow the end of the check.
    UpdateService later(config());
    checkAndWait(later);
    QTRY_COMPARE(QDir(m_cache).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestUpdateService::rejectsBadPackages_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("one flipped byte") << "flip" << "安装包校验失败（SHA-256 不符），已拒绝安装";
    QTest::newRow("signed by another key") << "otherKey" << "安装包签名不是官方密钥签的，已拒绝安装";
    QTest::newRow("no signature") << "noSignature" << "更新清单缺少安装包签名，已拒绝安装，请到官网手动下载";
    QTest::newRow("file: source skipped") << "fileSource" << "没有可用的下载地址";
    // The content is checked before the package is called ready, not only before installing.
    QTest::newRow("content refused") << "content" << "安装包内容不对（VERSION），已拒绝安装";
}

void TestUpdateService::rejectsBadPackages()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QByteArray served = m_package;
    QString signature = m_signature;
    QString url = m_server->url(QStringLiteral("/pkg"));
    // The manifest is still built from the unaltered package. The sizes agree, so it is the digest
    // check that has to notice the changed bit.
    if (fault == QLatin1String("flip"))
        served[1000] = char(served[1000] ^ 1);
    if (fault == QLatin1String("otherKey")) {
        const QString path = m_keys.filePath(QStringLiteral("package"));
        signature = MinisignKey::base64(m_otherKey.sign(path));
    }
    if (fault == QLatin1String("noSignature"))
        signature.clear();
    // Sources that are file: addresses are skipped, which leaves none to try, even though the file
    // exists and has the right content.
    if (fault == QLatin1String("fileSource"))
        url = QStringLiteral("file://") + m_keys.filePath(QStringLiteral("package"));
    m_server->setFile("/pkg", served);
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, url, signature));
    UpdateService::Config checked = config();
    if (fault == QLatin1String("content"))
        checked.extraPackageCheck = [reason](const QString&, const QString&) { return reason; };
    UpdateService service(checked);
    QSignalSpy downloadFailed(&service, &UpdateService::downloadFailed);
    QSignalSpy refused(&service, &UpdateService::packageRefused);
    QSignalSpy phases(&service, &UpdateService::phaseChanged);
    checkAndWait(service);
    downloadAndWait(service);
    QCOMPARE(service.phase(), Phase::Available);
    // The final phase alone would not show a package that was called Ready for a moment and then
    // withdrawn, so each change is examined.
    for (const auto& change : phases)
        QVERIFY(change.at(0).value<Phase>() != Phase::Ready);
    // A package that came whole and failed a check is refused; a download that never came failed.
    const bool came = fault != QLatin1String("fileSource");
    QSignalSpy& failed = came ? refused : downloadFailed;
    QCOMPARE((came ? downloadFailed : refused).size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), reason);
    QTRY_VERIFY(!QFile::exists(m_cache + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz.part")));
    QVERIFY(!QFile::exists(m_cache + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz")));
}

void TestUpdateService::pauseAndResumeContinueFromKeptBytes()
{
    const int k = 100000;
    m_server->setFile("/update.json",
        updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/stall/100000/pkg")), m_signature));
    UpdateService::Config slow = config();
    // The server stops after 100000 bytes. With the usual 500 ms the service would give up on the
    // stalled transfer itself before the test could pause it.
    slow.stallTimeoutMs = 60000;
    UpdateService service(slow);
    checkAndWait(service);
    service.downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service.downloadReceived() == k, 20000);
    service.pauseDownload();
    QCOMPARE(service.phase(), Phase::Paused);
    // Created after the pause, so the first change recorded is the one made by resumeDownload().
    QSignalSpy phases(&service, &UpdateService::phaseChanged);
    service.resumeDownload();
    QCOMPARE(phases.first().at(0).value<Phase>(), Phase::Downloading);
    // The kept bytes count at once: 100000 x 100 / 400000 = 25 percent, and not 0, before the
    // server has sent anything more.
    QCOMPARE(phases.first().at(1).toInt(), k * 100 / m_package.size());
    // The three requests are the manifest, the first transfer and the resumed one. The last asks
    // for the bytes from offset 100000 on, which is the first one not yet kept.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 3, 20000);
    QCOMPARE(m_server->requests().last().range, QByteArray("bytes=100000-"));
    service.cancelDownload();
    QCOMPARE(service.phase(), Phase::Available);
    QTRY_VERIFY(!QFile::exists(m_cache + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz.part")));
}

void TestUpdateService::laterProcessReusesCachedPackage()
{
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    {
        UpdateService first(config());
        checkAndWait(first);
        downloadAndWait(first);
        QCOMPARE(first.phase(), Phase::Ready);
    }
    m_server->clearRequests();
    clearLog();
    UpdateService later(config());
    QSignalSpy available(&later, &UpdateService::updateAvailable);
    checkAndWait(later);
    QCOMPARE(later.phase(), Phase::Ready);
    // The update is announced although the phase goes straight to Ready, and the single request
    // shows that the package came from the cache.
    QCOMPARE(available.size(), 1);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().path, QByteArray("/update.json"));
    QVERIFY(logged(QStringLiteral("Update reusing previously downloaded v9.9.9")));

    // A release rebuilt under the same version: the cached package is discarded.
    QByteArray rebuilt = m_package;
    // Version and size stay the same, so only the digest in the new manifest tells the rebuilt
    // release from the cached one. The server still serves the old bytes, which does not matter,
    // as nothing is downloaded here.
    rebuilt[0] = char(rebuilt[0] ^ 1);
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), rebuilt, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService third(config());
    checkAndWait(third);
    QCOMPARE(third.phase(), Phase::Available);
    QTRY_VERIFY(!QFile::exists(m_cache + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz")));
}

// Automatic checks are switched on while the configuration is disabled: the service still asks for
// the manifest and reports the version, but the package is never requested.
void TestUpdateService::disabledServiceNeverDownloadsOnItsOwn()
{
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService::Config disabled = config();
    disabled.enabled = false;
    disabled.periodicCheckMs = 50;
    UpdateService service(disabled);
    QSignalSpy available(&service, &UpdateService::updateAvailable);
    service.setAutoCheckEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(available.size(), 1, 20000);
    // Later runs: the last check long ago, and the version was already reported.
    service.setLastCheckAtForTesting(1);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() >= 2, 20000);
    // The second request may be seen while its check is still running, so the phase needs a wait
    // of its own.
    QTRY_COMPARE(service.phase(), Phase::Available);
    QCOMPARE(available.size(), 1);
    for (const auto& request : m_server->requests())
        QCOMPARE(request.path, QByteArray("/update.json"));
}

void TestUpdateService::installRechecksBeforeLaunching()
{
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService::Config withLauncher = config();
    QStringList launched;
    QStringList checkedVersions;
    withLauncher.launcher = [&](const QString& path) {
        launched << path;
        return false;
    };
    withLauncher.extraPackageCheck = [&](const QString&, const QString& version) {
        checkedVersions << version; // read only after the test waited for the check
        return QString();
    };
    // Declared after the lists that the two callbacks capture by reference, and so destroyed
    // before them.
    UpdateService service(withLauncher);
    QSignalSpy installFailed(&service, &UpdateService::installFailed);
    checkAndWait(service);
    downloadAndWait(service);
    QCOMPARE(service.phase(), Phase::Ready);
    QCOMPARE(checkedVersions, QStringList {QStringLiteral("v9.9.9")}); // before it was called ready
    QSignalSpy phases(&service, &UpdateService::phaseChanged);
    service.installAndRestart();
    QVERIFY(service.isVerifying());
    QCOMPARE(service.phase(), Phase::Ready);
    service.installAndRestart(); // ignored while the check runs
    QTRY_VERIFY_WITH_TIMEOUT(!service.isVerifying(), 20000);
    QCOMPARE(launched, QStringList {m_cache + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz")});
    // Two entries, one before Ready and one for the installation: the repeated call above started
    // no further check.
    QCOMPARE(checkedVersions, (QStringList {QStringLiteral("v9.9.9"), QStringLiteral("v9.9.9")}));
    // A failing launcher: Installing, then back to Ready with the package kept, and said.
    QList<Phase> seen;
    for (const auto& change : phases)
        seen << change.at(0).value<Phase>();
    // phaseChanged is also emitted when the phase stays the same: Ready comes once before
    // Installing, though the service never left it, and twice after the launcher has failed. Code
    // connected to the signal must not take each emission for a new phase.
    QCOMPARE(seen, (QList<Phase> {Phase::Ready, Phase::Installing, Phase::Ready, Phase::Ready}));
    QVERIFY(QFile::exists(launched.first()));
    QCOMPARE(installFailed.size(), 1);
    QCOMPARE(installFailed.first().at(0).toString(), QStringLiteral("无法换上新版本的程序文件，已下载的安装包仍保留，可以再试一次（详情见日志）"));
}

void TestUpdateService::installRejectsAlteredPackage()
{
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService::Config withLauncher = config();
    bool launched = false;
    withLauncher.launcher = [&](const QString&) { return launched = true; };
    UpdateService service(withLauncher);
    QSignalSpy downloadFailed(&service, &UpdateService::downloadFailed);
    QSignalSpy failed(&service, &UpdateService::installFailed);
    checkAndWait(service);
    downloadAndWait(service);
    const QString package = m_cache + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz");
    {
        QFile file(package);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(10));
        char byte = 0;
        QVERIFY(file.getChar(&byte));
        // Reading the byte moved the position to 11; without going back, the write would change
        // the following byte to a value unrelated to its own.
        QVERIFY(file.seek(10));
        QVERIFY(file.putChar(char(byte ^ 0x20))); // the package is random: make sure the byte changes
    }
    service.installAndRestart();
    QTRY_VERIFY_WITH_TIMEOUT(!service.isVerifying(), 20000);
    QVERIFY(!launched);
    QCOMPARE(service.phase(), Phase::Available);
    QCOMPARE(failed.size(), 1); // an installation refused, not a download failed
    // The last check before installing reports the signature, unlike a package altered in transit,
    // which rejectsBadPackages() sees refused for its SHA-256.
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("安装包签名校验失败，已拒绝安装"));
    QCOMPARE(downloadFailed.size(), 0);
    QTRY_VERIFY(!QFile::exists(package));
    QTRY_VERIFY(!QFile::exists(m_cache + QStringLiteral("/meta.json")));
}

// The long part of an installation (the unpacking) runs in the pool task of the last check: while
// it is held, calls queued on this thread still run, the service stays Ready and checking, and
// only the quick launch follows on this thread. A failed preparation stays Ready.
void TestUpdateService::installUnpacksOffTheGuiThread()
{
    m_server->setFile("/update.json", updateManifest(QStringLiteral("v9.9.9"), m_package, m_server->url(QStringLiteral("/pkg")), m_signature));
    UpdateService::Config withLauncher = config();
    // Both semaphores start at 0. The task releases entered once it is inside the preparation and
    // then waits on latch, so the test can look at the service at a known point in between.
    QSemaphore latch;
    QSemaphore entered;
    // Written or read by the pool's thread while this thread is running, hence atomic. The version
    // list needs no lock because it is read only once the service has stopped verifying.
    std::atomic<bool> prepareOnGuiThread {false};
    std::atomic<bool> prepareResult {true};
    QStringList preparedVersions; // read only after the task has finished
    QThread* gui = QThread::currentThread();
    withLauncher.prepareInstall = [&](const QString&, const QString& version) {
        prepareOnGuiThread = QThread::currentThread() == gui;
        preparedVersions << version;
        entered.release();
        latch.acquire();
        return prepareResult.load();
    };
    int launches = 0;
    withLauncher.launcher = [&](const QString&) {
        ++launches;
        return false;
    };
    UpdateService service(withLauncher);
    checkAndWait(service);
    downloadAndWait(service);
    QCOMPARE(service.phase(), Phase::Ready);

    service.installAndRestart();
    // Blocks this thread without running its event loop, so the task has to get as far as the
    // preparation without help from it. If the preparation ran on this thread, it would wait on
    // latch for ever inside installAndRestart().
    QVERIFY(entered.tryAcquire(1, 20000));
    bool queuedRan = false;
    // A queued call runs only when this thread returns to its event loop, which QTRY_VERIFY does.
    // That it runs while latch is still held shows that the interface would stay responsive during
    // the unpacking.
    QMetaObject::invokeMethod(this, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(queuedRan);
    QCOMPARE(service.phase(), Phase::Ready);
    QVERIFY(service.isVerifying());
    QCOMPARE(launches, 0);
    latch.release();
    QTRY_VERIFY_WITH_TIMEOUT(!service.isVerifying(), 20000);
    QVERIFY(!prepareOnGuiThread);
    QCOMPARE(preparedVersions, QStringList {QStringLiteral("v9.9.9")});
    QCOMPARE(launches, 1);
    QCOMPARE(service.phase(), Phase::Ready); // the launcher failed

    // Set before the second installation starts, as the task reads it at the end of its
    // preparation.
    prepareResult = false;
    QSignalSpy phases(&service, &UpdateService::phaseChanged);
    QSignalSpy installFailed(&service, &UpdateService::installFailed);
    service.installAndRestart();
    QVERIFY(entered.tryAcquire(1, 20000));
    latch.release();
    QTRY_VERIFY_WITH_TIMEOUT(!service.isVerifying(), 20000);
    QCOMPARE(launches, 1); // nothing prepared, nothing launched
    QCOMPARE(service.phase(), Phase::Ready);
    // The service passes to Installing only after a successful preparation, so a failure must not
    // show that phase even for a moment. The text below speaks of the unpacking and differs from
    // the one for a failed launcher.
    for (const auto& change : phases)
        QVERIFY(change.at(0).value<Phase>() != Phase::Installing);
    QCOMPARE(installFailed.size(), 1);
    QCOMPARE(installFailed.first().at(0).toString(), QStringLiteral("无法解开新版本，已下载的安装包仍保留，可以再试一次（详情见日志）"));
}

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_UpdateService.moc"
