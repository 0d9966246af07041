/*
 * Keeps an outline widget behind a control by filtering the control's events. Most changes lead to
 * follow(), which decides afresh from the control's current state whether the ring shows and
 * where, so no state of its own can go stale.
 */
#include "ui/kit/FocusRing.h"

#include "ui/kit/UiStyle.h"

#include <QEvent>
#include <QPainter>

namespace orvanta
{

FocusRing::FocusRing(QWidget* control, int margin, double radius)
    : QWidget(control->parentWidget())
    , m_control(control)
    , m_margin(margin)
    , m_radius(radius)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    control->installEventFilter(this);
    // The ring is the control's sibling, not its child, so it would otherwise outlive a control
    // deleted alone.
    connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    UiStyle::onThemeChanged(this, [this] { update(); });
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_control) {
        switch (event->type()) {
        case QEvent::ParentChange:
            // stackUnder() works only between siblings, so the ring moves to the new parent first.
            // setParent() also hides it, and follow() shows it again if it is still wanted.
            setParent(m_control->parentWidget());
            follow();
            break;
        case QEvent::FocusOut:
        case QEvent::Hide:
            hide();
            break;
        case QEvent::FocusIn:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow()
{
    QWidget* control = m_control;
    const bool wanted = control && parentWidget() && control->parentWidget() == parentWidget()
        && control->isVisible() && control->hasFocus() && (control->focusPolicy() & Qt::TabFocus);
    if (!wanted) {
        hide();
        return;
    }
    // With a margin of 3, a control at (10, 10) sized 20 by 20 gets a ring at (7, 7) sized 26 by
    // 26.
    setGeometry(control->geometry().adjusted(-m_margin, -m_margin, m_margin, m_margin));
    stackUnder(control);
    show();
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(UiStyle::color(UiStyle::palette().goldEdge), 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inwards puts the 1-pixel line on pixel centres: it stays sharp and is not
    // clipped at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

} // namespace orvanta
