/*
 * Keeps a step's takes consistent as recordings are added, chosen, invalidated and re-aligned. The
 * state lives in the step's takes array and in the "take_seq" number in its extra fields; the
 * editing functions build a changed copy of the array and assign it back at the end. A new voice
 * is handled in two stages: markTakesNeedRevoice flags the takes, and applyRevoice later
 * recomputes the fit of those flagged. Nothing here saves the step or deletes files, so callers
 * must act on the returned paths and counts.
 */
#include "tutorial/StepTakes.h"

#include "tutorial/JsonFields.h"
#include "tutorial/JsonFile.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace orvanta::services::tutorial
{

namespace
{

const QString kTakeId = QStringLiteral("take_id");
const QString kActive = QStringLiteral("active");
const QString kStale = QStringLiteral("stale");
const QString kNeedsRevoice = QStringLiteral("needs_revoice");
const QString kTakeSeq = QStringLiteral("take_seq");
// Narration longer than the take by more than this does not fit it.
constexpr qint64 kVoiceOverrunMs = 1000;
// A take longer than its narration by more than this factor does not fit it either (without a
// content start).
constexpr double kAlignedTakeToVoice = 1.5;

// A missing key or a value that is not a boolean counts as false.
bool flag(const QJsonObject& take, const QString& key)
{
    return take.value(key).toBool();
}

// A missing, fractional or otherwise unusable number reads as 0, the same as a stored 0.
qint64 integer(const QJsonObject& take, const char* key)
{
    return wholeNumber(take.value(QLatin1String(key))).value_or(0);
}

// The number of a take id ending in "_t<digits>"; 0 otherwise or when it does not fit an int.
int takeNumber(const QString& takeId)
{
    // The pattern is tied to the very end of the id: "intro_t12" gives 12, while "intro_t12_old"
    // gives 0.
    static const QRegularExpression re(QStringLiteral("_t([0-9]+)\\z"));
    const QRegularExpressionMatch m = re.match(takeId);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    return ok ? n : 0;
}

int takeSeq(const TutorialStep& step)
{
    return wholeInt(step.extra.value(kTakeSeq));
}

} // namespace

bool isAlignedForCompose(qint64 takeMs, qint64 voiceMs)
{
    // A 5000 ms narration still fits a 4000 ms take but not one of 3999 ms. In the other direction
    // it fits takes up to 7500 ms.
    if (takeMs < voiceMs)
        return voiceMs - takeMs <= kVoiceOverrunMs;
    return double(voiceMs) * kAlignedTakeToVoice >= double(takeMs);
}

bool isAlignedForComposeWindow(qint64 takeMs, qint64 voiceMs)
{
    return voiceMs - takeMs <= kVoiceOverrunMs;
}

bool isAligned(qint64 videoMs, qint64 voiceMs)
{
    return isAlignedForCompose(videoMs, voiceMs);
}

QPair<bool, QString> alignTake(qint64 contentMs, qint64 voiceMs, bool windowMode)
{
    if (windowMode)
        return { isAlignedForComposeWindow(contentMs, voiceMs), QStringLiteral("window") };
    return { isAlignedForCompose(contentMs, voiceMs), QStringLiteral("legacy") };
}

qint64 maxLeadMs(qint64 videoMs)
{
    // A 3000 ms video allows a lead of 2500 ms; one of 500 ms or less allows none.
    return std::max<qint64>(0, videoMs - kLeadReserveMs);
}

qint64 clampLeadMs(qint64 contentStartEpochMs, qint64 firstFrameEpochMs, qint64 videoMs)
{
    if (firstFrameEpochMs < 0 || videoMs < 1)
        return 0;
    // With the first frame at 10000, content at 10800 and a 1000 ms video, the difference of 800
    // is cut to 500. Content that starts before the first frame gives 0.
    return std::clamp<qint64>(contentStartEpochMs - firstFrameEpochMs, 0, maxLeadMs(videoMs));
}

bool takeHasContentStart(const QJsonObject& take)
{
    return take.contains(QLatin1String("content_start_epoch_ms"));
}

qint64 takeContentMs(const QJsonObject& take)
{
    const qint64 video = integer(take, "video_ms");
    const qint64 lead = integer(take, "lead_ms");
    // The upper bound is held at 0 or more because clamp needs it not to lie below the lower one.
    // A negative lead cannot make the content longer than the video: 1000 with a lead of -200
    // stays 1000.
    return std::clamp<qint64>(video - lead, 0, std::max<qint64>(0, video));
}

QJsonObject activeTake(const TutorialStep& step)
{
    for (const QJsonValue& v : step.takes) {
        const QJsonObject take = v.toObject();
        if (flag(take, kActive))
            return take;
    }
    return {};
}

QJsonObject findTake(const TutorialStep& step, const QString& takeId)
{
    for (const QJsonValue& v : step.takes) {
        const QJsonObject take = v.toObject();
        if (take.value(kTakeId).toString() == takeId)
            return take;
    }
    return {};
}

StepStatus settledStatus(const TutorialStep& step)
{
    if (!step.voice)
        return StepStatus::NeedsVoice;
    const QJsonObject active = activeTake(step);
    // An empty object here means that no take is active, so the step falls back to Voiced just as
    // it does with a stale take.
    if (!active.isEmpty() && !flag(active, kStale))
        return StepStatus::Recorded;
    return StepStatus::Voiced;
}

QString nextTakeId(const TutorialStep& step)
{
    // Starting from the stored number covers takes already pruned: with "take_seq" 7 and the
    // highest remaining id ending in "_t5", the next one ends in "_t8".
    int n = takeSeq(step);
    for (const QJsonValue& v : step.takes)
        n = std::max(n, takeNumber(v.toObject().value(kTakeId).toString()));
    if (n >= std::numeric_limits<int>::max())
        return {}; // a number past this could never be stored back in "take_seq"
    return step.id + QStringLiteral("_t") + QString::number(n + 1);
}

QStringList bookOrphanTake(TutorialStep& step, const QString& takeId, int keep)
{
    const QJsonObject take { { kTakeId, takeId }, { QStringLiteral("path"), QStringLiteral("takes/%1.mp4").arg(takeId) },
        { QStringLiteral("created_at"), nowIso() }, { kActive, false }, { QStringLiteral("interrupted"), true },
        { QStringLiteral("reason"), QStringLiteral("orphaned") } };
    // Going through addTake raises "take_seq" past the orphan's number, and the entry is subject
    // to pruning like any other.
    return addTake(step, take, keep);
}

QStringList addTake(TutorialStep& step, const QJsonObject& take, int keep)
{
    keep = std::clamp(keep, kMinKeepTakes, kMaxKeepTakes);
    QJsonArray takes = step.takes;
    // The old active take is cleared before the new one is appended, so the new one keeps its
    // flag. An inactive take leaves the current choice alone.
    if (flag(take, kActive)) {
        for (int i = 0; i < takes.size(); ++i) {
            QJsonObject t = takes.at(i).toObject();
            if (flag(t, kActive)) {
                t.insert(kActive, false);
                takes.replace(i, t);
            }
        }
    }
    takes.append(take);
    // The maximum keeps the number from falling when a take with a lower number is booked late.
    step.extra.insert(kTakeSeq, std::max(takeNumber(take.value(kTakeId).toString()), takeSeq(step)));

    QStringList pruned;
    // Goes from the oldest entry on, and after a removal the index stays because the next entry
    // has moved into its place. The active take is skipped, so with keep at 1 and an older active
    // take, an inactive take just added is itself pruned and its path returned.
    for (int i = 0; i < takes.size() && takes.size() > keep;) {
        const QJsonObject t = takes.at(i).toObject();
        if (flag(t, kActive)) {
            ++i;
            continue;
        }
        pruned << t.value(QLatin1String("path")).toString();
        takes.removeAt(i);
    }
    step.takes = takes;
    return pruned;
}

bool selectTake(TutorialStep& step, const QString& takeId, QString* message)
{
    int index = -1;
    QStringList ids;
    for (int i = 0; i < step.takes.size(); ++i) {
        const QString id = step.takes.at(i).toObject().value(kTakeId).toString();
        ids << id;
        // With duplicate ids the first entry wins, as in findTake.
        if (index < 0 && id == takeId)
            index = i;
    }
    auto refuse = [message](const QString& text) {
        if (message)
            *message = text;
        return false;
    };
    if (index < 0) {
        return refuse(
            QStringLiteral("步骤 %1 没有 take %2。现有：%3")
                .arg(step.id, takeId, ids.isEmpty() ? QStringLiteral("（无）") : ids.join(QStringLiteral(", "))));
    }
    const QJsonObject chosen = step.takes.at(index).toObject();
    if (flag(chosen, kStale))
        return refuse(QStringLiteral("take %1 已过期：它录的是改口播之前的版本，不能再选用，请重录").arg(takeId));
    if (flag(chosen, QStringLiteral("interrupted")))
        return refuse(QStringLiteral("take %1 录制中途被停止，画面不完整，不能选用，请重录").arg(takeId));

    // Reached only after every check has passed, so a refusal leaves the step untouched.
    QJsonArray takes;
    for (int i = 0; i < step.takes.size(); ++i) {
        const QJsonValue v = step.takes.at(i);
        // An entry that is not an object is carried over as it is; converting it would replace it
        // with an object holding nothing but the flag.
        if (!v.isObject()) {
            takes.append(v);
            continue;
        }
        QJsonObject t = v.toObject();
        t.insert(kActive, i == index);
        takes.append(t);
    }
    step.takes = takes;
    return true;
}

int markTakesStale(TutorialStep& step)
{
    int count = 0;
    QJsonArray takes;
    for (const QJsonValue& v : step.takes) {
        if (!v.isObject()) {
            takes.append(v);
            continue;
        }
        QJsonObject t = v.toObject();
        // Counted before the flag is set, so a second call returns 0 while still writing both
        // flags.
        if (!flag(t, kStale))
            ++count;
        t.insert(kStale, true);
        t.insert(kActive, false);
        takes.append(t);
    }
    step.takes = takes;
    return count;
}

int markTakesNeedRevoice(TutorialStep& step)
{
    int count = 0;
    QJsonArray takes;
    for (const QJsonValue& v : step.takes) {
        QJsonObject t = v.toObject();
        if (v.isObject() && !flag(t, kStale)) {
            t.insert(kNeedsRevoice, true);
            ++count;
            takes.append(t);
        } else {
            takes.append(v);
        }
    }
    step.takes = takes;
    return count;
}

int applyRevoice(TutorialStep& step, qint64 voiceMs)
{
    int count = 0;
    QJsonArray takes;
    for (const QJsonValue& v : step.takes) {
        QJsonObject t = v.toObject();
        // An entry that is not an object turns into an empty one here, has no flag and is
        // therefore kept unchanged.
        if (!flag(t, kNeedsRevoice)) {
            takes.append(v);
            continue;
        }
        t.remove(kNeedsRevoice);
        // An unvoiced take has no narration to compare with: it loses the waiting mark and is
        // counted, but gets no alignment fields.
        if (!flag(t, QStringLiteral("unvoiced"))) {
            // The content start selects the rule: 9000 ms of content against a 5000 ms voice is
            // aligned by "window" but not by "legacy", which stops at 7500.
            const QPair<bool, QString> aligned = alignTake(takeContentMs(t), voiceMs, takeHasContentStart(t));
            t.insert(QStringLiteral("voice_ms"), voiceMs);
            t.insert(QStringLiteral("aligned"), aligned.first);
            t.insert(QStringLiteral("aligned_by"), aligned.second);
        }
        ++count;
        takes.append(t);
    }
    step.takes = takes;
    return count;
}

} // namespace orvanta::services::tutorial
