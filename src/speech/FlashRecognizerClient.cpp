/*
 * Sends one WAV file to the recogniser in a single HTTP POST and turns the JSON reply into timed
 * segments. Control runs from the input checks through the token request to the upload; the reply
 * handler then finishes, renews the token once, or arms a timer that uploads again. The generation
 * counter changes at each start, cancel and end, so a callback left over from an earlier request
 * finds a different number and does nothing. The connection settings and the app key must be set
 * before a request starts.
 */
#include "speech/FlashRecognizerClient.h"

#include "core/CloudEndpoint.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/SensitiveText.h"
#include "speech/AliyunTokenService.h"
#include "speech/FriendlyAsrError.h"
#include "speech/ServerTime.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace orvanta::services::asr
{

namespace
{

constexpr int kSuccess = 20000000;
// Counts as success without segments, whatever the HTTP status is.
constexpr int kSilenceOnly = 41010105;
constexpr int kFlashMaxRetryDelayMs = 30000;
constexpr int kMaxFlashTextUnits = 300;

// How a failed reply's body status is handled. `renew` asks for a fresh token; `limit` can only
// lower the client's maxRetries, and -1 leaves it as it is.
struct StatusRule {
    BatchAsrError kind = BatchAsrError::Unknown;
    bool retryable = false;
    bool renew = false;
    int limit = -1;
};

// A status without a case, including the 0 of a reply that has none, gives Unknown without retry.
// parseResponse() relies on that Unknown to let the HTTP status decide instead.
StatusRule ruleFor(int status)
{
    switch (status) {
    case 403:
    case 40000001:
        // Not retryable, yet not final: the reply handler looks at token renewal before retries,
        // so the first such status leads to a forced refresh and a new upload.
        return { BatchAsrError::AuthFailed, false, true, -1 };
    case 40000002:
    case 40000003:
    case 40010001:
    case 40010003:
    case 40010005:
        return { BatchAsrError::BadRequest };
    case 40000004:
        // With maxRetries at 3 the limit becomes min(2, 3) = 2 retries.
        return { BatchAsrError::Timeout, true, false, 2 };
    case 40000005:
        // Ends the request by itself; only an HTTP 429 around it makes it retryable.
        return { BatchAsrError::RateLimited };
    case 40000009:
    case 40270001:
    case 40270002:
    case 40270003:
    case 41010101:
    case 41050008:
        return { BatchAsrError::BadAudio };
    case 40000010:
        return { BatchAsrError::Billing };
    case 40020105:
    case 40020106:
    case 40020503:
    case 41000003:
        return { BatchAsrError::AuthFailed };
    case 50000000:
    case 50000001:
    case 52010001:
        return { BatchAsrError::ServerError, true };
    default:
        return {};
    }
}

// The sentences of a flash result in time order, or none when one of them has a time outside
// [0, 2^53]: a reply that cannot be placed on the recording is refused as a whole.
std::optional<QList<AsrSegment>> flashSentences(const QJsonObject& flashResult, qint64 offsetMs)
{
    QList<AsrSegment> segments;
    for (const QJsonValue& value : flashResult.value(QStringLiteral("sentences")).toArray()) {
        const QJsonObject sentence = value.toObject();
        AsrSegment segment;
        segment.text = sentence.value(QStringLiteral("text")).toString().trimmed();
        // Skipped before its times are read, so an empty sentence with a bad time does not cause
        // the whole reply to be refused.
        if (segment.text.isEmpty())
            continue;
        const std::optional<qint64> begin = serverTimeMs(sentence.value(QStringLiteral("begin_time")));
        const std::optional<qint64> end = serverTimeMs(sentence.value(QStringLiteral("end_time")));
        if (!begin || !end)
            return std::nullopt;
        segment.startMs = *begin + offsetMs;
        // An end before the start is raised to the start, so no segment has a negative length:
        // begin 1200, end 1100 and offset 60000 give 61200 to 61200.
        segment.endMs = std::max(segment.startMs, *end + offsetMs);
        segment.isFinal = true;
        segment.providerId = QStringLiteral("aliyun_flash");
        segments << segment;
    }
    // A stable sort keeps sentences with the same start in the order of the reply.
    std::stable_sort(segments.begin(), segments.end(),
        [](const AsrSegment& a, const AsrSegment& b) { return a.startMs < b.startMs; });
    return segments;
}

} // namespace

FlashRecognizerClient::FlashRecognizerClient(AliyunTokenService* tokenService, QObject* parent)
    : IBatchAsrProvider(parent)
    , m_tokenService(tokenService)
    , m_network(new QNetworkAccessManager(this))
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
}

// Ends without a finished() signal. The reply is disconnected before abort(), because abort()
// emits the reply's own finished() and would otherwise call back into an object being destroyed.
FlashRecognizerClient::~FlashRecognizerClient()
{
    ++m_generation;
    m_retryTimer->stop();
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
    if (m_uploadFile)
        m_uploadFile->close();
}

// Input failures found here are reported through finishLater(), so their signal arrives after this
// call has returned.
void FlashRecognizerClient::recognize(const BatchAsrRequest& request)
{
    if (m_busy) {
        const BatchAsrResult busyResult
            = makeError(BatchAsrError::Unknown, QStringLiteral("FlashRecognizer 已有进行中的请求"));
        // Emitted directly and not through finish(), which would end the request still running.
        // That request goes on and reports its own result later.
        QTimer::singleShot(0, this, [this, busyResult] { emit finished(busyResult); });
        return;
    }
    ++m_generation;
    m_busy = true;
    m_wavPath = request.wavPath;
    m_offsetMs = request.offsetMs;
    m_token.clear();
    // One forced renewal is allowed per recognize() call, not per upload.
    m_tokenRefreshed = false;
    m_attempts = 0;
    m_retries = 0;

    const QFileInfo info(m_wavPath);
    const qint64 size = info.isFile() ? info.size() : 0;
    logInfo(QStringLiteral("FlashRecognizerClient: 开始识别 · %1 (%2 字节) · 段偏移 %3ms")
                .arg(peerTextForLog(info.fileName()), QString::number(size), QString::number(m_offsetMs)));
    if (!info.isFile() || size < 1)
        finishLater(BatchAsrError::BadAudio, QStringLiteral("FlashRecognizer 音频文件不存在或为空"));
    else if (size > kMaxWavBytes)
        finishLater(
            BatchAsrError::BadAudio, QStringLiteral("FlashRecognizer 音频 %1 字节超过极速版 100MB 上限").arg(size));
    else if (appKey.trimmed().isEmpty())
        finishLater(BatchAsrError::AuthFailed, QStringLiteral("缺少 appKey"));
    else
        requestToken(false);
}

// The generation is raised before abort(), which can run onReplyFinished() at once. That handler
// stays connected here: it sees the old generation, releases the reply and leaves the outcome to
// this method.
void FlashRecognizerClient::cancel()
{
    if (!m_busy)
        return;
    ++m_generation;
    m_retryTimer->stop();
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        reply->abort();
    }
    if (m_uploadFile)
        m_uploadFile->close();
    m_busy = false;
    BatchAsrResult result = makeError(BatchAsrError::Cancelled, QStringLiteral("FlashRecognizer 已取消"));
    result.message = QStringLiteral("已取消");
    result.requestCount = m_attempts;
    logInfo(QStringLiteral("FlashRecognizerClient: 已取消"));
    // Queued, so the caller is not re-entered. m_busy is already false, and there is no generation
    // check: the notice is delivered even if a new request has started by then.
    QMetaObject::invokeMethod(
        this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
}

// `force` bypasses the token cache, for a token the service has just rejected. A failed fetch ends
// the request without a retry.
void FlashRecognizerClient::requestToken(bool force)
{
    if (!m_tokenService) {
        finish(makeError(
            BatchAsrError::Network, QStringLiteral("FlashRecognizer 网络错误 · 获取 Token 失败：没有 Token 服务")));
        return;
    }
    QPointer<FlashRecognizerClient> self(this);
    const qint64 g = m_generation;
    m_tokenService->fetchToken(
        [self, g](const AliyunTokenResult& token) {
            // The answer may come after the client is gone or the request has ended, so `self` has
            // to be tested before any member is read.
            if (!self || self->m_generation != g || !self->m_busy)
                return;
            if (token.ok) {
                self->m_token = token.token;
                self->sendRequest();
                return;
            }
            // An HTTP status of 0 means the token service gave no HTTP answer, which is reported
            // as a network error; any other failure counts as a refused login.
            BatchAsrResult result = token.httpStatus == 0
                ? self->makeError(BatchAsrError::Network,
                    QStringLiteral("FlashRecognizer 网络错误 · 获取 Token 失败：") + token.errorMessage)
                : self->makeError(BatchAsrError::AuthFailed, token.errorMessage);
            result.httpStatus = token.httpStatus;
            self->finish(result);
        },
        force ? AliyunTokenService::FetchPolicy::ForceRefresh : AliyunTokenService::FetchPolicy::UseCache);
}

// Used for the first upload and for every repeat. The file is opened anew each time so that a
// repeat sends it from its first byte, with the token already in m_token.
void FlashRecognizerClient::sendRequest()
{
    QString urlError;
    const std::optional<QUrl> url = resolveCloudUrl(buildRequestUrl(endpoint, appKey, m_token), &urlError);
    if (!url) {
        finish(makeError(BatchAsrError::BadRequest, QStringLiteral("FlashRecognizer ") + urlError));
        return;
    }
    auto* file = new QFile(m_wavPath);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString error = file->errorString();
        delete file;
        finish(makeError(BatchAsrError::BadAudio, QStringLiteral("FlashRecognizer 无法读取音频文件：") + error));
        return;
    }
    // Counted only after the URL and the file have passed, so requestCount is the number of POSTs
    // and leaves out token fetches.
    ++m_attempts;
    QNetworkRequest request = makeCloudRequest(*url, transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    QNetworkReply* reply = m_network->post(request, file);
    // The network layer reads the file while the upload runs, so it must live as long as the
    // reply; as its child it is deleted with it.
    file->setParent(reply);
    m_uploadFile = file;
    m_reply = reply;
    limitCloudReply(reply, maxReplyBytes);
    limitCloudDuration(reply, file->size());
    const qint64 g = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, g] { onReplyFinished(reply, g); });
}

void FlashRecognizerClient::onReplyFinished(QNetworkReply* reply, qint64 generation)
{
    if (m_uploadFile)
        m_uploadFile->close();
    // Deferred because this runs inside the reply's own signal, and placed before the generation
    // check so that a stale reply is freed too.
    reply->deleteLater();
    if (generation != m_generation || !m_busy)
        return;
    m_reply.clear();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll(); // a network reply, capped as it arrived
    const QNetworkReply::NetworkError networkError = reply->error();

    FlashParseOutcome outcome;
    // An oversized reply is not retried: `retryable` keeps its default of false.
    if (cloudReplyTooLarge(reply)) {
        outcome.result = makeError(BatchAsrError::BadRequest,
            QStringLiteral("FlashRecognizer 响应过大 · ") + cloudReplyTooLargeText(maxReplyBytes));
    } else if (status == 0 || cloudReplyTimedOut(reply)) {
        outcome.retryable = true;
        // A transfer timeout in Qt aborts the reply and can show up as OperationCanceledError. A
        // cancel by the caller cannot be mistaken for it, since the generation check has already
        // returned.
        const bool timedOut = cloudReplyTimedOut(reply) || networkError == QNetworkReply::TimeoutError
            || networkError == QNetworkReply::OperationCanceledError;
        outcome.result = timedOut
            ? makeError(BatchAsrError::Timeout, QStringLiteral("FlashRecognizer 请求超时 · ") + reply->errorString())
            : makeError(BatchAsrError::Network,
                QStringLiteral("FlashRecognizer 网络错误 (无 HTTP 响应) · ") + reply->errorString());
    } else {
        outcome = parseResponse(status, body, m_offsetMs, { m_token, appKey });
    }

    const int limit = outcome.retryLimit >= 0 ? std::min(outcome.retryLimit, maxRetries) : maxRetries;
    if (outcome.result.ok) {
        finish(outcome.result);
    } else if (outcome.tokenInvalid && !m_tokenRefreshed) {
        // Set before the fetch so that a second rejection does not renew again. The renewal leaves
        // m_retries alone and so uses up no retry.
        m_tokenRefreshed = true;
        logInfo(QStringLiteral("FlashRecognizerClient: 服务端判 Token 无效，强制刷新后重试一次"));
        requestToken(true);
    } else if (outcome.retryable && m_retries < limit) {
        logWarning(QStringLiteral("FlashRecognizerClient: 请求失败，准备第 %1/%2 次重试 · %3")
                       .arg(m_retries + 1)
                       .arg(limit)
                       .arg(boundedPeerText(scrubText(outcome.result.detail), kMaxFlashTextUnits)));
        scheduleRetry();
    } else {
        finish(outcome.result);
    }
}

void FlashRecognizerClient::scheduleRetry()
{
    // Taken before the counter goes up: with a base of 1000 the first retry waits 1000 ms and the
    // second 2000 ms.
    const int delay = retryDelayMs(m_retries, retryBaseMs);
    ++m_retries;
    // Drops the connection of the previous retry; otherwise they would pile up and one timeout
    // would start several uploads.
    m_retryTimer->disconnect(this);
    const qint64 g = m_generation;
    connect(m_retryTimer, &QTimer::timeout, this, [this, g] {
        if (g == m_generation && m_busy)
            sendRequest();
    });
    m_retryTimer->start(delay);
}

// Common end for success and failure, except for a cancel. The state is reset before the signal is
// emitted, so a slot may call recognize() straight away.
void FlashRecognizerClient::finish(BatchAsrResult result)
{
    result.requestCount = m_attempts;
    ++m_generation;
    m_busy = false;
    m_retryTimer->stop();
    logBatchAsrEnd(QStringLiteral("FlashRecognizerClient"), result,
        QStringLiteral("%1 句 · 服务端时长 %2ms · 请求 %3 次 · task=%4")
            .arg(result.segments.size())
            .arg(result.serviceDurationMs)
            .arg(result.requestCount)
            .arg(peerTextForLog(result.taskId)),
        QStringLiteral("%1 · 请求 %2 次")
            .arg(boundedPeerText(scrubText(result.detail), kMaxFlashTextUnits), QString::number(result.requestCount)));
    emit finished(result);
}

// Reports on a later turn of the event loop. If cancel() comes first, the generation no longer
// matches and only the cancelled result is sent.
void FlashRecognizerClient::finishLater(BatchAsrError kind, const QString& text)
{
    const BatchAsrResult result = makeError(kind, text);
    const qint64 g = m_generation;
    QTimer::singleShot(0, this, [this, result, g] {
        if (g == m_generation && m_busy)
            finish(result);
    });
}

BatchAsrResult FlashRecognizerClient::makeError(BatchAsrError kind, const QString& text) const
{
    return batchAsrFailure(kind, scrubText(text));
}

// The token and app key travel in the URL's query, and Qt's error strings can quote that URL, so
// error text is masked before it reaches a result or the log.
QString FlashRecognizerClient::scrubText(const QString& text) const
{
    return maskKnownSecrets(text, { m_token, appKey });
}

// Query items already in the endpoint are kept, and these are added after them.
QUrl FlashRecognizerClient::buildRequestUrl(const QUrl& endpoint, const QString& appKey, const QString& token)
{
    QUrl url = endpoint;
    QUrlQuery query(endpoint);
    query.addQueryItem(QStringLiteral("appkey"), appKey);
    query.addQueryItem(QStringLiteral("token"), token);
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("wav"));
    query.addQueryItem(QStringLiteral("sample_rate"), QStringLiteral("16000"));
    query.addQueryItem(QStringLiteral("enable_inverse_text_normalization"), QStringLiteral("true"));
    url.setQuery(query);
    return url;
}

// Doubles per retry up to the cap: base 1000 gives 1000, 2000, 4000, and five retries give 32000,
// cut to 30000. The loop stops at the cap, so a large count cannot overflow; a base below 1 counts
// as 1.
int FlashRecognizerClient::retryDelayMs(int retries, int baseMs)
{
    int delay = std::max(1, baseMs);
    for (int i = 0; i < retries && delay < kFlashMaxRetryDelayMs; ++i)
        delay *= 2;
    return std::min(delay, kFlashMaxRetryDelayMs);
}

// Reads no member: the offset and the strings to mask are passed in. Either `ok` is set, or the
// error, detail and message are filled in along with the retry hints for onReplyFinished().
FlashParseOutcome FlashRecognizerClient::parseResponse(
    int httpStatus, const QByteArray& body, qint64 offsetMs, const QStringList& secrets)
{
    FlashParseOutcome outcome;
    BatchAsrResult& result = outcome.result;
    result.httpStatus = httpStatus;
    BatchAsrError kind = BatchAsrError::Unknown;
    QString text;

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // Without a JSON object only the HTTP status can be judged. A 200 with an unreadable body
    // falls to the last branch, a BadRequest that is not retried.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (httpStatus == 429) {
            kind = BatchAsrError::RateLimited;
            outcome.retryable = true;
            text = QStringLiteral("FlashRecognizer HTTP %1").arg(httpStatus);
        } else if (httpStatus >= 500 && httpStatus <= 599) {
            kind = BatchAsrError::ServerError;
            outcome.retryable = true;
            text = QStringLiteral("FlashRecognizer HTTP %1").arg(httpStatus);
        } else if (httpStatus == 403) {
            kind = BatchAsrError::AuthFailed;
            outcome.tokenInvalid = true;
            text = QStringLiteral("FlashRecognizer status=403 · Forbidden");
        } else {
            kind = BatchAsrError::BadRequest;
            text = QStringLiteral("FlashRecognizer 响应解析失败 (HTTP %1)").arg(httpStatus);
        }
    } else {
        const QJsonObject root = doc.object();
        // A missing or non-numeric status becomes 0, which is neither success nor a listed rule.
        const int status = root.value(QStringLiteral("status")).toInt();
        const QString message = boundedPeerText(root.value(QStringLiteral("message")).toString(), kMaxFlashTextUnits);
        result.serviceStatus = status;
        result.taskId = boundedPeerText(root.value(QStringLiteral("task_id")).toString(), kMaxFlashTextUnits);

        const bool success = (httpStatus >= 200 && httpStatus <= 299 && status == kSuccess) || status == kSilenceOnly;
        if (success && status == kSilenceOnly) {
            result.ok = true;
            return outcome;
        }
        if (success) {
            const QJsonValue flash = root.value(QStringLiteral("flash_result"));
            const QJsonObject flashResult = flash.toObject();
            if (!flash.isObject()) {
                kind = BatchAsrError::BadRequest;
                text = QStringLiteral("FlashRecognizer 响应缺少 flash_result");
            } else if (flashResult.contains(QStringLiteral("completed"))
                && !flashResult.value(QStringLiteral("completed")).toBool()) {
                // Only a `completed` that is present and not true is refused; a reply without the
                // field is accepted.
                kind = BatchAsrError::BadRequest;
                text = QStringLiteral("FlashRecognizer 服务端标记识别未完成 (completed=false)");
            } else if (const std::optional<QList<AsrSegment>> segments = flashSentences(flashResult, offsetMs)) {
                // An unusable duration just becomes 0, while an unusable sentence time refuses the
                // whole reply.
                result.serviceDurationMs
                    = serverTimeMs(flashResult.value(QStringLiteral("duration"))).value_or(0);
                result.segments = *segments;
                result.ok = true;
                return outcome;
            } else {
                kind = BatchAsrError::BadRequest;
                text = QStringLiteral("FlashRecognizer 响应时间越界");
            }
        } else {
            const StatusRule rule = ruleFor(status);
            kind = rule.kind;
            outcome.retryable = rule.retryable;
            outcome.tokenInvalid = rule.renew;
            outcome.retryLimit = rule.limit;
            // HTTP 429 outranks the body's status and lifts its lower limit: 40000004 inside a 429
            // is RateLimited with up to maxRetries retries, not 2.
            if (httpStatus == 429) {
                kind = BatchAsrError::RateLimited;
                outcome.retryable = true;
                outcome.retryLimit = -1;
            } else if (httpStatus >= 500 && httpStatus <= 599) {
                // A status the rules know keeps its meaning: 40000010 inside an HTTP 500 stays
                // Billing and is not retried.
                if (kind == BatchAsrError::Unknown) {
                    kind = BatchAsrError::ServerError;
                    outcome.retryable = true;
                }
            } else if (httpStatus == 403 && kind == BatchAsrError::Unknown) {
                kind = BatchAsrError::AuthFailed;
                outcome.tokenInvalid = true;
            }
            if (status >= 1) {
                text = QStringLiteral("FlashRecognizer status=%1 · %2").arg(status).arg(message);
                if (!result.taskId.isEmpty())
                    text += QStringLiteral(" · task_id=") + result.taskId;
            } else {
                text = QStringLiteral("FlashRecognizer HTTP %1").arg(httpStatus);
                if (!message.isEmpty())
                    text += QStringLiteral(" · ") + message;
            }
        }
    }
    result.ok = false;
    result.error = kind;
    // Masked first, because the message for the user is derived from this text.
    result.detail = maskKnownSecrets(text, secrets);
    result.message = friendlyAsrError(result.detail);
    return outcome;
}

} // namespace orvanta::services::asr
