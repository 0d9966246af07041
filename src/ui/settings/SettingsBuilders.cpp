/*
 * Makes the columns, cards, rows and small labels from which the settings pages are put together,
 * so that these share one look. A page first asks for its column, then fills cards with rows and
 * adds each card to the column. The coloured labels give UiStyle::bindStyleSheet a function that
 * reads the palette anew at each run, instead of a finished sheet. Cards and inline boxes take
 * their names from one shared set, on which the window's style sheet relies. Most labels and
 * switches start without a parent and get one when they are placed in a row or layout.
 */
#include "ui/settings/SettingsBuilders.h"

#include "ui/kit/PillToggle.h"
#include "ui/kit/UiStyle.h"
#include "ui/overlays/HudKeys.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvanta::settingsui {

// The set is built on the first call and lives until the program ends, so the returned reference
// may be kept.
const SettingCardNames& cardNames()
{
    // The settings window's sheet carries the cards' looks (SettingsView).
    static const SettingCardNames names { QStringLiteral("settingsCardRow"), QStringLiteral("settingsCardCap"),
        QStringLiteral("settingsInlineBox"), true };
    return names;
}

// The page must not have a layout yet, as this one is installed on it. The stretches 1:50:1 give
// the column nearly all the width until it reaches 960. On a page 1400 px wide, 1340 remain inside
// the margins, the column takes 960 and each side gets 190.
QVBoxLayout* makePageColumn(QWidget* page)
{
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(30, 18, 30, 24);
    outer->setSpacing(0);
    auto* column = new QWidget(page);
    column->setObjectName(QStringLiteral("settingsFormColumn"));
    column->setMaximumWidth(960);
    outer->addStretch(1);
    outer->addWidget(column, 50);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    return layout;
}

SettingCard* makeCard(QWidget* parent, const QString& objectName)
{
    return new SettingCard(parent, objectName, cardNames());
}

SettingRow* addRow(SettingCard* card, IconFactory::Kind icon, const QString& title, const QString& subtitle,
    QWidget* trailing, const QString& titleColour)
{
    // Fields not set here keep the defaults of the Spec. A null trailing widget is the default of
    // this builder, for rows that only show text.
    SettingRow::Spec spec;
    spec.icon = icon;
    spec.title = title;
    spec.subtitle = subtitle;
    spec.trailing = trailing;
    spec.titleColor = titleColour;
    return card->addRow(spec);
}

QLabel* makeMuted(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    UiStyle::bindStyleSheet(label,
        [] { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(UiStyle::palette().muted); });
    return label;
}

QLabel* makeValue(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    UiStyle::bindStyleSheet(label, [] { return QStringLiteral("QLabel { color:%1; font-size:13px; }").arg(UiStyle::palette().ink); });
    return label;
}

void setChipTones(QLabel* chip, Tone foreground, Tone background)
{
    // The tones are captured as pointers to palette members, not as colours, so every run looks up
    // the current colour. The sheet takes the background first, although the parameters name the
    // foreground first.
    UiStyle::bindStyleSheet(chip, [foreground, background] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel { background:%1; color:%2; border:none; border-radius:9px; padding:3px 9px; "
                              "font-size:12px; font-weight:700; }")
            .arg(p.*background, p.*foreground);
    });
}

QLabel* makeChip(const QString& text, Tone foreground, Tone background)
{
    auto* chip = new QLabel(text);
    setChipTones(chip, foreground, background);
    return chip;
}

PillToggle* makeToggle(const QString& name, const QString& tip)
{
    auto* toggle = new PillToggle;
    toggle->setObjectName(name);
    // Without a tip the toggle's own tooltip is left untouched.
    if (!tip.isEmpty())
        toggle->setToolTip(tip);
    return toggle;
}

QLabel* makeKbd(const QString& text)
{
    auto* kbd = new QLabel(text);
    kbd->setTextFormat(Qt::PlainText);
    kbd->setAlignment(Qt::AlignCenter);
    UiStyle::bindStyleSheet(kbd, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel { background:%1; color:%2; border:1px solid %3; border-radius:6px; "
                              "padding:4px 9px; font-size:12px; }")
            .arg(p.surface2, p.ink, p.borderStrong);
    });
    return kbd;
}

QString prettyKeys(QString text)
{
    // The text was passed by value, so the replacement changes this copy and not the caller's
    // string.
    return text.replace(QLatin1Char('+'), QStringLiteral(" + "));
}

QString defaultStartStopKeys()
{
    return hudkeys::active(hudkeys::kStop);
}

void setLabelTone(QLabel* label, Tone colour)
{
    // The sheet also fixes the size at 12 px, so a label given a tone here does not keep a font
    // size from an earlier sheet of its own.
    UiStyle::bindStyleSheet(label, [colour] { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(UiStyle::palette().*colour); });
}

QWidget* inlineBox(std::initializer_list<QWidget*> widgets)
{
    return makeSettingInlineBox(widgets, cardNames().inlineBox);
}

} // namespace orvanta::settingsui
