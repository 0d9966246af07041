/*
 * Turns one reply of the synthesis service into a verdict: audio with word times, or a kind of
 * failure with its text and whether a retry makes sense. classifyVolcResponse first separates
 * replies without an HTTP status, which networkFailure judges by the Qt error, then success, then
 * failures by status and service code. The order of those tests matters, because one reply can
 * match several of them. All functions work on their arguments alone and keep no state.
 */
#include "speech/VolcTtsResponse.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace orvanta::services::tts {

namespace {

// Counted before escaping, so a text full of control characters can come out longer than this.
constexpr int kDetailMaxChars = 300;

// Text from the service goes into messages that are shown and logged: cut it and make its
// control characters visible.
QString cleanDetail(const QString& text)
{
    QString out;
    const QString cut = text.left(kDetailMaxChars);
    for (const QChar c : cut) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return text.size() > kDetailMaxChars ? out + QStringLiteral("…") : out;
}

// Prefers the service's own message, then the start of the raw body, which helps when a reply is
// not JSON, and last a fixed text, so the detail is never empty.
QString detailOf(const QJsonObject& object, const QByteArray& body)
{
    const QString message = object.value(QStringLiteral("message")).toString();
    if (!message.isEmpty())
        return cleanDetail(message);
    const QString head = QString::fromUtf8(body.left(200)).simplified();
    if (!head.isEmpty())
        return cleanDetail(head);
    return QStringLiteral("(空响应)");
}

ResponseVerdict failure(TtsErrorKind kind, int code, const QString& message, bool retryable = false)
{
    ResponseVerdict verdict;
    verdict.kind = kind;
    verdict.code = code;
    verdict.message = message;
    verdict.retryable = retryable;
    return verdict;
}

// The numbers are QNetworkReply::NetworkError values. Only the first group is marked retryable,
// which failChunk requires before it sends a chunk again.
ResponseVerdict networkFailure(int networkError, int code)
{
    switch (networkError) {
    case 1: // connection refused
    case 2: // remote host closed
    case 3: // host not found
    case 7: // temporary network failure
    case 8: // network session failed
    case 99: // unknown network error
    case 101: // proxy connection refused
        return failure(
            TtsErrorKind::Network, code, QStringLiteral("网络连接失败（Qt 错误 %1）").arg(networkError), true);
    // handleReply also passes the cancel code for a reply cut off at its deadline, so both kinds
    // of time-out get this text.
    case 4: // time-out
    case 5: // canceled; a transfer time-out ends this way
        return failure(TtsErrorKind::Network, code, QStringLiteral("请求超时，服务端没有在时限内返回"));
    default:
        return failure(TtsErrorKind::Network, code, QStringLiteral("网络错误（Qt 错误 %1）").arg(networkError));
    }
}

qint64 millis(const QJsonValue& value)
{
    if (!value.isDouble())
        return -1;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15)
        return -1;
    return qint64(std::trunc(d));
}

} // namespace

QString ttsErrorReason(TtsErrorKind kind)
{
    switch (kind) {
    case TtsErrorKind::None:
        return QString();
    case TtsErrorKind::CredentialsMissing:
        return QStringLiteral("tts_credentials_missing");
    case TtsErrorKind::AuthFailed:
        return QStringLiteral("tts_auth_failed");
    case TtsErrorKind::RateLimited:
        return QStringLiteral("tts_rate_limited");
    case TtsErrorKind::Network:
        return QStringLiteral("tts_network");
    case TtsErrorKind::InvalidRequest:
        return QStringLiteral("tts_invalid_request");
    case TtsErrorKind::ServerError:
        return QStringLiteral("tts_server_error");
    case TtsErrorKind::BadAudio:
        return QStringLiteral("tts_bad_audio");
    }
    return QStringLiteral("tts_error");
}

ResponseVerdict classifyVolcResponse(int networkError, int httpStatus, const QByteArray& body)
{
    // A body that is not a JSON object gives an empty one, so the code reads as 0 and the tests
    // below go by the HTTP status.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const int code = object.value(QStringLiteral("code")).toInt(0);
    // No HTTP answer came. This is the one place where the Qt error counts: a 4xx reply sets one
    // too, but is judged by its status and code.
    if (httpStatus == 0)
        return networkFailure(networkError, code);

    if (httpStatus == 200 && code == 3000) {
        ResponseVerdict verdict;
        verdict.code = code;
        verdict.audio = QByteArray::fromBase64(object.value(QStringLiteral("data")).toString().toLatin1());
        // A missing field or one that is not a string also decodes to nothing, so it ends here and
        // not as a success without sound.
        if (verdict.audio.isEmpty())
            return failure(TtsErrorKind::BadAudio, code, QStringLiteral("服务端返回成功但没有音频数据"));
        verdict.words = parseFrontendWords(object.value(QStringLiteral("addition")).toObject());
        return verdict;
    }

    const QString detail = detailOf(object, body);
    // Searches the shortened detail, so a hint beyond its cut is not seen. The result matters for
    // code 3001 alone.
    const QString lower = detail.toLower();
    bool authHint = false;
    for (const char* word : { "grant", "auth", "token", "permission", "appid", "forbidden" })
        authHint = authHint || lower.contains(QLatin1String(word));
    // The detail is filled in last: a "%1" inside the service's text would otherwise be taken for
    // a placeholder by a later arg().
    const auto text = [&](const QString& pattern) { return pattern.arg(httpStatus).arg(code).arg(detail); };
    const QString authText = text(QStringLiteral("鉴权失败（HTTP %1，code %2：%3）。请检查 AppID 与 Access Token"));
    const QString voiceText
        = text(QStringLiteral("音色未授权或不存在（HTTP %1，code %2：%3）。克隆声多为未下单激活 / 已过期，"
                              "请到火山引擎控制台「声音复刻」确认该音色可用"));
    const QString limitedText = text(QStringLiteral("被限流（HTTP %1，code %2：%3）"));
    const QString refusedText = text(QStringLiteral("请求不被接受（HTTP %1，code %2：%3）"));

    // Code 3050 is kept out so that it gets the voice text below even with a 401. A 401 with code
    // 3001 ends here, a 403 with 3001 at the next test.
    if (httpStatus == 401 && code != 3050)
        return failure(TtsErrorKind::AuthFailed, code, authText);
    if (httpStatus == 403 || httpStatus == 401 || code == 3050)
        return failure(TtsErrorKind::AuthFailed, code, voiceText);
    // This code covers several causes, so the wording is asked first: a 429 whose message mentions
    // a token is an authentication failure, one without such a word is rate limiting.
    if (code == 3001) {
        if (authHint)
            return failure(TtsErrorKind::AuthFailed, code, authText);
        if (httpStatus == 429)
            return failure(TtsErrorKind::RateLimited, code, limitedText, true);
        return failure(TtsErrorKind::InvalidRequest, code, refusedText);
    }
    if (code == 3003 || code == 3005 || httpStatus == 429)
        return failure(TtsErrorKind::RateLimited, code, limitedText, true);
    // Must stay below the rate-limit test, or a 429 would fall into the 4xx range and never be
    // retried.
    if (code == 3010 || code == 3011 || (httpStatus >= 400 && httpStatus <= 499))
        return failure(TtsErrorKind::InvalidRequest, code, refusedText);
    // What remains, such as a 5xx status or a 200 with a code not handled above; it is not
    // retried.
    return failure(TtsErrorKind::ServerError, code, text(QStringLiteral("服务端处理失败（HTTP %1，code %2：%3）")));
}

QList<TtsWord> parseFrontendWords(const QJsonObject& addition)
{
    const QJsonValue frontend = addition.value(QStringLiteral("frontend"));
    // The timings come either as an object or as a string holding JSON. Any other type gives an
    // empty object and so no words.
    const QJsonObject object
        = frontend.isObject() ? frontend.toObject() : QJsonDocument::fromJson(frontend.toString().toUtf8()).object();
    QList<TtsWord> words;
    qint64 previousEnd = 0;
    for (const QJsonValue& element : object.value(QStringLiteral("words")).toArray()) {
        const QJsonObject item = element.toObject();
        TtsWord word;
        word.text = item.value(QStringLiteral("word")).toString();
        word.startMs = millis(item.value(QStringLiteral("start_time")));
        word.endMs = millis(item.value(QStringLiteral("end_time")));
        // An overlap of 1 ms is let through: after a word ending at 500, a start at 499 passes and
        // 498 does not.
        const bool overlaps = !words.isEmpty() && word.startMs < previousEnd - 1;
        // One bad entry discards the whole list, which makes the client drop the timings of the
        // entire text. A missing end time reads as -1, lies before the start and is caught here
        // too.
        if (word.text.isEmpty() || word.startMs < 0 || word.endMs < word.startMs || overlaps)
            return {};
        previousEnd = word.endMs;
        words << word;
    }
    return words;
}

} // namespace orvanta::services::tts
