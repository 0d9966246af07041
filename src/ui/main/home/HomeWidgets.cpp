/*
 * Supplies the labels, icons, style sheets and short texts the home page is put together from, and
 * paints its status dot. Colours are resolved through UiStyle: the bind helpers keep a function
 * that is asked again on a theme change, while setIcon() resolves its colour once and relies on
 * being called again. setXLargeRole() and restyleOnChange() first compare with a dynamic property
 * of the widget, so HomeView::refresh() can call them each time without restyling anything that
 * stayed the same.
 */
#include "ui/main/home/HomeWidgets.h"

#include "ui/main/home/HomeView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>

namespace orvanta::home {

QLabel* label(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(objectName);
    return l;
}

QString inkToken()
{
    return UiStyle::palette().ink;
}

QString mutedToken()
{
    return UiStyle::palette().muted;
}

void bindIcon(QAbstractButton* button, IconFactory::Kind kind, std::function<QString()> colour, int px)
{
    const auto apply = [button, kind, colour = std::move(colour), px] { setIcon(button, kind, colour(), px); };
    apply();
    UiStyle::onThemeChanged(button, apply);
}

// Colour and device pixel ratio are both read inside the lambda, so each theme change renders with
// the current values instead of the first ones.
void bindPixmap(QLabel* label, IconFactory::Kind kind, std::function<QString()> colour, int px)
{
    const auto apply = [label, kind, colour = std::move(colour), px] {
        label->setPixmap(IconFactory::renderPixmap(kind, UiStyle::color(colour()), px, label->devicePixelRatioF()));
    };
    apply();
    UiStyle::onThemeChanged(label, apply);
}

void setIcon(QAbstractButton* button, IconFactory::Kind kind, const QString& colour, int px)
{
    button->setIcon(IconFactory::make(kind, UiStyle::color(colour), px));
    button->setIconSize(QSize(px, px));
}

QString cardQss(const QString& objectName, const QString& background)
{
    return QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:%4px; }")
        .arg(objectName, background, UiStyle::palette().line)
        .arg(12);
}

QString sourceName(services::RecordingPrefs::Source source)
{
    using Source = services::RecordingPrefs::Source;
    switch (source) {
    case Source::Fullscreen:
        return HomeView::tr("全屏");
    case Source::Region:
        return HomeView::tr("区域");
    case Source::Window:
        return HomeView::tr("窗口");
    }
    return {};
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 kGiB = 1073741824;
    // Integer division drops the remainder: 1073741823 bytes give "1023 MB", one byte more gives
    // "1 GB". A negative "unknown" such as -1 would read "0 MB", so callers have to test for it
    // first.
    if (bytes < kGiB)
        return QStringLiteral("%1 MB").arg(bytes / 1048576);
    return QStringLiteral("%1 GB").arg(double(bytes) / double(kGiB), 0, 'f', 0);
}

void setXLargeRole(QAbstractButton* button, ButtonRole role)
{
    const QVariant current = button->property("norvButtonRole");
    if (current.isValid() && current.toInt() == int(role))
        return;
    UiStyle::applyButtonRole(button, role, ButtonSize::XLarge);
}

void restyleOnChange(QWidget* widget, const char* name, bool value)
{
    const QVariant old = widget->property(name);
    // An unset property is invalid rather than false, so the first call goes on even for false.
    if (old.isValid() && old.toBool() == value)
        return;
    // Stored before apply(), because the sheet's generator reads the property. Only direct
    // children are searched, so a nested widget's binding is not taken by mistake; without a
    // binding just the property changes.
    widget->setProperty(name, value);
    if (auto* binding = widget->findChild<StyleBinding*>(QString(), Qt::FindDirectChildrenOnly))
        binding->apply();
}

Dot::Dot(QWidget* parent)
    : QWidget(parent)
{
    UiStyle::onThemeChanged(this, [this] { update(); });
}

void Dot::setColour(const QString& colour)
{
    m_colour = colour;
    update();
}

void Dot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The fallback is looked up at paint time, so an uncoloured dot follows the theme with a mere
    // update().
    painter.setBrush(UiStyle::color(m_colour.isEmpty() ? UiStyle::palette().surface3 : m_colour));
    painter.drawEllipse(QRectF(rect()));
}

} // namespace orvanta::home
