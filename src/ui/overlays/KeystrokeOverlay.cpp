/*
 * Shows pressed keys as rows of caps near the lower left corner and lets them go with age.
 * onKeyPressed() adds a badge, starts the timer and shows the window; onAnimTick() drops expired
 * badges and, once none is left, stops the timer and hides the window. No positions are stored:
 * layoutCaps() works them out from the badges and the clock for painting, for the mask and for
 * capRects(), so the three agree. Where the overlay needs opaque pixels, a window mask cuts out
 * the caps and they do not fade.
 */
#include "KeystrokeOverlay.h"

#include "ui/kit/PaintedTexts.h"
#include "ui/kit/PaintUtils.h"
#include "ui/overlays/OpaqueOverlay.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace orvanta {

namespace {

const int kMaxBadges = 6;
const qint64 kOpaqueMs = 1600;
// The time from kOpaqueMs to here is the fade, 500 ms; layoutCaps() has that length as a number of
// its own, so the three change together.
const qint64 kLifeMs = 2100;
const int kCapGap = 8;
const int kBadgeGap = 16;

} // namespace

KeystrokeOverlay::KeystrokeOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
            | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("keystrokeOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(tr("Orvanta 按键浮层"));
    m_captureRect = QRect();
    m_animTimer = new QTimer(this);
    m_animTimer->setObjectName(QStringLiteral("keystrokeOverlayAnimationTimer"));
    // About 30 steps a second, enough for the fade to look smooth.
    m_animTimer->setInterval(33);
    connect(m_animTimer, &QTimer::timeout, this, &KeystrokeOverlay::onAnimTick);
    // layoutCaps() measures with this font and paintEvent() draws with it, so each text fits its
    // cap.
    m_font = font();
    m_font.setPixelSize(20);
    m_font.setWeight(QFont::Bold);
}

void KeystrokeOverlay::setCaptureRect(const QRect& rect)
{
    m_captureRect = rect;
    // An invalid rectangle is stored but leaves the window where it is.
    if (rect.isValid())
        setGeometry(rect);
}

// Does not show the window; the first key press does. A timer still running finds the list empty
// at its next tick, stops and hides the window.
void KeystrokeOverlay::begin()
{
    m_badges.clear();
    update();
}

void KeystrokeOverlay::end()
{
    m_animTimer->stop();
    m_badges.clear();
    hide();
}

// The modifiers come in a fixed order, whichever was pressed first. layoutCaps() splits the text
// at the same " + ", spaces included, so "Ctrl + +" still gives the caps "Ctrl" and "+".
QString KeystrokeOverlay::composeText(const platform::KeyEventInfo& info)
{
    QStringList parts;
    if (info.modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (info.modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (info.modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (info.modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Win");
    parts << info.label;
    return parts.join(QStringLiteral(" + "));
}

void KeystrokeOverlay::onKeyPressed(const platform::KeyEventInfo& info)
{
    // A modifier alone makes no badge; it appears with the key it is held for.
    if (info.isModifierKey || info.label.isEmpty())
        return;
    Badge badge;
    badge.text = composeText(info);
    badge.age.start();
    m_badges.append(badge);
    // A seventh badge pushes out the oldest, and the rest move left at the next layout.
    while (m_badges.size() > kMaxBadges)
        m_badges.removeFirst();
    if (!m_animTimer->isActive())
        m_animTimer->start();
    // Before show(), so the window never appears with the mask of an earlier set of caps.
    updateWindowMask();
    if (isHidden()) {
        show();
        raise();
    }
    update();
}

void KeystrokeOverlay::onAnimTick()
{
    const int before = m_badges.size();
    // Backwards, so that a removal does not shift the badges still to be checked.
    for (int i = m_badges.size() - 1; i >= 0; --i) {
        if (m_badges.at(i).age.elapsed() > kLifeMs)
            m_badges.removeAt(i);
    }
    if (m_badges.isEmpty()) {
        m_animTimer->stop();
        hide();
        return;
    }
    // Ageing alone does not move a cap, so the mask is rebuilt only when a badge has gone.
    if (m_badges.size() != before)
        updateWindowMask();
    update();
}

QList<KeystrokeOverlay::Cap> KeystrokeOverlay::layoutCaps() const
{
    QList<Cap> caps;
    const QFontMetrics fm(m_font);
    const int w = width();
    const int h = height();
    // The margins grow with the window from a fixed minimum: 1920 x 1080 gives 30 px on the left
    // and 135 px below, a small window 24 and 112.
    const int left = w >= 1600 ? w / 64 : 24;
    const int bottom = h >= 904 ? h / 8 : 112;
    const int capHeight = fm.height() + 16;
    const int top = h - bottom - capHeight;
    const bool fade = !overlayNeedsOpaquePixels(this);
    int x = left;
    for (const Badge& badge : m_badges) {
        // A badge 1850 ms old is halfway through its fade: 1 - 250 / 500 = 0.5. One past its life
        // but not yet removed by a tick is held at 0, which paintEvent() skips.
        const qint64 age = badge.age.elapsed();
        const double opacity
            = !fade || age <= kOpaqueMs ? 1.0 : qBound(0.0, 1.0 - double(age - kOpaqueMs) / 500.0, 1.0);
        QStringList parts = badge.text.split(QStringLiteral(" + "), Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size(); ++i) {
            // The text is drawn centred, so the extra 28 px leaves 14 on each side.
            const int capWidth = fm.horizontalAdvance(parts.at(i)) + 28;
            // The last part is the key itself, marked so that paintEvent() gives it the accent
            // colours; the modifiers before it stay dark.
            caps.append({ QRect(x, top, capWidth, capHeight), parts.at(i), i == parts.size() - 1, opacity });
            // No cap gap after the last part, so that two badges lie exactly kBadgeGap apart.
            x += capWidth + (i == parts.size() - 1 ? 0 : kCapGap);
        }
        x += kBadgeGap;
    }
    return caps;
}

QList<QRect> KeystrokeOverlay::capRects() const
{
    QList<QRect> rects;
    for (const Cap& cap : layoutCaps())
        rects << cap.rect;
    return rects;
}

void KeystrokeOverlay::updateWindowMask()
{
    if (!overlayNeedsOpaquePixels(this)) {
        clearMask();
        return;
    }
    // Exactly the pixels the caps cover, drawn without soft edges.
    QBitmap bits(size());
    bits.fill(Qt::color0);
    QPainter painter(&bits);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    for (const Cap& cap : layoutCaps()) {
        // The same radius as in paintEvent(); a different one would cut into the caps or leave
        // bare corners.
        const double radius = cap.rect.height() / 2.5;
        painter.drawRoundedRect(cap.rect, radius, radius);
    }
    // The painter has to finish before the bitmap is read as a region.
    painter.end();
    setMask(QRegion(bits));
}

void KeystrokeOverlay::paintEvent(QPaintEvent*)
{
    if (m_badges.isEmpty())
        return;
    const bool opaque = overlayNeedsOpaquePixels(this);
    QPainter painter(this);
    paintedtexts::begin(this);
    // Smoothed edges need translucent pixels, so the caps get hard edges here, as in the mask.
    painter.setRenderHint(QPainter::Antialiasing, !opaque);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    for (const Cap& cap : layoutCaps()) {
        if (cap.opacity <= 0.0)
            continue;
        painter.setOpacity(cap.opacity);
        const double radius = cap.rect.height() / 2.5;
        QColor fill = cap.key ? QColor(124, 58, 237, 230) : QColor(20, 20, 24, 235);
        QColor outline = cap.key ? QColor(167, 139, 250, 180) : QColor(255, 255, 255, 55);
        if (opaque) {
            // The outline is mixed by hand below: white at alpha 55 over a red part of 20 gives 55
            // + 20 * 200 / 255, about 71.
            fill.setAlpha(255);
            // The outline over the cap's own fill, as the translucent look shows it.
            outline = QColor::fromRgbF(outline.redF() * outline.alphaF() + fill.redF() * (1 - outline.alphaF()),
                outline.greenF() * outline.alphaF() + fill.greenF() * (1 - outline.alphaF()),
                outline.blueF() * outline.alphaF() + fill.blueF() * (1 - outline.alphaF()));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(cap.rect, radius, radius);
        PaintUtils::strokeRoundedRect(painter, cap.rect, QPen(outline, 1), radius);
        painter.setPen(cap.key ? QColor(Qt::white) : QColor(226, 232, 240));
        paintedtexts::drawText(this, painter, cap.rect, Qt::AlignCenter, cap.text);
    }
}

} // namespace orvanta
