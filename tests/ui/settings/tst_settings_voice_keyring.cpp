// The Voice page over a Secret Service that takes every call and never answers (a hung or
// stopped keyring daemon), under Xvfb with a private D-Bus session: the sealed credentials are
// opened on the keyring's worker, so the page is built and answers at once, says it is checking,
// and after the keyring's deadline that it cannot read the store; nothing stored changes.

#include "ui/settings/VoiceSettingsPage.h"

#include "SettingsTestKit.h"
#include "speech/TtsCredentialStore.h"
#include "support/DbusSession.h"
#include "support/GuiHeartbeat.h"
#include "support/LogCapture.h"
#include "support/SilentSecretService.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;
using services::tts::TtsCredentialStore;

namespace {

const int kKeyringWait = 30000;

QString keyringLabel(QWidget* root, const char* name)
{
    auto* l = child<QLabel>(root, name);
    return l ? l->text() : QStringLiteral("<missing>");
}

} // namespace

class TestSettingsVoiceKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void silentKeyringShowsCheckingThenUnreadable();

private:
    DbusSession m_bus;
    SilentSecretService m_silent;
    QString m_configPath;
    std::unique_ptr<LogCapture> m_log;
};

void TestSettingsVoiceKeyring::initTestCase()
{
    if (!DbusSession::missingPrograms(false).isEmpty())
        QSKIP("dbus-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_silent.start(&error), qPrintable(error));
    m_configPath = QDir::homePath() + QStringLiteral("/config.ini");
    config().load(m_configPath);
    m_log = std::make_unique<LogCapture>(QDir::homePath() + QStringLiteral("/app.log"));
    qputenv("ORVANTA_DEV", "1");
}

void TestSettingsVoiceKeyring::silentKeyringShowsCheckingThenUnreadable()
{
    // A blob of the sealed layout (version 1, nonce, cipher text with its tag): opening it asks
    // the keyring for the master key.
    const QByteArray blob = QByteArray(1, '\x01') + QByteArray(24, '\x07') + QByteArray(32, '\x2a');
    const QString sealedText = QStringLiteral("dpapi:v1:") + QString::fromLatin1(blob.toBase64());
    config().setValue(TtsCredentialStore::appIdKey(), sealedText);
    config().setValue(TtsCredentialStore::accessTokenKey(), sealedText);
    const QByteArray before = fileBytes(m_configPath);

    GuiHeartbeat heartbeat;
    heartbeat.start();
    VoiceSettingsPage page;
    page.setPreview([](const VoicePreviewRequest&, std::function<void(bool, const QString&)>) {});
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(keyringLabel(&page, "voiceStatusChip"), QStringLiteral("检测中…"));
    QCOMPARE(page.navSubtitle(), QStringLiteral("火山 · 检测中…"));
    QCOMPARE(keyringLabel(&page, "voiceAppIdStatus"), QStringLiteral("已加密保存"));
    QVERIFY(!child<QPushButton>(&page, "voicePreviewButton")->isEnabled());
    QCOMPARE(keyringLabel(&page, "voicePreviewStatus"), QStringLiteral("正在读取本机凭据库…"));

    QTRY_COMPARE_WITH_TIMEOUT(keyringLabel(&page, "voiceStatusChip"), QStringLiteral("读不到本机凭据库"), kKeyringWait);
    heartbeat.stop();
    // D-Bus would have held the window for 25 s per value.
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(500, 1000), heartbeat.figures());
    QCOMPARE(page.navSubtitle(), QStringLiteral("火山 · 读不到凭据库"));
    QVERIFY(!child<QPushButton>(&page, "voicePreviewButton")->isEnabled());
    QVERIFY(keyringLabel(&page, "voicePreviewStatus").startsWith(QStringLiteral("读不到本机凭据库，已保存的凭据不会被改动：")));
    QCOMPARE(fileBytes(m_configPath), before);
    QVERIFY(m_silent.callCount() > 0); // the read did reach the silent service
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("TtsCredentialCache: 系统密钥环没有回应")), 1);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    TestEnv env;
    if (!env.isValid())
        return 1;
    XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestSettingsVoiceKeyring test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_settings_voice_keyring.moc"
