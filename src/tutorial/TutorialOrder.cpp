#include "tutorial/TutorialOrder.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

#include <deque>

namespace orvanta::services::tutorial
{

namespace
{

using PoolJob = std::function<void()>;

// A tutorial id is in the table while one pool job runs its queue; what waits behind it is in
// the list.
struct OrderTable {
    QMutex mutex;
    QHash<QString, std::deque<PoolJob>> waiting;
};

OrderTable& orderTable()
{
    static OrderTable table;
    return table;
}

void drainTutorialQueue(const QString& tutorialId, PoolJob first)
{
    OrderTable& table = orderTable();
    PoolJob next = std::move(first);
    for (;;) {
        next();
        QMutexLocker lock(&table.mutex);
        auto found = table.waiting.find(tutorialId);
        if (found->empty()) {
            table.waiting.erase(found);
            return;
        }
        next = std::move(found->front());
        found->pop_front();
    }
}

} // namespace

void runInTutorialOrder(QObject* context, const QString& tutorialId, std::function<std::function<void()>()> job)
{
    // The answer goes through the application object, which outlives the pool's jobs; the guard
    // is only looked at back on the GUI thread.
    QObject* gui = QCoreApplication::instance();
    const QPointer<QObject> guard(context);
    PoolJob poolJob = [gui, guard, job = std::move(job)] {
        std::function<void()> deliver = job();
        QMetaObject::invokeMethod(
            gui,
            [guard, deliver = std::move(deliver)] {
                if (guard && deliver)
                    deliver();
            },
            Qt::QueuedConnection);
    };

    OrderTable& table = orderTable();
    {
        QMutexLocker lock(&table.mutex);
        auto found = table.waiting.find(tutorialId);
        if (found != table.waiting.end()) {
            found->push_back(std::move(poolJob));
            return;
        }
        table.waiting.insert(tutorialId, {});
    }
    QThreadPool::globalInstance()->start(
        [tutorialId, poolJob = std::move(poolJob)]() mutable { drainTutorialQueue(tutorialId, std::move(poolJob)); });
}

} // namespace orvanta::services::tutorial
