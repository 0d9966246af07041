/*
 * Draws a timeline of segments and turns a press on it into a seek. Painting and timeAt both scale
 * by total() over the widget's width, so a press lands on the time drawn under it. A press only
 * reports the time through onSeek: nothing here changes positionMs, so the playhead moves once the
 * owner sets it and repaints.
 */
#include "ui/library/StepScrubber.h"

#include "ui/kit/UiStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvanta
{

qint64 StepScrubber::total() const
{
    if (durationMs > 0)
        return durationMs;
    return segments.isEmpty() ? 0 : segments.last().endMs;
}

qint64 StepScrubber::timeAt(int x, int width) const
{
    const qint64 t = total();
    if (t <= 0 || width <= 0)
        return 0;
    // With a width of 400 and a total of 20000 ms, x = 100 gives 5000. An x outside the strip, say
    // 450 or -3, is held to 20000 or 0.
    return std::clamp<qint64>(qint64(double(x) / width * double(t)), 0, t);
}

void StepScrubber::paintEvent(QPaintEvent*)
{
    const Palette& p = UiStyle::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int w = width();
    const int h = height();
    const QRectF strip(0, 2, w, h - 8);
    const qint64 t = total();
    // Without segments there is one plain bar and no playhead, though a press still seeks when
    // durationMs is known.
    if (segments.isEmpty() || t <= 0) {
        painter.setBrush(UiStyle::color(p.surface2));
        painter.drawRoundedRect(strip, 6, 6);
        return;
    }

    const double scale = double(w) / double(t);
    const double px = double(positionMs) * scale;
    QFont normal = font();
    normal.setBold(false);
    QFont bold = font();
    bold.setBold(true);
    const int n = int(segments.size());
    for (int i = 0; i < n; ++i) {
        const services::library::ReviewSegment& segment = segments.at(i);
        // Inner edges give up 1.5 pixels each, leaving a 3 pixel gap between neighbours; the outer
        // ends stay flush with the strip.
        const double left = segment.startMs * scale + (i == 0 ? 0.0 : 1.5);
        const double right = segment.endMs * scale - (i == n - 1 ? 0.0 : 1.5);
        // A very short segment could come out with a negative width once the gap is taken, so each
        // block keeps at least 2 pixels.
        const QRectF block(left, strip.top(), std::max(2.0, right - left), strip.height());
        const double radius = std::min(6.0, block.width() / 2);
        // Marks and currentIndex are positions in the list, not the segment.number drawn on the
        // block. A mark wins over current in the colours.
        const bool marked = markedSegments.contains(i);
        const bool current = i == currentIndex;
        QPainterPath shape;
        shape.addRoundedRect(block, radius, radius);
        painter.fillPath(shape, UiStyle::color(marked ? p.warningSoft : current ? p.selectedFill : p.surface2));
        // The played part is cut to the block's rounded shape; save and restore keep that clip
        // from reaching the next block.
        if (px > block.left()) {
            painter.save();
            painter.setClipPath(shape);
            painter.fillRect(
                QRectF(block.left(), block.top(), std::min(px, block.right()) - block.left(), block.height()),
                UiStyle::color(p.selectionStrong));
            painter.restore();
        }
        if (block.width() > 14) {
            painter.setPen(UiStyle::color(marked ? p.warning : current ? p.ink : p.muted));
            painter.setFont(marked || current ? bold : normal);
            painter.drawText(block, Qt::AlignCenter, QString::number(segment.number));
            painter.setPen(Qt::NoPen);
        }
        if (marked && block.width() > 30) {
            const QPointF flag[] = { { block.right() - 10, block.top() + 5 }, { block.right() - 3, block.top() + 8 },
                { block.right() - 10, block.top() + 11 } };
            painter.setBrush(UiStyle::color(p.warning));
            painter.drawPolygon(flag, 3);
        }
    }

    // The head's radius of 5 plus half its 2 pixel outline makes 6, so it stays whole at both
    // ends. The inner max keeps the upper bound from falling below the lower one on a widget under
    // 12 pixels wide, which std::clamp does not allow.
    const double headX = std::clamp(px, 6.0, std::max(6.0, double(w) - 6));
    painter.setPen(QPen(UiStyle::color(p.surface), 2));
    painter.setBrush(UiStyle::color(p.ink));
    painter.drawEllipse(QPointF(headX, h - 6), 5, 5);
}

void StepScrubber::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !onSeek) {
        QWidget::mousePressEvent(event);
        return;
    }
    onSeek(timeAt(int(event->position().x()), width()));
}

} // namespace orvanta
