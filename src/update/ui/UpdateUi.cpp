/*
 * Ties the update service to the tray's menu entry and balloons, the restart question, and the
 * factories through which the settings page, the title bar and the tray build their update parts.
 * installUpdateUi only registers these; the tray entry appears when the tray runs its menu
 * extension, which also stores the tray in trayRef. Through that shared pointer busyActivity reads
 * the recording state, both for the service and for the restart question. The service's phase
 * decides the entry's text, whether it is enabled and what a click does. From the tray, installing
 * goes through a Yes to the question.
 */
#include "update/ui/UpdateUi.h"

#include "ui/main/MainWindow.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/settings/SettingsView.h"
#include "update/UpdateLog.h"
#include "update/ui/UpdateBadge.h"
#include "update/ui/UpdateCardController.h"
#include "update/ui/UpdateUiInternal.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace orvanta
{

namespace
{

QString ui(const char* text)
{
    return QCoreApplication::translate("UpdateUi", text);
}

// The QPointer turns null when the tray is destroyed, so busyActivity then reports nothing running
// instead of reading a dead object.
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
    // Nothing has been written to the action yet, so a phase not listed above leaves the entry as
    // it was.
    default: return;
    }
    // Progress reports arrive many times a second and change nothing here.
    if (action->text() != text)
        action->setText(text);
    if (action->isEnabled() != enabled)
        action->setEnabled(enabled);
}

namespace
{

// Built from the recording state at the moment of the call, so calling it again after a recording
// ends gives the text without the warning.
QString restartQuestionText(UpdateService* service)
{
    QString text = ui("将关闭 Orvanta 并安装新版本 v%1,装好后自动重新打开。").arg(UpdateService::displayVersion(service->availableVersion()));
    const QString busy = busyActivity();
    if (!busy.isEmpty())
        text = ui("%1。重启会中断当前录制。\n\n").arg(busy) + text;
    return text;
}

} // namespace

void confirmAndInstall(QWidget* parent, UpdateService* service)
{
    // One question at a time: asking again brings it forward.
    static QPointer<QMessageBox> asked;
    // WA_DeleteOnClose below deletes the box, which empties this pointer and lets the next request
    // ask anew.
    if (asked) {
        asked->raise();
        asked->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, ui("重启更新"), restartQuestionText(service),
                                QMessageBox::Yes | QMessageBox::Cancel, parent);
    box->setObjectName(QStringLiteral("updateRestartQuestion"));
    // Pressing Enter without reading must not close the application.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    asked = box;
    // Whether no recording has run at some moment since the question was put: a recording that
    // runs after that was started since, and the question never spoke of it.
    auto idleSeen = std::make_shared<bool>(busyActivity().isEmpty());
    // Copied into the handlers below, which run after this function has returned; the same reason
    // puts idleSeen behind a shared pointer.
    const auto withdraw = [box](const char* why) {
        if (!box->isVisible())
            return; // answered or withdrawn already
        qCInfo(norvUpdate()).noquote() << "Restart question withdrawn:" << why;
        // Unanswered: closing it answers nothing.
        box->blockSignals(true);
        box->close();
    };
    if (OrvantaTray* tray = trayRef().data()) {
        // With the box as context, this connection ends when the box is deleted.
        QObject::connect(tray, &OrvantaTray::recordingStateChanged, box, [box, service, idleSeen, withdraw](services::RecordingState state) {
            if (state == services::RecordingState::Idle) {
                // The recording it warned of has ended: nothing is cut any more.
                *idleSeen = true;
                box->setText(restartQuestionText(service));
            } else if (*idleSeen) {
                // While *idleSeen is still false, a state other than Idle belongs to the recording
                // the question named, so the box stays. Example: asked during a recording, the
                // flag is false; that recording ends and sets it to true; the next one to start
                // withdraws the question.
                withdraw("a recording started");
            }
        });
    }
    QObject::connect(service, &UpdateService::phaseChanged, box, [box, service, withdraw] {
        if (service->phase() != UpdateService::Ready)
            withdraw("the package is no longer ready");
    });
    // For standard buttons the argument is the button's own value, and Escape arrives as Cancel. A
    // Yes while the recording named in the question still runs goes through, because *idleSeen is
    // false then.
    QObject::connect(box, &QDialog::finished, service, [service, idleSeen](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        // Checked again as the answer comes: a recording started since the question was put is
        // never cut by it.
        if (*idleSeen && !busyActivity().isEmpty()) {
            qCInfo(norvUpdate()) << "Restart not started: a recording began after the question";
            return;
        }
        service->installAndRestart();
    });
    box->open();
}

void addTrayEntry(OrvantaTray* tray, QMenu* menu, UpdateService* service, const std::function<void()>& openAboutPage)
{
    // From here on busyActivity and confirmAndInstall follow this tray; a tray built later takes
    // its place.
    trayRef() = tray;
    QAction* action = menu->addAction(QString());
    action->setObjectName(QStringLiteral("orVantaTrayUpdateAction"));
    // phaseChanged reports only later changes, so the current phase is applied by hand once.
    applyTrayAction(action, service);
    QObject::connect(service, &UpdateService::phaseChanged, action, [action, service] { applyTrayAction(action, service); });
    // The callback is captured by value, since the reference parameter need not outlive this call.
    // The phase is read at the click, not when the entry was built.
    QObject::connect(action, &QAction::triggered, action, [service, openAboutPage] {
        switch (service->phase()) {
        case UpdateService::Idle: service->checkManually(); break;
        case UpdateService::Ready:
            if (service->isEnabled()) {
                if (!service->isVerifying())
                    confirmAndInstall(nullptr, service);
                break;
            }
            // Ready without self-update joins the phases that open the About page, matching the
            // text applyTrayAction gives it.
            [[fallthrough]];
        default:
            // Calling an empty std::function would throw.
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

QList<SettingsFileDamage> installUpdateUi(std::function<void()> openAboutPage)
{
    UpdateService* service = UpdateService::instance();
    service->busyActivityProvider = &updateui::busyActivity;
    // The pointer can be dropped because the card is the controller's parent and deletes it.
    SettingsView::setAboutPageExtension([](SettingCard* card) { new UpdateCardController(card); });
    MainWindow::setTitleBarExtension(
        [openAboutPage](QWidget* parent) -> QWidget* { return new UpdateBadge(openAboutPage, parent); });
    OrvantaTray::setMenuExtension([openAboutPage](OrvantaTray* tray, QMenu* menu) {
        updateui::addTrayEntry(tray, menu, UpdateService::instance(), openAboutPage);
    });
    // Any non-empty value switches automatic checks off: ORVANTA_DEV=0 counts as development mode
    // just as ORVANTA_DEV=1 does.
    service->setAutoCheckEnabled(qEnvironmentVariable("ORVANTA_DEV").isEmpty());
    if (!service->settingsDamaged())
        return {};
    return { SettingsFileDamage { UpdateService::settingsPath(), service->settingsDamageReason() } };
}

} // namespace orvanta
