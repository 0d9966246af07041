#pragma once

#include "ui/kit/IconFactory.h"

#include <QString>

#include <functional>

class QAbstractButton;

// Icon and tooltip helpers of the review page and its step rows.
namespace orvanta::review {

// Sets the button's icon to `kind` in the colour the provider names (a palette value or a
// literal), at `px` pixels, now and again after every theme change while the button lives.
void bindIcon(QAbstractButton* button, IconFactory::Kind kind, std::function<QString()> colour, int px);
// The current palette's ink and muted colours, as colour providers for bindIcon.
QString inkToken();
QString mutedToken();
// A tooltip that shows `text` as it is: titles and narration come from files and AI clients,
// and Qt would render a tooltip that looks like markup as rich text.
QString plainToolTip(const QString& text);

} // namespace orvanta::review
