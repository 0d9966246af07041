#include "ui/kit/UiStyle.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/DesignTokens.h"
#include "ui/kit/ThemeScope.h"

#include <QApplication>
#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QHash>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvanta
{

namespace
{

int clampChannel(double value)
{
    return int(std::clamp(std::round(value), 0.0, 255.0));
}

// A number of a colour function; "nan", "inf" and overflowing numbers are no colour value.
bool parseNumber(const QString& text, double* out)
{
    bool ok = false;
    *out = text.toDouble(&ok);
    return ok && std::isfinite(*out);
}

// A red, green or blue part of "rgb(...)": a number, or a percentage of 255.
bool parseChannel(const QString& part, int* out)
{
    const QString text = part.trimmed();
    const bool percent = text.endsWith(QLatin1Char('%'));
    double value = 0;
    if (!parseNumber(percent ? text.chopped(1).trimmed() : text, &value))
        return false;
    *out = clampChannel(percent ? value * 255.0 / 100.0 : value);
    return true;
}

// The alpha part: a percentage, a fraction (with a decimal point, or exactly 0 or 1) or 0..255.
bool parseAlpha(const QString& part, int* out)
{
    const QString text = part.trimmed();
    if (text.endsWith(QLatin1Char('%')))
        return parseChannel(text, out);
    double value = 0;
    if (!parseNumber(text, &value))
        return false;
    if (text.contains(QLatin1Char('.')) || value == 0.0 || value == 1.0)
        value *= 255.0;
    *out = clampChannel(value);
    return true;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return 10 + (u - u'a');
    if (u >= u'A' && u <= u'F')
        return 10 + (u - u'A');
    return -1;
}

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa": alpha comes last, as in CSS.
bool parseHex(const QString& text, QColor* out)
{
    const int digits = text.size() - 1;
    if (digits != 3 && digits != 4 && digits != 6 && digits != 8)
        return false;
    int values[8] = {};
    for (int i = 0; i < digits; ++i) {
        values[i] = hexDigit(text.at(i + 1));
        if (values[i] < 0)
            return false;
    }
    const bool doubled = digits <= 4;
    const int channels = doubled ? digits : digits / 2;
    int rgba[4] = { 0, 0, 0, 255 };
    for (int i = 0; i < channels; ++i)
        rgba[i] = doubled ? values[i] * 17 : values[2 * i] * 16 + values[2 * i + 1];
    *out = QColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    return true;
}

bool parseFunction(const QString& lower, QColor* out)
{
    const bool hasAlpha = lower.startsWith(QLatin1String("rgba("));
    if ((!hasAlpha && !lower.startsWith(QLatin1String("rgb("))) || !lower.endsWith(QLatin1Char(')')))
        return false;
    const int open = lower.indexOf(QLatin1Char('('));
    const QStringList parts = lower.mid(open + 1, lower.size() - open - 2).split(QLatin1Char(','));
    if (parts.size() != (hasAlpha ? 4 : 3))
        return false;
    int rgba[4] = { 0, 0, 0, 255 };
    for (int i = 0; i < 3; ++i) {
        if (!parseChannel(parts.at(i), &rgba[i]))
            return false;
    }
    if (hasAlpha && !parseAlpha(parts.at(3), &rgba[3]))
        return false;
    *out = QColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    return true;
}

bool parseLiteral(const QString& input, QColor* out)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return false;
    if (text.startsWith(QLatin1Char('#')))
        return parseHex(text, out);
    const QString lower = text.toLower();
    if (lower.startsWith(QLatin1String("rgb")))
        return parseFunction(lower, out);
    if (!QColor::isValidColorName(lower))
        return false;
    *out = QColor::fromString(lower);
    return out->isValid();
}

HudPalette makeHudPalette()
{
    const auto white = [](double alpha) {
        QColor c(Qt::white);
        c.setAlphaF(float(alpha));
        return c;
    };
    const Palette& dark = UiStyle::darkPalette();
    HudPalette h;
    h.shellFill = UiStyle::color(QStringLiteral("#1D2026"));
    h.shellFill.setAlphaF(0.92f);
    h.shellBorder = white(0.10);
    h.shadow = QColor(Qt::black);
    h.shadow.setAlphaF(0.50f);
    h.label = white(1.0);
    h.labelMuted = white(0.55);
    h.separator = white(0.14);
    h.hoverFill = white(0.07);
    h.activeFill = white(0.16);
    h.icon = white(0.85);
    h.labelDisabled = white(0.50);
    h.labelStrong = white(0.90);
    h.rec = UiStyle::color(dark.rec);
    h.success = UiStyle::color(dark.success);
    h.primary = UiStyle::color(dark.primary);
    h.warning = UiStyle::color(dark.warning);
    h.primaryGlow = h.primary;
    h.primaryGlow.setAlphaF(0.18f);
    return h;
}

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// Set while a sheet is generated for a theme other than the current one.
std::optional<ThemeMode> forcedMode;

// False while a theme switch that left the application's sheet alone is announced: a sheet that
// holds both themes stays as it is then.
bool applicationSheetReplaced = true;

// Marks a widget whose bound sheet holds both themes.
constexpr char kBoundSheetHoldsBoth[] = "orvantaBoundSheetHoldsBoth";

// Labels and buttons keep the current theme's sheet, set again on each switch; any other widget
// may hold a page, which a sheet set again would restyle whole, shown or not.
bool carriesBothThemes(const QWidget* widget)
{
    return !qobject_cast<const QLabel*>(widget) && !qobject_cast<const QAbstractButton*>(widget);
}

// The sheet `generator` gives in the theme other than the current one.
QString sheetInOtherTheme(const std::function<QString()>& generator)
{
    const std::optional<ThemeMode> outer = forcedMode;
    forcedMode = UiStyle::mode() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark;
    const QString sheet = generator();
    forcedMode = outer;
    return sheet;
}

} // namespace

// A switch for a bound widget: a label or button takes the new theme's sheet, which restyles it
// (ThemeScope passed it over); should the sheet be the same in both themes, it is restyled here.
// When its sheet was the other theme's form of what its generator gives now, the switch changes
// colours and pictures only, and the widget is restyled as such (ThemeScope::restyleColours).
void StyleBinding::switchTheme()
{
    QWidget* widget = m_widget;
    if (!widget || carriesBothThemes(widget)) {
        if (!widget || applicationSheetReplaced || !widget->property(kBoundSheetHoldsBoth).toBool())
            apply();
        return;
    }
    const QString before = widget->styleSheet();
    if (!applicationSheetReplaced && m_generator && before == sheetInOtherTheme(m_generator)) {
        const QString sheet = m_generator();
        if (sheet != before) {
            ThemeScope::markWidget(widget);
            ThemeScope::restyleColours(widget, [widget, &sheet] { widget->setStyleSheet(sheet); });
            return;
        }
    }
    apply();
    if (widget->styleSheet() == before)
        ThemeScope::restyleWidget(widget);
}

ThemeEvents* ThemeEvents::instance()
{
    static ThemeEvents* const events = new ThemeEvents;
    return events;
}

StyleBinding::StyleBinding(QWidget* widget, std::function<QString()> generator)
    : QObject(widget)
    , m_widget(widget)
    , m_generator(std::move(generator))
{
    setObjectName(QStringLiteral("themeStyleBinding"));
    // Its sheet is set again on every switch, which restyles it: ThemeScope leaves it alone.
    if (!carriesBothThemes(widget))
        widget->setProperty(kRestyledByBinding, true);
    connect(ThemeEvents::instance(), &ThemeEvents::changed, this, &StyleBinding::follow);
}

void StyleBinding::follow()
{
    if (m_widget && ThemeScope::waitsForShow(m_widget))
        m_widget->installEventFilter(this);
    else
        switchTheme();
}

bool StyleBinding::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched == m_widget) {
        m_widget->removeEventFilter(this);
        switchTheme();
    }
    return false;
}

void StyleBinding::setGenerator(std::function<QString()> generator)
{
    m_generator = std::move(generator);
}

void StyleBinding::apply()
{
    if (!m_widget || !m_generator)
        return;
    ThemeScope::markWidget(m_widget); // shown before its page, it may not be marked yet
    QString sheet;
    if (carriesBothThemes(m_widget)) {
        sheet = UiStyle::sheetForBothThemes(m_generator);
        m_widget->setProperty(kBoundSheetHoldsBoth, !sheet.isEmpty());
    }
    if (sheet.isEmpty())
        sheet = m_generator();
    // Setting a sheet restyles the widget and everything under it, even when the text is the same.
    if (m_widget->styleSheet() != sheet)
        m_widget->setStyleSheet(sheet);
}

const Palette& UiStyle::palette()
{
    return mode() == ThemeMode::Dark ? darkPalette() : lightPalette();
}

const Palette& UiStyle::lightPalette()
{
    static const Palette p = tokens::makePalette(tokens::kLight, false);
    return p;
}

const Palette& UiStyle::darkPalette()
{
    static const Palette p = tokens::makePalette(tokens::kDark, true);
    return p;
}

const HudPalette& UiStyle::hudPalette()
{
    static const HudPalette h = makeHudPalette();
    return h;
}

QColor UiStyle::color(const QString& text)
{
    // Paint code asks for the same few dozen literals over and over; each thread keeps its own.
    thread_local QHash<QString, QColor> cache;
    const auto hit = cache.constFind(text);
    if (hit != cache.constEnd())
        return *hit;
    QColor parsed;
    if (!parseLiteral(text, &parsed)) {
        qWarning("%s", qUtf8Printable(QStringLiteral("UiStyle::color: 无法解析的颜色令牌 \"%1\"").arg(text)));
        return {};
    }
    cache.insert(text, parsed);
    return parsed;
}

ThemeMode UiStyle::mode()
{
    if (forcedMode)
        return *forcedMode;
    return config().value(QStringLiteral("ui/themeMode"), QStringLiteral("light")).toString() == QLatin1String("dark")
        ? ThemeMode::Dark
        : ThemeMode::Light;
}

void UiStyle::setMode(ThemeMode mode)
{
    config().setValue(
        QStringLiteral("ui/themeMode"), mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
    notifyThemeChanged();
}

void UiStyle::notifyThemeChanged()
{
    emit ThemeEvents::instance()->changing();
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app) {
        const QString before = app->styleSheet();
        ThemeScope::apply(*app);
        applicationSheetReplaced = app->styleSheet() != before;
    }
    // What is on screen is restyled now and painted in the next turn of the event loop, ahead of
    // the hidden widgets' slices (posted events go before timers).
    emit ThemeEvents::instance()->changed();
    applicationSheetReplaced = true;
}

void UiStyle::onThemeChanged(QObject* owner, std::function<void()> callback)
{
    if (!owner || !callback)
        return;
    QObject::connect(ThemeEvents::instance(), &ThemeEvents::changed, owner, std::move(callback));
}

QString UiStyle::sheetForBothThemes(const std::function<QString()>& generator)
{
    const std::optional<ThemeMode> outer = forcedMode;
    forcedMode = ThemeMode::Light;
    const QString light = generator();
    forcedMode = ThemeMode::Dark;
    const QString dark = generator();
    forcedMode = outer;
    const QString scoped = scopedToDarkWidgets(dark);
    return scoped.isEmpty() ? QString() : light + scoped;
}

void UiStyle::bindStyleSheet(QWidget* widget, std::function<QString()> generator)
{
    if (!widget || !generator)
        return;
    // New widgets are marked with the theme from here on, which the sheets bound below match.
    ThemeScope::ensureWidgetsMarked();
    StyleBinding* binding = widget->findChild<StyleBinding*>(QString(), Qt::FindDirectChildrenOnly);
    if (binding)
        binding->setGenerator(std::move(generator));
    else
        binding = new StyleBinding(widget, std::move(generator));
    binding->apply();
}

QString UiStyle::hoverAccent(const QString&)
{
    return QStringLiteral("#FCCB4F");
}

} // namespace orvanta
