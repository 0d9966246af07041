#include "fs/PoolJob.h"

#include <QtTest>

#include <QAtomicInt>
#include <QProcess>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

using namespace orvanta::fs;

namespace
{

constexpr char kPoolExitChild[] = "ORVANTA_POOL_JOB_EXIT_CHILD";
constexpr int kPoolWait = 30000;

// How long the first job of an order waits for the second to start beside it. The second starts
// within this only if the order is missing; in order, the wait always runs out.
constexpr int kPoolOverlapWindowMs = 2000;

} // namespace

class TestPoolJob : public QObject
{
    Q_OBJECT

private slots:
    void answersComeOnTheGuiThreadInOrderPerKey();
    void jobsOfOneOrderNeverOverlap();
    void differentOrdersRunSideBySide();
    void answerWithoutItsContextIsDropped();
    void jobQueuedAsTheApplicationGoesIsDropped();
};

// Many jobs under two orders and some under none: each order's answers come on the GUI thread in
// the order queued, and a typed job hands its value over.
void TestPoolJob::answersComeOnTheGuiThreadInOrderPerKey()
{
    constexpr int kJobs = 100;
    auto answered = std::make_shared<std::array<QList<int>, 2>>();
    auto offThread = std::make_shared<QAtomicInt>();
    auto values = std::make_shared<QList<int>>();
    QObject context;
    for (int i = 0; i < kJobs; ++i) {
        for (int key = 0; key < 2; ++key) {
            runOnPoolInOrder(&context, QStringLiteral("key%1").arg(key), [answered, offThread, key, i]() -> PoolAnswer {
                if (QThread::currentThread() == qApp->thread())
                    offThread->ref();
                QThread::yieldCurrentThread();
                return [answered, key, i] {
                    if (QThread::currentThread() == qApp->thread())
                        (*answered)[key].append(i);
                };
            });
        }
        runOnPool(&context, [i] { return i * 2; }, [values](int value) { values->append(value); });
    }
    QTRY_COMPARE_WITH_TIMEOUT((*answered)[0].size() + (*answered)[1].size() + values->size(), 3 * kJobs, kPoolWait);
    QCOMPARE(offThread->loadRelaxed(), 0);
    QList<int> expected;
    for (int i = 0; i < kJobs; ++i)
        expected.append(i);
    QCOMPARE((*answered)[0], expected);
    QCOMPARE((*answered)[1], expected);
    std::sort(values->begin(), values->end());
    QCOMPARE(values->first(), 0);
    QCOMPARE(values->last(), 2 * (kJobs - 1));
}

// The first job waits for the second to start: without the order it would, and they would overlap.
void TestPoolJob::jobsOfOneOrderNeverOverlap()
{
    QVERIFY(QThreadPool::globalInstance()->maxThreadCount() >= 2);
    auto inside = std::make_shared<QAtomicInt>();
    auto overlaps = std::make_shared<QAtomicInt>();
    auto secondStarted = std::make_shared<QSemaphore>();
    auto answers = std::make_shared<QStringList>();
    QObject context;
    auto enter = [inside, overlaps] {
        if (inside->fetchAndAddOrdered(1) != 0)
            overlaps->ref();
    };
    runOnPoolInOrder(&context, QStringLiteral("one"), [=]() -> PoolAnswer {
        enter();
        const bool sawSecond = secondStarted->tryAcquire(1, kPoolOverlapWindowMs);
        inside->deref();
        return [answers, sawSecond] { answers->append(sawSecond ? "first saw second" : "first"); };
    });
    runOnPoolInOrder(&context, QStringLiteral("one"), [=]() -> PoolAnswer {
        secondStarted->release();
        enter();
        inside->deref();
        return [answers] { answers->append("second"); };
    });
    QTRY_COMPARE_WITH_TIMEOUT(answers->size(), 2, kPoolWait);
    QCOMPARE(*answers, QStringList({ "first", "second" }));
    QCOMPARE(overlaps->loadRelaxed(), 0);
}

// Each job waits for the other's start: both see it only if they run at once.
void TestPoolJob::differentOrdersRunSideBySide()
{
    QVERIFY(QThreadPool::globalInstance()->maxThreadCount() >= 2);
    auto started = std::make_shared<std::array<QSemaphore, 2>>();
    auto sawOther = std::make_shared<QList<bool>>();
    QObject context;
    for (int me = 0; me < 2; ++me) {
        runOnPoolInOrder(&context, QStringLiteral("side%1").arg(me), [started, sawOther, me]() -> PoolAnswer {
            (*started)[me].release();
            const bool saw = (*started)[1 - me].tryAcquire(1, kPoolWait);
            if (saw)
                (*started)[1 - me].release();
            return [sawOther, saw] { sawOther->append(saw); };
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(sawOther->size(), 2, 2 * kPoolWait);
    QCOMPARE(*sawOther, QList<bool>({ true, true }));
}

// The job runs either way; its answer only while its context lives, and a later answer of the same
// order still comes.
void TestPoolJob::answerWithoutItsContextIsDropped()
{
    auto ran = std::make_shared<QAtomicInt>();
    auto answered = std::make_shared<int>(0);
    auto context = std::make_unique<QObject>();
    QObject witness;
    auto gate = std::make_shared<QSemaphore>();
    runOnPoolInOrder(context.get(), QStringLiteral("gone"), [ran, answered, gate]() -> PoolAnswer {
        gate->acquire();
        ran->ref();
        return [answered] { ++*answered; };
    });
    runOnPool(
        context.get(), [ran] { return ran->ref(); }, [answered](bool) { *answered += 100; });
    runOnPoolInOrder(&witness, QStringLiteral("gone"), [answered]() -> PoolAnswer {
        return [answered] { *answered += 10; };
    });
    context.reset();
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(*answered, 10, kPoolWait);
    QTRY_COMPARE_WITH_TIMEOUT(ran->loadRelaxed(), 2, kPoolWait);
    QCoreApplication::processEvents();
    QCOMPARE(*answered, 10);
}

// A job that queues more work while the application is being destroyed, and work queued after it
// is gone: the child ends cleanly instead of crashing on the pool the application took with it.
void TestPoolJob::jobQueuedAsTheApplicationGoesIsDropped()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kPoolExitChild, "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), orvanta::test::selfArguments());
    QVERIFY(child.waitForFinished(kPoolWait));
    const QByteArray out = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.contains("survived"), out.constData());
}

namespace
{

QSemaphore* poolDestructionBegun = nullptr;

void letPoolJobsRunOn()
{
    poolDestructionBegun->release();
}

void queuePoolJobsEveryWay(QObject* context)
{
    runOnPool(context, [] { return PoolAnswer([] {}); });
    runOnPool(context, [] { return 1; }, [](int) {});
    runOnPoolInOrder(context, QStringLiteral("exit"), [] { return PoolAnswer([] {}); });
    runOnPoolInOrder(context, QStringLiteral("exit-new"), [] { return PoolAnswer([] {}); });
}

int queuePoolJobsAcrossExit(int argc, char** argv)
{
    QSemaphore begun;
    poolDestructionBegun = &begun;
    {
        QCoreApplication app(argc, argv);
        QObject context;
        auto started = std::make_shared<QSemaphore>();
        // Runs while the application is destroyed (it waits for the pool), queuing more then.
        runOnPoolInOrder(&context, QStringLiteral("exit"), [started]() -> PoolAnswer {
            started->release();
            poolDestructionBegun->tryAcquire(1, kPoolWait);
            queuePoolJobsEveryWay(nullptr);
            return [] {};
        });
        started->acquire();
        qAddPostRoutine(letPoolJobsRunOn);
    }
    queuePoolJobsEveryWay(nullptr);
    QObject after;
    queuePoolJobsEveryWay(&after);
    std::fputs("survived\n", stdout);
    return 0;
}

} // namespace

ORVANTA_TEST_ENTRY(argc, argv)
{
    if (qEnvironmentVariableIsSet(kPoolExitChild))
        return queuePoolJobsAcrossExit(argc, argv);
    QCoreApplication app(argc, argv);
    TestPoolJob test;
    QTEST_SET_MAIN_SOURCE_PATH
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_pool_job.moc"
