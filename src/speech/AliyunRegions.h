#pragma once

#include <QString>
#include <QStringList>

// The speech regions the program offers, with their display names (translated in the context
// "AliyunRegion"). Tokens of all three are issued in Shanghai (see aliyunNlsEndpoints).
namespace orvanta::services::asr
{

namespace detail
{
struct AliyunRegion {
    const char* id;
    const char* displayName;
};
inline constexpr AliyunRegion kAliyunRegions[] = {
    { "cn-shanghai", "华东2（上海）" },
    { "cn-beijing", "华北2（北京）" },
    { "cn-shenzhen", "华南1（深圳）" },
};
} // namespace detail

// The ids of kAliyunRegions in table order.
QStringList supportedAliyunRegionIds();

// The translated display name of normalizeAliyunRegionId(id).
QString aliyunRegionDisplayName(const QString& id);

} // namespace orvanta::services::asr
