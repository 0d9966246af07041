#include "core/RecordingsFolder.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"

#include <QStandardPaths>

namespace orvanta {

QString defaultRecordingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QLatin1Char('/')
        + applicationNameFor(isDevelopmentMode());
}

QString recordingsFolder()
{
    const QString fallback = defaultRecordingsFolder();
    const QString chosen
        = Singleton<ConfigManager>::instance().value(QStringLiteral("storage/outputDir"), fallback).toString().trimmed();
    return chosen.isEmpty() ? fallback : chosen;
}

} // namespace orvanta
