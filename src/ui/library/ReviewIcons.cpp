/*
 * Sets button icons that follow the palette and makes tooltips that show text literally. The
 * colour provider is called on each theme change, so the new palette's value is used.
 */
#include "ui/library/ReviewIcons.h"

#include "ui/kit/UiStyle.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTextDocument>

namespace orvanta::review {

void bindIcon(QAbstractButton* button, IconFactory::Kind kind, std::function<QString()> colour, int px)
{
    const auto apply = [button, kind, colour, px] {
        button->setIcon(IconFactory::make(kind, UiStyle::color(colour()), px));
    };
    apply();
    UiStyle::onThemeChanged(button, apply);
}

QString inkToken()
{
    return UiStyle::palette().ink;
}

QString mutedToken()
{
    return UiStyle::palette().muted;
}

// Empty text stays empty, because the conversion would return non-empty markup for it.
QString plainToolTip(const QString& text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace orvanta::review
