#include "update/ui/UpdateUi.h"

#include "ui/main/MainWindow.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/settings/SettingsView.h"
#include "update/ui/UpdateBadge.h"
#include "update/ui/UpdateCardController.h"
#include "update/ui/UpdateUiInternal.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

namespace orvanta
{

namespace
{

QString ui(const char* text)
{
    return QCoreApplication::translate("UpdateUi", text);
}

QPointer<OrvantaTray>& trayRef()
{
    static QPointer<OrvantaTray> tray;
    return tray;
}

} // namespace

namespace updateui
{

QString busyActivity()
{
    const OrvantaTray* tray = trayRef().data();
    if (tray && tray->recordingState() != services::RecordingState::Idle)
        return ui("正在录制");
    return {};
}

void applyTrayAction(QAction* action, UpdateService* service)
{
    const QString v = UpdateService::displayVersion(service->availableVersion());
    QString text;
    bool enabled = true;
    switch (service->phase()) {
    case UpdateService::Idle: text = ui("检查更新"); break;
    case UpdateService::Checking:
        text = ui("正在检查更新…");
        enabled = false;
        break;
    case UpdateService::Available: text = ui("发现新版本 v%1…").arg(v); break;
    case UpdateService::Downloading: text = ui("正在下载更新 v%1…").arg(v); break;
    case UpdateService::Paused: text = ui("更新下载已暂停…"); break;
    case UpdateService::Ready:
        // Without self-update the entry opens the About card, which says how to update by hand.
        if (!service->isEnabled()) {
            text = ui("发现新版本 v%1…").arg(v);
            break;
        }
        text = ui("重启更新到 v%1").arg(v);
        // The package is checked once more before it is installed; a second start must wait.
        enabled = !service->isVerifying();
        break;
    case UpdateService::Installing:
        text = ui("正在安装…");
        enabled = false;
        break;
    default: return;
    }
    // Progress reports arrive many times a second and change nothing here.
    if (action->text() != text)
        action->setText(text);
    if (action->isEnabled() != enabled)
        action->setEnabled(enabled);
}

void confirmAndInstall(QWidget* parent, UpdateService* service)
{
    QString text = ui("将关闭 Orvanta 并安装新版本 v%1,装好后自动重新打开。").arg(UpdateService::displayVersion(service->availableVersion()));
    const QString busy = busyActivity();
    if (!busy.isEmpty())
        text = ui("%1。重启会中断当前录制。\n\n").arg(busy) + text;
    const auto answer = QMessageBox::question(parent, ui("重启更新"), text, QMessageBox::Yes | QMessageBox::Cancel,
                                              QMessageBox::Cancel);
    if (answer == QMessageBox::Yes)
        service->installAndRestart();
}

void addTrayEntry(OrvantaTray* tray, QMenu* menu, UpdateService* service, const std::function<void()>& openAboutPage)
{
    trayRef() = tray;
    QAction* action = menu->addAction(QString());
    action->setObjectName(QStringLiteral("orVantaTrayUpdateAction"));
    applyTrayAction(action, service);
    QObject::connect(service, &UpdateService::phaseChanged, action, [action, service] { applyTrayAction(action, service); });
    QObject::connect(action, &QAction::triggered, action, [service, openAboutPage] {
        switch (service->phase()) {
        case UpdateService::Idle: service->checkManually(); break;
        case UpdateService::Ready:
            if (service->isEnabled()) {
                if (!service->isVerifying())
                    confirmAndInstall(nullptr, service);
                break;
            }
            [[fallthrough]];
        default:
            if (openAboutPage)
                openAboutPage();
        }
    });
    QObject::connect(service, &UpdateService::readyToAnnounce, tray, [tray](const QString& version) {
        tray->showMessage(ui("Orvanta 新版本已就绪"), ui("v%1 已下载,托盘菜单点「重启更新」即可升级").arg(UpdateService::displayVersion(version)),
                          QSystemTrayIcon::Information, 5000);
    });
    QObject::connect(service, &UpdateService::noUpdate, tray, [tray](const QString& current) {
        tray->showMessage(QStringLiteral("Orvanta"), ui("已是最新版本 v%1").arg(current), QSystemTrayIcon::Information, 5000);
    });
    QObject::connect(service, &UpdateService::checkFailed, tray, [tray](const QString& reason) {
        tray->showMessage(ui("检查更新失败"), reason, QSystemTrayIcon::Warning, 5000);
    });
}

} // namespace updateui

void installUpdateUi(std::function<void()> openAboutPage)
{
    UpdateService* service = UpdateService::instance();
    service->busyActivityProvider = &updateui::busyActivity;
    SettingsView::setAboutPageExtension([](SettingCard* card) { new UpdateCardController(card); });
    MainWindow::setTitleBarExtension(
        [openAboutPage](QWidget* parent) -> QWidget* { return new UpdateBadge(openAboutPage, parent); });
    OrvantaTray::setMenuExtension([openAboutPage](OrvantaTray* tray, QMenu* menu) {
        updateui::addTrayEntry(tray, menu, UpdateService::instance(), openAboutPage);
    });
    service->setAutoCheckEnabled(qEnvironmentVariable("ORVANTA_DEV").isEmpty());
}

} // namespace orvanta
