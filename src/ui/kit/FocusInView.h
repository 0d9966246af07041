#pragma once

#include <QObject>

class QApplication;

namespace orvanta
{

// Keeps what the keyboard focuses in view, for every window of the application: a widget that
// Tab, Backtab or a shortcut gives the focus is scrolled into view in each scroll area around it,
// the innermost first. A click focuses what is in view already and scrolls nothing. GUI thread
// only.
class FocusInView : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs one FocusInView on `app` (its child); a second call changes nothing.
void keepFocusInView(QApplication& app);

} // namespace orvanta
