#include "ui/kit/ThemeScope.h"

#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace orvanta
{

namespace
{

// The most a slice of hidden widgets may take of one turn of the event loop.
constexpr qint64 kSliceMs = 20;

// The widgets inside `widget` that are no windows of their own, held so that one deleted on the
// way is seen.
QList<QPointer<QWidget>> childWidgets(const QWidget* widget)
{
    QList<QPointer<QWidget>> children;
    for (QObject* child : widget->children()) {
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            children << static_cast<QWidget*>(child);
    }
    return children;
}

QByteArray currentMark()
{
    return UiStyle::mode() == ThemeMode::Dark ? QByteArray(kDarkThemeMark) : QByteArrayLiteral("light");
}

// Whether the widget carried another mark before.
bool mark(QWidget* widget, const QByteArray& value)
{
    if (widget->property(kThemeMarkProperty).toByteArray() == value)
        return false;
    widget->setProperty(kThemeMarkProperty, value);
    return true;
}

// Marks every widget with the current theme right before its first polish, so that it matches
// the current theme's rules from then on. The rules of the dark theme name the mark on the widget
// they style (not on its window), so a polish reads one property instead of every ancestor's.
class WidgetMarker : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish && watched->isWidgetType())
            mark(static_cast<QWidget*>(watched), currentMark());
        return false;
    }
};

// Holds back the events that have widgets measured and laid out again.
class SizeEventStop : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange;
    }
};

// A widget's theme callback, held back while the widget waits for its show (onThemeShown).
class ShownThemeFollower : public QObject
{
public:
    ShownThemeFollower(QWidget* widget, std::function<void()> callback)
        : QObject(widget)
        , m_widget(widget)
        , m_callback(std::move(callback))
    {
        connect(ThemeEvents::instance(), &ThemeEvents::changed, this, [this] {
            if (ThemeScope::waitsForShow(m_widget))
                m_widget->installEventFilter(this);
            else
                m_callback();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == m_widget) {
            m_widget->removeEventFilter(this);
            m_callback();
        }
        return false;
    }

private:
    QWidget* m_widget;
    std::function<void()> m_callback;
};

} // namespace

void ThemeScope::onThemeShown(QWidget* widget, std::function<void()> callback)
{
    if (widget && callback)
        new ShownThemeFollower(widget, std::move(callback));
}

bool ThemeScope::waitsForShow(const QWidget* widget)
{
    // A widget of a window on screen that is hidden itself; a hidden window goes at once (it
    // may be painted off screen).
    return !widget->isVisible() && widget->window()->isVisible();
}

ThemeScope::ThemeScope()
{
    m_backlogTimer.setInterval(0);
    connect(&m_backlogTimer, &QTimer::timeout, this, &ThemeScope::workOffBacklog);
}

ThemeScope* ThemeScope::instance()
{
    static ThemeScope* const scope = [] {
        auto* created = new ThemeScope;
        qApp->installEventFilter(new WidgetMarker(created));
        return created;
    }();
    return scope;
}

void ThemeScope::markWidget(QWidget* widget)
{
    mark(widget, currentMark());
}

void ThemeScope::ensureWidgetsMarked()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        instance();
}

void ThemeScope::apply(QApplication& app)
{
    ThemeScope* scope = instance();
    scope->startSwitch();
    QList<QWidget*> changed;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->property(kThemeMarkProperty).toByteArray() != scope->m_mark)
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

void ThemeScope::startSwitch()
{
    m_mark = currentMark();
    m_backlog.clear();
    m_backlogTimer.stop();
    m_restyled.clear();
}

void ThemeScope::restyle(QWidget* widget)
{
    if (waitsForShow(widget)) {
        widget->installEventFilter(this);
        m_backlog << widget;
        m_backlogTimer.start();
        return;
    }
    // Restyled already by a slice since the switch: its descendants may not be yet.
    if (!m_restyled.contains(widget))
        restyleOne(widget);
    const QList<QPointer<QWidget>> children = childWidgets(widget);
    for (const QPointer<QWidget>& child : children) {
        if (child)
            restyle(child);
    }
}

void ThemeScope::restyleWidget(QWidget* widget)
{
    // No unpolish first: polish takes the old rules' palette back itself, and an unpolish would
    // match every rule once more. Nor a StyleChange after it, as Qt sends for a new sheet: it has
    // every widget lay itself out again (a scroll area its whole content, there and then).
    restyleColours(widget, [widget] { widget->style()->polish(widget); });
}

void ThemeScope::restyleColours(QWidget* widget, const std::function<void()>& restyle)
{
    static SizeEventStop* const stop = new SizeEventStop;
    const QFont font = widget->font();
    qApp->installEventFilter(stop);
    restyle();
    qApp->removeEventFilter(stop);
    if (widget->font() != font) {
        QEvent change(QEvent::FontChange);
        QCoreApplication::sendEvent(widget, &change);
    }
    widget->update();
}

// A widget whose bound sheet the switch sets anew is restyled by that (and marked there too).
void ThemeScope::restyleOne(QWidget* widget)
{
    mark(widget, m_mark);
    if (!widget->property(kRestyledByBinding).toBool())
        restyleWidget(widget);
    m_restyled.insert(widget);
}

// A widget made after the switch began was polished with the new theme; one that went meanwhile
// is skipped. Its show still calls restyle(), which passes over what was done here.
void ThemeScope::workOffBacklog()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_backlog.isEmpty() && slice.elapsed() < kSliceMs) {
        const QPointer<QWidget> widget = m_backlog.takeFirst();
        if (!widget)
            continue;
        if (!m_restyled.contains(widget))
            restyleOne(widget);
        m_backlog << childWidgets(widget);
    }
    if (m_backlog.isEmpty())
        m_backlogTimer.stop();
}

} // namespace orvanta
