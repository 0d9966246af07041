/*
 * Paints the parts of the control bar and keeps their colours in step with the mouse. HudButton
 * has most of the behaviour: its icon and key text are child widgets that draw themselves, while
 * the button paints only the background. Its setters and its enter and leave events therefore
 * store their value first, then call refreshColors() for the children and update() for the
 * background, whose colour is picked at paint time.
 */
#include "HudWidgets.h"

#include "ui/kit/PaintUtils.h"
#include "ui/kit/UiStyle.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvanta::hud {

namespace {

    const HudPalette& hudColors()
    {
        return UiStyle::hudPalette();
    }

    QString keyQss(const QColor& color)
    {
        return QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: 700; background: transparent; }")
            .arg(qssColor(color))
            .arg(9);
    }

} // namespace

QString qssColor(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

QString labelQss(const QColor& color, int px, int weight)
{
    // The colour goes in first; its "rgba(...)" text has no percent sign, so the later arg() calls
    // meet only their own places.
    return QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: %3; background: transparent; }")
        .arg(qssColor(color))
        .arg(px)
        .arg(weight);
}

void HudShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    PaintUtils::fillAndStrokeRoundedRect(painter, r, hudColors().shellFill, QPen(hudColors().shellBorder, 1.0), r.height() / 2);
}

HudDot::HudDot(const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
}

void HudDot::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void HudDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

HudSeparator::HudSeparator(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(4, 22);
}

HudGlyph::HudGlyph(IconFactory::Kind kind, int px, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_px(px)
    , m_color(color)
{
    // Lets hover and clicks reach the button underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setProperty("hudIcon", int(kind));
}

void HudGlyph::setKind(IconFactory::Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    // The property mirrors m_kind and has to change with it.
    setProperty("hudIcon", int(kind));
    update();
}

void HudGlyph::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void HudGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Dividing by 2.0 keeps half pixels: a 20 px icon in a 25 px wide widget starts at 2.5.
    const QRectF box(QPointF((width() - m_px) / 2.0, (height() - m_px) / 2.0), QSizeF(m_px, m_px));
    IconFactory::renderIconInto(painter, m_kind, m_color, box);
}

HudButton::HudButton(const QString& objectName, IconFactory::Kind kind, int px, const QString& keyText,
    const QString& tooltip, QWidget* parent)
    : QPushButton(parent)
{
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(44, 44);
    setToolTip(tooltip);
    // The button has no text of its own, so a screen reader gets its name from the tooltip.
    setAccessibleName(tooltip);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // This stretch and the one at the end share the spare height, which keeps icon and key text
    // centred together.
    column->addStretch();
    m_glyph = new HudGlyph(kind, px, hudColors().icon, this);
    m_glyph->setFixedSize(px, px);
    m_glyph->setObjectName(objectName + QStringLiteral("Glyph"));
    column->addWidget(m_glyph, 0, Qt::AlignHCenter);
    m_keyLabel = new QLabel(keyText, this);
    m_keyLabel->setObjectName(objectName + QStringLiteral("Key"));
    m_keyLabel->setAlignment(Qt::AlignCenter);
    m_keyLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The layout leaves out a hidden label, so a button without key text has its icon alone in the
    // middle.
    m_keyLabel->setVisible(!keyText.isEmpty());
    column->addWidget(m_keyLabel, 0, Qt::AlignHCenter);
    column->addStretch();
    // Comes last because it uses both children.
    refreshColors();
}

void HudButton::setFillColor(const QColor& color)
{
    // An invalid QColor takes the fill away again and brings the palette's colours back; the hover
    // and foreground colours work the same way.
    m_fillColor = color;
    refreshColors();
    update();
}

void HudButton::setHoverColor(const QColor& color)
{
    m_hoverColor = color;
    refreshColors();
    update();
}

void HudButton::setForegroundColor(const QColor& color)
{
    m_foregroundColor = color;
    refreshColors();
    update();
}

void HudButton::setRound(bool round)
{
    m_round = round;
    refreshColors();
    update();
}

// Under the mouse the order is hover colour, lightened fill, palette; at rest it is fill, then
// palette. Mind the palette names: hoverFill is the resting background here and activeFill the one
// under the mouse.
QColor HudButton::backgroundColor() const
{
    if (m_hovered) {
        if (m_hoverColor.isValid())
            return m_hoverColor;
        return m_fillColor.isValid() ? m_fillColor.lighter(110) : hudColors().activeFill;
    }
    return m_fillColor.isValid() ? m_fillColor : hudColors().hoverFill;
}

void HudButton::refreshColors()
{
    // A set fill gives the icon its brighter colour even at rest, while the key text brightens
    // only on hover.
    QColor glyph = m_hovered || m_fillColor.isValid() ? hudColors().label : hudColors().icon;
    QColor key = m_hovered ? hudColors().labelStrong : hudColors().labelMuted;
    if (m_foregroundColor.isValid())
        glyph = key = m_foregroundColor;
    m_glyph->setColor(glyph);
    const QString sheet = keyQss(key);
    // Setting a style sheet makes Qt restyle the label even when the text is the same, so an equal
    // one is skipped.
    if (m_keyLabel->styleSheet() != sheet)
        m_keyLabel->setStyleSheet(sheet);
}

void HudButton::enterEvent(QEnterEvent* event)
{
    // The flag changes before refreshColors(), which reads it.
    m_hovered = true;
    refreshColors();
    update();
    QPushButton::enterEvent(event);
}

void HudButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    refreshColors();
    update();
    QPushButton::leaveEvent(event);
}

void HudButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF r = rect();
    // QPushButton's own painting is not called, so no native frame or button text appears. Round
    // means half the height: 22 px on the 44 px button, a full circle.
    PaintUtils::fillAndStrokeRoundedRect(painter, r, backgroundColor(), Qt::NoPen, m_round ? r.height() * 0.5 : 8.0);
}

// Adds 4 + 4 + 4 = 12 px between two groups, besides the row's own spacing.
void addSeparator(QHBoxLayout* row, QWidget* parent, const QString& objectName)
{
    row->addSpacing(4);
    auto* separator = new HudSeparator(parent);
    separator->setObjectName(objectName);
    row->addWidget(separator, 0, Qt::AlignVCenter);
    row->addSpacing(4);
}

} // namespace orvanta::hud
