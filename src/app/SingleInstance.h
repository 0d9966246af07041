#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace orvanta::platform {

// Keeps the desktop program to one running instance per data folder.
//
// The guard proper is an exclusive lock (flock) on "instance.lock" in the data folder, held
// for the guard's life and released by the kernel when the process ends, so it holds whatever
// the environment of each start (with or without XDG_RUNTIME_DIR, su, ssh, cron). The local
// socket named by the key ("Orvanta.SingleInstance.v1", ".dev" appended in development mode),
// placed by perUserSocketPath() and open to this user only, carries "activate" from a later
// start to the running one; each peer's uid is checked and another user's connection is
// dropped. The running instance writes its socket path into the lock file, so a start that
// computes another path still reaches it. A socket file left behind by a crash refuses
// connections: it counts as no instance, is removed and listened on again. When the listener
// stops (an accept that fails with EMFILE makes QLocalServer close it), it is listened on again
// at once.
//
// Without a data folder (setDataFolder() not called) the socket alone is the guard.
//
// GUI thread only; tryAcquire() blocks briefly while it probes the socket.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Guard per data folder: tryAcquire() takes the lock on `folder` + "/instance.lock" first.
    // The folder must exist and be private (ensurePrivateDir). Call before tryAcquire().
    void setDataFolder(const QString& folder);

    // True when this process may go on: it holds the data-folder lock (or, without a data
    // folder, now listens). False when another instance runs on the same data folder (it was
    // sent `message` when it could be reached) and this process is to exit; also false, with
    // error() set, when the guard could not be set up: the program must not run unguarded.
    bool tryAcquire(const QString& message);

    // Why tryAcquire() refused without another instance running; empty otherwise.
    QString error() const { return m_error; }

    // The socket path for the key; empty when no safe folder could be had.
    QString socketPath() const { return m_path; }
    bool isListening() const { return m_listening; }

signals:
    // Once for each non-empty message received, with surrounding white space removed.
    void messageReceived(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Probe { Reached, NoServer, Stale, Failed };
    // Sends `message` to an instance listening at `path`.
    Probe forward(const QString& path, const QString& message);
    // True when a running instance was reached and `message` was sent to it.
    bool forwardIfOwnerAlive(const QString& message);
    bool acquireSocketOnly(const QString& message);
    bool acquireDataFolder(const QString& message);
    bool startListening();
    bool listen();
    void watchListener();
    void checkListener();
    void relisten();
    void onNewConnection();

    QString m_key;
    QString m_path;
    QLocalServer* m_server = nullptr;
    bool m_listening = false;
    bool m_staleSocket = false;
    bool m_relistenFailedLogged = false;
    QString m_lockPath;
    int m_lockFd = -1;
    QString m_error;
};

} // namespace orvanta::platform
