#pragma once

#include "speech/BatchAsrTypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cmath>
#include <functional>
#include <memory>

namespace orvanta::services::asr
{

class AliyunTokenService;
class AudioExtractor;
class IBatchAsrProvider;

struct BatchAsrStartResult {
    bool ok = false;
    QString message; // why the batch was refused; empty on success
};

// Batch recognition over many recordings: each recording is checked, its audio extracted to a
// temporary WAV, cut at pauses when longer than 30 minutes, recognised piece by piece by a
// cloud file recogniser (DashScope or the flash recogniser; the realtime replay channel for
// the rest of the batch once the flash recogniser proves unavailable), and stored as its
// subtitle rows with word timings in one transaction, with an SRT file beside the video.
// itemChanged reports every change of one recording, batchFinished the whole batch.
//
// GUI thread only; extraction and slicing run on the global thread pool and come back through
// queued calls. Nothing on the GUI thread waits on the disk: slices are removed, and a
// recording's temporary folder once its job has ended, on the pool as well, one after another
// for each folder. The queue advances from a queued pump, never re-entrantly.
class BatchAsrService : public QObject
{
    Q_OBJECT
public:
    using ProviderFactory = std::function<std::unique_ptr<IBatchAsrProvider>()>;

    struct PreflightResult {
        BatchAsrSkipReason reason = BatchAsrSkipReason::None;
        QString videoPath;
        qint64 durationMs = 0;
        int subtitleCount = 0;
    };

    explicit BatchAsrService(QObject* parent = nullptr);
    ~BatchAsrService() override;

    void setCredentials(const BatchAsrCredentials& credentials);
    const BatchAsrCredentials& credentials() const { return m_credentials; }
    void setLocalOnlyMode(bool on) { m_localOnlyMode = on; }
    void setMaxConcurrent(int n);
    int maxConcurrent() const { return m_maxConcurrent; }
    void setSegmentOptions(const SegmentPlanOptions& options) { m_segmentOptions = options; }
    void setProviderFactory(ProviderFactory factory) { m_providerFactory = std::move(factory); }
    void setFallbackFactory(ProviderFactory factory) { m_fallbackFactory = std::move(factory); }
    void setTempRoot(const QString& root) { m_tempRoot = root; }
    void setFlashUrlOverride(const QUrl& url) { m_flashUrlOverride = url; }
    void setDashScopeUrlOverride(const QUrl& url) { m_dashScopeUrlOverride = url; }
    void setRealtimeGatewayOverride(const QUrl& url) { m_realtimeGatewayOverride = url; }
    // Replay speed of the realtime channel; a speed that is not above 0 (or not finite) is ignored.
    void setRealtimeSpeed(double speed)
    {
        if (speed > 0 && std::isfinite(speed))
            m_realtimeSpeed = speed;
    }
    void setRealtimeFallbackEnabled(bool on) { m_realtimeFallbackEnabled = on; }
    AliyunTokenService* tokenService() const { return m_tokenService; }
    bool isRunning() const { return m_running; }

    AsrReadiness availability() const;
    BatchAsrStartResult start(const QList<int>& ids, bool replaceExisting);
    void cancel();

    // The recognisers the default factories make from the credentials and overrides.
    std::unique_ptr<IBatchAsrProvider> makeDefaultProvider() const;
    std::unique_ptr<IBatchAsrProvider> makeFallbackProvider() const;

    // Why a recording would be skipped, from the database and the file system. Any thread.
    static PreflightResult preflight(int recordingId, bool replaceExisting);
    // What a batch would do, shown before the user consents.
    static BatchAsrEstimate estimate(
        const QList<int>& ids, bool replaceExisting, const QString& region, BatchAsrEngine engine);
    // Whether a failed flash result means the account cannot use the flash recogniser.
    static bool isFlashUnavailable(const BatchAsrResult& result);

    static double ratePerHourYuan(BatchAsrEngine engine);
    static QString engineDisplayName(BatchAsrEngine engine);
    static QString skipReasonText(BatchAsrSkipReason reason);
    // Flash engine price for the duration (negative counts as 0).
    static double estimateCostYuan(qint64 durationMs);
    // Realtime replay channel price for the duration (negative counts as 0).
    static double estimateRealtimeCostYuan(qint64 durationMs);
    // Whether a batch can run with these credentials.
    static AsrReadiness evaluateAvailability(const BatchAsrCredentials& credentials, bool localOnlyMode);

signals:
    void itemChanged(const orvanta::services::asr::BatchAsrItemStatus& status);
    void batchFinished(const orvanta::services::asr::BatchAsrSummary& summary);

private:
    struct Job {
        int recordingId = 0;
        BatchAsrItemStatus status;
        QString videoPath;
        QPointer<AudioExtractor> extractor;
        QPointer<IBatchAsrProvider> provider;
        QString providerId;
        AudioExtractResult extract;
        QList<AudioSegmentSpan> segments;
        int segmentIndex = 0;
        QString segmentPath;
        QList<AsrSegment> results;
        bool cancelled = false;
        bool realtime = false;
    };
    using JobPtr = std::shared_ptr<Job>;

    void schedulePump();
    void pump();
    void startJob(int id);
    void onExtracted(int id, const AudioExtractResult& result);
    void attachProvider(int id, std::unique_ptr<IBatchAsrProvider> provider, bool realtime);
    void recognizeNext(int id);
    void onSliced(int id, const QString& segmentFile, const QString& error);
    void startRecognition(int id, const QString& path);
    void onSegmentProgress(int id, IBatchAsrProvider* provider, double fraction);
    void onSegmentFinished(int id, IBatchAsrProvider* provider, const BatchAsrResult& result);
    bool switchToRealtime(int id, const BatchAsrResult& result);
    void refreshRealtimeEta(Job& job) const;
    void writeResults(int id);
    void finalize(int id, BatchAsrStage stage, const QString& message, BatchAsrError error = BatchAsrError::None,
        BatchAsrSkipReason reason = BatchAsrSkipReason::None);
    void finalizeUnstarted(
        int id, BatchAsrStage stage, const QString& message, BatchAsrSkipReason reason, BatchAsrError error);
    void logFinal(const BatchAsrItemStatus& status);
    void finishBatch();
    JobPtr job(int id) const { return m_jobs.value(id); }

    BatchAsrCredentials m_credentials;
    bool m_localOnlyMode = false;
    int m_maxConcurrent = 1;
    SegmentPlanOptions m_segmentOptions;
    ProviderFactory m_providerFactory;
    ProviderFactory m_fallbackFactory;
    QString m_tempRoot;
    QUrl m_flashUrlOverride;
    QUrl m_dashScopeUrlOverride;
    QUrl m_realtimeGatewayOverride;
    double m_realtimeSpeed = 1.0;
    bool m_realtimeFallbackEnabled = true;
    bool m_flashUnavailable = false;
    QString m_flashUnavailableMessage;
    BatchAsrError m_flashUnavailableError = BatchAsrError::None;
    AliyunTokenService* m_tokenService;
    bool m_running = false;
    bool m_cancelRequested = false;
    bool m_replaceExisting = false;
    bool m_pumpScheduled = false;
    QList<int> m_batchOrder;
    QList<int> m_pending;
    QHash<int, JobPtr> m_jobs;
    QHash<int, BatchAsrItemStatus> m_finalStatuses;
};

} // namespace orvanta::services::asr
