/*
 * Edits a stored tutorial: the text and assets of one step, or the voice of the whole tutorial.
 * Both entry points judge the busy rules first, then queue one job that loads the tutorial,
 * changes the copy in memory and saves it, so a refusal on the way leaves the disk as it was. What
 * changed decides how far a step falls back. New narration drops its voice and marks its takes
 * stale, a changed view asks a recorded step for a retake, and a new tutorial voice drops the
 * voices of all steps but keeps their takes to be voiced again.
 */
#include "tutorial/tools/TutorialToolKit.h"

#include "tutorial/StepTakes.h"

#include <cmath>

namespace orvanta::mcp::tutorialtools
{

namespace
{

// Relative comparison: equal when they differ in no more than the 12th significant digit.
bool nearlyEqual(double a, double b)
{
    // Scaled by the smaller value: 1.0 and 1.0000000000001 give about 0.1, which is at most 1, so
    // they are equal; 1.0 and 1.1 give about 1e11 and differ. If one side is 0 the limit is 0, so
    // only another 0 equals it.
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// The id must match exactly, while speed and pitch may differ by rounding. Without that tolerance
// a call that repeats the current voice could discard the voices of all steps.
bool sameVoice(const VoiceSettings& a, const VoiceSettings& b)
{
    return a.voiceId == b.voiceId && nearlyEqual(a.speed, b.speed) && nearlyEqual(a.pitch, b.pitch);
}

QJsonObject voiceJson(const VoiceSettings& voice)
{
    return { { QStringLiteral("voice_id"), voice.voiceId }, { QStringLiteral("speed"), voice.speed },
        { QStringLiteral("pitch"), voice.pitch } };
}

// The edit itself: load, check, change and save in one job of the tutorial's order.
ToolReply updateStep(const TutorialStore& store, const QJsonObject& args)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return loadFailure(error, message);
    const QString stepId = args.value(QLatin1String("step")).toString();
    const int index = tutorial->indexOfStep(stepId);
    if (index < 0)
        return notFound(tutorial->unknownStepText(id, stepId));
    const bool hasNarration = args.contains(QLatin1String("narration"));

    // An absent key reads as empty text here, so one loop covers given and omitted fields alike.
    for (const char* key : { "title", "action_hint", "expected_view" }) {
        const QString tooLong = fieldTooLong(QLatin1String(key), args.value(QLatin1String(key)).toString().trimmed());
        if (!tooLong.isEmpty())
            return invalid(tooLong);
    }

    // A reference into the loaded copy. Changes made through it reach the disk only with the save
    // below, so an invalid "assets" value also drops a title set a moment earlier.
    TutorialStep& step = tutorial->steps[index];
    int staleTakes = 0;
    bool viewChanged = false;
    // A title is not spoken or counted as part of the view, so changing it leaves the voice, the
    // takes and the status alone.
    if (args.contains(QLatin1String("title")))
        step.title = args.value(QLatin1String("title")).toString().trimmed();
    if (hasNarration) {
        const QString narration = args.value(QLatin1String("narration")).toString().trimmed();
        const QString tooLong = narrationTooLong(QStringLiteral("步骤 %1").arg(stepId), narration);
        if (!tooLong.isEmpty())
            return invalid(tooLong);
        // Compared after trimming, so sending the same narration again keeps the voice and the
        // takes. A real change makes the stored voice speak the wrong words, hence the reset.
        if (narration != step.narration) {
            step.narration = narration;
            step.voice.reset();
            step.status = StepStatus::NeedsVoice;
            staleTakes = services::tutorial::markTakesStale(step);
        }
    }
    // The pairs hold pointers to the step's fields, so one loop can compare and assign both. An
    // omitted key keeps its field; an empty string clears it.
    for (const auto& [key, field] :
        { std::pair { "action_hint", &step.actionHint }, std::pair { "expected_view", &step.expectedView } }) {
        if (!args.contains(QLatin1String(key)))
            continue;
        const QString text = args.value(QLatin1String(key)).toString().trimmed();
        // The comparison has to come before the assignment, and the earlier result is kept so that
        // a second, unchanged field cannot undo it.
        viewChanged = viewChanged || text != *field;
        *field = text;
    }
    if (args.contains(QLatin1String("assets"))) {
        bool ok = false;
        QStringList assets = stringArray(args.value(QLatin1String("assets")), &ok);
        if (!ok)
            return invalid(QStringLiteral("assets 必须是字符串数组"));
        const QString assetError = normalizeAssetRefs(store.dirFor(id), assets);
        if (!assetError.isEmpty())
            return invalid(assetError);
        // Compared after normalizing. Order counts: the same two files in reverse order are a
        // change.
        viewChanged = viewChanged || assets != step.assets;
        step.assets = assets;
    }
    // A step whose narration changed in the same call is already NeedsVoice and stays so, since
    // voicing comes first. With only a new action_hint, a Recorded step becomes NeedsRetake and
    // keeps its voice.
    if (viewChanged && step.status == StepStatus::Recorded)
        step.status = StepStatus::NeedsRetake;

    if (!store.save(*tutorial, &message))
        return failed(message);
    const TutorialStep& saved = tutorial->steps.at(index);
    QJsonObject reply { { QStringLiteral("tutorial_id"), id },
        { QStringLiteral("step"), stepJson(store, *tutorial, saved) },
        { QStringLiteral("needs"), needsOf(saved.status) } };
    if (staleTakes > 0)
        reply.insert(QStringLiteral("stale_takes"), staleTakes);
    return ToolReply::success(reply);
}

// The new voice: load, check, change and save in one job of the tutorial's order.
JobOutcome setVoice(const TutorialStore& store, const QJsonObject& args)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return { loadFailure(error, message), {} };
    const QJsonValue voiceArg = args.value(QLatin1String("voice"));
    // The id is required even when only speed or pitch should change. toObject would turn a wrong
    // type into an empty object, so the type is tested first.
    if (!voiceArg.isObject() || !voiceArg.toObject().contains(QLatin1String("voice_id"))) {
        return { invalid(QStringLiteral("voice 必须是对象且带 voice_id（空串 = 用设置里保存的克隆声），"
                                        "如 {\"voice_id\":\"zh_male_…\",\"speed\":1.0}")),
            {} };
    }
    // A copy is changed, so that the old voice is still there for the comparison below.
    VoiceSettings voice = tutorial->voice;
    const QString voiceError = readVoice(voiceArg, voice);
    if (!voiceError.isEmpty())
        return { invalid(voiceError), {} };
    // Returns before any step is touched: no save, no event, and the voices already made stay in
    // use.
    if (sameVoice(voice, tutorial->voice)) {
        return { ToolReply::success({ { QStringLiteral("tutorial_id"), id }, { QStringLiteral("changed"), false },
                     { QStringLiteral("voice"), voiceJson(voice) }, { QStringLiteral("steps"), QJsonArray() } }),
            {} };
    }

    tutorial->voice = voice;
    // The mark says that the style chose the voice, which no longer holds once a call sets one.
    tutorial->extra.remove(QStringLiteral("voice_origin"));
    QJsonArray steps;
    int flaggedTotal = 0;
    // Steps that never had a voice are set to NeedsVoice as well. hadVoice must be read before the
    // reset, or it would be false for all of them.
    for (TutorialStep& step : tutorial->steps) {
        const bool hadVoice = step.voice.has_value();
        step.voice.reset();
        // The takes are flagged and not discarded. With 2, 0 and 3 flagged takes in three steps
        // the total is 5, and the second step's entry leaves the count out.
        const int flagged = services::tutorial::markTakesNeedRevoice(step);
        flaggedTotal += flagged;
        step.status = StepStatus::NeedsVoice;
        QJsonObject entry { { QStringLiteral("step"), step.id },
            { QStringLiteral("status"), services::tutorial::stepStatusKey(step.status) },
            { QStringLiteral("needs"), needsOf(step.status) }, { QStringLiteral("had_voice"), hadVoice } };
        if (flagged > 0)
            entry.insert(QStringLiteral("needs_revoice_takes"), flagged);
        steps.append(entry);
    }
    if (!store.save(*tutorial, &message))
        return { failed(message), {} };
    // The event is sent along only on this path, after the save has succeeded, so listeners are
    // not told of a voice that was not stored.
    return { ToolReply::success({ { QStringLiteral("tutorial_id"), id }, { QStringLiteral("changed"), true },
                 { QStringLiteral("voice"), voiceJson(voice) }, { QStringLiteral("steps"), steps },
                 { QStringLiteral("needs_revoice_takes"), flaggedTotal },
                 { QStringLiteral("next"),
                     QStringLiteral("全部步骤回到待配音：调 step_tts 重新配音。已录画面保留（needs_revoice），"
                                    "新配音出来后自动按新时长重算对齐，不必重录") } }),
        { { QStringLiteral("tutorial_voice_changed"),
            { { QStringLiteral("tutorial_id"), id }, { QStringLiteral("voice"), voiceJson(voice) } } } } };
}

} // namespace

void tutorialUpdateStep(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done)
{
    // The busy rules read the GUI thread's state: judged here, before the job is queued.
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    const QString stepId = args.value(QLatin1String("step")).toString();
    const bool hasNarration = args.contains(QLatin1String("narration"));
    // A narration edited during a voicing run would no longer match the voice being made from the
    // old text. Edits that leave the narration out are let through.
    if (shared->ttsActive.contains(id) && hasNarration)
        return done(busy(QStringLiteral("tts_in_progress — 这个教程正在配音，等 step_tts 返回后再改口播")));
    // Decided by which keys are present, not by whether their values differ, as the stored step is
    // not loaded yet. While this step is being recorded a new title still passes, and so do edits
    // of other steps.
    const bool touchesView = hasNarration || args.contains(QLatin1String("action_hint"))
        || args.contains(QLatin1String("expected_view")) || args.contains(QLatin1String("assets"));
    if (touchesView && shared->deps.isStepRecording && shared->deps.isStepRecording(id, stepId))
        return done(
            busy(QStringLiteral("step_recording_in_progress — 步骤 %1 正在录，先 step_record_end 再改").arg(stepId)));
    answerInOrder(
        shared, id,
        [store = shared->store(), args] {
            return JobOutcome { updateStep(store, args), {} };
        },
        std::move(done));
}

// The change reaches all steps, so it asks busyReason about the whole tutorial, where
// tutorialUpdateStep looks at one step and the fields given. setVoice returns a JobOutcome itself
// because it may carry an event.
void tutorialSetVoice(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    const QString reason = busyReason(*shared, id);
    if (!reason.isEmpty())
        return done(busy(reason));
    answerInOrder(
        shared, id, [store = shared->store(), args] { return setVoice(store, args); }, std::move(done));
}

} // namespace orvanta::mcp::tutorialtools
