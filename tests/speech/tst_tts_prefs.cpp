/*
 * Tests the voice preferences and the small helpers that keep credentials out of visible text. The
 * preference cases write to a configuration file in a temporary folder and read it back through
 * TtsVoicePrefs::load(), which is where the ranges are applied. The helper cases compare strings
 * only. Nothing is sealed here, so neither a bus nor a keyring is started.
 */
#include "speech/TtsCredentialStore.h"
#include "speech/TtsVoicePrefs.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"

#include <QtTest>

using orvanta::ConfigManager;
using orvanta::Singleton;
using namespace orvanta::services::tts;

class TestTtsPrefs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void ratiosOutsideTheRangeReadAsDefaults_data();
    void ratiosOutsideTheRangeReadAsDefaults();
    void saveTrimsTheVoiceAndKeepsRatiosAsGiven();
    void maskShowsTwoCharactersAndLength_data();
    void maskShowsTwoCharactersAndLength();
    void scrubSecretsReplacesTokenBeforeAppId();
    void sourceKeys();

private:
    QTemporaryDir m_dir;
};

void TestTtsPrefs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
}

void TestTtsPrefs::ratiosOutsideTheRangeReadAsDefaults_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("pitch");
    QTest::newRow("absent") << QVariant() << 1.11 << 1.02;
    QTest::newRow("above the range") << QVariant(2.5) << 1.11 << 1.02;
    // Both bounds, 0.5 and 2.0, belong to the range.
    QTest::newRow("lower bound") << QVariant(0.5) << 0.5 << 0.5;
    QTest::newRow("upper bound") << QVariant(2.0) << 2.0 << 2.0;
    QTest::newRow("below the range") << QVariant(0.49) << 1.11 << 1.02;
    QTest::newRow("text") << QVariant(QStringLiteral("fast")) << 1.11 << 1.02;
    // "nan" converts to a real NaN, for which comparisons with both bounds are false. A test for
    // "too low or too high" would let it through, so the value has to be proven inside the range.
    QTest::newRow("not a number") << QVariant(QStringLiteral("nan")) << 1.11 << 1.02;
}

void TestTtsPrefs::ratiosOutsideTheRangeReadAsDefaults()
{
    QFETCH(QVariant, stored);
    QFETCH(double, speed);
    QFETCH(double, pitch);
    ConfigManager& config = Singleton<ConfigManager>::instance();
    for (const QString& key : { TtsVoicePrefs::speedKey(), TtsVoicePrefs::pitchKey() }) {
        // An invalid QVariant stands for a missing key. The key is removed explicitly because the
        // row before may have left a value.
        if (stored.isValid())
            config.setValue(key, stored);
        else
            config.remove(key);
    }
    const TtsVoicePrefs prefs = TtsVoicePrefs::load();
    QCOMPARE(prefs.speed, speed);
    QCOMPARE(prefs.pitch, pitch);
}

void TestTtsPrefs::saveTrimsTheVoiceAndKeepsRatiosAsGiven()
{
    TtsVoicePrefs prefs;
    prefs.voice = QStringLiteral("  BV001_streaming ");
    prefs.speed = 3.0; // stored unclamped, read back as the default
    prefs.pitch = 0.8;
    prefs.save();
    ConfigManager& config = Singleton<ConfigManager>::instance();
    // Reads the raw setting, to show that save() does not correct the ratio and that only load()
    // replaces it.
    QCOMPARE(config.value(TtsVoicePrefs::speedKey()).toDouble(), 3.0);
    TtsVoicePrefs loaded = TtsVoicePrefs::load();
    QCOMPARE(loaded.voice, QStringLiteral("BV001_streaming"));
    QCOMPARE(loaded.speed, 1.11);
    QCOMPARE(loaded.pitch, 0.8);

    prefs.voice = QStringLiteral("   ");
    prefs.save();
    // A blank voice removes the key and does not store an empty string.
    QVERIFY(!config.value(TtsVoicePrefs::voiceKey()).isValid());
    QCOMPARE(TtsVoicePrefs::load().voice, QString());
}

void TestTtsPrefs::maskShowsTwoCharactersAndLength_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("masked");
    QTest::newRow("empty") << QString() << QStringLiteral("(空)");
    QTest::newRow("one") << QStringLiteral("S") << QStringLiteral("S…(1 位)");
    QTest::newRow("two") << QStringLiteral("S_") << QStringLiteral("S_…(2 位)");
    QTest::newRow("six") << QStringLiteral("S_abcd") << QStringLiteral("S_…(6 位)");
    // The symbol takes two UTF-16 units, so the first two units are the whole symbol and the
    // length is 3.
    QTest::newRow("surrogates count as units") << QStringLiteral("🔑x") << QStringLiteral("🔑…(3 位)");
}

void TestTtsPrefs::maskShowsTwoCharactersAndLength()
{
    QFETCH(QString, value);
    QFETCH(QString, masked);
    QCOMPARE(mask(value), masked);
}

void TestTtsPrefs::scrubSecretsReplacesTokenBeforeAppId()
{
    VolcCredentials credentials;
    credentials.appId = QStringLiteral("7788");
    credentials.accessToken = QStringLiteral("7788-token-tail"); // contains the app id
    credentials.voiceId = QStringLiteral("S_v1");
    // With the app id replaced first, the token would become "***-token-tail" and no longer match,
    // leaving its end readable. The last word stays because the comparison respects case.
    QCOMPARE(scrubSecrets(QStringLiteral("t=7788-token-tail a=7788 v=S_v1 s_v1"), credentials),
        QStringLiteral("t=*** a=*** v=*** s_v1"));
    credentials.appId = QStringLiteral("778"); // too short to scrub
    // Three characters are left alone while the four of "7788" above are replaced, which keeps
    // short ids from blanking unrelated text.
    QCOMPARE(scrubSecrets(QStringLiteral("a=778"), credentials), QStringLiteral("a=778"));
}

void TestTtsPrefs::sourceKeys()
{
    QCOMPARE(credentialSourceKey(CredentialSource::Dpapi), QStringLiteral("dpapi"));
    QCOMPARE(credentialSourceKey(CredentialSource::Env), QStringLiteral("env"));
    // A number outside the enumeration falls back to "none".
    QCOMPARE(credentialSourceKey(CredentialSource(7)), QStringLiteral("none"));
}

QTEST_GUILESS_MAIN(TestTtsPrefs)
#include "tst_tts_prefs.moc"
