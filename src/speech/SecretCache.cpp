#include "speech/SecretCache.h"

#include "core/Logger.h"
#include "core/Singleton.h"
#include "platform/secrets/SecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace orvanta::services::security {

namespace {

// The Secret Service through CryptoService, whose texts and log lines it keeps.
class SecretServiceBackend final : public KeyringBackend {
public:
    CryptoService::LookupStatus lookup(const QString& key, QString& out, QString* error,
                                       const platform::SecretCancel& cancel) override
    {
        return Singleton<CryptoService>::instance().lookup(key, out, error, &cancel);
    }
    bool write(const QString& key, const QString& value, QString* error, const platform::SecretCancel& cancel) override
    {
        return Singleton<CryptoService>::instance().write(key, value, error, &cancel);
    }
    bool available(const platform::SecretCancel& cancel) override
    {
        return Singleton<CryptoService>::instance().isBackendAvailable(&cancel);
    }
};

constexpr int kFound = int(CryptoService::LookupStatus::Found);
constexpr int kNotFound = int(CryptoService::LookupStatus::NotFound);
constexpr int kFailed = int(CryptoService::LookupStatus::Failed);

// How long a stop gives a cancelled call to come back before it is left to end by itself.
constexpr int kStopGraceMs = 200;

QString noAnswerText(int deadlineMs)
{
    return QStringLiteral("系统密钥环 %1 秒内没有回应").arg(deadlineMs / 1000);
}

void wipe(QString& text)
{
    text.fill(QChar(0));
    text.clear();
}

} // namespace

// How the worker reaches the cache: cut when the cache goes, so a call that returns after that
// (one that ignored its cancellation at exit) posts nothing.
struct SecretCache::WorkerLink {
    QMutex mutex;
    SecretCache* cache = nullptr;
};

std::unique_ptr<KeyringBackend> SecretCache::secretServiceBackend()
{
    return std::make_unique<SecretServiceBackend>();
}

SecretCache& SecretCache::instance()
{
    static QPointer<SecretCache> cache;
    if (!cache)
        cache = new SecretCache(secretServiceBackend(), QCoreApplication::instance());
    return *cache;
}

SecretCache::SecretCache(std::unique_ptr<KeyringBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_link(std::make_shared<WorkerLink>())
{
    m_link->cache = this;
    m_deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the log and the callers are told the full wait.
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_deadline.setInterval(kDeadlineMs);
    connect(&m_deadline, &QTimer::timeout, this, &SecretCache::onDeadline);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("orvanta-keyring"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

SecretCache::~SecretCache()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->cache = nullptr;
    }
    stopWorker();
}

void SecretCache::stopWorker()
{
    if (!m_thread)
        return;
    // An idle worker ends at once. A call still running is cancelled and given a short moment to
    // come back; one that does not is left to end on its own thread, so nothing waits seconds on
    // the keyring here (at exit this runs on the GUI thread). It holds only what it shares with
    // the cache (the backend, the link, its cancellation), never the cache itself, and posts its
    // result nowhere once the link is cut.
    const bool busy = m_running.has_value();
    if (busy && m_running->cancel)
        m_running->cancel->cancel();
    m_thread->quit();
    if (m_thread->wait(busy ? QDeadlineTimer(kStopGraceMs) : QDeadlineTimer(QDeadlineTimer::Forever))) {
        delete m_thread;
    } else {
        logWarning(QStringLiteral("SecretCache: 系统密钥环的调用没有结束,不再等待"));
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
    m_worker = nullptr;
}

void SecretCache::setBackend(std::unique_ptr<KeyringBackend> backend)
{
    m_backend = std::move(backend);
    // Work handed in through run() is told that it did not finish, so its caller is not left
    // waiting.
    std::deque<Job> dropped;
    dropped.swap(m_queue);
    if (m_running) {
        // Its answer belongs to the old store: ignored when it comes.
        m_running->cancel->cancel();
        if (!m_runningGivenUp)
            dropped.push_front(*m_running);
        m_runningGivenUp = true;
    }
    for (const Job& job : dropped) {
        if (job.kind == Kind::Task)
            finishJob(job, kFailed, QString(), QString());
    }
    m_stuck = false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        wipe(it->value);
    m_entries.clear();
    m_pendingReads.clear();
    m_waiters.clear();
    m_availability = SecretState::Checking;
    m_availabilityPending = false;
}

SecretEntry SecretCache::entry(const QString& key) const { return m_entries.value(key); }

void SecretCache::request(const QString& key)
{
    if (m_entries.value(key).state == SecretState::Checking)
        refresh(key);
}

void SecretCache::refresh(const QString& key)
{
    if (m_pendingReads.contains(key))
        return;
    m_pendingReads.insert(key);
    Job job;
    job.kind = Kind::Lookup;
    job.key = key;
    enqueue(std::move(job));
}

void SecretCache::fetch(const QString& key, QObject* context, ReadCallback callback)
{
    m_waiters.insert(key, Waiter{context, context != nullptr, std::move(callback)});
    refresh(key);
}

void SecretCache::fetchAll(const QStringList& keys, QObject* context, std::function<void()> callback)
{
    if (keys.isEmpty()) {
        QMetaObject::invokeMethod(this, [callback] { callback(); }, Qt::QueuedConnection);
        return;
    }
    auto remaining = std::make_shared<int>(int(keys.size()));
    auto done = std::make_shared<std::function<void()>>(std::move(callback));
    for (const QString& key : keys) {
        fetch(key, context, [remaining, done](const SecretEntry&) {
            if (--*remaining == 0)
                (*done)();
        });
    }
}

void SecretCache::store(const QString& key, const QString& value, QObject* context, WriteCallback callback)
{
    Job job;
    job.kind = Kind::Write;
    job.key = key;
    job.value = value;
    job.context = context;
    job.hasContext = context != nullptr;
    job.done = std::move(callback);
    enqueue(std::move(job));
}

void SecretCache::run(std::function<void(const platform::SecretCancel&)> work, QObject* context,
                      std::function<void(bool answered)> done)
{
    Job job;
    job.kind = Kind::Task;
    job.task = std::move(work);
    job.context = context;
    job.hasContext = context != nullptr;
    job.done = [done = std::move(done)](bool ok, const QString&) { done(ok); };
    enqueue(std::move(job));
}

void SecretCache::refreshAvailability()
{
    if (m_availabilityPending)
        return;
    m_availabilityPending = true;
    Job job;
    job.kind = Kind::Available;
    enqueue(std::move(job));
}

void SecretCache::enqueue(Job job)
{
    job.id = m_nextId++;
    job.cancel = std::make_shared<platform::SecretCancel>();
    if (m_stuck) {
        finishJob(job, kFailed, QString(), noAnswerText(deadlineMs()));
        return;
    }
    m_queue.push_back(std::move(job));
    dispatch();
}

void SecretCache::dispatch()
{
    if (m_running || m_queue.empty() || !m_worker)
        return;
    m_running = std::move(m_queue.front());
    m_queue.pop_front();
    m_runningGivenUp = false;
    m_deadline.start();

    const Job& job = *m_running;
    std::shared_ptr<KeyringBackend> backend = m_backend;
    std::shared_ptr<WorkerLink> link = m_link;
    const quint64 id = job.id;
    const Kind kind = job.kind;
    const QString key = job.key;
    QString value = job.value;
    std::shared_ptr<platform::SecretCancel> cancel = job.cancel;
    std::function<void(const platform::SecretCancel&)> task = job.task;
    QMetaObject::invokeMethod(
        m_worker,
        [backend, link, id, kind, key, value, cancel, task]() mutable {
            int status = kFailed;
            QString out;
            QString error;
            switch (kind) {
            case Kind::Lookup:
                status = int(backend->lookup(key, out, &error, *cancel));
                break;
            case Kind::Write:
                status = backend->write(key, value, &error, *cancel) ? kFound : kFailed;
                wipe(value);
                break;
            case Kind::Available:
                status = backend->available(*cancel) ? kFound : kFailed;
                break;
            case Kind::Task:
                task(*cancel);
                status = kFound;
                break;
            }
            QMutexLocker lock(&link->mutex);
            if (SecretCache* cache = link->cache) {
                QMetaObject::invokeMethod(
                    cache, [cache, id, status, out, error] { cache->onWorkerDone(id, status, out, error); },
                    Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

void SecretCache::onDeadline()
{
    if (!m_running)
        return;
    if (!m_runningGivenUp) {
        m_runningGivenUp = true;
        m_running->cancel->cancel();
        const QString what = m_running->kind == Kind::Available ? QStringLiteral("可用性检查")
            : m_running->kind == Kind::Task                     ? QStringLiteral("加密凭据")
                                                                : QStringLiteral("key=") + m_running->key;
        logWarning(QStringLiteral("SecretCache: 系统密钥环没有回应,按失败处理 · %1 · 等待 %2 ms")
                       .arg(what)
                       .arg(deadlineMs()));
        finishJob(*m_running, kFailed, QString(), noAnswerText(deadlineMs()));
        m_deadline.start(); // the cancelled call gets as long again to come back
        return;
    }
    // Cancelled and still not back: everything waiting and everything asked from now on fails
    // at once until it returns.
    logWarning(QStringLiteral("SecretCache: 系统密钥环的调用取消后仍未返回,之后的请求直接按失败处理"));
    m_stuck = true;
    failQueued(noAnswerText(deadlineMs()));
}

void SecretCache::failQueued(const QString& error)
{
    std::deque<Job> queued;
    queued.swap(m_queue);
    for (const Job& job : queued)
        finishJob(job, kFailed, QString(), error);
}

void SecretCache::onWorkerDone(quint64 id, int status, const QString& value, const QString& error)
{
    QString secret = value;
    if (!m_running || m_running->id != id) {
        wipe(secret);
        return;
    }
    m_deadline.stop();
    const Job job = std::move(*m_running);
    m_running.reset();
    const bool givenUp = m_runningGivenUp;
    m_runningGivenUp = false;
    m_stuck = false;
    if (!givenUp)
        finishJob(job, status, secret, error);
    wipe(secret);
    dispatch();
}

void SecretCache::finishJob(const Job& job, int status, const QString& value, const QString& error)
{
    switch (job.kind) {
    case Kind::Available: {
        m_availabilityPending = false;
        const SecretState next = status == kFound ? SecretState::Found : SecretState::Failed;
        const bool first = m_availability == SecretState::Checking;
        const bool changed = next != m_availability;
        m_availability = next;
        if (first || changed) {
            if (next == SecretState::Found)
                logInfo(QStringLiteral("CryptoService: 凭据后端可用"));
            else
                logWarning(QStringLiteral("CryptoService: 凭据后端不可用,ASR/API 集成功能将受限"));
        }
        emit availabilityChanged();
        return;
    }
    case Kind::Lookup: {
        m_pendingReads.remove(job.key);
        SecretEntry& entry = m_entries[job.key];
        wipe(entry.value);
        entry.error.clear();
        entry.state = status == kFound ? SecretState::Found
            : status == kNotFound      ? SecretState::NotFound
                                       : SecretState::Failed;
        if (entry.state == SecretState::Found)
            entry.value = value;
        if (entry.state == SecretState::Failed)
            entry.error = error;
        deliver(job.key);
        emit entryChanged(job.key);
        return;
    }
    case Kind::Task: {
        QObject* target = job.hasContext ? job.context.data() : this;
        if (target) {
            QMetaObject::invokeMethod(
                target, [done = job.done, ok = status == kFound] { done(ok, QString()); }, Qt::QueuedConnection);
        }
        return;
    }
    case Kind::Write: {
        const bool ok = status == kFound;
        SecretEntry& entry = m_entries[job.key];
        wipe(entry.value);
        entry.error.clear();
        if (ok) {
            entry.state = job.value.isEmpty() ? SecretState::NotFound : SecretState::Found;
            entry.value = job.value;
        } else {
            // What the store holds now is not known (a write given up may still land).
            entry.state = SecretState::Failed;
            entry.error = error;
        }
        if (job.done) {
            QObject* target = job.hasContext ? job.context.data() : this;
            if (target) {
                QMetaObject::invokeMethod(
                    target, [done = job.done, ok, error] { done(ok, error); }, Qt::QueuedConnection);
            }
        }
        emit entryChanged(job.key);
        return;
    }
    }
}

void SecretCache::deliver(const QString& key)
{
    const SecretEntry entry = m_entries.value(key);
    if (entry.state == SecretState::Checking)
        return;
    QList<Waiter> waiters = m_waiters.values(key); // newest first
    std::reverse(waiters.begin(), waiters.end());
    m_waiters.remove(key);
    // Each answer on a turn of its own: a caller may ask a modal question from it without
    // holding up the keyring's queue, and one that has gone (its context) is not called.
    for (const Waiter& waiter : waiters) {
        QObject* target = waiter.hasContext ? waiter.context.data() : this;
        if (target) {
            QMetaObject::invokeMethod(
                target, [callback = waiter.callback, entry] { callback(entry); }, Qt::QueuedConnection);
        }
    }
}

} // namespace orvanta::services::security
