/*
 * Builds the paths of compiled-in resources, registering the resource data before the first path
 * is returned.
 */
#include "mcp/protocol/ProtocolResources.h"

#include <QtGlobal>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static int registerProtocolResources()
{
    Q_INIT_RESOURCE(mcp_protocol);
    // The value only lets a static initialiser make this call.
    return 0;
}

namespace orvanta::mcp
{

QString protocolResourcePath(const char* fileName)
{
    static const int registered = registerProtocolResources();
    Q_UNUSED(registered);
    return QStringLiteral(":/orvanta/mcp/protocol/") + QLatin1String(fileName);
}

} // namespace orvanta::mcp
