/*
 * Merges two D-Bus sources of lock notices into one pair of signals. The constructor subscribes to
 * the screen saver at once and sends logind a question whose answer arrives later through the
 * event loop; only then are logind's signals followed, so isRegistered() can turn true after
 * construction. Both sources end in handleLock() and handleUnlock(), which share m_locked and drop
 * what changes nothing. The destructor undoes the subscriptions recorded in the two flags.
 */
#include "platform/session/SessionLockWatcher.h"

#include "platform/session/SessionBus.h"

#include "core/Logger.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <unistd.h>

namespace orvanta::platform {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

SessionLockWatcher::SessionLockWatcher(QObject* parent) : QObject(parent)
{
    // Comes before the logind question: reportFailure() reads both the flag and the error text set
    // here, and may run within this constructor when there is no system bus.
    m_screenSaverRegistered = subscribeScreenSaver(&m_screenSaverError);
    QString logindError;
    if (!askLogind(&logindError))
        reportFailure(logindError);
}

// Logged once it is known that neither source will report anything.
void SessionLockWatcher::reportFailure(const QString& logindError)
{
    if (isRegistered())
        return;
    logWarning(QStringLiteral("SessionLockWatcher: 订阅会话锁定通知失败 · err=%1")
                   .arg(QStringLiteral("logind: ") + logindError + QStringLiteral("; screensaver: ")
                        + m_screenSaverError));
}

SessionLockWatcher::~SessionLockWatcher()
{
    // disconnect() has to name the same service, path, interface, signal and slot as the connect()
    // calls, hence the kept m_sessionPath.
    if (m_logindRegistered) {
        QDBusConnection bus = QDBusConnection::systemBus();
        bus.disconnect(kLogindService, m_sessionPath, kLogindSession, QStringLiteral("Lock"), this,
                       SLOT(onLogindLock()));
        bus.disconnect(kLogindService, m_sessionPath, kLogindSession, QStringLiteral("Unlock"), this,
                       SLOT(onLogindUnlock()));
    }
    // The flag also keeps sessionBus() from being called, and so from opening a connection, in a
    // process without a session bus.
    if (m_screenSaverRegistered) {
        QDBusConnection::sessionBus().disconnect(QString(), kScreenSaverPath, kScreenSaverInterface,
                                                 QStringLiteral("ActiveChanged"), this,
                                                 SLOT(onScreenSaverActiveChanged(bool)));
    }
}

bool SessionLockWatcher::askLogind(QString* error)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        *error = bus.lastError().message();
        if (error->isEmpty())
            *error = QStringLiteral("no system bus");
        return false;
    }
    // Our own session: the one named by XDG_SESSION_ID, else the one this process belongs to.
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    QDBusMessage ask = sessionId.isEmpty()
        ? QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, QStringLiteral("GetSessionByPID"))
        : QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, QStringLiteral("GetSession"));
    // The argument types are part of the D-Bus signature: GetSessionByPID takes an unsigned 32-bit
    // number, so the signed pid_t has to be converted, and GetSession takes a string.
    if (sessionId.isEmpty())
        ask << quint32(::getpid());
    else
        ask << sessionId;
    // Owned by this object, so destroying it before logind answers also drops the pending
    // callback.
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &SessionLockWatcher::onLogindAnswered);
    return true;
}

void SessionLockWatcher::onLogindAnswered(QDBusPendingCallWatcher* call)
{
    // Deferred, because the watcher is still emitting finished() and its reply is read below.
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    QString error;
    // The type is tested first: an error reply may carry arguments too, such as its message text,
    // and these are no session path.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
    } else {
        const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        if (path.isEmpty())
            error = QStringLiteral("logind gave no session path");
        else
            m_logindRegistered = subscribeLogind(path, &error);
    }
    if (!m_logindRegistered)
        reportFailure(error);
}

bool SessionLockWatcher::subscribeLogind(const QString& sessionPath, QString* error)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    m_sessionPath = sessionPath;
    const bool lockOk = bus.connect(kLogindService, m_sessionPath, kLogindSession, QStringLiteral("Lock"), this,
                                    SLOT(onLogindLock()));
    const bool unlockOk = bus.connect(kLogindService, m_sessionPath, kLogindSession, QStringLiteral("Unlock"), this,
                                      SLOT(onLogindUnlock()));
    if (!lockOk || !unlockOk) {
        *error = bus.lastError().message();
        bus.disconnect(kLogindService, m_sessionPath, kLogindSession, QStringLiteral("Lock"), this,
                       SLOT(onLogindLock()));
        return false;
    }
    return true;
}

bool SessionLockWatcher::subscribeScreenSaver(QString* error)
{
    // Tested before sessionBus(), since that call alone would already try to connect.
    if (!sessionBusConfigured(error))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *error = bus.lastError().message();
        if (error->isEmpty())
            *error = QStringLiteral("no session bus");
        return false;
    }
    // Any sender: the screen saver of the desktop in use owns the name, or none does yet.
    if (!bus.connect(QString(), kScreenSaverPath, kScreenSaverInterface, QStringLiteral("ActiveChanged"), this,
                     SLOT(onScreenSaverActiveChanged(bool)))) {
        *error = bus.lastError().message();
        return false;
    }
    return true;
}

void SessionLockWatcher::onLogindLock() { handleLock(); }

void SessionLockWatcher::onLogindUnlock() { handleUnlock(); }

void SessionLockWatcher::onScreenSaverActiveChanged(bool active)
{
    if (active)
        handleLock();
    else
        handleUnlock();
}

void SessionLockWatcher::handleLock()
{
    // With both sources active one lock can arrive twice: Lock sets m_locked and emits, and the
    // ActiveChanged(true) that follows ends here. The first unlock notice from either source then
    // clears the state.
    if (m_locked)
        return;
    // Set before emitting, so a slot that asks isLocked() gets the new state.
    m_locked = true;
    logInfo(QStringLiteral("SessionLockWatcher: 会话已锁定"));
    emit locked();
}

void SessionLockWatcher::handleUnlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    logInfo(QStringLiteral("SessionLockWatcher: 会话已解锁"));
    emit unlocked();
}

} // namespace orvanta::platform
