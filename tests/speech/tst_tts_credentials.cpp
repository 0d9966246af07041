/*
 * Tests how the speech credentials are stored, read back and chosen between the settings and the
 * environment. Values pass through TtsCredentialStore into a configuration file in sealed form,
 * with the master key held by a real Secret Service on a private D-Bus session. The cases inspect
 * both the resolved values and the stored text. init() resets settings and environment before a
 * case but not the keyring, so the order of the cases matters.
 */
#include "speech/TtsCredentialStore.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/DbusSession.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <memory>

using orvanta::ConfigManager;
using orvanta::Singleton;
using orvanta::services::tts::CredentialSource;
using orvanta::services::tts::TtsCredentialStore;
using orvanta::services::tts::VolcCredentials;
using orvanta::test::DbusSession;
using Field = TtsCredentialStore::Field;

namespace {

ConfigManager& ttsConfig()
{
    return Singleton<ConfigManager>::instance();
}

// Has to be the target under which the master key is really stored. With another value
// forgetMasterKey() would miss the key, and the sealed app id would still open in the case that
// expects it to fail.
const QString kMasterKeyTarget = QStringLiteral("Orvanta:orvanta/dpapi/master-key");

// Runs secret-tool and returns true only if it ends within 10 s with exit code 0.
bool secretTool(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.waitForStarted(5000);
    tool.write(input);
    // Closing the channel marks the end of the input. The "store" command reads the secret from
    // there and would otherwise keep waiting.
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

// Drops this user's master key from the Secret Service, as if the values had been sealed by
// another user or on another machine.
bool forgetMasterKey()
{
    // Both callers save a value first, so there is a key to remove.
    return secretTool({ QStringLiteral("clear"), QStringLiteral("target"), kMasterKeyTarget });
}

// Empty arguments leave the variables set but empty. The store treats that like a missing value,
// as the first check of environmentOnlyWhileNoAppIdOrTokenIsStored() shows.
void setEnvironment(const QByteArray& appId, const QByteArray& token, const QByteArray& voice)
{
    qputenv("VOLCENGINE_TTS_APP_ID", appId);
    qputenv("VOLCENGINE_TTS_ACCESS_TOKEN", token);
    qputenv("VOLCENGINE_CLONE_SPEAKER_ID", voice);
}

} // namespace

// The cases share one keyring and run in order; the master key is replaced in the later ones
// and the keyring is stopped in the last.
class TestTtsCredentials : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void savedValueIsSealedInTheSettingsAndResolves();
    void environmentOnlyWhileNoAppIdOrTokenIsStored();
    void plainOrDamagedTextIsNeverUsed_data();
    void plainOrDamagedTextIsNeverUsed();
    void authFlagFollowsResultsAndEveryWrite();
    void valueOfAnotherKeyFailsWithoutEnvironmentFallback();
    void failedProtectionKeepsTheOldValue();
    void withoutSecretServiceNothingIsSaved();

private:
    QString configText() const;

    std::unique_ptr<orvanta::test::TestEnv> m_env;
    DbusSession m_bus;
};

void TestTtsCredentials::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    // Points the shared configuration at a file in the test folder before anything is stored, so
    // the settings of the real user stay out of it.
    ttsConfig().load(m_env->root() + QStringLiteral("/config.ini"));
    const QString missing = DbusSession::missingPrograms(true);
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: ") + missing));
    qunsetenv("DISPLAY");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    // The Secret Service is reached over D-Bus, so the keyring can only start once the bus is up.
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
}

// Runs before each test function and each data row. It does not bring back a master key that an
// earlier case has removed or damaged.
void TestTtsCredentials::init()
{
    TtsCredentialStore::clear();
    setEnvironment({}, {}, {});
}

QString TestTtsCredentials::configText() const
{
    // Reads the file itself and not the values in memory, so the cases can check what text ends up
    // on disk.
    QFile file(ttsConfig().filePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestTtsCredentials::savedValueIsSealedInTheSettingsAndResolves()
{
    QString error;
    // The spaces must be trimmed, and the last character shows that text outside ASCII survives
    // sealing and opening.
    QVERIFY2(TtsCredentialStore::saveField(Field::AppId, QStringLiteral("  app-4711-绿  "), &error), qPrintable(error));
    const QString stored = ttsConfig().value(TtsCredentialStore::appIdKey()).toString();
    QVERIFY(stored.startsWith(QStringLiteral("dpapi:v1:")));
    // The prefix "dpapi:v1:" has 9 characters and the rest must be strict Base64. Without the
    // abort option the decoder would skip invalid characters and accept damaged text.
    QVERIFY(QByteArray::fromBase64Encoding(stored.mid(9).toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    QVERIFY(!configText().contains(QStringLiteral("app-4711")));
    QVERIFY(TtsCredentialStore::hasField(Field::AppId));
    QVERIFY(!TtsCredentialStore::hasField(Field::AccessToken));

    VolcCredentials resolved = TtsCredentialStore::resolve();
    QCOMPARE(resolved.appId, QStringLiteral("app-4711-绿"));
    QCOMPARE(resolved.source, CredentialSource::Dpapi);
    QVERIFY(!resolved.decryptFailed);

    VolcCredentials all;
    all.appId = QStringLiteral("app-1");
    all.accessToken = QStringLiteral(" token-secret-2 ");
    all.voiceId = QStringLiteral("S_voice3");
    // Writes all three fields at once and replaces the app id saved above.
    QVERIFY2(TtsCredentialStore::save(all, &error), qPrintable(error));
    QVERIFY(!configText().contains(QStringLiteral("token-secret")));
    resolved = TtsCredentialStore::resolve();
    QCOMPARE(resolved.appId, QStringLiteral("app-1"));
    QCOMPARE(resolved.accessToken, QStringLiteral("token-secret-2"));
    QCOMPARE(resolved.voiceId, QStringLiteral("S_voice3"));
}

void TestTtsCredentials::environmentOnlyWhileNoAppIdOrTokenIsStored()
{
    QCOMPARE(TtsCredentialStore::resolve().source, CredentialSource::None);

    // The voice id alone neither counts as stored nor as coming from the environment.
    setEnvironment({}, {}, " S_env_voice ");
    VolcCredentials resolved = TtsCredentialStore::resolve();
    QCOMPARE(resolved.source, CredentialSource::None);
    QCOMPARE(resolved.voiceId, QStringLiteral("S_env_voice"));

    // A stored voice id does not stop the environment from being used for the app id and token.
    QVERIFY(TtsCredentialStore::saveField(Field::VoiceId, QStringLiteral("S_stored_voice")));
    setEnvironment(" env-app ", "env-token\n", {});
    resolved = TtsCredentialStore::resolve();
    QCOMPARE(resolved.source, CredentialSource::Env);
    QCOMPARE(resolved.appId, QStringLiteral("env-app"));
    QCOMPARE(resolved.accessToken, QStringLiteral("env-token"));
    // The stored voice id is not mixed in: once the environment is the source, its own empty voice
    // id counts.
    QCOMPARE(resolved.voiceId, QString());

    // One stored token is enough to switch the source to the settings.
    QVERIFY(TtsCredentialStore::saveField(Field::AccessToken, QStringLiteral("stored-token")));
    resolved = TtsCredentialStore::resolve();
    QCOMPARE(resolved.source, CredentialSource::Dpapi);
    // The app id stays empty although the environment still has one, because the fields are not
    // filled up from a second source.
    QCOMPARE(resolved.appId, QString());
    QCOMPARE(resolved.accessToken, QStringLiteral("stored-token"));
    QCOMPARE(resolved.voiceId, QStringLiteral("S_stored_voice"));
}

void TestTtsCredentials::plainOrDamagedTextIsNeverUsed_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain value") << QStringLiteral("plain-token");
    QTest::newRow("bad base64") << QStringLiteral("dpapi:v1:@@not base64@@");
    QTest::newRow("empty blob") << QStringLiteral("dpapi:v1:");
    QTest::newRow("prefix in other case") << QStringLiteral("DPAPI:v1:AQID");
}

void TestTtsCredentials::plainOrDamagedTextIsNeverUsed()
{
    QFETCH(QString, text);
    // Writes past the store, since saveField() would seal the text.
    ttsConfig().setValue(TtsCredentialStore::accessTokenKey(), text);
    setEnvironment("env-app", "env-token", {});
    QVERIFY(TtsCredentialStore::hasStored());
    // hasField() looks only at the exact prefix and does not try to open the value. The rows with
    // bad Base64 and with an empty blob therefore count as present, the one in capitals does not.
    QCOMPARE(TtsCredentialStore::hasField(Field::AccessToken), text.startsWith(QStringLiteral("dpapi:v1:")));
    const VolcCredentials resolved = TtsCredentialStore::resolve();
    // Unusable text still counts as stored, so the result is an empty token with decryptFailed set
    // and not the values of the environment.
    QCOMPARE(resolved.source, CredentialSource::Dpapi);
    QCOMPARE(resolved.accessToken, QString());
    QCOMPARE(resolved.appId, QString());
    QVERIFY(resolved.decryptFailed);
}

void TestTtsCredentials::authFlagFollowsResultsAndEveryWrite()
{
    QVERIFY(!TtsCredentialStore::lastAuthFailed());
    // The argument means "failed": true raises the flag, false lowers it.
    TtsCredentialStore::reportAuthResult(true);
    QVERIFY(TtsCredentialStore::lastAuthFailed());
    TtsCredentialStore::reportAuthResult(false);
    QVERIFY(!TtsCredentialStore::lastAuthFailed());
    // The flag must not leave a trace in the configuration file.
    QVERIFY(!configText().contains(QStringLiteral("lastAuthFailed")));

    TtsCredentialStore::reportAuthResult(true);
    QVERIFY(TtsCredentialStore::saveField(Field::VoiceId, QString())); // even an empty write
    QVERIFY(!TtsCredentialStore::lastAuthFailed());
}

void TestTtsCredentials::valueOfAnotherKeyFailsWithoutEnvironmentFallback()
{
    // Creates the old master key if there is none and seals the app id with it. The key is removed
    // in the next step, so this value can no longer be opened.
    QVERIFY(TtsCredentialStore::saveField(Field::AppId, QStringLiteral("sealed-elsewhere")));
    QVERIFY(forgetMasterKey());
    // Sealed under the new master key that this write creates.
    QVERIFY(TtsCredentialStore::saveField(Field::AccessToken, QStringLiteral("readable-token")));
    setEnvironment("env-app", "env-token", {});
    bool failed = false;
    // One unreadable field sets the flag but does not keep the readable ones from being returned.
    QCOMPARE(TtsCredentialStore::loadStored(&failed).accessToken, QStringLiteral("readable-token"));
    QVERIFY(failed);
    const VolcCredentials resolved = TtsCredentialStore::resolve();
    QCOMPARE(resolved.source, CredentialSource::Dpapi);
    QCOMPARE(resolved.appId, QString());
    QCOMPARE(resolved.accessToken, QStringLiteral("readable-token"));
    QVERIFY(resolved.decryptFailed);
}

void TestTtsCredentials::failedProtectionKeepsTheOldValue()
{
    QVERIFY(TtsCredentialStore::saveField(Field::AppId, QStringLiteral("old-app")));
    // Keeps the sealed text itself. After the key is damaged the value cannot be opened any more,
    // so only the text can show that nothing was changed.
    const QString before = ttsConfig().value(TtsCredentialStore::appIdKey()).toString();
    TtsCredentialStore::reportAuthResult(true);
    // A master key that cannot be decoded: the service answers, but nothing can be sealed.
    QVERIFY(forgetMasterKey());
    // The text arrives on standard input and takes the place of the master key. It stays in the
    // keyring afterwards, so a case added after this one could not seal anything.
    QVERIFY(secretTool({ QStringLiteral("store"), QStringLiteral("--label=damaged"), QStringLiteral("xdg:schema"),
                           QStringLiteral("org.norvqt.Orvanta.Secret"), QStringLiteral("target"), kMasterKeyTarget },
        "not a key"));
    QString error;
    QVERIFY(!TtsCredentialStore::saveField(Field::AppId, QStringLiteral("new-app"), &error));
    QCOMPARE(error, QStringLiteral("DPAPI 加密失败（tts/volcAppId），未保存"));
    QCOMPARE(ttsConfig().value(TtsCredentialStore::appIdKey()).toString(), before);
    // Even a write that fails lowers the flag raised above.
    QVERIFY(!TtsCredentialStore::lastAuthFailed());
    QVERIFY(!configText().contains(QStringLiteral("new-app")));
}

void TestTtsCredentials::withoutSecretServiceNothingIsSaved()
{
    // Nothing starts the keyring again, so this has to remain the last case.
    m_bus.stopKeyring();
    const QString noDpapi = QStringLiteral("当前平台没有 DPAPI，无法安全保存凭据");
    QString error;
    QVERIFY(!TtsCredentialStore::saveField(Field::AppId, QStringLiteral("app"), &error));
    QCOMPARE(error, noDpapi);
    error.clear();
    // The service is checked before the fields are looked at: this fails although there is nothing
    // to seal, while saveField() with blank text succeeds below.
    QVERIFY(!TtsCredentialStore::save(VolcCredentials {}, &error));
    QCOMPARE(error, noDpapi);
    QVERIFY(!configText().contains(QStringLiteral("volcAppId")));

    // Removing needs no protection.
    ttsConfig().setValue(TtsCredentialStore::voiceIdKey(), QStringLiteral("dpapi:v1:AQID"));
    // Blank text means removal, and the error pointer may be null.
    QVERIFY(TtsCredentialStore::saveField(Field::VoiceId, QStringLiteral("   "), nullptr));
    QVERIFY(!ttsConfig().value(TtsCredentialStore::voiceIdKey()).isValid());
}

QTEST_GUILESS_MAIN(TestTtsCredentials)
#include "tst_tts_credentials.moc"
