#include "clientsetup/SetupWorker.h"

#include <QMetaObject>

namespace orvanta::mcp::clientsetup
{

SetupWorker::SetupWorker(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("ClientSetupWorker"));
}

SetupWorker::~SetupWorker()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void SetupWorker::post(std::function<void()> job, std::function<void()> done)
{
    m_pool.start([this, job = std::move(job), done = std::move(done)]() mutable {
        job();
        // The worker outlives every job it runs (its destructor waits), so it can take the result
        // back to the GUI thread.
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] { done(); },
            Qt::QueuedConnection);
    });
}

} // namespace orvanta::mcp::clientsetup
