/*
 * Looks up ids and display names in the region table, matching ids only after normalization.
 */
#include "speech/AliyunRegions.h"

#include "speech/AliyunTokenService.h"

#include <QCoreApplication>

namespace orvanta::services::asr
{

QStringList supportedAliyunRegionIds()
{
    QStringList ids;
    for (const detail::AliyunRegion& region : detail::kAliyunRegions)
        ids << QString::fromLatin1(region.id);
    return ids;
}

QString aliyunRegionDisplayName(const QString& id)
{
    const QString normalized = normalizeAliyunRegionId(id);
    for (const detail::AliyunRegion& region : detail::kAliyunRegions) {
        if (normalized == QLatin1String(region.id))
            return QCoreApplication::translate("AliyunRegion", region.displayName);
    }
    // Reached only if normalization returns an id the table lacks; the first entry then serves as
    // the name, so the result still names a region.
    return QCoreApplication::translate("AliyunRegion", detail::kAliyunRegions[0].displayName);
}

} // namespace orvanta::services::asr
