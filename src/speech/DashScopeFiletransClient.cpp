/*
 * Recognizes one WAV file through DashScope as a chain of HTTP requests: get an upload policy,
 * post the audio to object storage, submit a task, poll it, download the transcription.
 * recognize() starts the chain; advance() records the step and arms the timer, runStep() sends its
 * request, and onReply() passes a 2xx body to onSuccess(), which picks the next step, or a failure
 * to failStep(), which repeats the step or ends the run. One request is in flight at a time.
 * m_generation changes when a run starts or ends, so late replies are ignored. finish() and
 * cancel() report through finished().
 */
#include "speech/DashScopeFiletransClient.h"

#include "core/CloudEndpoint.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/SensitiveText.h"
#include "speech/FriendlyAsrError.h"
#include "speech/ServerTime.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

namespace orvanta::services::asr
{

namespace
{

// sendPolicy and buildSubmitBody both send this name, so the upload policy and the task are
// requested for the same model.
constexpr char kModel[] = "qwen3-asr-flash-filetrans";
constexpr int kMaxContextChars = 3000;
constexpr int kMaxServiceTextUnits = 300; // code and message of a failure, as shown and logged
constexpr int kMaxRetryDelayMs = 30000;
// How far a word may end past the start of the next segment before dropContextInsertions treats it
// as running on: with the next segment at 5000 ms, a word ending at 5200 stays and one ending at
// 5201 does not.
constexpr qint64 kRunOnMarginMs = 200;

// Yields an empty object when the body is not valid JSON or not an object, so the parsers can
// chain lookups and end up with empty strings. A caller that must tell a broken body from an empty
// one passes `ok`.
QJsonObject objectOf(const QByteArray& body, bool* ok = nullptr)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (ok)
        *ok = error.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

bool isWordChar(QChar c)
{
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
}

QString serviceText(const QString& text)
{
    return boundedPeerText(text, kMaxServiceTextUnits);
}

} // namespace

// The comparison is case-sensitive and relies on parseTaskState having upper-cased the status.
// UNKNOWN counts as an end, so such a task is reported at once instead of being polled until the
// time limit.
bool DashScopeFiletransClient::TaskState::isTerminal() const
{
    return status == QLatin1String("SUCCEEDED") || status == QLatin1String("FAILED")
        || status == QLatin1String("CANCELED") || status == QLatin1String("UNKNOWN");
}

DashScopeFiletransClient::DashScopeFiletransClient(QObject* parent)
    : IBatchAsrProvider(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_stepTimer(new QTimer(this))
{
    // One single-shot timer starts each step, whether next, retried or polled, so at most one step
    // is pending and starting the timer again replaces the earlier wait.
    m_stepTimer->setSingleShot(true);
    connect(m_stepTimer, &QTimer::timeout, this, &DashScopeFiletransClient::runStep);
}

DashScopeFiletransClient::~DashScopeFiletransClient()
{
    ++m_generation;
    m_stepTimer->stop();
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        // abort() emits finished() before it returns; without the disconnect, onReply would run on
        // an object that is being destroyed.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
}

QUrl DashScopeFiletransClient::defaultBaseUrl()
{
    return QUrl(QStringLiteral("https://dashscope.aliyuncs.com"));
}

void DashScopeFiletransClient::recognize(const BatchAsrRequest& request)
{
    if (m_busy) {
        const BatchAsrResult busyResult
            = makeError(BatchAsrError::Unknown, QStringLiteral("DashScope 已有进行中的请求"));
        QTimer::singleShot(0, this, [this, busyResult] { emit finished(busyResult); });
        return;
    }
    ++m_generation;
    m_busy = true;
    m_wavPath = request.wavPath;
    m_offsetMs = request.offsetMs;
    m_policy = UploadPolicy {};
    m_ossUrl.clear();
    m_taskId.clear();
    m_transcriptionUrl.clear();
    m_pollClock.invalidate();
    m_attempts = 0;
    m_retries = 0;

    // A missing path and a directory both end up with size 0 and are refused as bad audio. The
    // checks run from file to key, and each refusal goes through finishLater, so finished() is not
    // emitted before recognize() returns.
    const QFileInfo info(m_wavPath);
    const qint64 size = info.isFile() ? info.size() : 0;
    logInfo(QStringLiteral("DashScopeFiletransClient: 开始识别 · %1 (%2 字节) · 段偏移 %3ms · 参考文档 %4 字")
                .arg(peerTextForLog(info.fileName()), QString::number(size), QString::number(m_offsetMs),
                    QString::number(contextText.size())));

    if (!info.isFile() || size < 1)
        finishLater(BatchAsrError::BadAudio, QStringLiteral("DashScope 音频文件不存在或为空"));
    else if (size > kMaxWavBytes)
        finishLater(BatchAsrError::BadAudio, QStringLiteral("DashScope 音频 %1 字节超过 2GB 上限").arg(size));
    else if (apiKey.isEmpty())
        finishLater(BatchAsrError::AuthFailed, QStringLiteral("DashScope 未配置 API Key"));
    else
        advance(Policy, 0);
}

void DashScopeFiletransClient::cancel()
{
    if (!m_busy)
        return;
    // The generation must change before abort(), which emits finished() synchronously: onReply
    // then sees an old generation and just schedules the reply for deletion. Otherwise the aborted
    // request would look like a timeout and be scheduled for a retry. No request is sent to stop a
    // task already submitted.
    ++m_generation;
    m_stepTimer->stop();
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        reply->abort();
    }
    m_busy = false;
    m_step = Idle;
    BatchAsrResult result = makeError(BatchAsrError::Cancelled, QStringLiteral("DashScope 已取消"));
    result.message = QStringLiteral("已取消");
    result.requestCount = m_attempts;
    logInfo(QStringLiteral("DashScopeFiletransClient: 已取消"));
    QMetaObject::invokeMethod(
        this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
}

void DashScopeFiletransClient::advance(Step step, int delayMs)
{
    // The retry count belongs to one step, so it restarts when the step changes and survives when
    // the same step is armed again. Even a delay of 0 goes through the event loop, so the next
    // request is sent after the current reply handler has returned.
    if (step != m_step)
        m_retries = 0;
    m_step = step;
    m_stepTimer->start(std::max(0, delayMs));
}

void DashScopeFiletransClient::runStep()
{
    if (!m_busy)
        return;
    switch (m_step) {
    case Policy:
        sendPolicy();
        break;
    case Upload:
        sendUpload();
        break;
    case Submit:
        sendSubmit();
        break;
    case Poll:
        sendPoll();
        break;
    case Fetch:
        sendFetch();
        break;
    case Idle:
        break;
    }
}

// Checks an address just before it is used, including the upload host and result URL that come
// from service replies. On refusal it has already ended the run through finish(), so a caller that
// gets nothing must return without touching the state.
std::optional<QUrl> DashScopeFiletransClient::checkedUrl(const QUrl& url)
{
    QString error;
    std::optional<QUrl> target = resolveCloudUrl(url, &error);
    if (!target)
        finish(makeError(BatchAsrError::BadRequest, QStringLiteral("DashScope %1 · %2").arg(stepName(m_step), error)));
    return target;
}

// Adds the API key for the policy, submit and poll requests, whose URLs are built on baseUrl.
// Upload and Fetch call makeCloudRequest directly, which keeps the key from hosts named in
// replies.
QNetworkRequest DashScopeFiletransClient::apiRequest(const QUrl& url) const
{
    QNetworkRequest request = makeCloudRequest(url, transferTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    return request;
}

void DashScopeFiletransClient::track(QNetworkReply* reply, qint64 uploadBytes)
{
    // Counts every request sent, retries and polls included; the total becomes requestCount in the
    // result.
    ++m_attempts;
    m_reply = reply;
    // replyCap() depends on m_step, which stays unchanged while a request is in flight, so onReply
    // can name the same limit in its message.
    limitCloudReply(reply, replyCap());
    limitCloudDuration(reply, uploadBytes);
    const qint64 g = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, g] { onReply(reply, g); });
}

qint64 DashScopeFiletransClient::replyCap() const
{
    return m_step == Fetch ? maxTranscriptionBytes : maxApiReplyBytes;
}

void DashScopeFiletransClient::sendPolicy()
{
    QUrl url = baseUrl;
    url.setPath(QStringLiteral("/api/v1/uploads"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("action"), QStringLiteral("getPolicy"));
    query.addQueryItem(QStringLiteral("model"), QString::fromLatin1(kModel));
    url.setQuery(query);
    if (const std::optional<QUrl> target = checkedUrl(url))
        track(m_network->get(apiRequest(*target)));
}

void DashScopeFiletransClient::sendUpload()
{
    const std::optional<QUrl> target = checkedUrl(m_policy.uploadHost);
    if (!target)
        return;
    auto* file = new QFile(m_wavPath);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString error = file->errorString();
        delete file;
        finish(makeError(BatchAsrError::BadAudio, QStringLiteral("DashScope 无法读取音频文件：") + error));
        return;
    }

    const QByteArray boundary = "OrvantaFormBoundary" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    // Each attempt uploads under a new name, so a retry cannot collide with an object left by an
    // earlier attempt. The first 12 characters of a UUID include its first hyphen, as in
    // "seg-1b4e28ba-2fa.wav".
    const QString objectName
        = QStringLiteral("seg-%1.wav").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).left(12));
    const QString objectKey = m_policy.uploadDir + QLatin1Char('/') + objectName;

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->setBoundary(boundary);
    auto addText = [form](const char* name, const QString& value) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", QByteArray("form-data; name=\"") + name + '"');
        part.setBody(value.toUtf8());
        form->append(part);
    };
    addText("OSSAccessKeyId", m_policy.ossAccessKeyId);
    addText("Signature", m_policy.signature);
    addText("policy", m_policy.policy);
    if (!m_policy.objectAcl.isEmpty())
        addText("x-oss-object-acl", m_policy.objectAcl);
    if (!m_policy.forbidOverwrite.isEmpty())
        addText("x-oss-forbid-overwrite", m_policy.forbidOverwrite);
    addText("key", objectKey);
    addText("success_action_status", QStringLiteral("200"));
    // The file goes last because object storage of this kind does not read form fields that follow
    // it.
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" + objectName.toUtf8() + '"');
    filePart.setRawHeader("Content-Type", "audio/wav");
    filePart.setBodyDevice(file);
    // The body is read from the device during the upload, so the file must outlive this method.
    // The file belongs to the form and the form to the reply, and the deleteLater() in onReply
    // frees all three.
    file->setParent(form);
    form->append(filePart);

    // The object storage gets no Authorization header: the form's policy and signature are
    // its credentials.
    QNetworkRequest request = makeCloudRequest(*target, transferTimeoutMs);
    // The header has to carry the very boundary set on the form, or the receiver cannot split the
    // body into parts.
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    QNetworkReply* reply = m_network->post(request, form);
    form->setParent(reply);
    m_ossUrl = QStringLiteral("oss://") + objectKey;
    track(reply, file->size());
}

void DashScopeFiletransClient::sendSubmit()
{
    QUrl url = baseUrl;
    url.setPath(QStringLiteral("/api/v1/services/audio/asr/transcription"));
    const std::optional<QUrl> target = checkedUrl(url);
    if (!target)
        return;
    QNetworkRequest request = apiRequest(*target);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("X-DashScope-Async", "enable");
    request.setRawHeader("X-DashScope-OssResourceResolve", "enable");
    track(
        m_network->post(request, QJsonDocument(buildSubmitBody(m_ossUrl, contextText)).toJson(QJsonDocument::Compact)));
}

void DashScopeFiletransClient::sendPoll()
{
    // A monotonic clock: a changed system time neither ends the wait early nor stretches it.
    if (m_pollClock.isValid() && m_pollClock.elapsed() > maxPollMs) {
        // The limit is tested before each poll, repeated ones included, and a poll already in
        // flight is not cut short by it. Giving up ends the local wait and sends nothing to stop
        // the task.
        finish(makeError(BatchAsrError::Timeout,
            QStringLiteral("DashScope 请求超时 · 识别任务 %1 分钟仍未完成").arg(maxPollMs / 60000)));
        return;
    }
    QUrl url = baseUrl;
    url.setPath(QStringLiteral("/api/v1/tasks/") + m_taskId);
    if (const std::optional<QUrl> target = checkedUrl(url))
        track(m_network->get(apiRequest(*target)));
}

void DashScopeFiletransClient::sendFetch()
{
    // The result URL is the service's, signed in its query: no Authorization header.
    if (const std::optional<QUrl> target = checkedUrl(m_transcriptionUrl))
        track(m_network->get(makeCloudRequest(*target, transferTimeoutMs)));
}

void DashScopeFiletransClient::onReply(QNetworkReply* reply, qint64 generation)
{
    // Comes before the generation check so that replies of a cancelled or finished run are freed
    // too.
    reply->deleteLater();
    if (generation != m_generation || !m_busy)
        return;
    m_reply.clear();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll(); // a network reply, capped as it arrived
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString label = stepName(m_step);

    // Tested before the status, so an oversized reply ends the run at once; it is neither retried
    // as a network failure nor parsed as if it were complete.
    if (cloudReplyTooLarge(reply)) {
        finish(makeError(BatchAsrError::BadRequest,
            QStringLiteral("DashScope 响应过大 · %1 · %2").arg(label, cloudReplyTooLargeText(replyCap()))));
        return;
    }
    if (status == 0 || cloudReplyTimedOut(reply)) {
        // An abort by cancel() or the destructor never gets this far, so a cancelled operation
        // seen here was stopped by something else, such as a transfer timeout, and is reported as
        // a timeout.
        const bool timedOut = cloudReplyTimedOut(reply) || networkError == QNetworkReply::TimeoutError
            || networkError == QNetworkReply::OperationCanceledError;
        const QString text
            = (timedOut ? QStringLiteral("DashScope 请求超时 · %1 · ") : QStringLiteral("DashScope 网络错误 · %1 · "))
                  .arg(label)
            + reply->errorString();
        failStep(makeError(timedOut ? BatchAsrError::Timeout : BatchAsrError::Network, text), true);
        return;
    }
    if (status >= 200 && status <= 299) {
        onSuccess(body);
        return;
    }

    const QJsonObject json = objectOf(body);
    const QString code = serviceText(json.value(QStringLiteral("code")).toString());
    const QString message = serviceText(json.value(QStringLiteral("message")).toString());
    QString detail = !code.isEmpty() && !message.isEmpty() ? code + QStringLiteral(" · ") + message
                                                           : (code.isEmpty() ? message : code);
    // Object storage answers errors in XML, not JSON, so the upload step usually gets its code and
    // message from these two patterns. If neither matches, the error text carries just the HTTP
    // status and the step.
    if (detail.isEmpty()) {
        const QString text = QString::fromUtf8(body);
        static const QRegularExpression codePattern(QStringLiteral("<Code>([^<]+)</Code>"));
        static const QRegularExpression messagePattern(QStringLiteral("<Message>([^<]+)</Message>"));
        const QRegularExpressionMatch codeMatch = codePattern.match(text);
        const QRegularExpressionMatch messageMatch = messagePattern.match(text);
        if (codeMatch.hasMatch())
            detail = serviceText(codeMatch.captured(1));
        if (messageMatch.hasMatch())
            detail += QStringLiteral(" · ") + serviceText(messageMatch.captured(1));
    }
    // classify gets the part before the first separator: "Throttling.X · slow down" is judged as
    // "Throttling.X", so words in the message cannot change the class. When the JSON has a message
    // but no code, the message itself is judged.
    const ErrorClass kind = classify(status, detail.section(QStringLiteral(" · "), 0, 0));
    const QString text = QStringLiteral("DashScope HTTP %1 · %2%3")
                             .arg(status)
                             .arg(label, detail.isEmpty() ? QString() : QStringLiteral(" · ") + detail);
    failStep(makeError(kind.kind, text), kind.retryable);
}

void DashScopeFiletransClient::onSuccess(const QByteArray& body)
{
    switch (m_step) {
    case Policy:
        m_policy = parseUploadPolicy(body);
        if (!m_policy.valid)
            finish(makeError(BatchAsrError::BadRequest, QStringLiteral("DashScope 上传凭证解析失败")));
        else
            advance(Upload, 0);
        return;
    case Upload:
        m_retries = 0;
        m_step = Submit;
        m_stepTimer->start(0);
        return;
    case Submit:
        m_taskId = serviceText(parseTaskId(body));
        if (m_taskId.isEmpty()) {
            finish(makeError(BatchAsrError::BadRequest, QStringLiteral("DashScope 提交响应缺少 task_id")));
            return;
        }
        logInfo(QStringLiteral("DashScopeFiletransClient: 已提交 · task=%1").arg(peerTextForLog(m_taskId)));
        // The waiting time counts from the accepted submission, so time spent on the upload does
        // not shorten it.
        m_pollClock.start();
        advance(Poll, pollIntervalMs);
        return;
    case Poll: {
        const TaskState state = parseTaskState(body);
        if (!state.isTerminal()) {
            // An answer from a task still in progress clears the retry count by hand, because the
            // step does not change; the retry limit therefore applies to consecutive failures, not
            // to the whole wait. A body without task_status also counts as unfinished and is
            // polled again until maxPollMs has passed.
            m_retries = 0;
            m_stepTimer->start(pollIntervalMs);
        } else if (state.status == QLatin1String("SUCCEEDED") && state.transcriptionUrl.isValid()
            && !state.transcriptionUrl.isEmpty()) {
            m_transcriptionUrl = state.transcriptionUrl;
            advance(Fetch, 0);
        } else if (state.code.contains(QLatin1String("NO_VALID_FRAGMENT"), Qt::CaseInsensitive)) {
            // This code is not treated as an error: the run ends with ok set and no segments.
            BatchAsrResult result;
            result.ok = true;
            finish(result);
        } else {
            // The HTTP request itself succeeded, so 0 is passed and the task's code alone decides.
            // The retryable flag is dropped: a failed task is not submitted again, whatever its
            // class.
            BatchAsrError kind = classify(0, state.code).kind;
            if (kind == BatchAsrError::Unknown)
                kind = BatchAsrError::ServerError;
            finish(makeError(kind,
                QStringLiteral("DashScope 任务 %1 · %2 · %3")
                    .arg(serviceText(state.status), serviceText(state.code), serviceText(state.message))));
        }
        return;
    }
    case Fetch: {
        BatchAsrResult result = parseTranscription(body, m_offsetMs);
        if (!result.ok) {
            finish(makeError(result.error, result.detail));
            return;
        }
        if (!contextText.isEmpty()) {
            const int removed = dropContextInsertions(result.segments);
            if (removed > 0)
                logInfo(QStringLiteral("DashScopeFiletransClient: 剔除参考文档插入的 %1 个字").arg(removed));
        }
        finish(result);
        return;
    }
    case Idle:
        return;
    }
}

void DashScopeFiletransClient::failStep(const BatchAsrResult& result, bool retryable)
{
    // A step is sent at most maxRetries + 1 times. The delay is computed before the count goes up,
    // so the first retry waits the base time. m_step is left as it is, and runStep sends the same
    // request anew.
    if (!retryable || m_retries >= maxRetries) {
        finish(result);
        return;
    }
    const int delay = retryDelayMs(m_retries, retryBaseMs);
    ++m_retries;
    logWarning(QStringLiteral("DashScopeFiletransClient: %1失败，%2ms 后第 %3/%4 次重试 · %5")
                   .arg(stepName(m_step))
                   .arg(delay)
                   .arg(m_retries)
                   .arg(maxRetries)
                   .arg(boundedPeerText(result.detail, kMaxServiceTextUnits)));
    m_stepTimer->start(delay);
}

void DashScopeFiletransClient::finish(BatchAsrResult result)
{
    result.requestCount = m_attempts;
    if (result.taskId.isEmpty())
        result.taskId = m_taskId;
    // The run is closed before the signal goes out: late replies become stale, and a directly
    // connected slot may call recognize() at once. For the same reason nothing may touch the
    // members after the emit, here or in the callers.
    ++m_generation;
    m_busy = false;
    m_step = Idle;
    m_stepTimer->stop();
    logBatchAsrEnd(QStringLiteral("DashScopeFiletransClient"), result,
        QStringLiteral("%1 句 · 请求 %2 次 · task=%3")
            .arg(result.segments.size())
            .arg(result.requestCount)
            .arg(peerTextForLog(result.taskId)),
        QStringLiteral("%1 · 请求 %2 次")
            .arg(boundedPeerText(scrubText(result.detail), kMaxServiceTextUnits), QString::number(result.requestCount)));
    emit finished(result);
}

void DashScopeFiletransClient::finishLater(BatchAsrError kind, const QString& text)
{
    // The generation is kept so that a run cancelled before the timer fires does not report a
    // second result.
    const BatchAsrResult result = makeError(kind, text);
    const qint64 g = m_generation;
    QTimer::singleShot(0, this, [this, result, g] {
        if (g == m_generation && m_busy)
            finish(result);
    });
}

BatchAsrResult DashScopeFiletransClient::makeError(BatchAsrError kind, const QString& text) const
{
    BatchAsrResult result = batchAsrFailure(kind, scrubText(text));
    result.taskId = m_taskId;
    return result;
}

QString DashScopeFiletransClient::scrubText(const QString& text) const
{
    // Error texts can quote what the service or the network layer returned, so values sent with
    // the requests are masked before the text reaches a result or the log.
    return maskKnownSecrets(text, { apiKey, m_policy.signature, m_policy.policy });
}

QString DashScopeFiletransClient::stepName(int step)
{
    switch (step) {
    case Policy:
        return QStringLiteral("取上传凭证");
    case Upload:
        return QStringLiteral("上传音频");
    case Submit:
        return QStringLiteral("提交识别任务");
    case Poll:
        return QStringLiteral("查询识别进度");
    case Fetch:
        return QStringLiteral("下载识别结果");
    default:
        return QString();
    }
}

// Doubles the base once per earlier retry, up to the cap. With a base of 1000 the delays are 1000,
// 2000, 4000, 8000, 16000 and then 30000, since 32000 is cut by the final min. The loop stops as
// soon as the cap is reached, so a large retry count cannot overflow int; a base of zero or less
// counts as 1.
int DashScopeFiletransClient::retryDelayMs(int retries, int baseMs)
{
    int delay = std::max(1, baseMs);
    for (int i = 0; i < retries && delay < kMaxRetryDelayMs; ++i)
        delay *= 2;
    return std::min(delay, kMaxRetryDelayMs);
}

// The first matching rule wins, so the order matters. A 403 whose code contains "arrearage" is
// Billing, not AuthFailed, and a 500 whose code contains "decode" is BadAudio and not retried.
// Just rate limits and server errors are retryable here; network failures are handled earlier, in
// onReply. A status of 0 leaves the decision to the code.
DashScopeFiletransClient::ErrorClass DashScopeFiletransClient::classify(int httpStatus, const QString& code)
{
    const QString c = code.toLower();
    auto has = [&c](const char* needle) { return c.contains(QLatin1String(needle)); };
    if (httpStatus == 429 || c.startsWith(QLatin1String("throttling")))
        return { BatchAsrError::RateLimited, true };
    if (httpStatus == 401 || has("invalidapikey"))
        return { BatchAsrError::AuthFailed, false };
    if (has("arrearage"))
        return { BatchAsrError::Billing, false };
    if (httpStatus == 403 || has("accessdenied"))
        return { BatchAsrError::AuthFailed, false };
    if (has("file") || has("audio") || has("decode"))
        return { BatchAsrError::BadAudio, false };
    if (httpStatus >= 500 || has("internalerror"))
        return { BatchAsrError::ServerError, true };
    if (httpStatus >= 400)
        return { BatchAsrError::BadRequest, false };
    return { BatchAsrError::Unknown, false };
}

QString DashScopeFiletransClient::normalizeContext(const QString& text)
{
    // Fences and comments must go before the single marks: once the backticks and ">" were
    // replaced, their ends could no longer be found and the content would stay. The lazy match
    // stops at the nearest closing mark. A heading "# 标题" followed by the row "| a | b |" becomes
    // "标题 a b", and the length limit applies to this collapsed text.
    static const QRegularExpression fences(QStringLiteral("```.*?```"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression comments(
        QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression marks(QStringLiteral("[|#>*`]+"));
    QString s = text;
    s.remove(fences);
    s.remove(comments);
    s.replace(marks, QStringLiteral(" "));
    s = s.simplified();
    return s.left(kMaxContextChars);
}

QJsonObject DashScopeFiletransClient::buildSubmitBody(const QString& fileUrl, const QString& contextText)
{
    // One channel is requested, which matches parseTranscription reading just the first
    // transcript. Word output is needed for the word times that dropContextInsertions compares.
    QJsonObject parameters { { QStringLiteral("channel_id"), QJsonArray { 0 } },
        { QStringLiteral("enable_itn"), false }, { QStringLiteral("enable_words"), true },
        { QStringLiteral("language"), QStringLiteral("zh") } };
    if (!contextText.isEmpty())
        parameters.insert(QStringLiteral("corpus"), QJsonObject { { QStringLiteral("text"), contextText } });
    return QJsonObject { { QStringLiteral("model"), QString::fromLatin1(kModel) },
        { QStringLiteral("input"), QJsonObject { { QStringLiteral("file_url"), fileUrl } } },
        { QStringLiteral("parameters"), parameters } };
}

DashScopeFiletransClient::UploadPolicy DashScopeFiletransClient::parseUploadPolicy(const QByteArray& body)
{
    const QJsonObject data = objectOf(body).value(QStringLiteral("data")).toObject();
    auto text = [&data](const char* key) { return data.value(QLatin1String(key)).toString(); };
    UploadPolicy policy;
    policy.uploadHost = QUrl(text("upload_host"), QUrl::TolerantMode);
    policy.uploadDir = text("upload_dir");
    policy.policy = text("policy");
    policy.signature = text("signature");
    policy.ossAccessKeyId = text("oss_access_key_id");
    policy.objectAcl = text("x_oss_object_acl");
    policy.forbidOverwrite = text("x_oss_forbid_overwrite");
    // The ACL and overwrite fields are not required: sendUpload leaves them out of the form when
    // empty. A missing or non-string field reads as empty, so a reply without one of the required
    // values makes the policy invalid.
    policy.valid = policy.uploadHost.isValid() && !policy.uploadHost.host().isEmpty() && !policy.uploadDir.isEmpty()
        && !policy.policy.isEmpty() && !policy.signature.isEmpty() && !policy.ossAccessKeyId.isEmpty();
    return policy;
}

QString DashScopeFiletransClient::parseTaskId(const QByteArray& body)
{
    return objectOf(body).value(QStringLiteral("output")).toObject().value(QStringLiteral("task_id")).toString();
}

DashScopeFiletransClient::TaskState DashScopeFiletransClient::parseTaskState(const QByteArray& body)
{
    const QJsonObject output = objectOf(body).value(QStringLiteral("output")).toObject();
    TaskState state;
    state.status = output.value(QStringLiteral("task_status")).toString().toUpper();
    state.code = output.value(QStringLiteral("code")).toString();
    state.message = output.value(QStringLiteral("message")).toString();
    // The file's outcome is taken from `result` or, failing that, from the first entry of
    // `results`; one file is submitted per task, so the first entry is enough. A code or message
    // on the task itself takes precedence over the entry's.
    QJsonObject result = output.value(QStringLiteral("result")).toObject();
    const QJsonArray results = output.value(QStringLiteral("results")).toArray();
    if (result.isEmpty() && !results.isEmpty())
        result = results.at(0).toObject();
    if (!result.isEmpty()) {
        state.transcriptionUrl = QUrl(result.value(QStringLiteral("transcription_url")).toString(), QUrl::TolerantMode);
        if (state.code.isEmpty())
            state.code = result.value(QStringLiteral("code")).toString();
        if (state.message.isEmpty())
            state.message = result.value(QStringLiteral("message")).toString();
        // A task can report SUCCEEDED although its file failed. Turning this into FAILED makes
        // onSuccess report the entry's code instead of fetching a result.
        if (result.value(QStringLiteral("subtask_status")).toString().toUpper() == QLatin1String("FAILED")
            && state.status == QLatin1String("SUCCEEDED"))
            state.status = QStringLiteral("FAILED");
    }
    return state;
}

// Puts a space between two words just where ASCII letters, digits or underscores would touch:
// "open", "AI", "你好" gives "open AI你好". Punctuation is appended to its word, so a word ending in a
// comma is followed by no space.
QString DashScopeFiletransClient::joinWords(const QList<AsrWord>& words)
{
    QString text;
    for (const AsrWord& word : words) {
        if (!text.isEmpty() && !word.text.isEmpty() && isWordChar(text.back()) && isWordChar(word.text.front()))
            text += QLatin1Char(' ');
        text += word.text + word.punctuation;
    }
    return text;
}

BatchAsrResult DashScopeFiletransClient::parseTranscription(const QByteArray& body, qint64 offsetMs)
{
    BatchAsrResult result;
    bool ok = false;
    const QJsonObject root = objectOf(body, &ok);
    if (!ok) {
        result.error = BatchAsrError::BadRequest;
        result.detail = QStringLiteral("DashScope 识别结果解析失败");
        result.message = friendlyAsrError(result.detail);
        return result;
    }
    // A time outside [0, 2^53] refuses the whole result: it cannot be placed on the recording.
    bool timesValid = true;
    // Moves a service time onto the whole recording: 1500 in a part that starts at 60000 becomes
    // 61500. An invalid time sets timesValid to false for good and yields a placeholder, which is
    // discarded with all segments after the loop.
    auto ms = [offsetMs, &timesValid](const QJsonObject& o, const char* key) {
        const std::optional<qint64> value = serverTimeMs(o.value(QLatin1String(key)));
        timesValid = timesValid && value.has_value();
        return value.value_or(0) + offsetMs;
    };
    const QJsonArray sentences = root.value(QStringLiteral("transcripts"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("sentences"))
                                     .toArray();
    for (const QJsonValue& value : sentences) {
        const QJsonObject sentence = value.toObject();
        AsrSegment segment;
        segment.text = sentence.value(QStringLiteral("text")).toString().trimmed();
        segment.startMs = ms(sentence, "begin_time");
        segment.endMs = ms(sentence, "end_time");
        for (const QJsonValue& wordValue : sentence.value(QStringLiteral("words")).toArray()) {
            const QJsonObject w = wordValue.toObject();
            AsrWord word;
            word.text = w.value(QStringLiteral("text")).toString();
            // Words without text are skipped before their times are read, so a bad time there does
            // not refuse the result. Sentence times are checked even when the sentence is dropped
            // as empty.
            if (word.text.isEmpty())
                continue;
            word.punctuation = w.value(QStringLiteral("punctuation")).toString();
            word.startMs = ms(w, "begin_time");
            word.endMs = std::max(word.startMs, ms(w, "end_time"));
            segment.words << word;
        }
        if (segment.text.isEmpty())
            segment.text = joinWords(segment.words);
        if (segment.text.isEmpty())
            continue;
        segment.endMs = std::max(segment.endMs, segment.startMs);
        segment.isFinal = true;
        segment.providerId = QStringLiteral("dashscope_filetrans");
        result.segments << segment;
    }
    // dropContextInsertions compares each segment with the next one and needs this order; the
    // stable sort keeps the service's order for equal starts.
    std::stable_sort(result.segments.begin(), result.segments.end(),
        [](const AsrSegment& a, const AsrSegment& b) { return a.startMs < b.startMs; });
    const std::optional<qint64> duration = serverTimeMs(
        root.value(QStringLiteral("properties")).toObject().value(QStringLiteral("original_duration_in_milliseconds")));
    // A missing or invalid total duration refuses the result just as a bad sentence or word time
    // does.
    if (!timesValid || !duration) {
        result.segments.clear();
        result.error = BatchAsrError::BadRequest;
        result.detail = QStringLiteral("DashScope 识别结果时间越界");
        result.message = friendlyAsrError(result.detail);
        return result;
    }
    result.serviceDurationMs = *duration;
    result.ok = true;
    return result;
}

// Removes words that run on past the start of the next segment and returns how many. If the next
// segment starts at 5000, the limit is 5200. With words A "，" ending at 3000, B at 4000 and C at
// 6000, C is the first past the limit; the cut moves back to just after A, the nearest punctuated
// word, so B and C go and A ends the segment at 3000 with "。". Without any punctuation before C,
// only C would go. The last segment has no successor and is left alone.
int DashScopeFiletransClient::dropContextInsertions(QList<AsrSegment>& segments)
{
    static const QString kSoftStops = QStringLiteral("，、：；,;:");
    int removed = 0;
    qsizetype i = 0;
    while (i + 1 < segments.size()) {
        AsrSegment& segment = segments[i];
        const qint64 limit = segments.at(i + 1).startMs + kRunOnMarginMs;
        const auto runOn = std::find_if(
            segment.words.cbegin(), segment.words.cend(), [limit](const AsrWord& w) { return w.endMs > limit; });
        if (runOn == segment.words.cend()) {
            ++i;
            continue;
        }
        qsizetype cut = runOn - segment.words.cbegin();
        for (qsizetype k = cut - 1; k >= 0; --k) {
            if (!segment.words.at(k).punctuation.isEmpty()) {
                cut = k + 1;
                break;
            }
        }
        removed += int(segment.words.size() - cut);
        segment.words.resize(cut);
        // Nothing is left when the first word already runs on. The index stays put, because the
        // following segment has moved into this place.
        if (segment.words.isEmpty()) {
            segments.removeAt(i);
            continue;
        }
        AsrWord& last = segment.words.last();
        // The words after this one are gone, so a missing or soft mark becomes a full stop; a mark
        // such as "？" is kept. Text and end time are then rebuilt from the remaining words.
        if (last.punctuation.isEmpty() || kSoftStops.contains(last.punctuation.back()))
            last.punctuation = QStringLiteral("。");
        segment.text = joinWords(segment.words);
        segment.endMs = last.endMs;
        ++i;
    }
    return removed;
}

} // namespace orvanta::services::asr
