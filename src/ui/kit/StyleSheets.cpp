/*
 * Produces the program's style sheets as text: the global sheet for one theme, the application
 * sheet that holds both themes at once, and the sheets for buttons. The global sheet starts as a
 * template resource whose %name% tokens are filled from a palette and from the compact setting.
 * For the application sheet the light version stands as it is, and the dark version follows with
 * each selector narrowed to widgets carrying the dark mark. The button sheets are built from the
 * current palette on each call, and applyButtonRole binds them as a function rather than as
 * finished text.
 */
#include "ui/kit/UiStyle.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"

#include <QFile>
#include <QRegularExpression>
#include <QWidget>

#include <utility>

namespace orvanta
{

namespace
{

// Read once and kept for the whole run. If the resource cannot be opened, the empty text is kept
// in the same way, and the sheets built from it are empty too.
QString globalTemplate()
{
    static const QString text = [] {
        QFile file(QStringLiteral(":/uikit/sheets/global.qss"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll()); // a resource compiled into the program
    }();
    return text;
}

// roleColors fills this by position, so the order of the fields is the order of the values in its
// braces; a field put in between shifts all that follow.
struct RoleColors {
    QString background, text, border, hoverBackground, hoverBorder, hoverText, pressed;
    int weight = 400;
};

RoleColors roleColors(ButtonRole role, const Palette& p)
{
    const QString transparent = QStringLiteral("transparent");
    switch (role) {
    case ButtonRole::Primary:
        return { p.gold, p.onGold, p.goldEdge, p.goldHover, p.goldEdge, p.onGold, p.goldDeep, 700 };
    case ButtonRole::Secondary:
        return { p.surface, p.ink, p.border, p.surface2, p.borderStrong, p.ink, p.surface3, 400 };
    case ButtonRole::Ghost:
        // The border is transparent rather than absent: buttonStyleSheet draws 1px for every role,
        // so all roles of one size are equally high.
        return { transparent, p.muted, transparent, p.hoverBg, transparent, p.ink, p.activeBg, 400 };
    case ButtonRole::Danger:
        return { p.surface, p.danger, p.border, p.dangerSoft, p.danger, p.danger, p.dangerSoft, 400 };
    case ButtonRole::Record:
        return { p.rec, p.onBrand, transparent, p.rec, transparent, p.onBrand, p.rec, 700 };
    }
    // Reached only by a number outside the enum; the colours are then empty strings.
    return {};
}

struct SizeMetrics {
    int height, radius, fontSize;
};

// The height is the outer one, borders included. Medium, and any number outside the enum, gets the
// values at the end.
SizeMetrics sizeMetrics(ButtonSize size)
{
    switch (size) {
    case ButtonSize::Small:
        return { 24, 8, 12 };
    case ButtonSize::Large:
        return { 36, 8, 14 };
    case ButtonSize::XLarge:
        return { 44, 10, 14 };
    case ButtonSize::Medium:
        break;
    }
    return { 30, 8, 13 };
}

// Keeps the number within 0 to 3, so that a stray value cannot give a negative or huge padding in
// buttonStyleSheet.
int sizeNumber(ButtonSize size)
{
    const int n = int(size);
    return n >= 0 && n <= 3 ? n : int(ButtonSize::Medium);
}

QString themeSheet(const Palette& p, bool dark)
{
    const QString accent = p.focus;
    const bool compact = Singleton<ConfigManager>::instance().value(QStringLiteral("ui/compactMode"), false).toBool();

    QString sheet = globalTemplate();
    // Tokens are replaced by their full name with both percent signs. A token that neither this
    // call nor the lines below know stays in the sheet as written, so a new one in the template
    // needs a replacement here.
    replacePaletteTokens(sheet, p, accent, UiStyle::hoverAccent(accent));
    sheet.replace(QLatin1String("%menuPadding%"),
        compact ? QLatin1String("4px 20px 4px 10px") : QLatin1String("6px 24px 6px 12px"));
    sheet.replace(QLatin1String("%buttonPadding%"), compact ? QLatin1String("4px 8px") : QLatin1String("6px 10px"));
    sheet.replace(QLatin1String("%inputPadding%"), compact ? QLatin1String("4px 6px") : QLatin1String("6px 8px"));
    sheet.replace(QLatin1String("%itemMinHeight%"), compact ? QLatin1String("26px") : QLatin1String("32px"));
    sheet.replace(QLatin1String("%sfx%"), dark ? QLatin1String("-dark") : QLatin1String(""));
    sheet.replace(QLatin1String("%tipBg%"), p.surface);
    sheet.replace(QLatin1String("%tipFg%"), p.ink);
    sheet.replace(QLatin1String("%tipBorder%"), p.border);
    return sheet;
}

// `selector` narrowed to a widget that carries the dark mark: the mark goes into the last
// compound, right after its element name ("QMenu::item" -> "QMenu[mark]::item").
QString markedItself(const QString& selector, const QString& mark)
{
    // Matches the element name or "*" at the start, and matches with length 0 when there is none,
    // so "#id" becomes "[mark]#id". The hyphen is included for names such as
    // "orvanta--SettingCard".
    static const QRegularExpression element(QStringLiteral("^(\\*|[A-Za-z_][A-Za-z0-9_-]*)?"));
    // In "QFrame#a QMenu::item" the last space is at 8, so the compound starts at 9, "QMenu" ends
    // at 14 and the mark goes in there. Without a space, -1 + 1 gives 0. Selectors in the template
    // must therefore keep spaces around a child ">" and have none inside an attribute value.
    const int start = int(selector.lastIndexOf(QLatin1Char(' '))) + 1;
    const int end = start + int(element.match(selector.mid(start)).capturedLength());
    return selector.left(end) + mark + selector.mid(end);
}

} // namespace

void replacePaletteTokens(QString& text, const Palette& p, const QString& accent, const QString& hover)
{
    // The order of the entries does not matter, since the closing percent sign is part of the
    // match: "%surface%" does not occur in "%surface2%". The pointers refer to the arguments and
    // are used only during this call. `accent` and `hover` come from the caller, not from the
    // palette.
    const std::pair<const char*, const QString*> tokens[] = {
        { "tint", &p.tint },
        { "line", &p.line },
        { "activeBg", &p.activeBg },
        { "goldHover", &p.goldHover },
        { "goldDeep", &p.goldDeep },
        { "goldText", &p.goldText },
        { "goldSoft", &p.goldSoft },
        { "selectedFill", &p.selectedFill },
        { "goldEdge", &p.goldEdge },
        { "gold", &p.gold },
        { "onGold", &p.onGold },
        { "swOn", &p.swOn },
        { "aiSoft", &p.aiSoft },
        { "ai", &p.ai },
        { "canvas", &p.canvas },
        { "surface2", &p.surface2 },
        { "surface3", &p.surface3 },
        { "surface", &p.surface },
        { "titlebar", &p.titlebar },
        { "borderStrong", &p.borderStrong },
        { "border", &p.border },
        { "ink", &p.ink },
        { "muted", &p.muted },
        { "faint", &p.faint },
        { "onBrand", &p.onBrand },
        { "primaryStrong", &p.primaryStrong },
        { "primarySoft", &p.primarySoft },
        { "primary", &p.primary },
        { "accentSoft", &p.accentSoft },
        { "accent", &accent },
        { "hover", &hover },
        { "successSoft", &p.successSoft },
        { "success", &p.success },
        { "warningSoft", &p.warningSoft },
        { "warning", &p.warning },
        { "dangerSoft", &p.dangerSoft },
        { "danger", &p.danger },
        { "infoSoft", &p.infoSoft },
        { "info", &p.info },
        { "rec", &p.rec },
        { "hoverBg", &p.hoverBg },
        { "selection", &p.selection },
        { "focus", &p.focus },
        { "scrollThumb", &p.scrollThumb },
    };
    for (const auto& [name, value] : tokens)
        text.replace(QLatin1Char('%') + QLatin1String(name) + QLatin1Char('%'), *value);
}

// Every selector gains the same one attribute, on the widget it styles, so the dark rules keep
// their order among themselves and each outranks its light twin, which matches wherever it does.
// Named on the widget itself, the mark costs a polish one property read, where a mark on the
// window had every rule walk the widget's ancestors.
QString scopedToDarkWidgets(const QString& sheet)
{
    if (!sheet.contains(QLatin1Char('{')))
        return {};
    static const QRegularExpression comment(
        QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption);
    const QString mark
        = QStringLiteral("[%1=\"%2\"]").arg(QLatin1String(kThemeMarkProperty), QLatin1String(kDarkThemeMark));
    QString text = sheet;
    // Comments go first because a brace or comma inside one would be taken for the end of a rule
    // or selector by the splits below.
    text.remove(comment);
    QString out;
    // Each piece is one rule without its closing brace, which is put back at the end. "QMenu,
    // QLabel:hover { color:red; }" becomes "QMenu[mark], QLabel[mark]:hover { color:red; }".
    // Blocks nested in braces do not fit this split.
    for (const QString& rule : text.split(QLatin1Char('}'), Qt::SkipEmptyParts)) {
        const int brace = int(rule.indexOf(QLatin1Char('{')));
        if (brace < 0) {
            // White space after the last rule is normal. Other text without a brace means the
            // sheet was not understood, and the result is empty rather than half scoped.
            if (rule.trimmed().isEmpty())
                continue;
            return {};
        }
        QStringList scoped;
        for (const QString& part : rule.left(brace).split(QLatin1Char(','))) {
            const QString selector = part.trimmed();
            if (!selector.isEmpty())
                scoped << markedItself(selector, mark);
        }
        out += scoped.join(QStringLiteral(", ")) + QLatin1Char(' ') + rule.mid(brace).trimmed()
            + QStringLiteral(" }\n");
    }
    return out;
}

QString UiStyle::globalStyleSheet()
{
    // One theme only and without marks, built anew on each call.
    return themeSheet(palette(), mode() == ThemeMode::Dark);
}

QString UiStyle::applicationStyleSheet()
{
    // Asked for on every theme switch, to see whether the application still carries it: built
    // once for each compact setting (the palettes never change).
    static QString built[2];
    // Must read the same key with the same default as themeSheet, which reads it again: otherwise
    // a sheet would be kept in the slot of the other setting.
    const bool compact = Singleton<ConfigManager>::instance().value(QStringLiteral("ui/compactMode"), false).toBool();
    QString& sheet = built[compact ? 1 : 0];
    // The light rules also match dark widgets; the marked rules outrank them there through the
    // extra attribute.
    if (sheet.isEmpty())
        sheet = themeSheet(lightPalette(), false) + scopedToDarkWidgets(themeSheet(darkPalette(), true));
    return sheet;
}

QString UiStyle::buttonStyleSheet(ButtonRole role, ButtonSize size)
{
    const Palette& p = palette();
    const RoleColors c = roleColors(role, p);
    const SizeMetrics m = sizeMetrics(size);
    // Number 0 gives 8px on each side and number 3 gives 20px.
    const int sidePadding = 8 + 4 * sizeNumber(size);
    // Each arg() fills the lowest number still open, so the chain below has to follow the
    // numbering: three colours, five numbers, then the seven colours for %9 to %15. %5 and %8
    // occur twice and are filled in both places at once.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                          "min-height: %5px; max-height: %5px; font-size: %6px; font-weight: %7; padding-top: 0; "
                          "padding-bottom: 0; padding-left: %8px; padding-right: %8px; }"
                          "QPushButton:hover { background: %9; border-color: %10; color: %11; }"
                          "QPushButton:pressed { background: %12; }"
                          "QPushButton:disabled { background: %13; color: %14; border-color: %15; }")
        .arg(c.background, c.text, c.border)
        .arg(m.radius)
        .arg(m.height - 2)
        .arg(m.fontSize)
        .arg(c.weight)
        .arg(sidePadding)
        .arg(c.hoverBackground, c.hoverBorder, c.hoverText, c.pressed, p.surface2, p.faint, p.border);
}

QString UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant variant)
{
    QString sheet;
    // The variants differ in padding, radius, font size and in which states they style: only
    // Regular has a pressed rule, and Dialog has no disabled rule either. An unknown variant
    // returns an empty sheet.
    switch (variant) {
    case PrimaryButtonVariant::Regular:
        sheet = QStringLiteral(
            "QPushButton {  background: %gold%;  color: %onGold%;  border: 1px solid %goldEdge%;  border-radius: 8px;  "
            "font-weight: 700;  padding-top: 8px; padding-bottom: 8px; padding-left: 14px; padding-right: 14px;}"
            "QPushButton:hover { background: %goldHover%; }QPushButton:pressed { background: %goldDeep%; }"
            "QPushButton:disabled { background: %surface2%; color: %faint%; border-color: %border%; }");
        break;
    case PrimaryButtonVariant::Compact:
        sheet = QStringLiteral(
            "QPushButton { background: %gold%; color: %onGold%; border: 1px solid %goldEdge%;  border-radius: 8px; "
            "font-size: 12px; font-weight: 700;  padding-top: 6px; padding-bottom: 6px; padding-left: 13px; "
            "padding-right: 13px; }QPushButton:hover { background: %goldHover%; }"
            "QPushButton:disabled { background: %surface2%; color: %faint%; border-color: %border%; }");
        break;
    case PrimaryButtonVariant::Dialog:
        sheet = QStringLiteral(
            "QPushButton { background: %gold%; color: %onGold%; border: 1px solid %goldEdge%;  border-radius: 6px; "
            "font-weight: 700;  padding-top: 7px; padding-bottom: 7px; padding-left: 14px; padding-right: 14px; }"
            "QPushButton:hover { background: %goldHover%; }");
        break;
    default:
        return {};
    }
    const Palette& p = palette();
    // Done once for whichever variant was chosen; the tokens are the same as in the global
    // template.
    replacePaletteTokens(sheet, p, p.focus, hoverAccent(p.focus));
    return sheet;
}

void UiStyle::applyButtonRole(QWidget* widget, ButtonRole role, ButtonSize size)
{
    if (!widget)
        return;
    widget->setProperty("norvButtonRole", int(role));
    // The role and size are captured by value and the palette is read when the function runs, so a
    // later run gives the colours of the theme then in force.
    bindStyleSheet(widget, [role, size] { return buttonStyleSheet(role, size); });
}

} // namespace orvanta
