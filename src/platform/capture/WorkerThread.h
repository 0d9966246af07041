#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace orvanta::platform {

// One worker object at a time on a named thread of its own, the way the capture back ends run
// theirs. The thread is a child of the owner; once it finishes, the worker and the thread delete
// themselves and the owner is told in its own context.
class WorkerThread {
public:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    // current is false when a later start() has taken over in the meantime.
    using Finished = std::function<void(bool current)>;

    explicit WorkerThread(QObject* owner) : m_owner(owner) {}
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // A fresh flag for the next worker to poll; stop() raises it.
    StopFlag newStopFlag()
    {
        m_stopFlag = std::make_shared<std::atomic<bool>>(false);
        return m_stopFlag;
    }

    // Moves worker onto a new thread called name and starts that thread. The worker's
    // stoppedSignal ends the thread.
    template <typename Worker>
    void start(Worker* worker, void (Worker::*stoppedSignal)(), const QString& name, Finished onFinished)
    {
        auto* thread = new QThread(m_owner);
        thread->setObjectName(name);
        worker->moveToThread(thread);
        m_thread = thread;
        QObject::connect(worker, stoppedSignal, thread, &QThread::quit);
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(thread, &QThread::finished, m_owner, [this, thread, onFinished = std::move(onFinished)] {
            const bool current = m_thread == thread;
            if (current)
                m_thread = nullptr;
            onFinished(current);
        });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start(QThread::InheritPriority);
    }

    // Raises the stop flag and waits up to waitMs for the thread to end. A thread that does not end
    // in time is let go of and deletes itself once it finishes; the result is then false.
    bool stop(int waitMs);

    bool isActive() const { return m_thread != nullptr; }

private:
    QObject* m_owner;
    QThread* m_thread = nullptr;
    StopFlag m_stopFlag;
};

}  // namespace orvanta::platform
