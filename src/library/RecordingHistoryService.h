#pragma once

#include "database/Subtitle.h"
#include "library/RecordingJournal.h"
#include "library/UnstoredRecordings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QFileInfo;
class QTimer;

namespace orvanta::services
{
class RecordingService;
struct RecordingSpec;
namespace asr
{
class AsrPipeline;
struct AsrSegment;
} // namespace asr
} // namespace orvanta::services

namespace orvanta::services::history
{

class ThumbnailService;

// Turns every recording that the recording service finishes into library data: the recordings
// row, its marks, the final live subtitles (waiting a bounded time for the speech pipeline's last
// sentences), an SRT beside the video when "subtitle/autoExportSrt" is on, recordingAdded and a
// thumbnail request. A recording whose row the database refuses (read-only, full) is kept with its
// marks and subtitles and stored again later, less often each time, until the database takes it:
// it then arrives through recordingAdded like any other. What is kept is written to the data
// folder too, and the next service (the next start) takes it up.
//
// GUI thread only: the recording service and the speech pipeline emit there.
class RecordingHistoryService : public QObject
{
    Q_OBJECT
public:
    RecordingHistoryService(RecordingService* service, QObject* parent = nullptr);
    ~RecordingHistoryService() override;

    // Collects the pipeline's final segments and stops it when a recording stops. Null is ignored.
    void attachAsrPipeline(asr::AsrPipeline* pipeline);
    // Values of 0 or less are ignored; 3000 ms at first.
    void setAsrDrainTimeoutMs(int ms);
    ThumbnailService* thumbnailService() const { return m_thumbnails; }
    // A stored recording waits for the speech pipeline's last sentences (at most the drain
    // timeout) before its subtitles and recordingAdded.
    bool isDraining() const { return m_drain.has_value(); }

public slots:
    void onRecordingStarted(const QString& outputPath);
    void onRecordingStopped(const QString& path, qint64 durationMs);
    void onAsrSegment(const orvanta::services::asr::AsrSegment& seg);

signals:
    // After the row, marks, subtitles and SRT, before the thumbnail request; `filePath` absolute.
    void recordingAdded(int recordingId, const QString& filePath);
    // No row was stored: "MP4 文件不存在,跳过入库" or "Recording::store 失败" (the recording is then
    // stored again later; one an earlier run kept is told again once if it is still refused).
    void recordingPersistFailed(const QString& filePath, const QString& reason);
    // A recording an earlier run was writing when it ended without storing it (a crash, a kill)
    // was found at this start and stored, with the length its file holds; after its
    // recordingAdded.
    void recordingRecovered(int recordingId, const QString& filePath, qint64 durationMs);

public:
    // The recordings refused by the database that wait to be stored again, by file path.
    QStringList unstoredPaths() const;
    // The first wait before storing a refused recording again (doubled after each refusal, at
    // most a minute); 2000 ms at first. Values of 0 or less are ignored.
    void setStoreRetryMs(int ms);

private:
    struct DrainingRecording {
        quint64 session = 0;
        int recordingId = 0;
        QString videoPath;
        QList<database::Subtitle::Item> subtitles;
        QString providerId;
    };

    void onAsrFinished(const QString& reason);
    void onAsrDrainTimeout();
    void finalizeRecording(int recordingId, const QString& videoPath, const QList<database::Subtitle::Item>& subtitles,
        const QString& providerId);
    void persistFailed(const QString& path, const QString& reason, bool waited);
    void keepUnstored();
    void storeMarks(int recordingId, const QList<database::RecordingMark::Item>& marks);
    void storeUnstoredAgain();
    // The row of a recording of `spec` into `file`, but for its length.
    database::Recording rowFor(const QFileInfo& file, const RecordingSpec& spec) const;
    // The note that marks the running recording's file as the program's own until the library
    // holds it (RecordingJournal.h): made when a recording starts, written again with what it
    // learns, removed once the recording is stored, kept for later or gone.
    void noteRecordingBegun();
    void writeNote();
    void forgetNote();
    // The files that earlier runs left unstored: stored (and told), or their notes dropped.
    void takeUpLeftRecordings(const QList<LeftRecording>& left);

    RecordingService* m_service;
    ThumbnailService* m_thumbnails;
    QList<database::Subtitle::Item> m_pendingSubtitles;
    QString m_pendingProviderId;
    QPointer<asr::AsrPipeline> m_pipeline;
    std::optional<DrainingRecording> m_drain;
    bool m_dropLateSegments = false;
    quint64 m_session = 0;
    QTimer* m_drainTimer;
    int m_drainTimeoutMs = 3000;
    QList<UnstoredRecording> m_unstored;
    QTimer* m_retryTimer;
    int m_retryFirstMs = 2000;
    std::optional<JournalNote> m_note; // the running recording's note
};

} // namespace orvanta::services::history
