/*
 * Guards the single take slot with a small state machine. Each transition passes through one check
 * of phase and take number, then either moves the take on in place or hands it out and empties the
 * slot. Numbers let a delayed callback prove that the take it was started for is still the current
 * one.
 */
#include "mcp/tools/StepTakeLife.h"

#include "core/Logger.h"

#include <algorithm>
#include <utility>

namespace orvanta::mcp
{

QString StepTakeLife::phaseName(StepTakePhase phase)
{
    switch (phase) {
    case StepTakePhase::Idle:
        return QStringLiteral("idle");
    case StepTakePhase::Booking:
        return QStringLiteral("booking");
    case StepTakePhase::Starting:
        return QStringLiteral("starting");
    case StepTakePhase::Recording:
        return QStringLiteral("recording");
    case StepTakePhase::Ending:
        return QStringLiteral("ending");
    }
    // Reached only for a value outside the enum.
    return QString();
}

bool StepTakeLife::may(std::initializer_list<StepTakePhase> from, const char* transition, quint64 number) const
{
    const bool inPhase = std::find(from.begin(), from.end(), m_phase) != from.end();
    // 0 means any take will do. If a callback holds number 4 while take 5 is current, the phase
    // may match but the call is refused.
    const bool sameTake = number == 0 || (m_take && m_take->number == number);
    if (inPhase && sameTake)
        return true;
    logWarning(QStringLiteral("StepRecord: 拒绝 %1 · 当前阶段 %2%3")
                   .arg(QLatin1String(transition), phaseName(m_phase),
                       inPhase ? QStringLiteral(" · 不是第 %1 个 take").arg(number) : QString()));
    return false;
}

std::optional<StepTake> StepTakeLife::leave(
    std::initializer_list<StepTakePhase> from, const char* transition, quint64 number)
{
    if (!may(from, transition, number))
        return std::nullopt;
    m_phase = StepTakePhase::Idle;
    // Moving from an optional leaves it engaged, so the exchange is what really empties the slot
    // and keeps it in step with Idle.
    return std::exchange(m_take, std::nullopt);
}

quint64 StepTakeLife::claim(StepTake take)
{
    if (!may({ StepTakePhase::Idle }, "claim"))
        return 0;
    // Counting starts at 1, which leaves 0 free to mean a refused claim.
    take.number = ++m_lastNumber;
    m_take = std::move(take);
    m_phase = StepTakePhase::Booking;
    return m_take->number;
}

StepTake* StepTakeLife::launch(quint64 number)
{
    if (!may({ StepTakePhase::Booking }, "launch", number))
        return nullptr;
    m_phase = StepTakePhase::Starting;
    return take();
}

StepTake* StepTakeLife::recordFirstFrame()
{
    if (!may({ StepTakePhase::Starting }, "first frame"))
        return nullptr;
    m_phase = StepTakePhase::Recording;
    return take();
}

StepTake* StepTakeLife::stop()
{
    if (!may({ StepTakePhase::Recording }, "stop"))
        return nullptr;
    m_phase = StepTakePhase::Ending;
    return take();
}

bool StepTakeLife::keepRecording()
{
    if (!may({ StepTakePhase::Ending }, "keep recording"))
        return false;
    m_phase = StepTakePhase::Recording;
    return true;
}

std::optional<StepTake> StepTakeLife::cancelBooking(quint64 number)
{
    return leave({ StepTakePhase::Booking }, "cancel booking", number);
}

std::optional<StepTake> StepTakeLife::abandonStart(quint64 number)
{
    return leave({ StepTakePhase::Starting }, "abandon start", number);
}

std::optional<StepTake> StepTakeLife::fail()
{
    // Booking is absent because no recording runs yet; cancelBooking ends that phase.
    return leave({ StepTakePhase::Starting, StepTakePhase::Recording, StepTakePhase::Ending }, "fail");
}

std::optional<StepTake> StepTakeLife::finish()
{
    return leave({ StepTakePhase::Ending }, "finish");
}

} // namespace orvanta::mcp
