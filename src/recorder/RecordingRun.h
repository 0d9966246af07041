#pragma once

#include "recorder/RecordingTypes.h"

#include <QList>
#include <QMutex>

#include <atomic>
#include <functional>
#include <optional>

namespace orvanta::services
{

// The pauses of one recording on the steady clock (µs). Each pause leaves one frame interval in
// the timeline (so the first picture after it follows the last one before it by about one
// interval) and takes the rest out; the same accounting places video frames and audio blocks by
// their capture stamps. Thread-safe: the GUI thread opens and closes pauses, the encoder thread
// asks where a stamp lands.
class PauseLedger
{
public:
    void begin(qint64 atUs);
    // Closes the open pause; returns the time it adds to the paused total.
    qint64 end(qint64 atUs, int fps);
    // How much paused time lies before a capture instant, or nothing when it falls into a pause
    // (an open one included): such media is dropped.
    std::optional<qint64> offsetAt(qint64 atUs) const;
    // Paused time taken out by the closed pauses.
    qint64 totalUs() const;
    bool isPaused() const;

private:
    struct Pause {
        qint64 startUs;
        qint64 endUs;
        qint64 creditUs;
    };
    mutable QMutex m_mutex;
    QList<Pause> m_pauses;
    qint64 m_openSinceUs = -1;
    qint64 m_totalUs = 0;
};

// Microseconds one pause adds to the paused total: the pause less one frame interval, never
// negative.
qint64 pauseCreditUs(qint64 pauseUs, int fps);

// What one recording run shares between the GUI thread and "EncoderThread". Every call posted
// for a run carries it, so the work of a run that ended (queued frames, audio, encoder results)
// is recognised and dropped instead of reaching the next run.
struct RecordingRun {
    RecordingRun(quint64 generation, const RecordingSpec& spec, std::function<qint64()> clock)
        : generation(generation)
        , spec(spec)
        , nowUs(std::move(clock))
    {
    }

    const quint64 generation;
    const RecordingSpec spec;
    const std::function<qint64()> nowUs; // the steady clock of this run, µs
    PauseLedger pauses;

    std::atomic<qint64> screenOriginUs { -1 }; // the screen capturer's `started`
    std::atomic<bool> encoderOpened { false }; // set on the encoder thread by the first frame
    std::atomic<qint64> framesEncoded { 0 };
    std::atomic<int> framesPending { 0 }; // sent by the capturer, not yet taken by the encoder thread
    std::atomic<qint64> firstFrameUs { -1 }; // capture instant of the first frame (steady clock)
    std::atomic<qint64> firstFramePtsUs { 0 }; // its video time stamp: the timeline's origin
    // When the stop was asked (steady clock), -1 before: what was captured after it is not
    // recorded, and the padding no longer runs ahead while the stop waits for the last media.
    std::atomic<qint64> stopAtUs { -1 };
};

} // namespace orvanta::services
