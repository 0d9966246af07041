#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace orvanta::platform {

// Keeps the desktop program to one running instance per user and mode.
//
// The first instance listens on a per-user local socket named by the key
// ("Orvanta.SingleInstance.v1", ".dev" appended in development mode), placed by
// perUserSocketPath() and open to this user only; each peer's uid is checked and another
// user's connection is dropped. A later start reaches it, sends one line ("activate") and is
// told to exit. A socket file left behind by a crash refuses connections: it counts as no
// instance, is removed and listened on again.
//
// GUI thread only; tryAcquire() blocks briefly while it probes the socket.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process may go on: it now listens, or no protection could be set up.
    // False when a running instance received `message` and this process is to exit.
    bool tryAcquire(const QString& message);

    // The socket path for the key; empty when no safe folder could be had.
    QString socketPath() const { return m_path; }
    bool isListening() const { return m_listening; }

signals:
    // Once for each non-empty message received, with surrounding white space removed.
    void messageReceived(const QString& message);

private:
    // True when a running instance was reached and `message` was sent to it.
    bool forwardIfOwnerAlive(const QString& message);
    bool listen();
    void onNewConnection();

    QString m_key;
    QString m_path;
    QLocalServer* m_server = nullptr;
    bool m_listening = false;
    bool m_staleSocket = false;
};

} // namespace orvanta::platform
