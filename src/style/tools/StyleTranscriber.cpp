/*
 * Runs library recordings through the batch recognition service and hands back their subtitle
 * lines. The callables made here share one service through a guarded pointer, and read credentials
 * and switches anew at each call, so changed settings take effect without rebuilding them. A
 * transcription starts one batch, waits for its finished signal, then reads the lines from the
 * database, since the batch summary is used only for each item's stage and message. The service
 * takes one batch at a time, so both the availability check and the start itself refuse while it
 * is running.
 */
#include "style/tools/StyleTranscriber.h"

#include "database/Subtitle.h"
#include "speech/BatchAsrManager.h"
#include "speech/BatchAsrService.h"
#include "speech/SecretCache.h"

#include <QPointer>

#include <memory>

namespace orvanta
{
namespace
{

using services::asr::BatchAsrCredentials;
using services::asr::BatchAsrEngine;
using services::asr::BatchAsrManager;
using services::asr::BatchAsrService;
using services::asr::BatchAsrSkipReason;
using services::asr::BatchAsrStage;
using services::asr::BatchAsrSummary;

using Done = std::function<void(const QList<mcp::StyleTranscribeOutcome>&)>;

// Gives each job a failed outcome with the same message, in job order, and calls `done` before
// returning, so the caller must be ready for an answer inside its own call.
void failAll(const QList<mcp::StyleTranscribeJob>& jobs, const QString& message, const Done& done)
{
    QList<mcp::StyleTranscribeOutcome> outcomes;
    for (const mcp::StyleTranscribeJob& job : jobs)
        outcomes.append(mcp::StyleTranscribeOutcome { job.workId, false, message, {} });
    done(outcomes);
}

// The recording's stored lines, the edited text preferred; blank lines left out.
QList<services::style::Cue> storedCues(int recordingId)
{
    QList<services::style::Cue> cues;
    for (const database::Subtitle& row : database::Subtitle::findByRecording(recordingId)) {
        const QString text = row.polishedText.isEmpty() ? row.rawText : row.polishedText;
        if (!text.trimmed().isEmpty())
            cues.append(services::style::Cue { row.startMs, row.endMs, text });
    }
    return cues;
}

// Turns the batch result into outcomes, one for each item of the summary. The item's message is
// kept even on success, so `ok` decides and not an empty error.
QList<mcp::StyleTranscribeOutcome> outcomesOf(const BatchAsrSummary& summary)
{
    QList<mcp::StyleTranscribeOutcome> outcomes;
    for (const auto& item : summary.items) {
        mcp::StyleTranscribeOutcome outcome { item.recordingId, false, item.message, {} };
        // A recording skipped because it already has subtitles is as good as a finished one: its
        // lines are in the database. Other skips and failures bring no cues.
        const bool usable = item.stage == BatchAsrStage::Done
            || (item.stage == BatchAsrStage::Skipped && item.skipReason == BatchAsrSkipReason::HasSubtitles);
        if (usable) {
            outcome.cues = storedCues(item.recordingId);
            // A finished item without a single non-blank line still counts as failed.
            outcome.ok = !outcome.cues.isEmpty();
        }
        outcomes.append(outcome);
    }
    return outcomes;
}

} // namespace

mcp::StyleTranscriber makeStyleTranscriber(QObject* parent)
{
    const QPointer<BatchAsrService> service = new BatchAsrService(parent);
    // The credentials are what the keyring last answered: asked in the background now, and
    // again at every availability check, so that nothing here waits on it.
    const auto askKeyring = [](bool again) {
        auto& cache = services::security::SecretCache::instance();
        for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" }) {
            if (again)
                cache.refresh(QLatin1String(key));
            else
                cache.request(QLatin1String(key));
        }
    };
    askKeyring(false);
    mcp::StyleTranscriber transcriber;
    // Each check returns the first obstacle found, as text for the user; an empty string means
    // ready. The keyring is asked on each call, so a later try can see a newer answer.
    transcriber.availability = [service, askKeyring]() -> QString {
        askKeyring(true);
        if (!service)
            return QStringLiteral("识别服务已关闭");
        if (service->isRunning())
            return QStringLiteral("识别正忙（上一批还在跑），稍后再试");
        // Right after start-up the keyring may not have answered yet: say so rather than that
        // no key is stored.
        auto& cache = services::security::SecretCache::instance();
        for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" }) {
            if (cache.entry(QLatin1String(key)).state == services::security::SecretState::Checking)
                return QStringLiteral("系统密钥环尚未回应，稍后再试");
        }
        const auto readiness = BatchAsrService::evaluateAvailability(
            BatchAsrManager::loadCredentials(), BatchAsrManager::localOnlyMode());
        return readiness.usable ? QString() : readiness.detail;
    };
    // With the realtime fallback on, a flash batch may be charged at either rate, so the higher
    // one is given. 3600000 ms is one hour, which makes the estimate an hourly rate: 2 yuan for
    // flash and 3 for realtime give 3.
    transcriber.ratePerHourYuan = []() {
        const BatchAsrEngine engine = BatchAsrManager::loadCredentials().engine;
        double rate = BatchAsrService::ratePerHourYuan(engine);
        if (engine == BatchAsrEngine::AliyunFlash && BatchAsrManager::realtimeFallbackEnabled())
            rate = std::max(rate, BatchAsrService::estimateRealtimeCostYuan(3600000));
        return rate;
    };
    transcriber.engineName
        = []() { return BatchAsrService::engineDisplayName(BatchAsrManager::loadCredentials().engine); };
    transcriber.transcribe = [service](const QList<mcp::StyleTranscribeJob>& jobs, const Done& done) {
        // Checked again here, because a batch may have started or the service may have gone since
        // the caller asked for availability.
        if (!service || service->isRunning()) {
            failAll(jobs, QStringLiteral("识别正忙（上一批还在跑）"), done);
            return;
        }
        service->setCredentials(BatchAsrManager::loadCredentials());
        service->setLocalOnlyMode(BatchAsrManager::localOnlyMode());
        service->setRealtimeFallbackEnabled(BatchAsrManager::realtimeFallbackEnabled());
        QList<int> ids;
        for (const mcp::StyleTranscribeJob& job : jobs)
            ids.append(job.workId);
        // The handle sits on the heap because the lambda needs it to disconnect itself, yet it is
        // assigned only when connect() returns.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(service.data(), &BatchAsrService::batchFinished, service.data(),
            [connection, done](const BatchAsrSummary& summary) {
                // Makes the connection good for one batch; left in place, it would call this
                // `done` again when a later batch finishes.
                QObject::disconnect(*connection);
                done(outcomesOf(summary));
            });
        // Started only after connecting, so that even a batch that finishes during start() is
        // heard.
        const auto started = service->start(ids, false);
        if (!started.ok) {
            // No batch of this call will finish, so the connection has to go before the failure is
            // reported; otherwise the next batch would answer this caller a second time.
            QObject::disconnect(*connection);
            failAll(jobs, started.message, done);
        }
    };
    return transcriber;
}

} // namespace orvanta
