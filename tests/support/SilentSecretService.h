#pragma once

#include <QDBusConnection>
#include <QString>

namespace orvanta::test {

// A Secret Service that never answers: it owns "org.freedesktop.secrets" on the session bus
// (start() after DbusSession::start) and takes every call to any of its objects without ever
// replying, as a keyring daemon does that hangs or is stopped. Callers wait until their D-Bus
// time-out (25 s) unless they give up sooner.
class SilentSecretService {
public:
    SilentSecretService() = default;
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    // Calls received so far (every method call to the name, introspection aside).
    int callCount() const;

private:
    QString m_connectionName;
    class Swallower;
    Swallower* m_swallower = nullptr;
};

} // namespace orvanta::test
