#pragma once

#include "update/UpdateService.h"

#include <QString>

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace orvanta
{

class OrvantaTray;

// The pieces of the update UI behind installUpdateUi, open to its card and its tests.
namespace updateui
{

// "正在录制" while the tray's last recording state is anything but Idle; empty otherwise and
// before a tray has built its menu.
QString busyActivity();
// Text and enabled state of the tray's update entry for the service's phase.
void applyTrayAction(QAction* action, UpdateService* service);
// Asks whether to close and install the ready package (warning about a running recording) and
// installs it on Yes. Returns at once: the question is modal to `parent`'s window alone (none
// when `parent` is null), follows the recordings while it is up (no warning once the one it
// named has ended; withdrawn when one starts) and is withdrawn when the package stops being
// ready. A 是 never cuts a recording that started after the question was put.
void confirmAndInstall(QWidget* parent, UpdateService* service);
// Appends the update entry to the tray's menu and joins the service's balloons to the tray.
void addTrayEntry(OrvantaTray* tray, QMenu* menu, UpdateService* service, const std::function<void()>& openAboutPage);

} // namespace updateui
} // namespace orvanta
