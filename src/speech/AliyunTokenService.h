#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace orvanta::services::asr
{

// The service URLs of a speech region.
struct AliyunNlsEndpoints {
    QString regionId; // normalised region of the gateway
    QString tokenUrl; // the custom endpoint when given, else the token service root URL
    QString tokenRegionId; // always "cn-shanghai"
    QUrl gatewayUrl; // wss://<gateway host of regionId>/ws/v1
    QUrl flashRecognizerUrl; // https://<gateway host of regionId>/stream/v1/FlashRecognizer
};

// "cn-shanghai", "cn-beijing" or "cn-shenzhen" (trimmed, lower case); "cn-shanghai" otherwise.
QString normalizeAliyunRegionId(const QString& region);
AliyunNlsEndpoints aliyunNlsEndpoints(const QString& region, const QString& customEndpoint);

struct AliyunTokenResult {
    bool ok = false;
    QString token;
    QString errorMessage; // credentials masked; empty on success
    int httpStatus = 0; // 0: no HTTP response, served from the cache, or refused before a request
    qint64 expireAtMs = 0; // ms since the epoch
};

// Short-lived speech tokens from the signed RPC call "CreateToken" (HMAC-SHA1). Caches the last
// token until one hour before it expires; retries a missing response, 429 and 5xx three times
// (after 1000, 2000, 4000 ms). Every result reaches its callback exactly once, after the call
// that asked for it has returned, unless the service is destroyed first. Error texts never
// carry the AccessKey pair unmasked. Requests go only where resolveCloudUrl allows, follow no
// redirect, and their replies are capped at kMaxReplyBytes.
// GUI thread (the thread that owns the service) only.
class AliyunTokenService : public QObject
{
    Q_OBJECT
public:
    enum class FetchPolicy { UseCache = 0, ForceRefresh = 1 };
    using Callback = std::function<void(const AliyunTokenResult&)>;

    static constexpr int kTransferTimeoutMs = 15000;
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;
    static constexpr int kMaxRetries = 3;

    explicit AliyunTokenService(QObject* parent = nullptr);

    void setCredentials(const QString& accessKeyId, const QString& accessKeySecret);
    void setEndpoint(const QString& url); // the cache stays
    void applyEndpoints(const AliyunNlsEndpoints& endpoints);
    void clearCache();
    void fetchToken(Callback callback, FetchPolicy policy = FetchPolicy::UseCache);

    QString endpoint() const { return m_endpoint; }
    // Transfer time-out of each request (kTransferTimeoutMs by default); a request also ends at
    // the overall deadline derived from it, however slowly its reply arrives.
    void setTransferTimeoutMs(int ms) { m_transferTimeoutMs = ms > 0 ? ms : kTransferTimeoutMs; }

    // 1000 for attempt 0 or less, else 1000 × 2^attempt, at most 30000.
    static int nextRetryDelayMs(int attempt);
    // RFC 3986 percent-encoding of the UTF-8 bytes (upper-case hex; only A-Z a-z 0-9 - _ . ~ kept).
    static QString rpcUrlEncode(const QString& text);
    static QString canonicalize(const QMap<QString, QString>& params);
    // Base64 of HMAC-SHA1(secret + "&", "POST&%2F&" + rpcUrlEncode(canonicalize(params))).
    static QString computeSignature(const QString& accessKeySecret, const QMap<QString, QString>& params);

signals:
    void tokenRefreshed(const QString& token, const QDateTime& expireAt);
    void tokenFailed(const QString& errorMessage, int httpStatus);

private:
    void sendRequest(int attempt, Callback callback);
    void finishFailure(AliyunTokenResult result, int attempt, Callback callback);
    static AliyunTokenResult parseResponse(int httpStatus, const QByteArray& body);
    void deliverLater(const AliyunTokenResult& result, Callback callback);

    QNetworkAccessManager* m_network = nullptr;
    QString m_accessKeyId;
    QString m_accessKeySecret;
    QString m_endpoint;
    QString m_regionId;
    int m_transferTimeoutMs = kTransferTimeoutMs;
    QString m_cachedToken;
    QDateTime m_cachedExpireAt;
};

} // namespace orvanta::services::asr
