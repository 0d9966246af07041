#pragma once

#include "cut/ExportTypes.h"
#include "cut/FfmpegCapabilities.h"
#include "cut/MediaProbe.h"
#include "fs/FolderMark.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QSet>

#include <atomic>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvanta::services::cutexport
{

struct ExportProgress {
    double fraction = 0; // 0..1 over all steps
    int stepIndex = 0;
    int stepCount = 0;
    int segmentNumber = 0; // a Segment step's index from 0; the segment count on the Concat step
    int segmentCount = 0;
    QString phaseText;
};

struct ExportResult {
    QString outputPath;
    QString sidecarPath; // empty when no sidecar was written
    qint64 durationMs = 0;
    qint64 fileSize = 0;
    qint64 elapsedMs = 0;
    QStringList warnings; // encoder switches first, then the plan's warnings
};

// Exports the kept segments of a video through the ffmpeg program, one export at a time.
//
// GUI thread only. The capability and source probes of a preparation run on the global thread
// pool (the capability probe is kept per ffmpeg path and modification time); the ffmpeg steps run as child processes started with argument lists (never a shell), in
// a hidden work folder inside the output folder (work folders a killed program left there are
// cleared first). Re-encoding cuts chunks of consecutive segments, one filter graph per child, side
// by side (one per processor thread, at most four; one child in all with a hardware encoder, whose
// sessions are few), each child's decoder and encoder limited to its share of the threads; the
// join runs after the last of them. A run that writes less than planned (a source cut short or
// damaged) fails the export, and the result's duration is read from the written file. Copying,
// each piece's pictures are first copied packet for packet on the thread pool, and each piece is
// read back there: pictures other than the planned ones fail the export with the reason. The output path is written only at
// the end, by one rename that replaces an existing file, so a failed or cancelled export leaves it
// as it was.
// The disk work around an export's end runs on the thread pool, one job after another in the work
// folder's order: the work folders a killed program left are removed (first of all), the written
// file is read back, made durable and renamed into place with its subtitle file, and the work
// folder is removed.
// Each export ends with exactly one of finished, failed or cancelled, emitted once its work folder
// has gone and the service is idle again; isBusy() holds until then.
class CutExportService : public QObject
{
    Q_OBJECT
public:
    explicit CutExportService(QObject* parent = nullptr);
    ~CutExportService() override;

    void start(const ExportRequest& request);
    // Stops the export: its children are killed and cancelled follows. Once the join has ended, the
    // cancel is judged at the rename that puts the output in place: before it the export stops
    // there, the output as it was, and cancelled follows; from the rename on the export completes
    // and finished follows. An export whose end is decided (its work folder going) keeps its signal.
    void cancel();
    void probeCapabilitiesAsync();
    // Describes the source on the thread pool and answers with sourceProbed. An export of the same
    // file started later, while its size and modification time are unchanged, uses this result
    // instead of reading the file again.
    void probeSourceAsync(const QString& path);
    // Stops the source probes under way: each answers with "已取消". The service's end does the same.
    void stopProbes();
    void setFfmpegPath(const QString& path);
    qint64 runningProcessId() const;
    bool isBusy() const { return m_busy; }

signals:
    void capabilitiesReady(const orvanta::services::cutexport::FfmpegCapabilities& caps);
    void sourceProbed(const orvanta::services::cutexport::SourceInfo& info);
    void started(const QString& outputPath, int stepCount);
    void progress(const orvanta::services::cutexport::ExportProgress& progress);
    void finished(const orvanta::services::cutexport::ExportResult& result);
    void failed(const QString& message);
    void cancelled();

private:
    struct Preparation {
        FfmpegCapabilities caps;
        SourceInfo source;
        bool sourceReused = false; // the last source probe's result, the file unchanged since
    };
    // A file as a probe found it before reading it.
    struct SourceStamp {
        QString path; // absolute
        qint64 size = -1;
        qint64 modifiedMs = -1;
        bool operator==(const SourceStamp& other) const
        {
            return path == other.path && size == other.size && modifiedMs == other.modifiedMs;
        }
    };
    static SourceStamp stampOf(const QString& path);
    struct Step; // one running ffmpeg child

    void onPrepared(const Preparation& prepared);
    bool writePlanFiles();
    void startPlan();
    void startReadySteps();
    void startStep(int index);
    Step* findStep(QProcess* process) const;
    void readStdout(Step* step);
    void readStderr(Step* step);
    void onProcessError(QProcess* process, QProcess::ProcessError error);
    void onStepFinished(QProcess* process, int exitCode, QProcess::ExitStatus status);
    void copyPicturesThenStart();
    void checkPiece(int index);
    void onPieceChecked(int index, const QList<qint64>& pictures);
    void stepDone(int index);
    bool retryWithNextEncoder(const PlanStep& step, const QString& errorText);
    QString shortfallOf(const PlanStep& step, const ProgressState& progress) const;
    qint64 shortfallToleranceUs() const;
    void emitProgress();
    // Puts the written file in place on the pool; the export ends when that work answers.
    void finalize();
    void failWith(const QString& message);
    void finishCancelled();
    void stopProcesses();
    // Ends the export at once (no child, piece copy or check of it goes on) and removes its work
    // folder on the pool; `announce` (its one signal) runs once the folder has gone and the
    // service is idle.
    void endExport(std::function<void()> announce);
    // Hands the work folder and its lock to the pool: the folder is removed after the work queued
    // before in its order, the lock let go of after it, and `answer` runs on the GUI thread then,
    // unless the service has gone.
    void removeWorkFolderLater(std::function<void()> answer);
    void resetState();

    QString m_ffmpegPath;
    FfmpegCapabilities m_caps;
    bool m_busy = false;
    bool m_cancelRequested = false;
    ExportRequest m_request;
    ExportPlan m_plan;
    SourceInfo m_source;
    QSet<QString> m_failedEncoders;
    bool m_encodersExhausted = false;
    QStringList m_warnings;
    QString m_workDir;
    fs::FolderMark m_workMark; // the work folder's mark, held while the export runs
    QString m_partPath;
    // Set while the written file is put in place; a cancel sets it to stop that before the rename.
    std::shared_ptr<std::atomic<bool>> m_placingStop;
    // Segment steps run side by side, up to m_parallelSegments at once; the join runs after the
    // last of them. m_stepFractions holds each step's share done (1 once it has finished).
    std::vector<std::unique_ptr<Step>> m_running;
    QList<double> m_stepFractions;
    int m_nextStep = 0;
    // Copied pieces: their pictures are copied on the thread pool before the runs (stopped by the
    // flag), and each piece is read back there before it counts as done; the checks under way and
    // the export they belong to.
    std::shared_ptr<std::atomic<bool>> m_copyCancelled;
    int m_checking = 0;
    quint64 m_run = 0;
    bool m_encoderConfirmed = false; // a segment's encoder opened
    int m_parallelSegments = 1;
    int m_threadsPerSegment = 1; // for the decoder and the encoder of each segment child
    QElapsedTimer m_elapsed;
    std::shared_ptr<std::atomic<bool>> m_preparationStop; // set by cancel: the preparation's probe stops
    std::shared_ptr<std::atomic<bool>> m_probeStop; // set by stopProbes and at the end
    // The last source probe that succeeded, and the file as it found it.
    SourceStamp m_probedStamp;
    SourceInfo m_probedSource;
};

} // namespace orvanta::services::cutexport

Q_DECLARE_METATYPE(orvanta::services::cutexport::ExportProgress)
Q_DECLARE_METATYPE(orvanta::services::cutexport::ExportResult)
