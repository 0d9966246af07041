#pragma once

#include <QDebug>
#include <QString>
#include <QTest>

#include <functional>

// A check of how long something took (a GUI heartbeat, a start-up, a stop). It is the one kind of
// failed check that a test run on a shared machine judges again alone: scripts/rerun-timed.sh
// finds it by the tag its message carries, so a test that holds one is declared with
// orvanta_timed_tests, and every other failed check fails the run as it stands.
//
// A failed bound is told when the block it stands in ends (for a bound in a function's body: when
// the function returns), so that the checks and waits after it are judged in the same run: QtTest
// cuts every QTRY_ wait short once the function has failed, which would turn a late bound into a
// failed wait for something that was coming. A test whose bound and another check fail is not
// judged again.
//
// A bound that holds says so with its figures in one informational line ("[time bound] passed:
// ..."), so that the margins can be read from any run's log; the scripts judge only failed checks.
#define ORVANTA_TIME_BOUND_TAG "[time bound]"

namespace orvanta::test
{

// The verdict of one ORVANTA_TIME_BOUND, given as a failed check when it goes out of scope.
class TimeBoundVerdict
{
public:
    TimeBoundVerdict(bool held, const char* condition, const std::function<QString()>& figures, const char* file,
        int line)
        : m_held(held)
        , m_file(file)
        , m_line(line)
    {
        if (held)
            qInfo().noquote() << QStringLiteral(ORVANTA_TIME_BOUND_TAG " passed: %1 (%2)")
                                     .arg(QString::fromUtf8(condition), figures());
        else
            m_message = QStringLiteral("'%1' returned FALSE. (" ORVANTA_TIME_BOUND_TAG " %2)")
                            .arg(QString::fromUtf8(condition), figures());
    }
    ~TimeBoundVerdict()
    {
        if (!m_held)
            QTest::qFail(qPrintable(m_message), m_file, m_line);
    }
    TimeBoundVerdict(const TimeBoundVerdict&) = delete;
    TimeBoundVerdict& operator=(const TimeBoundVerdict&) = delete;

private:
    bool m_held;
    QString m_message;
    const char* m_file;
    int m_line;
};

} // namespace orvanta::test

#define ORVANTA_TIME_BOUND_JOIN2(a, b) a##b
#define ORVANTA_TIME_BOUND_JOIN(a, b) ORVANTA_TIME_BOUND_JOIN2(a, b)
#define ORVANTA_TIME_BOUND(condition, figures)                                                               \
    const ::orvanta::test::TimeBoundVerdict ORVANTA_TIME_BOUND_JOIN(orvantaTimeBound, __LINE__)(bool(condition), \
        #condition, [&]() -> QString { return (figures); }, __FILE__, __LINE__)
