#pragma once
// The `main` of tests that record like a user's desktop: a private X server with openbox, and a
// PulseAudio server of their own, in a temporary home. Without one of `programs` (or the window
// manager's) the test object runs offscreen and skips what needs them. No session bus: the tray
// takes the XEmbed path. `make(desktop, haveX)` builds the test object once the application
// exists; `desktop` is null offscreen. A test that restarts the sound server takes it as a third
// argument, `make(desktop, haveX, pulse)` (null offscreen too).
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/TrayDesktop.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QStandardPaths>
#include <QtTest>

#include <initializer_list>
#include <memory>
#include <type_traits>

namespace orvanta::test {

template <typename Make>
int runOnRecordingDesktop(int argc, char** argv, std::initializer_list<const char*> programs, Make make)
{
    TestEnv env;
    XvfbServer xvfb;
    std::unique_ptr<TrayDesktop> desktop;
    std::unique_ptr<PulseServer> pulse;
    bool haveX = TrayDesktop::missingPrograms().isEmpty();
    for (const char* program : programs)
        haveX = haveX && !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty();
    if (haveX) {
        QString error;
        pulse = std::make_unique<PulseServer>(env.root() + QStringLiteral("/pulse"));
        desktop = std::make_unique<TrayDesktop>();
        if (!xvfb.start(&error) || !pulse->start(&error) || !desktop->startWindowManager(&error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", haveX ? "xcb" : "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    const auto test = [&] {
        if constexpr (std::is_invocable_v<Make, TrayDesktop*, bool, PulseServer*>)
            return make(desktop.get(), haveX, pulse.get());
        else
            return make(desktop.get(), haveX);
    }();
    return ::orvanta::test::runTests(test.get(), argc, argv);
}

} // namespace orvanta::test
