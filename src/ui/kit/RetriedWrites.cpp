/*
 * Holds writes that were refused and tries them again in the order they came. submit, the timer
 * and WaitingWrites all go through tryFirst, which stops at a refusal, so a later write does not
 * overtake a refused one. Settled writes leave the queue and are reported by finished, except the
 * one just submitted, whose result goes back to its caller.
 */
#include "ui/kit/RetriedWrites.h"

#include "core/Logger.h"
#include "ui/kit/WaitingWrites.h"

#include <QTimer>

#include <algorithm>

namespace orvanta
{

namespace
{

constexpr int kLongestWriteRetryMs = 10000;

} // namespace

RetriedWrites::RetriedWrites(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &RetriedWrites::tryNow);
    // Three callbacks: what is waiting, try it now, and give it up with a log entry. They capture
    // `this`, so the destructor withdraws them before anything else.
    WaitingWrites::instance().add(this,
        { [this] { return waitingWords(); }, [this] { tryNow(); },
            [this] {
                const QStringList dropped = dropAll();
                if (!dropped.isEmpty())
                    logWarning(QStringLiteral("RetriedWrites: 放弃了没写进录制库的操作 · %1").arg(dropped.join(QStringLiteral("；"))));
            } });
}

RetriedWrites::~RetriedWrites()
{
    WaitingWrites::forget(this);
    if (!m_waiting.isEmpty())
        logError(QStringLiteral("RetriedWrites: 到最后也没能写进录制库，已丢失 · %1").arg(waitingWords().join(QStringLiteral("；"))));
}

RetriedWrites::Result RetriedWrites::submit(Write write)
{
    // Copied before `write` is moved from; both are needed afterwards.
    const QString key = write.key;
    const QString words = write.words;
    const auto same = std::find_if(m_waiting.begin(), m_waiting.end(), [&key](const Write& w) { return w.key == key; });
    // A write with a waiting key replaces the old one in its place, so it keeps its turn and the
    // older version is not attempted again.
    if (same != m_waiting.end())
        *same = std::move(write);
    else
        m_waiting.append(std::move(write));
    // The new write goes with those before it, in order; its own outcome is what the caller tells.
    while (const auto done = tryFirst()) {
        // Returned without callback or signal. Others can still be waiting here when the write
        // took over an earlier place in the queue.
        if (done->write.key == key) {
            if (m_waiting.isEmpty())
                m_nextRetryMs = m_firstRetryMs;
            else
                scheduleRetry();
            WaitingWrites::instance().notifyChanged();
            return done->result;
        }
        finished(done->write, done->result);
    }
    logWarning(QStringLiteral("RetriedWrites: 录制库暂不接受，稍后再试 · %1").arg(words));
    scheduleRetry();
    WaitingWrites::instance().notifyChanged();
    return Result::Refused;
}

bool RetriedWrites::isWaiting(const QString& key) const
{
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(), [&key](const Write& w) { return w.key == key; });
}

QStringList RetriedWrites::waitingWords() const
{
    QStringList words;
    for (const Write& write : m_waiting)
        words << write.words;
    return words;
}

std::optional<RetriedWrites::Done> RetriedWrites::tryFirst()
{
    if (m_waiting.isEmpty())
        return std::nullopt;
    const Write first = m_waiting.first();
    // A write without an attempt function counts as Gone and so cannot block the queue.
    const Result result = first.attempt ? first.attempt() : Result::Gone;
    if (result == Result::Refused)
        return std::nullopt;
    // Removed before finished runs its callbacks, so a callback that looks at the queue no longer
    // finds this write there.
    m_waiting.removeFirst();
    return Done { first, result };
}

void RetriedWrites::tryNow()
{
    if (m_waiting.isEmpty())
        return;
    bool changed = false;
    while (const auto done = tryFirst()) {
        changed = true;
        finished(done->write, done->result);
    }
    if (m_waiting.isEmpty()) {
        m_timer->stop();
        m_nextRetryMs = m_firstRetryMs;
    } else {
        scheduleRetry();
    }
    if (changed)
        WaitingWrites::instance().notifyChanged();
}

QStringList RetriedWrites::dropAll()
{
    // Dropped writes get no callback and no signal; the returned words are the only account of
    // them.
    const QStringList dropped = waitingWords();
    m_waiting.clear();
    m_timer->stop();
    m_nextRetryMs = m_firstRetryMs;
    if (!dropped.isEmpty())
        WaitingWrites::instance().notifyChanged();
    return dropped;
}

void RetriedWrites::setRetryMs(int ms)
{
    // Zero and negative values are ignored, and a timer already running keeps its time.
    if (ms > 0)
        m_firstRetryMs = m_nextRetryMs = ms;
}

void RetriedWrites::finished(const Write& write, Result result)
{
    if (result == Result::Stored) {
        logInfo(QStringLiteral("RetriedWrites: 先前没写进去的操作已写入 · %1").arg(write.words));
        if (write.onStored)
            write.onStored();
        emit stored(write.key);
        return;
    }
    if (result == Result::Failed) {
        logWarning(QStringLiteral("RetriedWrites: 先前没写进去的操作被录制库拒绝，不再试 · %1").arg(write.words));
        if (write.onFailed)
            write.onFailed();
        emit failed(write.key);
        return;
    }
    logInfo(QStringLiteral("RetriedWrites: 先前没写进去的操作已无事可做 · %1").arg(write.words));
    if (write.onGone)
        write.onGone();
    emit gone(write.key);
}

void RetriedWrites::scheduleRetry()
{
    // A pending retry is neither put off nor counted as another step, however many writes are
    // refused meanwhile.
    if (m_timer->isActive())
        return;
    // The first wait after a quiet spell, then twice as long each time, up to the longest.
    m_timer->start(m_nextRetryMs);
    // A first wait of 3000 is followed by 6000 and then 10000, where it stays until the queue
    // empties.
    m_nextRetryMs = std::min(kLongestWriteRetryMs, m_nextRetryMs * 2);
}

} // namespace orvanta
