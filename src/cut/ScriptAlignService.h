#pragma once

#include "database/AlignmentFinding.h"

#include <QList>
#include <QObject>
#include <QString>

namespace orvanta::services::align
{

class ScriptAlignProvider;

// Aligns a recording's script outline with its subtitles through a cloud language model and
// stores the findings as the recording's alignment_findings rows. One task at a time per
// service; a failed task, also one whose findings could not be stored, keeps the previous
// findings. Honours "privacy/localOnlyMode": nothing
// is sent then. GUI thread only.
class ScriptAlignService : public QObject
{
    Q_OBJECT
public:
    explicit ScriptAlignService(QObject* parent = nullptr);
    ~ScriptAlignService() override;

    bool isBusy() const { return m_busy; }
    int currentRecordingId() const { return m_currentRecordingId; }

    // Ends with exactly one failed, or with started and later finished or failed. An outline
    // text of white space only means the file at the recording's script path, read on the pool
    // (the service is busy meanwhile; one that cannot be read counts as no outline).
    void alignRecording(int recordingId, const QString& outlineText);

    // The chosen text of each subtitle row, trimmed, blank ones left out, one per line.
    QString loadSubtitleText(int recordingId) const;

signals:
    void started(int recordingId);
    void finished(int recordingId, int findingCount);
    void failed(int recordingId, const QString& error);

private:
    // The rest of alignRecording once the outline is known.
    void alignWithOutline(int recordingId, const QString& outline);
    void startProvider(int recordingId, const QString& apiKey, const QString& outline, const QString& subtitles);
    void onProviderFinished(const QList<database::AlignmentFinding::Item>& items);
    void onProviderFailed(const QString& message);
    void finishTask();

    bool m_busy = false;
    int m_currentRecordingId = 0;
    ScriptAlignProvider* m_provider = nullptr;
};

} // namespace orvanta::services::align
