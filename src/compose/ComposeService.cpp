/*
 * Runs compose jobs from request to end: start checks the request, claims a marked work folder and
 * queues the probe, and later stages launch ffmpeg through runFfmpeg and go on from its callbacks.
 * The job table is the shared state; callbacks carry a job id and look the record up again with
 * findJob, because a signal receiver may have ended the job meanwhile. Failure and cancellation
 * stop the running processes first and then go through endJob, which hides the record at once,
 * removes the folder on the pool and only then erases the record and emits the result.
 */
#include "compose/ComposeService.h"
#include "fs/AtomicFile.h"

#include "compose/ComposeJob.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "cut/FfmpegToolchain.h"
#include "fs/FolderMark.h"
#include "fs/PoolJob.h"
#include "fs/SafeRemove.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvanta::services::compose
{

namespace
{

// Counted in QString characters, not bytes.
constexpr qsizetype kStderrKeep = 65536;
constexpr int kKillWaitMs = 3000;
constexpr int kLogTextMax = 600;

// Kills a job's process without letting any of its signals reach the service again.
void stopProcess(QProcess* process, QObject* service)
{
    // Must come before the kill: waitForFinished can emit finished from inside the call, which
    // would run the job's completion handler in the middle of its teardown.
    process->disconnect(service);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kKillWaitMs);
    }
}

// Removes the ".compose-*" folders of `buildDir` that a job left when its program ended: only
// those with the work folder's mark that no live job holds. Runs on the pool.
void removeStaleWorkFoldersIn(const QString& buildDir)
{
    const QString root = QDir::cleanPath(buildDir);
    const QStringList names = QDir(root).entryList(
        { QStringLiteral(".compose-*") }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString dir = root + QLatin1Char('/') + name;
        // A folder that was neither removed nor failed to go is passed over without a log line.
        const fs::MarkedRemoval removed = fs::removeMarkedFolder(dir, root);
        if (removed.outcome == fs::MarkedRemoval::Outcome::Removed)
            logInfo(QStringLiteral("Compose: 清掉上次中断留下的临时目录 %1").arg(QDir::toNativeSeparators(dir)));
        else if (removed.outcome == fs::MarkedRemoval::Outcome::Failed)
            logWarning(
                QStringLiteral("Compose: 清不掉临时目录 %1 · %2").arg(QDir::toNativeSeparators(dir), removed.message));
    }
}

} // namespace

QString workFolderOrder(const QString& workDir)
{
    return QStringLiteral("compose:") + workDir;
}

QString lastLines(const QString& text, int n)
{
    // Empty lines are dropped before counting: "a\nb\n\nc\n" with n = 2 gives "b c".
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() > n)
        lines = lines.mid(lines.size() - n);
    return lines.join(u' ').trimmed();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    return fs::writeFileAtomic(path, bytes);
}

bool writeText(const QString& path, const QString& text)
{
    return writeBytes(path, text.toUtf8());
}

QString stepLabel(const ComposeStepInput& step, int index)
{
    return step.id.isEmpty() ? QStringLiteral("第 %1 步").arg(index + 1) : step.id;
}

QString segmentName(int index, const char* suffix)
{
    // Index 7 with ".mp4" gives "seg_007.mp4"; index 1000 simply grows to four digits.
    return QStringLiteral("seg_%1").arg(index, 3, 10, QLatin1Char('0')) + QLatin1String(suffix);
}

QStringList withThreadLimit(QStringList args, int threads, bool encodes)
{
    // Arguments without an "-i" come back unchanged. With several inputs only the first gets the
    // decoder limit, since ffmpeg applies "-threads" to the file that follows it.
    const qsizetype input = args.indexOf(QStringLiteral("-i"));
    if (input < 0)
        return args;
    const QString count = QString::number(threads);
    // The tail is edited first, so the index of "-i" found above stays right. With 2 threads, "-i
    // in out" becomes "-i in -threads 2 out", and the inserts below, made in reverse, turn it into
    // "-filter_complex_threads 2 -threads 2 -i in -threads 2 out".
    if (encodes) {
        args.insert(args.size() - 1, QStringLiteral("-threads"));
        args.insert(args.size() - 1, count);
    }
    args.insert(input, count);
    args.insert(input, QStringLiteral("-threads"));
    args.insert(input, count);
    args.insert(input, QStringLiteral("-filter_complex_threads"));
    return args;
}

ComposeService::ComposeService(QObject* parent)
    : QObject(parent)
{
    // Lets a ComposeResult travel through queued signal connections.
    qRegisterMetaType<ComposeResult>();
}

// Ends jobs synchronously and without emitting failed or finished: each process is killed and
// waited for before its work folder is removed.
ComposeService::~ComposeService()
{
    for (auto& entry : m_jobs) {
        Job* job = entry.second.get();
        job->cancelled = true;
        for (const QPointer<QProcess>& process : std::as_const(job->processes)) {
            if (process) {
                stopProcess(process, this);
                // Deleted directly, as the event loop may no longer run to serve a deleteLater.
                delete process.data();
            }
        }
        if (!job->workDir.isEmpty())
            fs::removeTreeNoFollow(job->workDir, job->buildDir);
    }
    m_jobs.clear();
}

ComposeService::Job* ComposeService::findJob(const QString& jobId) const
{
    const auto it = m_jobs.find(jobId);
    // An ended job counts as gone here although its record stays in the table until its folder is
    // dealt with; this is what makes late callbacks stop.
    return it == m_jobs.end() || it->second->ended ? nullptr : it->second.get();
}

QString ComposeService::start(const ComposeRequest& request, QString* error)
{
    auto refuse = [error](const QString& text) {
        if (error)
            *error = text;
        return QString();
    };
    // Also refuses while the previous job of this tutorial is still having its folder removed,
    // because isBusy counts ended records.
    if (isBusy(request.tutorialId))
        return refuse(QStringLiteral("这个教程已有合成任务在跑"));
    if (request.steps.isEmpty())
        return refuse(QStringLiteral("没有可合成的步骤"));
    const QString ffmpeg = cutexport::FfmpegToolchain::locateFfmpeg();
    if (ffmpeg.isEmpty()) {
        return refuse(QStringLiteral("ffmpeg_not_found — 找不到 ffmpeg（ORVANTA_FFMPEG / 应用目录 / PATH 都没有）。"
                                     "请用户安装 ffmpeg 并加入 PATH，或设置 ORVANTA_FFMPEG"));
    }

    auto job = std::make_unique<Job>();
    // The counter keeps two ids made within the same second apart, and with them the work folders
    // named after them.
    ++m_jobCounter;
    job->jobId = QStringLiteral("cmp_%1_%2")
                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))
                     .arg(m_jobCounter);
    job->tutorialId = request.tutorialId;
    job->title = request.title;
    // The work folder's removal is checked against this folder, which must be absolute.
    job->buildDir = request.buildDir.isEmpty() ? QString() : QDir::cleanPath(QDir(request.buildDir).absolutePath());
    job->steps = request.steps;
    job->burnSubtitles = request.burnSubtitles;
    job->softSubtitles = request.softSubtitles;
    job->chapters = request.chapters;
    job->headMs = request.headMs;
    job->tailMs = request.tailMs;
    job->subtitleStyle = request.subtitleStyle;
    job->padMode = request.padMode;
    job->padColor = request.padColor;
    job->policy = request.policy;
    job->ffmpegPath = ffmpeg;
    job->workDir = job->buildDir + QStringLiteral("/.compose-") + job->jobId;
    job->stage = QStringLiteral("queued");
    // idealThreadCount may answer 0 when the number is unknown. 16 threads give 4 runs of 4
    // threads, 6 give 4 runs of 1, and 2 give 2 runs of 1.
    const int threads = std::max(QThread::idealThreadCount(), 1);
    job->parallelRuns = std::clamp(threads, 1, 4);
    job->threadsPerRun = std::max(threads / job->parallelRuns, 1);
    job->elapsed.start();

    // A fresh folder of our own, never one that was there before, marked as in use for the job's life.
    if (job->buildDir.isEmpty() || !QDir().mkpath(job->buildDir) || !fs::makeMarkedFolder(job->workDir, &job->workMark))
        return refuse(QStringLiteral("建不了临时目录 %1").arg(job->workDir));

    // Copied before the record is moved into the table; `job` is null after that.
    const QString jobId = job->jobId;
    const QString buildDir = job->buildDir;
    logInfo(QStringLiteral("Compose: %1 开始 · 教程 %2 · %3 步 · ffmpeg=%4")
                .arg(jobId, peerTextForLog(job->tutorialId), QString::number(job->steps.size()), job->ffmpegPath));
    m_jobs.emplace(jobId, std::move(job));
    // Started only after this job's folder is marked as held, so the sweep of the same build
    // folder leaves it alone.
    fs::runOnPool(nullptr, [buildDir]() -> fs::PoolAnswer {
        removeStaleWorkFoldersIn(buildDir);
        return {};
    });
    // The first stage waits for the event loop, so the caller has the id before any progress or
    // failure is emitted for it. A cancel in between makes findJob answer null and the probe never
    // starts.
    QTimer::singleShot(0, this, [this, jobId] {
        if (Job* j = findJob(jobId))
            runProbe(j);
    });
    return jobId;
}

void ComposeService::removeStaleWorkFolders(const QString& tutorialsRoot) const
{
    if (tutorialsRoot.isEmpty())
        return;
    fs::runOnPool(nullptr, [tutorialsRoot]() -> fs::PoolAnswer {
        const QString root = QDir::cleanPath(QDir(tutorialsRoot).absolutePath());
        const QStringList tutorials
            = QDir(root).entryList({ QStringLiteral("tut_*") }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QString& name : tutorials) {
            const QString buildDir = root + QLatin1Char('/') + name + QStringLiteral("/build");
            // A linked build folder is skipped, as the sweep would otherwise delete inside
            // whatever place the link points to.
            if (!QFileInfo(buildDir).isSymLink())
                removeStaleWorkFoldersIn(buildDir);
        }
        return {};
    });
}

bool ComposeService::cancel(const QString& jobId)
{
    // False also for a job that is already ending, so a second cancel cannot announce the end
    // twice.
    Job* job = findJob(jobId);
    if (!job)
        return false;
    job->cancelled = true;
    stopRuns(job);
    logInfo(QStringLiteral("Compose: %1 已取消（阶段 %2，%3%）").arg(jobId, job->stage).arg(job->percent));
    // Copied because endJob erases the record before it calls the function given to it.
    const QString tutorialId = job->tutorialId;
    endJob(job, [this, jobId, tutorialId] {
        emit failed(jobId, tutorialId, QStringLiteral("cancelled"), QStringLiteral("合成已取消，没有生成成片"));
    });
    return true;
}

QList<ComposeJobInfo> ComposeService::jobs() const
{
    // Includes jobs that have ended but whose folder is still being removed.
    QList<ComposeJobInfo> list;
    for (const auto& entry : m_jobs) {
        const Job* job = entry.second.get();
        list.append({ job->jobId, job->tutorialId, job->stage, job->percent });
    }
    return list;
}

bool ComposeService::isBusy(const QString& tutorialId) const
{
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(),
        [&tutorialId](const auto& entry) { return entry.second->tutorialId == tutorialId; });
}

qint64 ComposeService::runningPid(const QString& jobId) const
{
    const Job* job = findJob(jobId);
    if (!job)
        return 0;
    // With several runs side by side this is the first in the list that is still alive; 0 means
    // none is.
    for (const QPointer<QProcess>& process : job->processes) {
        if (process && process->state() != QProcess::NotRunning)
            return process->processId();
    }
    return 0;
}

void ComposeService::stopRuns(Job* job)
{
    // The list is emptied before any process is stopped, so the job no longer owns these runs
    // while the kills block.
    const QList<QPointer<QProcess>> processes = std::exchange(job->processes, {});
    for (const QPointer<QProcess>& process : processes) {
        if (!process)
            continue;
        stopProcess(process, this);
        // Not deleted here: this may run inside one of that process's own signals.
        process->deleteLater();
    }
}

// Starts one ffmpeg run and returns at once. onDone is called at most once, and not at all if the
// job ends first or the program cannot start; in the latter case the job is failed here, possibly
// before this returns, so a caller that goes on using `job` must look it up again.
void ComposeService::runFfmpeg(Job* job, const QStringList& args, OutputFn onOutput, DoneFn onDone)
{
    auto* process = new QProcess(this);
    process->setProgram(job->ffmpegPath);
    process->setArguments(args);
    // Lets the arguments name work files without a path, such as "seg_000.mp4".
    process->setWorkingDirectory(job->workDir);
    process->setProcessChannelMode(QProcess::SeparateChannels);

    struct RunState {
        QString errorText;
        // One decoder per stream, kept for the whole run: a UTF-8 character split across two reads
        // is held back until its remaining bytes arrive.
        QStringDecoder outDecoder { QStringDecoder::Utf8 };
        QStringDecoder errDecoder { QStringDecoder::Utf8 };
    };
    auto state = std::make_shared<RunState>();
    const QString jobId = job->jobId;

    auto readOutput = [process, state, onOutput] {
        const QString chunk = state->outDecoder.decode(process->readAllStandardOutput());
        if (onOutput && !chunk.isEmpty())
            onOutput(chunk);
    };
    connect(process, &QProcess::readyReadStandardOutput, this, readOutput);
    connect(process, &QProcess::readyReadStandardError, this, [process, state] {
        state->errorText += state->errDecoder.decode(process->readAllStandardError());
        // Keeps the end of the text, which the failure messages quote: at 70000 characters the
        // first 4464 go.
        if (state->errorText.size() > kStderrKeep)
            state->errorText.remove(0, state->errorText.size() - kStderrKeep);
    });
    connect(process, &QProcess::finished, this,
        [this, process, state, jobId, readOutput, onDone](int exitCode, QProcess::ExitStatus status) {
            state->errorText += state->errDecoder.decode(process->readAllStandardError());
            process->deleteLater();
            Job* j = findJob(jobId);
            if (!j || j->cancelled || !j->processes.contains(process))
                return;
            // Hands over output still unread before onDone runs; the segment stage compares the
            // last frame count with the slot length there, and a missed line would make a complete
            // segment look short.
            readOutput();
            j = findJob(jobId); // a receiver of progress may have ended the job
            if (!j || !j->processes.contains(process))
                return;
            // Taken off the list before onDone, which may start further runs or end the job;
            // stopRuns then no longer meets this finished process.
            j->processes.removeAll(process);
            // A crash counts as failure whatever the exit code says.
            onDone(status == QProcess::NormalExit && exitCode == 0, state->errorText);
        });
    connect(process, &QProcess::errorOccurred, this, [this, process, jobId](QProcess::ProcessError error) {
        // Other errors are left to the finished handler; only a failed start is never followed by
        // finished.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        Job* j = findJob(jobId);
        if (!j || j->cancelled || !j->processes.contains(process))
            return;
        j->processes.removeAll(process);
        fail(j, QStringLiteral("ffmpeg_failed"), QStringLiteral("ffmpeg 启动失败：%1").arg(j->ffmpegPath));
    });

    // Listed before start, because a failed start can be reported from inside that call and its
    // handler ignores processes that are not in the list.
    job->processes.append(process);
    process->start(QIODevice::ReadWrite);
}

bool ComposeService::setProgress(Job* job, const QString& stage, int percent)
{
    const int clamped = std::clamp(percent, 0, 100);
    // The percentage never falls. When an encoder fallback restarts the video stage at 10 after 60
    // was shown, nothing is emitted until the new count passes 60.
    if (stage == job->stage && job->percent >= clamped)
        return true;
    job->stage = stage;
    job->percent = std::max(job->percent, clamped);
    const QString jobId = job->jobId;
    emit progress(jobId, job->tutorialId, stage, job->percent);
    // False when a receiver of the signal ended the job, for example by cancelling it; the caller
    // must then return without going on with the stage.
    return findJob(jobId) == job;
}

void ComposeService::fail(Job* job, const QString& reason, const QString& message)
{
    // Only the log gets the shortened message; the failed signal carries it whole.
    logWarning(
        QStringLiteral("Compose: %1 失败 · %2 · %3").arg(job->jobId, reason, boundedPeerText(message, kLogTextMax)));
    const QString jobId = job->jobId;
    const QString tutorialId = job->tutorialId;
    stopRuns(job); // the runs beside the one that failed
    endJob(job, [this, jobId, tutorialId, reason, message] { emit failed(jobId, tutorialId, reason, message); });
}

// Expects that no run of the job is left, since it stops none itself and a live process would
// still be writing into the folder being removed.
void ComposeService::endJob(Job* job, std::function<void()> announce)
{
    job->ended = true;
    const QString jobId = job->jobId; // the key outlives the record it names
    const QString workDir = job->workDir;
    const QString buildDir = job->buildDir;
    // The mark goes with the folder: a sweep finds it held until the folder has gone.
    auto mark = std::make_shared<fs::FolderMark>(std::move(job->workMark));
    // After the job's own writes, in the work folder's order. A big folder, or a disk busy with
    // other work, may take a while: the window goes on meanwhile.
    fs::runOnPoolInOrder(
        this, workFolderOrder(workDir), [this, jobId, workDir, buildDir, mark, announce]() mutable -> fs::PoolAnswer {
            const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(workDir, buildDir);
            // A failed removal is only logged; the outcome of the job is announced all the same.
            if (!removed.ok)
                logWarning(QStringLiteral("Compose: %1 临时目录没删掉：%2").arg(jobId, removed.message));
            mark.reset();
            // The table is touched only in this returned answer, not in the pool task, because
            // m_jobs has no lock.
            return [this, jobId, announce] {
                // Erased before the announcement, so a receiver that starts the same tutorial
                // again at once is not refused as busy.
                m_jobs.erase(jobId);
                announce();
            };
        });
}

} // namespace orvanta::services::compose
