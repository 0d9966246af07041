/*
 * Two kinds of helper work in pairs here: one makes a widget and gives it an object name, the
 * other returns the style rules for that name, to be put in a holder's sheet. Icons are bound to
 * the theme and redrawn by a callback. The rule strings hold the colours of the palette at the
 * time of the call, so a holder builds them again to follow a theme change.
 */
#include "ui/library/LibraryWidgets.h"

#include "ui/kit/UiStyle.h"

#include <QAbstractButton>
#include <QPushButton>

namespace orvanta::libraryui
{

QString mutedToken()
{
    return UiStyle::palette().muted;
}

QString inkToken()
{
    return UiStyle::palette().ink;
}

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text)
{
    fullText = text;
    // The label's own text is the shortened form. Eliding that again could not bring back cut
    // letters when the label widens, hence the separate full text.
    setText(fontMetrics().elidedText(fullText, Qt::ElideRight, qMax(0, width())));
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(fullText, Qt::ElideRight, qMax(0, width())));
}

void bindIcon(QAbstractButton* button, IconFactory::Kind kind, std::function<QString()> colour, int px)
{
    // The colour function is called inside the callback, so a theme change picks up the new
    // palette's value.
    const auto apply
        = [button, kind, colour, px] { button->setIcon(IconFactory::make(kind, UiStyle::color(colour()), px)); };
    apply();
    UiStyle::onThemeChanged(button, apply);
}

QPushButton* iconButton(const QString& objectName, IconFactory::Kind kind, const QString& tooltip, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(30, 28);
    button->setIconSize(QSize(16, 16));
    bindIcon(button, kind, mutedToken, 16);
    return button;
}

QString iconButtonRules(const QString& objectName)
{
    const Palette& p = UiStyle::palette();
    // The name fills %1 in all three selectors, then 6 takes the lowest marker left, %2, and the
    // last call fills %3 and %4.
    return QStringLiteral("QPushButton#%1 { background:transparent; border:none; border-radius:%2px; }"
                          "QPushButton#%1:hover { background:%3; }QPushButton#%1:pressed { background:%4; }")
        .arg(objectName)
        .arg(6)
        .arg(p.hoverBg, p.activeBg);
}

QLabel* tag(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QString tagRules(const QString& objectName, const QString& background, const QString& foreground)
{
    return QStringLiteral("QLabel#%1 { background:%2; color:%3; border-radius:11px; padding:0 8px; "
                          "font-size:%4px; min-height:22px; max-height:22px; }")
        .arg(objectName, background, foreground)
        .arg(12);
}

} // namespace orvanta::libraryui
