/*
 * Builds a row of checkable buttons of which one is selected, and keeps the value, the check
 * marks, the Tab stop and the valueChanged signal in step. A click reaches setValue through the
 * button's toggled signal, an arrow key through eventFilter and stepFrom, and code calls it
 * directly. setValue stores m_value before it touches the buttons, and that order ends the signal
 * loop between the two. Each button carries its value in the "segValue" property, which is how a
 * value is matched to a segment.
 */
#include "ui/kit/SegmentedPicker.h"

#include "ui/kit/UiStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace orvanta
{

namespace
{

// The disabled text: `faint` moved toward `surface2`, further in a dark theme.
QString disabledSegmentColor(const Palette& p)
{
    const QColor faint = UiStyle::color(p.faint);
    const QColor surface2 = UiStyle::color(p.surface2);
    // The share of `surface2` in the mix. In a dark theme a channel of 200 over 40 becomes 200 *
    // 0.75 + 40 * 0.25 = 160, written as A0.
    const double x = surface2.lightnessF() < 0.5 ? 0.25 : 0.08;
    const auto mix = [x](int a, int b) { return int(std::round(a * (1 - x) + b * x)); };
    return QStringLiteral("#%1%2%3")
        .arg(mix(faint.red(), surface2.red()), 2, 16, QLatin1Char('0'))
        .arg(mix(faint.green(), surface2.green()), 2, 16, QLatin1Char('0'))
        .arg(mix(faint.blue(), surface2.blue()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString segmentButtonQss()
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral("QPushButton { background:transparent; color:%1; border:none; border-radius:6px;  "
                          "padding-top:5px; padding-bottom:5px; padding-left:12px; padding-right:12px;  "
                          "font-size:12px; }"
                          "QPushButton:hover { color:%2; }"
                          "QPushButton:checked { background:%3; color:%4; font-weight:700; }"
                          "QPushButton:disabled { color:%5; }")
        .arg(p.muted, p.ink, p.surface, p.ink, disabledSegmentColor(p));
}

} // namespace

SegmentedPicker::SegmentedPicker(const QList<int>& values, std::function<QString(int)> labelFor, QWidget* parent)
    : QFrame(parent)
    , m_labelFor(std::move(labelFor))
    , m_group(new QButtonGroup(this))
{
    // The group unchecks the old segment when another is checked, and refuses to uncheck the
    // checked one by a click on it.
    m_group->setExclusive(true);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);
    for (const int value : values)
        addSegment(value);
    if (!values.isEmpty())
        setValue(values.first());
    // The rounded background reads the palette while painting, so a repaint is enough here; the
    // segments' sheets are bound one by one in addSegment.
    UiStyle::onThemeChanged(this, [this] { update(); });
}

QPushButton* SegmentedPicker::addSegment(int value)
{
    auto* button = new QPushButton(m_labelFor ? m_labelFor(value) : QString::number(value), this);
    button->setObjectName(QStringLiteral("segmentedPickerOption"));
    button->setProperty("segValue", value);
    button->setCheckable(true);
    button->setAutoExclusive(false);
    button->setCursor(Qt::PointingHandCursor);
    // Only the selected segment takes the focus (setValue moves it).
    button->setFocusPolicy(m_buttons.isEmpty() ? Qt::TabFocus : Qt::NoFocus);
    button->installEventFilter(this);
    nameSegment(button);
    UiStyle::bindStyleSheet(button, segmentButtonQss);
    // The value test stops the echo: when setValue checks the button, m_value already equals
    // `value` and nothing more happens. Only a toggle from outside setValue goes through.
    connect(button, &QPushButton::toggled, this, [this, value](bool on) {
        if (on && value != m_value)
            setValue(value);
    });
    m_group->addButton(button);
    layout()->addWidget(button);
    m_buttons.append(button);
    return button;
}

void SegmentedPicker::setValue(int value)
{
    if (!button(value))
        addSegment(value);
    const int old = m_value;
    m_value = value;
    for (QPushButton* b : qAsConst(m_buttons)) {
        const bool selected = b->property("segValue").toInt() == value;
        // The group ignores the uncheck of its checked button, so an old segment left of the new
        // one stays checked until the loop reaches the new one, whose check clears it.
        b->setChecked(selected);
        b->setFocusPolicy(selected ? Qt::TabFocus : Qt::NoFocus);
    }
    // Emitted last, so a listener that reads the picker finds value, checks and focus policies
    // already settled.
    if (value != old)
        emit valueChanged(value);
}

QPushButton* SegmentedPicker::button(int value) const
{
    for (QPushButton* b : m_buttons) {
        if (b->property("segValue").toInt() == value)
            return b;
    }
    return nullptr;
}

void SegmentedPicker::setAccessibleTitle(const QString& title)
{
    m_accessibleTitle = title;
    setAccessibleName(title);
    for (QPushButton* b : qAsConst(m_buttons))
        nameSegment(b);
}

void SegmentedPicker::nameSegment(QPushButton* segment) const
{
    if (!m_accessibleTitle.isEmpty())
        segment->setAccessibleName(m_accessibleTitle + QLatin1Char(' ') + segment->text());
}

bool SegmentedPicker::eventFilter(QObject* watched, QEvent* event)
{
    auto* segment = qobject_cast<QPushButton*>(watched);
    if (event->type() != QEvent::KeyPress || !segment || !m_buttons.contains(segment))
        return QFrame::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // With Shift, Ctrl or the like held, the button handles the key itself. The keypad flag is let
    // through because some platforms set it on ordinary arrow keys.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    // In a right-to-left layout the row is mirrored, so Left gives step +1, which is the next
    // segment to the left.
    const int forward = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        stepFrom(segment, -forward);
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        stepFrom(segment, forward);
        return true;
    default:
        return false;
    }
}

void SegmentedPicker::stepFrom(QPushButton* focused, int step)
{
    const int index = int(m_buttons.indexOf(focused)) + step;
    if (index < 0 || index >= m_buttons.size())
        return; // the ends do not wrap around
    QPushButton* next = m_buttons.at(index);
    setValue(next->property("segValue").toInt());
    // setValue changes only the focus policies; the focus itself has to follow, or the next arrow
    // key would still start from the old segment.
    next->setFocus(Qt::TabFocusReason);
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(UiStyle::color(UiStyle::palette().surface2));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace orvanta
