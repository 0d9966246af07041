#include "platform/capture/WorkerThread.h"

#include <QDeadlineTimer>

namespace orvanta::platform {

bool WorkerThread::stop(int waitMs)
{
    if (!m_thread)
        return true;
    if (m_stopFlag)
        m_stopFlag->store(true);
    QThread* thread = m_thread;
    bool ended = true;
    if (thread->isRunning()) {
        thread->quit();
        if (!thread->wait(QDeadlineTimer(waitMs, Qt::CoarseTimer))) {
            // It must outlive the owner: it deletes itself once it finishes.
            thread->setParent(nullptr);
            ended = false;
        }
    }
    m_thread = nullptr;
    return ended;
}

}  // namespace orvanta::platform
