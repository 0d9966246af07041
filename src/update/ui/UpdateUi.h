#pragma once

#include "core/ConfigManager.h"

#include <QList>

#include <functional>

namespace orvanta
{

// Joins the update service to the windows built after it: the main window's title-bar badge, the
// About page's update card and the tray menu's update entry with its balloons. Gives the service
// its busy check (a recording under way) and switches automatic checks on outside development
// mode. `openAboutPage` brings the settings window's About page up (nothing before the main
// window exists). Call once, after the theme and before any window is built. GUI thread only.
// Returns the update's settings files found damaged and kept as they are this run, for the main
// window's notice (MainWindow::setDamagedSettingsFiles).
QList<SettingsFileDamage> installUpdateUi(std::function<void()> openAboutPage);

} // namespace orvanta
