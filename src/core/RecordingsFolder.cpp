/*
 * Works out where recordings go from the user's setting, falling back to a folder under the movies
 * location.
 */
#include "core/RecordingsFolder.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"

#include <QDir>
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
    // Trimming came first, so a setting of blanks alone also gives the fallback.
    return chosen.isEmpty() ? fallback : expandHomeFolder(chosen);
}

QString expandHomeFolder(const QString& typed)
{
    if (typed == QLatin1String("~"))
        return QDir::homePath();
    // "~/Videos" keeps "/Videos" after mid(1); "~name/x" matches neither test and stays as typed.
    if (typed.startsWith(QLatin1String("~/")))
        return QDir::homePath() + typed.mid(1);
    return typed;
}

} // namespace orvanta
