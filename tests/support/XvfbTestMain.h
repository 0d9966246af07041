#pragma once

#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QtTest>

// QTEST_MAIN for widget tests that need a real X server: a private test environment and Xvfb,
// then the xcb platform for the QApplication the test class runs in.
#define ORVANTA_XVFB_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv)                                                                  \
    {                                                                                                \
        orvanta::test::TestEnv env;                                                                  \
        orvanta::test::XvfbServer xvfb;                                                              \
        QString error;                                                                               \
        if (!env.isValid() || !xvfb.start(&error)) {                                                 \
            qCritical("%s", qPrintable(error));                                                      \
            return 1;                                                                                \
        }                                                                                            \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                           \
        QApplication app(argc, argv);                                                                \
        TestClass test;                                                                              \
        return QTest::qExec(&test, argc, argv);                                                      \
    }
