/*
 * Checks how a voice is chosen for speech and how that choice is explained to the caller. The
 * table test passes hand-built settings to describeVoiceOrigin and compares the source, the hint
 * and the presence of a warning in the returned JSON. The snapshot test covers the step before it,
 * loading the same three settings from the config and the environment.
 */
#include "tutorial/VoiceOrigin.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/TtsCredentialStore.h"
#include "speech/TtsVoicePrefs.h"

#include <QtTest>

using namespace orvanta::mcp;

class TestVoiceOrigin : public QObject
{
    Q_OBJECT
private slots:
    void picksTheVoiceAndWarns_data();
    void picksTheVoiceAndWarns();
    void snapshotReadsSettingsAndCredentials();

private:
    QTemporaryDir m_dir;
};

void TestVoiceOrigin::picksTheVoiceAndWarns_data()
{
    // Each row below must stream its cells in this column order and with these types, because
    // QFETCH looks them up by column name.
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("explicitVoice");
    QTest::addColumn<QString>("settingsVoice");
    QTest::addColumn<QString>("cloned");
    QTest::addColumn<bool>("authFailed");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("warning");

    const QString def
        = QStringLiteral("风格和设置都没有音色：用内置标准音色 %1").arg(QLatin1String(kBuiltinDefaultVoice));
    // The padded " ex_v " must come back as ex_v in the hint. The earlier refusal raises no
    // warning for a voice named in the call.
    QTest::newRow("explicit wins, never a warning") << "style_v" << true << " ex_v "
                                                    << "set_v"
                                                    << "abcdefghi" << true << "explicit"
                                                    << "用调用时显式传的音色 ex_v" << false;
    // A given but blank voice skips both style_v and set_v and goes to the cloned voice. Its id is
    // masked to the first two characters plus the length, so "abcdefghi" shows as ab… with 9.
    QTest::newRow("blank explicit asks for the cloned voice")
        << "style_v" << true << "   "
        << "set_v"
        << "abcdefghi" << true << "settings"
        << "voice_id 传了空串：用设置里保存的克隆声（ab…（9 位））" << true;
    // With no cloned id the blank request ends at the built-in voice, still ignoring style_v and
    // set_v.
    QTest::newRow("blank explicit without a cloned voice") << "style_v" << true << ""
                                                           << "set_v"
                                                           << "" << true << "default" << def << false;
    QTest::newRow("style before settings, no warning") << " style_v " << false << ""
                                                       << "set_v"
                                                       << "abcdefghi" << true << "style"
                                                       << "用风格里设的音色 style_v" << false;
    QTest::newRow("settings voice") << "" << false << ""
                                    << "set_v"
                                    << "abcdefghi" << false << "settings"
                                    << "风格没设音色，用「设置 · 配音」的默认音色 set_v" << false;
    // Differs from the row above in having a refusal and no cloned id, so a plain settings voice
    // can also carry the warning.
    QTest::newRow("settings voice after a refusal") << "" << false << ""
                                                    << "set_v"
                                                    << "" << true << "settings"
                                                    << "风格没设音色，用「设置 · 配音」的默认音色 set_v" << true;
    // At two characters the masked prefix equals the whole id, which is why the leak check in the
    // test body starts at three.
    QTest::newRow("cloned voice of two characters")
        << "" << false << ""
        << ""
        << "ab" << true << "settings"
        << "风格没设音色：用设置里保存的克隆声（ab…（2 位）），不是标准音色" << true;
    // A settings voice of one space counts as unset.
    QTest::newRow("nothing anywhere") << "" << false << ""
                                      << " "
                                      << "" << true << "default" << def << false;
}

void TestVoiceOrigin::picksTheVoiceAndWarns()
{
    QFETCH(QString, style);
    QFETCH(bool, given);
    QFETCH(QString, explicitVoice);
    QFETCH(QString, settingsVoice);
    QFETCH(QString, cloned);
    QFETCH(bool, authFailed);
    QFETCH(QString, source);
    QFETCH(QString, hint);
    QFETCH(bool, warning);

    // The braces fill the snapshot by position, and swapping the two strings would still compile.
    const QJsonObject o = describeVoiceOrigin(style, given, explicitVoice, { settingsVoice, cloned, authFailed });
    QCOMPARE(o.value("voice_source").toString(), source);
    QCOMPARE(o.value("voice_hint").toString(), hint);
    // Without a warning the key must be absent, not merely empty.
    QCOMPARE(o.contains("voice_warning"), warning);
    if (warning) {
        QVERIFY(o.value("voice_warning").toString().contains(QLatin1String(kStandardVoiceForWarning)));
        QVERIFY(o.value("voice_warning").toString().endsWith(QStringLiteral("Orvanta 不会自动替换音色")));
    }
    // The cloned voice id is never shown whole.
    if (cloned.size() > 2)
        QVERIFY(!QJsonDocument(o).toJson().contains(cloned.toUtf8()));
}

void TestVoiceOrigin::snapshotReadsSettingsAndCredentials()
{
    using namespace orvanta::services::tts;
    QVERIFY(m_dir.isValid());
    orvanta::ConfigManager& config = orvanta::Singleton<orvanta::ConfigManager>::instance();
    config.load(m_dir.filePath("config.ini"));
    config.setValue(TtsVoicePrefs::voiceKey(), QStringLiteral("  set_v "));
    config.setValue(TtsCredentialStore::authFailedKey(), true);
    // The padding here and in the settings voice makes the comparisons below prove that both are
    // trimmed.
    qputenv("VOLCENGINE_CLONE_SPEAKER_ID", " S_clone1 ");
    const VoiceSettingsSnapshot s = loadVoiceSettingsSnapshot();
    QCOMPARE(s.settingsVoice, QStringLiteral("set_v"));
    QCOMPARE(s.clonedVoiceId, QStringLiteral("S_clone1"));
    QVERIFY(s.lastAuthFailed);
}

QTEST_GUILESS_MAIN(TestVoiceOrigin)
#include "tst_voice_origin.moc"
