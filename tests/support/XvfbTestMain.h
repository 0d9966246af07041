#pragma once

#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QStandardPaths>
#include <QtTest>

namespace orvanta::test {

// Runs a widget test class under its own Xvfb (of the given screen, "WxHxD"), with the xcb
// platform for the QApplication the test class lives in.
template <typename TestClass>
int runUnderXvfb(int argc, char** argv, const QString& screen = QStringLiteral("1920x1080x24"))
{
    XvfbServer xvfb(screen);
    QString error;
    if (!xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestClass test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

// For tests that also run where there is no X server to start: the test class is made with
// whether Xvfb and xdotool are installed, and runs on the offscreen platform without them.
template <typename TestClass>
int runWithXvfbIfInstalled(int argc, char** argv)
{
    TestEnv env;
    XvfbServer xvfb;
    const bool haveX = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    if (haveX) {
        QString error;
        if (!xvfb.start(&error)) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", haveX ? "xcb" : "offscreen");
    QGuiApplication app(argc, argv);
    TestClass test(haveX);
    return ::orvanta::test::runTests(&test, argc, argv);
}

} // namespace orvanta::test

// QTEST_MAIN for widget tests that need a real X server: a private test environment, then Xvfb.
#define ORVANTA_XVFB_TEST_MAIN(TestClass)                                                            \
    ORVANTA_TEST_ENTRY(argc, argv)                                                                  \
    {                                                                                                \
        orvanta::test::TestEnv env;                                                                  \
        if (!env.isValid()) {                                                                        \
            qCritical("no temporary folder for the test environment");                               \
            return 1;                                                                                \
        }                                                                                            \
        return orvanta::test::runUnderXvfb<TestClass>(argc, argv);                                   \
    }

// The same for tests that set up their own environment (or need none).
#define ORVANTA_XVFB_ONLY_TEST_MAIN(TestClass)                                                       \
    ORVANTA_TEST_ENTRY(argc, argv) { return orvanta::test::runUnderXvfb<TestClass>(argc, argv); }

#define ORVANTA_XVFB_IF_INSTALLED_TEST_MAIN(TestClass)                                              \
    ORVANTA_TEST_ENTRY(argc, argv) { return orvanta::test::runWithXvfbIfInstalled<TestClass>(argc, argv); }
