/*
 * Builds a page that shows each entry of a fixed colour table as a swatch, a name and its current
 * value. The table pairs a printed name with a pointer to a QString member of Palette, so one loop
 * can build a cell for any colour. The swatch and the value label are styled by callbacks that
 * look the colour up when they run, and no cell stores a colour of its own.
 */
#include "GalleryPages.h"

#include "ui/kit/UiStyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QWidget>

namespace orvanta::gallery
{

namespace
{

struct Token {
    // Serves both as the visible label and as the end of the swatch's probe name, so it has to be
    // Latin-1 and unique in the table.
    const char* name;
    // A pointer to a member, not to a value: it is applied to whichever palette is current when it
    // is read.
    QString Palette::*field;
};

// The order here is the order on the page, left to right and then down. A Palette member without a
// row here does not appear.
const Token kTokens[] = {
    { "tint", &Palette::tint },
    { "line", &Palette::line },
    { "activeBg", &Palette::activeBg },
    { "gold", &Palette::gold },
    { "goldHover", &Palette::goldHover },
    { "goldDeep", &Palette::goldDeep },
    { "goldText", &Palette::goldText },
    { "goldSoft", &Palette::goldSoft },
    { "goldEdge", &Palette::goldEdge },
    { "onGold", &Palette::onGold },
    { "swOn", &Palette::swOn },
    { "ai", &Palette::ai },
    { "aiSoft", &Palette::aiSoft },
    { "selectedFill", &Palette::selectedFill },
    { "canvas", &Palette::canvas },
    { "surface", &Palette::surface },
    { "surface2", &Palette::surface2 },
    { "surface3", &Palette::surface3 },
    { "titlebar", &Palette::titlebar },
    { "border", &Palette::border },
    { "borderStrong", &Palette::borderStrong },
    { "ink", &Palette::ink },
    { "muted", &Palette::muted },
    { "faint", &Palette::faint },
    { "onBrand", &Palette::onBrand },
    { "primary", &Palette::primary },
    { "primaryStrong", &Palette::primaryStrong },
    { "primarySoft", &Palette::primarySoft },
    { "accentSoft", &Palette::accentSoft },
    { "success", &Palette::success },
    { "successSoft", &Palette::successSoft },
    { "warning", &Palette::warning },
    { "warningSoft", &Palette::warningSoft },
    { "danger", &Palette::danger },
    { "dangerSoft", &Palette::dangerSoft },
    { "info", &Palette::info },
    { "infoSoft", &Palette::infoSoft },
    { "rec", &Palette::rec },
    { "hoverBg", &Palette::hoverBg },
    { "selection", &Palette::selection },
    { "focus", &Palette::focus },
    { "thumbStart", &Palette::thumbStart },
    { "thumbEnd", &Palette::thumbEnd },
    { "scrollThumb", &Palette::scrollThumb },
};

} // namespace

QWidget* buildPalettePage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    const int columns = 4;
    int index = 0;
    for (const Token& token : kTokens) {
        // Held in a local so that the callbacks can copy it and do not refer to the loop variable
        // after the loop has moved on.
        const auto field = token.field;
        auto* cell = new QWidget(page);
        auto* row = new QGridLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        auto* swatch = new QLabel(cell);
        swatch->setObjectName(QStringLiteral("probe-swatch-%1").arg(QLatin1String(token.name)));
        swatch->setFixedSize(56, 32);
        UiStyle::bindStyleSheet(swatch, [field] {
            const Palette& p = UiStyle::palette();
            return QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 6px; }")
                .arg(p.*field, p.border);
        });
        auto* name = new QLabel(QString::fromLatin1(token.name), cell);
        auto* value = new QLabel(cell);
        // The text is set inside the style callback, so the printed value and the colour of the
        // text are refreshed by the same run.
        UiStyle::bindStyleSheet(value, [value, field] {
            value->setText(UiStyle::palette().*field);
            return QStringLiteral("QLabel { color: %1; font-size: 11px; }").arg(UiStyle::palette().muted);
        });
        // The swatch spans both rows, with the name to its right and the value under the name.
        row->addWidget(swatch, 0, 0, 2, 1);
        row->addWidget(name, 0, 1);
        row->addWidget(value, 1, 1);
        row->setColumnStretch(1, 1);
        // With four columns, index 5 lands in row 1, column 1.
        grid->addWidget(cell, index / columns, index % columns);
        ++index;
    }
    // The stretch goes to an empty row below the last cell, so spare height does not spread the
    // cells apart. With 44 entries, index ends at 44, the cells fill rows 0 to 10 and row 12
    // stretches.
    grid->setRowStretch(index / columns + 1, 1);
    return page;
}

} // namespace orvanta::gallery
