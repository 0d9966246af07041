/*
 * Obtains access tokens by sending signed CreateToken requests and keeps the latest one in memory.
 * fetchToken() answers from the cache or calls sendRequest(), whose reply goes through
 * parseResponse(); a failure goes to finishFailure(), which either schedules sendRequest() again
 * or reports the error. The callback is moved along this chain and is called once, with the final
 * result. The region helpers supply the addresses used here and by the streaming code.
 */
#include "speech/AliyunTokenService.h"
#include "core/PeerText.h"

#include "core/CloudEndpoint.h"
#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "speech/ServerTime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace orvanta::services::asr
{

namespace
{

constexpr char kDefaultRegion[] = "cn-shanghai";
constexpr char kTokenServiceUrl[] = "https://nls-meta.cn-shanghai.aliyuncs.com/";
// A cached token must remain valid for more than an hour to be reused; one with 59 minutes left is
// fetched anew, so a session does not start on a token about to expire.
constexpr qint64 kCacheMarginMs = 3600000;
// A server's error text is shown and logged at most this long, control characters escaped.
constexpr int kMaxShownErrorUnits = 500;

// Latest expiry time taken from a reply, in seconds since the epoch (2^53 ms).
constexpr qint64 kMaxExpireTimeS = 9007199254740LL;

// Printable ASCII only: no control character, no space, nothing beyond U+007E.
bool isPlainToken(const QString& token)
{
    // An empty string passes this test, so the caller checks for emptiness first.
    return std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

QString gatewayHost(const QString& regionId)
{
    return QStringLiteral("nls-gateway-%1.aliyuncs.com").arg(regionId);
}

} // namespace

// Ignores case and surrounding blanks, so " CN-Beijing " gives cn-beijing; empty or unknown input
// gives cn-shanghai. The accepted ids are listed here separately from kAliyunRegions, so a new
// region has to be added in both places.
QString normalizeAliyunRegionId(const QString& region)
{
    const QString id = region.trimmed().toLower();
    if (id == QLatin1String("cn-shanghai") || id == QLatin1String("cn-beijing") || id == QLatin1String("cn-shenzhen"))
        return id;
    return QString::fromLatin1(kDefaultRegion);
}

// The region selects only the two gateway addresses, while the token region is fixed. A custom
// endpoint replaces the token address alone and is checked later, when a request is sent.
AliyunNlsEndpoints aliyunNlsEndpoints(const QString& region, const QString& customEndpoint)
{
    AliyunNlsEndpoints endpoints;
    endpoints.regionId = normalizeAliyunRegionId(region);
    const QString custom = customEndpoint.trimmed();
    endpoints.tokenUrl = custom.isEmpty() ? QString::fromLatin1(kTokenServiceUrl) : custom;
    endpoints.tokenRegionId = QString::fromLatin1(kDefaultRegion);
    const QString host = gatewayHost(endpoints.regionId);
    endpoints.gatewayUrl = QUrl(QStringLiteral("wss://%1/ws/v1").arg(host));
    endpoints.flashRecognizerUrl = QUrl(QStringLiteral("https://%1/stream/v1/FlashRecognizer").arg(host));
    return endpoints;
}

AliyunTokenService::AliyunTokenService(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    const AliyunNlsEndpoints defaults = aliyunNlsEndpoints(QString(), QString());
    m_endpoint = defaults.tokenUrl;
    m_regionId = defaults.tokenRegionId;
}

void AliyunTokenService::setCredentials(const QString& accessKeyId, const QString& accessKeySecret)
{
    // Setting the same pair again keeps the cached token; a changed pair drops it, because the
    // token was issued for the other one.
    if (accessKeyId == m_accessKeyId && accessKeySecret == m_accessKeySecret)
        return;
    m_accessKeyId = accessKeyId;
    m_accessKeySecret = accessKeySecret;
    clearCache();
}

void AliyunTokenService::setEndpoint(const QString& url)
{
    m_endpoint = url;
}

void AliyunTokenService::applyEndpoints(const AliyunNlsEndpoints& endpoints)
{
    if (endpoints.tokenUrl == m_endpoint && endpoints.tokenRegionId == m_regionId)
        return;
    m_endpoint = endpoints.tokenUrl;
    m_regionId = endpoints.tokenRegionId;
    clearCache();
}

void AliyunTokenService::clearCache()
{
    m_cachedToken.clear();
    m_cachedExpireAt = QDateTime();
}

// Runs the callback from the event loop, so the caller of fetchToken() has returned by then. The
// service is the timer's context: if it is destroyed first, the callback is not called.
void AliyunTokenService::deliverLater(const AliyunTokenResult& result, Callback callback)
{
    QTimer::singleShot(0, this, [result, callback = std::move(callback)] { callback(result); });
}

void AliyunTokenService::fetchToken(Callback callback, FetchPolicy policy)
{
    // Clearing the cache is all that forcing takes, as the check below then finds nothing to
    // reuse.
    if (policy == FetchPolicy::ForceRefresh)
        clearCache();
    if (!m_cachedToken.isEmpty() && m_cachedExpireAt.isValid()
        && QDateTime::currentDateTime().msecsTo(m_cachedExpireAt) > kCacheMarginMs) {
        AliyunTokenResult cached;
        cached.ok = true;
        cached.token = m_cachedToken;
        cached.expireAtMs = m_cachedExpireAt.toMSecsSinceEpoch();
        deliverLater(cached, std::move(callback));
        return;
    }
    if (!m_accessKeyId.isEmpty() && !m_accessKeySecret.isEmpty()) {
        sendRequest(0, std::move(callback));
        return;
    }
    AliyunTokenResult missing;
    missing.errorMessage = QStringLiteral("阿里云 AccessKey / Secret 未配置");
    deliverLater(missing, std::move(callback));
}

// Doubles from 1000 ms: attempts 0 to 4 wait 1000, 2000, 4000, 8000 and 16000 ms. From 5 on it is
// 30000, since 1000 << 5 would already be 32000; the early return also keeps the shift from
// overflowing.
int AliyunTokenService::nextRetryDelayMs(int attempt)
{
    if (attempt <= 0)
        return 1000;
    if (attempt >= 5)
        return 30000;
    return qMin(30000, 1000 << attempt);
}

// Leaves letters, digits and "-._~" as they are and encodes the rest as UTF-8 bytes: a space
// becomes %20, not "+", as the signature scheme requires.
QString AliyunTokenService::rpcUrlEncode(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

// QMap iterates in key order, which gives the sorted parameter list the signature needs. An
// unordered container here would break signing.
QString AliyunTokenService::canonicalize(const QMap<QString, QString>& params)
{
    QStringList pairs;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        pairs.append(rpcUrlEncode(it.key()) + QLatin1Char('=') + rpcUrlEncode(it.value()));
    return pairs.join(QLatin1Char('&'));
}

// The canonical string is encoded a second time as a whole, so a space in a value appears as %2520
// in the signed text. %2F is the encoded path "/", and the HMAC key is the secret followed by "&".
QString AliyunTokenService::computeSignature(const QString& accessKeySecret, const QMap<QString, QString>& params)
{
    const QString toSign = QStringLiteral("POST&%2F&") + rpcUrlEncode(canonicalize(params));
    const QByteArray mac = QMessageAuthenticationCode::hash(
        toSign.toUtf8(), (accessKeySecret + QLatin1Char('&')).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(mac.toBase64());
}

// Builds the whole request anew for each attempt, so a retry carries its own nonce, timestamp and
// signature instead of repeating used ones.
void AliyunTokenService::sendRequest(int attempt, Callback callback)
{
    QMap<QString, QString> params;
    params.insert(QStringLiteral("AccessKeyId"), m_accessKeyId);
    params.insert(QStringLiteral("Action"), QStringLiteral("CreateToken"));
    params.insert(QStringLiteral("Format"), QStringLiteral("JSON"));
    params.insert(QStringLiteral("RegionId"), m_regionId);
    params.insert(QStringLiteral("SignatureMethod"), QStringLiteral("HMAC-SHA1"));
    params.insert(QStringLiteral("SignatureNonce"), QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    params.insert(QStringLiteral("SignatureVersion"), QStringLiteral("1.0"));
    params.insert(
        QStringLiteral("Timestamp"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    params.insert(QStringLiteral("Version"), QStringLiteral("2019-02-28"));
    // Signed before it is inserted, so the signature does not cover itself; any parameter added
    // after this line would be unsigned.
    params.insert(QStringLiteral("Signature"), computeSignature(m_accessKeySecret, params));
    // The same encoding serves as the form body, which also protects the "+", "/" and "=" of the
    // Base64 signature.
    const QByteArray body = canonicalize(params).toUtf8();

    QString refusal;
    const std::optional<QUrl> url = resolveCloudUrl(QUrl(m_endpoint), &refusal);
    if (!url) {
        AliyunTokenResult refused;
        refused.errorMessage = refusal;
        // A refused address is a setting to fix, not a transient failure.
        finishFailure(refused, kMaxRetries, std::move(callback));
        return;
    }
    QNetworkRequest request = makeCloudRequest(*url, m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = m_network->post(request, body);
    limitCloudReply(reply, kMaxReplyBytes);
    limitCloudDuration(reply, body.size());
    connect(reply, &QNetworkReply::finished, this, [this, reply, attempt, callback = std::move(callback)]() mutable {
        // A reply cut off at its deadline counts as no response, whatever part of it came.
        const bool timedOut = cloudReplyTimedOut(reply);
        // Status 0 stands for no response, which finishFailure() treats as transient.
        const int status = timedOut ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool tooLarge = cloudReplyTooLarge(reply);
        const QByteArray replyBody
            = tooLarge || timedOut ? QByteArray() : reply->readAll(); // a network reply, capped
        reply->deleteLater();
        AliyunTokenResult result;
        // An oversized reply is not parsed, as its body was discarded; the HTTP status is kept and
        // decides about a retry.
        if (tooLarge) {
            result.httpStatus = status;
            result.errorMessage = cloudReplyTooLargeText(kMaxReplyBytes);
        } else {
            result = parseResponse(status, replyBody);
        }
        if (!result.ok) {
            finishFailure(result, attempt, std::move(callback));
            return;
        }
        // The cache is filled before the signal and the callback, so a fetchToken() call made from
        // either can already use the new token.
        m_cachedToken = result.token;
        m_cachedExpireAt = QDateTime::fromMSecsSinceEpoch(result.expireAtMs);
        logInfo(QStringLiteral("AliyunTokenService: Token 获取成功 · 过期于 %1")
                    .arg(m_cachedExpireAt.toString(Qt::ISODate)));
        emit tokenRefreshed(m_cachedToken, m_cachedExpireAt);
        callback(result);
    });
}

void AliyunTokenService::finishFailure(AliyunTokenResult result, int attempt, Callback callback)
{
    result.ok = false;
    result.token.clear();
    // Masked before it is cut, so no part of a secret survives the cut.
    result.errorMessage = boundedPeerText(
        maskKnownSecrets(result.errorMessage, { m_accessKeyId, m_accessKeySecret }), kMaxShownErrorUnits);
    const int status = result.httpStatus;
    // Only a missing response, 429 and 5xx are worth repeating. Other statuses, such as 403 for a
    // bad signature, would fail again in the same way and are reported at once.
    const bool transient = status == 0 || status == 429 || (status >= 500 && status <= 599);
    // The attempt number starts at 0, so up to kMaxRetries + 1 requests are sent. tokenFailed and
    // the callback wait for the last of them.
    if (transient && attempt < kMaxRetries) {
        const int delay = nextRetryDelayMs(attempt);
        logWarning(QStringLiteral("AliyunTokenService: 请求失败 status=%1, %2ms 后重试 (%3/%4)")
                       .arg(status)
                       .arg(delay)
                       .arg(attempt + 1)
                       .arg(kMaxRetries));
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, attempt, callback = std::move(callback)]() mutable {
            sendRequest(attempt + 1, std::move(callback));
        });
        return;
    }
    logError(QStringLiteral("AliyunTokenService: Token 获取失败 status=%1 · %2").arg(status).arg(result.errorMessage));
    emit tokenFailed(result.errorMessage, status);
    callback(result);
}

AliyunTokenResult AliyunTokenService::parseResponse(int httpStatus, const QByteArray& body)
{
    AliyunTokenResult result;
    result.httpStatus = httpStatus;
    if (httpStatus == 0) {
        result.errorMessage = QStringLiteral("网络错误 (无 HTTP 响应)");
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A body that is not JSON, such as a proxy's error page, still leaves httpStatus set, so a 502
    // of this kind is retried.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        result.errorMessage = QStringLiteral("响应 JSON 解析失败: ") + parseError.errorString();
        return result;
    }
    const QJsonObject root = document.object();
    if (httpStatus == 200) {
        const QJsonObject token = root.value(QStringLiteral("Token")).toObject();
        if (token.isEmpty()) {
            result.errorMessage = QStringLiteral("响应缺少 Token 字段");
            return result;
        }
        const QString id = token.value(QStringLiteral("Id")).toString();
        // Seconds since the epoch; in range, the milliseconds stay below 2^53 as well.
        const std::optional<qint64> expireTime = serverTimeMs(token.value(QStringLiteral("ExpireTime")));
        if (id.isEmpty())
            result.errorMessage = QStringLiteral("响应 Token.Id 为空");
        else if (!isPlainToken(id))
            // The token travels in URLs and in the streaming handshake: a control character
            // there could add a header of the server's choosing.
            result.errorMessage = QStringLiteral("响应 Token.Id 含控制字符或非 ASCII 字符");
        else if (!expireTime || *expireTime > kMaxExpireTimeS)
            result.errorMessage = QStringLiteral("响应 Token.ExpireTime 无效");
        else {
            // Seconds become milliseconds: the largest accepted value, 9007199254740, gives
            // 9007199254740000, still below 2^53 (9007199254740992).
            result.ok = true;
            result.token = id;
            result.expireAtMs = *expireTime * 1000;
        }
        return result;
    }
    // Error replies carry Code and Message at the top level. Without a Code the raw body is shown
    // instead; finishFailure() masks and shortens it.
    const QString code = root.value(QStringLiteral("Code")).toString();
    const QString message = root.value(QStringLiteral("Message")).toString();
    result.errorMessage = !code.isEmpty() ? QStringLiteral("%1: %2").arg(code, message)
                                          : QStringLiteral("HTTP %1: %2").arg(httpStatus).arg(QString::fromUtf8(body));
    return result;
}

} // namespace orvanta::services::asr
