#include "platform/SessionBus.h"

#include <QFileInfo>

namespace orvanta::platform {

bool sessionBusConfigured(QString* error)
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus")))
        return true;
    if (error)
        *error = QStringLiteral("没有 D-Bus 会话总线（DBUS_SESSION_BUS_ADDRESS 未设置，$XDG_RUNTIME_DIR/bus 不存在）");
    return false;
}

} // namespace orvanta::platform
