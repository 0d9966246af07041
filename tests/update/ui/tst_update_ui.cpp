// The update's faces: the About card's statuses, notices and statistics, the title-bar badge in
// each phase, and installUpdateUi's tray entry with the install confirmation, all on real update
// services that talk to the loopback mock update server.

#include "update/ui/UpdateBadge.h"
#include "update/ui/UpdateCardController.h"
#include "update/ui/UpdateUi.h"
#include "update/ui/UpdateUiInternal.h"

#include "core/AppIdentity.h"
#include "support/DbusSession.h"
#include "support/UpdateStage.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/settings/SettingsView.h"

#include <QAction>
#include <QEnterEvent>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::test;
using Phase = UpdateService::Phase;

namespace
{

template <typename T> T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

// A card with its controller on `service`, as the About page hands it over.
struct CardUnderTest {
    explicit CardUnderTest(UpdateService* service)
        : card(new SettingCard(nullptr, QStringLiteral("aboutUpdateCard")))
    {
        controller = new UpdateCardController(card.get(), service);
        card->resize(640, 200);
        card->show();
    }
    QString status() const { return child<QLabel>(card.get(), "aboutUpdateStatusLabel")->text(); }
    QLabel* statusLabel() const { return child<QLabel>(card.get(), "aboutUpdateStatusLabel"); }
    QPushButton* main() const { return child<QPushButton>(card.get(), "aboutUpdateMainButton"); }
    QPushButton* secondary() const { return child<QPushButton>(card.get(), "aboutUpdateSecondaryButton"); }
    QLabel* notes() const { return child<QLabel>(card.get(), "aboutUpdateNotesLabel"); }
    QLabel* stats() const { return child<QLabel>(card.get(), "aboutUpdateStatsLabel"); }
    QProgressBar* bar() const { return child<QProgressBar>(card.get(), "aboutUpdateProgress"); }

    std::unique_ptr<SettingCard> card;
    UpdateCardController* controller = nullptr;
};

// Answers the next modal box with `button` and keeps its text and parent.
struct ModalAnswer {
    QString text;
    QString title;
    bool hadParent = true;
    bool seen = false;

    void answerNext(QMessageBox::StandardButton button)
    {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            text = box->text();
            title = box->windowTitle();
            hadParent = box->parentWidget() != nullptr;
            box->button(button)->click();
            poll->deleteLater();
        });
        poll->start(20);
    }
};

} // namespace

class TestUpdateUi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statistics_data();
    void statistics();
    void cardNotices_data();
    void cardNotices();
    void cardAvailableSkipsAndShowsNotes();
    void cardBlankNotesHidden();
    void cardDownloadAndPause();
    void badgeShowsEachPhase_data();
    void badgeShowsEachPhase();
    void badgeAfterManualCheck();
    void progressThatChangesNothingIsSkipped();
    void installButtonsWaitForTheRecheck();
    void installWiresBadgeCardAndTray();
    void noRestartWithoutSelfUpdate();
    void restartQuestionFollowsTheRecordings();
    void versionTextsDropOneLeadingV_data();
    void versionTextsDropOneLeadingV();
    void noUpdateLocationIsNoNetworkFault();
    void longVersionIsElidedInTheBadge();
    void cardKeepsThePageStill();

private:
    std::unique_ptr<UpdateStage> m_stage;
    std::unique_ptr<QObject> m_owner;
};

void TestUpdateUi::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to 127.0.0.1, and no automatic checks
    applyApplicationIdentity(true);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    m_stage = std::make_unique<UpdateStage>();
    QVERIFY2(m_stage->isValid(), "minisign or the loopback server failed");
}

void TestUpdateUi::init()
{
    m_owner = std::make_unique<QObject>();
    m_stage->setNotes(QStringLiteral("- 录制更稳定\n- 修复托盘菜单"));
    QSettings(QString::fromLatin1(kOrganisationName), QCoreApplication::applicationName()).clear();
}

void TestUpdateUi::statistics_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("eta");
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<QString>("text");
    const qint64 mib = 1024 * 1024;
    QTest::newRow("59 s") << mib << 2 * mib << 524288.0 << 59LL << true << "1.0 MB / 2.0 MB  ·  512.0 kB/s  ·  剩 59 秒";
    QTest::newRow("60 s") << mib << 2 * mib << 524288.0 << 60LL << true << "1.0 MB / 2.0 MB  ·  512.0 kB/s  ·  剩 1 分";
    QTest::newRow("61 s") << mib << 2 * mib << 524288.0 << 61LL << true << "1.0 MB / 2.0 MB  ·  512.0 kB/s  ·  剩 2 分";
    QTest::newRow("3599 s") << mib << 2 * mib << 524288.0 << 3599LL << true << "1.0 MB / 2.0 MB  ·  512.0 kB/s  ·  剩 60 分";
    QTest::newRow("3600 s") << mib << 2 * mib << 524288.0 << 3600LL << true << "1.0 MB / 2.0 MB  ·  512.0 kB/s  ·  剩 >1 小时";
    QTest::newRow("0 s left") << 2 * mib << 2 * mib << 1024.0 << 0LL << true << "2.0 MB / 2.0 MB  ·  1.0 kB/s  ·  剩 0 秒";
    QTest::newRow("no total: speed only") << mib << 0LL << 2048.0 << -1LL << true << "2.0 kB/s";
    QTest::newRow("no speed yet") << 0LL << 2 * mib << 0.0 << -1LL << true << "0 bytes / 2.0 MB";
    QTest::newRow("paused: sizes only") << mib << 2 * mib << 524288.0 << 60LL << false << "1.0 MB / 2.0 MB";
    QTest::newRow("nothing known") << 0LL << 0LL << 0.0 << -1LL << false << "";
}

void TestUpdateUi::statistics()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(double, speed);
    QFETCH(qint64, eta);
    QFETCH(bool, downloading);
    QFETCH(QString, text);
    QCOMPARE(UpdateCardController::statsText(received, total, speed, eta, downloading), text);
}

void TestUpdateUi::cardNotices_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("statusPattern");
    QTest::addColumn<bool>("error");
    QTest::newRow("nothing newer") << "/current.json" << "已是最新版本 · 上次检查 今天 \\d\\d:\\d\\d" << false;
    QTest::newRow("check failed") << "/status/500/update.json" << "检查更新失败，请重试 · 上次检查 今天 \\d\\d:\\d\\d" << true;
    // The manifest came and was refused: nothing to do with the network.
    QTest::newRow("manifest refused") << "/refused.json" << "更新清单有误，已拒绝 · 上次检查 今天 \\d\\d:\\d\\d" << true;
}

// A manual check from the card's button, and what its status line keeps afterwards.
void TestUpdateUi::cardNotices()
{
    QFETCH(QString, manifest);
    QFETCH(QString, statusPattern);
    QFETCH(bool, error);
    m_stage->server().setFile("/refused.json", R"({"version":"9.9.9","size":-5})");
    UpdateService* service = m_stage->makeService(m_owner.get(), manifest);
    CardUnderTest card(service);
    QCOMPARE(card.status(), QStringLiteral("还没有检查过"));
    QCOMPARE(card.main()->text(), QStringLiteral("检查更新"));
    QVERIFY(!card.secondary()->isVisible());
    card.main()->click();
    QCOMPARE(card.status(), QStringLiteral("正在检查更新…"));
    QVERIFY(!card.main()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Idle, 30000);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(statusPattern)).match(card.status()).hasMatch(),
             qPrintable(card.status()));
    const Palette& p = UiStyle::palette();
    QVERIFY2(card.statusLabel()->styleSheet().contains(error ? p.danger : p.faint), qPrintable(card.statusLabel()->styleSheet()));
    QCOMPARE(card.statusLabel()->toolTip().isEmpty(), !error);
    QVERIFY(!card.notes()->isVisible());
    if (error) {
        // The next click clears the notice before the new check reports.
        card.main()->click();
        QVERIFY(card.statusLabel()->toolTip().isEmpty());
        QVERIFY(!card.statusLabel()->styleSheet().contains(p.danger));
    }
}

void TestUpdateUi::cardAvailableSkipsAndShowsNotes()
{
    UpdateService* service = m_stage->serviceIn(Phase::Available, m_owner.get());
    QVERIFY(service);
    CardUnderTest card(service);
    QCOMPARE(card.status(), QStringLiteral("发现新版本 v9.9.9"));
    QCOMPARE(card.main()->text(), QStringLiteral("立即下载"));
    QCOMPARE(card.secondary()->text(), QStringLiteral("跳过此版本"));
    QVERIFY(card.secondary()->isVisible());
    QVERIFY(card.notes()->isVisible());
    QCOMPARE(card.notes()->text(), QStringLiteral("更新内容：\n- 录制更稳定\n- 修复托盘菜单"));
    QCOMPARE(card.notes()->textFormat(), Qt::PlainText);

    card.secondary()->click();
    QCOMPARE(service->phase(), Phase::Available);
    QCOMPARE(card.status(), QStringLiteral("已跳过 v9.9.9，不再自动提醒"));
    QSettings native(QString::fromLatin1(kOrganisationName), QCoreApplication::applicationName());
    native.sync();
    QCOMPARE(native.value(QStringLiteral("update/skippedVersion")).toString(), QStringLiteral("9.9.9"));

    // A package that fails its checks comes back to Available with the reason in danger.
    m_stage->server().setFile("/update.json", m_stage->manifest(m_stage->server().url(QStringLiteral("/bad")), QString()));
    m_stage->server().setFile("/bad", QByteArray(int(UpdateStage::kPackageSize), 'x'));
    service->checkManually(); // the version stays; the package now comes from /bad
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    card.main()->click();
    // A refusal after a complete download is no download failure.
    QTRY_VERIFY_WITH_TIMEOUT(card.status().startsWith(QStringLiteral("安装包校验未通过：")), 30000);
    QCOMPARE(service->phase(), Phase::Available);
    QVERIFY(card.status().size() > QStringLiteral("安装包校验未通过：").size());
    QVERIFY(card.statusLabel()->styleSheet().contains(UiStyle::palette().danger));
}

void TestUpdateUi::cardBlankNotesHidden()
{
    m_stage->setNotes(QStringLiteral("  \n\t  "));
    UpdateService* service = m_stage->serviceIn(Phase::Available, m_owner.get());
    QVERIFY(service);
    CardUnderTest card(service);
    QCOMPARE(card.status(), QStringLiteral("发现新版本 v9.9.9"));
    QVERIFY(!card.notes()->isVisible());
}

void TestUpdateUi::cardDownloadAndPause()
{
    UpdateService* service = m_stage->serviceIn(Phase::Downloading, m_owner.get());
    QVERIFY(service);
    CardUnderTest card(service);
    const Palette& p = UiStyle::palette();
    QCOMPARE(card.status(), QStringLiteral("正在下载新版本 v9.9.9"));
    QCOMPARE(card.main()->text(), QStringLiteral("暂停"));
    QCOMPARE(card.secondary()->text(), QStringLiteral("取消下载"));
    QVERIFY(card.bar()->isVisible());
    QCOMPARE(card.bar()->height(), 6);
    QCOMPARE(card.bar()->value(), 37);
    QVERIFY(card.bar()->styleSheet().contains(QStringLiteral("background:%1").arg(p.surface3)));
    QVERIFY(card.bar()->styleSheet().contains(QStringLiteral("chunk { background:%1").arg(p.primary)));
    QVERIFY2(card.stats()->text().startsWith(QStringLiteral("144.5 kB / 390.6 kB")), qPrintable(card.stats()->text()));

    card.main()->click();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Paused, 30000);
    QCOMPARE(card.status(), QStringLiteral("v9.9.9 下载已暂停，已下载的部分会保留"));
    QCOMPARE(card.main()->text(), QStringLiteral("继续下载"));
    QCOMPARE(card.bar()->value(), 37);
    QVERIFY(card.bar()->styleSheet().contains(QStringLiteral("chunk { background:%1").arg(p.faint)));
    QCOMPARE(card.stats()->text(), QStringLiteral("144.5 kB / 390.6 kB"));

    card.secondary()->click();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    QCOMPARE(card.status(), QStringLiteral("已取消下载"));
    QVERIFY(!card.bar()->isVisible());
}

void TestUpdateUi::badgeShowsEachPhase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("toneToken");
    QTest::addColumn<int>("glyph");
    QTest::addColumn<int>("fill");
    QTest::newRow("idle") << int(Phase::Idle) << "" << "" << "muted" << 0 << 0;
    QTest::newRow("checking") << int(Phase::Checking) << "" << "" << "muted" << 0 << 0;
    QTest::newRow("available") << int(Phase::Available) << "v9.9.9" << "" << "success" << 2 << 0;
    QTest::newRow("downloading") << int(Phase::Downloading) << "v9.9.9" << "37%" << "success" << 2 << 1;
    QTest::newRow("paused") << int(Phase::Paused) << "v9.9.9" << "已暂停 37%" << "success" << 2 << 2;
    QTest::newRow("ready") << int(Phase::Ready) << "v9.9.9 · 重启" << "" << "info" << 3 << 0;
    QTest::newRow("installing") << int(Phase::Installing) << "重启中…" << "" << "info" << 0 << 0;
}

void TestUpdateUi::badgeShowsEachPhase()
{
    QFETCH(int, phase);
    QFETCH(QString, newText);
    QFETCH(QString, percent);
    QFETCH(QString, toneToken);
    QFETCH(int, glyph);
    QFETCH(int, fill);
    UpdateService* service = m_stage->serviceIn(Phase(phase), m_owner.get());
    QVERIFY(service);
    int clicks = 0;
    QWidget host;
    auto* badge = new UpdateBadge([&clicks] { ++clicks; }, &host, service);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const Palette& p = UiStyle::palette();
    const QString tone = toneToken == QLatin1String("muted") ? p.muted : toneToken == QLatin1String("success") ? p.success : p.info;
    QCOMPARE(child<QLabel>(badge, "titleUpdateBadgeCur")->text(), QStringLiteral("v1.0.0"));
    auto* newLabel = child<QLabel>(badge, "titleUpdateBadgeNew");
    QCOMPARE(newLabel->isVisible(), !newText.isEmpty());
    if (!newText.isEmpty()) {
        QCOMPARE(newLabel->text(), newText);
        QVERIFY(newLabel->styleSheet().contains(UiStyle::color(tone).name()));
    }
    auto* pct = child<QLabel>(badge, "titleUpdateBadgePct");
    QCOMPARE(pct->isVisible(), !percent.isEmpty());
    QCOMPARE(pct->text(), percent);
    QCOMPARE(badge->tone(), UiStyle::color(tone));
    QCOMPARE(badge->statusGlyph(), glyph);
    QCOMPARE(badge->statusGlyphColor(), UiStyle::color(tone));
    QCOMPARE(int(badge->fill()), fill);
    QCOMPARE(badge->emphasis() == UpdateBadge::Emphasis::Breathing, phase == Phase::Ready);
    const bool clickable = phase != Phase::Checking && phase != Phase::Installing;
    QTest::mouseClick(badge, Qt::LeftButton);
    if (phase == Phase::Idle) {
        QCOMPARE(service->phase(), Phase::Checking); // a click in Idle checks
        QCOMPARE(clicks, 0);
    } else {
        QCOMPARE(clicks, clickable ? 1 : 0);
    }
}

// A check from the badge that finds nothing leaves its result as the Idle tooltip until the next
// click; hovering in Idle turns the running version to ink.
void TestUpdateUi::badgeAfterManualCheck()
{
    UpdateService* service = m_stage->makeService(m_owner.get(), QStringLiteral("/current.json"));
    QWidget host;
    auto* badge = new UpdateBadge({}, &host, service);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(badge->toolTip(), QStringLiteral("当前版本 v1.0.0，点击检查更新"));
    QTest::mouseClick(badge, Qt::LeftButton);
    QCOMPARE(badge->toolTip(), QStringLiteral("正在检查更新…"));
    QCOMPARE(badge->motion(), UpdateBadge::Motion::Spin);
    QTRY_COMPARE_WITH_TIMEOUT(badge->toolTip(), QStringLiteral("已是最新版本 v1.0.0，点击再次检查"), 30000);
    QCOMPARE(badge->motion(), UpdateBadge::Motion::None);

    const Palette& p = UiStyle::palette();
    auto* current = child<QLabel>(badge, "titleUpdateBadgeCur");
    QVERIFY(current->styleSheet().contains(p.muted));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), badge->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(badge, &enter);
    QVERIFY(current->styleSheet().contains(p.ink));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(badge, &leave);
    QVERIFY(current->styleSheet().contains(p.muted));

    // A failed check says what failed, a redirect loop as such, not as the network; a click
    // clears the message first.
    UpdateService* failing = m_stage->makeService(m_owner.get(), QStringLiteral("/status/500/update.json"));
    auto* second = new UpdateBadge({}, &host, failing);
    QTest::mouseClick(second, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(second->toolTip(), QStringLiteral("检查更新失败：更新服务器没有给出更新清单：服务器出错（HTTP 500），点击重试"), 30000);
    UpdateService* looping = m_stage->makeService(m_owner.get(), QStringLiteral("/loop/update.json"));
    auto* looped = new UpdateBadge({}, &host, looping);
    QTest::mouseClick(looped, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(looped->toolTip(), QStringLiteral("检查更新失败：更新服务器没有给出更新清单：服务器重定向次数过多，点击重试"), 30000);

    // A manifest that came and was refused is told as such, with why.
    m_stage->server().setFile("/refused.json", R"({"version":"9.9.9","size":"1099511627776"})");
    UpdateService* refusing = m_stage->makeService(m_owner.get(), QStringLiteral("/refused.json"));
    auto* third = new UpdateBadge({}, &host, refusing);
    QTest::mouseClick(third, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(third->toolTip(),
        QStringLiteral("更新服务器给出的更新清单有误，已拒绝（更新清单格式错误：安装包大小（size）不是数字），点击重试"), 30000);
}

// A download reports progress many times a second: the badge, the card and the tray entry
// rebuild only when a shown percentage changes.
void TestUpdateUi::progressThatChangesNothingIsSkipped()
{
    UpdateService* service = m_stage->serviceIn(Phase::Downloading, m_owner.get());
    QVERIFY(service);
    QWidget host;
    auto* badge = new UpdateBadge({}, &host, service);
    QMenu menu;
    QAction* action = menu.addAction(QString());
    updateui::applyTrayAction(action, service);
    QSignalSpy actionChanged(action, &QAction::changed);
    const int before = badge->applyCount();
    for (int i = 0; i < 20; ++i) {
        emit service->phaseChanged(Phase::Downloading, 37);
        emit service->downloadStats(UpdateStage::kStallBytes, UpdateStage::kPackageSize, 1000.0, 10);
    }
    QCOMPARE(badge->applyCount(), before);
    QCOMPARE(actionChanged.count(), 0);
    emit service->phaseChanged(Phase::Downloading, 38);
    QCOMPARE(badge->applyCount(), before + 1);
    QCOMPARE(child<QLabel>(badge, "titleUpdateBadgePct")->text(), QStringLiteral("38%"));
}

// While the ready package is checked again before installing, "立即重启更新" and the tray entry
// are disabled, so a second click starts nothing; they come back when the check ends.
void TestUpdateUi::installButtonsWaitForTheRecheck()
{
    int launches = 0;
    UpdateService* service = m_stage->makeService(m_owner.get(), QStringLiteral("/update.json"), [&launches](const QString&) {
        ++launches;
        return false; // the installer did not start: back to Ready
    });
    service->checkManually();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    service->downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 30000);

    CardUnderTest card(service);
    QMenu menu;
    QAction* action = menu.addAction(QString());
    updateui::applyTrayAction(action, service);
    connect(service, &UpdateService::phaseChanged, action, [action, service] { updateui::applyTrayAction(action, service); });
    QCOMPARE(card.status(), QStringLiteral("新版本 v9.9.9 已下载并通过校验，重启即可安装"));
    QCOMPARE(card.main()->text(), QStringLiteral("立即重启更新"));
    QCOMPARE(action->text(), QStringLiteral("重启更新到 v9.9.9"));
    QVERIFY(card.main()->isEnabled() && action->isEnabled());

    int verifyingReports = 0;
    connect(service, &UpdateService::phaseChanged, m_owner.get(), [&] {
        if (!service->isVerifying())
            return;
        ++verifyingReports;
        QVERIFY(!card.main()->isEnabled());
        QVERIFY(!action->isEnabled());
        card.main()->click(); // a second click while the check runs
        action->trigger();
    });
    ModalAnswer answer;
    answer.answerNext(QMessageBox::Yes);
    card.main()->click();
    QTRY_VERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("重启更新"));
    QCOMPARE(answer.text, QStringLiteral("将关闭 Orvanta 并安装新版本 v9.9.9,装好后自动重新打开。"));
    QVERIFY(answer.hadParent);
    QTRY_COMPARE_WITH_TIMEOUT(launches, 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 30000);
    QCOMPARE(verifyingReports, 1);
    QCOMPARE(launches, 1);
    QVERIFY(card.main()->isEnabled() && action->isEnabled());
    // The failed start is said, in danger, and another try stays offered.
    QCOMPARE(card.status(), QStringLiteral("安装失败：无法换上新版本的程序文件，已下载的安装包仍保留，可以再试一次（详情见日志）"));
    QVERIFY(card.statusLabel()->styleSheet().contains(UiStyle::palette().danger));
    QCOMPARE(card.main()->text(), QStringLiteral("立即重启更新"));
}

// installUpdateUi against the process-wide service in development mode: no card before it, then
// the card, the badge and the tray entry, with the busy check of a recording.
void TestUpdateUi::installWiresBadgeCardAndTray()
{
    DbusSession bus;
    if (!DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    QVERIFY2(bus.start(&error) && bus.startKeyring(&error), qPrintable(error));
    MockUpdateServer& server = m_stage->server();
    qputenv("ORVANTA_CLOUD_OVERRIDE", server.url(QString()).toUtf8());
    qputenv("ORVANTA_UPDATE_PUBLIC_KEY", m_stage->publicKeyBase64().toUtf8());
    {
        SettingsView before;
        QVERIFY(!child<SettingCard>(&before, "aboutUpdateCard"));
    }
    QVERIFY(updateui::busyActivity().isEmpty()); // no tray yet

    int aboutOpened = 0;
    installUpdateUi([&aboutOpened] { ++aboutOpened; });
    UpdateService* service = UpdateService::instance();
    QVERIFY(service->busyActivityProvider);

    SettingsView view;
    QVERIFY(child<SettingCard>(&view, "aboutUpdateCard"));
    QVERIFY(child<QPushButton>(&view, "aboutUpdateMainButton"));

    OrvantaTray tray;
    QAction* action = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->objectName() == QLatin1String("orVantaTrayMenu"))
            action = menu->findChild<QAction*>(QStringLiteral("orVantaTrayUpdateAction"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("检查更新"));
    QVERIFY(action->isEnabled());

    // Idle: the entry checks.
    action->trigger();
    QCOMPARE(action->text(), QStringLiteral("正在检查更新…"));
    QVERIFY(!action->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    QCOMPARE(action->text(), QStringLiteral("发现新版本 v9.9.9…"));
    // Available: the entry opens the About page.
    action->trigger();
    QCOMPARE(aboutOpened, 1);

    // A development build does not update itself: nothing offers to download or to restart, and
    // the card says how to update instead.
    QVERIFY(!service->isEnabled());
    auto* mainButton = child<QPushButton>(&view, "aboutUpdateMainButton");
    auto* status = child<QLabel>(&view, "aboutUpdateStatusLabel");
    const QString hint = QStringLiteral("开发版本不会自行更新：请用新版本的源码重新构建");
    QVERIFY(mainButton->isHidden());
    QCOMPARE(status->text(), QStringLiteral("发现新版本 v9.9.9。") + hint);
    // The program's own service checks a package's content before calling it ready: the stage's
    // package is no release archive.
    service->downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Available && !service->isVerifying(), 30000);
    QVERIFY2(status->text().startsWith(QStringLiteral("安装包校验未通过：安装包内容不对（")), qPrintable(status->text()));

    // A recording under way: the confirmation, with no parent window, opens with the warning.
    tray.setRecordingState(services::RecordingState::Paused);
    QCOMPARE(updateui::busyActivity(), QStringLiteral("正在录制"));
    ModalAnswer answer;
    answer.answerNext(QMessageBox::Cancel);
    updateui::confirmAndInstall(nullptr, service);
    QTRY_VERIFY(answer.seen);
    QVERIFY(!answer.hadParent);
    QCOMPARE(answer.text, QStringLiteral("正在录制。重启会中断当前录制。\n\n将关闭 Orvanta 并安装新版本 v9.9.9,装好后自动重新打开。"));
    QCOMPARE(service->phase(), Phase::Available); // Cancel changes nothing
    tray.setRecordingState(services::RecordingState::Idle);
    QVERIFY(updateui::busyActivity().isEmpty());
}

// Where the program does not update itself, a ready package is offered neither by the card nor by
// the tray entry: the card says how to update by hand, the entry leads to the About page.
void TestUpdateUi::noRestartWithoutSelfUpdate()
{
    int launches = 0;
    UpdateService* service = m_stage->makeService(m_owner.get(), QStringLiteral("/update.json"), [&launches](const QString&) {
        ++launches;
        return true;
    }, false);
    service->checkManually();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    service->downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 30000);
    CardUnderTest card(service);
    QAction action;
    updateui::applyTrayAction(&action, service);
    QCOMPARE(card.status(), QStringLiteral("新版本 v9.9.9 已下载并通过校验。这份 Orvanta 不会自行更新，请到官网下载新版本手动安装"));
    QVERIFY(card.main()->isHidden());
    QVERIFY(!card.secondary()->isVisible());
    QCOMPARE(action.text(), QStringLiteral("发现新版本 v9.9.9…"));
    QVERIFY(action.isEnabled());
    QCOMPARE(service->phase(), Phase::Ready);
    QCOMPARE(launches, 0);
}

// The restart question stays up without holding anything and follows the recordings: it never
// cuts one that started after it was put, and stops warning of one that has ended.
void TestUpdateUi::restartQuestionFollowsTheRecordings()
{
    int launches = 0;
    UpdateService* service = m_stage->makeService(m_owner.get(), QStringLiteral("/update.json"), [&launches](const QString&) {
        ++launches;
        return true;
    });
    service->checkManually();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    service->downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 30000);
    OrvantaTray tray;
    QMenu menu;
    updateui::addTrayEntry(&tray, &menu, service, {});
    const QString plain = QStringLiteral("将关闭 Orvanta 并安装新版本 v9.9.9,装好后自动重新打开。");
    const QString warned = QStringLiteral("正在录制。重启会中断当前录制。\n\n") + plain;
    const auto question = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };

    // Put while nothing records. From a timer, whatever loop the question waits in: an AI client
    // starts a recording, then the user clicks 是 if the question is still there.
    QString shown;
    auto* poll = new QTimer(m_owner.get());
    connect(poll, &QTimer::timeout, m_owner.get(), [&, poll] {
        QMessageBox* box = question();
        if (!box || !box->isVisible())
            return;
        poll->stop();
        shown = box->text();
        tray.setRecordingState(services::RecordingState::Starting);
        if (box->isVisible())
            box->button(QMessageBox::Yes)->click();
    });
    poll->start(20);
    updateui::confirmAndInstall(nullptr, service);
    QTRY_COMPARE(shown, plain);
    QTRY_VERIFY(!question());
    QVERIFY(!service->isVerifying());
    QCOMPARE(service->phase(), Phase::Ready);
    QCOMPARE(launches, 0);

    // Put during a recording: it warns until that recording has ended, then stays without the
    // warning; the next recording takes it away.
    tray.setRecordingState(services::RecordingState::Recording);
    updateui::confirmAndInstall(nullptr, service);
    QPointer<QMessageBox> box = question();
    QVERIFY(box);
    QVERIFY(!box->parentWidget());
    QCOMPARE(box->text(), warned);
    tray.setRecordingState(services::RecordingState::Stopping);
    QCOMPARE(box->text(), warned);
    tray.setRecordingState(services::RecordingState::Idle);
    QCOMPARE(box->text(), plain);
    QVERIFY(box->isVisible());
    tray.setRecordingState(services::RecordingState::Starting);
    QTRY_VERIFY(!box);
    QCOMPARE(launches, 0);

    // 是 while the recording it warned of runs: the user chose to cut that one.
    tray.setRecordingState(services::RecordingState::Recording);
    updateui::confirmAndInstall(nullptr, service);
    box = question();
    QVERIFY(box);
    QCOMPARE(box->text(), warned);
    box->button(QMessageBox::Yes)->click();
    QTRY_COMPARE_WITH_TIMEOUT(launches, 1, 30000);
    tray.setRecordingState(services::RecordingState::Idle);
}

void TestUpdateUi::versionTextsDropOneLeadingV_data()
{
    QTest::addColumn<QString>("version"); // as the manifest writes it
    QTest::newRow("v9.9.9") << "v9.9.9";
    QTest::newRow("V9.9.9") << "V9.9.9";
    QTest::newRow("9.9.9") << "9.9.9";
}

// Every text puts its own "v" before the version: one of the manifest's is dropped for display,
// while the service and the stored skip keep the manifest's text.
void TestUpdateUi::versionTextsDropOneLeadingV()
{
    QFETCH(QString, version);
    MockUpdateServer& server = m_stage->server();
    server.setFile("/versioned.json", m_stage->manifest(server.url(QStringLiteral("/pkg")), QStringLiteral("notes"), version),
                   "application/json");
    UpdateService* service = m_stage->makeService(m_owner.get(), QStringLiteral("/versioned.json"));
    service->checkManually();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    QCOMPARE(service->availableVersion(), version);

    CardUnderTest card(service);
    QWidget host;
    auto* badge = new UpdateBadge({}, &host, service);
    QMenu menu;
    QAction* action = menu.addAction(QString());
    updateui::applyTrayAction(action, service);
    QCOMPARE(card.status(), QStringLiteral("发现新版本 v9.9.9"));
    QCOMPARE(child<QLabel>(badge, "titleUpdateBadgeNew")->text(), QStringLiteral("v9.9.9"));
    QCOMPARE(badge->toolTip(), QStringLiteral("发现新版本 v9.9.9，点击查看更新内容"));
    QCOMPARE(action->text(), QStringLiteral("发现新版本 v9.9.9…"));

    card.secondary()->click(); // skip
    QCOMPARE(card.status(), QStringLiteral("已跳过 v9.9.9，不再自动提醒"));
    QVERIFY(service->isVersionSkipped(version));

    service->downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 30000);
    QCOMPARE(card.status(), QStringLiteral("新版本 v9.9.9 已下载并通过校验，重启即可安装"));
    QCOMPARE(child<QLabel>(badge, "titleUpdateBadgeNew")->text(), QStringLiteral("v9.9.9 · 重启"));
    updateui::applyTrayAction(action, service);
    QCOMPARE(action->text(), QStringLiteral("重启更新到 v9.9.9"));
    ModalAnswer answer;
    answer.answerNext(QMessageBox::Cancel);
    updateui::confirmAndInstall(card.card.get(), service);
    QTRY_VERIFY(answer.seen);
    QCOMPARE(answer.text, QStringLiteral("将关闭 Orvanta 并安装新版本 v9.9.9,装好后自动重新打开。"));
}

// A build without an update location says so on the card and the badge, in no error colour,
// instead of blaming the network.
void TestUpdateUi::noUpdateLocationIsNoNetworkFault()
{
    QTemporaryDir cache;
    UpdateService::Config config; // no manifest URL, as a default build
    config.cacheDirOverride = cache.path();
    auto* service = new UpdateService(std::move(config), m_owner.get());
    QVERIFY(!service->hasUpdateLocation());
    CardUnderTest card(service);
    card.main()->click();
    QCOMPARE(card.status(), QStringLiteral("没有配置更新地址 · 还没有检查过"));
    QVERIFY(card.statusLabel()->styleSheet().contains(UiStyle::palette().faint));
    QVERIFY(card.statusLabel()->toolTip().isEmpty());

    QWidget host;
    auto* badge = new UpdateBadge({}, &host, service);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTest::mouseClick(badge, Qt::LeftButton);
    QCOMPARE(badge->toolTip(), QStringLiteral("没有配置更新地址"));
}

// The service takes versions of up to 64 characters: the badge cuts one in the middle and stays
// within its width, uncut letters; the tooltip names it whole.
void TestUpdateUi::longVersionIsElidedInTheBadge()
{
    const QString version = QStringLiteral("9.9.9-") + QString(58, QLatin1Char('W'));
    QCOMPARE(version.size(), 64);
    MockUpdateServer& server = m_stage->server();
    server.setFile("/long.json", m_stage->manifest(server.url(QStringLiteral("/pkg")), QStringLiteral("notes"), version),
                   "application/json");
    UpdateService* service = m_stage->makeService(m_owner.get(), QStringLiteral("/long.json"));
    service->checkManually();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);

    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* badge = new UpdateBadge({}, &host, service);
    layout->addWidget(badge);
    layout->addStretch();
    host.resize(960, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto* label = child<QLabel>(badge, "titleUpdateBadgeNew");
    QVERIFY2(badge->width() <= UpdateBadge::kMaxWidth, qPrintable(QString::number(badge->width())));
    QVERIFY(label->text().startsWith(QStringLiteral("v9.9.9-W")));
    QVERIFY(label->text().contains(QChar(0x2026)));
    QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(QStringLiteral("%1 > %2").arg(label->sizeHint().width()).arg(label->width())));
    QVERIFY(badge->toolTip().contains(QStringLiteral("v") + version));
}

// The card's buttons disable or hide themselves while they have the focus; the page around the
// card, scrolled to the top, must not jump to the next focusable widget at its bottom.
void TestUpdateUi::cardKeepsThePageStill()
{
    int launches = 0;
    UpdateService* service = m_stage->makeService(m_owner.get(), QStringLiteral("/update.json"), [&launches](const QString&) {
        ++launches;
        return false;
    });
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* card = new SettingCard(page, QStringLiteral("aboutUpdateCard"));
    new UpdateCardController(card, service);
    column->addWidget(card);
    column->addSpacing(1600);
    auto* bottomLink = new QPushButton(QStringLiteral("查看开源许可清单"), page);
    column->addWidget(bottomLink);
    area.setWidget(page);
    area.setFixedSize(640, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QScrollBar* scroll = area.verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), 0);
    auto* main = child<QPushButton>(page, "aboutUpdateMainButton");
    // The window's focus widget, whether or not the window is active: what a disabled button
    // hands on.
    const auto focused = [&area] { return area.window()->focusWidget(); };

    // 检查更新: the button disables itself while the check runs.
    main->setFocus(Qt::MouseFocusReason);
    QCOMPARE(focused(), main);
    main->click();
    QVERIFY(!main->isEnabled());
    QCOMPARE(scroll->value(), 0);
    QVERIFY(focused() != bottomLink);
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);
    service->downloadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 30000);
    QCOMPARE(scroll->value(), 0);

    // 立即重启更新 → Yes: disabled while the package is checked again.
    main->setFocus(Qt::MouseFocusReason);
    QCOMPARE(focused(), main);
    ModalAnswer answer;
    answer.answerNext(QMessageBox::Yes);
    main->click();
    QTRY_VERIFY(answer.seen);
    QTRY_COMPARE_WITH_TIMEOUT(launches, 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 30000);
    QCOMPARE(scroll->value(), 0);
    QVERIFY(focused() != bottomLink);
}

ORVANTA_XVFB_TEST_MAIN(TestUpdateUi)
#include "tst_update_ui.moc"
