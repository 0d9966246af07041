#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>

namespace orvanta
{

// The cut review panel's timeline: the whole recording as one bar with every decision as a block,
// red accepted, grey rejected, on green, the playhead and six time labels under it. A click on a
// block selects it, elsewhere on the bar it seeks. Its width follows the zoom (50 % to 200 % of
// the view, in steps of 25). The bar starts below a margin that holds the playhead's knob.
class CutReviewTimeline : public QWidget
{
public:
    static constexpr int kBarTop = 8;
    static constexpr int kBarHeight = 40;

    struct Segment {
        qint64 startMs = 0;
        qint64 endMs = 0;
        bool accepted = false;
    };

    explicit CutReviewTimeline(QWidget* parent);

    // The six time labels: 0/5 to 5/5 of the duration, minutes and seconds.
    static QStringList labels(qint64 durationMs);

    std::function<void(int index)> onSegmentClicked;
    std::function<void(qint64 ms)> onSeek;

    // The decisions as blocks, with the one at `selected` (-1: none) outlined.
    void setSegments(const QList<Segment>& shown, qint64 duration, int selected);
    // Outlines `row` and moves the playhead to `startMs` (below 0: it stays).
    void markRow(int row, qint64 startMs);
    // The least width for a view `viewportWidth` wide at the current zoom.
    void fitTo(int viewportWidth);
    int zoomPercent() const { return zoom; }
    // One step in or out; the new zoom.
    int zoomIn();
    int zoomOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::pair<qint64, qint64> blockOf(const Segment& s, qint64 span) const;

    qint64 durationMs = 0;
    qint64 playheadMs = -1;
    int selectedIndex = -1;
    QList<Segment> segments;
    int zoom = 100;
};

} // namespace orvanta
