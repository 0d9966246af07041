// The settings readers of batch recognition: credentials from the Secret Service and
// "config.ini", the engine rule, the local-only mode and the realtime fallback.

#include "speech/BatchAsrManager.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/CryptoService.h"
#include "support/DbusSession.h"
#include "support/SecretWait.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::services::asr;

namespace
{

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// The credentials as the program reads them: the keyring asked on its worker first.
BatchAsrCredentials loaded()
{
    test::readSecrets({ QStringLiteral("aliyun/access_key_id"), QStringLiteral("aliyun/access_key_secret"),
                        QStringLiteral("dashscope/api_key") });
    return BatchAsrManager::loadCredentials();
}

services::security::CryptoService& crypto()
{
    return Singleton<services::security::CryptoService>::instance();
}

} // namespace

// Configuration and keyring are process-wide singletons, so what one test writes the next would
// read. QtTest runs cleanup() after each test function and after each data row, and the tests here
// rely on that to begin with no keys and no engine setting.
class TstBatchAsrSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void flagsAndDefaults();
    void engineRule_data();
    void engineRule();
    void blankDashScopeKey();
    void credentialsFromBothStores();

private:
    // Made in initTestCase() rather than with the class. Members are destroyed in reverse order,
    // so m_bus goes first, while the environment's root folder is still held.
    std::unique_ptr<test::TestEnv> m_env;
    test::DbusSession m_bus;
};

void TstBatchAsrSettings::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    // The settings file is placed under the test root, so what the tests write does not mix with a
    // configuration elsewhere.
    config().load(m_env->root() + QStringLiteral("/config.ini"));
    // QSKIP in initTestCase() skips the whole class, which is right here because each test either
    // reads or clears the keyring.
    if (!test::DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    // The bus comes up before the keyring daemon, which offers the Secret Service over it.
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
}

void TstBatchAsrSettings::cleanup()
{
    for (const char* key : { "privacy/localOnlyMode", "asr/batch/realtimeFallback", "asr/batch/engine" })
        config().remove(QLatin1String(key));
    // The removal must also succeed for a key that was never stored: the row "other, no keys"
    // stores none, and these checks still run after it.
    for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" })
        QVERIFY(crypto().remove(QLatin1String(key)));
}

void TstBatchAsrSettings::flagsAndDefaults()
{
    // Nothing has been set yet, so these two are the defaults: uploading is allowed and the
    // realtime fallback is on.
    QCOMPARE(BatchAsrManager::localOnlyMode(), false);
    QCOMPARE(BatchAsrManager::realtimeFallbackEnabled(), true);
    config().setValue("privacy/localOnlyMode", true);
    config().setValue("asr/batch/realtimeFallback", false);
    QCOMPARE(BatchAsrManager::localOnlyMode(), true);
    QCOMPARE(BatchAsrManager::realtimeFallbackEnabled(), false);
    const BatchAsrCredentials empty = loaded();
    QVERIFY(empty.accessKeyId.isEmpty() && empty.dashScopeApiKey.isEmpty() && empty.appKey.isEmpty());
    // With neither keys nor an engine setting the choice is DashScope, so the engine field does
    // not show whether credentials exist.
    QCOMPARE(empty.engine, BatchAsrEngine::DashScopeFiletrans);
}

void TstBatchAsrSettings::engineRule_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("dashKey");
    QTest::addColumn<bool>("accessKey");
    QTest::addColumn<int>("engine");
    // A named engine wins over the keys: only the DashScope key is stored, yet the flash engine is
    // chosen. The next row proves the same the other way round.
    QTest::newRow("flash named") << "aliyun_flash" << true << false << int(BatchAsrEngine::AliyunFlash);
    QTest::newRow("dashscope named") << "dashscope" << false << true << int(BatchAsrEngine::DashScopeFiletrans);
    // The empty setting is never written, so this row covers a missing entry. The keys then
    // decide, and an access key without a DashScope key is the one combination that gives flash.
    QTest::newRow("other, access key only") << "" << false << true << int(BatchAsrEngine::AliyunFlash);
    QTest::newRow("other, both keys") << "auto" << true << true << int(BatchAsrEngine::DashScopeFiletrans);
    QTest::newRow("other, no keys") << "auto" << false << false << int(BatchAsrEngine::DashScopeFiletrans);
    // The name is matched with its case. "ALIYUN_FLASH" falls through to the key rule, and the
    // stored DashScope key gives DashScope, where the exact name would have given flash.
    QTest::newRow("flash in capitals is no name") << "ALIYUN_FLASH" << true << false << int(BatchAsrEngine::DashScopeFiletrans);
}

void TstBatchAsrSettings::engineRule()
{
    QFETCH(QString, setting);
    QFETCH(bool, dashKey);
    QFETCH(bool, accessKey);
    QFETCH(int, engine);
    if (!setting.isEmpty())
        config().setValue("asr/batch/engine", setting);
    if (dashKey)
        QVERIFY(crypto().store("dashscope/api_key", "sk-test"));
    // Only the key id is stored, not its secret, so the rows show that the id alone is enough to
    // count as an access key.
    if (accessKey)
        QVERIFY(crypto().store("aliyun/access_key_id", "LTAI-test"));
    QCOMPARE(int(loaded().engine), engine);
}

// A DashScope key of white space counts as absent; the values themselves stay as stored.
void TstBatchAsrSettings::blankDashScopeKey()
{
    QVERIFY(crypto().store("dashscope/api_key", "   "));
    QVERIFY(crypto().store("aliyun/access_key_id", "LTAI-test"));
    const BatchAsrCredentials c = loaded();
    // Three spaces would win if they counted as a key, because with both keys present DashScope is
    // chosen. Getting flash shows the rule trims before it tests.
    QCOMPARE(c.engine, BatchAsrEngine::AliyunFlash);
    QCOMPARE(c.dashScopeApiKey, QStringLiteral("   "));
    // Asks the rule directly, with no stores involved; the answer matches the row "other, no keys"
    // of engineRule().
    QCOMPARE(BatchAsrManager::resolveEngine(QString(), false, false), BatchAsrEngine::DashScopeFiletrans);
}

void TstBatchAsrSettings::credentialsFromBothStores()
{
    QVERIFY(crypto().store("aliyun/access_key_id", "LTAI-id"));
    QVERIFY(crypto().store("aliyun/access_key_secret", "secret-1"));
    QVERIFY(crypto().store("dashscope/api_key", "sk-key"));
    // The app key, region and endpoint come from the configuration, the three secrets above from
    // the keyring. Distinct values make a swapped field show up.
    config().setValue("asr/aliyun/appKey", "app-1");
    config().setValue("asr/aliyun/region", "cn-shanghai");
    config().setValue("asr/aliyun/endpoint", "https://example.invalid");
    const BatchAsrCredentials c = loaded();
    QCOMPARE(c.accessKeyId, QStringLiteral("LTAI-id"));
    QCOMPARE(c.accessKeySecret, QStringLiteral("secret-1"));
    QCOMPARE(c.dashScopeApiKey, QStringLiteral("sk-key"));
    QCOMPARE(c.appKey, QStringLiteral("app-1"));
    QCOMPARE(c.region, QStringLiteral("cn-shanghai"));
    QCOMPARE(c.endpoint, QStringLiteral("https://example.invalid"));
    // cleanup() does not remove these three entries, so the test does it itself;
    // flagsAndDefaults() expects an empty app key.
    for (const char* key : { "asr/aliyun/appKey", "asr/aliyun/region", "asr/aliyun/endpoint" })
        config().remove(QLatin1String(key));
}

QTEST_GUILESS_MAIN(TstBatchAsrSettings)
#include "tst_batchasr_settings.moc"
