#include "fs/PoolJob.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

#include <deque>

namespace orvanta::fs
{

namespace
{

// An order is in the table while one pool job runs its queue; what waits behind it is in the
// list.
struct PoolOrders {
    QMutex mutex;
    QHash<QString, std::deque<std::function<void()>>> waiting;
};

PoolOrders& poolOrders()
{
    static PoolOrders orders;
    return orders;
}

bool applicationStays()
{
    return QCoreApplication::instance() && !QCoreApplication::closingDown();
}

// The job as the pool runs it: the work, then its answer posted to the application object, which
// outlives the pool's jobs (it waits for them as it goes); the guard is only looked at back on the
// GUI thread.
std::function<void()> poolTask(QObject* context, PoolWork work)
{
    return [gui = QCoreApplication::instance(), guard = QPointer<QObject>(context), hasContext = context != nullptr,
               work = std::move(work)] {
        PoolAnswer answer = work();
        if (!answer)
            return;
        QMetaObject::invokeMethod(
            gui,
            [guard, hasContext, answer = std::move(answer)] {
                if (!hasContext || guard)
                    answer();
            },
            Qt::QueuedConnection);
    };
}

bool startOnPool(std::function<void()> task)
{
    // The global pool is deleted with the application; past that point there is none to ask for.
    if (!applicationStays())
        return false;
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool)
        return false;
    pool->start(std::move(task));
    return true;
}

void drainPoolOrder(const QString& order, std::function<void()> first)
{
    PoolOrders& orders = poolOrders();
    std::function<void()> next = std::move(first);
    for (;;) {
        next();
        QMutexLocker lock(&orders.mutex);
        auto found = orders.waiting.find(order);
        if (found->empty()) {
            orders.waiting.erase(found);
            return;
        }
        next = std::move(found->front());
        found->pop_front();
    }
}

} // namespace

void runOnPool(QObject* context, PoolWork work)
{
    if (applicationStays())
        startOnPool(poolTask(context, std::move(work)));
}

void runOnPoolInOrder(QObject* context, const QString& order, PoolWork work)
{
    if (order.isEmpty()) {
        runOnPool(context, std::move(work));
        return;
    }
    if (!applicationStays())
        return;
    std::function<void()> task = poolTask(context, std::move(work));
    PoolOrders& orders = poolOrders();
    {
        QMutexLocker lock(&orders.mutex);
        auto found = orders.waiting.find(order);
        if (found != orders.waiting.end()) {
            // The job running this order's queue takes it in turn.
            found->push_back(std::move(task));
            return;
        }
        orders.waiting.insert(order, {});
    }
    if (!startOnPool([order, task = std::move(task)]() mutable { drainPoolOrder(order, std::move(task)); })) {
        QMutexLocker lock(&orders.mutex);
        orders.waiting.remove(order);
    }
}

} // namespace orvanta::fs
