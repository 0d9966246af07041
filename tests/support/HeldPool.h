#pragma once

#include <QSemaphore>
#include <QThreadPool>

namespace orvanta::test {

// Brings the global thread pool down to one thread and keeps that thread busy until release(),
// so that work queued meanwhile is still to come. The pool gets its thread count back when this
// goes. Construct it once the pool is idle (idle() says whether it became so in 10 s).
class HeldPool {
public:
    HeldPool()
        : m_pool(QThreadPool::globalInstance())
        , m_threads(m_pool->maxThreadCount())
        , m_idle(m_pool->waitForDone(10000))
    {
        m_pool->setMaxThreadCount(1);
        m_pool->start([this] { m_held.acquire(); });
    }
    ~HeldPool()
    {
        release();
        m_pool->waitForDone();
        m_pool->setMaxThreadCount(m_threads);
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    bool idle() const { return m_idle; }
    // Lets the held thread go; the work queued behind it runs.
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_held.release();
        }
    }
    // Lets it go and waits for the queued work: false when it did not end within `timeoutMs`.
    bool releaseAndWait(int timeoutMs)
    {
        release();
        return m_pool->waitForDone(timeoutMs);
    }

private:
    QThreadPool* m_pool;
    int m_threads;
    bool m_idle;
    bool m_released = false;
    QSemaphore m_held;
};

} // namespace orvanta::test
