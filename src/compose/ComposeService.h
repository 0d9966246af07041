#pragma once

#include "compose/ComposeTypes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <map>
#include <memory>

class QProcess;

namespace orvanta::services::compose
{

// Runs compose jobs: one tutorial request in, one 1920×1080 30 fps MP4 (with its .srt and
// .chapters.json when asked for) out in the request's build folder.
//
// GUI thread only; nothing blocks on ffmpeg or on the disk: the narration track and the other
// work files are written, and work folders removed, on the thread pool, one after another for
// each work folder. Each job runs the ffmpeg program once per stage
// step (probe, still-tail analysis, one segment per step, mux), started with an argument list
// (never a shell) in the job's work folder "<buildDir>/.compose-<jobId>", and continues from each
// run's completion. The analysis runs, and the segment runs once the first segment has shown its
// encoder at work, go side by side (one per processor thread, at most four, each limited to its
// share of the threads); the other runs go one at a time. Every job that start() accepted ends with exactly
// one finished or failed signal (none when the service is destroyed first); by then the job has
// left the table and its work folder is gone.
class ComposeService : public QObject
{
    Q_OBJECT
public:
    explicit ComposeService(QObject* parent = nullptr);
    ~ComposeService() override;

    // Accepts a job and returns its id; empty with the reason in *error when refused. No
    // signal of the job is emitted before this returns.
    QString start(const ComposeRequest& request, QString* error = nullptr);
    // Ends a running job: its runs stop before this returns, and failed ("cancelled") follows
    // once its work folder is gone. False for an unknown id and for a job that has ended.
    bool cancel(const QString& jobId);
    QList<ComposeJobInfo> jobs() const;
    bool isBusy(const QString& tutorialId) const;
    // Process id of one of the job's running ffmpeg runs; 0 when none runs.
    qint64 runningPid(const QString& jobId) const;
    // Removes the ".compose-*" work folders in the "build" folder of every tutorial under
    // `tutorialsRoot` that no job uses: left by a program that ended during a compose. Judged
    // folder by folder as it is deleted, by the work folder's mark (a live job holds it); a
    // folder without the mark is left alone. Through no link, on the thread pool; each one that
    // goes is logged.
    void removeStaleWorkFolders(const QString& tutorialsRoot) const;

signals:
    void progress(const QString& jobId, const QString& tutorialId, const QString& stage, int percent);
    void finished(
        const QString& jobId, const QString& tutorialId, const orvanta::services::compose::ComposeResult& result);
    void failed(const QString& jobId, const QString& tutorialId, const QString& reason, const QString& message);

private:
    struct Job;
    using OutputFn = std::function<void(const QString&)>;
    using DoneFn = std::function<void(bool ok, const QString& stderrText)>;

    // A running job; null for an unknown one and for one that has ended (whose folder is going).
    Job* findJob(const QString& jobId) const;
    void runFfmpeg(Job* job, const QStringList& args, OutputFn onOutput, DoneFn onDone);
    // False when the job ended meanwhile (a receiver of progress cancelled it).
    bool setProgress(Job* job, const QString& stage, int percent);
    void fail(Job* job, const QString& reason, const QString& message);
    // Ends the job at once (no stage of it goes on) and removes its work folder on the pool; the
    // record leaves the table once the folder is gone, and `announce` (its one signal) runs then.
    void endJob(Job* job, std::function<void()> announce);
    // Ends the job's runs without letting their signals reach the service again.
    void stopRuns(Job* job);

    void runProbe(Job* job);
    // Starts analysis runs while there is room; prepares the files once all have ended.
    void runAnalyze(Job* job);
    void prepareFiles(Job* job);
    // Builds the narration track and writes it and the other work files off the GUI thread,
    // then starts the segments.
    void writeWorkFiles(Job* job);
    // Starts segment runs while there is room; muxes once all have ended.
    void runSegments(Job* job);
    int videoPercent(const Job* job) const;
    void runMux(Job* job);
    void finalize(Job* job);

    std::map<QString, std::unique_ptr<Job>> m_jobs;
    int m_jobCounter = 0;
};

// One line from the last `n` non-empty lines of ffmpeg's error output.
QString lastLines(const QString& text, int n);

} // namespace orvanta::services::compose
