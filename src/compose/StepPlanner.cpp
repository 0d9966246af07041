/*
 * Fits each take to its narration and lays the fitted steps on a frame timeline. The detection
 * text becomes a list of change times, from which the start of the still tail is derived; that
 * start, the take length and the voice length then select a rule, which sets how much of the take
 * is used, its speed and its frozen frames. The timeline is built from the frame counts of the
 * finished plans, so planning has to come first. Durations are held in milliseconds and turned
 * into whole frames as each plan is made.
 */
#include "compose/StepPlanner.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace orvanta::services::compose
{

namespace
{

constexpr qint64 kLeadMinRestMs = 66; // two frames: less left after the lead is not cut
constexpr qint64 kWindowExtraMs = 300;
constexpr qint64 kTailAfterChangeMs = 500;
constexpr qint64 kMinStillTailMs = 400;
constexpr qint64 kBeatMinGapMs = 380;
constexpr qint64 kBeatMaxGapMs = 700;
constexpr qint64 kBeatJitterMs = 120;

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

// Adding 999 before the integer division rounds up: 1000 ms gives 30 frames, 1001 ms gives 31.
qint64 ceilFrames(qint64 ms)
{
    return (ms * kComposeFps + 999) / 1000;
}

// Adding 500 rounds half a frame up: 50 ms is 1.5 frames and gives 2.
qint64 roundFrames(qint64 ms)
{
    return (ms * kComposeFps + 500) / 1000;
}

// Adding half of 30 rounds to the nearest millisecond, so frame 1 is at 33 ms and frame 2 at 67
// ms.
qint64 msOfFrames(qint64 frames)
{
    return (frames * 1000 + 15) / kComposeFps;
}

StepPlan planStep(qint64 takeMs, qint64 voiceMs, qint64 tailMs, const Policy& policy)
{
    StepPlan plan;
    plan.takeMs = takeMs;
    plan.voiceMs = voiceMs;
    plan.staticTailMs = tailMs;
    plan.usedMs = takeMs;
    const qint64 voiceFrames = ceilFrames(voiceMs);

    // A take no longer than the voice plays in full and holds its last frame: 3000 ms against 4000
    // ms gives 90 picture frames, 120 in all, 30 frozen. Even "exact" can freeze one frame, as
    // 1001 ms rounds to 30 picture frames but 31 voice frames.
    if (takeMs <= voiceMs) {
        plan.rule = takeMs == voiceMs ? QStringLiteral("exact") : QStringLiteral("freeze");
        const qint64 videoFrames = roundFrames(takeMs);
        plan.frames = std::max(voiceFrames, videoFrames);
        plan.freezeFrames = plan.frames - videoFrames;
        return plan;
    }

    const bool tailUsed = policy.trimStaticTail && tailMs >= 0 && tailMs < takeMs;
    double ratio = 0;
    if (tailUsed) {
        // The voice ends inside the still part, so the cut at the voice's end loses no movement:
        // with the tail at 6000 ms and a voice of 7000 ms, 7000 ms of the take are used.
        if (voiceMs >= tailMs) {
            plan.rule = QStringLiteral("trim");
            plan.usedMs = voiceMs;
            plan.frames = voiceFrames;
            return plan;
        }
        // The voice ends before the movement does, so the whole still tail is dropped and only the
        // moving part has to be sped up.
        plan.usedMs = tailMs;
        ratio = double(tailMs) / double(voiceMs);
        if (ratio <= policy.maxSpeedup) {
            plan.rule = QStringLiteral("trim_speed");
            plan.speed = ratio;
            plan.frames = voiceFrames;
            return plan;
        }
    } else {
        ratio = double(takeMs) / double(voiceMs);
        if (ratio <= policy.maxSpeedup) {
            plan.rule = QStringLiteral("speed");
            plan.speed = ratio;
            plan.frames = voiceFrames;
            return plan;
        }
    }

    plan.rule = QStringLiteral("too_long");
    // The picture keeps its normal speed and outlasts the voice. The maximum matters when both are
    // nearly equal: 1010 ms rounds to 30 frames, yet a voice of 1001 ms needs 31.
    plan.frames = std::max(voiceFrames, roundFrames(plan.usedMs));
    plan.warning
        = QStringLiteral("画面 %1 秒%2是配音 %3 秒的 %4 倍，超过 %5 倍加速上限，按原速合成，配音后会留出 %6 秒空档；"
                         "建议重录这一步，操作更紧凑些")
              .arg(oneDecimal(plan.usedMs / 1000.0), tailUsed ? QStringLiteral("（已裁掉末尾静止）") : QString(),
                  oneDecimal(voiceMs / 1000.0), QString::number(ratio, 'f', 2), oneDecimal(policy.maxSpeedup),
                  oneDecimal((plan.usedMs - voiceMs) / 1000.0));
    return plan;
}

StepPlan planStep(const StepSource& source, qint64 voiceMs, const Policy& policy)
{
    qint64 lead = 0;
    qint64 skippedLead = -1;
    if (source.takeMs > 0 && source.leadMs > 0) {
        lead = std::min(source.leadMs, source.takeMs);
        // Cutting a lead that covers nearly the whole take would leave no picture, so the lead is
        // kept, the time window is not used either, and the plan carries a warning.
        if (source.takeMs - lead <= kLeadMinRestMs) {
            skippedLead = lead;
            lead = 0;
        }
    }
    const qint64 contentMs = source.takeMs - lead;
    // The tail start is given in take time and moves to content time: 5000 ms with a lead of 1200
    // ms becomes 3800 ms. A tail that starts within the lead becomes 0, and −1 stays unknown.
    const qint64 tailMs = source.staticTailMs < 0 ? -1 : std::max<qint64>(0, source.staticTailMs - lead);

    StepPlan plan;
    if (source.window && skippedLead < 0) {
        // The window is the voice plus 300 ms, limited by the content, and neither the still tail
        // nor the speed policy is consulted. For a voice of 3000 ms, 5000 ms of content gives 99
        // frames and "window_trim"; 2000 ms gives 60 picture frames, 30 frozen, and
        // "window_freeze".
        const qint64 used = std::min(voiceMs + kWindowExtraMs, contentMs);
        const qint64 usedFrames = roundFrames(used);
        const qint64 voiceFrames = ceilFrames(voiceMs);
        if (voiceFrames < usedFrames) {
            plan.frames = usedFrames;
            plan.freezeFrames = 0;
        } else {
            plan.frames = voiceFrames;
            plan.freezeFrames = voiceFrames - usedFrames;
        }
        if (contentMs > used)
            plan.rule = QStringLiteral("window_trim");
        else
            plan.rule = plan.freezeFrames == 0 ? QStringLiteral("window") : QStringLiteral("window_freeze");
        plan.takeMs = contentMs;
        plan.voiceMs = voiceMs;
        plan.staticTailMs = -1;
        plan.usedMs = used;
        plan.leadMs = lead;
        plan.window = true;
        return plan;
    }

    plan = planStep(contentMs, voiceMs, tailMs, policy);
    plan.leadMs = lead;
    plan.window = false;
    if (skippedLead >= 0) {
        const QString message
            = QStringLiteral("lead_trim_skipped — 前导 %1 ms 几乎等于画面全长 %2 ms，裁掉后取不到画面，"
                             "这一步没有裁前导（从第 0 帧起）。多半是 content_start_epoch_ms 传错了，"
                             "建议重录这一步")
                  .arg(skippedLead)
                  .arg(source.takeMs);
        plan.warning = plan.warning.isEmpty() ? message : message + QStringLiteral("；") + plan.warning;
    }
    return plan;
}

QList<qint64> changeTimesMs(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("\\bn:\\s*(\\d+)\\s+pts:\\s*-?\\d+\\s+pts_time:\\s*(-?[0-9.]+)"));
    QList<qint64> times;
    double base = 0;
    bool first = true;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        double t = m.captured(2).toDouble(&ok);
        if (!ok)
            t = 0;
        // Times count from the first frame, so its own time is subtracted, but only if the first
        // line found is frame 0; otherwise the times stay as printed.
        if (first) {
            first = false;
            if (m.captured(1).toInt() == 0) // a number that does not fit reads as 0 too
                base = t;
        }
        const double ms = std::round((t - base) * 1000.0);
        times.append(ms < 0 ? 0 : qint64(ms));
    }
    return times;
}

// Walks back from the last change while the gaps stay within 380 to 700 ms and differ from each
// other by at most 120 ms. Such a steady beat counts as still picture, so the change that began it
// is returned.
qint64 lastMeaningfulChangeMs(const QList<qint64>& times)
{
    if (times.isEmpty())
        return -1;
    qsizetype first = times.size() - 1;
    qint64 smallest = 0;
    qint64 largest = 0;
    while (first > 0) {
        const qint64 gap = times.at(first) - times.at(first - 1);
        if (gap < kBeatMinGapMs || gap > kBeatMaxGapMs)
            break;
        const bool runStarted = first < times.size() - 1;
        const qint64 lo = runStarted ? std::min(smallest, gap) : gap;
        const qint64 hi = runStarted ? std::max(largest, gap) : gap;
        if (hi - lo > kBeatJitterMs)
            break;
        smallest = lo;
        largest = hi;
        --first;
    }
    const qsizetype runEntries = times.size() - first;
    // Four changes, that is three even gaps, are needed to call it a beat: 1000, 3000, 3500, 4000,
    // 4500 returns 3000, whereas 1000, 3500, 4000, 4500 returns 4500.
    return runEntries > 3 ? times.at(first) : times.last();
}

qint64 lastChangeMs(const QString& text)
{
    return lastMeaningfulChangeMs(changeTimesMs(text));
}

qint64 parseStaticTailStart(const QString& text, qint64 takeMs)
{
    const qint64 last = lastChangeMs(text);
    if (last < 0)
        return -1;
    // The tail starts half a second after the last change: a change at 3000 ms gives 3500,
    // provided the take lasts at least 3900 ms.
    const qint64 start = last + kTailAfterChangeMs;
    if (takeMs - start < kMinStillTailMs)
        return -1;
    return start;
}

// A gap belongs to the slot of the step before it. With head 15, gap 10, tail 30 and plans of 90
// and 60 frames, the slots are 115 and 90 frames long, the second starts at frame 115 and the
// total is 205. A single step gets both head and tail; an empty list gives a total of 0.
Timeline buildTimeline(const QList<StepPlan>& plans, qint64 headFrames, qint64 tailFrames, qint64 gapFrames)
{
    Timeline timeline;
    timeline.headFrames = headFrames;
    timeline.tailFrames = tailFrames;
    timeline.gapFrames = gapFrames;
    qint64 position = 0;
    for (qsizetype i = 0; i < plans.size(); ++i) {
        const qint64 before = i == 0 ? headFrames : 0;
        const qint64 after = i == plans.size() - 1 ? tailFrames : gapFrames;
        StepSlot slot;
        slot.startFrame = position;
        slot.contentStartFrame = position + before;
        slot.contentFrames = plans.at(i).frames;
        slot.slotFrames = before + plans.at(i).frames + after;
        timeline.stepSlots.append(slot);
        position += slot.slotFrames;
    }
    timeline.totalFrames = position;
    return timeline;
}

QString describeAdjustment(const StepPlan& plan)
{
    QStringList parts;
    if (plan.speed > 1.000001)
        parts << QStringLiteral("整步加速 %1 倍（动作会比口播提前）").arg(QString::number(plan.speed, 'f', 2));
    // A skipped lead is not counted here, because the plan's take length is already measured from
    // the content start.
    const qint64 cut = plan.takeMs - plan.usedMs;
    if (cut > 0) {
        if (plan.window)
            parts << QStringLiteral("按时间窗（配音 + %1 ms）裁掉末尾 %2 ms").arg(kWindowExtraMs).arg(cut);
        else
            parts << QStringLiteral("裁掉末尾静止 %1 ms").arg(cut);
    }
    if (plan.freezeFrames > 0)
        parts << QStringLiteral("画面比配音短，末帧冻结 %1 ms").arg(msOfFrames(plan.freezeFrames));
    if (parts.isEmpty())
        return {};
    return QStringLiteral("%1（规则 %2）").arg(parts.join(QStringLiteral("；")), plan.rule);
}

} // namespace orvanta::services::compose
