#pragma once
// The `main` of tests that watch the tray icon as a StatusNotifierItem: a private X server and a
// session bus of their own in a temporary home, with a tray host (watcher and notification
// server) started before the application makes any tray icon, since Qt picks the tray back-end
// then, once per process. Without Xvfb or the bus programs the test object runs offscreen and
// skips what needs them. `make(host)` builds the test object; `host` is null offscreen.
#include "support/DbusSession.h"
#include "support/SniHost.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QStandardPaths>
#include <QtTest>

namespace orvanta::test {

template <typename Make> int runWithSniHost(int argc, char** argv, Make make)
{
    TestEnv env;
    XvfbServer xvfb;
    DbusSession bus;
    const bool ready = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() && DbusSession::missingPrograms(false).isEmpty();
    if (ready) {
        QString error;
        if (!xvfb.start(&error) || !bus.start(&error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", ready ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    SniHost host;
    if (ready) {
        QString error;
        if (!host.start(&error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
    }
    const auto test = make(ready ? &host : nullptr);
    return ::orvanta::test::runTests(test.get(), argc, argv);
}

} // namespace orvanta::test
