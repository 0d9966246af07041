#include "mcp/protocol/BridgeNames.h"

#include <QFile>
#include <QJsonValue>

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace orvanta::mcp
{

namespace
{

bool developmentMode()
{
    return !qEnvironmentVariableIsEmpty("ORVANTA_DEV");
}

// The wait of a long-polling tool: its requested wait plus 15 s, within its bounds.
int waitingToolTimeout(const QJsonObject& arguments, int whenAbsent, int maxWait)
{
    const QJsonValue value = arguments.value(QLatin1String("timeout_ms"));
    if (!value.isDouble())
        return whenAbsent;
    const double t = std::trunc(value.toDouble());
    if (t > maxWait)
        return maxWait + 15000;
    if (t <= 0)
        return 30000;
    return qMax(30000, int(t) + 15000);
}

} // namespace

QString bridgeTokenFileName()
{
    return QStringLiteral("mcp-bridge.token");
}

QString toolCatalogFileName()
{
    return QStringLiteral("mcp-tools.json");
}

QString serverEntryName()
{
    return developmentMode() ? QStringLiteral("orvanta-dev") : QStringLiteral("orvanta");
}

QString socketName()
{
    return developmentMode() ? QStringLiteral("Orvanta.McpBridge.v1.dev") : QStringLiteral("Orvanta.McpBridge.v1");
}

QByteArray readBridgeToken(const QString& dataDir)
{
    // Read for every envelope, so with plain system calls (QFile adds three status queries), and
    // never more than a token's worth: a longer file holds no valid token anyway. Non-blocking,
    // so a pipe put in its place cannot stall the caller.
    constexpr qsizetype kMaxTokenFileBytes = 256;
    const QByteArray path = QFile::encodeName(dataDir + QLatin1Char('/') + bridgeTokenFileName());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray bytes(kMaxTokenFileBytes, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < kMaxTokenFileBytes) {
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(kMaxTokenFileBytes - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    bytes.truncate(total);
    return bytes.trimmed();
}

bool bridgeTokenMatches(const QByteArray& expected, const QByteArray& presented)
{
    if (expected.isEmpty() || expected.size() != presented.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected.at(i) ^ presented.at(i));
    return diff == 0;
}

int bridgeReadTimeoutMs(const QString& toolName, const QJsonObject& arguments)
{
    if (toolName == QLatin1String("events_wait"))
        return waitingToolTimeout(arguments, 40000, 60000);
    if (toolName == QLatin1String("compose_wait"))
        return waitingToolTimeout(arguments, 135000, 600000);
    if (toolName == QLatin1String("step_tts"))
        return 360000;
    if (toolName == QLatin1String("style_analyze"))
        return 315000;
    // Hashing and copying an asset of up to 512 MiB, read twice, from a slow disk.
    if (toolName == QLatin1String("tutorial_add_asset"))
        return 300000;
    // While "允许 AI 录屏" is off these two may wait for the user's answer in the consent
    // dialog, whose countdown denies after 60 s; then the start itself runs.
    if (toolName == QLatin1String("recording_start") || toolName == QLatin1String("step_record_begin"))
        return 90000;
    return 30000;
}

} // namespace orvanta::mcp
