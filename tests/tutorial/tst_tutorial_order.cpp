#include "tutorial/TutorialOrder.h"

#include <QtTest>

#include <QAtomicInt>
#include <QSemaphore>
#include <QThreadPool>

#include <array>
#include <memory>

using namespace orvanta::services::tutorial;

class TestTutorialOrder : public QObject
{
    Q_OBJECT

private slots:
    void oneTutorialRunsOneJobAtATimeInOrder();
    void tutorialsRunSideBySide();
    void answerNeedsItsContext();
};

// Two tutorials, many jobs each: within a tutorial no two jobs overlap and each sees the one
// before it done; the answers come back on the GUI thread in the order the jobs were queued.
void TestTutorialOrder::oneTutorialRunsOneJobAtATimeInOrder()
{
    constexpr int kJobs = 200;
    struct Lane {
        QAtomicInt inside;
        QAtomicInt overlaps;
        int done = 0; // touched only by the lane's jobs, one at a time
        QList<int> answered;
    };
    auto lanes = std::make_shared<std::array<Lane, 2>>();
    QObject context;
    for (int i = 0; i < kJobs; ++i) {
        for (int l = 0; l < 2; ++l) {
            runInTutorialOrder(&context, QStringLiteral("tut_%1").arg(l), [lanes, l, i]() -> std::function<void()> {
                Lane& lane = (*lanes)[l];
                if (lane.inside.fetchAndAddOrdered(1) != 0)
                    lane.overlaps.ref();
                const bool inTurn = lane.done == i;
                QThread::yieldCurrentThread();
                lane.done = i + 1;
                lane.inside.deref();
                return [lanes, l, i, inTurn] {
                    QVERIFY(QThread::currentThread() == qApp->thread());
                    (*lanes)[l].answered.append(inTurn ? i : -1 - i);
                };
            });
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT((*lanes)[0].answered.size() + (*lanes)[1].answered.size(), 2 * kJobs, 30000);
    QList<int> expected;
    for (int i = 0; i < kJobs; ++i)
        expected.append(i);
    for (const Lane& lane : *lanes) {
        QCOMPARE(lane.overlaps.loadRelaxed(), 0);
        QCOMPARE(lane.answered, expected);
    }
}

// Two jobs of one tutorial: the first waits a while for the second to start, which it would at
// once if the order let it, so without the order they overlap. Two jobs of different tutorials:
// each waits for the other to start, which both see only if they run at once.
void TestTutorialOrder::tutorialsRunSideBySide()
{
    QVERIFY(QThreadPool::globalInstance()->maxThreadCount() >= 2);
    constexpr int kOverlapWindowMs = 2000;
    auto inside = std::make_shared<QAtomicInt>();
    auto overlaps = std::make_shared<QAtomicInt>();
    auto secondStarted = std::make_shared<QSemaphore>();
    auto answers = std::make_shared<QStringList>();
    QObject context;
    runInTutorialOrder(&context, QStringLiteral("tut_a"), [=]() -> std::function<void()> {
        if (inside->fetchAndAddOrdered(1) != 0)
            overlaps->ref();
        const bool sawSecond = secondStarted->tryAcquire(1, kOverlapWindowMs);
        inside->deref();
        return [answers, sawSecond] { answers->append(sawSecond ? "first saw second" : "first"); };
    });
    runInTutorialOrder(&context, QStringLiteral("tut_a"), [=]() -> std::function<void()> {
        secondStarted->release();
        if (inside->fetchAndAddOrdered(1) != 0)
            overlaps->ref();
        inside->deref();
        return [answers] { answers->append("second"); };
    });
    QTRY_COMPARE_WITH_TIMEOUT(answers->size(), 2, 30000);
    QCOMPARE(*answers, QStringList({ "first", "second" }));
    QCOMPARE(overlaps->loadRelaxed(), 0);

    auto started = std::make_shared<std::array<QSemaphore, 2>>();
    auto sawOther = std::make_shared<QList<bool>>();
    for (int me = 0; me < 2; ++me) {
        runInTutorialOrder(&context, QStringLiteral("tut_side_%1").arg(me), [started, sawOther, me]() -> std::function<void()> {
            (*started)[me].release();
            const bool saw = (*started)[1 - me].tryAcquire(1, 30000);
            if (saw)
                (*started)[1 - me].release();
            return [sawOther, saw] { sawOther->append(saw); };
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(sawOther->size(), 2, 70000);
    QCOMPARE(*sawOther, QList<bool>({ true, true }));
}

// The job runs either way; its answer only while its context lives.
void TestTutorialOrder::answerNeedsItsContext()
{
    auto ran = std::make_shared<QAtomicInt>();
    auto answered = std::make_shared<int>(0);
    auto context = std::make_unique<QObject>();
    QObject witness;
    auto gate = std::make_shared<QSemaphore>();
    runInTutorialOrder(context.get(), QStringLiteral("tut_c"), [ran, answered, gate]() -> std::function<void()> {
        gate->acquire();
        ran->ref();
        return [answered] { ++*answered; };
    });
    runInTutorialOrder(&witness, QStringLiteral("tut_c"), [answered]() -> std::function<void()> {
        return [answered] { *answered += 10; };
    });
    context.reset();
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(*answered, 10, 30000);
    QCOMPARE(ran->loadRelaxed(), 1);
}

QTEST_GUILESS_MAIN(TestTutorialOrder)
#include "tst_tutorial_order.moc"
