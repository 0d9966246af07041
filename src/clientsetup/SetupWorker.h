#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace orvanta::mcp::clientsetup
{

// The one thread on which client-setup work runs: status, previews, commits, the start-up hints
// and the settings page's rows and one-click setup read and write the AI clients' files, which
// can be tens of MiB, so none of it runs on the GUI thread. One job at a time, in the order they
// were posted, so that two commits never interleave. Made and used on the GUI thread.
class SetupWorker : public QObject
{
    Q_OBJECT
public:
    explicit SetupWorker(QObject* parent = nullptr);
    // Waits for the running job; jobs not yet started are dropped.
    ~SetupWorker() override;

    // Runs `job` on the worker, then `done` with its result on the GUI thread, unless `context`
    // has gone by then (its work goes with it). `job` must not touch GUI-thread objects.
    template <typename Result>
    void run(QObject* context, std::function<Result()> job, std::function<void(Result)> done)
    {
        QPointer<QObject> guard(context);
        auto result = std::make_shared<Result>();
        post(
            [job = std::move(job), result] { *result = job(); },
            [guard, done = std::move(done), result] {
                if (guard)
                    done(std::move(*result));
            });
    }

private:
    void post(std::function<void()> job, std::function<void()> done);

    QThreadPool m_pool;
};

} // namespace orvanta::mcp::clientsetup
