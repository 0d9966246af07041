#include "tutorial/tools/StepTts.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "mcp/server/McpEventBus.h"
#include "platform/fs/SafeRemove.h"
#include "speech/TtsCredentialCache.h"
#include "speech/TtsWav.h"
#include "speech/VolcTtsClient.h"
#include "tutorial/JsonFile.h"
#include "tutorial/StepTakes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace orvanta::mcp::tutorialtools
{

using services::tts::TtsErrorKind;
using services::tts::TtsResult;
using services::tts::VolcCredentials;
using services::tts::VolcTtsParams;

namespace
{

constexpr int kDefaultBudgetMs = 120000;
constexpr int kMaxBatchChars = 20000;
constexpr int kMaxBatchRequests = 50;
constexpr int kChunkBytes = 900;
// A voice whose samples are larger than this is no cache hit (about 20 minutes of audio).
constexpr qint64 kMaxCachedWavBytes = 64 * 1024 * 1024;

struct TtsRun {
    SharedPtr shared;
    QString tutorialId;
    QStringList stepIds;
    int index = 0;
    VolcCredentials credentials;
    VolcTtsParams params;
    QString voiceSource;
    QJsonValue style = QJsonValue::Null;
    QJsonArray results;
    QJsonArray failed;
    QString stoppedReason;
    TtsErrorKind fatalKind = TtsErrorKind::None;
    QString fatalMessage;
    int requestsAtStart = 0;
    QElapsedTimer clock;
    ToolReplyFn reply;
};
using RunPtr = std::shared_ptr<TtsRun>;

void ttsNext(const RunPtr& run);

QString hintFor(TtsErrorKind kind)
{
    switch (kind) {
    case TtsErrorKind::CredentialsMissing:
    case TtsErrorKind::AuthFailed:
        return QStringLiteral(
            "请把原因转告用户（去 Orvanta「设置 → 配音」填写 / 检查凭据，或到火山引擎控制台确认音色已开通），不要重试");
    case TtsErrorKind::RateLimited:
        return QStringLiteral("已按上限退避重试；等一两分钟后再调 step_tts（已完成的步骤会命中缓存）");
    case TtsErrorKind::Network:
        return QStringLiteral("检查网络后再调一次 step_tts（已完成的步骤会命中缓存）");
    default:
        return QStringLiteral("检查这一步的口播文本后重试这一步");
    }
}

bool stopsRun(TtsErrorKind kind)
{
    return kind == TtsErrorKind::CredentialsMissing || kind == TtsErrorKind::AuthFailed
        || kind == TtsErrorKind::RateLimited || kind == TtsErrorKind::Network;
}

QString relativeVoicePath(const QString& key)
{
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

void continueLater(const RunPtr& run)
{
    QTimer::singleShot(0, run->shared->deps.tts, [run] { ttsNext(run); });
}

void addFailure(const RunPtr& run, const QString& stepId, const QString& reason, const QString& message)
{
    run->failed.append(QJsonObject { { QStringLiteral("step"), stepId }, { QStringLiteral("reason"), reason },
        { QStringLiteral("message"), message } });
}

void ttsFinish(const RunPtr& run)
{
    run->shared->ttsActive.remove(run->tutorialId);
    const int requests = run->shared->deps.tts->requestCount() - run->requestsAtStart;
    if (run->results.isEmpty() && run->fatalKind != TtsErrorKind::None) {
        run->reply(
            failed(QStringLiteral("%1 — %2。%3（本次共发出 %4 个请求）")
                       .arg(services::tts::ttsErrorReason(run->fatalKind), run->fatalMessage, hintFor(run->fatalKind))
                       .arg(requests)));
        return;
    }
    QJsonObject data { { QStringLiteral("tutorial_id"), run->tutorialId }, { QStringLiteral("results"), run->results },
        { QStringLiteral("voice_source"), run->voiceSource }, { QStringLiteral("style"), run->style },
        { QStringLiteral("requests"), requests } };
    if (!run->failed.isEmpty())
        data.insert(QStringLiteral("failed"), run->failed);
    const QStringList remaining = run->stepIds.mid(run->index);
    if (!remaining.isEmpty())
        data.insert(QStringLiteral("remaining"), QJsonArray::fromStringList(remaining));
    if (!run->stoppedReason.isEmpty())
        data.insert(QStringLiteral("stopped_reason"), run->stoppedReason);
    run->reply(ToolReply::success(data));
}

// Stores one voice (new or reused) in a freshly loaded tutorial, reports it, and goes on.
void ttsStepDone(const RunPtr& run, const QString& stepId, const QString& hash, const QString& relPath, qint64 voiceMs,
    int chars, bool cached)
{
    const TutorialStore store = run->shared->store();
    LoadError error = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(run->tutorialId, &error, &message);
    const int index = tutorial ? tutorial->indexOfStep(stepId) : -1;
    if (tutorial && index < 0) {
        message = QStringLiteral("步骤 %1 已不存在").arg(stepId);
    } else if (tutorial) {
        const QString now
            = ttsCacheKey(tutorial->steps.at(index).narration, run->params.voice, run->params.speed, run->params.pitch);
        message = now == hash ? QString() : QStringLiteral("配音期间口播被改了，这次结果没挂上；再调一次 step_tts");
    }
    if (!message.isEmpty()) {
        addFailure(run, stepId, QStringLiteral("changed_during_tts"), message);
        ++run->index;
        continueLater(run);
        return;
    }

    TutorialStep& step = tutorial->steps[index];
    const bool keep
        = step.voice && step.voice->hash == hash && step.voice->path == relPath && step.voice->durationMs == voiceMs;
    if (!keep)
        step.voice = services::tutorial::StepVoice { relPath, voiceMs, chars, hash, services::tutorial::nowIso() };
    const int touched = services::tutorial::applyRevoice(step, voiceMs);
    bool save = !keep || touched > 0;
    if (step.status == StepStatus::NeedsVoice) {
        step.status = services::tutorial::settledStatus(step);
        save = true;
    }
    if (save && !store.save(*tutorial, &message)) {
        addFailure(run, stepId, QStringLiteral("changed_during_tts"), message);
        ++run->index;
        continueLater(run);
        return;
    }

    const QString absolute = store.dirFor(run->tutorialId) + QLatin1Char('/') + relPath;
    const TutorialStep& stored = tutorial->steps.at(index);
    run->results.append(QJsonObject { { QStringLiteral("step"), stepId },
        { QStringLiteral("voice_ms"), stored.voice->durationMs }, { QStringLiteral("chars"), stored.voice->chars },
        { QStringLiteral("cached"), cached }, { QStringLiteral("path"), QDir::toNativeSeparators(absolute) },
        { QStringLiteral("word_timing"), QFileInfo::exists(services::tutorial::voiceWordsPath(absolute)) } });
    run->shared->deps.bus->publish(QStringLiteral("step_voiced"),
        { { QStringLiteral("tutorial_id"), run->tutorialId }, { QStringLiteral("step"), stepId },
            { QStringLiteral("voice_ms"), stored.voice->durationMs }, { QStringLiteral("chars"), stored.voice->chars },
            { QStringLiteral("cached"), cached }, { QStringLiteral("index"), run->index + 1 },
            { QStringLiteral("total"), run->stepIds.size() } });
    ++run->index;
    continueLater(run);
}

// Empty when a voice may be written at `absolute`: the voice folder and every level above it in
// the library are no links, and neither the voice nor its word-timing file is a link or anything
// but a regular file. Otherwise the offending path.
QString voiceTargetBlocked(const TutorialStore& store, const QString& absolute)
{
    const QString unsafe = platform::firstUnsafeComponent(store.libraryRoot(), QFileInfo(absolute).absolutePath());
    if (!unsafe.isEmpty())
        return unsafe;
    for (const QString& path : { absolute, services::tutorial::voiceWordsPath(absolute) }) {
        const QFileInfo info(path);
        if (info.isSymLink() || (info.exists() && !info.isFile()))
            return path;
    }
    return {};
}

QString unsafeVoiceText(const QString& culprit)
{
    return QStringLiteral("配音写盘失败：unsafe_path — %1 是链接或不在作品库内，没有写入")
        .arg(QDir::toNativeSeparators(culprit));
}

// Writes a synthesized voice and its word timings. Empty on success, else the failure text.
QString writeVoice(const TutorialStore& store, const QString& absolute, const TtsResult& result)
{
    // Never write through a link: the voice folder and every level above it in the library.
    const QString folder = QFileInfo(absolute).absolutePath();
    QString unsafe = platform::firstUnsafeComponent(store.libraryRoot(), folder);
    if (unsafe.isEmpty() && !QDir().mkpath(folder))
        return QStringLiteral("配音写盘失败：建不了 %1").arg(QDir::toNativeSeparators(folder));
    if (unsafe.isEmpty())
        unsafe = voiceTargetBlocked(store, absolute);
    if (!unsafe.isEmpty())
        return unsafeVoiceText(unsafe);
    QString writeError;
    if (!services::tutorial::writeFileAtomic(absolute, result.wav, &writeError))
        return QStringLiteral("配音写盘失败：%1").arg(writeError);

    const QString wordsPath = services::tutorial::voiceWordsPath(absolute);
    if (result.words.isEmpty()) {
        QFile::remove(wordsPath);
        return {};
    }
    const QByteArray json
        = QJsonDocument(services::tts::ttsWordsToJson(result.words, result.durationMs)).toJson(QJsonDocument::Compact);
    if (!services::tutorial::writeFileAtomic(wordsPath, json, &writeError))
        logWarning(QStringLiteral("step_tts · 逐字时间戳写盘失败（字幕退回按字数估）· %1").arg(writeError));
    return {};
}

void ttsSynthesized(
    const RunPtr& run, const QString& stepId, const QString& key, const QString& relPath, const TtsResult& result)
{
    const TutorialStore store = run->shared->store();
    if (result.ok) {
        const QString absolute = store.dirFor(run->tutorialId) + QLatin1Char('/') + relPath;
        const QString writeError = writeVoice(store, absolute, result);
        if (!writeError.isEmpty()) {
            addFailure(run, stepId, QStringLiteral("write_failed"), writeError);
            run->shared->deps.bus->publish(QStringLiteral("tts_failed"),
                { { QStringLiteral("tutorial_id"), run->tutorialId }, { QStringLiteral("step"), stepId },
                    { QStringLiteral("reason"), QStringLiteral("write_failed") } });
            ++run->index;
            continueLater(run);
            return;
        }
        ttsStepDone(run, stepId, key, relPath, result.durationMs, result.chars, false);
        return;
    }
    const QString reason = services::tts::ttsErrorReason(result.kind);
    logWarning(QStringLiteral("step_tts · %1 · %2 · %3 · requests=%4")
                   .arg(run->tutorialId, stepId, reason)
                   .arg(result.requests));
    addFailure(run, stepId, reason, result.message);
    run->shared->deps.bus->publish(QStringLiteral("tts_failed"),
        { { QStringLiteral("tutorial_id"), run->tutorialId }, { QStringLiteral("step"), stepId },
            { QStringLiteral("reason"), reason }, { QStringLiteral("message"), result.message } });
    ++run->index;
    if (stopsRun(result.kind)) {
        run->fatalKind = result.kind;
        run->fatalMessage = result.message;
        run->stoppedReason = QStringLiteral("%1 — 后续步骤未合成（同样会失败）。%2").arg(reason, hintFor(result.kind));
        ttsFinish(run);
        return;
    }
    continueLater(run);
}

void ttsNext(const RunPtr& run)
{
    if (run->index >= run->stepIds.size()) {
        ttsFinish(run);
        return;
    }
    const int budget = run->shared->deps.ttsTimeoutMs > 0 ? run->shared->deps.ttsTimeoutMs : kDefaultBudgetMs;
    if (run->index > 0 && run->clock.elapsed() > budget) {
        run->stoppedReason = QStringLiteral("time_budget — 本次调用已跑 %1 秒，剩下的步骤请再调一次 step_tts")
                                 .arg(run->clock.elapsed() / 1000);
        ttsFinish(run);
        return;
    }
    const QString stepId = run->stepIds.at(run->index);
    const TutorialStore store = run->shared->store();
    LoadError error = LoadError::None;
    QString message;
    const std::optional<Tutorial> tutorial = store.load(run->tutorialId, &error, &message);
    const int index = tutorial ? tutorial->indexOfStep(stepId) : -1;
    if (index < 0) {
        addFailure(run, stepId, QStringLiteral("step_missing"), tutorial ? QStringLiteral("步骤已不存在") : message);
        ++run->index;
        continueLater(run);
        return;
    }
    const QString narration = tutorial->steps.at(index).narration.trimmed();
    if (narration.isEmpty()) {
        addFailure(run, stepId, QStringLiteral("no_narration"),
            QStringLiteral("这一步没有口播，先用 tutorial_update_step 填 narration"));
        ++run->index;
        continueLater(run);
        return;
    }
    const QString key = ttsCacheKey(narration, run->params.voice, run->params.speed, run->params.pitch);
    const QString relPath = relativeVoicePath(key);
    const qint64 cachedMs = cachedDurationMs(store.dirFor(run->tutorialId), relPath);
    if (cachedMs > 0) {
        ttsStepDone(run, stepId, key, relPath, cachedMs, services::tts::ttsCharCount(narration), true);
        return;
    }
    // A voice that could not be stored costs no request.
    const QString blocked = voiceTargetBlocked(store, store.dirFor(run->tutorialId) + QLatin1Char('/') + relPath);
    if (!blocked.isEmpty()) {
        addFailure(run, stepId, QStringLiteral("write_failed"), unsafeVoiceText(blocked));
        run->shared->deps.bus->publish(QStringLiteral("tts_failed"),
            { { QStringLiteral("tutorial_id"), run->tutorialId }, { QStringLiteral("step"), stepId },
                { QStringLiteral("reason"), QStringLiteral("write_failed") } });
        ++run->index;
        continueLater(run);
        return;
    }
    run->shared->deps.tts->synthesize(run->credentials, narration, run->params,
        [run, stepId, key, relPath](const TtsResult& result) { ttsSynthesized(run, stepId, key, relPath, result); });
}

} // namespace

QString ttsCacheKey(const QString& text, const QString& voice, double speed, double pitch)
{
    const QString material
        = QStringLiteral("v1|wav24000|%1|%2|%3|%4")
              .arg(voice, QString::number(speed, 'f', 3), QString::number(pitch, 'f', 3), text.trimmed());
    return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace {

void stepTtsWith(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done,
                 const VolcCredentials& credentials, bool keyringAnswered)
{
    const TutorialStore store = shared->store();
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    LoadError error = LoadError::None;
    QString message;
    const std::optional<Tutorial> tutorial = store.load(id, &error, &message);
    if (!tutorial)
        return done(loadFailure(error, message));

    QStringList stepIds;
    if (args.contains(QLatin1String("steps"))) {
        bool ok = false;
        const QStringList asked = stringArray(args.value(QLatin1String("steps")), &ok);
        if (!ok || asked.isEmpty())
            return done(invalid(QStringLiteral("steps 必须是非空的步骤 id 数组，如 [\"s1\",\"s2\"]")));
        for (const QString& stepId : asked) {
            if (tutorial->indexOfStep(stepId) < 0)
                return done(notFound(tutorial->unknownStepText(id, stepId)));
            if (!stepIds.contains(stepId))
                stepIds.append(stepId);
        }
    } else {
        for (const TutorialStep& step : tutorial->steps) {
            if (!step.narration.trimmed().isEmpty())
                stepIds.append(step.id);
        }
        if (stepIds.isEmpty())
            return done(invalid(QStringLiteral("这个教程没有带口播的步骤")));
    }
    if (shared->ttsActive.contains(id))
        return done(busy(QStringLiteral("tts_in_progress — 这个教程已有一个 step_tts 在跑，等它返回")));
    if (!shared->deps.tts)
        return done(failed(QStringLiteral("step_tts 不可用：这个 Orvanta 实例没有语音合成客户端")));

    if (!keyringAnswered) {
        return done(failed(QStringLiteral("tts_credentials_missing — 读不到本机凭据库（系统密钥环没有回应），"
                                          "配音凭据按未配置处理。请用户确认密钥环已解锁后再试")));
    }
    if (credentials.decryptFailed) {
        return done(failed(QStringLiteral("tts_credentials_missing — 设置里保存的配音凭据解不开（可能换了系统"
                                          "用户或拷来的配置）。请用户在「设置 → 配音」重新填写，不要重试")));
    }
    if (credentials.appId.isEmpty() || credentials.accessToken.isEmpty()) {
        return done(failed(QStringLiteral("tts_credentials_missing — 没有配置火山 TTS 的 AppID / Access Token。"
                                          "请用户在 Orvanta「设置 → 配音」填写后再试，不要重试")));
    }

    auto run = std::make_shared<TtsRun>();
    run->shared = shared;
    run->tutorialId = id;
    run->stepIds = stepIds;
    run->credentials = credentials;
    run->params.speed = tutorial->voice.speed;
    run->params.pitch = tutorial->voice.pitch;
    if (!tutorial->voice.voiceId.isEmpty()) {
        run->params.voice = tutorial->voice.voiceId;
        run->voiceSource = tutorial->extra.value(QLatin1String("voice_origin")).toString() == QLatin1String("style")
            ? QStringLiteral("style")
            : QStringLiteral("tutorial");
    } else if (!credentials.voiceId.isEmpty()) {
        run->params.voice = credentials.voiceId;
        run->voiceSource = credentials.source == services::tts::CredentialSource::Env ? QStringLiteral("env")
                                                                                      : QStringLiteral("settings");
    } else {
        run->params.voice = services::tts::VolcTtsClient::defaultVoice();
        run->voiceSource = QStringLiteral("default");
    }
    const QJsonObject style = tutorial->extra.value(QLatin1String("style")).toObject();
    if (!style.isEmpty()) {
        run->style = QJsonObject { { QStringLiteral("style_id"), style.value(QLatin1String("style_id")) },
            { QStringLiteral("source"), style.value(QLatin1String("source")) } };
    }

    // Refuse the whole call before anything is sent when it would be too large.
    int steps = 0;
    int chars = 0;
    int requests = 0;
    const QString dir = store.dirFor(id);
    for (const QString& stepId : std::as_const(stepIds)) {
        const QString narration = tutorial->steps.at(tutorial->indexOfStep(stepId)).narration.trimmed();
        if (narration.isEmpty())
            continue;
        const QString tooLong = narrationTooLong(QStringLiteral("步骤 %1").arg(stepId), narration);
        if (!tooLong.isEmpty())
            return done(invalid(tooLong + QStringLiteral("（先用 tutorial_update_step 改短）")));
        const QString key = ttsCacheKey(narration, run->params.voice, run->params.speed, run->params.pitch);
        if (cachedDurationMs(dir, relativeVoicePath(key)) > 0)
            continue;
        const QString blocked = voiceTargetBlocked(store, dir + QLatin1Char('/') + relativeVoicePath(key));
        if (!blocked.isEmpty())
            return done(unsafeReply(blocked, QStringLiteral("配音文件")));
        ++steps;
        chars += narrationLength(narration);
        requests += int(services::tts::splitForTts(narration, kChunkBytes).size());
    }
    if (chars > kMaxBatchChars || requests > kMaxBatchRequests) {
        return done(invalid(QStringLiteral("tts_batch_too_large — 这次要合成 %1 步、共 %2 字、预计 %3 个请求，"
                                           "超过单次上限（%4 字 / %5 个请求），一个请求都没发。请用 steps 分批调用")
                                .arg(steps)
                                .arg(chars)
                                .arg(requests)
                                .arg(kMaxBatchChars)
                                .arg(kMaxBatchRequests)));
    }

    run->requestsAtStart = shared->deps.tts->requestCount();
    run->reply = std::move(done);
    run->clock.start();
    shared->ttsActive.insert(id);
    if (credentials.source == services::tts::CredentialSource::Env)
        logWarning(QStringLiteral("step_tts · 使用环境变量里的火山凭据（开发 / 测试用途；正式使用请在设置里保存）"));
    logInfo(QStringLiteral("step_tts · %1 · steps=%2 · voice=%3 · client=%4")
                .arg(id)
                .arg(stepIds.size())
                .arg(services::tts::mask(run->params.voice), peerTextForLog(context.clientName)));
    ttsNext(run);
}

} // namespace

void stepTts(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done)
{
    if (shared->deps.ttsCredentials)
        return stepTtsWith(shared, context, args, std::move(done), shared->deps.ttsCredentials(), true);
    // The stored credentials are opened on the keyring's worker; the tool goes on with its
    // answer, and a keyring that does not answer in time counts as no credentials.
    services::tts::TtsCredentialCache::instance().fetch(
        nullptr, [shared, context, args, done = std::move(done)](const services::tts::TtsCredentialRead& read) {
            stepTtsWith(shared, context, args, done, read.credentials,
                        read.state != services::security::SecretState::Failed);
        });
}

} // namespace orvanta::mcp::tutorialtools
