#pragma once

#include "ui/kit/IconFactory.h"

#include <QLabel>
#include <QString>

#include <functional>

class QAbstractButton;
class QPushButton;

// Small widget helpers of the works library page, shared with its cards. GUI thread only.
namespace orvanta::libraryui
{

// The current palette's muted and ink colours, read at each call so that they follow the theme.
QString mutedToken();
QString inkToken();

// A one-line plain-text label that shows `fullText` elided at its right end to its width, again
// after every resize.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QString fullText;

    // Sets `fullText` and shows it elided to the current width.
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Sets the button's icon of `kind` in the colour that `colour` gives, now and after every theme
// change while the button lives. `colour` must be callable.
void bindIcon(QAbstractButton* button, IconFactory::Kind kind, std::function<QString()> colour, int px);

// A 30 × 28 icon button with a 16 px icon in the muted colour and `tooltip` as tooltip and
// accessible name. It carries no sheet of its own: its look comes from iconButtonRules(objectName)
// in the sheet of a widget that holds it, so that many of them share one sheet.
QPushButton* iconButton(const QString& objectName, IconFactory::Kind kind, const QString& tooltip, QWidget* parent);
// The rules of the icon buttons named `objectName`: transparent, the current palette's hover and
// pressed backgrounds.
QString iconButtonRules(const QString& objectName);

// A plain-text tag with a fixed size policy; like iconButton, it takes its look from
// tagRules(objectName, …) in a holder's sheet.
QLabel* tag(const QString& objectName, const QString& text, QWidget* parent);
// The rules of the tags named `objectName`: 22 px high, rounded, `background` and `foreground`.
QString tagRules(const QString& objectName, const QString& background, const QString& foreground);

} // namespace orvanta::libraryui
