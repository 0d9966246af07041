#pragma once

#include <QDBusConnection>
#include <QString>

#include <utility>

namespace orvanta::test {

// A Secret Service that never answers: it owns "org.freedesktop.secrets" on the session bus
// (start() after DbusSession::start) and takes every call to any of its objects without ever
// replying, as a keyring daemon does that hangs or is stopped. Callers wait until their D-Bus
// time-out (25 s) unless they give up sooner. Given another name and a bus address it stands for
// another silent service: "org.freedesktop.login1" on a private system bus is a login manager
// that never answers.
class SilentSecretService {
public:
    explicit SilentSecretService(QString serviceName = QStringLiteral("org.freedesktop.secrets"))
        : m_serviceName(std::move(serviceName))
    {
    }
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    // On the session bus, or on the bus at `busAddress`.
    bool start(QString* error = nullptr, const QString& busAddress = QString());
    void stop();
    // Calls received so far (every method call to the name, introspection aside).
    int callCount() const;

private:
    QString m_serviceName;
    QString m_connectionName;
    class Swallower;
    Swallower* m_swallower = nullptr;
};

} // namespace orvanta::test
