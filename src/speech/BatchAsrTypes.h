#pragma once

#include "speech/AsrTypes.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace orvanta::services::asr
{

// The vocabulary of batch recognition: finished recordings are extracted, cut into segments,
// recognised by a file recogniser and stored as subtitle rows. Plain copyable values. The
// records that travel in queued signals are registered by registerBatchAsrMetaTypes().

// The cloud engine of a batch. Settings store it as "dashscope" or "aliyun_flash".
enum class BatchAsrEngine : int {
    DashScopeFiletrans = 0,
    AliyunFlash = 1,
};

// Kind of a failed file recognition.
enum class BatchAsrError : int {
    None = 0,
    Cancelled = 1,
    Network = 2,
    Timeout = 3,
    RateLimited = 4,
    ServerError = 5,
    AuthFailed = 6,
    Billing = 7,
    BadAudio = 8,
    BadRequest = 9,
    Unknown = 10,
};

// Stage of one recording in a batch, in the order an item normally passes them; the last four
// are final.
enum class BatchAsrStage : int {
    Queued = 0,
    Preflight = 1,
    Extracting = 2,
    Recognizing = 3,
    Writing = 4,
    Done = 5,
    Failed = 6,
    Skipped = 7,
    Cancelled = 8,
};

enum class BatchAsrSkipReason : int {
    None = 0,
    NotInDatabase = 1,
    InTrash = 2,
    VideoMissing = 3,
    HasSubtitles = 4,
    NoAudioTrack = 5,
    NoSpeech = 6,
};

// One recognition order: a 16 kHz mono 16-bit WAV with a 44-byte header; offsetMs is where the
// file starts on the recording's time line and is added to every reported time.
struct BatchAsrRequest {
    QString wavPath;
    qint64 offsetMs = 0;
    QString extra; // kept with the running request; providers act on nothing in it
};

struct BatchAsrResult {
    bool ok = false;
    BatchAsrError error = BatchAsrError::None;
    QString message; // for the user, secrets masked
    QString detail; // technical text, secrets masked
    int httpStatus = 0;
    int serviceStatus = 0;
    QString taskId;
    QList<AsrSegment> segments; // final, on the recording's time line
    qint64 serviceDurationMs = 0;
    int requestCount = 0;
};

// Progress of one recording in a batch.
struct BatchAsrItemStatus {
    int recordingId = 0;
    BatchAsrStage stage = BatchAsrStage::Queued;
    BatchAsrSkipReason skipReason = BatchAsrSkipReason::None;
    BatchAsrError error = BatchAsrError::None;
    QString message;
    double extractProgress = 0.0;
    int segmentIndex = 0;
    int segmentCount = 0;
    double segmentProgress = 0.0;
    bool realtime = false;
    qint64 realtimeEtaMs = 0;
    int sentencesWritten = 0;
    qint64 audioMs = 0;
    QString providerId;
    bool srtExported = false;
    QString srtPath;
    bool replacedExisting = false;
    int replacedCount = 0;
    int replacedEditedCount = 0;
};

struct BatchAsrSummary {
    int total = 0;
    int succeeded = 0;
    int failed = 0;
    int skipped = 0;
    int cancelled = 0;
    QList<BatchAsrItemStatus> items; // final status of every recording, in batch order
};

struct BatchAsrSkippedInfo {
    int recordingId = 0;
    BatchAsrSkipReason reason = BatchAsrSkipReason::None;
};

// What a batch would do, shown before the user consents.
struct BatchAsrEstimate {
    int count = 0;
    qint64 totalDurationMs = 0;
    double costYuan = 0.0;
    double realtimeCostYuan = 0.0; // flash engine only
    qint64 realtimeEtaMs = 0; // flash engine only
    QString regionId;
    QString regionName;
    bool regionVerified = false;
    QList<BatchAsrSkippedInfo> skipped;
};

struct BatchAsrCredentials {
    QString accessKeyId;
    QString accessKeySecret;
    QString appKey;
    QString region;
    QString endpoint; // empty for the region's default
    BatchAsrEngine engine = BatchAsrEngine::AliyunFlash;
    QString dashScopeApiKey;
    QString contextText; // reference text for proper nouns (DashScope only)
};

// Outcome of one audio extraction. The temporary folder lives as long as some copy of the
// result holds tempDir; an extraction's folder then goes on the thread pool (AudioExtractor).
struct AudioExtractResult {
    enum Status : int { Ok = 0, NoAudio = 1, Cancelled = 2, Failed = 3 };
    int status = Failed;
    QString message;
    QString wavPath;
    std::shared_ptr<QTemporaryDir> tempDir;
    qint64 durationMs = 0;
    QList<double> envelopeDb; // RMS level in dB per window
    int envelopeWindowMs = 50;
};

struct AudioSegmentSpan {
    qint64 startMs = 0;
    qint64 endMs = 0;
};

struct SegmentPlanOptions {
    qint64 maxSegmentMs = 1800000;
    qint64 searchWindowMs = 180000;
};

struct AsrReadinessInput {
    QString provider; // live provider of the settings: "mock" or "aliyun"
    bool devMode = false;
    bool localOnlyMode = false;
    bool hasAccessKeyId = false;
    bool hasAccessKeySecret = false;
    bool hasAppKey = false;
};

struct AsrReadiness {
    enum State : int { NotReady = 0, Demo = 1, Cloud = 2 };
    int state = NotReady;
    bool usable = false;
    QString label;
    QString detail;
};

// Whether live recognition during a recording can run.
AsrReadiness evaluateAsrReadiness(const AsrReadinessInput& input);

// Registers the records that travel through queued signals. Safe to call more than once.
void registerBatchAsrMetaTypes();

// A failed result of kind `error`: `detail`, whose secrets the caller has masked, and the user's
// text for it.
BatchAsrResult batchAsrFailure(BatchAsrError error, const QString& detail);

// The one log line at the end of a recognition by `who`: "识别完成 · <done>", "已取消", or
// "识别失败 · <failure>"; both texts are the caller's, already masked and bounded.
void logBatchAsrEnd(const QString& who, const BatchAsrResult& result, const QString& done, const QString& failure);

} // namespace orvanta::services::asr

Q_DECLARE_METATYPE(orvanta::services::asr::BatchAsrItemStatus)
Q_DECLARE_METATYPE(orvanta::services::asr::BatchAsrSummary)
Q_DECLARE_METATYPE(orvanta::services::asr::BatchAsrResult)
Q_DECLARE_METATYPE(orvanta::services::asr::AudioExtractResult)
