#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace orvanta {

// Qt's own catalogue (standard buttons, context menus) for a Chinese UI locale.
// GUI thread only.

// What installQtTranslations did: the installed translator (owned by the application) and its
// file, the folders searched, or `skipped` when the locale is not Chinese.
struct QtTranslationResult {
    QTranslator* translator = nullptr;
    QString filePath;
    QStringList searchedDirs;
    bool skipped = false;
};

// The locale of the program's own texts, Simplified Chinese whatever the system's locale: Qt's
// standard buttons and menus read in the language of the texts beside them.
QLocale uiTextLocale();

// Searches the "translations" folder beside the executable, then Qt's translations folder.
QtTranslationResult installQtTranslations(QCoreApplication* app, const QLocale& locale);

// Tries "qtbase", then "qt" in each existing folder of `dirs` in order and installs the first
// catalogue that loads for `locale`; at most one is installed.
QtTranslationResult installQtTranslations(QCoreApplication* app, const QLocale& locale, const QStringList& dirs);

// `appDir` + "/translations" first, then `qtTranslationsDir`, each cleaned, a repeat left out.
QStringList qtTranslationSearchDirs(const QString& appDir, const QString& qtTranslationsDir);

// The start-up log line for an outcome ("Qt translations · ...").
QString describeQtTranslationResult(const QtTranslationResult& result, const QLocale& locale);

} // namespace orvanta
