// The cut review panel's timeline: the track that paints every decision as a block on the whole
// recording, its time labels, and its zoom.
#include "ui/cut/CutReviewTimeline.h"

#include "ui/kit/PaintUtils.h"
#include "ui/kit/UiStyle.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <tuple>

namespace orvanta
{

// Maps recording time to pixels for painting and back again for clicks. Painting and hit testing
// both place blocks through blockOf with the same span, so a click meets what is drawn. A press
// changes nothing in the widget itself; it goes out through onSegmentClicked or onSeek, and the
// new state comes in through setSegments and markRow. The zoom steps change just the percentage,
// and the width follows with the next fitTo.
CutReviewTimeline::CutReviewTimeline(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cutEditorTimelineTrack"));
    setMinimumHeight(kBarTop + 60);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground, false);
}

QStringList CutReviewTimeline::labels(qint64 durationMs)
{
    QStringList labels;
    for (int k = 0; k <= 5; ++k) {
        // The division by five is folded into the divisors, 300000 for minutes and 5000 for
        // seconds, so the value is cut off once and not twice. For 64,000 ms and k = 1 that is
        // 64000 / 5000 = 12, so 00:12; for 100,000 ms and k = 3 it is 01:00.
        const qint64 f = k * durationMs;
        const qint64 minutes = f / 300000;
        labels.append(QString::asprintf(
            "%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(f / 5000 - 60 * minutes)));
    }
    return labels;
}

void CutReviewTimeline::setSegments(const QList<Segment>& shown, qint64 duration, int selected)
{
    durationMs = duration;
    segments = shown;
    update();
    if (selected != selectedIndex) {
        selectedIndex = selected;
        update();
    }
}

void CutReviewTimeline::markRow(int row, qint64 startMs)
{
    bool changed = selectedIndex != row;
    selectedIndex = row;
    // A negative start leaves the playhead where it is, while the outline still moves to the row.
    if (startMs >= 0 && playheadMs != startMs) {
        playheadMs = startMs;
        changed = true;
    }
    if (changed)
        update();
}

void CutReviewTimeline::fitTo(int viewportWidth)
{
    const int product = viewportWidth * zoom;
    // A view 800 wide at 125 % asks for 1000. A product below 100, negative ones included, removes
    // the minimum.
    setMinimumWidth(product <= 99 ? 0 : product / 100);
}

int CutReviewTimeline::zoomIn()
{
    zoom = std::min(zoom + 25, 200);
    return zoom;
}

int CutReviewTimeline::zoomOut()
{
    zoom = std::max(zoom - 25, 50);
    return zoom;
}

void CutReviewTimeline::paintEvent(QPaintEvent*)
{
    const Palette& p = UiStyle::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At least 1, because mousePressEvent divides by the same value.
    const qint64 span = std::max(1, width() - 1);
    const QRectF bar(0, kBarTop, double(span), kBarHeight);
    PaintUtils::fillAndStrokeRoundedRect(
        painter, bar, UiStyle::color(p.successSoft), QPen(UiStyle::color(p.border), 1), 6);
    // This return also keeps a zero duration away from the divisions in blockOf and below.
    if (segments.isEmpty() || durationMs <= 0) {
        painter.setPen(UiStyle::color(p.faint));
        painter.drawText(bar, Qt::AlignCenter, QWidget::tr("暂无剪辑决策"));
        return;
    }
    const QRectF snapped = PaintUtils::snapToDevicePixels(painter, bar);
    if (snapped.width() > 0 && snapped.height() > 0) {
        // The blocks get a pixmap of their own so that the rounded mask trims them alone and
        // leaves the green bar beneath untouched. The translation lets them be drawn in the
        // widget's coordinates.
        QPixmap blocks = PaintUtils::createHiDpiPixmap(snapped.size(), PaintUtils::painterDpr(painter));
        QPainter inner(&blocks);
        inner.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        inner.setFont(painter.font());
        inner.translate(-snapped.topLeft());
        const QColor danger = UiStyle::color(p.danger);
        const QColor muted = UiStyle::color(p.muted);
        for (int i = 0; i < segments.size(); ++i) {
            const auto [x1, w] = blockOf(segments[i], span);
            inner.setPen(Qt::NoPen);
            inner.setBrush(segments[i].accepted ? danger : muted);
            inner.drawRect(QRectF(double(x1), kBarTop, double(w), kBarHeight));
            if (i == selectedIndex) {
                inner.setBrush(Qt::NoBrush);
                inner.setPen(QPen(UiStyle::color(p.ink), 2));
                // Inset by one pixel so that the two-pixel pen stays inside the block and off its
                // neighbours.
                inner.drawRect(QRectF(double(x1 + 1), kBarTop + 1, double(w - 2), kBarHeight - 2));
            }
        }
        PaintUtils::applyRoundedMask(inner, snapped, PaintUtils::CornerRadii::uniform(6));
        // The painter has to let go of the pixmap before it is drawn.
        inner.end();
        painter.drawPixmap(snapped.topLeft(), blocks);
    }
    // The blocks have covered the first border, so it is drawn again on top.
    PaintUtils::strokeRoundedRect(painter, bar, QPen(UiStyle::color(p.border), 1), 6);
    // The initial -1 means no playhead. It is drawn after the mask because its line and knob reach
    // above the bar.
    if (playheadMs >= 0 && playheadMs <= durationMs) {
        const double x = double(playheadMs * span / durationMs);
        painter.setPen(QPen(UiStyle::color(p.ink), 2));
        painter.drawLine(QPointF(x, kBarTop - 3), QPointF(x, kBarTop + kBarHeight + 2));
        painter.setPen(Qt::NoPen);
        painter.setBrush(UiStyle::color(p.ink));
        painter.drawEllipse(QRectF(x - 4, kBarTop - 7, 8, 8));
    }
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(UiStyle::color(p.faint));
    const QStringList marks = labels(durationMs);
    for (int k = 0; k <= 5; ++k) {
        const QString& label = marks[k];
        const int x = int(span * (k * durationMs / 5) / durationMs);
        const int w = painter.fontMetrics().horizontalAdvance(label);
        // Labels are centred on their marks, except that the first starts at the left end and the
        // last ends at the right: with span 800 and a label 29 wide, it starts at 772 and its last
        // pixel is 800.
        const int left = k == 0 ? x : (k == 5 ? x - 2 * (w / 2) : x - w / 2);
        painter.drawText(QRect(left, kBarTop + kBarHeight + 2, w, 14), Qt::AlignCenter, label);
    }
}


void CutReviewTimeline::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const qint64 span = std::max(1, width() - 1);
    const QRect bar(0, kBarTop, int(span), kBarHeight);
    if (bar.contains(point) && !segments.isEmpty()) {
        for (int i = 0; i < segments.size(); ++i) {
            qint64 x1 = 0;
            qint64 w = 3;
            // blockOf divides by the duration, so without one the block is taken as three pixels
            // at the left end.
            if (durationMs > 0)
                std::tie(x1, w) = blockOf(segments[i], span);
            if (x1 <= point.x() && point.x() <= x1 + w) {
                if (onSegmentClicked)
                    onSegmentClicked(i);
                event->accept();
                return;
            }
        }
    }
    // The reverse of the painting: x = 200 on a span of 800 in 120,000 ms seeks to 30,000.
    if (onSeek && bar.contains(point))
        onSeek(std::clamp<qint64>(point.x() * durationMs / span, 0, std::max<qint64>(0, durationMs)));
    event->accept();
}


std::pair<qint64, qint64> CutReviewTimeline::blockOf(const Segment& s, qint64 span) const
{
    // The duration must not be zero. Three pixels are the least width, so a short cut can still be
    // seen and hit: 30,000 to 30,200 ms of 120,000 on a span of 800 covers 200 to 201 and is
    // widened to 3.
    const qint64 x1 = s.startMs * span / durationMs;
    return { x1, std::max<qint64>(s.endMs * span / durationMs - x1, 3) };
}

} // namespace orvanta
