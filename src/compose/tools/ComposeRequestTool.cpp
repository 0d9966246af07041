/*
 * Checks a compose call, gathers what the video needs from the tutorial's files and starts the
 * job. `compose` refuses bad arguments at once, then queues `prepare` in the tutorial's order,
 * which reads tutorial.json, settles the visual options and checks the voice and take of each
 * step. Its `Prepared` goes back to `startPrepared`, which asks once more whether the tutorial is
 * busy before it starts the service. The reply goes through `done`, so the caller may get it after
 * `compose` has returned. A single step that is not ready refuses the whole call.
 */
#include "compose/ComposeService.h"
#include "compose/tools/ComposeToolsShared.h"
#include "fs/SafeRemove.h"
#include "fs/UserFiles.h"
#include "speech/TtsText.h"
#include "tutorial/JsonFile.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>
#include <memory>
#include <optional>

namespace orvanta::mcp::composetools
{
namespace
{
namespace compose = services::compose;
namespace tutorial = services::tutorial;

// Longest take or narration a step can have; anything longer comes from an edited file.
constexpr qint64 kMaxStepMediaMs = 2LL * 3600 * 1000;

// Goes with the reply to a started job: the job id says only that work has begun, and the outcome
// comes later as an event.
const QString kNote = QStringLiteral("已开始合成（异步）。用 events_wait 等 compose_progress / compose_done（带 "
                                     "work_id、path）/ compose_failed；要中止调 "
                                     "compose_cancel。");

// Picks each visual setting from the call, else the tutorial's style, else the default, and
// records where it came from.
struct VisualPick {
    QJsonObject explicitVisual;
    QJsonObject styleVisual;
    // Origin by dotted path: "explicit", "style" or "default". `applyVisual` corrects the entries
    // of `head_ms` and `tail_ms` afterwards, because `head_tail_ms` can supply them too.
    QJsonObject from;
    // Only the first bad setting is kept; the picks after it still run, so the caller has to check
    // this once they are all made.
    QString firstError;

    // Follows a dotted path one key at a time: "subtitle.font_px" opens `subtitle`, then reads
    // `font_px`. A missing key, or a value on the way that is no object, ends in Undefined rather
    // than an error.
    static QJsonValue walk(const QJsonObject& object, const QString& path)
    {
        QJsonValue value = object;
        for (const QString& key : path.split(QLatin1Char('.')))
            value = value.toObject().value(key);
        return value;
    }

    // Returns the value chosen, or Null when nothing usable was given, which callers take as
    // "leave the request's own default". Null also comes back for a bad explicit value, so only
    // `firstError` tells the two apart.
    QJsonValue pick(const QString& path, const std::function<bool(const QJsonValue&)>& valid)
    {
        const QJsonValue given = walk(explicitVisual, path);
        // An explicit JSON null counts as not given and lets the style decide.
        if (!given.isUndefined() && !given.isNull()) {
            if (valid(given)) {
                from.insert(path, QStringLiteral("explicit"));
                return given;
            }
            if (firstError.isEmpty())
                firstError = QStringLiteral("visual.%1 不合法（取值见 compose 的 inputSchema）").arg(path);
            // A bad value in the call does not fall back to the style: the caller asked for
            // something and has to hear that it was refused.
            return QJsonValue::Null;
        }
        // A bad value in the style is passed over without an error and the default applies, so a
        // stored style cannot block a compose.
        const QJsonValue styled = walk(styleVisual, path);
        if (!styled.isUndefined() && !styled.isNull() && valid(styled)) {
            from.insert(path, QStringLiteral("style"));
            return styled;
        }
        from.insert(path, QStringLiteral("default"));
        return QJsonValue::Null;
    }

    // For settings with a fixed set of words; the match is exact, case included.
    QJsonValue pick(const QString& path, const QStringList& allowed)
    {
        return pick(path, [&](const QJsonValue& v) { return v.isString() && allowed.contains(v.toString()); });
    }

    // For numeric settings; both ends are allowed, so a range of 24 to 120 accepts 24 and 120.
    QJsonValue pick(const QString& path, double low, double high)
    {
        return pick(
            path, [&](const QJsonValue& v) { return v.isDouble() && v.toDouble() >= low && v.toDouble() <= high; });
    }
};

// Cuts toward zero: 1500.9 gives 1500 and -0.9 gives 0. A value that is not a number gives 0.
qint64 truncated(const QJsonValue& value)
{
    return static_cast<qint64>(std::trunc(value.toDouble(0)));
}

// Fills the visual part of `request` and returns an error text, or an empty one on success.
// `*echo` is written only on success and shows the values in force, defaults included.
QString applyVisual(
    compose::ComposeRequest& request, const QJsonObject& args, const QJsonObject& styleVisual, QJsonObject* echo)
{
    // Anchored so that the whole string has to match: "#1E1E1E" passes, "#FFF" and "#1E1E1E00" do
    // not.
    static const QRegularExpression colour(QRegularExpression::anchoredPattern(QStringLiteral("#[0-9A-Fa-f]{6}")));
    VisualPick visual { args.value(QStringLiteral("visual")).toObject(), styleVisual, {}, {} };
    const QJsonValue fontPx = visual.pick(QStringLiteral("subtitle.font_px"), 24, 120);
    const QJsonValue position = visual.pick(QStringLiteral("subtitle.position"),
        QStringList { QStringLiteral("bottom"), QStringLiteral("top"), QStringLiteral("middle") });
    const QJsonValue outline = visual.pick(QStringLiteral("subtitle.outline_px"), 0, 8);
    const QJsonValue padMode = visual.pick(QStringLiteral("pad.mode"),
        QStringList { QStringLiteral("black"), QStringLiteral("color"), QStringLiteral("blur") });
    const QJsonValue padColor = visual.pick(QStringLiteral("pad.color"),
        [](const QJsonValue& v) { return v.isString() && colour.match(v.toString()).hasMatch(); });
    const QJsonValue head = visual.pick(QStringLiteral("head_ms"), 0, 10000);
    const QJsonValue tail = visual.pick(QStringLiteral("tail_ms"), 0, 10000);
    // Checked before the first write, so a refused setting leaves the request as it was.
    if (!visual.firstError.isEmpty())
        return visual.firstError;

    // A size with a fraction, such as 42.5, is stored as 0, and the echo below shows a size under
    // 1 as 56.
    if (fontPx.isDouble()) {
        const double px = fontPx.toDouble();
        request.subtitleStyle.fontPx = px == std::trunc(px) ? static_cast<int>(px) : 0;
    }
    if (position.isString())
        request.subtitleStyle.position = position.toString();
    if (outline.isDouble())
        request.subtitleStyle.outlinePx = outline.toDouble();
    if (padMode.isString())
        request.padMode = padMode.toString();
    if (padColor.isString())
        request.padColor = padColor.toString();
    // Colour padding needs a colour. The call is refused only if it chose the mode itself; a mode
    // that came from the style gives way to black, since the caller may not know of it.
    if (request.padMode == QLatin1String("color") && request.padColor.isEmpty()) {
        if (visual.from.value(QStringLiteral("pad.mode")).toString() == QLatin1String("explicit"))
            return QStringLiteral("visual.pad.mode=color 时要给 visual.pad.color（如 \"#1E1E1E\"）");
        request.padMode = QStringLiteral("black");
    }

    // One length for both ends of the video, 1500 ms unless the call gives another; `compose` has
    // already checked its range.
    const bool headTailGiven = args.contains(QStringLiteral("head_tail_ms"));
    const qint64 headTail = headTailGiven ? truncated(args.value(QStringLiteral("head_tail_ms"))) : 1500;
    // Order of precedence for each end: its own key in the call, `head_tail_ms` in the call, the
    // style, then 1500. With a style `head_ms` of 800 and no tail, the result is 800 and 1500;
    // with `head_tail_ms` 2000 in the call as well, both become 2000.
    const auto resolve = [&](const QString& key, const QJsonValue& picked) -> qint64 {
        const QString origin = visual.from.value(key).toString();
        if (origin == QLatin1String("explicit"))
            return truncated(picked);
        if (origin == QLatin1String("style")) {
            if (!headTailGiven)
                return truncated(picked);
            // `pick` had noted "style", but the value now comes from the call, so the origin is
            // rewritten.
            visual.from.insert(key, QStringLiteral("explicit"));
            return headTail;
        }
        // `pick` knows nothing of `head_tail_ms` and noted "default", which is true only when the
        // call left that out.
        visual.from.insert(key, headTailGiven ? QStringLiteral("explicit") : QStringLiteral("default"));
        return headTail;
    };
    // Both have to be resolved before the echo is built, because `resolve` still changes `from`.
    request.headMs = resolve(QStringLiteral("head_ms"), head);
    request.tailMs = resolve(QStringLiteral("tail_ms"), tail);

    QJsonObject pad { { QStringLiteral("mode"),
        request.padMode.isEmpty() ? QStringLiteral("black") : request.padMode } };
    if (request.padMode == QLatin1String("color"))
        pad.insert(QStringLiteral("color"), request.padColor);
    // Fields left unset are shown as the values that stand for them: a size under 1 as 56, an
    // empty position as bottom, a negative outline as 4.5. An outline of 0 is a real choice, hence
    // the test for below zero.
    const compose::SubtitleStyle& style = request.subtitleStyle;
    *echo = { { QStringLiteral("pad"), pad },
        { QStringLiteral("subtitle"),
            QJsonObject { { QStringLiteral("font_px"), style.fontPx < 1 ? 56 : style.fontPx },
                { QStringLiteral("position"), style.position.isEmpty() ? QStringLiteral("bottom") : style.position },
                { QStringLiteral("outline_px"), style.outlinePx < 0 ? 4.5 : style.outlinePx } } },
        { QStringLiteral("head_ms"), request.headMs }, { QStringLiteral("tail_ms"), request.tailMs },
        { QStringLiteral("from"), visual.from } };
    return {};
}

// The file a relative path of tutorial.json names inside the tutorial folder, or empty when it
// names none: `*why` then says why ("不在教程文件夹里", "这是一个链接", "这是一个文件夹"…), or is
// empty when nothing is there. The file is tampered with easily, and ffmpeg must read nothing
// outside the project.
QString fileInside(const QString& tutorialDir, const QString& relativePath, QString* why)
{
    // The caller reuses one string for the voice and the take, so an earlier reason must not
    // linger.
    why->clear();
    // Judged on the text alone, before the disk is touched. Only a whole component ".." is
    // refused; a name such as "a..b" passes.
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)
        || relativePath.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        *why = QStringLiteral("不在教程文件夹里");
        return {};
    }
    const QString path = tutorialDir + QLatin1Char('/') + relativePath;
    // The text can look harmless while a folder on the way is a link, so the components on disk
    // are checked too.
    const QString unsafe = fs::firstUnsafeComponent(tutorialDir, path);
    if (!unsafe.isEmpty()) {
        // Tells a link from other causes, and the file itself being a link from a link further up.
        // The path is cleaned for the comparison because the relative part may contain "." or
        // doubled slashes.
        if (!QFileInfo(unsafe).isSymLink())
            *why = QStringLiteral("不在教程文件夹里");
        else
            *why = unsafe == QDir::cleanPath(path) ? fs::linkReason() : QStringLiteral("路径经过链接");
        return {};
    }
    // Opened without waiting (a FIFO has no writer) only to learn what is there.
    fs::UserFile file;
    const fs::UserFile::Status status = file.open(path, fs::LinkPolicy::Refuse);
    if (status == fs::UserFile::Status::Ok)
        return path;
    // A missing file leaves `*why` empty, which lets the caller say that it is gone instead of
    // unusable.
    if (status != fs::UserFile::Status::Absent)
        *why = file.reason();
    return {};
}

// Word timings kept beside the voice file, or an empty list when they are absent or belong to
// another recording. Empty is no failure: cues are then timed by width shares.
QList<compose::WordTiming> wordTimings(const QString& voicePath, qint64 voiceMs)
{
    QList<compose::WordTiming> words;
    const auto object = tutorial::readJsonObject(tutorial::voiceWordsPath(voicePath));
    // The recorded duration has to equal the voice's exactly, since timings of an earlier
    // narration would put subtitles at wrong moments. A missing duration reads as -1 and cannot
    // match, because the caller passes only positive lengths.
    if (!object || object->value(QStringLiteral("duration_ms")).toInteger(-1) != voiceMs)
        return words;
    for (const services::tts::TtsWord& word : services::tts::ttsWordsFromJson(*object))
        words.append({ word.text, word.startMs, word.endMs });
    return words;
}

// The problems that keep one step out of the video, or none with `input` filled.
QStringList stepProblems(
    const tutorial::TutorialStep& step, const QString& tutorialDir, bool leadTrim, compose::ComposeStepInput* input)
{
    // Voice and picture are checked by separate chains that each stop at their first problem, so a
    // step reports at most two, and both in one call.
    QStringList problems;
    const QString& id = step.id;
    QString why;
    QString voicePath;
    // The order of the branches matters: `step.voice` may be read only after the first has ruled
    // out a missing one, and `voicePath` is set by the condition of the second.
    if (!step.voice) {
        problems << QStringLiteral("%1 没配音（先 step_tts）").arg(id);
    } else if ((voicePath = fileInside(tutorialDir, step.voice->path, &why)).isEmpty()) {
        problems << (why.isEmpty() ? QStringLiteral("%1 的配音文件不见了（重新 step_tts）").arg(id)
                                   : QStringLiteral("%1 的配音文件用不了：%2（重新 step_tts）").arg(id, why));
    } else if (step.voice->durationMs <= 0) {
        problems << QStringLiteral("%1 的配音没有时长（重新 step_tts）").arg(id);
    } else if (step.voice->durationMs > kMaxStepMediaMs) {
        problems << QStringLiteral("%1 的配音时长 %2 ms 不可能（tutorial.json 被改过？重新 step_tts）")
                        .arg(id)
                        .arg(step.voice->durationMs);
    }
    const QJsonObject take = tutorial::activeTake(step);
    QString videoPath;
    // A missing length reads as 0 and is reported below as a take without duration.
    const qint64 takeMs = take.value(QStringLiteral("video_ms")).toInteger(0);
    if (take.isEmpty()) {
        problems << QStringLiteral("%1 没有选用的画面（先 step_record_begin / end）").arg(id);
    } else if (take.value(QStringLiteral("stale")).toBool(false)) {
        // Comes before the file check, so an outdated take is reported as such even when its file
        // is gone as well.
        problems << QStringLiteral("%1 的画面已过期（口播改过，重录）").arg(id);
    } else if ((videoPath = fileInside(tutorialDir, take.value(QStringLiteral("path")).toString(), &why)).isEmpty()) {
        problems << (why.isEmpty() ? QStringLiteral("%1 的画面文件不见了（重录或 step_take_select 换一个）").arg(id)
                                   : QStringLiteral("%1 的画面文件用不了：%2（重录或 step_take_select 换一个）").arg(id, why));
    } else if (takeMs <= 0) {
        problems << QStringLiteral("%1 的画面没有时长（重录或 step_take_select 换一个）").arg(id);
    } else if (takeMs > kMaxStepMediaMs) {
        problems << QStringLiteral("%1 的画面时长 %2 ms 超过一个 take 能有的 %3 小时（tutorial.json 被改过？重录）")
                        .arg(id)
                        .arg(takeMs)
                        .arg(kMaxStepMediaMs / 3600000);
    }
    // `input` is untouched up to here; the lines below rely on both paths and both durations
    // having passed.
    if (!problems.isEmpty())
        return problems;

    input->id = id;
    input->title = step.title;
    input->narration = step.narration;
    input->videoPath = QDir::toNativeSeparators(videoPath);
    input->voicePath = voicePath;
    input->takeMs = takeMs;
    // The lead is what the take holds beyond its content: 12000 ms with 10500 ms of content gives
    // 1500. With trimming off it is 0 and the recording is used from its start.
    input->leadMs = leadTrim ? takeMs - tutorial::takeContentMs(take) : 0;
    // Needs both the caller's wish to trim and a take that noted when its content began.
    input->window = leadTrim && take.contains(QStringLiteral("content_start_epoch_ms"));
    input->voiceMs = step.voice->durationMs;
    input->words = wordTimings(voicePath, input->voiceMs);
    return {};
}

// What the request's job found in the tutorial's files: a refusal, or the request to start and
// what the reply tells about it.
struct Prepared {
    // When set, the job must not start; `startPrepared` returns it instead.
    std::optional<ToolReply> refusal;
    compose::ComposeRequest request;
    QJsonObject echo;
    // Stays null in the reply when the tutorial carries no style.
    QJsonValue style = QJsonValue::Null;
};

// Reads tutorial.json and checks every step's inputs: a job of the tutorial's order, on the pool.
Prepared prepare(const QString& tutorialsRoot, const QJsonObject& args, compose::ComposeRequest request, bool leadTrim)
{
    // `request` is this function's own copy; it is completed here and handed to `out` only at the
    // very end, so a refusal never carries a half-filled request.
    Prepared out;
    // Refers into `request`, so it must not be used after the move at the end.
    const QString& tutorialId = request.tutorialId;
    const tutorial::TutorialStore store(tutorialsRoot);
    tutorial::LoadError loadError = tutorial::LoadError::None;
    QString message;
    const std::optional<tutorial::Tutorial> loaded = store.load(tutorialId, &loadError, &message);
    if (!loaded) {
        // A tutorial that does not exist gets its own code, so that clients can tell it from a
        // file that failed to load.
        out.refusal = ToolReply::failure(
            loadError == tutorial::LoadError::NotFound ? ErrorCode::NotFound : ErrorCode::Error, message);
        return out;
    }
    // Made absolute because the build folder and the media paths of the steps are formed from it.
    const QString tutorialDir = QDir(store.dirFor(tutorialId)).absolutePath();
    request.title = loaded->title;
    request.buildDir = tutorialDir + QStringLiteral("/build");
    // The work folder and every output go into the build folder: never through a link.
    const fs::UnsafeComponent unsafe = fs::findUnsafeComponent(store.libraryRoot(), request.buildDir);
    // Has to come before `mkpath`, which would otherwise create folders behind a link; the message
    // tells the user that nothing was touched.
    if (!unsafe.isSafe()) {
        out.refusal = ToolReply::failure(ErrorCode::Error,
            QStringLiteral("unsafe_path — %1 %2，已拒绝，什么都没动")
                .arg(QDir::toNativeSeparators(unsafe.path), unsafe.reason(QStringLiteral("作品库"))));
        return out;
    }

    // The visual settings lie at style, profile, visual. A missing level gives an empty object,
    // and the choice then falls to the call or the default.
    const QJsonObject snapshot = loaded->extra.value(QStringLiteral("style")).toObject();
    const QJsonObject styleVisual
        = snapshot.value(QStringLiteral("profile")).toObject().value(QStringLiteral("visual")).toObject();
    const QString visualError = applyVisual(request, args, styleVisual, &out.echo);
    if (!visualError.isEmpty()) {
        out.refusal = invalid(visualError);
        return out;
    }

    // All steps are examined before refusing, so that the user sees every problem in one reply
    // instead of one per attempt.
    QStringList problems;
    for (const tutorial::TutorialStep& step : loaded->steps) {
        compose::ComposeStepInput input;
        const QStringList stepIssues = stepProblems(step, tutorialDir, leadTrim, &input);
        if (stepIssues.isEmpty())
            request.steps.append(input);
        problems << stepIssues;
    }
    if (!problems.isEmpty()) {
        out.refusal
            = invalid(QStringLiteral("steps_not_ready — 还不能合成：%1").arg(problems.join(QStringLiteral("；"))));
        return out;
    }
    // Created only after the checks above, so a refused call leaves no new build folder. An
    // existing folder is fine.
    if (!QDir().mkpath(request.buildDir)) {
        out.refusal = ToolReply::failure(ErrorCode::Error, QStringLiteral("建不了 %1").arg(request.buildDir));
        return out;
    }

    // The reply names the style by these two keys only and leaves the whole profile out; a key the
    // snapshot lacks is left out too.
    if (!snapshot.isEmpty()) {
        QJsonObject picked;
        for (const QString& key : { QStringLiteral("style_id"), QStringLiteral("source") })
            if (snapshot.contains(key))
                picked.insert(key, snapshot.value(key));
        out.style = picked;
    }
    out.request = std::move(request);
    return out;
}

// A compose running for the tutorial, or a step being recorded, keeps a new one from starting.
std::optional<ToolReply> busyReply(const Shared& shared, const QString& tutorialId)
{
    // The service is asked first, and its job list is searched only to name the job in the
    // message, so that the client can wait for it or cancel it.
    if (shared.service->isBusy(tutorialId)) {
        QString jobId;
        for (const compose::ComposeJobInfo& job : shared.service->jobs())
            if (job.tutorialId == tutorialId)
                jobId = job.jobId;
        return ToolReply::failure(ErrorCode::Busy,
            QStringLiteral(
                "compose_in_progress — 这个教程正在合成（job_id=%1）。等 compose_done / compose_failed，或先 "
                "compose_cancel")
                .arg(jobId));
    }
    // The callback is optional; calling an unset one would throw.
    if (shared.stepRecordingBusy && shared.stepRecordingBusy(tutorialId))
        return ToolReply::failure(
            ErrorCode::Busy, QStringLiteral("step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end"));
    return std::nullopt;
}

// Back on the GUI thread: asks again whether the tutorial is busy (a compose or a recording may
// have started while its files were read), then starts the job.
ToolReply startPrepared(Shared& shared, const Prepared& prepared)
{
    // Between the first check and this one the files were read on another thread, so only this
    // answer, given right before the start, counts.
    if (std::optional<ToolReply> busy = busyReply(shared, prepared.request.tutorialId))
        return *busy;
    if (prepared.refusal)
        return *prepared.refusal;
    QString startError;
    const QString jobId = shared.service->start(prepared.request, &startError);
    // An empty job id is how the service reports a failed start, with the cause in `startError`.
    if (jobId.isEmpty())
        return ToolReply::failure(ErrorCode::Error, startError);
    return ToolReply::success({ { QStringLiteral("job_id"), jobId },
        { QStringLiteral("tutorial_id"), prepared.request.tutorialId },
        { QStringLiteral("steps"), prepared.request.steps.size() }, { QStringLiteral("style"), prepared.style },
        { QStringLiteral("visual"), prepared.echo }, { QStringLiteral("note"), kNote } });
}

} // namespace

// Arguments that need no file are checked here, so mistakes are answered without waiting for jobs
// already queued for the tutorial.
void compose(const std::shared_ptr<Shared>& shared, const QJsonObject& args, ToolReplyFn done)
{
    const QString tutorialId = args.value(QStringLiteral("tutorial_id")).toString();
    if (args.value(QStringLiteral("resolution")).toString(QStringLiteral("1080p")) != QLatin1String("1080p"))
        return done(invalid(QStringLiteral("resolution 这一版只支持 1080p（1920×1080，30fps）")));
    // Spares reading the files when the answer is already known; `startPrepared` repeats the
    // check.
    if (std::optional<ToolReply> busy = busyReply(*shared, tutorialId))
        return done(*busy);

    compose::ComposeRequest request;
    request.tutorialId = tutorialId;
    request.burnSubtitles = args.value(QStringLiteral("burn_subtitles")).toBool(true);
    request.softSubtitles = args.value(QStringLiteral("soft_subtitles")).toBool(true);
    request.chapters = args.value(QStringLiteral("chapters")).toBool(true);
    if (args.contains(QStringLiteral("head_tail_ms"))) {
        // Cut to whole milliseconds before the range is tested, so 10000.5 counts as 10000.
        // `applyVisual` reads the argument again in the same way and relies on this check.
        const qint64 headTail = truncated(args.value(QStringLiteral("head_tail_ms")));
        if (headTail < 0 || headTail > 10000)
            return done(invalid(QStringLiteral("head_tail_ms 须在 0–10000 之间")));
    }
    const QJsonObject policy = args.value(QStringLiteral("policy")).toObject();
    if (policy.contains(QStringLiteral("max_speedup"))) {
        const double speedup = policy.value(QStringLiteral("max_speedup")).toDouble(0);
        // Written as a negated range, so whatever is not inside it is refused; a value that is no
        // number reads as 0 and fails as well.
        if (!(speedup >= 1.0 && speedup <= 2.0))
            return done(invalid(QStringLiteral("policy.max_speedup 须在 1.0–2.0 之间（1.0 = 不加速）")));
        request.policy.maxSpeedup = speedup;
    }
    if (policy.contains(QStringLiteral("gap_ms"))) {
        const qint64 gapMs = policy.value(QStringLiteral("gap_ms")).toInteger(0);
        if (gapMs < 0 || gapMs > 2000)
            return done(invalid(QStringLiteral("policy.gap_ms 须在 0–2000 之间")));
        // Milliseconds to frames at 30 per second, rounded to the nearest: 500 gives 15500 / 1000
        // = 15, 50 gives 2000 / 1000 = 2, and 16 gives 980 / 1000 = 0, no gap at all. The upper
        // limit of 2000 gives 60.
        request.policy.gapFrames = static_cast<int>((gapMs * 30 + 500) / 1000);
    }
    if (policy.contains(QStringLiteral("trim_static_tail")))
        request.policy.trimStaticTail = policy.value(QStringLiteral("trim_static_tail")).toBool(true);
    // Travels beside the request, because it only shapes how `stepProblems` fills the step inputs.
    const bool leadTrim = args.value(QStringLiteral("lead_trim")).toBool(true);

    // tutorial.json (up to 32 MiB) and the step files are read in the tutorial's order, after
    // any write queued before this call; the call is answered when they are.
    tutorial::runInTutorialOrder(shared->bus, tutorialId,
        [shared, root = shared->tutorialsRoot(), args, request = std::move(request), leadTrim,
            done = std::move(done)]() -> std::function<void()> {
            // Held by a shared pointer because the returned closure is stored in a
            // `std::function`, which must be copyable; copies then share one result.
            auto prepared = std::make_shared<Prepared>(prepare(root, args, request, leadTrim));
            return [shared, prepared, done] { done(startPrepared(*shared, *prepared)); };
        });
}

} // namespace orvanta::mcp::composetools
