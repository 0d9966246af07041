#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace orvanta::services::cut
{

// One exchange with DashScope's OpenAI-compatible chat-completion endpoint, shared by the retake
// detector and the script alignment.

// https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions
QUrl defaultChatCompletionEndpoint();

// Largest reply body read; a longer one fails the request.
constexpr qint64 kMaxChatReplyBytes = 1024 * 1024;

struct ChatRequest {
    QUrl endpoint;
    QString apiKey;
    QString model;
    double temperature = 0.0;
    int transferTimeoutMs = 60000;
    QString systemPrompt;
    QString userPrompt;
};

struct ChatResult {
    bool ok = false;
    QString answer; // choices[0].message.content; empty when the reply has none
    QString error; // "DashScope 请求失败 (HTTP %1): %2", the key masked
};

// The body: exactly "model", "messages" (system then user) and "temperature", in this order, compact.
QByteArray chatCompletionBody(
    const QString& model, double temperature, const QString& systemPrompt, const QString& userPrompt);

// choices[0].message.content of a reply body; empty when it is missing or not a string.
QString chatAnswerText(const QByteArray& body);

// POSTs the request with the key as a bearer credential. The endpoint must pass the cloud rules
// (https, or loopback http in development mode); redirects are never followed and count as
// failures, as does any status outside 2xx or a body over kMaxChatReplyBytes. `done` runs
// exactly once, always later on the calling thread (never inside this call), unless `context`
// is destroyed first. GUI thread.
void postChatCompletion(QNetworkAccessManager* network, const ChatRequest& request, QObject* context,
    std::function<void(const ChatResult&)> done);

} // namespace orvanta::services::cut
