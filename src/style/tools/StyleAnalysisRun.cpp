/*
 * Keeps style analyses from running on after the need for them has gone. AnalyzeRun::start takes a
 * cancel flag from the pool and creates a run whose timer calls watch(), which ends it once the
 * client has left or the deadline has passed. The flag is shared by the run, its work on the pool
 * thread and, weakly, the pool, whose destructor sets those still held. The first ending wins
 * through m_ended, and handOver() is the one ending that leaves the flag unset.
 */
#include "style/tools/StyleAnalysisRun.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "style/tools/StyleToolsShared.h"

#include <malloc.h>

namespace orvanta::mcp
{

StyleAnalysisPool::StyleAnalysisPool(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(kThreads);
}

StyleAnalysisPool::~StyleAnalysisPool()
{
    // The flags are set before the wait, which would otherwise last until the running analyses
    // finished by themselves. An expired entry needs no signal: running work holds a reference to
    // its flag.
    for (const std::weak_ptr<std::atomic_bool>& weak : std::as_const(m_flags)) {
        if (const std::shared_ptr<std::atomic_bool> flag = weak.lock())
            flag->store(true);
    }
    m_pool.waitForDone();
}

std::shared_ptr<std::atomic_bool> StyleAnalysisPool::newFlag()
{
    // The list holds weak entries, so dropping the expired ones here keeps it from growing with
    // each call.
    m_flags.removeIf([](const std::weak_ptr<std::atomic_bool>& weak) { return weak.expired(); });
    auto flag = std::make_shared<std::atomic_bool>(false);
    m_flags.append(flag);
    return flag;
}

void releaseFreedMemory()
{
    // An analysis frees hundreds of megabytes in the arena of its pool thread, which glibc
    // otherwise keeps for the process.
    malloc_trim(0);
}

AnalyzeRun::AnalyzeRun(QObject* parent, QThreadPool* pool, std::shared_ptr<std::atomic_bool> cancelled,
    std::function<bool()> clientConnected, int deadlineMs, QString clientName, ToolReplyFn reply)
    : QObject(parent)
    , m_pool(pool)
    , m_cancelled(std::move(cancelled))
    , m_clientConnected(std::move(clientConnected))
    , m_deadlineMs(deadlineMs)
    , m_clientName(std::move(clientName))
    , m_reply(std::move(reply))
{
    m_elapsed.start();
    m_timer.setInterval(kWatchIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &AnalyzeRun::watch);
    m_timer.start();
}

QPointer<AnalyzeRun> AnalyzeRun::start(const StyleToolsShared& shared, const CallContext& context, ToolReplyFn reply)
{
    if (!shared.context || !shared.analysisPool) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("风格分析已停止（程序正在退出）")));
        return nullptr;
    }
    std::function<bool()> connected;
    // Client id 0 or a missing check leaves `connected` empty, and watch() then goes by the
    // deadline alone.
    if (shared.deps.clientConnected && context.clientId != 0)
        connected = [check = shared.deps.clientConnected, id = context.clientId] { return check(id); };
    const int deadline = shared.deps.analyzeDeadlineMs > 0 ? shared.deps.analyzeDeadlineMs : kDefaultDeadlineMs;
    return new AnalyzeRun(shared.context.data(), shared.analysisPool->pool(), shared.analysisPool->newFlag(),
        std::move(connected), deadline, context.clientName, std::move(reply));
}

void AnalyzeRun::watch()
{
    if (m_ended)
        return;
    if (m_clientConnected && !m_clientConnected()) {
        logInfo(QStringLiteral("style_analyze · 客户端 %1 已断开，分析停止").arg(peerTextForLog(m_clientName)));
        end();
        return;
    }
    if (m_elapsed.elapsed() >= m_deadlineMs) {
        logInfo(QStringLiteral("style_analyze · %1 ms 内没分析完，已停止 · client=%2")
                    .arg(m_deadlineMs)
                    .arg(peerTextForLog(m_clientName)));
        answer(ToolReply::failure(ErrorCode::Timeout,
            QStringLiteral("analyze_timeout — %1 秒内没分析完，已停止。请少给一些字幕（分批调用）再试")
                .arg(QString::number(m_deadlineMs / 1000.0))));
    }
}

void AnalyzeRun::answer(const ToolReply& reply)
{
    if (m_ended)
        return;
    // Taken out first because end() clears m_reply, and called last so that the run has already
    // ended when the reply runs.
    const ToolReplyFn fn = std::move(m_reply);
    end();
    if (fn)
        fn(reply);
}

ToolReplyFn AnalyzeRun::handOver()
{
    ToolReplyFn fn = std::move(m_reply);
    m_reply = nullptr;
    m_ended = true;
    m_timer.stop();
    deleteLater();
    return fn;
}

void AnalyzeRun::end()
{
    m_ended = true;
    m_cancelled->store(true);
    m_timer.stop();
    m_reply = nullptr;
    // Deferred deletion keeps the object valid for callers still on the stack, such as watch() and
    // answer().
    deleteLater();
}

} // namespace orvanta::mcp
