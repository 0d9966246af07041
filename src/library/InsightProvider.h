#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace orvanta::services::insight
{

// One subtitle line handed to a provider, text untrimmed as stored.
struct InsightSegment {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
};

// One chapter produced by a provider.
struct InsightChapter {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString title; // trimmed
};

// Stored as "brief", "medium" and "detail" (see summaryLevelWord).
enum class SummaryLevel { Brief = 0, Medium = 1, Detail = 2 };

// "medium" for Medium, "detail" for Detail, "brief" for every other value.
QString summaryLevelWord(SummaryLevel level);

// A source of summaries and chapters. Every summarize() ends in exactly one summaryReady or
// failed, every splitChapters() in exactly one chaptersReady or failed, emitted inside the call
// or later from the event loop. One task per object. GUI thread.
class IInsightProvider : public QObject
{
    Q_OBJECT
public:
    explicit IInsightProvider(QObject* parent = nullptr);

    virtual QString providerId() const = 0; // stored with the chapters
    virtual bool isCloud() const = 0; // sends the subtitles to a remote service
    virtual void summarize(const QList<InsightSegment>& segments, SummaryLevel level) = 0;
    virtual void splitChapters(const QList<InsightSegment>& segments) = 0;

signals:
    void summaryReady(const QString& text);
    void chaptersReady(const QList<orvanta::services::insight::InsightChapter>& chapters);
    void failed(const QString& error);
};

} // namespace orvanta::services::insight

Q_DECLARE_METATYPE(orvanta::services::insight::InsightChapter)
