#include "platform/session/SessionBus.h"

#include <QFileInfo>

namespace orvanta::platform {

namespace {

// An address of no known transport: libdbus answers "Unknown address type", GDBus "Unknown or
// unsupported transport", neither launches anything.
constexpr char kNoBusAddress[] = "disabled:";

} // namespace

bool sessionBusConfigured(QString* error)
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty() && address != kNoBusAddress)
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (address.isEmpty() && !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus")))
        return true;
    if (error)
        *error = QStringLiteral("没有 D-Bus 会话总线（DBUS_SESSION_BUS_ADDRESS 未设置，$XDG_RUNTIME_DIR/bus 不存在）");
    return false;
}

bool preventSessionBusAutolaunch()
{
    if (sessionBusConfigured())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress);
    return true;
}

} // namespace orvanta::platform
