#pragma once

#include <QProcess>
#include <QString>

namespace orvanta::test {

// A small desktop on the test's X server ($DISPLAY): the openbox window manager and an XEmbed
// system tray (trayer) that tray icons dock into. The tray can be started late and killed while
// the program runs, as panels do. Each start waits until the program serves: openbox until it
// marks the root window as managed, trayer until it owns the "_NET_SYSTEM_TRAY_S0" selection.
class TrayDesktop {
public:
    TrayDesktop() = default;
    ~TrayDesktop();
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    // Empty when openbox and trayer are installed, else the missing programs' names.
    static QString missingPrograms();

    bool startWindowManager(QString* error = nullptr);
    bool startTray(QString* error = nullptr);
    // Kills the tray and waits until its selection has no owner.
    void killTray();
    void stop();

    // Whether some client owns the tray selection of screen 0 now.
    static bool trayOwned();

private:
    QProcess m_openbox;
    QProcess m_trayer;
};

} // namespace orvanta::test
