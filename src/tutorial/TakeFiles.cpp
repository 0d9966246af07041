/*
 * Resolves the relative path recorded for a take to a file directly inside its tutorial's takes
 * folder, and deletes such files. removeTakeFiles sends each named path through takeFilePath, so a
 * path refused there is reported and never deleted.
 */
#include "tutorial/TutorialStore.h"

#include "fs/SafeRemove.h"
#include "tutorial/JsonFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvanta::services::tutorial
{

QString TutorialStore::takeFilePath(const QString& id, const QString& relativePath, QString* message) const
{
    auto refuse = [&]() {
        if (message) {
            *message = QStringLiteral("take 路径「%1」不在教程的 takes 目录里（或经过链接），已拒绝")
                           .arg(printableExcerpt(relativePath));
        }
        return QString();
    };
    if (!isValidId(id) || relativePath.isEmpty() || QDir::isAbsolutePath(relativePath))
        return refuse();
    // Cleaning resolves ".." in the text before the folder is compared: "takes/../x.mp4" ends up
    // beside the takes folder and is refused, as is "takes/a/b.mp4", whose parent is a subfolder.
    const QString dir = QDir::cleanPath(QDir::current().absoluteFilePath(dirFor(id)));
    const QString takesDir = dir + QStringLiteral("/takes");
    const QString path = QDir::cleanPath(dir + QLatin1Char('/') + relativePath);
    const QFileInfo info(path);
    if (info.path() != takesDir || info.fileName().isEmpty())
        return refuse();
    // No level from the library root down to the file may be a link ...
    if (!fs::firstUnsafeComponent(libraryRoot(), path).isEmpty())
        return refuse();
    // ... so the parent resolves to the tutorial's own takes folder.
    const QString canonicalTutorial = QFileInfo(dir).canonicalFilePath();
    // A canonical path is empty for a folder that does not exist, so a tutorial without a takes
    // folder is refused here too.
    if (canonicalTutorial.isEmpty()
        || QFileInfo(takesDir).canonicalFilePath() != canonicalTutorial + QStringLiteral("/takes"))
        return refuse();
    return path;
}

QStringList TutorialStore::removeTakeFiles(const QString& id, const QStringList& relativePaths) const
{
    QStringList problems;
    for (const QString& rel : relativePaths) {
        if (rel.isEmpty())
            continue; // a pruned entry that named no file
        QString message;
        const QString path = takeFilePath(id, rel, &message);
        if (path.isEmpty()) {
            problems << message;
            continue;
        }
        QFile file(path);
        // A file already gone is no problem, and a failed removal does not stop the remaining
        // ones.
        if (QFileInfo::exists(path) && !file.remove()) {
            problems << QStringLiteral("删不掉 %1（%2）").arg(QDir::toNativeSeparators(path), file.errorString());
        }
    }
    return problems;
}

} // namespace orvanta::services::tutorial
