#include "ui/kit/AppStyle.h"

#include "platform/x11/CompositingManager.h"
#include "ui/kit/UiStyle.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QRegion>
#include <QScreen>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QWheelEvent>

#include <cmath>

namespace orvanta
{

namespace
{

bool classIs(const QObject* object, const char* name)
{
    return qstrcmp(object->metaObject()->className(), name) == 0;
}

int roundHalfAway(double value)
{
    return int(std::round(value));
}

} // namespace

// Rounded corners of radius r as a region: a middle band and one-pixel rows above and below.
QRegion roundedMask(int w, int h, int r)
{
    if (w < 2 * r || h < 2 * r)
        return QRegion(0, 0, w, h);
    QRegion region(0, r, w, h - 2 * r);
    for (int i = 0; i < r; ++i) {
        const double dy = r - (i + 0.5);
        const int d = roundHalfAway(r - std::sqrt(double(r) * r - dy * dy));
        region += QRegion(d, i, w - 2 * d, 1);
        region += QRegion(d, h - 1 - i, w - 2 * d, 1);
    }
    return region;
}

bool ComboPopupWidthGuard::eventFilter(QObject* object, QEvent* event)
{
    auto* container = qobject_cast<QWidget*>(object);
    if (event->type() != QEvent::Show || !container)
        return false;
    auto* view = container->findChild<QAbstractItemView*>();
    if (!view || !view->model())
        return false;
    const int needed = view->sizeHintForColumn(0) + container->width() - view->viewport()->width();
    if (container->width() >= needed)
        return false;
    QRect rect = container->geometry();
    rect.setWidth(needed);
    if (const QScreen* screen = container->screen()) {
        const QRect available = screen->availableGeometry();
        if (rect.width() > available.width())
            rect.setWidth(available.width());
        if (rect.right() > available.right())
            rect.moveRight(available.right());
        if (rect.left() < available.left())
            rect.moveLeft(available.left());
    }
    container->setGeometry(rect);
    return false;
}

bool RoundedPopupShape::eventFilter(QObject* object, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return false;
    if (event->type() == QEvent::Paint) {
        // Runs before the pop-up paints itself; what it paints lands on an opaque ground. A
        // page's own pop-up has its sheet's background and border painted before its paint
        // event, on a window ground of that background: nothing to add.
        if (widget->isWindow() && !widget->property(kPopupRadiusProperty).isValid()
            && (!widget->testAttribute(Qt::WA_TranslucentBackground) || !platform::compositingManagerRunning()))
            QPainter(widget).fillRect(widget->rect(), UiStyle::color(UiStyle::palette().surface));
        return false;
    }
    if (event->type() != QEvent::Show && event->type() != QEvent::Resize)
        return false;
    const QVariant asked = widget->property(kPopupRadiusProperty);
    const int radius = asked.isValid()     ? asked.toInt()
        : qobject_cast<QMenu*>(widget)     ? 12
        : classIs(widget, "QTipLabel")     ? 6
                                           : 8;
    const QRegion mask = roundedMask(widget->width(), widget->height(), radius);
    if (widget->mask() != mask)
        widget->setMask(mask);
    return false;
}

bool NoWheelGuard::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto* widget = qobject_cast<QWidget*>(object);
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(w);
    if (area) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        QWidget* viewport = area->viewport();
        QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
            wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
            wheel->inverted(), wheel->source(), QPointingDevice::primaryPointingDevice());
        QCoreApplication::sendEvent(viewport, &forwarded);
    }
    event->accept();
    return true;
}

bool PlaceholderInk::eventFilter(QObject* object, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || event->type() != QEvent::PaletteChange)
        return false;
    QColor ink = UiStyle::color(UiStyle::palette().ink);
    ink.setAlphaF(0.62f);
    if (widget->palette().color(QPalette::PlaceholderText) != ink) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::PlaceholderText, ink);
        widget->setPalette(palette);
    }
    return false;
}

AppStyle::AppStyle()
    : QProxyStyle(QStringLiteral("Fusion"))
    , m_comboWidthGuard(new ComboPopupWidthGuard(this))
    , m_roundedShape(new RoundedPopupShape(this))
    , m_noWheelGuard(new NoWheelGuard(this))
    , m_placeholderInk(new PlaceholderInk(this))
{
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const
{
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void AppStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (!widget)
        return;
    // A page's plain scroll area is no stop of its own for Tab: Tab goes to the controls in it,
    // which come into view as they get the focus (FocusInView); a click still lets the arrow keys
    // scroll it. One that is named is a stop a reader can tell apart, and keeps Qt's policy.
    if (classIs(widget, "QScrollArea") && (widget->focusPolicy() & Qt::TabFocus) && widget->accessibleName().isEmpty()) {
        widget->setFocusPolicy(Qt::ClickFocus);
        return;
    }
    if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
        || (qobject_cast<QAbstractSlider*>(widget) && !classIs(widget, "QScrollBar"))) {
        widget->installEventFilter(m_noWheelGuard);
        return;
    }
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget)) {
        widget->installEventFilter(m_placeholderInk);
        return;
    }
    if (auto* calendar = qobject_cast<QCalendarWidget*>(widget)) {
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        const Palette& p = UiStyle::palette();
        QTextCharFormat header;
        header.setForeground(UiStyle::color(p.muted));
        header.setBackground(UiStyle::color(p.surface));
        calendar->setHeaderTextFormat(header);
        calendar->setWeekdayTextFormat(Qt::Saturday, QTextCharFormat());
        calendar->setWeekdayTextFormat(Qt::Sunday, QTextCharFormat());
        return;
    }
    const bool container = classIs(widget, "QComboBoxPrivateContainer");
    const bool ownPopup = widget->isWindow() && widget->property(kPopupRadiusProperty).isValid();
    if (qobject_cast<QMenu*>(widget) || classIs(widget, "QTipLabel") || container || ownPopup) {
        // A translucent window shows its soft corners only where a compositing manager blends
        // it (Qt blends a pop-up embedded as a child itself). The choice is made before the
        // native window exists, whose kind it decides; a pop-up polished again later keeps the
        // window it has.
        if (!widget->testAttribute(Qt::WA_WState_Created)) {
            widget->setAttribute(
                Qt::WA_TranslucentBackground, !widget->isWindow() || platform::compositingManagerRunning());
            if (!widget->windowFlags().testFlag(Qt::NoDropShadowWindowHint))
                widget->setWindowFlag(Qt::NoDropShadowWindowHint);
        }
        widget->installEventFilter(m_roundedShape);
        if (container)
            widget->installEventFilter(m_comboWidthGuard);
    }
}

} // namespace orvanta
