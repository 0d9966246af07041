#pragma once

#include "recorder/WrittenVideo.h"

#include <QList>

namespace orvanta {

// The frame rate the control bar and the status strip show: the frames the file got over the
// stretch of the recording they cover, rounded, over the last few ticks. Count and time both come
// from the written video itself (its pictures and their places on the recording's timeline), so
// a tick that comes late or early, or an encoder that runs a little behind, only moves the
// window: a steady 30 fps recording reads 30, and one whose file misses pictures (a stall the
// timeline jumped over) reads what it got. GUI thread only.
class FrameRateMeter {
public:
    using Reading = services::encode::WrittenVideo;

    // The count starts again (a recording begins, or resumes after a pause) at `now`.
    void restart(const Reading& now);
    // A tick with the written video as it stands: the figure, 0 while nothing new was written.
    int sample(const Reading& now);
    // The readings the last figure was made from, oldest first (its window runs from the first
    // to the last).
    const QList<Reading>& window() const { return m_readings; }

    // The ticks one figure spans at most.
    static constexpr int kWindowTicks = 3;

private:
    QList<Reading> m_readings; // oldest first; at most kWindowTicks + 1
};

} // namespace orvanta
