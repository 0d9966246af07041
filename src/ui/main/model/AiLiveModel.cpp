/*
 * Turns a stream of typed events into the state of one live run and reports it through changed(),
 * activeChanged() and finished(). handleEvent() chooses a branch by event type, which loads the
 * tutorial if needed, updates its steps and flags, and signals last, so that listeners read
 * settled values. A tutorial's steps come from a lookup that may answer late; step news is held
 * meanwhile and replayed by onTutorialFound(). Active runs close through end(), reached from a
 * compose result, a deletion, dismiss() or the inactivity timer.
 */
#include "ui/main/model/AiLiveModel.h"

#include <QJsonValue>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <utility>

namespace orvanta {

namespace {

// Step news kept while a lookup is pending, at the most; older news goes first.
constexpr int kMaxHeldEvents = 200;

// A millisecond count from an event; anything that is not a finite number in range gives
// the fallback.
qint64 msField(const QJsonObject& detail, const QString& key, qint64 fallback)
{
    // Only JSON numbers count: the text "1500" gives the fallback, while 1500.9 is cut to 1500.
    const QJsonValue value = detail.value(key);
    if (!value.isDouble())
        return fallback;
    const double ms = value.toDouble();
    constexpr double kLimit = 9007199254740992.0; // 2^53: exact in a double
    // The range is checked before the cast because converting a NaN or an out-of-range double to
    // an integer is undefined behaviour.
    if (!std::isfinite(ms) || ms < -kLimit || ms > kLimit)
        return fallback;
    return static_cast<qint64>(ms);
}

} // namespace

AiLiveModel::AiLiveModel(QObject* parent)
    : QObject(parent)
    , m_inactivity(new QTimer(this))
{
    // Single-shot: each start() begins the full wait again, so the time-out fires only after an
    // unbroken silence.
    m_inactivity->setSingleShot(true);
    m_inactivity->setInterval(kInactivityMs);
    connect(m_inactivity, &QTimer::timeout, this, &AiLiveModel::onInactive);
}

void AiLiveModel::setInactivityInterval(int ms)
{
    m_inactivity->setInterval(ms);
}

void AiLiveModel::handleEvent(const QString& type, const QJsonObject& detail)
{
    const QString tutorialId = detail.value(QStringLiteral("tutorial_id")).toString();
    const QString client = detail.value(QStringLiteral("client")).toString();
    // An event that names no client keeps the name already known.
    if (!client.isEmpty())
        m_clientName = client;
    const bool aiOwned = detail.value(QStringLiteral("owner")).toString() == QLatin1String("ai");
    const auto loadTutorial = [&] {
        if (!tutorialId.isEmpty())
            ensureTutorial(tutorialId);
    };
    // enterQuietly() runs while the argument is evaluated, so phase and flags are final before the
    // first signal. activeChanged(true) goes out ahead of changed().
    const auto announce = [this](bool becameActive) {
        if (becameActive)
            emit activeChanged(true);
        emit changed();
    };

    // A creation during a run is ignored. When idle it only prepares the tutorial: the phase stays
    // Idle until voicing, recording or composing news arrives.
    if (type == QLatin1String("tutorial_created")) {
        if (isActive())
            return;
        // Clearing the tutorial also clears its id, so ensureTutorial() asks again even when the
        // same id was loaded before.
        m_tutorial = LiveTutorial();
        m_currentStepIndex = -1;
        ensureTutorial(tutorialId);
    } else if (type == QLatin1String("step_voiced")) {
        // The tutorial must be loaded before its steps are updated: ensureTutorial() empties both
        // the steps and the held news, which would drop this event.
        loadTutorial();
        updateSteps(type, detail);
        // Voicing one step while another is being recorded does not take the view out of
        // Recording.
        announce(enterQuietly(m_phase == Phase::Recording ? Phase::Recording : Phase::Voicing));
    } else if (type == QLatin1String("step_record_started")) {
        loadTutorial();
        updateSteps(type, detail);
        m_takenOver = false;
        m_currentElapsedMs = 0;
        m_awaitingNextStep = false;
        announce(enterQuietly(Phase::Recording));
    } else if (type == QLatin1String("step_record_done")) {
        loadTutorial();
        updateSteps(type, detail);
        // Stays set until a step or an AI recording starts, composing reports progress, or the run
        // ends.
        m_awaitingNextStep = true;
        m_inactivity->start();
        emit changed();
    } else if (type == QLatin1String("step_record_failed")) {
        updateSteps(type, detail);
        m_inactivity->start();
        emit changed();
    } else if (type == QLatin1String("recording_started")) {
        if (!aiOwned)
            return;
        loadTutorial();
        // While this is set, onInactive() does not end the run, however long the recording goes
        // without news.
        m_aiRecording = true;
        m_paused = false;
        m_awaitingNextStep = false;
        m_currentElapsedMs = 0;
        announce(enterQuietly(Phase::Recording));
    } else if (type == QLatin1String("state_changed")) {
        if (!aiOwned || !isActive())
            return;
        const QString state = detail.value(QStringLiteral("state")).toString();
        m_paused = state == QLatin1String("paused");
        if (state == QLatin1String("recording"))
            m_takenOver = false;
        m_inactivity->start();
        emit changed();
    } else if (type == QLatin1String("paused_by_user")) {
        if (!isActive())
            return;
        m_paused = true;
        emit changed();
    } else if (type == QLatin1String("resumed_by_user")) {
        if (!isActive())
            return;
        // A missing field counts as true. An explicit false leaves the recording paused, though
        // the takeover still ends.
        if (detail.value(QStringLiteral("recording_resumed")).toBool(true))
            m_paused = false;
        m_takenOver = false;
        emit changed();
    } else if (type == QLatin1String("recording_stopped") || type == QLatin1String("recording_aborted")) {
        if (!aiOwned || !isActive())
            return;
        m_aiRecording = false;
        m_paused = false;
        // With no tutorial in the event or the model, this was a plain recording with no next step
        // to wait for, so the run ends. Otherwise it stays open for the next step.
        if (tutorialId.isEmpty() && m_tutorial.id.isEmpty()) {
            end(false, detail);
            return;
        }
        m_awaitingNextStep = true;
        m_inactivity->start();
        emit changed();
    } else if (type == QLatin1String("compose_progress")) {
        loadTutorial();
        const double percent = detail.value(QStringLiteral("percent")).toDouble(0);
        // Clamped and cut to a whole number: 99.9 shows as 99 and 140 as 100. A non-finite value
        // becomes 0, since it could not be cast to int.
        m_composePercent = std::isfinite(percent) ? static_cast<int>(qBound(0.0, percent, 100.0)) : 0;
        m_awaitingNextStep = false;
        updateSteps(type, detail);
        announce(enterQuietly(Phase::Composing));
    } else if (type == QLatin1String("compose_done")) {
        if (isActive())
            end(true, detail);
    } else if (type == QLatin1String("compose_failed")) {
        if (isActive())
            end(false, detail);
    } else if (type == QLatin1String("tutorial_deleted")) {
        // Deleting some other tutorial leaves the run alone.
        if (isActive() && tutorialId == m_tutorial.id)
            end(false, {});
    }
}

// Closes the run and resets its state before signalling, so slots already see an idle model. The
// client name and the emergency latch survive. Because the phase becomes Idle first, a second
// end() from inside a slot returns at once and finished() is emitted once per run.
void AiLiveModel::end(bool composed, const QJsonObject& detail)
{
    if (!isActive())
        return;
    m_phase = Phase::Idle;
    m_tutorial = LiveTutorial();
    // Makes an answer that is still on its way fall through the check in onTutorialFound().
    m_lookupPending = false;
    m_held.clear();
    m_currentStepIndex = -1;
    m_paused = false;
    m_takenOver = false;
    m_aiRecording = false;
    m_awaitingNextStep = false;
    m_currentElapsedMs = 0;
    m_composePercent = 0;
    m_inactivity->stop();
    emit changed();
    emit activeChanged(false);
    emit finished(composed, detail);
}

void AiLiveModel::dismiss()
{
    end(false, {});
}

void AiLiveModel::touch()
{
    m_inactivity->start();
}

// Emits nothing itself, so that callers can finish setting their fields before they signal.
bool AiLiveModel::enterQuietly(Phase phase)
{
    const bool wasIdle = m_phase == Phase::Idle;
    m_phase = phase;
    m_inactivity->start();
    return wasIdle && phase != Phase::Idle;
}

void AiLiveModel::enter(Phase phase)
{
    if (enterQuietly(phase))
        emit activeChanged(true);
}

// Repeated calls with the current id return at once, which lets handleEvent() call this for event
// after event. A new id discards the old steps and the news held for them, then asks for the new
// tutorial.
void AiLiveModel::ensureTutorial(const QString& tutorialId)
{
    if (tutorialId.isEmpty() || tutorialId == m_tutorial.id)
        return;
    m_tutorial = LiveTutorial();
    m_tutorial.id = tutorialId;
    m_currentStepIndex = -1;
    m_held.clear();
    m_lookupPending = false;
    if (!tutorialLookup)
        return;
    // The number ties an answer to its question: if A is asked as 1 and B as 2, a late answer 1 no
    // longer matches. Both flags are set before the call because the answer may come inside it.
    const quint64 lookup = ++m_lookup;
    m_lookupPending = true;
    m_askingLookup = true;
    // The answer may arrive after the model is destroyed; the QPointer is null by then and the
    // answer is dropped.
    const QPointer<AiLiveModel> self(this);
    tutorialLookup(tutorialId, [self, lookup](std::optional<LiveTutorial> found) {
        if (self)
            self->onTutorialFound(lookup, std::move(found));
    });
    m_askingLookup = false;
}

void AiLiveModel::onTutorialFound(quint64 lookup, std::optional<LiveTutorial> found)
{
    if (!m_lookupPending || lookup != m_lookup)
        return;
    m_lookupPending = false;
    // The held news is taken out even when nothing was found, so it cannot reach a later tutorial.
    const QList<HeldEvent> held = std::exchange(m_held, {});
    if (!found)
        return;
    const QString id = m_tutorial.id;
    m_tutorial = std::move(*found);
    // The id that was asked for is kept. A different one from the store would make the next event
    // look like news of another tutorial and start a new lookup.
    m_tutorial.id = id;
    m_currentStepIndex = -1;
    // Replayed in order of arrival: a held step_voiced and then step_record_started for one step
    // leave it current, with its voice length and the status "recording".
    for (const HeldEvent& event : held)
        applyToSteps(event.type, event.detail);
    // An answer inside the ask is part of the event being handled, which says so itself.
    if (!m_askingLookup)
        emit changed();
}

void AiLiveModel::updateSteps(const QString& type, const QJsonObject& detail)
{
    // While a lookup is pending the step list is empty, so this pass finds no step and the held
    // copy does the work later. If the lookup answered inside the ask, the event is applied once,
    // here.
    applyToSteps(type, detail);
    if (!m_lookupPending)
        return;
    if (m_held.size() >= kMaxHeldEvents)
        m_held.removeFirst();
    m_held.append({ type, detail });
}

void AiLiveModel::applyToSteps(const QString& type, const QJsonObject& detail)
{
    if (type == QLatin1String("compose_progress")) {
        m_currentStepIndex = -1;
        return;
    }
    const int index = indexOf(detail.value(QStringLiteral("step")).toString());
    // News about a step that is not in the list changes nothing.
    if (index < 0)
        return;
    LiveStep& step = m_tutorial.steps[index];
    if (type == QLatin1String("step_voiced")) {
        step.voiceMs = msField(detail, QStringLiteral("voice_ms"), -1);
        // Only a step that lacked a voice moves on; one already recorded keeps its status when it
        // is voiced again.
        if (step.status == QLatin1String("needs_voice"))
            step.status = QStringLiteral("voiced");
    } else if (type == QLatin1String("step_record_started")) {
        m_currentStepIndex = index;
        step.status = QStringLiteral("recording");
    } else if (type == QLatin1String("step_record_done")) {
        const QString status = detail.value(QStringLiteral("status")).toString();
        step.status = status.isEmpty() ? QStringLiteral("recorded") : status;
        const qint64 contentMs = msField(detail, QStringLiteral("content_ms"), -1);
        // A content length of 0 is accepted. A missing or negative one falls back to the video
        // length: with no content_ms and a video_ms of 8200 the result is 8200.
        step.contentMs = contentMs >= 0 ? contentMs : msField(detail, QStringLiteral("video_ms"), 0);
        const qint64 voiceMs = msField(detail, QStringLiteral("voice_ms"), -1);
        // Unlike step_voiced, a missing or zero length here keeps the one already known.
        if (voiceMs > 0)
            step.voiceMs = voiceMs;
    } else if (type == QLatin1String("step_record_failed")) {
        // The step returns to where it stood before the attempt, judged by whether it has a
        // voice-over.
        step.status = step.voiceMs > 0 ? QStringLiteral("voiced") : QStringLiteral("needs_voice");
    }
}

int AiLiveModel::indexOf(const QString& stepId) const
{
    for (int i = 0; i < m_tutorial.steps.size(); ++i) {
        if (m_tutorial.steps.at(i).id == stepId)
            return i;
    }
    return -1;
}

void AiLiveModel::setClientName(const QString& name)
{
    if (name.isEmpty() || name == m_clientName)
        return;
    m_clientName = name;
    emit changed();
}

// Like the setters around it, emits changed() only when the value differs, so repeating a call
// costs no repaint.
void AiLiveModel::setTakenOver(bool takenOver)
{
    if (takenOver == m_takenOver)
        return;
    m_takenOver = takenOver;
    emit changed();
}

void AiLiveModel::setEmergencyLatched(bool latched)
{
    if (latched == m_emergencyLatched)
        return;
    m_emergencyLatched = latched;
    emit changed();
}

void AiLiveModel::setCurrentElapsedMs(qint64 ms)
{
    if (ms == m_currentElapsedMs)
        return;
    m_currentElapsedMs = ms;
    emit changed();
}

qint64 AiLiveModel::totalVoiceMs() const
{
    qint64 total = 0;
    for (const LiveStep& step : m_tutorial.steps) {
        // Skips the -1 of unvoiced steps, which would shorten the sum: 4000, -1 and 2500 give
        // 6500.
        if (step.voiceMs > 0)
            total += step.voiceMs;
    }
    return total;
}

// The share of the current step's voice-over that has elapsed: 3000 of 4000 ms gives 0.75, and
// 5000 stays at 1. Without a current step or a voice length it is 0, which also avoids dividing by
// zero.
double AiLiveModel::currentProgress() const
{
    if (m_currentStepIndex < 0 || m_currentStepIndex >= m_tutorial.steps.size())
        return 0;
    const qint64 voiceMs = m_tutorial.steps.at(m_currentStepIndex).voiceMs;
    if (voiceMs <= 0)
        return 0;
    return qBound(0.0, double(m_currentElapsedMs) / double(voiceMs), 1.0);
}

void AiLiveModel::onInactive()
{
    // During an AI recording the time-out passes without effect and the timer stays stopped; when
    // the recording stops, handleEvent() either ends the run or starts it again.
    if (isActive() && !m_aiRecording)
        end(false, {});
}

} // namespace orvanta
