/*
 * Runs a narration through the synthesis service one chunk at a time. synthesize() sets up a Job
 * and sendChunk posts its current chunk; handleReply then either moves on to the next chunk or
 * joins the collected audio, while failChunk sends the same chunk again or gives up. Every ending
 * goes through finishJob, which cleans the message and calls back. The Job is shared by the
 * pending reply or timer, and a job has one request or timer outstanding at a time, so its fields
 * need no locking.
 */
#include "speech/VolcTtsClient.h"

#include "core/CloudEndpoint.h"
#include "core/SensitiveText.h"
#include "speech/TtsWav.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

namespace orvanta::services::tts {

namespace {

constexpr int kMaxChunkBytes = 900;
// The longest audio a chunk of text can take: a lead of 5 s and half a second per character at
// normal speed, two to three times what speech needs; slower speeds stretch it.
constexpr qint64 kChunkAudioLeadMs = 5000;
constexpr qint64 kChunkAudioPerCharMs = 500;

// For 100 counted characters at speed 1 the limit is 5000 + 50000 = 55000 ms, and at speed 0.5 it
// is 110000 ms. Speeds above 1 keep the normal limit, and a speed of 0 or less never reaches the
// division.
qint64 maxChunkAudioMs(const QString& chunk, double speed)
{
    const double slowdown = speed > 0 && speed < 1 ? 1.0 / speed : 1.0;
    return qint64(double(kChunkAudioLeadMs + kChunkAudioPerCharMs * ttsCharCount(chunk)) * slowdown);
}

// The cluster has to fit the kind of voice, and the "S_" prefix, matched with its case, decides
// which one is sent.
QString clusterFor(const QString& voice)
{
    return voice.startsWith(QStringLiteral("S_")) ? QStringLiteral("volcano_icl") : QStringLiteral("volcano_tts");
}

} // namespace

// The state of one synthesize() call. The lambdas waiting on its reply or timer own it, so it goes
// away with the last of them.
struct VolcTtsClient::Job {
    VolcCredentials credentials; // the voice id only serves the scrubbing of messages
    QString voice;
    double speed = 1.11;
    double pitch = 1.02;
    QString text;
    QStringList chunks;
    // The chunk being sent; it advances only once its audio is accepted, so a retry posts the same
    // text again.
    int chunkIndex = 0;
    // Both retry counters belong to the current chunk and start over at 0 for the next one.
    int rateRetries = 0;
    int networkRetries = 0;
    QList<QByteArray> wavParts;
    QList<TtsWord> words;
    // The length of the audio accepted so far, which is where the current chunk begins in the
    // joined audio.
    qint64 offsetMs = 0;
    // Once set it stays set: timings with a hole in them are not delivered, so one chunk without
    // words empties the list for the whole text.
    bool wordsMissing = false;
    TtsResult result;
    Callback callback;
};

VolcTtsClient::VolcTtsClient(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_endpoint(defaultEndpoint())
{
}

VolcTtsClient::~VolcTtsClient() = default;

QUrl VolcTtsClient::defaultEndpoint()
{
    return QUrl(QStringLiteral("https://openspeech.bytedance.com/api/v1/tts"));
}

QString VolcTtsClient::defaultVoice()
{
    return QStringLiteral("BV001_streaming");
}

void VolcTtsClient::setBackoff(int baseMs, int maxMs)
{
    m_backoffBaseMs = baseMs;
    m_backoffMaxMs = maxMs;
}

void VolcTtsClient::synthesize(
    const VolcCredentials& credentials, const QString& text, const VolcTtsParams& params, Callback callback)
{
    auto job = std::make_shared<Job>();
    job->credentials = credentials;
    job->voice = params.voice.isEmpty() ? defaultVoice() : params.voice;
    job->speed = params.speed;
    job->pitch = params.pitch;
    job->text = text;
    job->chunks = splitForTts(text, kMaxChunkBytes);
    job->callback = std::move(callback);
    job->result.chars = ttsCharCount(text);
    job->result.chunks = int(job->chunks.size());

    // Both refusals go through finishLater, because a direct finishJob would run the callback
    // before this method has returned. The counts are filled in above so that these results carry
    // them too.
    if (credentials.appId.isEmpty() || credentials.accessToken.isEmpty())
        finishLater(job, TtsErrorKind::CredentialsMissing,
            QStringLiteral("没有配置火山 TTS 凭据（AppID / Access Token）。请在「设置 → 配音」里填写"));
    else if (job->chunks.isEmpty())
        finishLater(job, TtsErrorKind::InvalidRequest, QStringLiteral("口播文本为空"));
    else
        sendChunk(job);
}

void VolcTtsClient::sendChunk(const std::shared_ptr<Job>& job)
{
    // Built anew on each send, so a retry gets its own request id. handleReply reads the audio
    // with parseWav, so the encoding must stay "wav", and the timestamps asked for here are the
    // source of the word times.
    const QJsonObject body {
        { QStringLiteral("app"),
            QJsonObject { { QStringLiteral("appid"), job->credentials.appId },
                { QStringLiteral("token"), QStringLiteral("access_token") },
                { QStringLiteral("cluster"), clusterFor(job->voice) } } },
        { QStringLiteral("user"), QJsonObject { { QStringLiteral("uid"), QStringLiteral("orvanta") } } },
        { QStringLiteral("audio"),
            QJsonObject { { QStringLiteral("voice_type"), job->voice },
                { QStringLiteral("encoding"), QStringLiteral("wav") }, { QStringLiteral("rate"), 24000 },
                { QStringLiteral("speed_ratio"), job->speed }, { QStringLiteral("pitch_ratio"), job->pitch } } },
        { QStringLiteral("request"),
            QJsonObject { { QStringLiteral("reqid"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
                { QStringLiteral("text"), job->chunks.at(job->chunkIndex) },
                { QStringLiteral("text_type"), QStringLiteral("plain") },
                { QStringLiteral("operation"), QStringLiteral("query") }, { QStringLiteral("with_frontend"), 1 },
                { QStringLiteral("frontend_type"), QStringLiteral("unitTson") },
                { QStringLiteral("with_timestamp"), 1 } } },
    };

    QString urlError;
    // Resolved for each send, so a changed endpoint applies from the next chunk or retry on. A
    // refused one ends through finishLater, since the first send still runs inside synthesize().
    const std::optional<QUrl> url = resolveCloudUrl(m_endpoint, &urlError);
    if (!url) {
        finishLater(job, TtsErrorKind::Network, urlError);
        return;
    }
    // The token travels in a header: redirects are handed back, never followed.
    QNetworkRequest request = makeCloudRequest(*url, m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The scheme is followed by a semicolon here, not by the usual space.
    request.setRawHeader("Authorization", "Bearer;" + job->credentials.accessToken.toUtf8());
    QNetworkReply* reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    limitCloudReply(reply, m_maxReplyBytes);
    limitCloudDuration(reply);
    ++m_requestCount;
    ++job->result.requests;
    // With `this` as context the connection ends with the client, while the captured job stays
    // alive until the reply is handled.
    connect(reply, &QNetworkReply::finished, this, [this, job, reply] { handleReply(job, reply); });
}

void VolcTtsClient::handleReply(const std::shared_ptr<Job>& job, QNetworkReply* reply)
{
    // Deferred because this runs inside the reply's own finished signal, and the reply is still
    // read below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray(); // a network reply, capped
    // A reply cut off at its deadline is a time-out, whatever part of it came.
    ResponseVerdict verdict = cloudReplyTimedOut(reply)
        ? classifyVolcResponse(int(QNetworkReply::OperationCanceledError), 0, QByteArray())
        : classifyVolcResponse(int(reply->error()), status, body);
    // Comes after the classification and replaces it, since an aborted reply would otherwise be
    // judged by its cancellation or its cut-off body. failChunk does not retry a ServerError.
    if (cloudReplyTooLarge(reply)) {
        verdict = ResponseVerdict {};
        verdict.kind = TtsErrorKind::ServerError;
        verdict.message = cloudReplyTooLargeText(m_maxReplyBytes);
    }
    if (verdict.kind != TtsErrorKind::None) {
        failChunk(job, verdict, status);
        return;
    }

    const int chunkNumber = job->chunkIndex + 1;
    QString parseError;
    const std::optional<WavInfo> audio = parseWav(verdict.audio, &parseError);
    TtsResult& result = job->result;
    result.httpStatus = status;
    result.serviceCode = verdict.code;
    if (!audio) {
        result.kind = TtsErrorKind::BadAudio;
        result.message = QStringLiteral("第 %1 段音频解析失败：%2").arg(chunkNumber).arg(parseError);
        finishJob(job, result);
        return;
    }
    // Measured against this chunk's text and not the whole narration, so one overlong part is
    // caught before it is joined.
    const qint64 maxAudioMs = maxChunkAudioMs(job->chunks.at(job->chunkIndex), job->speed);
    if (audio->durationMs() > maxAudioMs) {
        result.kind = TtsErrorKind::BadAudio;
        result.message = QStringLiteral("第 %1 段音频 %2ms 远超文本所需时长（上限 %3ms）")
                             .arg(chunkNumber)
                             .arg(audio->durationMs())
                             .arg(maxAudioMs);
        finishJob(job, result);
        return;
    }

    if (verdict.words.isEmpty())
        job->wordsMissing = true;
    else if (!job->wordsMissing) {
        for (TtsWord word : verdict.words) {
            // Word times count from the start of their own chunk. After 4200 ms of earlier audio,
            // a word at 300 to 650 ms moves to 4500 to 4850 ms.
            word.startMs += job->offsetMs;
            word.endMs += job->offsetMs;
            job->words << word;
        }
    }
    // Must follow the shift above, which needs the offset without this chunk. Each length is
    // rounded down, so later words can drift by less than 1 ms per chunk.
    job->offsetMs += audio->durationMs();
    job->wavParts << verdict.audio;
    job->rateRetries = 0;
    job->networkRetries = 0;
    ++job->chunkIndex;
    if (job->chunkIndex < job->chunks.size()) {
        sendChunk(job);
        return;
    }

    QString joinError;
    const std::optional<QByteArray> joined = concatWavs(job->wavParts, &joinError);
    job->wavParts.clear();
    if (!joined) {
        result.kind = TtsErrorKind::BadAudio;
        result.message = joinError;
        finishJob(job, result);
        return;
    }
    result.ok = true;
    result.wav = *joined;
    // Measured on the joined audio, which avoids adding up the rounding of the single parts.
    result.durationMs = parseWav(*joined).value_or(WavInfo {}).durationMs();
    if (!job->wordsMissing)
        result.words = job->words;
    finishJob(job, result);
}

void VolcTtsClient::failChunk(const std::shared_ptr<Job>& job, const ResponseVerdict& verdict, int httpStatus)
{
    if (verdict.kind == TtsErrorKind::RateLimited && job->rateRetries < m_maxRateLimitRetries) {
        // With the default 1000 and 8000 ms the waits are 1000, 2000 and 4000 ms. The shift is
        // done in 64 bits and capped before it is narrowed to int.
        const qint64 delay = qMin<qint64>(m_backoffMaxMs, qint64(m_backoffBaseMs) << job->rateRetries);
        ++job->rateRetries;
        QTimer::singleShot(int(delay), this, [this, job] { sendChunk(job); });
        return;
    }
    // The kind alone is not enough: networkFailure leaves time-outs unmarked as retryable, so they
    // fail the job at once.
    if (verdict.kind == TtsErrorKind::Network && verdict.retryable && job->networkRetries < m_maxNetworkRetries) {
        ++job->networkRetries;
        QTimer::singleShot(m_networkRetryDelayMs, this, [this, job] { sendChunk(job); });
        return;
    }
    TtsResult& result = job->result;
    result.kind = verdict.kind;
    result.httpStatus = httpStatus;
    result.serviceCode = verdict.code;
    result.message = verdict.message;
    if (job->chunks.size() > 1)
        result.message
            = QStringLiteral("第 %1/%2 段：").arg(job->chunkIndex + 1).arg(job->chunks.size()) + result.message;
    // Reached only when the retries are used up, so the counter is the number made for this chunk.
    if (verdict.kind == TtsErrorKind::RateLimited)
        result.message += QStringLiteral("；已退避重试 %1 次仍被限流").arg(job->rateRetries);
    finishJob(job, result);
}

void VolcTtsClient::finishLater(const std::shared_ptr<Job>& job, TtsErrorKind kind, const QString& message)
{
    job->result.kind = kind;
    job->result.message = message;
    // A zero timer fires from the event loop, after the caller has returned, and is dropped if the
    // client is destroyed first.
    QTimer::singleShot(0, this, [this, job] { finishJob(job, job->result); });
}

void VolcTtsClient::finishJob(const std::shared_ptr<Job>& job, TtsResult result)
{
    // Messages can quote the service's own text, so the job's credentials and then general
    // sensitive patterns are removed here, where every ending passes.
    result.message = services::asr::scrubSensitivePatterns(scrubSecrets(result.message, job->credentials));
    // True reports a refusal and false a success. Other failures say nothing about the credentials
    // and leave the last report as it is.
    if (result.ok)
        TtsCredentialStore::reportAuthResult(false);
    else if (result.kind == TtsErrorKind::AuthFailed)
        TtsCredentialStore::reportAuthResult(true);
    // Taken out of the job before the call, so it cannot run a second time and the job no longer
    // holds what it captured.
    Callback callback = std::move(job->callback);
    job->callback = nullptr;
    if (callback)
        callback(result);
}

} // namespace orvanta::services::tts
