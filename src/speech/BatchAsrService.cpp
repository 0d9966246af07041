/*
 * Runs a batch of recordings through speech recognition and stores the sentences as subtitles.
 * start() queues the ids and posts pump(), which starts jobs up to the concurrency limit; a job
 * passes through preflight, audio extraction, cutting if long, recognition segment by segment, and
 * writing. Its callbacks carry the recording id and look the job up again, so a late one finds
 * nothing once the job has left m_jobs. An item's end posts another pump, and the pump that finds
 * no pending ids and no jobs sends the summary. A finding that the flash recogniser is unavailable
 * is shared by the whole batch.
 */
#include "speech/BatchAsrService.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "database/Subtitle.h"
#include "fs/PoolJob.h"
#include "speech/AliyunTokenService.h"
#include "speech/AudioExtractor.h"
#include "speech/DashScopeFiletransClient.h"
#include "speech/FlashRecognizerClient.h"
#include "speech/RealtimeFileProvider.h"
#include "speech/SegmentPlanner.h"
#include "speech/SilenceDetector.h"
#include "speech/SubtitleExporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace orvanta::services::asr
{

namespace
{

QString batchText(const char* text)
{
    return QCoreApplication::translate("BatchAsrService", text);
}

QString fallbackAdvice()
{
    return batchText("极速版不可用，且设置里的「极速版不可用时自动改用实时识别」已关闭。要继续识别，请在「ASR "
                     "设置」里打开该选项后重试。");
}

// Service texts inside a message: one log line, bounded.
QString shownText(const QString& text)
{
    return boundedPeerText(text, 400);
}

QString cancelledText()
{
    return batchText("已取消");
}

// Removes a slice of an extraction's folder on the pool, in the folder's order: a slice holds up
// to 30 minutes of audio (58 MB), and on a disk busy with other writes even its unlink waits.
void removeSlice(const QString& folder, const QString& slice)
{
    // The task captures the path alone, so it touches neither the service nor the job, which may
    // both have gone by the time its turn comes.
    fs::runOnPoolInOrder(nullptr, AudioExtractor::tempFolderOrder(folder), [slice]() -> fs::PoolAnswer {
        QFile::remove(slice);
        return {};
    });
}

BatchAsrItemStatus freshStatus(int id, BatchAsrStage stage)
{
    BatchAsrItemStatus status;
    status.recordingId = id;
    status.stage = stage;
    return status;
}

} // namespace

BatchAsrService::BatchAsrService(QObject* parent)
    : QObject(parent)
    , m_tokenService(new AliyunTokenService(this))
{
    registerBatchAsrMetaTypes();
    // The factories read the credentials and overrides when they are called, so a provider made
    // later in a batch gets the values set by then.
    m_providerFactory = [this] { return makeDefaultProvider(); };
    m_fallbackFactory = [this] { return makeFallbackProvider(); };
}

BatchAsrService::~BatchAsrService()
{
    // Both objects are children of the service, but the base class would delete them after the
    // service's own members are gone. Deleting them here ends their work while those members still
    // exist.
    for (const JobPtr& j : std::as_const(m_jobs)) {
        delete j->provider.data();
        delete j->extractor.data(); // waits for its worker
    }
}

void BatchAsrService::setCredentials(const BatchAsrCredentials& credentials)
{
    m_credentials = credentials;
    // The token service is shared, so new keys reach providers already at work, while the app key
    // and address copied into such a provider stay as they were.
    m_tokenService->setCredentials(credentials.accessKeyId, credentials.accessKeySecret);
    m_tokenService->applyEndpoints(aliyunNlsEndpoints(credentials.region, credentials.endpoint));
}

void BatchAsrService::setMaxConcurrent(int n)
{
    // A request for 0 gives 1 and one for 8 gives 3. pump() reads the limit on each pass, so
    // lowering it during a batch stops no running job; it holds back new ones.
    m_maxConcurrent = std::clamp(n, 1, 3);
}

AsrReadiness BatchAsrService::availability() const
{
    return evaluateAvailability(m_credentials, m_localOnlyMode);
}

// Builds the provider for the configured engine from the current credentials; an address override,
// when set, wins over the usual one. The provider has no parent yet: attachProvider gives it one.
std::unique_ptr<IBatchAsrProvider> BatchAsrService::makeDefaultProvider() const
{
    if (m_credentials.engine == BatchAsrEngine::DashScopeFiletrans) {
        auto client = std::make_unique<DashScopeFiletransClient>();
        // loadCredentials keeps the key exactly as read, so surrounding blanks are dropped here
        // before use.
        client->apiKey = m_credentials.dashScopeApiKey.trimmed();
        client->contextText = DashScopeFiletransClient::normalizeContext(m_credentials.contextText);
        if (!m_dashScopeUrlOverride.isEmpty())
            client->baseUrl = m_dashScopeUrlOverride;
        return client;
    }
    auto client = std::make_unique<FlashRecognizerClient>(m_tokenService);
    client->appKey = m_credentials.appKey;
    client->endpoint = !m_flashUrlOverride.isEmpty()
        ? m_flashUrlOverride
        : aliyunNlsEndpoints(m_credentials.region, m_credentials.endpoint).flashRecognizerUrl;
    return client;
}

std::unique_ptr<IBatchAsrProvider> BatchAsrService::makeFallbackProvider() const
{
    auto provider = std::make_unique<RealtimeFileProvider>(m_tokenService);
    provider->appKey = m_credentials.appKey;
    provider->gatewayUrl = !m_realtimeGatewayOverride.isEmpty()
        ? m_realtimeGatewayOverride
        : aliyunNlsEndpoints(m_credentials.region, m_credentials.endpoint).gatewayUrl;
    if (m_realtimeSpeed > 0)
        provider->replaySpeed = m_realtimeSpeed;
    return provider;
}

// The refusals come before any member is changed, so a refused call leaves a running batch and the
// previous state untouched.
BatchAsrStartResult BatchAsrService::start(const QList<int>& ids, bool replaceExisting)
{
    if (m_running)
        return { false, batchText("已有一批录音正在识别，请等它结束或先取消") };
    const AsrReadiness readiness = availability();
    if (!readiness.usable)
        return { false, readiness.detail };
    QList<int> distinct;
    for (int id : ids) {
        // Jobs and final statuses are keyed by recording id, so an id may appear once in a batch.
        // The first mention sets the order: 7, 9, 7 becomes 7, 9.
        if (!distinct.contains(id))
            distinct << id;
    }
    if (distinct.isEmpty())
        return { false, batchText("没有可处理的录制") };

    // The finding about the flash recogniser holds for one batch; the next one tries it afresh.
    m_flashUnavailable = false;
    m_flashUnavailableMessage.clear();
    m_flashUnavailableError = BatchAsrError::None;
    m_running = true;
    m_cancelRequested = false;
    m_replaceExisting = replaceExisting;
    m_batchOrder = distinct;
    m_pending = distinct;
    m_finalStatuses.clear();
    m_jobs.clear();
    for (int id : distinct)
        emit itemChanged(freshStatus(id, BatchAsrStage::Queued));
    logInfo(QStringLiteral("BatchAsrService: 开始批量识别 · %1 条 · 并发 %2 · 替换已有字幕=%3")
                .arg(distinct.size())
                .arg(m_maxConcurrent)
                .arg(replaceExisting ? QStringLiteral("是") : QStringLiteral("否")));
    // The pump is queued, so the caller has its result before the first job starts, and before
    // batchFinished even if every item is skipped at once.
    schedulePump();
    return { true, QString() };
}

void BatchAsrService::cancel()
{
    if (!m_running || m_cancelRequested)
        return;
    m_cancelRequested = true;
    logInfo(QStringLiteral("BatchAsrService: 取消整批"));
    // The list is emptied before the loop because finalizeUnstarted emits signals, and a slot
    // should already see nothing pending.
    const QList<int> pending = std::exchange(m_pending, {});
    for (int id : pending)
        finalizeUnstarted(id, BatchAsrStage::Cancelled, cancelledText(), BatchAsrSkipReason::None, BatchAsrError::None);
    for (const JobPtr& j : std::as_const(m_jobs)) {
        // A job may be between steps, with its slice still being cut and its provider idle. The
        // flag lets the next callback end it as cancelled where there is no extraction or request
        // to stop.
        j->cancelled = true;
        if (j->extractor)
            j->extractor->cancel();
        if (j->provider && j->provider->isBusy())
            j->provider->cancel();
    }
    schedulePump();
}

// Merges requests: three items ending in one go ask three times but post one pump. Queueing also
// lets the code that ended an item unwind before new jobs start.
void BatchAsrService::schedulePump()
{
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QMetaObject::invokeMethod(this, &BatchAsrService::pump, Qt::QueuedConnection);
}

void BatchAsrService::pump()
{
    // Cleared before any job starts, because an item that ends inside the loop below must be able
    // to ask for another pump.
    m_pumpScheduled = false;
    // A pump asked for inside the loop can arrive after the batch has ended, and then has nothing
    // to do.
    if (!m_running)
        return;
    // An item that is skipped or fails at once never enters m_jobs and takes no slot. With a limit
    // of 2 and 4, 5, 6 pending, a skipped 4 lets 5 and 6 both start in this pass.
    while (!m_cancelRequested && m_jobs.size() < m_maxConcurrent && !m_pending.isEmpty())
        startJob(m_pending.takeFirst());
    if (m_pending.isEmpty() && m_jobs.isEmpty())
        finishBatch();
}

void BatchAsrService::startJob(int id)
{
    emit itemChanged(freshStatus(id, BatchAsrStage::Preflight));
    const PreflightResult check = preflight(id, m_replaceExisting);
    if (check.reason != BatchAsrSkipReason::None) {
        finalizeUnstarted(id, BatchAsrStage::Skipped, skipReasonText(check.reason), check.reason, BatchAsrError::None);
        return;
    }
    // With the flash recogniser known to be unavailable and no fallback allowed, the item fails
    // here, before time is spent on extracting its audio.
    if (m_flashUnavailable && !m_realtimeFallbackEnabled) {
        finalizeUnstarted(id, BatchAsrStage::Failed, m_flashUnavailableMessage + QLatin1Char('\n') + fallbackAdvice(),
            BatchAsrSkipReason::None, m_flashUnavailableError);
        return;
    }

    auto j = std::make_shared<Job>();
    j->recordingId = id;
    j->status = freshStatus(id, BatchAsrStage::Extracting);
    j->videoPath = check.videoPath;
    // The job must be in the map before extraction starts, since the callbacks find it there by
    // id.
    m_jobs.insert(id, j);
    emit itemChanged(j->status);

    auto* extractor = new AudioExtractor(this);
    extractor->tempRoot = m_tempRoot;
    j->extractor = extractor;
    // Captures the id, not the job, so the connection doesn't keep the job and its temporary
    // folder alive. The stage test drops progress that arrives after extraction is over.
    connect(extractor, &AudioExtractor::progressChanged, this, [this, id](double fraction) {
        const JobPtr current = job(id);
        if (current && current->status.stage == BatchAsrStage::Extracting) {
            current->status.extractProgress = fraction;
            emit itemChanged(current->status);
        }
    });
    connect(extractor, &AudioExtractor::finished, this,
        [this, id](const AudioExtractResult& result) { onExtracted(id, result); });
    // No finished() follows an extraction that did not start, so the job is ended here; otherwise
    // it would hold its slot and the batch would not end.
    if (!extractor->extractAsync(j->videoPath))
        finalize(id, BatchAsrStage::Failed, batchText("无法启动音频抽取"));
}

// Takes over when extraction ends: sorts out the failures, plans the segments, picks the provider
// and starts the first segment.
void BatchAsrService::onExtracted(int id, const AudioExtractResult& result)
{
    const JobPtr j = job(id);
    if (!j)
        return;
    // This runs inside the extractor's own signal, so it is deleted later, not now. Clearing the
    // pointer keeps cancel() and finalize() from using it again.
    if (j->extractor)
        j->extractor->deleteLater();
    j->extractor.clear();

    // A cancel that came too late to stop the extraction still wins over a good result.
    if (j->cancelled || result.status == AudioExtractResult::Cancelled) {
        finalize(id, BatchAsrStage::Cancelled, cancelledText());
        return;
    }
    if (result.status == AudioExtractResult::NoAudio) {
        finalize(id, BatchAsrStage::Skipped, skipReasonText(BatchAsrSkipReason::NoAudioTrack), BatchAsrError::None,
            BatchAsrSkipReason::NoAudioTrack);
        return;
    }
    if (result.status != AudioExtractResult::Ok) {
        finalize(id, BatchAsrStage::Failed, batchText("抽取音频失败：%1").arg(result.message));
        return;
    }

    // The job's copy of the result keeps the temporary folder, and the WAV in it, in being while
    // segments are cut and recognised.
    j->extract = result;
    j->status.audioMs = result.durationMs;
    // Audio exactly as long as the limit stays in one piece. With a limit of 1 800 000 ms, 1 800
    // 000 ms gives the single span 0 to 1 800 000, and one millisecond more goes to planSegments
    // with the silences found.
    if (result.durationMs > m_segmentOptions.maxSegmentMs) {
        const QList<cut::SilenceRegion> silences = cut::SilenceDetector::detectSilenceRegions(
            result.envelopeDb, result.envelopeWindowMs, cut::SilenceDetector::Options {});
        j->segments = planSegments(result.durationMs, silences, m_segmentOptions);
    } else {
        j->segments = { AudioSegmentSpan { 0, result.durationMs } };
    }
    // The envelope has served its purpose once the segments are planned; at one value per 50 ms an
    // hour holds 72 000 of them.
    j->extract.envelopeDb.clear();
    j->segmentIndex = 0;
    j->status.segmentIndex = 0;
    j->status.segmentCount = int(j->segments.size());
    logInfo(QStringLiteral("BatchAsrService: id=%1 音频 %2ms → %3 段")
                .arg(id)
                .arg(result.durationMs)
                .arg(j->segments.size()));

    // Another job may have found the flash recogniser unavailable while this one was extracting.
    // With the fallback on, this job goes straight to the realtime channel; with it off, it still
    // makes its own attempt.
    const bool realtime = m_flashUnavailable && m_realtimeFallbackEnabled;
    const ProviderFactory& factory = realtime ? m_fallbackFactory : m_providerFactory;
    std::unique_ptr<IBatchAsrProvider> provider = factory ? factory() : nullptr;
    if (!provider) {
        finalize(id, BatchAsrStage::Failed, batchText("无法创建识别引擎"));
        return;
    }
    attachProvider(id, std::move(provider), realtime);
    if (realtime)
        logInfo(QStringLiteral("BatchAsrService: id=%1 本批极速版已判定不可用，直接走实时通道").arg(id));
    j->status.stage = BatchAsrStage::Recognizing;
    recognizeNext(id);
}

void BatchAsrService::attachProvider(int id, std::unique_ptr<IBatchAsrProvider> provider, bool realtime)
{
    const JobPtr j = job(id);
    if (!j)
        return; // the provider goes with the unique pointer
    // Ownership passes from the unique pointer to the service as QObject parent. finalize() or
    // switchToRealtime() deletes the provider earlier, when the job is done with it.
    IBatchAsrProvider* p = provider.release();
    p->setParent(this);
    j->provider = p;
    j->providerId = p->providerId();
    j->status.providerId = j->providerId;
    j->realtime = realtime;
    if (realtime)
        j->status.realtime = true;
    // The provider is captured too, so that a callback can tell whether it comes from the job's
    // present provider or from one since replaced.
    connect(p, &IBatchAsrProvider::finished, this,
        [this, id, p](const BatchAsrResult& result) { onSegmentFinished(id, p, result); });
    connect(p, &IBatchAsrProvider::progressChanged, this,
        [this, id, p](double fraction) { onSegmentProgress(id, p, fraction); });
}

// One step of the loop over a job's segments: onSegmentFinished raises the index and calls it
// again, until the index reaches the number of segments and the results are written.
void BatchAsrService::recognizeNext(int id)
{
    const JobPtr j = job(id);
    if (!j)
        return;
    if (j->cancelled) {
        finalize(id, BatchAsrStage::Cancelled, cancelledText());
        return;
    }
    if (j->segmentIndex >= j->segments.size()) {
        writeResults(id);
        return;
    }
    refreshRealtimeEta(*j);
    emit itemChanged(j->status);
    // A single segment is the extracted WAV itself. No slice is cut, and onSegmentFinished knows
    // by the equal path that there is nothing to remove.
    if (j->segments.size() == 1) {
        startRecognition(id, j->extract.wavPath);
        return;
    }

    const AudioSegmentSpan span = j->segments.at(j->segmentIndex);
    const QString source = j->extract.wavPath;
    const QString folder = j->extract.tempDir->path();
    // The index is padded to three digits: segment 0 is seg_000.wav and segment 12 is seg_012.wav.
    const QString segmentFile
        = QDir(folder).filePath(QStringLiteral("seg_%1.wav").arg(j->segmentIndex, 3, 10, QLatin1Char('0')));
    // The work on the pool uses copies of the paths and the span, not the job; the service is
    // touched in the answer it returns.
    fs::runOnPoolInOrder(
        this, AudioExtractor::tempFolderOrder(folder), [this, id, source, span, segmentFile]() -> fs::PoolAnswer {
            QString error;
            // onSliced takes an empty error for success, so a failure without a message must be
            // given one here.
            if (!AudioExtractor::sliceWav(source, span.startMs, span.endMs, segmentFile, &error) && error.isEmpty())
                error = QStringLiteral("切段失败");
            return [this, id, segmentFile, error] { onSliced(id, segmentFile, error); };
        });
}

void BatchAsrService::onSliced(int id, const QString& segmentFile, const QString& error)
{
    const JobPtr j = job(id);
    if (!j)
        return;
    // No recognition was started for this slice, so no finished() will come to remove it or end
    // the job; both are done here.
    if (j->cancelled) {
        removeSlice(j->extract.tempDir->path(), segmentFile);
        finalize(id, BatchAsrStage::Cancelled, cancelledText());
    } else if (!error.isEmpty()) {
        finalize(id, BatchAsrStage::Failed, batchText("切分音频失败：%1").arg(error));
    } else {
        startRecognition(id, segmentFile);
    }
}

void BatchAsrService::startRecognition(int id, const QString& path)
{
    const JobPtr j = job(id);
    if (!j || !j->provider)
        return;
    // Remembered so that the slice can be removed afterwards, or handed again to the realtime
    // provider.
    j->segmentPath = path;
    BatchAsrRequest request;
    request.wavPath = path;
    // Nothing later in this class shifts the times, so the provider must return them on the whole
    // recording's clock. A sentence 2 000 ms into a slice that starts at 1 790 000 ms has to come
    // back as 1 792 000.
    request.offsetMs = j->segments.at(j->segmentIndex).startMs;
    j->provider->recognize(request);
}

void BatchAsrService::onSegmentProgress(int id, IBatchAsrProvider* provider, double fraction)
{
    const JobPtr j = job(id);
    if (!j || j->provider != provider || j->status.stage != BatchAsrStage::Recognizing)
        return;
    // Progress doesn't run backwards within a segment: 0.4 after 0.6 stays 0.6. It returns to 0
    // for the next segment or when the provider is switched.
    j->status.segmentProgress = std::clamp(std::max(fraction, j->status.segmentProgress), 0.0, 1.0);
    refreshRealtimeEta(*j);
    emit itemChanged(j->status);
}

void BatchAsrService::refreshRealtimeEta(Job& j) const
{
    if (!j.realtime) {
        j.status.realtimeEtaMs = 0;
        return;
    }
    // Adds up the finished segments and the done share of the current one. With segments of 60 000
    // and 40 000 ms, index 1 and progress 0.5, that is 60 000 + 20 000 = 80 000 ms, leaving 20 000
    // of 100 000.
    qint64 done = 0;
    for (int i = 0; i < j.segmentIndex && i < j.segments.size(); ++i)
        done += j.segments.at(i).endMs - j.segments.at(i).startMs;
    if (j.segmentIndex < j.segments.size()) {
        const AudioSegmentSpan& current = j.segments.at(j.segmentIndex);
        done += qint64(double(current.endMs - current.startMs) * j.status.segmentProgress);
    }
    j.status.realtimeEtaMs = qint64(double(std::max<qint64>(0, j.status.audioMs - done)) / m_realtimeSpeed);
}

void BatchAsrService::onSegmentFinished(int id, IBatchAsrProvider* provider, const BatchAsrResult& result)
{
    const JobPtr j = job(id);
    // Drops a result from a provider that has been replaced, which would otherwise count for the
    // segment its successor is working on.
    if (!j || j->provider != provider)
        return;
    // Settled first, so that a cancelled request is not taken as a sign that the flash recogniser
    // is unavailable.
    const bool cancelled = j->cancelled || result.error == BatchAsrError::Cancelled;
    bool unavailableNow = false;
    if (!cancelled && !j->realtime && m_credentials.engine == BatchAsrEngine::AliyunFlash
        && isFlashUnavailable(result)) {
        unavailableNow = true;
        m_flashUnavailable = true;
        m_flashUnavailableMessage = result.message;
        m_flashUnavailableError = result.error;
        // A successful switch returns before the slice is removed below, because the new provider
        // reads the same file.
        if (m_realtimeFallbackEnabled && switchToRealtime(id, result))
            return;
    }

    // The extracted WAV must stay out of this: it belongs to the folder, which is removed as a
    // whole.
    if (j->segmentPath != j->extract.wavPath && !j->segmentPath.isEmpty())
        removeSlice(j->extract.tempDir->path(), j->segmentPath);
    j->segmentPath.clear();

    if (cancelled) {
        finalize(id, BatchAsrStage::Cancelled, cancelledText());
        return;
    }
    if (result.ok) {
        // Results gather in the job and reach the database after the last segment. If a later
        // segment fails, those of the earlier ones are dropped with the job and the stored
        // subtitles stay untouched.
        j->results += result.segments;
        j->status.segmentProgress = 0;
        ++j->segmentIndex;
        j->status.segmentIndex = j->segmentIndex;
        recognizeNext(id);
        return;
    }
    // The index counts from 0 and the message from 1: a failure at index 1 of 3 segments reads
    // 2/3.
    QString text = j->segments.size() > 1
        ? batchText("第 %1/%2 段识别失败：%3").arg(j->segmentIndex + 1).arg(j->segments.size()).arg(result.message)
        : result.message;
    if (j->realtime)
        text = batchText("已改用实时通道（较慢）后仍失败：%1").arg(text);
    else if (unavailableNow && !m_realtimeFallbackEnabled)
        text += QLatin1Char('\n') + fallbackAdvice();
    finalize(id, BatchAsrStage::Failed, text, result.error);
}

// Moves a job to the realtime channel at its current segment and repeats that segment there.
// Results of earlier segments are kept, so after a failure at index 2 segments 0 and 1 are not
// recognised again. False means that no provider could be made and the job is unchanged.
bool BatchAsrService::switchToRealtime(int id, const BatchAsrResult& result)
{
    const JobPtr j = job(id);
    if (!j || !m_fallbackFactory)
        return false;
    std::unique_ptr<IBatchAsrProvider> provider = m_fallbackFactory();
    if (!provider)
        return false;
    logInfo(QStringLiteral("BatchAsrService: id=%1 极速版不可用（%2），本条与本批剩余条目改走实时通道")
                .arg(id)
                .arg(shownText(result.detail)));
    if (IBatchAsrProvider* old = j->provider.data()) {
        // The old provider lives on until the event loop deletes it, as this runs inside its
        // finished() signal. Disconnecting stops further calls from it.
        disconnect(old, nullptr, this, nullptr);
        old->deleteLater();
    }
    attachProvider(id, std::move(provider), true);
    j->status.segmentProgress = 0;
    refreshRealtimeEta(*j);
    emit itemChanged(j->status);
    startRecognition(id, j->segmentPath);
    return true;
}

void BatchAsrService::writeResults(int id)
{
    const JobPtr j = job(id);
    if (!j)
        return;
    j->status.stage = BatchAsrStage::Writing;
    emit itemChanged(j->status);

    QList<AsrSegment> sentences = j->results;
    // The sort is stable, so sentences with the same start keep the order in which they were
    // recognised.
    std::stable_sort(sentences.begin(), sentences.end(),
        [](const AsrSegment& a, const AsrSegment& b) { return a.startMs < b.startMs; });
    // Tested before the database is touched: when existing subtitles may be replaced, a recording
    // without recognised speech still keeps the ones it has.
    if (sentences.isEmpty()) {
        finalize(id, BatchAsrStage::Skipped, skipReasonText(BatchAsrSkipReason::NoSpeech), BatchAsrError::None,
            BatchAsrSkipReason::NoSpeech);
        return;
    }
    // Looked up again because recognition takes time and subtitles may have been stored for this
    // recording since the job began.
    if (!database::Subtitle::findByRecording(id).isEmpty() && !m_replaceExisting) {
        finalize(id, BatchAsrStage::Skipped, skipReasonText(BatchAsrSkipReason::HasSubtitles), BatchAsrError::None,
            BatchAsrSkipReason::HasSubtitles);
        return;
    }
    QList<database::Subtitle::Item> items;
    items.reserve(sentences.size());
    for (const AsrSegment& s : std::as_const(sentences))
        items.append({ s.startMs, s.endMs, s.text, encodeAsrWords(s.words) });
    // The provider id is that of the job's last provider. After a switch to realtime it therefore
    // stands for all sentences, including those the flash recogniser gave.
    const database::Subtitle::ReplaceResult replaced
        = database::Subtitle::replaceForRecording(id, items, j->providerId);
    if (!replaced.ok) {
        finalize(id, BatchAsrStage::Failed, batchText("写入字幕失败，已回滚，原有字幕保持不变"));
        return;
    }
    j->status.sentencesWritten = replaced.inserted;
    j->status.replacedCount = replaced.deleted;
    j->status.replacedEditedCount = replaced.droppedPolished;
    j->status.replacedExisting = replaced.deleted > 0;

    if (Singleton<ConfigManager>::instance().value(QStringLiteral("subtitle/autoExportSrt"), true).toBool()) {
        const QString path = subtitle::SubtitleExporter::defaultSrtPath(j->videoPath);
        QString error;
        // The subtitles are already stored, so a failed export is logged and the item still ends
        // as done.
        if (subtitle::SubtitleExporter::exportRecording(id, path, &error)) {
            j->status.srtExported = true;
            j->status.srtPath = path;
        } else {
            logWarning(QStringLiteral("BatchAsrService: id=%1 自动导出 .srt 失败 · %2").arg(id).arg(error));
        }
    }
    finalize(id, BatchAsrStage::Done, QString());
}

// Ends an item, whether or not it has a job. The error comes before the skip reason here, the
// other way round from finalizeUnstarted.
void BatchAsrService::finalize(
    int id, BatchAsrStage stage, const QString& message, BatchAsrError error, BatchAsrSkipReason reason)
{
    // Out of the map first: the slot is free, and callbacks that arrive from now on find no job.
    // The local pointer keeps the job alive to the end of this call.
    const JobPtr j = m_jobs.take(id);
    BatchAsrItemStatus status = j ? j->status : freshStatus(id, stage);
    status.stage = stage;
    status.message = message;
    status.error = error;
    status.skipReason = reason;
    if (j) {
        // This often runs inside a signal of one of these objects, so they are deleted from the
        // event loop.
        if (j->provider)
            j->provider->deleteLater();
        if (j->extractor)
            j->extractor->deleteLater();
    }
    m_finalStatuses.insert(id, status);
    logFinal(status);
    emit itemChanged(status);
    schedulePump();
}

// For ids that never got a job: there is no provider or extractor to drop, and the status starts
// from a blank one.
void BatchAsrService::finalizeUnstarted(
    int id, BatchAsrStage stage, const QString& message, BatchAsrSkipReason reason, BatchAsrError error)
{
    BatchAsrItemStatus status = freshStatus(id, stage);
    status.message = message;
    status.skipReason = reason;
    status.error = error;
    m_finalStatuses.insert(id, status);
    logFinal(status);
    emit itemChanged(status);
    schedulePump();
}

// Logs one bounded line per item, while the status sent to listeners keeps the full message.
// Cancelled items get no line here and show up in the closing count.
void BatchAsrService::logFinal(const BatchAsrItemStatus& status)
{
    switch (status.stage) {
    case BatchAsrStage::Failed:
        logWarning(
            QStringLiteral("BatchAsrService: id=%1 失败 · %2").arg(status.recordingId).arg(shownText(status.message)));
        break;
    case BatchAsrStage::Skipped:
        logInfo(
            QStringLiteral("BatchAsrService: id=%1 跳过 · %2").arg(status.recordingId).arg(shownText(status.message)));
        break;
    case BatchAsrStage::Done:
        logInfo(QStringLiteral("BatchAsrService: id=%1 完成 · %2 句 · provider=%3")
                    .arg(status.recordingId)
                    .arg(status.sentencesWritten)
                    .arg(status.providerId));
        break;
    default:
        break;
    }
}

void BatchAsrService::finishBatch()
{
    if (!m_running)
        return;
    BatchAsrSummary summary;
    summary.total = int(m_batchOrder.size());
    // Follows the order given to start(), not the order in which items ended. Both lists are empty
    // by now, so each id has its final status.
    for (int id : std::as_const(m_batchOrder)) {
        const BatchAsrItemStatus status = m_finalStatuses.value(id);
        summary.items << status;
        switch (status.stage) {
        case BatchAsrStage::Done:
            ++summary.succeeded;
            break;
        case BatchAsrStage::Failed:
            ++summary.failed;
            break;
        case BatchAsrStage::Skipped:
            ++summary.skipped;
            break;
        case BatchAsrStage::Cancelled:
            ++summary.cancelled;
            break;
        default:
            break;
        }
    }
    // Cleared before the signal goes out, so that a slot of batchFinished can start the next batch
    // at once. The summary is a local value, which start() does not reset.
    m_running = false;
    logInfo(QStringLiteral("BatchAsrService: 批量结束 · 共 %1 · 完成 %2 · 失败 %3 · 跳过 %4 · 取消 %5")
                .arg(summary.total)
                .arg(summary.succeeded)
                .arg(summary.failed)
                .arg(summary.skipped)
                .arg(summary.cancelled));
    emit batchFinished(summary);
}

} // namespace orvanta::services::asr
