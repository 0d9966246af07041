// The speech-recognition settings dialog against a real keyring (gnome-keyring on a private
// bus, looked at from outside with secret-tool), a real "config.ini", and the loopback token
// service and gateway for the connection test.

#include "ui/speech/AsrSettingsDialog.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/AliyunNlsProbe.h"
#include "speech/CryptoService.h"
#include "support/DbusSession.h"
#include "support/SecretWait.h"
#include "support/LogCapture.h"
#include "support/MockNlsGateway.h"
#include "support/MockTokenServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace orvanta;
using services::asr::AliyunNlsProbe;
using services::security::CryptoService;

namespace
{

// Drives the real settings dialog through its named widgets, then checks the outcome from the
// other side: keyring entries through secret-tool, settings through the ini file, and network
// traffic through what the mock servers recorded. The cases share one test environment, one
// private bus with its keyring, and the process-wide configuration, so cleanup empties credentials
// and settings after each case. The connection cases fill their dialog in openForTest, which
// switches on development mode. LoopbackFront is used where the token service and the gateway have
// to answer on a single port.
const QString kKeyId = QStringLiteral("LTAI5tSettingsKeyId");
// The spaces at both ends are part of the value. A dialog that trimmed the secret would fail both
// the keyring comparison and the token server's signature check.
const QString kSecret = QStringLiteral(" s3cret ");
const QString kAppKey = QStringLiteral("appk");

CryptoService& crypto()
{
    return Singleton<CryptoService>::instance();
}

// What secret-tool finds for a key of ours: {found, value}.
std::pair<bool, QString> lookupOutside(const QString& key)
{
    // A separate process does the lookup, so the answer comes from the keyring daemon and not from
    // anything this process remembers.
    QProcess tool;
    // The target is the key behind a fixed prefix: "aliyun/appKey" would be looked up as
    // "Orvanta:orvanta/aliyun/appKey".
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("target"), QStringLiteral("Orvanta:orvanta/") + key });
    // A tool that cannot start, or runs past ten seconds, gives the same {false, empty} as an
    // entry that does not exist.
    if (!tool.waitForFinished(10000))
        return { false, QString() };
    // The output is taken whole, without trimming, so spaces at the ends of a stored value count
    // in the comparisons.
    return { tool.exitCode() == 0, QString::fromUtf8(tool.readAllStandardOutput()) };
}

// Locks the login collection through the Secret Service interface. --print-reply makes dbus-send
// wait for the answer, so an error reply shows in the exit code; without it the tool would return
// once the message was sent.
bool lockKeyring()
{
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
        { QStringLiteral("--session"), QStringLiteral("--dest=org.freedesktop.secrets"),
            QStringLiteral("--type=method_call"), QStringLiteral("--print-reply"),
            QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.Lock"),
            QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login") });
    return send.waitForFinished(10000) && send.exitCode() == 0;
}

// The object name and the type must both match, otherwise findChild gives null. The callers use
// the result directly, so a widget renamed in the dialog has to be renamed here too.
template <typename T> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

QString statusText(QWidget* dialog)
{
    return child<QLabel>(dialog, "asrTestConnectionStatus")->text();
}

// Looks for the palette's colour string in the style sheet text, so it depends on the dialog
// writing the colour in that same form.
bool statusHasColour(QWidget* dialog, const QString& colour)
{
    return child<QLabel>(dialog, "asrTestConnectionStatus")->styleSheet().contains(colour);
}

// Data that is not in the list makes findData return -1, which leaves the combo box with no
// selection.
void selectData(QComboBox* combo, const QString& data)
{
    combo->setCurrentIndex(combo->findData(data));
}

// One loopback port in front of the token service and the gateway, since the cloud override of
// development mode puts one host and port in place of every cloud address: a connection whose
// request line asks for the gateway's path is passed to the gateway, any other to the token
// service, byte for byte both ways.
class LoopbackFront : public QObject
{
public:
    // The ports are copied here, so both mock servers have to be listening before the front is
    // built.
    LoopbackFront(quint16 tokenPort, quint16 gatewayPort)
        : m_tokenPort(tokenPort)
        , m_gatewayPort(gatewayPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackFront::accept);
    }

    // No port is given, so the system picks a free one; url() is of use only after this has
    // succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QStringList routed() const { return m_routed; } // the request lines, in order

private:
    // Chooses the destination once per connection, from its first request line; later requests on
    // the same connection go to the same place. One signal may stand for several waiting clients,
    // hence the loop.
    void accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            client->setParent(this);
            // The request line may arrive in pieces, so the bytes are gathered in a buffer that
            // the handlers of this connection share.
            auto head = std::make_shared<QByteArray>();
            connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
                // Once a destination is chosen, this handler must leave new bytes in the socket.
                // The forwarding set up below reads them, and taking them here would lose them,
                // since the buffer is sent only once.
                if (client->property("upstream").isValid())
                    return;
                head->append(client->readAll());
                const qsizetype end = head->indexOf("\r\n");
                if (end < 0)
                    return;
                const QByteArray line = head->left(end);
                m_routed << QString::fromLatin1(line);
                const QList<QByteArray> parts = line.split(' ');
                // "GET /ws/v1 HTTP/1.1" splits into three parts, and the second starts with the
                // gateway's path, so it goes to the gateway. "POST / HTTP/1.1" goes to the token
                // service, as does a line with no space in it.
                const bool gateway = parts.size() > 1 && parts.at(1).startsWith("/ws/v1");
                // The upstream socket is a child of the client socket, so the two are deleted
                // together.
                auto* upstream = new QTcpSocket(client);
                client->setProperty("upstream", true);
                // The order keeps the byte stream intact: first what was buffered, including
                // anything after the request line, then what follows.
                connect(upstream, &QTcpSocket::connected, client, [client, upstream, head] {
                    upstream->write(*head);
                    connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
                    // Bytes that came in while the upstream was still connecting have already
                    // raised their readyRead, so they are passed on by hand; otherwise they would
                    // wait until the client sent more.
                    upstream->write(client->readAll());
                });
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
                // Either side closing closes the other. disconnectFromHost sends what is still
                // queued for writing first, so the end of a reply is not cut off.
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                upstream->connectToHost(QHostAddress::LocalHost, gateway ? m_gatewayPort : m_tokenPort);
            });
        }
    }

    QTcpServer m_server;
    quint16 m_tokenPort;
    quint16 m_gatewayPort;
    QStringList m_routed;
};

} // namespace

class TestSpeechSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roundTripThroughKeyringAndConfig();
    void writerFailureStopsTheSave();
    void connectionTestSucceeds();
    void tokenRefusalIsShownWithoutCredentials();
    void silentTokenServiceTimesOut();
    void closingDuringTheTokenStepShowsNothing();
    void mockProviderDisablesTheCredentials();
    // Qt Test runs the slots in the order they are declared. This case replaces the keyring
    // daemon, so it stands after the cases that store credentials; the layout case below it stores
    // none.
    void lockedKeyringKeepsStoredCredentials();
    void guideStepsSitTheirSpacingApart_data();
    void guideStepsSitTheirSpacingApart();

private:
    void clearAll();
    std::unique_ptr<AsrSettingsDialog> openForTest(const QString& tokenUrl);

    // Declared before the log capture and the bus, so it is destroyed after them; the log file
    // lies inside its folder.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    test::DbusSession m_bus;
    QString m_configPath;
};

void TestSpeechSettings::initTestCase()
{
    // Values inherited from the calling shell would change the provider list and the default
    // provider, so both variables are cleared before anything reads them.
    qunsetenv("ORVANTA_DEV");
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_configPath = m_env->root() + QStringLiteral("/config.ini");
    Singleton<ConfigManager>::instance().load(m_configPath);
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    // A skip in initTestCase skips the whole test class, so without these programs no case runs.
    if (!test::DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
}

void TestSpeechSettings::init()
{
    m_log->mark();
}

void TestSpeechSettings::cleanup()
{
    // Qt Test calls cleanup after a failed case as well, so development mode and the override do
    // not leak into the next one.
    qunsetenv("ORVANTA_DEV");
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    clearAll();
}

// Each row runs the layout case once, with init and cleanup around it.
void TestSpeechSettings::guideStepsSitTheirSpacingApart_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("760 px") << 760;
    QTest::newRow("640 px") << 640;
}

void TestSpeechSettings::guideStepsSitTheirSpacingApart()
{
    // Wrapped steps are as tall as their lines, 8 px apart, at any width.
    QFETCH(int, width);
    AsrSettingsDialog dialog;
    dialog.resize(width, 900);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.isGuideExpanded());
    // The window may be exposed before its final size arrives, and the step heights depend on the
    // width, so the width is waited for first.
    QTRY_COMPARE(dialog.width(), width);
    QList<QLabel*> steps = dialog.findChildren<QLabel*>(QStringLiteral("asrGuideStepLabel"));
    QCOMPARE(steps.size(), 4);
    // findChildren follows the object tree, while the gap check compares neighbours on screen, so
    // the labels are put in order from top to bottom.
    std::sort(steps.begin(), steps.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    // A wrapped label's height settles over more than one layout pass; wait for every step.
    const auto settled = [&steps] {
        return std::all_of(steps.cbegin(), steps.cend(),
                           [](QLabel* step) { return step->height() == step->heightForWidth(step->width()); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 5000);
    for (int i = 0; i < steps.size(); ++i) {
        QLabel* step = steps.at(i);
        QCOMPARE(step->height(), step->heightForWidth(step->width()));
        if (i > 0) {
            // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A step at y
            // 100 with height 40 has bottom 139; with the next at y 148 the gap is 148 - 139 - 1 =
            // 8.
            const int gap = step->y() - steps.at(i - 1)->geometry().bottom() - 1;
            QVERIFY2(gap >= 6 && gap <= 10, qPrintable(QStringLiteral("gap %1 before step %2").arg(gap).arg(i + 1)));
        }
    }
}

void TestSpeechSettings::clearAll()
{
    // Reads a dialog of the last case left pending answer first, so none answers for the
    // keyring as it was before the next case stores its keys.
    test::readSecrets({ QStringLiteral("aliyun/access_key_id"), QStringLiteral("aliyun/access_key_secret"),
                        QStringLiteral("dashscope/api_key") });
    for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" })
        crypto().remove(QLatin1String(key));
    // Goes back to the defaults for the next dialog. Two cases untick the consent box, for
    // example, and that would otherwise carry over.
    for (const char* key : { "asr/provider", "asr/aliyun/appKey", "asr/aliyun/region", "asr/aliyun/endpoint",
             "asr/consentEveryTime", "asr/batch/realtimeFallback", "asr/batch/engine" })
        Singleton<ConfigManager>::instance().remove(QLatin1String(key));
}

// Types and saves in one dialog, checks the ini file and the keyring separately, then opens a
// second dialog to see what it makes of the stored data.
void TestSpeechSettings::roundTripThroughKeyringAndConfig()
{
    {
        // This dialog is destroyed at the end of the block, so the second one below cannot take
        // its values from it.
        AsrSettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.isGuideExpanded());
        // The spaces typed around the key ID and the app key must be gone when they are read back,
        // while those of the secret must stay.
        QTest::keyClicks(child<QLineEdit>(&dialog, "asrAccessKeyIdEdit"), QStringLiteral("  ") + kKeyId + " ");
        QTest::keyClicks(child<QLineEdit>(&dialog, "asrAccessKeySecretEdit"), kSecret);
        QTest::keyClicks(child<QLineEdit>(&dialog, "asrAppKeyEdit"), QStringLiteral("  appk  "));
        auto* region = child<QComboBox>(&dialog, "asrRegionCombo");
        region->setCurrentIndex(region->findText(QStringLiteral("华北2（北京）")));
        auto* engine = child<QComboBox>(&dialog, "asrBatchEngineCombo");
        // The texts point to the page that recognises a recording, not to a history page the
        // program does not have.
        for (const QWidget* w : dialog.findChildren<QWidget*>()) {
            // A widget that is not a label contributes an empty text, which passes the check, so
            // one loop covers tooltips and label texts.
            const auto* label = qobject_cast<const QLabel*>(w);
            for (const QString& text : { w->toolTip(), label ? label->text() : QString() })
                QVERIFY2(!text.contains(QStringLiteral("历史页")) && !text.contains(QStringLiteral("历史卡片")), qPrintable(text));
        }
        QCOMPARE(engine->toolTip(), QStringLiteral("「高级剪辑」的「字幕」页「补字幕」和「重新识别」使用的识别服务"));
        engine->setCurrentIndex(engine->findText(QStringLiteral("阿里云 · 录音文件识别极速版")));
        QTest::mouseClick(child<QPushButton>(&dialog, "asrSettingsSaveButton"), Qt::LeftButton);
        // The secrets are written on the keyring's worker, then the settings, then it closes.
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // Opens the ini file with its own QSettings, so the keys are checked by their names in the
    // file and not through ConfigManager.
    QSettings ini(m_configPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("asr"));
    QCOMPARE(ini.value("provider").toString(), QStringLiteral("aliyun"));
    QCOMPARE(ini.value("aliyun/appKey").toString(), kAppKey);
    QCOMPARE(ini.value("aliyun/region").toString(), QStringLiteral("cn-beijing"));
    // A missing key also reads as an empty string, so its presence is checked apart from its
    // value.
    QVERIFY(ini.contains("aliyun/endpoint"));
    QCOMPARE(ini.value("aliyun/endpoint").toString(), QString());
    QCOMPARE(ini.value("consentEveryTime").toBool(), true);
    QCOMPARE(ini.value("batch/realtimeFallback").toBool(), true);
    QCOMPARE(ini.value("batch/engine").toString(), QStringLiteral("aliyun_flash"));
    QCOMPARE(lookupOutside(QStringLiteral("aliyun/access_key_id")), std::make_pair(true, kKeyId));
    QCOMPARE(lookupOutside(QStringLiteral("aliyun/access_key_secret")), std::make_pair(true, kSecret));
    // The DashScope field was left blank, and a blank field must not create an entry.
    QCOMPARE(lookupOutside(QStringLiteral("dashscope/api_key")).first, false);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AsrSettingsDialog: 已保存 provider=aliyun")), 1);

    AsrSettingsDialog again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    auto* secret = child<QLineEdit>(&again, "asrAccessKeySecretEdit");
    // The stored secret is not put back into the field; only the placeholder, which appears once
    // the keyring has answered, tells that there is one.
    QVERIFY(secret->text().isEmpty());
    QTRY_COMPARE(secret->placeholderText(), QStringLiteral("●●●●（已保存，留空则不修改）"));
    QTRY_COMPARE(child<QLineEdit>(&again, "asrAccessKeyIdEdit")->text(), kKeyId);
    QVERIFY(!again.isGuideExpanded());
    QCOMPARE(child<QPushButton>(&again, "asrGuideToggleButton")->text(), QStringLiteral("展开步骤"));
    QCOMPARE(child<QLabel>(&again, "asrGuideSummary")->text(),
        QStringLiteral("凭据已配置。需要换账号或重新申请时，可展开查看步骤。"));
    QVERIFY(child<QFrame>(&again, "asrGuideCard")->styleSheet().contains(UiStyle::palette().surface2));
    QCOMPARE(statusText(&again), QStringLiteral("已读取本机凭据，可直接测试连接"));
    QVERIFY(statusHasColour(&again, UiStyle::palette().success));

    // A Save that only unticks a box keeps both secrets.
    child<QCheckBox>(&again, "asrConsentEveryTimeCheck")->setChecked(false);
    // The secret field is blank at this point, so this Save shows that blank means "keep" and not
    // "delete".
    QTest::mouseClick(child<QPushButton>(&again, "asrSettingsSaveButton"), Qt::LeftButton);
    QTRY_COMPARE(again.result(), int(QDialog::Accepted));
    QCOMPARE(lookupOutside(QStringLiteral("aliyun/access_key_secret")), std::make_pair(true, kSecret));
    QCOMPARE(lookupOutside(QStringLiteral("aliyun/access_key_id")), std::make_pair(true, kKeyId));
}

void TestSpeechSettings::lockedKeyringKeepsStoredCredentials()
{
    // The entries are stored without the dialog and before the lock, so the dialog has something
    // real that it cannot read.
    QVERIFY(crypto().store(QStringLiteral("aliyun/access_key_id"), kKeyId));
    QVERIFY(crypto().store(QStringLiteral("aliyun/access_key_secret"), kSecret));
    QVERIFY(lockKeyring());
    {
        AsrSettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(statusText(&dialog).startsWith(QStringLiteral("读不到本机凭据库")));
        QVERIFY(child<QLineEdit>(&dialog, "asrAccessKeyIdEdit")->text().isEmpty());
        QVERIFY2(statusText(&dialog).startsWith(QStringLiteral("读不到本机凭据库，已保存的凭据不会被改动：")),
            qPrintable(statusText(&dialog)));
        // Being longer than the fixed prefix means that a reason follows the colon.
        QVERIFY(statusText(&dialog).size() > QStringLiteral("读不到本机凭据库，已保存的凭据不会被改动：").size());
        QVERIFY(statusHasColour(&dialog, UiStyle::palette().warning));
        // The keyring opens before the Save (a fresh daemon over the same keyring files, with
        // the login keyring unlocked): a Save that took the unreadable entries for empty ones
        // would now really delete them, where a locked keyring would have refused. This
        // process's secret session went with the old daemon, so this case runs last. The
        // dialog's reads are all answered first (by the locked keyring).
        QVERIFY(test::readSecrets({ QStringLiteral("aliyun/access_key_id"), QStringLiteral("aliyun/access_key_secret"),
                                    QStringLiteral("dashscope/api_key") }));
        m_bus.stopKeyring();
        QString error;
        QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
        // Shows that the entry outlived the restart and that the keyring is readable again;
        // without this the checks after the Save would prove little.
        QCOMPARE(lookupOutside(QStringLiteral("aliyun/access_key_id")), std::make_pair(true, kKeyId));
        child<QCheckBox>(&dialog, "asrConsentEveryTimeCheck")->setChecked(false);
        QTest::mouseClick(child<QPushButton>(&dialog, "asrSettingsSaveButton"), Qt::LeftButton);
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // The changed setting shows that the Save went through, so the credentials were kept by a
    // completed Save and not by an abandoned one.
    QCOMPARE(Singleton<ConfigManager>::instance().value(QStringLiteral("asr/consentEveryTime")).toBool(), false);
    QCOMPARE(lookupOutside(QStringLiteral("aliyun/access_key_id")), std::make_pair(true, kKeyId));
    QCOMPARE(lookupOutside(QStringLiteral("aliyun/access_key_secret")), std::make_pair(true, kSecret));
}

void TestSpeechSettings::writerFailureStopsTheSave()
{
    AsrSettingsDialog dialog(nullptr, AsrSettingsDialog::Injected);
    QStringList written;
    // Takes the place of the keyring write: it notes the key, fills in the error text and reports
    // failure. The same error text is expected inside the dialog's status message below.
    dialog.setCredentialWriter([&written](const QString& key, const QString&, QString* error) {
        written << key;
        *error = QStringLiteral("系统密钥环写入失败（错误码 2：locked）");
        return false;
    });
    dialog.show();
    QVERIFY(child<QLineEdit>(&dialog, "asrAccessKeyIdEdit")->text().isEmpty());
    QCOMPARE(child<QLineEdit>(&dialog, "asrAccessKeySecretEdit")->placeholderText(),
        QStringLiteral("尚未配置（见上方第 4 步）"));
    // Two credentials are typed so that the list of written keys can show that the second is not
    // tried once the first has failed.
    QTest::keyClicks(child<QLineEdit>(&dialog, "asrAccessKeyIdEdit"), kKeyId);
    QTest::keyClicks(child<QLineEdit>(&dialog, "asrDashScopeKeyEdit"), QStringLiteral("sk-abc"));
    QTest::mouseClick(child<QPushButton>(&dialog, "asrSettingsSaveButton"), Qt::LeftButton);
    QCOMPARE(written, QStringList { QStringLiteral("aliyun/access_key_id") });
    auto* status = child<QLabel>(&dialog, "asrSaveStatus");
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), QStringLiteral("保存到系统凭据库失败：系统密钥环写入失败（错误码 2：locked），请重试"));
    QVERIFY(dialog.isVisible());
    // Credentials are written before the settings, so a failed credential must leave the ini file
    // without a provider.
    QVERIFY(!QSettings(m_configPath, QSettings::IniFormat).contains(QStringLiteral("asr/provider")));
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("AsrSettingsDialog: 保存凭据失败 · key=aliyun/access_key_id")), 1);
}

// Fills in a dialog ready for the connection test, with tokenUrl as the token endpoint.
// Development mode has to be on before the dialog is built, and it stays on until cleanup.
std::unique_ptr<AsrSettingsDialog> TestSpeechSettings::openForTest(const QString& tokenUrl)
{
    qputenv("ORVANTA_DEV", "1"); // plain http and ws to the loopback mocks
    auto dialog = std::make_unique<AsrSettingsDialog>();
    // In development mode the mock provider is the default and its credential group is disabled. A
    // disabled field takes no key presses, so the provider is switched before the typing.
    selectData(child<QComboBox>(dialog.get(), "asrProviderCombo"), QStringLiteral("aliyun"));
    QTest::keyClicks(child<QLineEdit>(dialog.get(), "asrAccessKeyIdEdit"), kKeyId);
    QTest::keyClicks(child<QLineEdit>(dialog.get(), "asrAccessKeySecretEdit"), kSecret);
    QTest::keyClicks(child<QLineEdit>(dialog.get(), "asrAppKeyEdit"), kAppKey);
    QTest::keyClicks(child<QLineEdit>(dialog.get(), "asrTokenEndpointEdit"), tokenUrl);
    dialog->show();
    return dialog;
}

// The desktop's own probe, with the gateway reached through the cloud override (the token
// endpoint field names the token service; the override puts the front's port in its place too).
void TestSpeechSettings::connectionTestSucceeds()
{
    test::MockTokenServer tokens(kSecret);
    QVERIFY(tokens.listen());
    test::MockNlsGateway gateway;
    QVERIFY(gateway.listen());
    // Both mocks are already listening here, so their port numbers are final.
    LoopbackFront front(QUrl(tokens.url()).port(), gateway.port());
    QVERIFY(front.listen());
    qputenv("ORVANTA_CLOUD_OVERRIDE", front.url().toUtf8());
    auto dialog = openForTest(tokens.url());
    QStringList seen;
    auto* status = child<QLabel>(dialog.get(), "asrTestConnectionStatus");
    QTest::mouseClick(child<QPushButton>(dialog.get(), "asrTestConnectionButton"), Qt::LeftButton);
    auto* probe = dialog->findChild<AliyunNlsProbe*>();
    QVERIFY(probe);
    // The first step begins within the click, before the signal below can be connected, so its
    // text is recorded by hand.
    seen << status->text();
    // Queued, so the label is read after the dialog's own directly connected handler has updated
    // it.
    connect(probe, &AliyunNlsProbe::stepChanged, this, [&] { seen << status->text(); }, Qt::QueuedConnection);
    QVERIFY(!child<QPushButton>(dialog.get(), "asrTestConnectionButton")->isEnabled());
    QTRY_COMPARE(status->text(), QStringLiteral("✓ 凭据有效，AppKey 可用，已成功连上阿里云实时识别"));
    QCOMPARE(seen, (QStringList { QStringLiteral("第 1/2 步：正在获取 Token…"), QStringLiteral("第 2/2 步：正在连接识别服务…") }));
    QVERIFY(statusHasColour(dialog.get(), UiStyle::palette().success));
    QVERIFY(child<QPushButton>(dialog.get(), "asrTestConnectionButton")->isEnabled());
    QCOMPARE(tokens.received().size(), 1);
    QVERIFY(tokens.received().first().signatureValid); // the secret went exactly as typed
    // The success text may appear before the socket is closed. Waiting for zero open connections
    // lets the stop frame arrive before the record is examined.
    QTRY_COMPARE(gateway.openCount(), 0);
    QCOMPARE(gateway.connections().size(), 1);
    const test::MockNlsGateway::Connection& c = gateway.connections().first();
    const QJsonObject header = c.startFrame.value("header").toObject();
    QCOMPARE(header.value("name").toString(), QStringLiteral("StartTranscription"));
    QCOMPARE(header.value("appkey").toString(), kAppKey);
    QCOMPARE(c.startFrame.value("payload").toObject().value("sample_rate").toInt(), 16000);
    QCOMPARE(c.stopFrame.value("header").toObject().value("name").toString(), QStringLiteral("StopTranscription"));
    QCOMPARE(c.textNames.count(QStringLiteral("StartTranscription")), 1);
    QCOMPARE(c.textNames.count(QStringLiteral("StopTranscription")), 1);
    // The connection test starts and stops a transcription without sending any sound.
    QVERIFY(c.audio.isEmpty());
    const QStringList routed = front.routed();
    QCOMPARE(routed.size(), 2);
    QVERIFY2(routed.first().startsWith(QStringLiteral("POST /")) || routed.first().startsWith(QStringLiteral("GET /")), qPrintable(routed.first()));
    // The space right after the path means that the request carries no query string.
    QVERIFY2(routed.last().startsWith(QStringLiteral("GET /ws/v1 ")), qPrintable(routed.last()));
}

void TestSpeechSettings::tokenRefusalIsShownWithoutCredentials()
{
    test::MockTokenServer tokens(kSecret);
    QVERIFY(tokens.listen());
    tokens.scriptStatuses({ 403 });
    // The refusal quotes the key ID, so a dialog that showed the service's message unchanged would
    // fail the check below.
    tokens.setFailureBody(QStringLiteral("Forbidden.AccessKey"), QStringLiteral("key ") + kKeyId + " denied");
    auto dialog = openForTest(tokens.url());
    QTest::mouseClick(child<QPushButton>(dialog.get(), "asrTestConnectionButton"), Qt::LeftButton);
    auto* status = child<QLabel>(dialog.get(), "asrTestConnectionStatus");
    QTRY_VERIFY(status->text().startsWith(QStringLiteral("✗ 获取 Token 失败：")));
    QVERIFY(statusHasColour(dialog.get(), UiStyle::palette().danger));
    // The secret is searched for without its outer spaces, which finds it whether or not the
    // message kept them.
    for (const QString& secret : { kKeyId, kSecret.trimmed(), kAppKey })
        QVERIFY2(!status->text().contains(secret), qPrintable(status->text()));
}

void TestSpeechSettings::silentTokenServiceTimesOut()
{
    QTcpServer silent; // accepts and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    auto dialog = openForTest(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>(dialog.get(), "asrTestConnectionButton"), Qt::LeftButton);
    auto* status = child<QLabel>(dialog.get(), "asrTestConnectionStatus");
    // The 30 second limit is needed because the default wait of the QTRY macros, 5 seconds, is
    // shorter than the timeout being tested.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(),
        QStringLiteral("✗ 获取 Token 超时（10 秒无响应），请检查网络和 Token endpoint 后重试"), 30000);
    // The floor is 5% below 10 seconds, as Qt's coarse timers may fire that much early. It tells a
    // real timeout from an error that came at once.
    QVERIFY(clock.elapsed() >= 9500);
    QVERIFY(statusHasColour(dialog.get(), UiStyle::palette().danger));
}

void TestSpeechSettings::closingDuringTheTokenStepShowsNothing()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    test::MockNlsGateway gateway;
    QVERIFY(gateway.listen());
    auto dialog = openForTest(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    // The case supplies its own probe so that it can set the gateway address and attach the spy
    // before the test starts. QPointer turns null if the probe is deleted elsewhere.
    QPointer<AliyunNlsProbe> probe = new AliyunNlsProbe;
    probe->setGatewayUrl(QUrl(gateway.url()));
    dialog->setConnectionProbe(probe);
    QSignalSpy finished(probe.data(), &AliyunNlsProbe::finished);
    QSignalSpy accepted(&silent, &QTcpServer::newConnection);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "asrTestConnectionButton"), Qt::LeftButton);
    auto* status = child<QLabel>(dialog.get(), "asrTestConnectionStatus");
    // An accepted connection shows that the token request is under way, so the dialog is closed in
    // the middle of the first step.
    QTRY_VERIFY(accepted.size() > 0);
    QCOMPARE(status->text(), QStringLiteral("第 1/2 步：正在获取 Token…"));
    dialog->reject();
    // Checked with no event loop in between: the probe has to be stopped by the time reject()
    // returns.
    QVERIFY(!probe->isRunning());
    // Gives a late signal or a gateway connection time to turn up, so that the zero counts below
    // mean something. The dialog is closed but still exists, so its label can be read.
    QTest::qWait(200);
    QCOMPARE(status->text(), QStringLiteral("第 1/2 步：正在获取 Token…"));
    QCOMPARE(finished.size(), 0);
    QCOMPARE(gateway.connections().size(), 0);
}

void TestSpeechSettings::mockProviderDisablesTheCredentials()
{
    qputenv("ORVANTA_DEV", "1");
    AsrSettingsDialog dialog;
    auto* provider = child<QComboBox>(&dialog, "asrProviderCombo");
    QCOMPARE(provider->count(), 2);
    QCOMPARE(provider->itemData(0).toString(), QStringLiteral("mock"));
    QCOMPARE(provider->currentData().toString(), QStringLiteral("mock")); // the default
    QVERIFY(!child<QGroupBox>(&dialog, "asrAliyunCredentialGroup")->isEnabled());
    QCOMPARE(statusText(&dialog), QStringLiteral("本地 Mock 不上传音频，也不需要连接测试"));
    // A dialog built after this offers a single provider, and its credential group is enabled. The
    // first dialog keeps the list it was built with.
    qunsetenv("ORVANTA_DEV");
    AsrSettingsDialog plain;
    QCOMPARE(child<QComboBox>(&plain, "asrProviderCombo")->count(), 1);
    QVERIFY(child<QGroupBox>(&plain, "asrAliyunCredentialGroup")->isEnabled());
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestSpeechSettings)

#include "tst_speech_settings.moc"
