#pragma once

#include <QList>
#include <QtGlobal>

#include <utility>

namespace orvanta::services::cutexport
{

struct SourceInfo;

// A frame rate as a reduced fraction, and the times of its frame grid. Every product is taken in
// 128 bits by FFmpeg's rescaling, so frame numbers and times stay exact at any length and at any
// fraction (an MP4's average rate such as 323999999/10800000 over ten hours included). Pure; any
// thread.
class FrameRate
{
public:
    FrameRate() = default;
    FrameRate(qint64 num, qint64 den); // reduced; not valid unless both are 1 or more
    bool isValid() const { return m_num > 0 && m_den > 0; }
    qint64 num() const { return m_num; }
    qint64 den() const { return m_den; }

    // The nearest frame (halves away from zero); 0 without a valid rate.
    qint64 frameOfMs(qint64 ms) const;
    qint64 frameOfUs(qint64 us) const;
    // Where a frame starts, in microseconds truncated towards zero; 0 without a valid rate.
    qint64 usOfFrame(qint64 frame) const;
    qint64 frameUs() const { return usOfFrame(1); }

private:
    qint64 m_num = 0;
    qint64 m_den = 0;
};

// Whether a source's pictures keep their own times through an export: they are known and do
// not each sit on their own frame of the grid (a variable rate: irregular times, or frames missing
// after a stall). Cuts still go on the grid; the pictures a cut keeps are those shown from it on.
bool keepsOwnTimes(const SourceInfo& source);

// The indexes [first, end) of the source's pictures shown from `fromUs` up to `toUs`, each
// picture's time taken `marginUs` (the source's `pictureMarginUs`) early.
std::pair<qsizetype, qsizetype> picturesIn(const SourceInfo& source, qint64 fromUs, qint64 toUs, qint64 marginUs);

// Whether each picture lies on its own frame of the grid, within a quarter frame.
bool picturesOnGrid(const QList<qint64>& picturesUs, const FrameRate& rate);

// How far from a boundary a picture's time may be read and still be told from its neighbours:
// half the shortest distance between two of the source's pictures, at most half a frame, at
// least 1 µs. Picture selections by time use it as their margin.
qint64 pictureMarginUs(const SourceInfo& source);

} // namespace orvanta::services::cutexport
