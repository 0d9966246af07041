// The main window over a Secret Service that owns its name on the bus and never answers: the
// window is built and answers at once, the General page says "检测中…" until each call has been
// given up, and start-up asks the keyring once per entry.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/SecretCache.h"
#include "support/DbusSession.h"
#include "support/FakeKeyring.h"
#include "support/GuiHeartbeat.h"
#include "support/LogCapture.h"
#include "support/SilentSecretService.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "ui/main/MainWindow.h"
#include "ui/main/AsrReadinessNow.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace orvanta;
using services::security::SecretCache;

namespace {

// Each call of the silent keyring is given up after two seconds rather than the program's four:
// what is checked is that nothing waits for them, not how long they take.
constexpr int kDeadlineMs = 2000;
// Every call given up one after the other (backend, two Aliyun keys, DashScope), on a busy machine.
constexpr int kAllAnsweredMs = 6 * SecretCache::kDeadlineMs + 10000;

// The text of a label, or of the status strip's "ASR …" label, which is a button.
QString keyringLabel(QWidget& window, const char* name)
{
    auto* label = window.findChild<QWidget*>(QLatin1String(name));
    return label ? label->property("text").toString() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

class TestMainWindowKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void silentKeyringHoldsNothingAndIsAskedOnce();
    void readinessFollowsTheAnswers_data();
    void readinessFollowsTheAnswers();
    void asrLabelOpensTheDialogAtOnce();

private:
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    test::DbusSession m_bus;
    test::SilentSecretService m_silent;
};

void TestMainWindowKeyring::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    Singleton<ConfigManager>::instance().load(m_env->root() + QStringLiteral("/config.ini"));
    if (!test::DbusSession::missingPrograms(false).isEmpty())
        QSKIP("dbus-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_silent.start(&error), qPrintable(error));
    SecretCache::instance().setDeadlineMs(kDeadlineMs);
    // What every release build's first settings commit writes: the cloud provider.
    qunsetenv("ORVANTA_DEV");
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("asr/provider"), QStringLiteral("aliyun"));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("asr/aliyun/appKey"), QStringLiteral("appk"));
}

void TestMainWindowKeyring::silentKeyringHoldsNothingAndIsAskedOnce()
{
    m_log->mark();
    test::GuiHeartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    SecretCache::instance().refreshAvailability(); // as start-up does
    MainWindow window;
    window.show();
    // Built without waiting on the keyring (each call would hold it 25 s): nothing has been
    // answered yet, and the window is up well before one such wait, even on a loaded machine.
    ORVANTA_TIME_BOUND(clock.elapsed() < 20000, QString::number(clock.elapsed()));
    for (const char* name : { "credentialBackendLabel", "aliyunCredentialStatusLabel", "dashscopeCredentialStatusLabel" })
        QCOMPARE(keyringLabel(window, name), QStringLiteral("检测中…"));
    QCOMPARE(keyringLabel(window, "statusAsrLabel"), QStringLiteral("ASR 未配置"));

    // Opening 设置 reloads the page: nothing waits, nothing pending is asked again.
    clock.restart();
    window.showSettingsPage(SettingsView::Group::General);
    ORVANTA_TIME_BOUND(clock.elapsed() < kDeadlineMs, QString::number(clock.elapsed()));
    // The window answers while the keyring's calls are given up one after the other.
    heartbeat.start();

    QTRY_COMPARE_WITH_TIMEOUT(keyringLabel(window, "credentialBackendLabel"), QStringLiteral("不可用"), kAllAnsweredMs);
    QTRY_COMPARE_WITH_TIMEOUT(keyringLabel(window, "dashscopeCredentialStatusLabel"), QStringLiteral("未配置"),
                              kAllAnsweredMs);
    QTRY_COMPARE_WITH_TIMEOUT(keyringLabel(window, "aliyunCredentialStatusLabel"), QStringLiteral("未完整配置"),
                              kAllAnsweredMs);
    QCOMPARE(keyringLabel(window, "statusAsrLabel"), QStringLiteral("ASR 未配置"));
    QVERIFY(m_silent.callCount() > 0);
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(300, 1000), heartbeat.figures());

    // Each entry asked once, although the constructor, the hooks and the page's reload all
    // wanted it.
    for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" }) {
        QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("CryptoService::fetch 失败 · key=%1 ").arg(QLatin1String(key))),
                 1);
    }
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("CryptoService: 凭据后端不可用")), 1);
}

void TestMainWindowKeyring::readinessFollowsTheAnswers_data()
{
    QTest::addColumn<test::FakeKeyring::Answer>("secret");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("label");
    using Answer = test::FakeKeyring::Answer;
    QTest::newRow("stored") << Answer::Found << true << QStringLiteral("☁ ASR 阿里云");
    QTest::newRow("absent") << Answer::NotFound << false << QStringLiteral("ASR 未配置");
    QTest::newRow("unreadable") << Answer::Failed << false << QStringLiteral("ASR 未配置");
    QTest::newRow("never answers") << Answer::Silent << false << QStringLiteral("ASR 未配置");
}

void TestMainWindowKeyring::readinessFollowsTheAnswers()
{
    QFETCH(test::FakeKeyring::Answer, secret);
    QFETCH(bool, usable);
    QFETCH(QString, label);
    auto state = test::installFakeKeyring();
    state->set(QStringLiteral("aliyun/access_key_id"), test::FakeKeyring::Answer::Found, QStringLiteral("LTAIid"));
    state->set(QStringLiteral("aliyun/access_key_secret"), secret, QStringLiteral("secret"));
    MainWindow window;
    // Unknown until the store answers: not usable, and nothing waited for it.
    QVERIFY(!asrReadinessNow().usable);
    QTRY_VERIFY_WITH_TIMEOUT(SecretCache::instance().entry(QStringLiteral("aliyun/access_key_secret")).state
                                 != services::security::SecretState::Checking,
                             kAllAnsweredMs);
    QCOMPARE(asrReadinessNow().usable, usable);
    // The status strip follows the answer by itself.
    QTRY_COMPARE(keyringLabel(window, "statusAsrLabel"), label);
}

void TestMainWindowKeyring::asrLabelOpensTheDialogAtOnce()
{
    // The keyring stopped answering after start: the "ASR …" label still opens 语音识别设置 at
    // once, and after the deadline the dialog says it cannot read the stored keys.
    auto state = test::installFakeKeyring();
    state->set(QStringLiteral("aliyun/access_key_id"), test::FakeKeyring::Answer::Silent);
    state->set(QStringLiteral("aliyun/access_key_secret"), test::FakeKeyring::Answer::Silent);
    MainWindow window;
    window.show();
    auto* label = window.findChild<QAbstractButton*>(QStringLiteral("statusAsrLabel"));
    QVERIFY(label);
    QElapsedTimer clock;
    qint64 openedAfterMs = -1;
    QString status;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || openedAfterMs >= 0)
            return;
        openedAfterMs = clock.elapsed();
        poll.stop();
        auto* line = dialog->findChild<QLabel*>(QStringLiteral("asrTestConnectionStatus"));
        // The line's text is checked below, whether or not it changed in time.
        (void)QTest::qWaitFor([line] { return line->text().startsWith(QStringLiteral("读不到本机凭据库")); },
                              kAllAnsweredMs);
        status = line->text();
        dialog->reject();
    });
    poll.start();
    clock.start();
    QTest::mouseClick(label, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), kAllAnsweredMs + 5000);
    QVERIFY2(openedAfterMs >= 0, qPrintable(QString::number(openedAfterMs)));
    ORVANTA_TIME_BOUND(openedAfterMs < 1000, QString::number(openedAfterMs));
    QVERIFY2(status.startsWith(QStringLiteral("读不到本机凭据库，已保存的凭据不会被改动：")), qPrintable(status));
    QVERIFY(status.contains(QStringLiteral("没有回应")));
}

QTEST_MAIN(TestMainWindowKeyring)
#include "tst_mainwindow_keyring.moc"
