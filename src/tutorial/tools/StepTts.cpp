/*
 * Runs the step_tts tool: it voices the steps of one tutorial in turn and answers with a single
 * reply. stepTts obtains credentials, stepTtsWith claims the tutorial in ttsActive and queues the
 * checks, and ttsStart builds the shared TtsRun. From there ttsNext queues a lookup,
 * ttsStepSettled reports the step or asks for a synthesis, and ttsSynthesized queues the storing,
 * which settles the step again. Each settled step advances the index until ttsFinish replies. A
 * path that ends the call has to release the claim as well.
 */
#include "tutorial/tools/StepTts.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "mcp/server/McpEventBus.h"
#include "speech/TtsCredentialCache.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/tools/StepTtsJobs.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTimer>

namespace orvanta::mcp::tutorialtools
{

using services::tts::TtsErrorKind;
using services::tts::TtsResult;
using services::tts::VolcCredentials;
using services::tts::VolcTtsParams;
using services::tutorial::runInTutorialOrder;

namespace
{

// Used when the host's ttsTimeoutMs is zero or negative.
constexpr int kDefaultBudgetMs = 120000;

// One step_tts call on the GUI thread: its steps one after another, each step's file work a job
// of the tutorial's order, the synthesis in between.
struct TtsRun {
    SharedPtr shared;
    TutorialStore store { QString() };
    QString tutorialId;
    QStringList stepIds;
    // The step in progress. It moves on once a step is settled, so from here to the end of stepIds
    // is what ttsFinish lists as remaining.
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

// These kinds concern the account or the connection rather than one step's text, so the next step
// would meet the same failure. Other kinds fail their own step and the run goes on.
bool stopsRun(TtsErrorKind kind)
{
    return kind == TtsErrorKind::CredentialsMissing || kind == TtsErrorKind::AuthFailed
        || kind == TtsErrorKind::RateLimited || kind == TtsErrorKind::Network;
}

// Goes through the event loop rather than calling ttsNext directly, so a long row of cached steps
// does not deepen the stack and other events get their turn. The client is the timer's context
// object: if it is destroyed first, the callback is dropped.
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
    // Released before any reply, so a caller that reacts to the reply with another step_tts is not
    // refused as busy.
    run->shared->ttsActive.remove(run->tutorialId);
    const int requests = run->shared->deps.tts->requestCount() - run->requestsAtStart;
    // An error reply is kept for a run that voiced nothing. If s1 was voiced and s2 hit a rate
    // limit, the reply is still a success carrying s1 in results, s2 in failed and a
    // stopped_reason.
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
    // Steps not yet tried: with s1 to s5 and index 3 this is s4 and s5. After a full run mid gives
    // an empty list and the field is left out.
    const QStringList remaining = run->stepIds.mid(run->index);
    if (!remaining.isEmpty())
        data.insert(QStringLiteral("remaining"), QJsonArray::fromStringList(remaining));
    if (!run->stoppedReason.isEmpty())
        data.insert(QStringLiteral("stopped_reason"), run->stoppedReason);
    run->reply(ToolReply::success(data));
}

void ttsSynthesized(const RunPtr& run, const QString& stepId, const TtsStepOutcome& look, const TtsResult& result);

// What a step's job found or did: reported, synthesized, or the run goes on.
void ttsStepSettled(const RunPtr& run, const QString& stepId, const TtsStepOutcome& outcome)
{
    switch (outcome.kind) {
    case TtsStepOutcome::Kind::Synthesize:
        // The index stays where it is, because the step is not settled until its voice is stored
        // or its synthesis fails.
        run->shared->deps.tts->synthesize(run->credentials, outcome.narration, run->params,
            [run, stepId, outcome](const TtsResult& result) { ttsSynthesized(run, stepId, outcome, result); });
        return;
    case TtsStepOutcome::Kind::Failed:
        addFailure(run, stepId, outcome.reason, outcome.message);
        if (outcome.announce) {
            run->shared->deps.bus->publish(QStringLiteral("tts_failed"),
                { { QStringLiteral("tutorial_id"), run->tutorialId }, { QStringLiteral("step"), stepId },
                    { QStringLiteral("reason"), outcome.reason } });
        }
        break;
    case TtsStepOutcome::Kind::Voiced:
        run->results.append(
            QJsonObject { { QStringLiteral("step"), stepId }, { QStringLiteral("voice_ms"), outcome.voiceMs },
                { QStringLiteral("chars"), outcome.chars }, { QStringLiteral("cached"), outcome.cached },
                { QStringLiteral("path"), outcome.path }, { QStringLiteral("word_timing"), outcome.wordTiming } });
        run->shared->deps.bus->publish(QStringLiteral("step_voiced"),
            { { QStringLiteral("tutorial_id"), run->tutorialId }, { QStringLiteral("step"), stepId },
                { QStringLiteral("voice_ms"), outcome.voiceMs }, { QStringLiteral("chars"), outcome.chars },
                { QStringLiteral("cached"), outcome.cached }, { QStringLiteral("index"), run->index + 1 },
                { QStringLiteral("total"), run->stepIds.size() } });
        break;
    }
    ++run->index;
    continueLater(run);
}

// Runs `job` for `stepId` in the tutorial's order and settles the step with what it found.
void inStepOrder(const RunPtr& run, const QString& stepId, std::function<TtsStepOutcome()> job)
{
    // The job works on the copies its own closure holds; the run itself is touched only in the
    // returned function, once the job's outcome is there.
    runInTutorialOrder(run->shared->deps.bus, run->tutorialId, [run, stepId, job = std::move(job)] {
        auto outcome = std::make_shared<TtsStepOutcome>(job());
        return std::function<void()>([run, stepId, outcome] { ttsStepSettled(run, stepId, *outcome); });
    });
}

void ttsSynthesized(const RunPtr& run, const QString& stepId, const TtsStepOutcome& look, const TtsResult& result)
{
    if (result.ok) {
        // The voice is written and given to the step as the tutorial is by then.
        inStepOrder(run, stepId,
            [store = run->store, id = run->tutorialId, stepId, key = look.key, relPath = look.relPath,
                params = run->params,
                result] { return storeTtsVoice(store, id, stepId, key, relPath, params, result); });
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
    // Advanced before the stop check, so the failing step appears in failed and remaining starts
    // with the one after it.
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
    // The index test lets a call try at least one step, so repeated calls make progress even with
    // a tiny budget. The clock is read between steps, so a synthesis already under way is not cut
    // off and the call can run past the budget.
    if (run->index > 0 && run->clock.elapsed() > budget) {
        run->stoppedReason = QStringLiteral("time_budget — 本次调用已跑 %1 秒，剩下的步骤请再调一次 step_tts")
                                 .arg(run->clock.elapsed() / 1000);
        ttsFinish(run);
        return;
    }
    const QString stepId = run->stepIds.at(run->index);
    inStepOrder(run, stepId, [store = run->store, id = run->tutorialId, stepId, params = run->params] {
        return lookUpTtsStep(store, id, stepId, params);
    });
}

// Starts the run the checks allowed, or answers their refusal and lets the tutorial go.
void ttsStart(const SharedPtr& shared, const CallContext& context, const TutorialStore& store, const QString& id,
    const VolcCredentials& credentials, const TtsPlan& plan, ToolReplyFn done)
{
    // The claim was taken before the checks ran, so a refusal has to give it back, or later calls
    // for this tutorial would be told it is busy.
    if (plan.refusal) {
        shared->ttsActive.remove(id);
        return done(*plan.refusal);
    }
    auto run = std::make_shared<TtsRun>();
    run->shared = shared;
    run->store = store;
    run->tutorialId = id;
    run->stepIds = plan.stepIds;
    run->credentials = credentials;
    run->params = plan.params;
    run->voiceSource = plan.voiceSource;
    run->style = plan.style;
    run->requestsAtStart = shared->deps.tts->requestCount();
    run->reply = std::move(done);
    run->clock.start();
    if (credentials.source == services::tts::CredentialSource::Env)
        logWarning(QStringLiteral("step_tts · 使用环境变量里的火山凭据（开发 / 测试用途；正式使用请在设置里保存）"));
    logInfo(QStringLiteral("step_tts · %1 · steps=%2 · voice=%3 · client=%4")
                .arg(id)
                .arg(plan.stepIds.size())
                .arg(services::tts::mask(run->params.voice), peerTextForLog(context.clientName)));
    ttsNext(run);
}

void stepTtsWith(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done,
    const VolcCredentials& credentials, bool keyringAnswered)
{
    const QString id = args.value(QLatin1String("tutorial_id")).toString();
    // Check and claim happen together, before the job is queued; a second call arriving while the
    // first waits for its turn is therefore refused.
    if (shared->ttsActive.contains(id))
        return done(busy(QStringLiteral("tts_in_progress — 这个教程已有一个 step_tts 在跑，等它返回")));
    // From its checks on, the call keeps the tutorial's narrations and voice still (busy rules).
    shared->ttsActive.insert(id);
    const TutorialStore store = shared->store();
    runInTutorialOrder(shared->deps.bus, id,
        [shared, context, store, id, args, credentials, keyringAnswered, hasClient = shared->deps.tts != nullptr,
            done = std::move(done)]() -> std::function<void()> {
            auto plan = std::make_shared<TtsPlan>(planTts(store, args, credentials, hasClient, keyringAnswered));
            return [shared, context, store, id, credentials, plan, done] {
                ttsStart(shared, context, store, id, credentials, *plan, done);
            };
        });
}

} // namespace

// Trimming here lets callers pass the narration as stored or already trimmed. Speeds 1.0 and
// 1.0004 both become "1.000" and share a key. The four values go into one arg call, so a text
// containing "%1" is hashed as written instead of being expanded. A change to this layout gives
// each text a new key and leaves existing voice files unmatched.
QString ttsCacheKey(const QString& text, const QString& voice, double speed, double pitch)
{
    const QString material
        = QStringLiteral("v1|wav24000|%1|%2|%3|%4")
              .arg(voice, QString::number(speed, 'f', 3), QString::number(pitch, 'f', 3), text.trimmed());
    return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void stepTts(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done)
{
    // Credentials supplied by the host skip the keyring, hence the true for keyringAnswered.
    if (shared->deps.ttsCredentials)
        return stepTtsWith(shared, context, args, std::move(done), shared->deps.ttsCredentials(), true);
    // The stored credentials are opened on the keyring's worker; the tool goes on with its
    // answer, and a keyring that does not answer in time counts as no credentials.
    services::tts::TtsCredentialCache::instance().fetch(
        nullptr, [shared, context, args, done = std::move(done)](const services::tts::TtsCredentialRead& read) {
            // Only a Failed read counts as no answer; any other state goes on, and planTts judges
            // the credentials themselves.
            stepTtsWith(
                shared, context, args, done, read.credentials, read.state != services::security::SecretState::Failed);
        });
}

} // namespace orvanta::mcp::tutorialtools
