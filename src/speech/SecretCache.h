#pragma once

#include "speech/CryptoService.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace orvanta::platform {
class SecretCancel;
}

namespace orvanta::services::security {

// The blocking side of the credential store. Its calls run on the cache's worker thread, one
// at a time; `cancel` is raised from the GUI thread when a call passes its deadline, and the
// call should return as soon as it can after that.
class KeyringBackend {
public:
    virtual ~KeyringBackend() = default;
    virtual CryptoService::LookupStatus lookup(const QString& key, QString& out, QString* error,
                                               const platform::SecretCancel& cancel)
        = 0;
    // An empty value removes the key; removing a key that is not there succeeds.
    virtual bool write(const QString& key, const QString& value, QString* error, const platform::SecretCancel& cancel)
        = 0;
    virtual bool available(const platform::SecretCancel& cancel) = 0;
};

// What the GUI knows of one entry of the credential store. Checking: no answer yet.
enum class SecretState { Checking, Found, NotFound, Failed };

struct SecretEntry {
    SecretState state = SecretState::Checking;
    QString value; // only when Found (possibly empty)
    QString error; // only when Failed: the store's text, or that it did not answer in time
    // A credential counts as present only when the store returned a non-empty value.
    bool present() const { return state == SecretState::Found && !value.isEmpty(); }
};

// The GUI thread's view of the credential store: nothing on the GUI thread waits on the
// keyring. Every call of the store runs on one worker thread, one at a time, each given up
// after kDeadlineMs and then Failed (the keyring's D-Bus calls would otherwise wait 25 s and
// more). The answer of each entry is kept for what the GUI shows: a store or removal made here
// updates it, refresh() asks again in the background, and a read already pending is never asked
// a second time. Callers that need a value get it through fetch()'s callback and treat Failed as
// missing. The worker thread is named "orvanta-keyring"; at the end a call still hanging is
// cancelled, given 200 ms, and then left to end on its own thread, which shares nothing with the
// cache but the backend and a link that is cut.
//
// One process-wide instance on the GUI thread (instance()); GUI thread only.
class SecretCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kDeadlineMs = 4000;

    using ReadCallback = std::function<void(const SecretEntry&)>;
    using WriteCallback = std::function<void(bool ok, const QString& error)>;

    // The process-wide cache over the Secret Service, made on first use (a child of the
    // application object).
    static SecretCache& instance();

    explicit SecretCache(std::unique_ptr<KeyringBackend> backend, QObject* parent = nullptr);
    ~SecretCache() override;

    // The Secret Service through CryptoService: what instance() starts with.
    static std::unique_ptr<KeyringBackend> secretServiceBackend();
    // How long each call may take: kDeadlineMs, unless a test over a silent keyring shortened it.
    int deadlineMs() const { return m_deadline.interval(); }
    void setDeadlineMs(int ms) { m_deadline.setInterval(ms); }
    // Replaces the backend and forgets every answer (tests); a call still running on the old one
    // is given up, and work handed to run() that has not finished is told so.
    void setBackend(std::unique_ptr<KeyringBackend> backend);

    // What is known now; never asks.
    SecretEntry entry(const QString& key) const;
    // Asks when nothing is known yet and no read is pending.
    void request(const QString& key);
    // Asks again in the background unless a read is pending; the known answer stays meanwhile.
    void refresh(const QString& key);
    // Reads the entry afresh (joining a read already pending) and calls back with the answer
    // once the store gave it or the deadline passed. Every callback runs on an event-loop turn
    // of its own in `context`'s thread, never on the caller's stack, and not at all once
    // `context` is gone.
    void fetch(const QString& key, QObject* context, ReadCallback callback);
    // fetch() for each key; calls back once, when every one has answered (entry() then tells).
    void fetchAll(const QStringList& keys, QObject* context, std::function<void()> callback);
    // Writes the value (an empty value removes the key), then calls back.
    void store(const QString& key, const QString& value, QObject* context, WriteCallback callback);
    // Runs `work` on the keyring's worker, after what was asked before, under the same deadline
    // (for work that reaches the Secret Service by other roads, such as sealed values). `done`
    // gets true when it finished in time, false when it was given up; on a turn of its own in
    // `context`'s thread, and not at all once `context` is gone. `work` hands its result over
    // through what it captured, which `done` reads only after a true.
    void run(std::function<void(const platform::SecretCancel&)> work, QObject* context,
             std::function<void(bool answered)> done);

    // Whether the store answers and can keep a secret: Checking, Found (usable) or Failed.
    SecretState availability() const { return m_availability; }
    void refreshAvailability();

signals:
    void entryChanged(const QString& key);
    void availabilityChanged();

private:
    enum class Kind { Lookup, Write, Available, Task };
    struct Job {
        quint64 id = 0;
        Kind kind = Kind::Lookup;
        QString key;
        QString value;
        std::shared_ptr<platform::SecretCancel> cancel;
        QPointer<QObject> context;
        bool hasContext = false;
        WriteCallback done;
        std::function<void(const platform::SecretCancel&)> task;
    };
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        ReadCallback callback;
    };

    void enqueue(Job job);
    void dispatch();
    void onDeadline();
    void onWorkerDone(quint64 id, int status, const QString& value, const QString& error);
    void finishJob(const Job& job, int status, const QString& value, const QString& error);
    void failQueued(const QString& error);
    void deliver(const QString& key);
    void stopWorker();

    struct WorkerLink;

    std::shared_ptr<KeyringBackend> m_backend;
    std::shared_ptr<WorkerLink> m_link;
    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr;
    std::deque<Job> m_queue;
    std::optional<Job> m_running;
    bool m_runningGivenUp = false; // the running call passed its deadline; waiting for it to return
    bool m_stuck = false; // it did not return after a second deadline either: fail at once
    QTimer m_deadline;
    quint64 m_nextId = 1;
    QHash<QString, SecretEntry> m_entries;
    QSet<QString> m_pendingReads;
    QMultiHash<QString, Waiter> m_waiters;
    SecretState m_availability = SecretState::Checking;
    bool m_availabilityPending = false;
};

} // namespace orvanta::services::security
