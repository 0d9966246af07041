#pragma once

#include <QtGlobal>

#include <optional>

namespace orvanta::platform {

// Schedule of the plain GetImage capture: two slots copy alternate frame numbers (slot 0 the
// even ones, slot 1 the odd ones); frame n is due at base + n * interval. Pure, any thread.
struct FallbackSchedule {
    // 1 000 000 / fps, or 33 333 µs when fps <= 0.
    static qint64 intervalUs(int fps);
    // A frame later than this after its due time is skipped: 2 * interval.
    static qint64 toleranceUs(int fps) { return 2 * intervalUs(fps); }
    static qint64 dueUs(qint64 baseUs, qint64 frameNo, qint64 intervalUs) { return baseUs + frameNo * intervalUs; }
    // The next frame number for `slot` after it fell behind: the smallest number above
    // (now - base) / interval with the slot's parity.
    static qint64 resumeAfterLate(qint64 nowUs, qint64 baseUs, qint64 intervalUs, int slot);
};

// Puts the frames of the two slots back in order. Not thread-safe: the caller holds its lock
// around admit() and the emission that follows, so emissions leave in frame-number order.
class FrameOrderGate {
public:
    void reset();
    // Frame `frameNo` finished copying with raw timestamp `tsUs`. Returns the timestamp to send
    // (raised to the last one + 1 when not above it), or nothing when a higher frame number was
    // already sent; the frame is then counted as an out-of-order drop.
    std::optional<qint64> admit(qint64 frameNo, qint64 tsUs);

    qint64 framesEmitted() const { return m_framesEmitted; }
    qint64 outOfOrderDrops() const { return m_outOfOrderDrops; }

private:
    qint64 m_lastFrameNo = -1;
    qint64 m_lastTimestampUs = -1;
    qint64 m_framesEmitted = 0;
    qint64 m_outOfOrderDrops = 0;
};

}  // namespace orvanta::platform
