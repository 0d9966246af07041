#pragma once

#include "ui/kit/IconFactory.h"

#include <QLabel>
#include <QString>

#include <functional>
#include <utility>

class QAbstractButton;
class QPushButton;

// Small widget helpers of the works library page, shared with its cards. GUI thread only.
namespace orvanta::libraryui
{

// The current palette's muted and ink colours, read at each call so that they follow the theme.
QString mutedToken();
QString inkToken();

// A tooltip that shows `text` as it is: escaped and wrapped so that Qt renders it as rich text
// (a bare escaped text would show its entities).
QString plainToolTip(const QString& text);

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

// A transparent 30 × 28 icon button in the muted colour with `tooltip` as tooltip and accessible
// name.
QPushButton* iconButton(const QString& objectName, IconFactory::Kind kind, const QString& tooltip, QWidget* parent);

// A 22 px high rounded tag; `colours` gives (background, text) and is asked again on every theme
// change.
QLabel* tag(const QString& objectName, const QString& text, QWidget* parent,
    std::function<std::pair<QString, QString>()> colours);

} // namespace orvanta::libraryui
