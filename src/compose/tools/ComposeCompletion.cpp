/*
 * Takes a finished compose through to its announcement: the video is entered in the works library,
 * a build record is added to tutorial.json, and compose_done is published. `onFinished` reads the
 * title and step ids in the tutorial's order, and the closure that job returns runs `storeWork`.
 * That registers the work first, because the record carries its id, then queues `recordBuild`,
 * whose closure ends in `announceDone`. The state in `Shared` follows along: a job sits in
 * `completing` from the first step until its outcome is in `finished`.
 */
#include "compose/Subtitles.h"
#include "compose/tools/ComposeToolsShared.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/tools/TutorialWorks.h"
#include "tutorial/JsonFile.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"

#include <QDir>
#include <QJsonArray>

#include <cmath>

namespace orvanta::mcp::composetools
{
namespace
{
namespace compose = services::compose;
namespace tutorial = services::tutorial;

// Frames at 30 per second to milliseconds; adding half the divisor rounds to the nearest. One
// frame gives 1015 / 30 = 33, two give 2015 / 30 = 67, and 45 give exactly 1500.
qint64 msOf(qint64 frames)
{
    return (frames * 1000 + 15) / 30;
}

// Keeps the first of equal texts and the order of the rest; each text is compared with those kept
// so far, which suits short lists only.
QStringList withoutDuplicates(const QStringList& texts)
{
    QStringList out;
    for (const QString& text : texts)
        if (!out.contains(text))
            out << text;
    return out;
}

// The index ties three lists together: plan i, timeline slot i and step id i describe the same
// step. An id past the end of `stepIds` comes out as an empty string, which is the case for all
// steps when the tutorial could not be read.
QJsonArray stepsJson(const compose::ComposeResult& result, const QStringList& stepIds)
{
    QJsonArray steps;
    for (int i = 0; i < result.plans.size(); ++i) {
        const compose::StepPlan& plan = result.plans.at(i);
        // A plan without a slot starts at 0; `at` must not be reached with an index beyond the
        // slots.
        const qint64 startFrame
            = i < result.timeline.stepSlots.size() ? result.timeline.stepSlots.at(i).contentStartFrame : 0;
        // `takeMs` of a plan leaves out the lead, so the two are added for the whole recording.
        // The speed keeps three decimals: 1.23456 becomes 1235 / 1000 = 1.235.
        QJsonObject step { { QStringLiteral("step"), stepIds.value(i) }, { QStringLiteral("rule"), plan.rule },
            { QStringLiteral("video_ms"), plan.leadMs + plan.takeMs }, { QStringLiteral("lead_ms"), plan.leadMs },
            { QStringLiteral("voice_ms"), plan.voiceMs }, { QStringLiteral("used_video_ms"), plan.usedMs },
            { QStringLiteral("speed"), std::round(plan.speed * 1000.0) / 1000.0 },
            { QStringLiteral("start_ms"), msOf(startFrame) }, { QStringLiteral("step_ms"), msOf(plan.frames) } };
        // Negative means that there is no static tail, while 0 is a real position. The plan counts
        // from the end of the lead; adding the lead puts the value on the same clock as
        // `video_ms`.
        if (plan.staticTailMs >= 0)
            step.insert(QStringLiteral("static_tail_from_ms"), plan.staticTailMs + plan.leadMs);
        if (!plan.warning.isEmpty())
            step.insert(QStringLiteral("warning"), plan.warning);
        if (plan.freezeFrames > 0)
            step.insert(QStringLiteral("freeze_ms"), msOf(plan.freezeFrames));
        step.insert(QStringLiteral("timed"), plan.window);
        steps.append(step);
    }
    return steps;
}

} // namespace

// Stores or replaces a job's outcome and makes it the newest. `finished` and `finishedOrder` must
// hold the same ids, so change them together.
void rememberFinished(Shared& shared, const QString& jobId, const QString& status, const QJsonObject& payload)
{
    shared.finished.insert(jobId, FinishedJob { status, payload });
    // An id may stand in the order only once: with a leftover older place, eviction would drop the
    // outcome while the id is still listed as recent.
    shared.finishedOrder.removeAll(jobId);
    shared.finishedOrder.append(jobId);
    // The oldest outcomes go first, so a client asking late for a job pushed out by newer ones no
    // longer finds it here.
    while (shared.finishedOrder.size() > kFinishedMax)
        shared.finished.remove(shared.finishedOrder.takeFirst());
}

namespace
{

// What the completion reads of the tutorial before the work is stored.
struct TutorialNames {
    // Tells an unreadable tutorial from one with an empty title or no steps; when false,
    // `storeWork` titles the work with the tutorial id and writes no build record.
    bool loaded = false;
    QString title;
    // In the order of the tutorial's steps, since plans and cues refer to a step by its index.
    QStringList stepIds;
};

// The last progress event, the outcome for compose_wait, then compose_done: after the build
// record is in tutorial.json, so that a client reading the tutorial on compose_done finds it.
void announceDone(Shared& shared, const QString& jobId, const QString& tutorialId, const compose::ComposeResult& result,
    const QStringList& stepIds, const QJsonValue& workId, QStringList warnings)
{
    shared.bus->publish(QStringLiteral("compose_progress"),
        { { QStringLiteral("job_id"), jobId }, { QStringLiteral("tutorial_id"), tutorialId },
            { QStringLiteral("stage"), QStringLiteral("done") }, { QStringLiteral("percent"), 100 } });

    // One object serves both the stored outcome and the event, so the two ways of learning the
    // result agree. `work_id` is JSON null when the library gave no id.
    QJsonObject payload { { QStringLiteral("job_id"), jobId }, { QStringLiteral("tutorial_id"), tutorialId },
        { QStringLiteral("work_id"), workId }, { QStringLiteral("path"), QDir::toNativeSeparators(result.path) },
        { QStringLiteral("duration_ms"), result.durationMs },
        { QStringLiteral("chapters"), compose::chaptersJson(result.chapters) },
        { QStringLiteral("encoder"), result.encoder }, { QStringLiteral("steps"), stepsJson(result, stepIds) },
        { QStringLiteral("elapsed_ms"), result.elapsedMs } };
    if (!result.srtPath.isEmpty())
        payload.insert(QStringLiteral("srt_path"), QDir::toNativeSeparators(result.srtPath));
    if (!result.chaptersPath.isEmpty())
        payload.insert(QStringLiteral("chapters_path"), QDir::toNativeSeparators(result.chaptersPath));
    warnings = withoutDuplicates(warnings);
    if (!warnings.isEmpty())
        payload.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));

    // The outcome is stored before the job leaves `completing`, so it is at no point missing from
    // both, and before the event, so a listener that asks at once gets an answer.
    rememberFinished(shared, jobId, QStringLiteral("done"), payload);
    shared.completing.remove(jobId);
    shared.bus->publish(QStringLiteral("compose_done"), payload);
}

// Appends the build record to tutorial.json: loaded again, in the tutorial's order, so that an
// edit made since the names were read is kept. A warning when it could not be written; nothing
// when the tutorial is gone.
QString recordBuild(const QString& tutorialsRoot, const QString& jobId, const QString& tutorialId,
    const compose::ComposeResult& result, const QStringList& stepIds, const QJsonValue& workId)
{
    const tutorial::TutorialStore store(tutorialsRoot);
    tutorial::LoadError loadError = tutorial::LoadError::None;
    QString message;
    std::optional<tutorial::Tutorial> loaded = store.load(tutorialId, &loadError, &message);
    if (!loaded)
        return loadError == tutorial::LoadError::NotFound ? QString()
                                                          : QStringLiteral("教程文件没记上这次成片：%1").arg(message);
    // One step id per cue, in cue order: cues of steps 0, 0, 1 with ids a, b are recorded as a, a,
    // b.
    QJsonArray cueSteps;
    for (const compose::Cue& cue : result.cues)
        cueSteps.append(stepIds.value(cue.step));
    // A missing or malformed list reads as an empty array, so the first build starts a new one and
    // later builds are added behind the earlier.
    QJsonArray builds = loaded->extra.value(QStringLiteral("builds")).toArray();
    // The path is kept relative to the tutorial's folder, so it still holds when the library is
    // moved.
    builds.append(QJsonObject { { QStringLiteral("job_id"), jobId }, { QStringLiteral("cue_steps"), cueSteps },
        { QStringLiteral("work_id"), workId },
        { QStringLiteral("path"), QDir(store.dirFor(tutorialId)).relativeFilePath(result.path) },
        { QStringLiteral("duration_ms"), result.durationMs }, { QStringLiteral("created_at"), tutorial::nowIso() } });
    // `builds` is a copy; without putting it back the save would write the old list.
    loaded->extra.insert(QStringLiteral("builds"), builds);
    QString saveError;
    if (!store.save(*loaded, &saveError))
        return QStringLiteral("教程文件没记上这次成片：%1").arg(saveError);
    return {};
}

// GUI thread: the work goes into the library (its id belongs in the build record), then the
// record is written in the tutorial's order and the job announced when it is.
void storeWork(const std::shared_ptr<Shared>& shared, const QString& jobId, const QString& tutorialId,
    const compose::ComposeResult& result, const TutorialNames& names)
{
    TutorialWorkInfo info;
    info.path = result.path;
    info.title = names.loaded ? names.title : tutorialId;
    info.durationMs = result.durationMs;
    info.encoder = result.encoder;
    for (const compose::ChapterItem& chapter : result.chapters)
        info.chapters.append({ chapter.startMs, chapter.endMs, chapter.title });
    QString error;
    const std::optional<int> workId = registerTutorialWork(info, &error);
    // The id stays present as null in the record and the event when registration gave none; the
    // job still counts as done, because the video exists.
    const QJsonValue workIdValue = workId ? QJsonValue(*workId) : QJsonValue(QJsonValue::Null);

    QStringList warnings = result.warnings;
    if (!error.isEmpty())
        warnings << QStringLiteral("作品库：%1").arg(error);
    // With no tutorial read there is nothing to append to, but the job must still be announced or
    // it would stay in `completing`.
    if (!names.loaded) {
        announceDone(*shared, jobId, tutorialId, result, names.stepIds, workIdValue, warnings);
        return;
    }
    // The root is read here, before the job is queued, so the job itself works on its own copies
    // and leaves `shared` to the closure it returns. It is mutable because it adds to its copy of
    // the warnings.
    tutorial::runInTutorialOrder(shared->bus, tutorialId,
        [shared, root = shared->tutorialsRoot(), jobId, tutorialId, result, stepIds = names.stepIds, workIdValue,
            warnings]() mutable -> std::function<void()> {
            const QString warning = recordBuild(root, jobId, tutorialId, result, stepIds, workIdValue);
            if (!warning.isEmpty())
                warnings << warning;
            return [shared, jobId, tutorialId, result, stepIds, workIdValue, warnings] {
                announceDone(*shared, jobId, tutorialId, result, stepIds, workIdValue, warnings);
            };
        });
}

} // namespace

void onFinished(const std::shared_ptr<Shared>& shared, const QString& jobId, const QString& tutorialId,
    const compose::ComposeResult& result)
{
    // Covers the time between the end of the compose and its announcement, when two queued jobs
    // may still have to run; `announceDone` removes the entry.
    shared->completing.insert(jobId, tutorialId);
    // The title and step ids come from tutorial.json (up to 32 MiB): read in the tutorial's order.
    tutorial::runInTutorialOrder(shared->bus, tutorialId,
        [shared, root = shared->tutorialsRoot(), jobId, tutorialId, result]() -> std::function<void()> {
            TutorialNames names;
            // A failed load is not reported here: it only leaves `loaded` false, and the work is
            // still stored.
            if (const std::optional<tutorial::Tutorial> loaded = tutorial::TutorialStore(root).load(tutorialId)) {
                names.loaded = true;
                names.title = loaded->title;
                for (const tutorial::TutorialStep& step : loaded->steps)
                    names.stepIds << step.id;
            }
            return [shared, jobId, tutorialId, result, names] { storeWork(shared, jobId, tutorialId, result, names); };
        });
}

} // namespace orvanta::mcp::composetools
