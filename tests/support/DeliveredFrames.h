#pragma once

#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"

#include <QTest>

#include <functional>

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
    (void)QTest::qWaitFor(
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

inline int recordingFps(const services::RecordingService& service)
{
    return service.spec().screen.fps > 0 ? service.spec().screen.fps : 30;
}

// The moment of the frame at `index`, in seconds of the video, to read it with videoFrame
// (support/RecordedFrames.h): half a frame before its start, so that the seek lands on that
// frame whatever the rounding.
inline double frameSeconds(const services::RecordingService& service, qint64 index)
{
    return (double(index) - 0.5) / recordingFps(service);
}

// The same for a frame of the recording's time `ms` or later: the moment of that frame, in seconds
// of the video; < 0 when none comes.
inline double waitForDeliveredFrameAfter(const services::RecordingService& service, qint64 ms, int timeoutMs)
{
    const qint64 index = waitForDeliveredFrame(service, (ms * recordingFps(service) + 999) / 1000, timeoutMs);
    return index < 0 ? -1.0 : frameSeconds(service, index);
}

// For something that stands only a moment (a click's ring), called once it is seen on the screen:
// waits, while `showing()` holds, for a frame with a picture the capture took after that moment.
// A picture goes to the frame of the moment it was taken (the frames in between repeat the one
// before), and the frames written between two looks are the newest such span: when the span
// starts past the moment's index and holds a picture that is not a repeat, its last frame shows
// a picture taken after the moment, and before the look that still saw it. A span that started
// earlier may end in repeats of an older picture. The moment of that frame in seconds of the
// video; < 0 when `showing()` ended first, or after `timeoutMs`.
inline double waitForDeliveredFrameWhile(const services::RecordingService& service, const std::function<bool()>& showing, int timeoutMs)
{
    const qint64 seenAt = (service.effectiveElapsedMs() * recordingFps(service) + 999) / 1000;
    const services::encode::FfmpegEncoder* encoder = service.encoder();
    services::encode::VideoTimelineStats before = encoder->timelineStats();
    qint64 deliveredBefore = service.framesEncoded();
    qint64 found = -1;
    bool gone = false;
    (void)QTest::qWaitFor(
        [&] {
            const services::encode::VideoTimelineStats now = encoder->timelineStats();
            const qint64 delivered = service.framesEncoded();
            gone = !showing();
            const bool written = delivered > deliveredBefore
                && now.nextFrameIndex - now.paddedFrames > before.nextFrameIndex - before.paddedFrames;
            if (!gone && written && before.nextFrameIndex > seenAt)
                found = now.nextFrameIndex - 1;
            before = now;
            deliveredBefore = delivered;
            return found >= 0 || gone;
        },
        timeoutMs);
    return found < 0 ? -1.0 : frameSeconds(service, found);
}

// Makes something that stands only a moment (a click's ring) with `make`, again and again, up to
// `attempts` times, until `wanted` frames are written with pictures the capture delivered while
// `showing()` held: their moments in seconds of the video. A loaded machine's capture can miss a
// moment, and a starved animation can skip what `showing()` looks for: `over()`, when given, tells
// that a moment made has ended, seen or not.
inline QList<double> deliveredFramesOfMoments(const services::RecordingService& service, const std::function<void()>& make,
                                              const std::function<bool()>& showing, int wanted, int attempts, int timeoutMs,
                                              const std::function<bool()>& over = {})
{
    QList<double> moments;
    for (int i = 0; i < attempts && moments.size() < wanted; ++i) {
        (void)QTest::qWaitFor([&] { return !showing(); }, timeoutMs);
        make();
        bool seen = false;
        if (!QTest::qWaitFor([&] { return (seen = showing()) || (over && over()); }, timeoutMs) || !seen)
            continue;
        const double at = waitForDeliveredFrameWhile(service, showing, timeoutMs);
        if (at >= 0)
            moments << at;
    }
    return moments;
}

} // namespace orvanta::test
