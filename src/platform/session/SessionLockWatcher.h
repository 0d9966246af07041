#pragma once

#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace orvanta::platform {

// Reports when this user's session is locked and unlocked, over D-Bus: the login manager's
// Lock/Unlock signals of our logind session (system bus) and the screen saver's
// ActiveChanged(bool) (session bus). Signals strictly alternate, starting with locked();
// repeated notices of the same kind are dropped. The initial state is unlocked whatever the
// session's real state.
//
// Create and use on the GUI thread (or any thread with an event loop); the signals are
// emitted there. Nothing waits on either bus: logind is asked for our session without blocking,
// and its signals are subscribed to once it has answered (a login manager that never answers
// leaves the screen saver's alone).
class SessionLockWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionLockWatcher(QObject* parent = nullptr);
    ~SessionLockWatcher() override;

    // At least one of the two subscriptions is in place (logind's only once it has answered).
    bool isRegistered() const { return m_logindRegistered || m_screenSaverRegistered; }
    bool isLocked() const { return m_locked; }
    // logind has named our session and its signals are followed.
    bool watchesLogind() const { return m_logindRegistered; }

signals:
    void locked();
    void unlocked();

private slots:
    void onLogindLock();
    void onLogindUnlock();
    void onScreenSaverActiveChanged(bool active);

private:
    // Sends the question for our session; false, with the reason, when there is no system bus.
    bool askLogind(QString* error);
    void onLogindAnswered(QDBusPendingCallWatcher* call);
    bool subscribeLogind(const QString& sessionPath, QString* error);
    bool subscribeScreenSaver(QString* error);
    void reportFailure(const QString& logindError);
    void handleLock();
    void handleUnlock();

    QString m_sessionPath;
    bool m_logindRegistered = false;
    bool m_screenSaverRegistered = false;
    bool m_locked = false;
    QString m_screenSaverError;
};

} // namespace orvanta::platform
