// The GUI heartbeat of the tests: work and blocking waits on the thread count whole; time the
// thread spent ready to run but kept from a CPU by someone else's work does not.
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace orvanta;

class TestGuiHeartbeat : public QObject
{
    Q_OBJECT
private slots:
    void workAndWaitsOnTheThreadCount_data();
    void workAndWaitsOnTheThreadCount();
    void aCpuTakenByOthersDoesNotCount();
};

void TestGuiHeartbeat::workAndWaitsOnTheThreadCount_data()
{
    QTest::addColumn<bool>("spin");
    QTest::newRow("busy") << true;
    QTest::newRow("blocked") << false;
}

void TestGuiHeartbeat::workAndWaitsOnTheThreadCount()
{
    QFETCH(bool, spin);
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::qWait(50);
    if (spin) {
        // 150 ms of the thread's own CPU time, however long a busy machine makes that take.
        const auto cpuMs = [] {
            timespec t {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
        };
        const qint64 from = cpuMs();
        while (cpuMs() - from < 150) {
        }
    } else {
        QThread::msleep(150);
    }
    QTest::qWait(30);
    heartbeat.stop();
    QVERIFY2(heartbeat.worstDelayMs() >= 130, qPrintable(QString::number(heartbeat.worstDelayMs())));
    // Work fails the bound on work; a blocking wait only the bound on the whole hold.
    QVERIFY2(heartbeat.heldWithin(100, 10000) == !spin, qPrintable(heartbeat.figures()));
    QVERIFY2(!heartbeat.heldWithin(10000, 130), qPrintable(heartbeat.figures()));
}

void TestGuiHeartbeat::aCpuTakenByOthersDoesNotCount()
{
    // The test thread and a real-time thread that spins for 300 ms share one CPU: the test
    // thread waits, ready to run, all that time.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    QVERIFY(pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0);
    std::atomic<int> state { 0 }; // 0 waiting, 1 spinning, 2 done, -1 refused
    std::atomic<bool> go { false };
    std::thread spinner([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sched_param param {};
        param.sched_priority = 1;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
            state = -1;
            return;
        }
        state = 1;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) {
        }
        state = 2;
    });
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer wall;
    wall.start();
    go = true;
    QTRY_VERIFY_WITH_TIMEOUT(state != 0 && state != 1, 20000);
    const qint64 elapsed = wall.elapsed();
    heartbeat.stop();
    spinner.join();
    // The spinner needs real-time scheduling, which root (as the tests run) is given.
    QVERIFY2(state != -1, "real-time scheduling is refused here");
    QVERIFY2(elapsed >= 250, qPrintable(QString::number(elapsed)));
    ORVANTA_TIME_BOUND(heartbeat.worstDelayMs() < 100, QString::number(heartbeat.worstDelayMs()));
}

QTEST_GUILESS_MAIN(TestGuiHeartbeat)

#include "tst_gui_heartbeat.moc"
