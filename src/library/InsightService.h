#pragma once

#include "library/InsightProvider.h"

#include <QObject>
#include <QUrl>

#include <memory>

namespace orvanta::services::insight
{

// Turns a stored recording's subtitles into a summary or chapters and stores them with the
// recording. The provider is chosen per task from "insight/provider" ("llm" exactly asks for the
// cloud model, which also needs the stored "dashscope/api_key"; anything else means the local
// rules) and "insight/llmModel". One task at a time; a failed cloud task runs once more with the
// local rules. Finishing signals come after the task has ended, so a slot may start the next
// one. GUI thread.
class InsightService : public QObject
{
    Q_OBJECT
public:
    enum class TaskKind { None = 0, Summary = 1, Chapters = 2 };

    explicit InsightService(QObject* parent = nullptr);
    ~InsightService() override; // drops a cloud answer still in flight

    // True from the start of a task until its finishing signal.
    bool isBusy() const { return m_busy; }

    void summarizeRecording(int recordingId, SummaryLevel level);
    void generateChapters(int recordingId);

    // Where the cloud provider sends its requests (DashScope's chat endpoint by default) and how
    // long a transfer may stall (30 s).
    void setChatEndpoint(const QUrl& endpoint) { m_chatEndpoint = endpoint; }
    void setChatTimeoutMs(int ms) { m_chatTimeoutMs = ms; }

signals:
    void started(int recordingId);
    void summaryFinished(int recordingId, const QString& summary, bool usedFallback);
    void chaptersFinished(int recordingId, int count, bool usedFallback);
    void failed(int recordingId, const QString& error);

private:
    void begin(int recordingId, TaskKind kind); // marks the task running, emits started, runs it
    QList<InsightSegment> loadSegments(int recordingId) const;
    // The provider "insight/provider" names; the LLM one only with `apiKey` (DashScope's).
    std::unique_ptr<IInsightProvider> makeProvider(const QString& apiKey);
    void runProvider(std::unique_ptr<IInsightProvider> next, bool usedFallback);
    void onSummaryReady(const QString& text, bool usedFallback);
    void onChaptersReady(const QList<InsightChapter>& chapters, bool usedFallback);
    void onProviderFailed(const QString& error, bool isCloud);
    void finishTask();
    void dropProvider();

    bool m_busy = false;
    TaskKind m_taskKind = TaskKind::None;
    int m_recordingId = 0;
    SummaryLevel m_level = SummaryLevel::Brief;
    QList<InsightSegment> m_segments;
    std::unique_ptr<IInsightProvider> m_provider;
    QUrl m_chatEndpoint;
    int m_chatTimeoutMs = 30000;
};

} // namespace orvanta::services::insight
