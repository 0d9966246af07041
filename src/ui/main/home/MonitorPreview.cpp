/*
 * Paints a monitor with a desktop picture on its screen, an outline for the capture target and a
 * badge in the outline's corner. The setters store a value and ask for a repaint; paintEvent()
 * works out all geometry from the current width. The sizing methods use the same screen ratio,
 * bezel and stand measures, so a change to one of them has to be made in both places. "frameState"
 * is read while painting, so a new value shows at the next repaint.
 */
#include "ui/main/home/MonitorPreview.h"

#include "ui/kit/UiStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvanta {

namespace {

    const QColor kScreen(0x1D, 0x20, 0x26);
    const QColor kBadgeText(0xEC, 0xEE, 0xF1);
    constexpr int kStandGap = 2;
    constexpr int kStandHeight = 6;

    int screenHeight(int width)
    {
        return width * 9 / 16;
    }

} // namespace

MonitorPreview::MonitorPreview(QWidget* parent)
    : QWidget(parent)
{
    setProperty("frameState", QStringLiteral("idle"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MonitorPreview::setPicture(const QPixmap& picture)
{
    m_picture = picture;
    update();
}

QSize MonitorPreview::pictureDeviceSize() const
{
    // A widget not laid out yet may be tiny; the size hint's width keeps the result usable. The 12
    // is the 6 px bezel on both sides: width 480 at pixel ratio 2 gives 468 × 258, so 936 × 516
    // device pixels.
    const int w = std::max(width(), sizeHint().width());
    return (QSizeF(w - 12, screenHeight(w) - 12) * devicePixelRatioF()).toSize();
}

void MonitorPreview::setBadgeText(const QString& text)
{
    m_badgeText = text;
    update();
}

void MonitorPreview::setRegionMode(bool region)
{
    m_regionMode = region;
    update();
}

bool MonitorPreview::hasHeightForWidth() const
{
    return true;
}

int MonitorPreview::heightForWidth(int width) const
{
    // Width 480 gives 270 for the screen, 2 for the gap and 6 for the stand: 278.
    return screenHeight(width) + kStandGap + kStandHeight;
}

QSize MonitorPreview::sizeHint() const
{
    return QSize(480, heightForWidth(480));
}

void MonitorPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = width();
    const int h = screenHeight(w);

    // The half-pixel inset puts the 1 px edge on whole pixels and keeps it inside the widget.
    const QRectF screen(0.5, 0.5, w - 1, h - 1);
    QPainterPath screenPath;
    screenPath.addRoundedRect(screen, 8, 8);
    painter.fillPath(screenPath, kScreen);
    // The bezel is as dark as the dark theme's card: there its edge keeps the screen apart from
    // the card.
    const QPen edge(UiStyle::mode() == ThemeMode::Dark ? UiStyle::color(UiStyle::palette().faint) : kScreen, 1);
    painter.strokePath(screenPath, edge);

    const QRectF area = screen.adjusted(6, 6, -6, -6);
    if (!m_picture.isNull()) {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(area, 4, 4);
        painter.setClipPath(clip);
        // The picture is stretched to the area whatever its own proportions. The clip rounds its
        // corners and is dropped by restore(), or it would cut off the stand drawn below.
        painter.drawPixmap(area.toRect(), m_picture);
        painter.restore();
    }

    painter.setPen(edge);
    painter.setBrush(kScreen);
    painter.drawRoundedRect(QRectF(w / 2 - 35.5, h + kStandGap + 0.5, 71, kStandHeight - 1), 3, 3);

    const QString state = property("frameState").toString();
    const Palette& p = UiStyle::palette();
    const bool live = state == QLatin1String("rec") || state == QLatin1String("ai");
    const bool paused = state == QLatin1String("paused");
    // "idle", an unset property and any unknown state fall through to gold.
    const QColor frame = UiStyle::color(live ? p.rec : paused ? p.faint : p.goldDeep);

    QRectF target = area.adjusted(4, 4, -4, -4);
    if (m_regionMode) {
        // A fixed symbol for "region", centred at 60% by 56% of the area; it does not follow the
        // real region's place or size.
        target = QRectF(0, 0, area.width() * 0.6, area.height() * 0.56);
        target.moveCenter(area.center());
    }
    painter.setPen(QPen(frame, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(target, 4, 4);

    if (m_regionMode && state == QLatin1String("idle")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(frame);
        // Handles of 8 px centred on the corners, drawn only while idle.
        for (const QPointF& corner : { target.topLeft(), target.topRight(), target.bottomLeft(), target.bottomRight() })
            painter.drawRect(QRectF(corner - QPointF(4, 4), QSizeF(8, 8)));
    }

    if (!m_badgeText.isEmpty()) {
        QFont font = this->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // Anchored to the outline, so the badge moves inward with it in region mode; the text gets
        // 7 px on either side.
        const QRectF badge(target.topLeft() + QPointF(6, 6),
            QSizeF(metrics.horizontalAdvance(m_badgeText) + 14, metrics.height() + 4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(live ? UiStyle::color(p.rec) : paused ? UiStyle::color(p.faint) : kScreen);
        painter.drawRoundedRect(badge, 4, 4);
        painter.setPen(kBadgeText);
        painter.drawText(badge, Qt::AlignCenter, m_badgeText);
    }
}

} // namespace orvanta
