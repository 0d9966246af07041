#pragma once

#include "speech/IBatchAsrProvider.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace orvanta::services::asr
{

// The file recogniser "dashscope_filetrans": one WAV (at most 2097152000 bytes) through
// DashScope's asynchronous file transcription in five steps driven by one single-shot timer:
// upload policy, HTML-form upload to the object storage the policy names, task submit, polling
// every 2 s for at most 20 minutes (a monotonic clock), result download. Each step retries
// transient failures (3 times, 1000/2000/4000 ms). An optional reference text travels as the
// task's corpus; words the model inserted from it are cut out of the result.
//
// Safety: every URL, including the upload host and result URL the service names, must pass
// resolveCloudUrl (https, or loopback http in development mode); only API requests carry the
// Authorization header; no redirect is followed; replies are capped; the WAV is streamed.
// The API key and the policy's secrets never reach a log line or a result unmasked.
// GUI thread only.
class DashScopeFiletransClient : public IBatchAsrProvider
{
    Q_OBJECT
public:
    enum Step : int { Idle = 0, Policy = 1, Upload = 2, Submit = 3, Poll = 4, Fetch = 5 };

    struct UploadPolicy {
        bool valid = false;
        QUrl uploadHost;
        QString uploadDir;
        QString policy;
        QString signature;
        QString ossAccessKeyId;
        QString objectAcl;
        QString forbidOverwrite;
    };

    struct TaskState {
        QString status; // upper case
        QUrl transcriptionUrl;
        QString code;
        QString message;
        bool isTerminal() const;
    };

    struct ErrorClass {
        BatchAsrError kind = BatchAsrError::Unknown;
        bool retryable = false;
    };

    static constexpr qint64 kMaxWavBytes = 2097152000;

    explicit DashScopeFiletransClient(QObject* parent = nullptr);
    ~DashScopeFiletransClient() override;

    QString providerId() const override { return QStringLiteral("dashscope_filetrans"); }
    void recognize(const BatchAsrRequest& request) override;
    void cancel() override;
    bool isBusy() const override { return m_busy; }

    static QUrl defaultBaseUrl();
    static QString normalizeContext(const QString& text);
    static QJsonObject buildSubmitBody(const QString& fileUrl, const QString& contextText);
    static UploadPolicy parseUploadPolicy(const QByteArray& body);
    static QString parseTaskId(const QByteArray& body);
    static TaskState parseTaskState(const QByteArray& body);
    static BatchAsrResult parseTranscription(const QByteArray& body, qint64 offsetMs);
    static int dropContextInsertions(QList<AsrSegment>& segments);
    static ErrorClass classify(int httpStatus, const QString& code);
    static QString stepName(int step);
    static int retryDelayMs(int retries, int baseMs);
    static QString joinWords(const QList<AsrWord>& words);

    // Written by the creator before recognize().
    QString apiKey;
    QString contextText; // already normalised
    QUrl baseUrl = defaultBaseUrl();
    int transferTimeoutMs = 120000;
    int pollIntervalMs = 2000;
    int maxPollMs = 1200000;
    int maxRetries = 3;
    int retryBaseMs = 1000;
    qint64 maxApiReplyBytes = 1024 * 1024; // policy, upload, submit and poll replies
    qint64 maxTranscriptionBytes = 64 * 1024 * 1024; // a 30-minute segment's words need a few MB

private:
    void advance(Step step, int delayMs);
    void runStep();
    void sendPolicy();
    void sendUpload();
    void sendSubmit();
    void sendPoll();
    void sendFetch();
    std::optional<QUrl> checkedUrl(const QUrl& url);
    QNetworkRequest apiRequest(const QUrl& url) const;
    void track(QNetworkReply* reply, qint64 uploadBytes = 0);
    void onReply(QNetworkReply* reply, qint64 generation);
    void onSuccess(const QByteArray& body);
    void failStep(const BatchAsrResult& result, bool retryable);
    void finish(BatchAsrResult result);
    void finishLater(BatchAsrError kind, const QString& text);
    BatchAsrResult makeError(BatchAsrError kind, const QString& text) const;
    QString scrubText(const QString& text) const;
    qint64 replyCap() const;

    QNetworkAccessManager* m_network;
    QTimer* m_stepTimer;
    QPointer<QNetworkReply> m_reply;
    bool m_busy = false;
    Step m_step = Idle;
    QString m_wavPath;
    qint64 m_offsetMs = 0;
    UploadPolicy m_policy;
    QString m_ossUrl;
    QString m_taskId;
    QUrl m_transcriptionUrl;
    QElapsedTimer m_pollClock; // started at the submit reply
    int m_attempts = 0;
    int m_retries = 0;
    qint64 m_generation = 0;
};

} // namespace orvanta::services::asr
