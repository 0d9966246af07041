#pragma once

#include "speech/IBatchAsrProvider.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace orvanta::services::asr
{

class AliyunTokenService;

// What parseResponse makes of one reply of the flash recogniser.
struct FlashParseOutcome {
    BatchAsrResult result;
    bool retryable = false;
    bool tokenInvalid = false; // renew the token once and resend
    int retryLimit = -1; // a retry limit of the failure itself; -1 for none
};

// The file recogniser "aliyun_flash": one WAV (at most 100 MiB, streamed from disk) in a single
// POST to the flash recogniser, the token in the query. Transient failures are retried (3
// times, 1000/2000/4000 ms); a token the service rejects is renewed once. The request follows
// no redirect, goes only where resolveCloudUrl allows, and its reply is capped. The AppKey and
// the token never reach a log line or a result unmasked. GUI thread only.
class FlashRecognizerClient : public IBatchAsrProvider
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxWavBytes = 104857600;

    explicit FlashRecognizerClient(AliyunTokenService* tokenService, QObject* parent = nullptr);
    ~FlashRecognizerClient() override;

    QString providerId() const override { return QStringLiteral("aliyun_flash"); }
    void recognize(const BatchAsrRequest& request) override;
    void cancel() override;
    bool isBusy() const override { return m_busy; }

    static QUrl buildRequestUrl(const QUrl& endpoint, const QString& appKey, const QString& token);
    static FlashParseOutcome parseResponse(
        int httpStatus, const QByteArray& body, qint64 offsetMs, const QStringList& secrets);
    static int retryDelayMs(int retries, int baseMs);

    // Written by the creator before recognize().
    QString appKey;
    QUrl endpoint;
    int transferTimeoutMs = 120000;
    int maxRetries = 3;
    int retryBaseMs = 1000;
    qint64 maxReplyBytes = 8 * 1024 * 1024;

private:
    void requestToken(bool force);
    void sendRequest();
    void onReplyFinished(QNetworkReply* reply, qint64 generation);
    void scheduleRetry();
    void finish(BatchAsrResult result);
    void finishLater(BatchAsrError kind, const QString& text);
    BatchAsrResult makeError(BatchAsrError kind, const QString& text) const;
    QString scrubText(const QString& text) const;

    AliyunTokenService* m_tokenService;
    QNetworkAccessManager* m_network;
    QTimer* m_retryTimer;
    QPointer<QNetworkReply> m_reply;
    QPointer<QFile> m_uploadFile;
    bool m_busy = false;
    QString m_wavPath;
    qint64 m_offsetMs = 0;
    QString m_token;
    int m_attempts = 0;
    int m_retries = 0;
    bool m_tokenRefreshed = false;
    qint64 m_generation = 0;
};

} // namespace orvanta::services::asr
