// A failed time bound lets the function go on: the waits and checks after it are judged in the
// same run, and the bound is told with its tag; one that holds is told with its figures too.
// Tried on a child run of a small test class.
#include "support/TimeBound.h"

#include <QProcess>
#include <QTimer>
#include <QtTest>

namespace
{

constexpr char kChildArgument[] = "boundThenWaitChild";

// Run in the child: a bound that fails, a wait for something that comes 200 ms later, a check.
class BoundThenWait : public QObject
{
    Q_OBJECT

private slots:
    void boundThenWaitThenCheck()
    {
        ORVANTA_TIME_BOUND(1 < 2, QStringLiteral("figures of the bound that held"));
        ORVANTA_TIME_BOUND(false, QStringLiteral("figures of the bound"));
        bool ready = false;
        QTimer::singleShot(200, this, [&ready] { ready = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ready, 30000);
        QVERIFY2(false, "the check after the wait");
    }
};

} // namespace

class TestTimeBound : public QObject
{
    Q_OBJECT

private slots:
    void checksAfterAFailedBoundAreJudged();
};

void TestTimeBound::checksAfterAFailedBoundAreJudged()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), orvanta::test::selfArguments({ QString::fromLatin1(kChildArgument) }));
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 1, qPrintable(output));
    // The wait waited and the check after it was judged; the bound is told, tagged.
    QVERIFY2(!output.contains("'ready' returned FALSE"), qPrintable(output));
    QVERIFY2(output.contains("the check after the wait"), qPrintable(output));
    QVERIFY2(output.contains("'false' returned FALSE. ([time bound] figures of the bound)"), qPrintable(output));
    QVERIFY2(output.contains("Totals: 2 passed, 1 failed"), qPrintable(output));
    // A bound that held is told too, with its figures, as information rather than a check.
    QVERIFY2(output.contains(QRegularExpression(
                 R"(^QINFO +: \S+ \[time bound\] passed: 1 < 2 \(figures of the bound that held\)$)",
                 QRegularExpression::MultilineOption)),
        qPrintable(output));
    QVERIFY2(!output.contains("passed: false"), qPrintable(output));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[argc - 1], kChildArgument) == 0) {
        BoundThenWait child;
        return ::orvanta::test::runTests(&child, 1, argv);
    }
    TestTimeBound test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_time_bound.moc"
