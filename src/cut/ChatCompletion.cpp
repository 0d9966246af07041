/*
 * Carries out one chat exchange over HTTP and reports it as a ChatResult. postChatCompletion
 * checks the endpoint, posts the body built by chatCompletionBody, and when the reply finishes
 * either takes the answer out with chatAnswerText or words the failure with failureText. Nothing
 * is kept between calls: what a request needs later travels in its callback's captures.
 */
#include "cut/ChatCompletion.h"

#include "core/CloudEndpoint.h"
#include "core/SensitiveText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace orvanta::services::cut
{

namespace
{

QString failureText(int httpStatus, const QString& error, const QString& apiKey)
{
    // The error goes in last, so a "%1" inside it stays as it is. Masking runs on the finished
    // text, which also covers a key quoted within the error.
    return asr::maskKnownSecrets(
        QStringLiteral("DashScope 请求失败 (HTTP %1): %2").arg(httpStatus).arg(error), { apiKey });
}

} // namespace

QUrl defaultChatCompletionEndpoint()
{
    return QUrl(QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"));
}

QByteArray chatCompletionBody(
    const QString& model, double temperature, const QString& systemPrompt, const QString& userPrompt)
{
    // Written by hand so the fields keep their documented order (QJsonObject sorts its keys).
    const auto json = [](const QJsonValue& value) {
        // QJsonDocument takes only an array or object at the top, so the value is wrapped in an
        // array and the brackets are cut off: ["a"] is 5 bytes, and mid(1, 3) leaves "a", quoted
        // and escaped.
        const QByteArray array = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    const auto message = [&json](const char* role, const QString& content) {
        return "{\"role\":" + json(QString::fromLatin1(role)) + ",\"content\":" + json(content) + '}';
    };
    return "{\"model\":" + json(model) + ",\"messages\":[" + message("system", systemPrompt) + ','
        + message("user", userPrompt) + "],\"temperature\":" + json(temperature) + '}';
}

QString chatAnswerText(const QByteArray& body)
{
    // Invalid JSON gives a null document, whose object is empty, so it ends at the choices check
    // below.
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    const QJsonArray choices = root.value(QStringLiteral("choices")).toArray();
    if (choices.isEmpty())
        return {};
    const QJsonValue content
        = choices.first().toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    return content.isString() ? content.toString() : QString();
}

void postChatCompletion(QNetworkAccessManager* network, const ChatRequest& request, QObject* context,
    std::function<void(const ChatResult&)> done)
{
    QString urlError;
    const std::optional<QUrl> url = resolveCloudUrl(request.endpoint, &urlError);
    if (!url) {
        const ChatResult result { false, {}, failureText(0, urlError, request.apiKey) };
        QTimer::singleShot(0, context, [done, result] { done(result); });
        return;
    }
    QNetworkRequest httpRequest = makeCloudRequest(*url, request.transferTimeoutMs);
    httpRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    httpRequest.setRawHeader("Authorization", "Bearer " + request.apiKey.toUtf8());
    QNetworkReply* reply = network->post(
        httpRequest, chatCompletionBody(request.model, request.temperature, request.systemPrompt, request.userPrompt));
    // Set before control returns to the event loop, so the limits are in place when the reply's
    // data is handled.
    limitCloudReply(reply, kMaxChatReplyBytes);
    limitCloudDuration(reply);
    // Copied because the caller's request may be gone by the time the reply finishes.
    const QString apiKey = request.apiKey;
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, apiKey, done] {
        // Deferred, since the reply is still emitting its signal and is read below.
        reply->deleteLater();
        // A missing status attribute converts to 0, which the range check below counts as a
        // failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        ChatResult result;
        // The limits are asked about first: a reply that also reports a network error would
        // otherwise get only the generic text.
        if (cloudReplyTimedOut(reply))
            result.error = failureText(0, QStringLiteral("请求超时"), apiKey);
        else if (cloudReplyTooLarge(reply))
            result.error = failureText(status, cloudReplyTooLargeText(kMaxChatReplyBytes), apiKey);
        else if (reply->error() != QNetworkReply::NoError)
            result.error = failureText(status, reply->errorString(), apiKey);
        else if (status < 200 || status > 299) // a redirect handed back unfollowed, or no HTTP status
            result.error
                = failureText(status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), apiKey);
        else {
            // Tells only that the exchange succeeded: a 2xx body without usable content still
            // gives ok, with an empty answer.
            result.ok = true;
            result.answer = chatAnswerText(reply->readAll()); // a network reply, capped as it arrived
        }
        done(result);
    });
}

} // namespace orvanta::services::cut
