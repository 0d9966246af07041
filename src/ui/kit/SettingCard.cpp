/*
 * Builds the rows and headers of a settings card, gives the controls in them accessible names, and
 * writes the style sheet that colours it all. The labels mostly carry no sheet of their own: they
 * are tagged with the "settingRowPart" property or an object name, and the rules from cardRules
 * match those tags. Depending on `sheetFromWindow`, the rules are bound to the card itself or
 * handed out by windowStyleSheet for the window's sheet. Icons are pixmaps, which no sheet can
 * recolour, so they are painted again through ThemeScope. The names in SettingCardNames must
 * therefore be the same for the rules and for the widgets.
 */
#include "ui/kit/SettingCard.h"

#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/ThemeScope.h"
#include "ui/kit/UiStyle.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace orvanta
{

namespace
{

// A button with text speaks for itself and a button that cannot be checked is an action, so
// neither takes the row's title.
bool takesRowTitle(const QWidget* widget)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->isCheckable() && button->text().isEmpty(); // a switch or pill
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget)
        || qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget)
        || qobject_cast<const SegmentedPicker*>(widget);
}

void nameAfterTitle(QWidget* widget, const QString& title)
{
    if (!takesRowTitle(widget) || !widget->accessibleName().isEmpty())
        return;
    // The picker passes the title on to its segments, also those added later; a plain accessible
    // name would reach the frame alone.
    if (auto* picker = qobject_cast<SegmentedPicker*>(widget))
        picker->setAccessibleTitle(title);
    else
        widget->setAccessibleName(title);
}

// Screen readers announce an unnamed control inside a row by the row's title. Some announce a
// control by its own content instead (on Linux, Qt names a combo box by its current item), so
// the title label is also published as the label of the control that takes the focus.
void labelTrailing(QLabel* titleLabel, QWidget* trailing, const QString& title)
{
    nameAfterTitle(trailing, title);
    // The search goes to every depth, so the line edit inside a spin box is named too. It sees the
    // widgets present now: what a trailing box gains later is not named here.
    const QList<QWidget*> descendants = trailing->findChildren<QWidget*>();
    for (QWidget* child : descendants) {
        // A picker's segments are named by the picker itself.
        if (!qobject_cast<SegmentedPicker*>(child->parentWidget()))
            nameAfterTitle(child, title);
    }
    // The control itself comes first, then its first descendant that takes the focus. A
    // SegmentedPicker takes none itself, so its buddy is the segment selected when the row is
    // built. With nothing focusable the title has no buddy.
    QWidget* focusable = trailing->focusPolicy() != Qt::NoFocus ? trailing : nullptr;
    for (auto it = descendants.begin(); !focusable && it != descendants.end(); ++it) {
        if ((*it)->focusPolicy() != Qt::NoFocus)
            focusable = *it;
    }
    if (focusable)
        titleLabel->setBuddy(focusable);
}

// Marks which of a row's labels a label is, for the sheet of the card holding the row.
constexpr char kPartProperty[] = "settingRowPart";

QPixmap iconPixmap(IconFactory::Kind kind, const QColor& color, int size, const QWidget* on)
{
    // Drawn for the pixel density of the widget that shows it: size 16 at a ratio of 2 asks for 32
    // device pixels.
    return IconFactory::make(kind, color, size).pixmap(QSize(size, size), on->devicePixelRatioF());
}

} // namespace

SettingRow::SettingRow(const Spec& spec, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 11, 0, 11);
    // The tile is 32 wide and kTextIndent is 44, which leaves a gap of 12. A change of the tile's
    // width has to be made here and in kTextIndent together, or notes under the rows no longer
    // line up with the titles.
    layout->setSpacing(kTextIndent - 32);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(32, 32);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setProperty(kPartProperty, QStringLiteral("icon"));
    // Captures the label and the icon kind by value, since `spec` is a reference that may be gone
    // when a theme change runs this again.
    const auto paintIcon = [icon = m_iconLabel, kind = spec.icon] {
        icon->setPixmap(iconPixmap(kind, UiStyle::color(UiStyle::palette().muted), 16, icon));
    };
    paintIcon();
    ThemeScope::onThemeShown(m_iconLabel, paintIcon);
    layout->addWidget(m_iconLabel, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    m_titleLabel = new QLabel(spec.title, this);
    m_titleLabel->setProperty(kPartProperty, QStringLiteral("title"));
    // A sheet on the label itself wins over the card's title rule. The colour is a literal, so it
    // stays the same in every theme.
    if (!spec.titleColor.isEmpty())
        m_titleLabel->setStyleSheet(QStringLiteral("QLabel { color:%1; font-size:14px; }").arg(spec.titleColor));
    text->addWidget(m_titleLabel);
    if (!spec.subtitle.isEmpty()) {
        m_subtitleLabel = new QLabel(spec.subtitle, this);
        m_subtitleLabel->setWordWrap(true);
        m_subtitleLabel->setProperty(kPartProperty, QStringLiteral("subtitle"));
        text->addWidget(m_subtitleLabel);
    }
    layout->addLayout(text, 1);

    if (spec.trailing) {
        m_trailing = spec.trailing;
        layout->addWidget(m_trailing, 0, Qt::AlignVCenter);
        labelTrailing(m_titleLabel, m_trailing, spec.title);
    }
}

namespace
{

// The card's rules; `card` selects the card itself and `within` prefixes the rules for its parts.
QString cardRules(const QString& card, const QString& within, const SettingCardNames& names)
{
    const Palette& p = UiStyle::palette();
    // The plain QWidgets that hold rows, headers and inline boxes are matched by object name, so a
    // box made under another name does not become transparent.
    const QString parts = QStringLiteral("%1QWidget#%2, %1QWidget#%3, %1QWidget#%4 { background:transparent; }")
                              .arg(within, names.row, names.cap, names.inlineBox);
    // An empty `within` gives "QLabel[settingRowPart="title"]", enough for a sheet set on the
    // card, which reaches only the card and its descendants. The window's sheet needs the prefix,
    // or the bare QLabel rule would strip labels outside the cards. The tagged rules outrank that
    // bare rule by their attribute, so the icon tile keeps its background.
    return QStringLiteral("%1 { background:%2; border:1px solid %3; border-radius:12px; }").arg(card, p.surface, p.border)
        + parts
        + QStringLiteral("%1QWidget[cardTransparent=\"true\"] { background:transparent; border:none; }"
                         "%1QLabel { background:transparent; border:none; }"
                         // The rows' labels: here once rather than a sheet on each label,
                         // which would be parsed, and restyled whenever the card changes
                         // windows, label by label.
                         "%1QLabel[%2=\"icon\"] { background:%3; border-radius:6px; }"
                         "%1QLabel[%2=\"title\"] { color:%4; font-size:14px; }"
                         "%1QLabel[%2=\"subtitle\"] { color:%5; font-size:12px; }")
              .arg(within, QLatin1String(kPartProperty), p.surface2, p.ink, p.faint);
}

} // namespace

SettingCard::SettingCard(QWidget* parent, const QString& objectName, const SettingCardNames& names)
    : QFrame(parent)
    , m_names(names)
{
    setObjectName(objectName);
    // The card is selected by its object name because QLabel is a QFrame too: a bare QFrame rule
    // would put the card's border around labels.
    if (!names.sheetFromWindow)
        UiStyle::bindStyleSheet(this, [objectName, names] { return cardRules(QStringLiteral("QFrame#") + objectName, QString(), names); });
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 2, 16, 10);
    m_layout->setSpacing(0);
}

QString SettingCard::windowStyleSheet(const SettingCardNames& names)
{
    const Palette& p = UiStyle::palette();
    // Qt style sheets write the "::" of a namespace as "--". The text is a snapshot of the current
    // palette, so the window has to ask for it again after a theme change.
    return cardRules(QStringLiteral("orvanta--SettingCard"), QStringLiteral("orvanta--SettingCard "), names)
        + QStringLiteral("orvanta--SettingCard QLabel[%1=\"cap\"] { color:%2; font-size:12px; font-weight:700; }")
              .arg(QLatin1String(kPartProperty), p.muted);
}

QLabel* SettingCard::addCap(IconFactory::Kind icon, const QString& title, const QString& color)
{
    // Without a colour of its own the header follows the theme's muted colour.
    const auto colorText = [color] { return color.isEmpty() ? UiStyle::palette().muted : color; };
    auto* row = new QWidget(this);
    row->setObjectName(m_names.cap);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 12, 0, 6);
    layout->setSpacing(7);

    auto* iconLabel = new QLabel(row);
    iconLabel->setFixedSize(14, 14);
    iconLabel->setAlignment(Qt::AlignCenter);
    const auto paintIcon = [iconLabel, icon, colorText] {
        iconLabel->setPixmap(iconPixmap(icon, UiStyle::color(colorText()), 13, iconLabel));
    };
    paintIcon();
    // A header with a colour of its own looks the same in every theme and needs no repainting.
    if (color.isEmpty())
        ThemeScope::onThemeShown(iconLabel, paintIcon);
    layout->addWidget(iconLabel);

    auto* titleLabel = new QLabel(title, row);
    // Only the window's sheet has a rule for "cap", and that rule uses the muted colour. A card
    // with its own sheet, or a header with its own colour, therefore gets a sheet on the label.
    if (m_names.sheetFromWindow && color.isEmpty())
        titleLabel->setProperty(kPartProperty, QStringLiteral("cap"));
    else
        UiStyle::bindStyleSheet(titleLabel,
            [colorText] { return QStringLiteral("QLabel { color:%1; font-size:12px; font-weight:700; }").arg(colorText()); });
    QFont font = titleLabel->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);
    // Takes up the free width, so that what addCapTrailing appends after it ends up at the right.
    layout->addStretch();

    m_layout->addWidget(row);
    m_capRow = row;
    return titleLabel;
}

void SettingCard::addCapTrailing(QWidget* widget)
{
    if (!widget || !m_capRow)
        return;
    // The cast holds because addCap is the one place that sets m_capRow, with a QHBoxLayout.
    // Several widgets line up in the order they are added.
    static_cast<QHBoxLayout*>(m_capRow->layout())->addWidget(widget, 0, Qt::AlignVCenter);
}

SettingRow* SettingCard::addRow(const SettingRow::Spec& spec)
{
    auto* row = new SettingRow(spec, this);
    // The card's rules find the row by this name and make it transparent.
    row->setObjectName(m_names.row);
    m_layout->addWidget(row);
    m_rows.append(row);
    return row;
}

QWidget* makeSettingInlineBox(std::initializer_list<QWidget*> widgets, const QString& objectName)
{
    auto* box = new QWidget;
    // Should equal the `inlineBox` name of the card that will hold the box, or the card's
    // transparent rule misses it.
    box->setObjectName(objectName);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* widget : widgets) {
        if (widget)
            layout->addWidget(widget);
    }
    return box;
}

void markCardTransparent(QWidget* widget)
{
    if (!widget)
        return;
    // Matched by the [cardTransparent="true"] rule in cardRules. It must be set before the polish
    // below, which is when the rules are matched again.
    widget->setProperty("cardTransparent", true);
    // A widget that is already polished picks the property up only when polished again.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace orvanta
