#pragma once

#include "library/ReviewModel.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>

namespace orvanta
{

// The strip under the review player: one rounded block per segment, proportional to its length,
// the current and the retake-marked blocks tinted, the played part filled, and a playhead. A
// left press seeks (onSeek) to the time under the pointer. The owner sets the fields and
// repaints; the widget reads the palette on every paint.
class StepScrubber : public QWidget
{
public:
    using QWidget::QWidget;

    std::function<void(qint64)> onSeek;
    QList<services::library::ReviewSegment> segments;
    QSet<int> markedSegments;
    qint64 durationMs = 0; // 0 or less: unknown, the last segment's end counts
    qint64 positionMs = 0;
    int currentIndex = -1;

    // The duration, else the end of the last segment, else 0.
    qint64 total() const;
    // The time under x pixels on a strip `width` wide, within 0 … total().
    qint64 timeAt(int x, int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace orvanta
