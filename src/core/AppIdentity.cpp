#include "core/AppIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace orvanta {

bool looksLikeDevBuildPath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const char* marker : {"/build/", "/build-release/", "/cmake-build-", "/out/"}) {
        if (p.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isDevelopmentMode() { return !qEnvironmentVariableIsEmpty("ORVANTA_DEV"); }

bool applyDevelopmentModeRule(const QString& executablePath)
{
    if (qEnvironmentVariableIsEmpty("ORVANTA_DEV") && looksLikeDevBuildPath(executablePath))
        qputenv("ORVANTA_DEV", "1");
    return isDevelopmentMode();
}

QString applicationNameFor(bool developmentMode)
{
    return developmentMode ? QStringLiteral("Orvanta-Dev") : QStringLiteral("Orvanta");
}

void applyApplicationIdentity(bool developmentMode)
{
    QCoreApplication::setApplicationName(applicationNameFor(developmentMode));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
}

QString sharedDataPath() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

bool ensurePrivateDir(const QString& path, QString* error)
{
    if (!QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(path);
        return false;
    }
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFile::setPermissions(path, ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)) {
        if (error)
            *error = QStringLiteral("cannot restrict folder %1").arg(path);
        return false;
    }
    return true;
}

} // namespace orvanta
