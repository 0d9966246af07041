#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace orvanta
{

// The program's design tokens: one colour literal per token, in a light and a dark form. The
// same names between two percent signs ("%surface2%") are the placeholders of the style sheets.
struct Palette {
    QString tint;
    QString line;
    QString activeBg;
    QString gold;
    QString goldHover;
    QString goldDeep;
    QString goldText;
    QString goldSoft;
    QString goldEdge;
    QString onGold;
    QString swOn;
    QString ai;
    QString aiSoft;
    QString selectedFill;
    QString canvas;
    QString surface;
    QString surface2;
    QString surface3;
    QString titlebar;
    QString border;
    QString borderStrong;
    QString ink;
    QString muted;
    QString faint;
    QString onBrand;
    QString primary;
    QString primaryStrong;
    QString primarySoft;
    QString accentSoft;
    QString success;
    QString successSoft;
    QString warning;
    QString warningSoft;
    QString danger;
    QString dangerSoft;
    QString info;
    QString infoSoft;
    QString rec;
    QString hoverBg;
    QString selection;
    QString focus;
    // The two stops of the placeholder gradient behind work thumbnails; no style-sheet placeholder.
    QString thumbStart;
    QString thumbEnd;
    // The strong selection tint: the played part of the review scrubber; no style-sheet placeholder.
    QString selectionStrong;
    QString scrollThumb;
};

// The recording overlays' colours: dark whatever the theme.
struct HudPalette {
    QColor shellFill;
    QColor shellBorder;
    QColor shadow;
    QColor label;
    QColor labelMuted;
    QColor separator;
    QColor hoverFill;
    QColor activeFill;
    QColor icon;
    QColor labelDisabled;
    QColor labelStrong;
    QColor rec;
    QColor success;
    QColor primary;
    QColor warning;
    QColor primaryGlow;
};

// The dynamic property that marks a widget with its theme, and its value for the dark one.
inline constexpr char kThemeMarkProperty[] = "orvantaTheme";
inline constexpr char kDarkThemeMark[] = "dark";

// Persisted as "ui/themeMode": "light" (default) or "dark".
enum class ThemeMode { Light = 0, Dark = 1 };

// Colour roles of push buttons; the number is kept in the widget property "norvButtonRole".
enum class ButtonRole { Primary = 0, Secondary = 1, Ghost = 2, Danger = 3, Record = 4 };
// Any other value counts as Medium.
enum class ButtonSize { Small = 0, Medium = 1, Large = 2, XLarge = 3 };
enum class PrimaryButtonVariant { Regular = 0, Compact = 1, Dialog = 2 };

// Announces a theme or compact-mode change to every widget that bound itself to it. One
// instance per process, created on first use and never destroyed. GUI thread only.
class ThemeEvents : public QObject
{
    Q_OBJECT
public:
    static ThemeEvents* instance();

signals:
    // Right before the application's sheet is replaced: a widget that builds itself anew for
    // every theme can let go of its old widgets here, so that the new sheet does not restyle
    // widgets that are about to go.
    void changing();
    void changed();

private:
    ThemeEvents() = default;
};

// The child ("themeStyleBinding") that re-runs a widget's style-sheet generator on every theme
// change (a hidden widget of a shown window: when it is next shown). Dies with the widget.
class StyleBinding : public QObject
{
    Q_OBJECT
public:
    StyleBinding(QWidget* widget, std::function<QString()> generator);

    void setGenerator(std::function<QString()> generator);
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A theme change: applies now, or on the next show of a hidden widget in a shown window.
    void follow();
    void switchTheme();

    QWidget* m_widget;
    std::function<QString()> m_generator;
};

// Palettes, colour parsing, theme mode and style sheets. No instances. GUI thread only, except
// color(), which any thread may call.
class UiStyle
{
public:
    UiStyle() = delete;

    // The palette of the current theme mode (read from the settings on every call).
    static const Palette& palette();
    static const Palette& lightPalette();
    static const Palette& darkPalette();
    static const HudPalette& hudPalette();

    // Parses a colour literal: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" (alpha last), "rgb(...)",
    // "rgba(...)" and colour names. Unparseable text gives an invalid colour and a warning.
    // Callers pass a token's value: color(palette().ink).
    static QColor color(const QString& text);

    static ThemeMode mode();
    // Writes "ui/themeMode", re-applies the global sheet and announces the change.
    static void setMode(ThemeMode mode);
    // Re-applies the global sheet and announces the change without writing a setting.
    static void notifyThemeChanged();
    // Runs `callback` on every theme change until `owner` is destroyed (not at once).
    static void onThemeChanged(QObject* owner, std::function<void()> callback);
    // Sets the widget's sheet from `generator` now and on every theme change; one binding per
    // widget, the last call wins. A label's or button's sheet is the current theme's; any other
    // widget's holds both themes (sheetForBothThemes), so that a switch leaves it as it is.
    // (A hidden label or button of a shown window takes the new sheet when it is next shown.)
    static void bindStyleSheet(QWidget* widget, std::function<QString()> generator);

    // The application-wide sheet for the current palette, theme mode and "ui/compactMode".
    static QString globalStyleSheet();
    // What the application carries: the light sheet, then the dark one for the widgets marked
    // dark (ThemeScope). Only "ui/compactMode" changes it, so a theme switch leaves it alone.
    static QString applicationStyleSheet();
    // `generator`'s light sheet followed by its dark one, scoped to the widgets marked dark
    // (ThemeScope); empty when the dark sheet has text outside rules, which cannot be scoped.
    static QString sheetForBothThemes(const std::function<QString()>& generator);
    static QString buttonStyleSheet(ButtonRole role, ButtonSize size);
    // Empty for an unknown variant.
    static QString primaryButtonStyleSheet(PrimaryButtonVariant variant);
    // Sets "norvButtonRole" and binds the widget to buttonStyleSheet(role, size).
    static void applyButtonRole(QWidget* widget, ButtonRole role, ButtonSize size);

    // The hover colour of an accent in the style sheets.
    static QString hoverAccent(const QString& accent);
};

// The rules of `sheet` narrowed to the widgets marked dark (each selector with the mark on the
// widget it styles); empty when `sheet` holds text outside rules.
QString scopedToDarkWidgets(const QString& sheet);

// Replaces every palette placeholder ("%surface2%") in `text` by the palette's value, and
// "%accent%" and "%hover%" by the two arguments. Unknown placeholders stay as they are.
void replacePaletteTokens(QString& text, const Palette& palette, const QString& accent, const QString& hover);

} // namespace orvanta
