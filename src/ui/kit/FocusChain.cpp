#include "ui/kit/FocusChain.h"

#include <QList>
#include <QWidget>

namespace orvanta
{

void placeInTabOrder(QWidget* anchor, QWidget* subtree)
{
    if (!anchor || !subtree || anchor->window() != subtree->window())
        return;
    // The window's chain from the window itself round to it again: the subtree's widgets that take
    // the focus by Tab (Qt orders no other).
    QWidget* window = subtree->window();
    QList<QWidget*> part;
    QWidget* w = window;
    do {
        if ((w == subtree || subtree->isAncestorOf(w)) && (w->focusPolicy() & Qt::TabFocus))
            part.append(w);
        w = w->nextInFocusChain();
    } while (w && w != window);
    QWidget* previous = anchor;
    for (QWidget* next : std::as_const(part)) {
        if (next == anchor)
            continue;
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

} // namespace orvanta
