/*
 * Finds and installs one Qt catalogue for a Chinese locale and words the outcome for the log. The
 * short overload builds the folder list and passes it to the one that does the search; its result
 * then feeds the description, which tells skipped, loaded and not found apart by the fields that
 * were set.
 */
#include "core/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace orvanta {

namespace {

const char* const kCatalogs[] = {"qtbase", "qt"};

void appendOnce(QStringList& dirs, const QString& dir)
{
    // Cleaning comes before the comparison, so "/a/b/../c" and "/a/c" count as one folder.
    const QString cleaned = QDir::cleanPath(dir);
    if (!dirs.contains(cleaned))
        dirs.append(cleaned);
}

} // namespace

QStringList qtTranslationSearchDirs(const QString& appDir, const QString& qtTranslationsDir)
{
    QStringList dirs;
    if (!appDir.isEmpty())
        appendOnce(dirs, appDir + QStringLiteral("/translations"));
    if (!qtTranslationsDir.isEmpty())
        appendOnce(dirs, qtTranslationsDir);
    return dirs;
}

QLocale uiTextLocale()
{
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

QtTranslationResult installQtTranslations(QCoreApplication* app, const QLocale& locale)
{
    const QStringList dirs = qtTranslationSearchDirs(QCoreApplication::applicationDirPath(),
                                                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return installQtTranslations(app, locale, dirs);
}

QtTranslationResult installQtTranslations(QCoreApplication* app, const QLocale& locale, const QStringList& dirs)
{
    QtTranslationResult result;
    // Only the language counts, not script or territory. `searchedDirs` stays empty on this path.
    if (locale.language() != QLocale::Chinese) {
        result.skipped = true;
        return result;
    }
    result.searchedDirs = dirs;
    // Without an application nothing is loaded, yet the folders are recorded, so the outcome reads
    // as "not found".
    if (!app)
        return result;
    for (const QString& dir : dirs) {
        if (!QFileInfo(dir).isDir())
            continue;
        // Folder order outranks catalogue order: "qt" in the first folder wins over "qtbase" in
        // the second.
        for (const char* name : kCatalogs) {
            auto* translator = new QTranslator;
            if (translator->load(locale, QLatin1String(name), QStringLiteral("_"), dir)) {
                // The application takes ownership, so `result.translator` is a borrowed pointer
                // valid while the application lives.
                translator->setParent(app);
                result.translator = translator;
                result.filePath = translator->filePath();
                QCoreApplication::installTranslator(translator);
                return result;
            }
            delete translator;
        }
    }
    return result;
}

QString describeQtTranslationResult(const QtTranslationResult& result, const QLocale& locale)
{
    if (result.skipped)
        return QStringLiteral("Qt translations · skipped · locale=%1 非中文，保持英文").arg(locale.name());
    if (result.translator)
        return QStringLiteral("Qt translations · loaded · %1").arg(result.filePath);
    return QStringLiteral("Qt translations · not found · searched=%1").arg(result.searchedDirs.join(QStringLiteral("; ")));
}

} // namespace orvanta
