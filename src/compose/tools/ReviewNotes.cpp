/*
 * Stores a reviewer's step marks and subtitle corrections, one JSON file per tutorial with an
 * object per composed work, and turns them into instructions for an AI client. Each change runs
 * through one read-modify-write that loads the root, sets damaged content aside, edits a single
 * work and saves the whole file. Marking or clearing a step may also change its status in the
 * tutorial, which is saved after the notes. Nothing here takes a lock, so callers must run the
 * changes to one tutorial one after another. Both the instructions and the JSON reply depend on
 * mapping a subtitle cue back to its step.
 */
#include "compose/tools/ReviewNotes.h"

#include "compose/Subtitles.h"
#include "fs/UserFiles.h"
#include "tutorial/JsonFields.h"
#include "tutorial/JsonFile.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <unistd.h>

namespace orvanta::services::compose
{
namespace
{
using tutorial::StepStatus;
using tutorial::Tutorial;

// Used to estimate how many cues a narration gave; the estimate fits a video only when its cues
// were split at the same width.
constexpr double kCueWidth = 18.0;

QString reviewPath(const QString& tutorialDir)
{
    return tutorialDir + QStringLiteral("/review.json");
}

// "review.json" as read: its root object, and what was wrong when a file was there but held no
// JSON object.
struct LoadedRoot {
    // Empty for a missing, a damaged and an unreadable file alike, so a writer has to look at the
    // two fields below before saving over it.
    QJsonObject root;
    bool damaged = false; // kept aside before the next write replaces it
    QString unreadable; // why it could not be read at all (a FIFO, a folder, a link, no access)
};

LoadedRoot loadRoot(const QString& tutorialDir)
{
    LoadedRoot out;
    // Through the shared reader: a FIFO or a device put there is refused at once, a link is not
    // followed (the file is written through none), and the size is capped as it is read.
    const fs::UserFileRead read
        = fs::readUserFile(reviewPath(tutorialDir), tutorial::kMaxJsonFileBytes, fs::LinkPolicy::Refuse);
    // A missing file is no error: the first note of a tutorial starts from an empty root.
    if (!read.exists())
        return out;
    if (read.status == fs::UserFileRead::Status::Unreadable) {
        out.unreadable = read.reason;
        return out;
    }
    QJsonParseError parseError;
    const QJsonDocument document
        = read.ok() ? QJsonDocument::fromJson(read.bytes, &parseError) : QJsonDocument();
    // An existing file whose read is not ok counts as damaged, as do a syntax error and a top
    // level that is not an object. The read is tested first because parseError is filled only when
    // the bytes were parsed.
    if (!read.ok() || parseError.error != QJsonParseError::NoError || !document.isObject()) {
        out.damaged = true;
        return out;
    }
    out.root = document.object();
    return out;
}

// Keeps a damaged "review.json" as "review.json.broken-<stamp>" so that the next write does not
// silently drop the notes of the other works: a second name for the same file (nothing is
// opened, so nothing can hold the thread), or the file moved there where names cannot be shared.
bool keepDamagedFile(const QString& tutorialDir, QString* error)
{
    const QString source = reviewPath(tutorialDir);
    const QString base = source + QStringLiteral(".broken-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    // A second backup within the same second gets "_2", the next "_3". Links are tested separately
    // because exists() follows them and is false for one whose target is gone.
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('_') + QString::number(n);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // A hard link leaves "review.json" in place until the new content replaces it, and link()
    // refuses an existing target. Both names then share one content, so this relies on the write
    // that follows replacing the file and not altering it in place. After the rename fallback the
    // write simply creates the file anew.
    if (::link(from.constData(), to.constData()) == 0 || ::rename(from.constData(), to.constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("无法备份损坏的 %1（%2）").arg(source, target);
    return false;
}

bool saveRoot(const QString& tutorialDir, QJsonObject root, QString* error)
{
    root.insert(QStringLiteral("schema_version"), 1);
    return tutorial::writeJsonAtomic(reviewPath(tutorialDir), root, error);
}

// Read-modify-write of one work object.
template <typename Edit> bool editWork(const QString& tutorialDir, int workId, Edit edit, QString* error)
{
    // An unreadable file stops the edit: saving from the empty root would drop the notes of all
    // works in it.
    LoadedRoot loaded = loadRoot(tutorialDir);
    if (!loaded.unreadable.isEmpty()) {
        if (error)
            *error = QStringLiteral("读不了 %1（%2），审片意见没有保存").arg(reviewPath(tutorialDir), loaded.unreadable);
        return false;
    }
    // With damaged content the edit goes on from an empty root, but only once the old file has
    // been kept; a failed backup leaves everything as it was.
    if (loaded.damaged && !keepDamagedFile(tutorialDir, error))
        return false;
    QJsonObject& root = loaded.root;
    // A missing or mistyped "works" or work entry reads as an empty object, so a work's first note
    // creates both levels. These are copies, not references: the edited work has to be put back
    // into `works`, and that into the root, or the change is lost. Other works and other root
    // fields are carried over untouched.
    QJsonObject works = root.value(QStringLiteral("works")).toObject();
    const QString key = QString::number(workId);
    QJsonObject work = works.value(key).toObject();
    edit(work);
    works.insert(key, work);
    root.insert(QStringLiteral("works"), works);
    return saveRoot(tutorialDir, root, error);
}

// The elements of `list` that `drop` does not match, in order, then `added` when it is set.
template <typename Drop> QJsonArray rebuilt(const QJsonArray& list, Drop drop, const QJsonObject& added)
{
    // Replacing is dropping plus appending, so a replaced entry moves to the end: with marks for a
    // and b, a new mark for a leaves b, a. An empty `added` makes it a plain removal.
    QJsonArray out;
    for (const QJsonValue& element : list)
        if (!drop(element))
            out.append(element);
    if (!added.isEmpty())
        out.append(added);
    return out;
}

bool isStepMark(const QJsonValue& element, const QString& stepId)
{
    return element.toObject().value(QStringLiteral("step")).toString() == stepId;
}

// A mark can outlive its step, so an id no longer in the tutorial is shown as it is. Step numbers
// are 1-based: index 0 is shown as 1.
QString stepName(const Tutorial& tutorial, const QString& stepId)
{
    const int index = tutorial.indexOfStep(stepId);
    if (index < 0)
        return QStringLiteral("步骤 %1").arg(stepId);
    const QString& title = tutorial.steps.at(index).title;
    if (title.isEmpty())
        return QStringLiteral("第 %1 步").arg(index + 1);
    return QStringLiteral("第 %1 步「%2」").arg(index + 1).arg(title);
}

// How much work is redone depends on the reason: new narration needs a new voice and then a new
// recording, a slow step is recorded again and its text cut only if needed, and a wrong picture
// needs just the recording.
QString reasonAction(ReviewReason reason, const QString& stepId)
{
    switch (reason) {
    case ReviewReason::Say:
        return QStringLiteral(
            "用 tutorial_update_step(step=%1) 改口播 → step_tts → 重新 step_record_begin / step_record_end")
            .arg(stepId);
    case ReviewReason::Slow:
        return QStringLiteral("重录这一步（step=%1），操作更紧凑（step_record_end 返回的 aligned 应为 "
                              "true）；必要时精简口播后再 step_tts")
            .arg(stepId);
    default:
        return QStringLiteral("按 action_hint 重做这一步的操作：step_record_begin(step=%1) → 操作 → step_record_end")
            .arg(stepId);
    }
}

} // namespace

// These keys are stored in "review.json". Changing one would make loadReviewNotes skip the marks
// already saved under it.
QString reviewReasonKey(ReviewReason reason)
{
    switch (reason) {
    case ReviewReason::Say:
        return QStringLiteral("say");
    case ReviewReason::Slow:
        return QStringLiteral("slow");
    default:
        return QStringLiteral("pic");
    }
}

QString reviewReasonLabel(ReviewReason reason)
{
    switch (reason) {
    case ReviewReason::Say:
        return QStringLiteral("口播不对");
    case ReviewReason::Slow:
        return QStringLiteral("太慢");
    default:
        return QStringLiteral("画面出错");
    }
}

// Compares with the keys from reviewReasonKey, so the spelling is kept in one place. A new reason
// must be added to this list too, or its saved marks would not load.
std::optional<ReviewReason> reviewReasonFromKey(const QString& key)
{
    for (ReviewReason reason : { ReviewReason::Pic, ReviewReason::Say, ReviewReason::Slow })
        if (reviewReasonKey(reason) == key)
            return reason;
    return std::nullopt;
}

ReviewNotes loadReviewNotes(const QString& tutorialDir, int workId)
{
    ReviewNotes notes;
    notes.workId = workId;
    const LoadedRoot loaded = loadRoot(tutorialDir);
    if (!loaded.unreadable.isEmpty())
        notes.problem = QStringLiteral("读不了 review.json（%1），审片意见按空的看").arg(loaded.unreadable);
    // Each missing level reads as empty, so a work without an entry simply gives no marks and no
    // edits.
    const QJsonObject work
        = loaded.root.value(QStringLiteral("works")).toObject().value(QString::number(workId)).toObject();
    for (const QJsonValue& element : work.value(QStringLiteral("marks")).toArray()) {
        const QJsonObject mark = element.toObject();
        const auto reason = reviewReasonFromKey(mark.value(QStringLiteral("reason")).toString());
        // Left out of the result only. The element stays in the file, since edits work on the raw
        // JSON and not on these parsed lists.
        if (!reason)
            continue;
        notes.marks.append({ mark.value(QStringLiteral("step")).toString(), *reason,
            mark.value(QStringLiteral("note")).toString(), mark.value(QStringLiteral("marked_at")).toString() });
    }
    for (const QJsonValue& element : work.value(QStringLiteral("subtitle_edits")).toArray()) {
        const QJsonObject edit = element.toObject();
        // The index is not checked here; stepForCue turns down a number below 1, and the edit is
        // then listed without a step.
        notes.subtitleEdits.append(
            { tutorial::wholeInt(edit.value(QStringLiteral("index"))), edit.value(QStringLiteral("text")).toString() });
    }
    return notes;
}

bool markStepForRetake(const tutorial::TutorialStore& store, const QString& tutorialId, int workId,
    const QString& stepId, ReviewReason reason, const QString& note, QString* error)
{
    // Loaded before anything is written, so an unknown tutorial or step fails with the notes
    // unchanged.
    auto loaded = store.load(tutorialId, nullptr, error);
    if (!loaded)
        return false;
    Tutorial& tutorial = *loaded;
    const int index = tutorial.indexOfStep(stepId);
    if (index < 0) {
        if (error)
            *error = tutorial.unknownStepText(tutorialId, stepId);
        return false;
    }
    const QJsonObject mark { { QStringLiteral("step"), stepId }, { QStringLiteral("reason"), reviewReasonKey(reason) },
        { QStringLiteral("note"), note.trimmed() }, { QStringLiteral("marked_at"), tutorial::nowIso() } };
    // The notes are written first and the status after them. When the tutorial's save fails, the
    // call returns false with the mark already stored; a repeat replaces that mark and does not
    // add a second one.
    const bool written = editWork(
        store.dirFor(tutorialId), workId,
        [&](QJsonObject& work) {
            work.insert(QStringLiteral("marks"),
                rebuilt(
                    work.value(QStringLiteral("marks")).toArray(),
                    [&](const QJsonValue& element) { return isStepMark(element, stepId); }, mark));
        },
        error);
    if (!written)
        return false;
    tutorial::TutorialStep& step = tutorial.steps[index];
    // Only a step that already has a voice or a recording can need a retake; in any other status
    // the mark is recorded and the status stays.
    if (step.status == StepStatus::Voiced || step.status == StepStatus::Recorded)
        step.status = StepStatus::NeedsRetake;
    return store.save(tutorial, error);
}

bool clearStepMark(
    const tutorial::TutorialStore& store, const QString& tutorialId, int workId, const QString& stepId, QString* error)
{
    auto loaded = store.load(tutorialId, nullptr, error);
    if (!loaded)
        return false;
    Tutorial& tutorial = *loaded;
    // The step is not checked beforehand, so a mark can still be removed after its step has left
    // the tutorial.
    const bool written = editWork(
        store.dirFor(tutorialId), workId,
        [&](QJsonObject& work) {
            work.insert(QStringLiteral("marks"),
                rebuilt(work.value(QStringLiteral("marks")).toArray(),
                    [&](const QJsonValue& element) { return isStepMark(element, stepId); }, {}));
        },
        error);
    if (!written)
        return false;
    const int index = tutorial.indexOfStep(stepId);
    // The tutorial is saved only when there is a status to take back; otherwise removing the mark
    // was the whole job.
    if (index < 0 || tutorial.steps.at(index).status != StepStatus::NeedsRetake)
        return true;
    tutorial::TutorialStep& step = tutorial.steps[index];
    // Marking overwrote the earlier status without keeping it, so it has to be worked out again
    // from the step.
    step.status = tutorial::settledStatus(step);
    return store.save(tutorial, error);
}

// Touches the notes alone, no step status. The new entry always holds its index and so is never
// empty, which means that an empty text is recorded too and does not remove the edit.
bool setSubtitleEdit(const QString& tutorialDir, int workId, int index, const QString& text, QString* error)
{
    const QJsonObject added { { QStringLiteral("index"), index }, { QStringLiteral("text"), text } };
    return editWork(
        tutorialDir, workId,
        [&](QJsonObject& work) {
            work.insert(QStringLiteral("subtitle_edits"),
                rebuilt(
                    work.value(QStringLiteral("subtitle_edits")).toArray(),
                    [&](const QJsonValue& element) {
                        return tutorial::wholeInt(element.toObject().value(QStringLiteral("index"))) == index;
                    },
                    added));
        },
        error);
}

std::optional<CueStep> stepForCue(const Tutorial& tutorial, int workId, int cueNumber)
{
    if (cueNumber < 1)
        return std::nullopt;
    // The first build of this work that has "cue_steps" decides. A build without that field is
    // passed over, which leads to the estimate below.
    for (const QJsonValue& element : tutorial.extra.value(QStringLiteral("builds")).toArray()) {
        const QJsonObject build = element.toObject();
        if (tutorial::wholeInt(build.value(QStringLiteral("work_id"))) != workId || !build.contains(QStringLiteral("cue_steps")))
            continue;
        // Cue numbers start at 1 and the array at 0: cue 3 reads element 2. Past the end the value
        // is undefined and reads as an empty string. Then, as for a step since removed, the answer
        // is none and not an estimate, because the record is there but names no usable step.
        const QString stepId = build.value(QStringLiteral("cue_steps")).toArray().at(cueNumber - 1).toString();
        if (stepId.isEmpty() || tutorial.indexOfStep(stepId) < 0)
            return std::nullopt;
        return CueStep { stepId, false };
    }
    // Adds up the lines of the current narrations until the cue is reached. With steps of 3 and 2
    // lines, cue 4 is not reached at 3 but is at 5, so it belongs to the second step; cue 6
    // belongs to none. Narration changed since the video was composed can shift the result, hence
    // the estimated flag.
    int total = 0;
    for (const tutorial::TutorialStep& step : tutorial.steps) {
        total += splitSubtitleLines(step.narration, kCueWidth).size();
        if (total >= cueNumber)
            return CueStep { step.id, true };
    }
    return std::nullopt;
}

QString instructionText(const Tutorial& tutorial, int workId, const ReviewNotes& notes)
{
    if (notes.marks.isEmpty() && notes.subtitleEdits.isEmpty())
        return {};
    QStringList lines;
    lines << QStringLiteral("请按审片意见修改 Orvanta 教程《%1》（tutorial_id=%2，成片 work_id=%3）：")
                 .arg(tutorial.title, tutorial.id, QString::number(workId));
    // One count runs through both lists, so two marks and one subtitle edit are numbered 1, 2 and
    // 3.
    int number = 0;
    for (const ReviewMark& mark : notes.marks) {
        const QString remark = mark.note.isEmpty() ? QString() : QStringLiteral("（%1）").arg(mark.note);
        // The call with several arguments fills all places in one pass, so a "%4" typed into a
        // note or title stays plain text. Chained calls would replace it.
        lines << QStringLiteral("%1. %2 %3%4 → %5")
                     .arg(QString::number(++number), stepName(tutorial, mark.step), reviewReasonLabel(mark.reason),
                         remark, reasonAction(mark.reason, mark.step));
    }
    for (const SubtitleEdit& edit : notes.subtitleEdits) {
        // An edit whose step cannot be found still gets its line, which asks the client to find
        // the step by comparing subtitles.
        const auto cue = stepForCue(tutorial, workId, edit.index);
        if (cue) {
            lines << QStringLiteral("%1. %2的字幕（成片第 %3 条%4）改成「%5」：用 tutorial_update_step(step=%6) "
                                    "改这一步的口播 → step_tts → 重新 step_record_begin / step_record_end")
                         .arg(QString::number(++number), stepName(tutorial, cue->stepId), QString::number(edit.index),
                             cue->estimated ? QStringLiteral("，按当前口播推算") : QString(), edit.text, cue->stepId);
        } else {
            lines << QStringLiteral("%1. 第 %2 条字幕改成「%3」（对应哪一步无法确定，请对照成片字幕找到那一步）："
                                    "改该步口播（tutorial_update_step）后重新配音")
                         .arg(QString::number(++number), QString::number(edit.index), edit.text);
        }
    }
    lines << QStringLiteral("全部改完后调 compose(tutorial_id=%1) 重新合成，完成后把新成片路径告诉用户。")
                 .arg(tutorial.id);
    return lines.join(QLatin1Char('\n'));
}

QJsonObject reviewNotesJson(const Tutorial& tutorial, const ReviewNotes& notes)
{
    QJsonArray marks;
    for (const ReviewMark& mark : notes.marks) {
        // A mark whose step is gone is still listed, with its id and an empty title.
        const int index = tutorial.indexOfStep(mark.step);
        marks.append(QJsonObject { { QStringLiteral("step"), mark.step },
            { QStringLiteral("step_title"), index < 0 ? QString() : tutorial.steps.at(index).title },
            { QStringLiteral("reason"), reviewReasonKey(mark.reason) },
            { QStringLiteral("reason_label"), reviewReasonLabel(mark.reason) }, { QStringLiteral("note"), mark.note },
            { QStringLiteral("marked_at"), mark.markedAt } });
    }
    QJsonArray edits;
    for (const SubtitleEdit& edit : notes.subtitleEdits) {
        QJsonObject entry { { QStringLiteral("index"), edit.index }, { QStringLiteral("text"), edit.text } };
        // "step" and "step_no" are absent when the cue has no step, so clients must allow for
        // that. A step returned here is in the tutorial, so its number is at least 1. That it was
        // estimated is said in the instruction text only.
        if (const auto cue = stepForCue(tutorial, notes.workId, edit.index)) {
            entry.insert(QStringLiteral("step"), cue->stepId);
            entry.insert(QStringLiteral("step_no"), tutorial.indexOfStep(cue->stepId) + 1);
        }
        edits.append(entry);
    }
    QJsonObject out { { QStringLiteral("work_id"), notes.workId }, { QStringLiteral("tutorial_id"), tutorial.id },
        { QStringLiteral("marks"), marks }, { QStringLiteral("subtitle_edits"), edits },
        { QStringLiteral("instruction_text"), instructionText(tutorial, notes.workId, notes) } };
    // Set for an unreadable file; a damaged one gives empty lists without a warning.
    if (!notes.problem.isEmpty())
        out.insert(QStringLiteral("warning"), notes.problem);
    return out;
}

} // namespace orvanta::services::compose
