#pragma once

#include "cut/ExportTypes.h"
#include "cut/FfmpegCapabilities.h"
#include "cut/MediaProbe.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>

#include <utility>

template <typename T> class QFutureWatcher;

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
// pool; the ffmpeg steps run as child processes started with argument lists (never a shell), in
// a hidden work folder inside the output folder. The output path is written only at the end, by
// one rename that replaces an existing file, so a failed or cancelled export leaves it as it was.
// Each export ends with exactly one of finished, failed or cancelled, emitted once the service is
// idle again.
class CutExportService : public QObject
{
    Q_OBJECT
public:
    explicit CutExportService(QObject* parent = nullptr);
    ~CutExportService() override;

    void start(const ExportRequest& request);
    void cancel();
    void probeCapabilitiesAsync();
    void probeSourceAsync(const QString& path);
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
    using Preparation = std::pair<FfmpegCapabilities, SourceInfo>;

    void onPrepared(const Preparation& prepared);
    bool writePlanFiles();
    void runStep(int index);
    void onStdout();
    void onStderr();
    void onProcessError(QProcess::ProcessError error);
    void onStepFinished(int exitCode, QProcess::ExitStatus status);
    bool retryWithNextEncoder(const QString& errorText);
    void emitProgress(double stepFraction);
    void finalize();
    void failWith(const QString& message);
    void finishCancelled();
    void stopProcess();
    void cleanupWorkDir();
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
    QString m_partPath;
    int m_currentStep = -1;
    ProgressState m_progress;
    QByteArray m_stdoutBuffer;
    QByteArray m_stderrTail;
    QElapsedTimer m_elapsed;
    QProcess* m_process = nullptr;
    QPointer<QFutureWatcher<Preparation>> m_preparation;
};

} // namespace orvanta::services::cutexport

Q_DECLARE_METATYPE(orvanta::services::cutexport::ExportProgress)
Q_DECLARE_METATYPE(orvanta::services::cutexport::ExportResult)
