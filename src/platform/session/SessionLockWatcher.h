#pragma once

#include <QObject>
#include <QString>

namespace orvanta::platform {

// Reports when this user's session is locked and unlocked, over D-Bus: the login manager's
// Lock/Unlock signals of our logind session (system bus) and the screen saver's
// ActiveChanged(bool) (session bus). Signals strictly alternate, starting with locked();
// repeated notices of the same kind are dropped. The initial state is unlocked whatever the
// session's real state.
//
// Create and use on the GUI thread (or any thread with an event loop); the signals are
// emitted there. Construction makes at most one short blocking call to logind.
class SessionLockWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionLockWatcher(QObject* parent = nullptr);
    ~SessionLockWatcher() override;

    // At least one of the two subscriptions is in place.
    bool isRegistered() const { return m_logindRegistered || m_screenSaverRegistered; }
    bool isLocked() const { return m_locked; }

signals:
    void locked();
    void unlocked();

private slots:
    void onLogindLock();
    void onLogindUnlock();
    void onScreenSaverActiveChanged(bool active);

private:
    bool subscribeLogind(QString* error);
    bool subscribeScreenSaver(QString* error);
    void handleLock();
    void handleUnlock();

    QString m_sessionPath;
    bool m_logindRegistered = false;
    bool m_screenSaverRegistered = false;
    bool m_locked = false;
};

} // namespace orvanta::platform
