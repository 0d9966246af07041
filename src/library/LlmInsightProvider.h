#pragma once

#include "library/InsightProvider.h"

#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace orvanta::services::insight
{

// Summaries and chapters from a DashScope chat model: one POST per task to the OpenAI-compatible
// chat-completion endpoint, never retried; every problem ends in failed() so the insight service
// can run the task again with the local rules. The key goes only over https (or loopback http
// in development mode), redirects are not followed and the reply body is capped. GUI thread.
class LlmInsightProvider : public IInsightProvider
{
    Q_OBJECT
public:
    explicit LlmInsightProvider(QObject* parent = nullptr);

    void setApiKey(const QString& key) { m_apiKey = key; }
    void setModel(const QString& name) { m_model = name; }
    // Where requests go (the DashScope endpoint by default) and how long a transfer may stall.
    void setEndpoint(const QUrl& endpoint) { m_endpoint = endpoint; }
    void setTransferTimeoutMs(int ms) { m_transferTimeoutMs = ms; }

    QString providerId() const override { return QStringLiteral("llm_dashscope"); }
    bool isCloud() const override { return true; }
    void summarize(const QList<InsightSegment>& segments, SummaryLevel level) override;
    void splitChapters(const QList<InsightSegment>& segments) override;

    static QString summarySystemPrompt(SummaryLevel level);
    static QString chapterSystemPrompt();
    // The non-blank trimmed lines joined by LF, at most maxChars units before the marker
    // "\n…(字幕过长已截断)" that ends a cut text; a first line that is too long alone is sent cut.
    static QString joinSubtitleText(const QList<InsightSegment>& segments, int maxChars);
    // The same with every line as "[mm:ss] text" (minutes not wrapped at 60).
    static QString joinWithTimestamps(const QList<InsightSegment>& segments, int maxChars);
    // "mm:ss" or "h:mm:ss" in milliseconds; -1 when the text is no such time.
    static qint64 parseTimestamp(const QString& text);
    // Chapters from the model's "mm:ss title" lines, each time snapped to the nearest subtitle
    // start; the last chapter ends at the largest subtitle end.
    static QList<InsightChapter> parseChapterResponse(const QString& response, const QList<InsightSegment>& segments);

    static constexpr int kMaxInputUnits = 6000;

private:
    void postChat(const QString& systemPrompt, const QString& userText, std::function<void(const QString&)> onContent);

    QNetworkAccessManager* m_network;
    QString m_apiKey;
    QString m_model = QStringLiteral("qwen-turbo");
    QUrl m_endpoint;
    int m_transferTimeoutMs = 30000;
};

} // namespace orvanta::services::insight
