/*
 * Watches the whole application's events and, when the keyboard moves the focus, scrolls each
 * scroll area around the focused widget. keepFocusInView() installs the filter, owned by the
 * application.
 */
#include "ui/kit/FocusInView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>

namespace orvanta
{

namespace
{

// Room kept between the focused widget and the scroll area's edge, so its focus frame shows.
constexpr int kFocusViewMargin = 16;

} // namespace

bool FocusInView::eventFilter(QObject* watched, QEvent* event)
{
    // An application-wide filter also sees objects that are not widgets; this test is what makes
    // the cast below valid.
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
        return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason)
        return false;
    auto* focused = static_cast<QWidget*>(watched);
    for (QWidget* around = focused->parentWidget(); around; around = around->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(around);
        if (area && area->widget() && area->widget()->isAncestorOf(focused))
            area->ensureWidgetVisible(focused, kFocusViewMargin, kFocusViewMargin);
    }
    // The event is only observed, so the widget still receives it.
    return false;
}

void keepFocusInView(QApplication& app)
{
    // A second filter would repeat the scrolling on every focus change.
    if (app.findChild<FocusInView*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new FocusInView(&app));
}

} // namespace orvanta
