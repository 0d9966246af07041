/*
 * Takes a service name on a bus and leaves the method calls sent to it unanswered, so tests can
 * see how a caller copes with a hanging service. start() opens a named connection of its own,
 * registers one catch-all object and then claims the name; stop() undoes this in reverse and also
 * cleans up after a failed start().
 */
#include "support/SilentSecretService.h"

#include <QAtomicInt>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace orvanta::test {

// Claims every message as handled and sends nothing back.
class SilentSecretService::Swallower : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.type() == QDBusMessage::MethodCallMessage)
            calls.fetchAndAddRelaxed(1);
        // True tells QtDBus that the message is dealt with; on false it would send an error reply
        // and the caller would stop waiting.
        return true;
    }
    QAtomicInt calls;
};

SilentSecretService::~SilentSecretService() { stop(); }

bool SilentSecretService::start(QString* error, const QString& busAddress)
{
    stop();
    m_connectionName = QStringLiteral("orvanta-silent-") + m_serviceName;
    QDBusConnection bus = busAddress.isEmpty()
        ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
        : QDBusConnection::connectToBus(busAddress, m_connectionName);
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        stop();
        return false;
    };
    if (!bus.isConnected())
        return fail(QStringLiteral("no bus: ") + bus.lastError().message());
    m_swallower = new Swallower;
    // SubPath at the root covers every object path. The object is in place before the name is
    // owned, so no early call gets an error reply.
    if (!bus.registerVirtualObject(QStringLiteral("/"), m_swallower, QDBusConnection::SubPath))
        return fail(QStringLiteral("cannot register the silent object"));
    if (!bus.registerService(m_serviceName))
        return fail(QStringLiteral("cannot own %1: ").arg(m_serviceName) + bus.lastError().message());
    return true;
}

void SilentSecretService::stop()
{
    if (m_connectionName.isEmpty())
        return;
    {
        // The block ends this handle before the disconnect, as QtDBus keeps a connection open
        // while a QDBusConnection still refers to it.
        QDBusConnection bus(m_connectionName);
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        bus.unregisterService(m_serviceName);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    delete m_swallower;
    m_swallower = nullptr;
    m_connectionName.clear();
}

int SilentSecretService::callCount() const { return m_swallower ? m_swallower->calls.loadRelaxed() : 0; }

} // namespace orvanta::test
