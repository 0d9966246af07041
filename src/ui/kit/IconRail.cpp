/*
 * Builds the navigation rail and keeps its checked button, its current view and the viewSelected
 * signal in step. A click on an unchecked button runs through NavButton::nextCheckState, then the
 * toggled handler, which stores the view and emits; the clicked handler comes last and emits only
 * when the click found the button checked already. setCurrentView stores the view before it checks
 * the button, which is what keeps the toggled handler silent. Colours are looked up at paint time,
 * so a theme change needs no more than a repaint.
 */
#include "ui/kit/IconRail.h"

#include "ui/kit/UiStyle.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvanta
{

namespace
{

struct Def {
    IconRail::View view;
    IconFactory::Kind icon;
    const char* label;
    const char* objectName;
    const char* toolTip;
};

// The order here is the order on the rail, top to bottom; an entry placed after Settings would
// land at the bottom with it, as the stretch goes in just before Settings.
const Def kPages[] = {
    { IconRail::Home, IconFactory::House, QT_TRANSLATE_NOOP("IconRail", "首页"), "railItemHome",
        QT_TRANSLATE_NOOP("IconRail", "首页") },
    { IconRail::Library, IconFactory::Film, QT_TRANSLATE_NOOP("IconRail", "作品库"), "railItemLibrary",
        QT_TRANSLATE_NOOP("IconRail", "作品库：教程成片与录制") },
    { IconRail::Settings, IconFactory::Settings, QT_TRANSLATE_NOOP("IconRail", "设置"), "railItemSettings",
        QT_TRANSLATE_NOOP("IconRail", "设置：录制、配音、MCP 接入") },
};

// A rail entry as a screen reader sees it: a checkable button whose Press and Toggle both do
// what a click does. Qt's own button interface toggles, and the checked entry of an exclusive
// group refuses that, so from a page below an entry (a work's review under 作品库) its action did
// nothing where a click goes back to the entry's first page.
class NavButtonAccessible : public QAccessibleWidget
{
public:
    explicit NavButtonAccessible(NavButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = navButton()->text();
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = navButton()->isChecked();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (navButton()->isEnabled())
            names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    // Goes through click() rather than setChecked(), so that the clicked signal fires even on the
    // checked entry. On a disabled button both actions are swallowed and do not reach the base
    // class.
    void doAction(const QString& action) override
    {
        if (action == pressAction() || action == toggleAction()) {
            if (navButton()->isEnabled())
                navButton()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    NavButton* navButton() const { return static_cast<NavButton*>(widget()); }
};

// Qt offers the object's class name first and then those of its base classes until a factory
// answers. Null passes the question on, and the name test limits the answer to NavButton's own
// turn in that walk.
QAccessibleInterface* navButtonAccessible(const QString& className, QObject* object)
{
    auto* button = qobject_cast<NavButton*>(object);
    if (!button || className != QLatin1String(NavButton::staticMetaObject.className()))
        return nullptr;
    return new NavButtonAccessible(button);
}

constexpr int kButtonWidth = 56;
constexpr int kButtonHeight = 52;
constexpr int kIconSize = 18;

QColor token(QString Palette::*field)
{
    return UiStyle::color(UiStyle::palette().*field);
}

} // namespace

NavButton::NavButton(int iconKind, const QString& label, QWidget* parent)
    : QPushButton(label, parent)
    , m_iconKind(IconFactory::Kind(iconKind))
{
    setCheckable(true);
    setFixedSize(kButtonWidth, kButtonHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QPushButton { background:transparent; border:none; padding:0; }"));
    setAttribute(Qt::WA_Hover, true);
}

void NavButton::setIndicator(bool on, bool paused)
{
    if (on == m_indicatorOn && paused == m_indicatorPaused)
        return;
    m_indicatorOn = on;
    m_indicatorPaused = paused;
    update();
}

QSize NavButton::sizeHint() const
{
    return { kButtonWidth, kButtonHeight };
}

void NavButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void NavButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

// Draws the whole button without the base class's painting. Checked wins over hovered, for the
// plate as for the ink.
void NavButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = width();
    const int h = height();
    const bool checked = isChecked();
    if (checked) {
        painter.setPen(QPen(token(&Palette::line), 1));
        painter.setBrush(token(&Palette::surface));
        painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 10, 10);
    } else if (m_hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(token(&Palette::hoverBg));
        painter.drawRoundedRect(QRectF(0, 0, w, h), 10, 10);
    }

    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(checked ? QFont::Bold : QFont::Normal);
    const int textHeight = QFontMetrics(font).height();
    const QColor ink = checked ? token(&Palette::goldText) : m_hovered ? token(&Palette::ink) : token(&Palette::muted);

    // Centres a block of icon (18), gap (2) and label. With a text height of 16 in a height of 52,
    // top is 8, the icon ends at 26, the label runs from 28 to 44 and 8 stay free below.
    const int top = (h - textHeight - 20) / 2;
    IconFactory::make(m_iconKind, ink, kIconSize)
        .paint(&painter, QRect((w - kIconSize) / 2, top, kIconSize, kIconSize));
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(0, top + 20, w, textHeight), Qt::AlignCenter, text());

    if (m_indicatorOn) {
        // Drawn last, over the icon: at width 56 the dot spans x 36 to 44 and the icon 19 to 37,
        // so the tint ring parts the two where they meet.
        painter.setPen(QPen(token(&Palette::tint), 2));
        painter.setBrush(m_indicatorPaused ? token(&Palette::faint) : token(&Palette::rec));
        painter.drawEllipse(QRectF(w - 20, 8, 8, 8));
    }
}

IconRail::IconRail(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("iconRail"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#iconRail { background:transparent; border:none; }"));
    setFixedWidth(68);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(4);

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("railLogo"));
    m_logo->setFixedSize(36, 36);
    m_logo->setPixmap(IconFactory::appLogo(36));
    m_logo->setAccessibleName(QStringLiteral("Orvanta"));
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    // The static's initialiser runs once per process, so a second rail does not install the
    // factory again.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(navButtonAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled)

    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const Def& def : kPages) {
        auto* button = new NavButton(def.icon, tr(def.label), this);
        button->setObjectName(QLatin1String(def.objectName));
        button->setToolTip(tr(def.toolTip));
        const View view = def.view;
        group->addButton(button);
        // An uncheck needs no answer, as the newly checked button reports for the pair. A view
        // that is already current was set by setCurrentView or at construction, and stays silent.
        connect(button, &NavButton::toggled, this, [this, view](bool on) {
            if (!on || view == m_currentView)
                return;
            m_currentView = view;
            syncChecked();
            emit viewSelected(view);
        });
        // The toggled handler has run by now. If this click did the checking, the signal has gone
        // out already; if not, the button was checked before and its view is announced again.
        connect(button, &NavButton::clicked, this, [this, button, view] {
            if (!button->takeCheckedByClick())
                emit viewSelected(view);
        });
        if (view == Settings)
            layout->addStretch(1);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        m_items.append({ button, view });
    }

    syncChecked();
    connect(ThemeEvents::instance(), &ThemeEvents::changed, this, &IconRail::applyTheme);
}

// Must read the state before the base call flips it; afterwards isChecked() would give the
// opposite answer.
void NavButton::nextCheckState()
{
    // Called on a click only, and not on the checked button of the rail's exclusive group.
    m_checkedByClick = !isChecked();
    QPushButton::nextCheckState();
}

void IconRail::setCurrentView(View view)
{
    m_currentView = view;
    syncChecked();
}

void IconRail::setRecordingIndicator(bool recording, bool paused)
{
    for (const Item& item : qAsConst(m_items)) {
        if (item.view == Home)
            item.button->setIndicator(recording, paused);
    }
}

void IconRail::applyTheme()
{
    for (const Item& item : qAsConst(m_items))
        item.button->update();
}

// Works in either direction although an exclusive group refuses to uncheck its checked button.
// Going from Home to Library, setChecked(false) on Home is ignored, and setChecked(true) on
// Library then makes the group uncheck Home.
void IconRail::syncChecked()
{
    for (const Item& item : qAsConst(m_items)) {
        item.button->setChecked(item.view == m_currentView);
        item.button->update();
    }
}

} // namespace orvanta
