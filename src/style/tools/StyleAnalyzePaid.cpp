// style_analyze's last rung: paid recognition of library works that have no free transcript,
// behind the shared switch of paid cloud speech, the transcriber's availability and the
// caller's cost ceiling. The call is answered by whichever comes first: the transcriber's
// completion or the time-out; the transcripts reach the cache either way.

#include "style/tools/StyleAnalyzePlan.h"

#include "core/Logger.h"
#include "style/StyleAnalysis.h"
#include "style/TranscriptCache.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QTimer>

#include <cmath>
#include <memory>

namespace orvanta::mcp
{

using services::style::AnalyzeSource;
using services::style::TranscriptCache;

namespace
{

const char kFree[] = "免费的做法：用 Quillmoor get_transcript 取平台字幕、或给视频配同名 .srt，再以 subtitle_files 调";

// Who answers the call: the completion or the time-out, whichever sets `done` first. The
// timer lives as long as the completion does.
struct Pending {
    // A plain bool without a lock, so the completion and the time-out have to run on the same
    // thread.
    bool done = false;
    QTimer timer;
};

QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Rounded up to whole fen; the tolerance keeps 2.53 from reading as 2.5300000001 → 2.54.
double roundUpToFen(double yuan)
{
    // Works in fen: 2.531 yuan is 253.1 fen, which rounds up to 254 and gives 2.54. An excess of
    // less than 1e-9 fen is taken as rounding noise and adds nothing.
    return std::ceil(yuan * 100 - 1e-9) / 100;
}

} // namespace

// Passes four gates in order: the capability switch, a transcriber being present, its availability
// and the cost ceiling. A refusal replies and returns before a job is submitted. After the gates,
// the time-out and the completion each hold a copy of `reply`, and Pending decides which of them
// may use it.
void transcribeCandidates(const std::shared_ptr<const StyleToolsShared>& shared, AnalyzePlan plan,
    const QString& instructor, double maxCost, const CallContext& context, ToolReplyFn reply)
{
    const StyleToolDeps& deps = shared->deps;
    const StyleTranscriber& transcriber = deps.transcriber;
    qint64 totalMs = 0;
    // A negative duration counts as 0, so it cannot lower the total of the other works.
    for (const AsrCandidate& candidate : std::as_const(plan.candidates))
        totalMs += std::max<qint64>(candidate.durationMs, 0);
    const double rate = transcriber.ratePerHourYuan ? transcriber.ratePerHourYuan() : 0;
    const QString engine = transcriber.engineName ? transcriber.engineName() : QString();
    // Rounded before the ceiling is checked, so the amount shown in a refusal is one the caller
    // can send back: 2.531 is shown as 2.54, and a max_cost of 2.54 then passes.
    const double cost = roundUpToFen(services::style::estimateAsrCostYuan(totalMs, rate));
    const QString costText = QString::number(cost, 'f', 2);
    // Minutes are rounded to one decimal by counting tenths: 754000 ms / 6000 is 125.67, which
    // rounds to 126 and reads as 12.6.
    const QString summary
        = QStringLiteral("识别 %1 条共 %2 分钟预计 ¥%3（%4 ¥%5/小时）")
              .arg(plan.candidates.size())
              .arg(shortest(std::round(double(totalMs) / 6000) / 10), costText, engine, shortest(rate));
    const QString free = QString::fromUtf8(kFree);
    QJsonObject asr { { "used", true }, { "engine", engine }, { "items", int(plan.candidates.size()) },
        { "duration_s", std::round(double(totalMs) / 100) / 10 }, { "rate_per_hour_yuan", rate },
        { "estimated_cost_yuan", cost } };

    const McpCapabilities caps = deps.capabilities ? deps.capabilities() : McpCapabilities();
    if (!caps.allows(Capability::Tts)) {
        reply(ToolReply::failure(ErrorCode::Denied,
            QStringLiteral("asr_not_allowed — 这些来源没有字幕，需要计费识别（%1）；计费的云语音服务（配音 / "
                           "识别）共用「%2」开关，现在关着。请把开关名转告用户。%3")
                .arg(summary, capabilitySwitchName(Capability::Tts), free)));
        return;
    }
    if (!transcriber.transcribe) {
        reply(ToolReply::failure(
            ErrorCode::Error, QStringLiteral("asr_unavailable — 这个版本不支持识别，请改用字幕文件")));
        return;
    }
    // The callback returns the reason recognition cannot run; an empty text, or no callback, lets
    // the call go on.
    if (const QString why = transcriber.availability ? transcriber.availability() : QString(); !why.isEmpty()) {
        reply(ToolReply::failure(
            ErrorCode::Error, QStringLiteral("asr_unavailable — %1。配好后%2；%3").arg(why, summary, free)));
        return;
    }
    // The small slack lets a ceiling equal to the cost pass despite floating-point noise. With
    // max_cost left at 0, a cost of one fen or more is refused.
    if (cost > maxCost + 0.000000001) {
        reply(ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("asr_cost_exceeds_max — 这些来源没有字幕，%1，超过 max_cost ¥%2，一个请求都没发。%3；"
                           "确要识别：先征得用户同意，再传 max_cost ≥ %4")
                .arg(summary, QString::number(maxCost, 'f', 2), free, costText)));
        return;
    }

    QList<StyleTranscribeJob> jobs;
    for (const AsrCandidate& candidate : std::as_const(plan.candidates))
        jobs.append(StyleTranscribeJob { candidate.workId, candidate.path, candidate.durationMs });
    const auto pending = std::make_shared<Pending>();
    pending->timer.setSingleShot(true);
    // The timer is a member of Pending, so a shared pointer captured here would form a cycle and
    // keep both alive for good. The weak one lets them go with the completion.
    QObject::connect(&pending->timer, &QTimer::timeout, [weak = std::weak_ptr<Pending>(pending), reply] {
        const std::shared_ptr<Pending> alive = weak.lock();
        if (!alive || alive->done)
            return;
        alive->done = true;
        reply(ToolReply::failure(ErrorCode::Busy,
            QStringLiteral(
                "asr_in_progress — 识别还没完成（已提交，后台继续）。完成后结果进转写缓存：过几分钟用同样参数再调 "
                "style_analyze，命中缓存不再计费")));
    });
    // Started before the jobs are submitted, so that a completion arriving at once finds a running
    // timer to stop. A setting of 0 or less means the default of 300000 ms.
    pending->timer.start(deps.analyzeTimeoutMs > 0 ? deps.analyzeTimeoutMs : kDefaultAnalyzeTimeoutMs);
    const QString root = deps.stylesRoot();
    logInfo(QStringLiteral("style_analyze · 计费识别 %1 条 · %2s · 预计 ¥%3 · client=%4")
                .arg(jobs.size())
                .arg(totalMs / 1000)
                .arg(costText, context.clientName));

    // Owns what it needs after this function has returned: `shared` keeps the dependencies alive,
    // `pending` keeps the timer alive, and the plan is moved in, which is why the jobs are built
    // first. It is mutable because it adds to the plan and to `asr`.
    auto completion = [shared, pending, reply, plan = std::move(plan), instructor, asr, root, context](
                          const QList<StyleTranscribeOutcome>& outcomes) mutable {
        // The same folder and root that styleAnalyze gives gatherFiles, so a later call finds
        // these entries. With the parent as root, the styles folder itself may not be a link
        // either.
        TranscriptCache cache(root + QStringLiteral("/_cache"), kTranscriptCacheCap, QFileInfo(root).absolutePath());
        QJsonArray failed;
        for (const StyleTranscribeOutcome& outcome : outcomes) {
            // Outcomes are matched by work id, not by position, so their order does not matter and
            // an unknown id is ignored.
            const auto candidate = std::find_if(plan.candidates.cbegin(), plan.candidates.cend(),
                [&](const AsrCandidate& c) { return c.workId == outcome.workId; });
            if (candidate == plan.candidates.cend())
                continue;
            // A success without cues counts as a failure, since it leaves nothing to analyse.
            if (!outcome.ok || outcome.cues.isEmpty()) {
                failed.append(QJsonObject { { "work_id", outcome.workId },
                    { "reason", outcome.error.isEmpty() ? QStringLiteral("没有识别出内容") : outcome.error } });
                continue;
            }
            QString error;
            // A failed write costs only the later cache hit: it becomes a warning, and the cues
            // are still analysed in this call.
            if (!cache.put(TranscriptCache::keyFor(candidate->path), candidate->path, outcome.cues, &error)
                && !error.isEmpty())
                plan.warnings.append(QStringLiteral("转写没进缓存：%1").arg(error));
            plan.sources.append(AnalyzeSource { candidate->kind, candidate->path, candidate->title,
                QStringLiteral("asr"), {}, candidate->workId, outcome.cues });
        }
        // Checked only after the loop, so that late results are stored even though the call has
        // had its answer.
        if (pending->done)
            return; // answered by the time-out; the cache now serves the next call
        pending->done = true;
        pending->timer.stop();
        if (!failed.isEmpty())
            asr.insert(QStringLiteral("failed"), failed);
        // Some failed works do not fail the call; they are listed under "failed" beside the
        // analysis. Only when no work gave cues is the whole call an error.
        if (plan.sources.isEmpty()) {
            reply(ToolReply::failure(ErrorCode::Error,
                QStringLiteral("asr_failed — 识别没有得到可分析的内容：%1")
                    .arg(QString::fromUtf8(QJsonDocument(failed).toJson(QJsonDocument::Compact)))));
            return;
        }
        // Starts a new watched run with its own deadline, because the first run ended when
        // decide() handed over the reply.
        replyAnalyzed(*shared, std::move(plan), instructor, asr, context, reply);
    };
    transcriber.transcribe(jobs, std::move(completion));
}

} // namespace orvanta::mcp
