#include "ui/kit/ThemeScope.h"

#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace orvanta
{

namespace
{

QByteArray currentMark()
{
    return UiStyle::mode() == ThemeMode::Dark ? QByteArray(kDarkThemeMark) : QByteArrayLiteral("light");
}

// Whether the window carried another mark before.
bool mark(QWidget* window, const QByteArray& value)
{
    if (window->property(kThemeMarkProperty).toByteArray() == value)
        return false;
    window->setProperty(kThemeMarkProperty, value);
    return true;
}

// Marks each new window before its first polish, so it matches the current theme's rules.
class WindowMarker : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            mark(static_cast<QWidget*>(watched), currentMark());
        return false;
    }
};

} // namespace

bool ThemeScope::waitsForShow(const QWidget* widget)
{
    // A widget of a window on screen that is hidden itself; a hidden window goes at once (it
    // may be painted off screen).
    return !widget->isVisible() && widget->window()->isVisible();
}

ThemeScope* ThemeScope::instance()
{
    static ThemeScope* const scope = [] {
        auto* created = new ThemeScope;
        qApp->installEventFilter(new WindowMarker(created));
        return created;
    }();
    return scope;
}

void ThemeScope::ensureWindowsMarked()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        instance();
}

void ThemeScope::apply(QApplication& app)
{
    ThemeScope* scope = instance();
    const QByteArray value = currentMark();
    QList<QWidget*> changed;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (mark(window, value))
            changed << window;
    }
    const QString sheet = UiStyle::applicationStyleSheet();
    if (app.styleSheet() != sheet) {
        app.setStyleSheet(sheet); // restyles every widget
        return;
    }
    for (QWidget* window : std::as_const(changed))
        scope->restyle(window);
}

bool ThemeScope::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        watched->removeEventFilter(this);
        restyle(static_cast<QWidget*>(watched));
    }
    return false;
}

void ThemeScope::restyle(QWidget* widget)
{
    if (waitsForShow(widget)) {
        widget->installEventFilter(this);
        return;
    }
    // What Qt does for a new sheet, for this widget alone: the old rules go with the unpolish.
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(widget, &change);
    widget->update();
    QList<QPointer<QWidget>> children;
    for (QObject* child : widget->children()) {
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            children << static_cast<QWidget*>(child);
    }
    for (const QPointer<QWidget>& child : std::as_const(children)) {
        if (child)
            restyle(child);
    }
}

} // namespace orvanta
