#pragma once

#include "core/QtTranslations.h"

#include <QLocale>

class QApplication;

namespace orvanta
{

// What applyAppTheme did: the Qt translation outcome and whether grayscale anti-aliasing is in
// force (the start-up log says "gray" or "cleartype").
struct AppThemeStatus {
    QtTranslationResult translations;
    bool grayscaleAntialiasing = true;
};

// Prepares the application once, after it exists and before any window is built: application
// font, the application style with its pop-up and wheel guards, the global style sheet, the
// keyboard focus kept in view (FocusInView) and the Qt translations for `locale`. Later theme changes replace only the style sheet. GUI thread only.
AppThemeStatus applyAppTheme(QApplication& app, const QLocale& locale);

} // namespace orvanta
