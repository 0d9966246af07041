#include "ui/kit/AppTheme.h"

#include "ui/kit/AppStyle.h"
#include "ui/kit/FocusInView.h"
#include "ui/kit/ThemeScope.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QFont>

namespace orvanta
{

AppThemeStatus applyAppTheme(QApplication& app, const QLocale& locale)
{
    AppThemeStatus status;
    status.grayscaleAntialiasing = qgetenv("ORVANTA_FONT_AA").trimmed().toLower() != "cleartype";

    // The first families are the design's; Noto Sans CJK SC gives Chinese text one fixed face
    // wherever those are missing.
    QFont font;
    font.setPixelSize(13);
    QStringList families = status.grayscaleAntialiasing
        ? QStringList { QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Segoe UI") }
        : QStringList { QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans SC") };
    families << QStringLiteral("Noto Sans CJK SC");
    font.setFamilies(families);
    font.setStyleStrategy(status.grayscaleAntialiasing ? QFont::NoSubpixelAntialias : QFont::PreferDefault);
    QApplication::setFont(font);

    QApplication::setStyle(new AppStyle);
    ThemeScope::apply(app);
    keepFocusInView(app);
    status.translations = installQtTranslations(&app, locale);
    return status;
}

} // namespace orvanta
