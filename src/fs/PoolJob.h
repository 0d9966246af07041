#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvanta::fs
{

// What a pool job hands back to run on the GUI thread (empty: nothing to do there).
using PoolAnswer = std::function<void()>;
// Work for the pool; what it returns is its answer.
using PoolWork = std::function<PoolAnswer()>;

// The one way work leaves the GUI thread and comes back. `work` runs on the global thread pool;
// the answer it returns runs on the GUI thread from its event loop, never before this returns,
// and not at all once `context` (a GUI-thread object, or null for none) has gone. Once the
// application is going (its object being destroyed) or gone, nothing is queued and nothing runs:
// the pool goes with the application. Thread-safe; work must not wait for later work.
void runOnPool(QObject* context, PoolWork work);

// The same in a named order: work queued under one `order` runs one job after another, in the
// order it was queued, and its answers come in that order; work under different orders runs side
// by side. An empty `order` is no order. A job must not wait for a later job of its own order.
void runOnPoolInOrder(QObject* context, const QString& order, PoolWork work);

// The same for work that makes a value: `answer` gets what `work` returned, on the GUI thread.
template <typename Work, typename Answer>
void runOnPool(QObject* context, Work work, Answer answer)
{
    using Result = std::decay_t<std::invoke_result_t<Work&>>;
    runOnPool(context, [work = std::move(work), answer = std::move(answer)]() mutable -> PoolAnswer {
        auto result = std::make_shared<Result>(work());
        return [answer, result] { answer(std::move(*result)); };
    });
}

} // namespace orvanta::fs
