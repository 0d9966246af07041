/*
 * Asks the desktop's file manager over D-Bus to show a file, and opens the parent folder when that
 * cannot be done. A missing bus is noticed at once, but a refused call is known only in the
 * reply's callback, so the fallback has an immediate and a delayed path.
 */
#include "platform/session/ShellIntegration.h"

#include "platform/session/SessionBus.h"

#include "core/Logger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace orvanta::platform {

namespace {

// Opens the folder that holds `path` with the user's file manager.
void openParentDir(const QString& path)
{
    // Works on the path's text, so a missing file still gives its folder: /tmp/x.txt gives /tmp.
    const QString folder = QFileInfo(path).absolutePath();
    if (!folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void fallBackToParent(const QString& path, const QString& nativePath)
{
    logWarning(QStringLiteral("revealInFileManager: FileManager1.ShowItems 失败,fallback 到父目录 · ") + nativePath);
    openParentDir(path);
}

} // namespace

void revealInFileManager(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists()) {
        openParentDir(path);
        return;
    }
    const QString nativePath = QDir::toNativeSeparators(info.absoluteFilePath());
    if (!sessionBusConfigured()) {
        fallBackToParent(path, nativePath);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBackToParent(path, nativePath);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects fully encoded URIs: the file name a b#1 is sent as a%20b%231. The second
    // argument is the startup id its signature requires.
    call << QStringList(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)) << QString();
    // The application owns the watcher because this function has returned by the time of the
    // reply; the lambda copies both strings for the same reason.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path, nativePath](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             fallBackToParent(path, nativePath);
                         finished->deleteLater();
                     });
}

} // namespace orvanta::platform
