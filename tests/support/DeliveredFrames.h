#pragma once

#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"

#include <QTest>

// Frames of a running recording that hold a picture the capture delivered. The video runs at a
// constant rate: a capture that falls behind (a loaded machine) leaves repeats of the picture it
// last delivered in between, so a frame read at a fixed time of the recording may show an older
// moment than that time. A test that judges what was on screen after an event waits for a
// delivered frame after it, and reads that frame.
namespace orvanta::test {

// The index on the video's timeline of a frame written with a picture that the capture delivered
// after the frames before `fromIndex` were written, once there is one; -1 when none comes within
// `timeoutMs`.
inline qint64 waitForDeliveredFrame(const services::RecordingService& service, qint64 fromIndex, int timeoutMs)
{
    const services::encode::FfmpegEncoder* encoder = service.encoder();
    services::encode::VideoTimelineStats before = encoder->timelineStats();
    qint64 deliveredBefore = service.framesEncoded();
    qint64 found = -1;
    QTest::qWaitFor(
        [&] {
            const services::encode::VideoTimelineStats now = encoder->timelineStats();
            const qint64 delivered = service.framesEncoded();
            // A picture came from the capture since the last look, and a frame was written that
            // is not a repeat: the newest frame holds that picture, or one delivered after it.
            const bool written = delivered > deliveredBefore
                && now.nextFrameIndex - now.paddedFrames > before.nextFrameIndex - before.paddedFrames;
            if (written && before.nextFrameIndex >= fromIndex)
                found = now.nextFrameIndex - 1;
            before = now;
            deliveredBefore = delivered;
            return found >= 0;
        },
        timeoutMs);
    return found;
}

// The same for a frame of the recording's time `ms` or later: the moment of that frame, in seconds
// of the video, to read it with videoFrame (support/RecordedFrames.h); < 0 when none comes.
inline double waitForDeliveredFrameAfter(const services::RecordingService& service, qint64 ms, int timeoutMs)
{
    const int fps = service.spec().screen.fps > 0 ? service.spec().screen.fps : 30;
    const qint64 index = waitForDeliveredFrame(service, (ms * fps + 999) / 1000, timeoutMs);
    // Half a frame before its start: the seek lands on that frame, whatever the rounding.
    return index < 0 ? -1.0 : (double(index) - 0.5) / fps;
}

} // namespace orvanta::test
