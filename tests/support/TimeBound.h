#pragma once

#include <QString>
#include <QTest>

// A check of how long something took (a GUI heartbeat, a start-up, a stop). It is the one kind of
// failed check that a test run on a shared machine judges again alone: scripts/rerun-timed.sh
// finds it by the tag its message carries, so a test that holds one is declared with
// orvanta_timed_tests, and every other failed check fails the run as it stands. A failed bound is
// recorded and the function goes on, so that the checks after it are judged in the same run: a
// test whose bound and another check fail is not judged again.
#define ORVANTA_TIME_BOUND_TAG "[time bound]"
#define ORVANTA_TIME_BOUND(condition, figures)                                                                  \
    do {                                                                                                        \
        if (!(condition))                                                                                       \
            QTest::qFail(qPrintable(QStringLiteral("'" #condition "' returned FALSE. (" ORVANTA_TIME_BOUND_TAG " ") \
                             + (figures) + QLatin1Char(')')),                                                   \
                __FILE__, __LINE__);                                                                            \
    } while (false)
