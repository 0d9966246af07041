#pragma once

// The running side of style_analyze: a private thread pool for the analyses and one watched
// run per call that cancels its work once the client has gone or its wait has ended. Not for
// use outside src/style/tools.

#include "mcp/server/McpToolTypes.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

namespace orvanta::mcp
{

struct StyleToolsShared;

// The threads style analyses run on, apart from the global pool that thumbnails and exports
// use. Its end cancels every analysis still running and waits for them to stop.
class StyleAnalysisPool : public QObject
{
    Q_OBJECT
public:
    static constexpr int kThreads = 2;

    explicit StyleAnalysisPool(QObject* parent = nullptr);
    ~StyleAnalysisPool() override;

    QThreadPool* pool() { return &m_pool; }
    // A cancel flag that the end of the pool sets.
    std::shared_ptr<std::atomic_bool> newFlag();

private:
    QThreadPool m_pool;
    QList<std::weak_ptr<std::atomic_bool>> m_flags;
};

// Returns the memory freed by an analysis to the system.
void releaseFreedMemory();

// One style_analyze call while its work runs on the analysis pool. Every 250 ms it asks
// whether the calling client is still connected and whether the call's time is up; either sets
// the cancel flag, which the work polls, and ends the run (a run past its time answers
// "[timeout]"; a departed client gets no answer). The run answers at most once and is deleted
// when it ends. GUI thread.
class AnalyzeRun : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWatchIntervalMs = 250;
    static constexpr int kDefaultDeadlineMs = 300000;

    // Null (after answering "[error]") when the dispatcher or the pool is gone.
    static QPointer<AnalyzeRun> start(const StyleToolsShared& shared, const CallContext& context, ToolReplyFn reply);

    // Runs `work(cancelled)` on the analysis pool, then `then(result)` on this thread unless the
    // run has ended by then. A cancelled work's result is dropped on the pool thread.
    template <typename Work, typename Then> void run(Work work, Then then)
    {
        using Result = std::invoke_result_t<Work&, const std::atomic_bool*>;
        const std::shared_ptr<std::atomic_bool> flag = m_cancelled;
        QPointer<AnalyzeRun> self(this);
        QtConcurrent::run(m_pool, [work = std::move(work), flag]() mutable {
            Result result = work(flag.get());
            if (flag->load())
                result = {};
            releaseFreedMemory();
            return result;
        }).then(this, [self, then = std::move(then)](Result result) mutable {
            if (self && !self->m_ended)
                then(std::move(result));
        });
    }

    // Answers the call and ends the run; later answers are dropped.
    void answer(const ToolReply& reply);
    // Ends the run without answering and hands the answer to the caller (the paid path).
    ToolReplyFn handOver();

private:
    AnalyzeRun(QObject* parent, QThreadPool* pool, std::shared_ptr<std::atomic_bool> cancelled,
        std::function<bool()> clientConnected, int deadlineMs, QString clientName, ToolReplyFn reply);
    void watch();
    void end();

    QThreadPool* m_pool;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    std::function<bool()> m_clientConnected;
    int m_deadlineMs;
    QString m_clientName;
    ToolReplyFn m_reply;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    bool m_ended = false;
};

} // namespace orvanta::mcp
