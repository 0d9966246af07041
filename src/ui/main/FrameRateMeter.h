#pragma once

#include <QElapsedTimer>
#include <QList>

namespace orvanta {

// The frame rate the control bar and the status strip show: frames written divided by the real
// time they took, rounded, over the last few ticks, so that a steady 30 fps recording reads 30
// whatever moment a tick catches (the file's count runs a picture or two behind the screen, and
// the tick timer drifts). GUI thread only.
class FrameRateMeter {
public:
    // The count starts again (a recording begins, or resumes after a pause) at `frames`.
    void restart(qint64 frames);
    // A tick with the file's frame count now: the figure, 0 before any time has passed.
    int sample(qint64 frames);

    // The ticks one figure spans at most.
    static constexpr int kWindowTicks = 3;

private:
    struct Sample {
        qint64 atMs;
        qint64 frames;
    };
    QElapsedTimer m_clock;
    QList<Sample> m_samples; // oldest first; at most kWindowTicks + 1
};

} // namespace orvanta
