#pragma once

#include "tutorial/TutorialModel.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>

namespace orvanta::mcp
{

// One take of one tutorial step, from the moment step_record_begin claims the recorder until the
// take is booked or failed.
struct StepTake {
    struct Pause {
        QString reason; // "ai", "user" or the reason of a paused_by_user event
        qint64 atMs = 0;
        qint64 durationMs = -1; // -1 while open
    };

    quint64 number = 0; // given by the claim; tells a take from the one after it
    QString tutorialId;
    QString stepId;
    QString takeId;
    QString relPath; // "takes/<take id>.mp4", as take objects name it
    QString absPath;
    qint64 targetMs = -1; // the step's voice, -1 without one
    bool unvoiced = false;
    services::tutorial::StepStatus prevStatus = services::tutorial::StepStatus::NeedsVoice;
    quint64 clientId = 0;
    QString clientName;
    qint64 firstFrameEpochMs = -1;
    QElapsedTimer takeTimer;
    QList<Pause> pauses;
    QElapsedTimer pauseTimer;
};

// The phases of a step take, in the order a take passes them.
enum class StepTakePhase {
    Idle, // no take: step_record_begin may claim the recorder
    Booking, // begin holds the recorder while tutorial.json marks the step as recording
    Starting, // the recording is being started; begin's answer waits for the first frame
    Recording, // the first frame came: pauses are noted and step_record_end may finish the take
    Ending, // step_record_end is stopping the recording; the recorder's own handlers stand aside
};

// The take in progress and its phase, owned in one place. Each transition names the phases it
// leaves; asked in any other phase (or, where it names one, for another take) it is refused and
// logged and changes nothing. A take leaves (back to Idle) by value: whoever books or fails it
// works on its own copy, and the recorder is free for the next take at once.
class StepTakeLife
{
public:
    StepTakePhase phase() const { return m_phase; }
    // The take in every phase but Idle; null when idle.
    const StepTake* take() const { return m_take ? &*m_take : nullptr; }
    StepTake* take() { return m_take ? &*m_take : nullptr; }
    // The take when it is in `phase`; null otherwise. Asks, changes nothing, logs nothing.
    StepTake* takeIn(StepTakePhase phase) { return m_phase == phase ? take() : nullptr; }
    // The first frame has come (Recording or Ending).
    bool hasFirstFrame() const { return m_phase == StepTakePhase::Recording || m_phase == StepTakePhase::Ending; }

    // Idle → Booking: the take's number, or 0 when another take holds the recorder.
    quint64 claim(StepTake take);
    // Booking → Starting, for the take with that number.
    StepTake* launch(quint64 number);
    // Starting → Recording: the first frame came.
    StepTake* recordFirstFrame();
    // Recording → Ending: step_record_end stops the recording.
    StepTake* stop();
    // Ending → Recording: the recording would not stop.
    bool keepRecording();
    // Booking → Idle, for the take with that number: the step could not be booked.
    std::optional<StepTake> cancelBooking(quint64 number);
    // Starting → Idle, for the take with that number: the recording never started.
    std::optional<StepTake> abandonStart(quint64 number);
    // Starting, Recording or Ending → Idle: the recording ended otherwise than by step_record_end.
    std::optional<StepTake> fail();
    // Ending → Idle: the recording stopped with a file, which is booked next.
    std::optional<StepTake> finish();

    static QString phaseName(StepTakePhase phase);

private:
    bool may(std::initializer_list<StepTakePhase> from, const char* transition, quint64 number = 0) const;
    std::optional<StepTake> leave(std::initializer_list<StepTakePhase> from, const char* transition, quint64 number = 0);

    StepTakePhase m_phase = StepTakePhase::Idle;
    std::optional<StepTake> m_take; // present in every phase but Idle
    quint64 m_lastNumber = 0;
};

} // namespace orvanta::mcp
