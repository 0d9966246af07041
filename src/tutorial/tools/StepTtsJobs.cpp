/*
 * Does the disk side of step_tts: checks a whole call before anything is sent, finds each step's
 * voice, and stores what was synthesized. planTts settles the steps, voice and size of the call;
 * lookUpTtsStep then either attaches an existing voice or asks for a synthesis, and storeTtsVoice
 * writes the result and attaches it. No state is kept between the three: each loads the tutorial
 * again, and the cache key and relative path carried in the outcome connect a lookup to its
 * storing. Both ways of attaching end in giveVoice.
 */
#include "tutorial/tools/StepTtsJobs.h"

#include "core/Logger.h"
#include "fs/SafeRemove.h"
#include "speech/TtsText.h"
#include "speech/TtsWav.h"
#include "tutorial/JsonFile.h"
#include "tutorial/StepTakes.h"
#include "tutorial/tools/StepTts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace orvanta::mcp::tutorialtools
{

using services::tts::TtsResult;
using services::tts::VolcCredentials;
using services::tts::VolcTtsParams;

namespace
{

constexpr int kMaxBatchChars = 20000;
constexpr int kMaxBatchRequests = 50;
constexpr int kChunkBytes = 900;
// A voice whose samples are larger than this is no cache hit (about 20 minutes of audio).
constexpr qint64 kMaxCachedWavBytes = 64 * 1024 * 1024;

QString relativeVoicePath(const QString& key)
{
    // Sixteen hex digits, 64 bits of the hash, name the file, while the step keeps the full hash.
    // A changed text, voice, speed or pitch therefore gets a new file and leaves the old one in
    // place.
    return QStringLiteral("voice/%1.wav").arg(key.left(16));
}

// The length of a usable voice file at `relativePath`, 0 when there is none (missing, reached
// through a link, too large, not a WAV, empty).
qint64 cachedDurationMs(const QString& tutorialDir, const QString& relativePath)
{
    QString path;
    if (!safeTutorialFile(tutorialDir, relativePath, &path))
        return 0;
    // The header says how long it is; a FIFO or a device put there is refused without waiting.
    const services::tts::WavFileRead wav = services::tts::readWavFile(path, 0);
    if (!wav.header || wav.header->dataBytes > kMaxCachedWavBytes)
        return 0;
    return wav.header->durationMs();
}

// Empty when a voice may be written at `absolute`: the voice folder and every level above it in
// the library are no links, and neither the voice nor its word-timing file is a link or anything
// but a regular file. Otherwise the offending path.
fs::UnsafeComponent voiceTargetBlocked(const TutorialStore& store, const QString& absolute)
{
    using Why = fs::UnsafeComponent::Why;
    const fs::UnsafeComponent unsafe = unsafeIn(store, QFileInfo(absolute).absolutePath());
    if (!unsafe.isSafe())
        return unsafe;
    for (const QString& path : { absolute, services::tutorial::voiceWordsPath(absolute) }) {
        const QFileInfo info(path);
        // The link test comes first because exists() follows links and would report a dangling one
        // as missing, leaving it to be written through.
        if (info.isSymLink())
            return { Why::Link, path, 0 };
        if (info.exists() && !info.isFile())
            return { Why::NotRegular, path, 0 };
    }
    return {};
}

QString unsafeVoiceText(const fs::UnsafeComponent& unsafe)
{
    return QStringLiteral("配音写盘失败：unsafe_path — %1 %2，没有写入")
        .arg(QDir::toNativeSeparators(unsafe.path), unsafeReason(unsafe));
}

// Writes a synthesized voice and its word timings. Empty on success, else the failure text.
QString writeVoice(const TutorialStore& store, const QString& absolute, const TtsResult& result)
{
    // Never write through a link: the voice folder and every level above it in the library.
    const QString folder = QFileInfo(absolute).absolutePath();
    // The folder is checked before mkpath, which would otherwise create folders behind a link, and
    // voiceTargetBlocked checks it again once it exists, together with the two files.
    fs::UnsafeComponent unsafe = unsafeIn(store, folder);
    if (unsafe.isSafe() && !QDir().mkpath(folder))
        return QStringLiteral("配音写盘失败：建不了 %1").arg(QDir::toNativeSeparators(folder));
    if (unsafe.isSafe())
        unsafe = voiceTargetBlocked(store, absolute);
    if (!unsafe.isSafe())
        return unsafeVoiceText(unsafe);
    QString writeError;
    if (!services::tutorial::writeFileRefusingLinks(absolute, result.wav, &writeError))
        return QStringLiteral("配音写盘失败：%1").arg(writeError);

    const QString wordsPath = services::tutorial::voiceWordsPath(absolute);
    // A timing file left from an earlier recording would not match the new audio, so it goes when
    // this result has no words.
    if (result.words.isEmpty()) {
        QFile::remove(wordsPath);
        return {};
    }
    const QByteArray json
        = QJsonDocument(services::tts::ttsWordsToJson(result.words, result.durationMs)).toJson(QJsonDocument::Compact);
    // The audio is already stored and usable without timings, so this failure is logged and the
    // step still succeeds.
    if (!services::tutorial::writeFileRefusingLinks(wordsPath, json, &writeError))
        logWarning(QStringLiteral("step_tts · 逐字时间戳写盘失败（字幕退回按字数估）· %1").arg(writeError));
    return {};
}

TtsStepOutcome stepFailed(const QString& reason, const QString& message, bool announce = false)
{
    TtsStepOutcome outcome;
    outcome.reason = reason;
    outcome.message = message;
    outcome.announce = announce;
    return outcome;
}

// Gives step `index` of the loaded `tutorial` its voice (new or reused), realigns its takes,
// and saves when anything changed.
TtsStepOutcome giveVoice(const TutorialStore& store, Tutorial& tutorial, int index, const QString& hash,
    const QString& relPath, qint64 voiceMs, int chars, bool cached)
{
    TutorialStep& step = tutorial.steps[index];
    // Identical hash, path and length mean the step already has this voice: its timestamp stays
    // and, unless a take or the status changes, nothing is saved.
    const bool keep
        = step.voice && step.voice->hash == hash && step.voice->path == relPath && step.voice->durationMs == voiceMs;
    if (!keep)
        step.voice = services::tutorial::StepVoice { relPath, voiceMs, chars, hash, services::tutorial::nowIso() };
    // Takes are realigned even when the voice was kept, as they may still be out of step with its
    // length; a result above 0 means there is something to save.
    const int touched = services::tutorial::applyRevoice(step, voiceMs);
    bool save = !keep || touched > 0;
    if (step.status == StepStatus::NeedsVoice) {
        step.status = services::tutorial::settledStatus(step);
        save = true;
    }
    QString message;
    // The voice file stays on disk when the save fails, so a later call with the same text and
    // voice can find it without a new request.
    if (save && !store.save(tutorial, &message))
        return stepFailed(QStringLiteral("changed_during_tts"), message);

    const QString absolute = store.dirFor(tutorial.id) + QLatin1Char('/') + relPath;
    TtsStepOutcome outcome;
    outcome.kind = TtsStepOutcome::Kind::Voiced;
    outcome.voiceMs = step.voice->durationMs;
    outcome.chars = step.voice->chars;
    outcome.cached = cached;
    outcome.path = QDir::toNativeSeparators(absolute);
    outcome.wordTiming = QFileInfo::exists(services::tutorial::voiceWordsPath(absolute));
    return outcome;
}

} // namespace

// Checks run from the request itself to the credentials to the size, and the first refusal ends
// them. The caller must look at refusal before using the rest, since a refused plan may be half
// filled.
TtsPlan planTts(const TutorialStore& store, const QJsonObject& args, const VolcCredentials& credentials, bool hasClient,
    bool keyringAnswered)
{
    TtsPlan plan;
    auto refuse = [&plan](const ToolReply& reply) {
        plan.refusal = reply;
        return plan;
    };
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    LoadError error = LoadError::None;
    QString message;
    const std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return refuse(loadFailure(error, message));

    QStringList& stepIds = plan.stepIds;
    // Named steps keep the caller's order with repeats dropped: s2, s1, s2 gives s2, s1. A named
    // step without narration stays in and fails later as no_narration, whereas the default choice
    // leaves such steps out.
    if (args.contains(QLatin1String("steps"))) {
        bool ok = false;
        const QStringList asked = stringArray(args.value(QLatin1String("steps")), &ok);
        if (!ok || asked.isEmpty())
            return refuse(invalid(QStringLiteral("steps 必须是非空的步骤 id 数组，如 [\"s1\",\"s2\"]")));
        for (const QString& stepId : asked) {
            if (tutorial->indexOfStep(stepId) < 0)
                return refuse(notFound(tutorial->unknownStepText(id, stepId)));
            if (!stepIds.contains(stepId))
                stepIds.append(stepId);
        }
    } else {
        for (const TutorialStep& step : tutorial->steps) {
            if (!step.narration.trimmed().isEmpty())
                stepIds.append(step.id);
        }
        if (stepIds.isEmpty())
            return refuse(invalid(QStringLiteral("这个教程没有带口播的步骤")));
    }
    if (!hasClient)
        return refuse(failed(QStringLiteral("step_tts 不可用：这个 Orvanta 实例没有语音合成客户端")));

    // An unanswered keyring and a failed decryption are reported ahead of the empty-value test, so
    // the user hears the cause instead of being told nothing was configured. The credentials are
    // required even if each voice turns out to be cached, because the cache is looked at further
    // down.
    if (!keyringAnswered) {
        return refuse(failed(QStringLiteral("tts_credentials_missing — 读不到本机凭据库（系统密钥环没有回应），"
                                            "配音凭据按未配置处理。请用户确认密钥环已解锁后再试")));
    }
    if (credentials.decryptFailed) {
        return refuse(failed(QStringLiteral("tts_credentials_missing — 设置里保存的配音凭据解不开（可能换了系统"
                                            "用户或拷来的配置）。请用户在「设置 → 配音」重新填写，不要重试")));
    }
    if (credentials.appId.isEmpty() || credentials.accessToken.isEmpty()) {
        return refuse(failed(QStringLiteral("tts_credentials_missing — 没有配置火山 TTS 的 AppID / Access Token。"
                                            "请用户在 Orvanta「设置 → 配音」填写后再试，不要重试")));
    }

    plan.params.speed = tutorial->voice.speed;
    plan.params.pitch = tutorial->voice.pitch;
    // The tutorial's own voice wins, then the one saved with the credentials, then the client's
    // default. The choice is fixed here for the whole run and is part of the cache key, so picking
    // another voice means new files.
    if (!tutorial->voice.voiceId.isEmpty()) {
        plan.params.voice = tutorial->voice.voiceId;
        plan.voiceSource = tutorial->extra.value(QLatin1String("voice_origin")).toString() == QLatin1String("style")
            ? QStringLiteral("style")
            : QStringLiteral("tutorial");
    } else if (!credentials.voiceId.isEmpty()) {
        plan.params.voice = credentials.voiceId;
        plan.voiceSource = credentials.source == services::tts::CredentialSource::Env ? QStringLiteral("env")
                                                                                      : QStringLiteral("settings");
    } else {
        plan.params.voice = services::tts::VolcTtsClient::defaultVoice();
        plan.voiceSource = QStringLiteral("default");
    }
    const QJsonObject style = tutorial->extra.value(QLatin1String("style")).toObject();
    if (!style.isEmpty()) {
        plan.style = QJsonObject { { QStringLiteral("style_id"), style.value(QLatin1String("style_id")) },
            { QStringLiteral("source"), style.value(QLatin1String("source")) } };
    }

    // Refuse the whole call before anything is sent when it would be too large.
    int steps = 0;
    // Two steps with the same new text are both counted, though the second can reuse the first
    // one's file, so the totals may exceed what is really sent.
    int chars = 0;
    int requests = 0;
    const QString dir = store.dirFor(id);
    for (const QString& stepId : std::as_const(stepIds)) {
        const QString narration = tutorial->steps.at(tutorial->indexOfStep(stepId)).narration.trimmed();
        if (narration.isEmpty())
            continue;
        const QString tooLong = narrationTooLong(QStringLiteral("步骤 %1").arg(stepId), narration);
        if (!tooLong.isEmpty())
            return refuse(invalid(tooLong + QStringLiteral("（先用 tutorial_update_step 改短）")));
        const QString key = ttsCacheKey(narration, plan.params.voice, plan.params.speed, plan.params.pitch);
        if (cachedDurationMs(dir, relativeVoicePath(key)) > 0)
            continue;
        // One unwritable target refuses the call here, before other steps have cost requests.
        const fs::UnsafeComponent blocked
            = voiceTargetBlocked(store, dir + QLatin1Char('/') + relativeVoicePath(key));
        if (!blocked.isSafe())
            return refuse(unsafeReply(blocked, QStringLiteral("配音文件")));
        ++steps;
        chars += narrationLength(narration);
        requests += int(services::tts::splitForTts(narration, kChunkBytes).size());
    }
    // Exactly at a limit is allowed. Sixty one-request steps with ten already voiced make 50
    // requests and pass that limit; with nine voiced there are 51 and nothing is sent.
    if (chars > kMaxBatchChars || requests > kMaxBatchRequests) {
        return refuse(invalid(QStringLiteral("tts_batch_too_large — 这次要合成 %1 步、共 %2 字、预计 %3 个请求，"
                                             "超过单次上限（%4 字 / %5 个请求），一个请求都没发。请用 steps 分批调用")
                                  .arg(steps)
                                  .arg(chars)
                                  .arg(requests)
                                  .arg(kMaxBatchChars)
                                  .arg(kMaxBatchRequests)));
    }
    return plan;
}

// Loads the tutorial afresh, because it may have changed since planTts ran or while earlier steps
// were synthesized. A voice found on disk is attached at once; otherwise the outcome carries the
// narration to send, and the key and path that storeTtsVoice needs afterwards.
TtsStepOutcome lookUpTtsStep(
    const TutorialStore& store, const QString& tutorialId, const QString& stepId, const VolcTtsParams& params)
{
    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(tutorialId, &error, &message);
    const int index = tutorial ? tutorial->indexOfStep(stepId) : -1;
    if (index < 0)
        return stepFailed(QStringLiteral("step_missing"), tutorial ? QStringLiteral("步骤已不存在") : message);
    const QString narration = tutorial->steps.at(index).narration.trimmed();
    if (narration.isEmpty()) {
        return stepFailed(
            QStringLiteral("no_narration"), QStringLiteral("这一步没有口播，先用 tutorial_update_step 填 narration"));
    }
    const QString key = ttsCacheKey(narration, params.voice, params.speed, params.pitch);
    const QString relPath = relativeVoicePath(key);
    const qint64 cachedMs = cachedDurationMs(store.dirFor(tutorialId), relPath);
    if (cachedMs > 0)
        return giveVoice(store, *tutorial, index, key, relPath, cachedMs, services::tts::ttsCharCount(narration), true);
    // A voice that could not be stored costs no request.
    const fs::UnsafeComponent blocked
        = voiceTargetBlocked(store, store.dirFor(tutorialId) + QLatin1Char('/') + relPath);
    if (!blocked.isSafe())
        return stepFailed(QStringLiteral("write_failed"), unsafeVoiceText(blocked), true);
    TtsStepOutcome outcome;
    outcome.kind = TtsStepOutcome::Kind::Synthesize;
    outcome.narration = narration;
    outcome.key = key;
    outcome.relPath = relPath;
    return outcome;
}

// Writes the file before looking at the tutorial again. Its name comes from the key, so the audio
// stays correct for the text it was made from and can be reused even when it is not attached.
TtsStepOutcome storeTtsVoice(const TutorialStore& store, const QString& tutorialId, const QString& stepId,
    const QString& key, const QString& relPath, const VolcTtsParams& params, const TtsResult& result)
{
    const QString writeError = writeVoice(store, store.dirFor(tutorialId) + QLatin1Char('/') + relPath, result);
    if (!writeError.isEmpty())
        return stepFailed(QStringLiteral("write_failed"), writeError, true);

    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(tutorialId, &error, &message);
    const int index = tutorial ? tutorial->indexOfStep(stepId) : -1;
    if (tutorial && index < 0) {
        message = QStringLiteral("步骤 %1 已不存在").arg(stepId);
    } else if (tutorial) {
        // The run's own params go in again, so a different key means the narration was edited
        // while the synthesis ran. Changing "Hi" to "Hi " keeps the key, as the text is trimmed;
        // changing it to "Hello" does not, and the old audio is not attached.
        const QString now = ttsCacheKey(tutorial->steps.at(index).narration, params.voice, params.speed, params.pitch);
        message = now == key ? QString() : QStringLiteral("配音期间口播被改了，这次结果没挂上；再调一次 step_tts");
    }
    if (!message.isEmpty())
        return stepFailed(QStringLiteral("changed_during_tts"), message);
    return giveVoice(store, *tutorial, index, key, relPath, result.durationMs, result.chars, false);
}

} // namespace orvanta::mcp::tutorialtools
