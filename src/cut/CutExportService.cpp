// The start of an export: ffmpeg and the source probed (the probes cached), the plan made, the
// work folder made and locked; cancelling, and the probes the dialog asks for beforehand.
#include "cut/CutExportShared.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "cut/ExportPlanner.h"
#include "cut/FfmpegToolchain.h"
#include "fs/FolderMark.h"
#include "fs/Leftovers.h"
#include "fs/PoolJob.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace orvanta::services::cutexport
{

namespace
{

const QString kWorkPrefix = QStringLiteral(".orvanta-export-");

// Successful probes per executable path and modification time, for the life of the process.
QHash<QString, FfmpegCapabilities> g_capsCache;
QMutex g_capsMutex;

// Cached probe of the executable plus test encodes of its hardware encoders. Any thread; the
// lock is held only for the lookup and the insertion, never while children run.
FfmpegCapabilities probeWithHardwareCheck(const QString& ffmpegPath)
{
    const QString path = ffmpegPath.isEmpty() ? FfmpegToolchain::locateFfmpeg() : ffmpegPath;
    QString key;
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        key = info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
        QMutexLocker lock(&g_capsMutex);
        const auto it = g_capsCache.constFind(key);
        if (it != g_capsCache.constEnd())
            return it.value();
    }
    FfmpegCapabilities caps = FfmpegToolchain::probe(path, 15000);
    FfmpegToolchain::verifyHardwareEncoders(caps, 8000);
    if (caps.ok && !key.isEmpty()) {
        QMutexLocker lock(&g_capsMutex);
        g_capsCache.insert(key, caps);
    }
    return caps;
}

// Work folders left in `outputFolder` by an export whose program was killed: those with the
// work folder's mark that no export holds any more, judged as each is deleted. A folder without
// the mark is not ours and stays. Runs on the pool.
void removeStaleWorkFolders(const QString& outputFolder)
{
    const QString root = QDir::cleanPath(outputFolder);
    const QStringList names
        = QDir(root).entryList({ kWorkPrefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = root + QLatin1Char('/') + name;
        const fs::MarkedRemoval removed = fs::removeMarkedFolder(folder, root);
        if (removed.outcome == fs::MarkedRemoval::Outcome::Removed)
            logInfo(kLogPrefix + QStringLiteral("清除了上次中断留下的临时目录 ") + loggable(folder));
        else if (removed.outcome == fs::MarkedRemoval::Outcome::Failed)
            logWarning(kLogPrefix + QStringLiteral("上次中断留下的临时目录未能删除 ") + loggable(folder) + QStringLiteral(" · ")
                + loggable(removed.message));
    }
    // Removals of such folders that a killed program left half done.
    QStringList failures;
    fs::finishPurgingTrees(root, kWorkPrefix, &failures);
    for (const QString& failure : std::as_const(failures))
        logWarning(kLogPrefix + loggable(failure));
}

} // namespace

QString loggable(const QString& text)
{
    return boundedPeerText(text, 2000);
}

int laneBudget()
{
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

QString secondsText(qint64 us)
{
    return QString::number(double(us) / 1e6, 'f', 2) + QStringLiteral(" 秒");
}

CutExportService::CutExportService(QObject* parent)
    : QObject(parent)
    , m_probeStop(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<FfmpegCapabilities>();
    qRegisterMetaType<SourceInfo>();
    qRegisterMetaType<ExportProgress>();
    qRegisterMetaType<ExportResult>();
}

CutExportService::~CutExportService()
{
    m_probeStop->store(true);
    if (m_preparationStop)
        m_preparationStop->store(true);
    if (m_copyCancelled)
        m_copyCancelled->store(true);
    stopProcesses();
    if (m_placingStop) {
        // The written file is being put in place on the pool: the folder goes after that work, which
        // stops before the rename if it can.
        m_placingStop->store(true);
        removeWorkFolderLater({});
        return;
    }
    // The program is quitting: what is left of the folder goes now.
    if (!m_workDir.isEmpty())
        removeWorkFolder(m_workDir);
    m_workMark.release();
}

void CutExportService::start(const ExportRequest& request)
{
    if (m_busy) {
        QMetaObject::invokeMethod(
            this, [this] { emit failed(QStringLiteral("已有导出任务在进行中，请稍候")); }, Qt::QueuedConnection);
        return;
    }
    m_busy = true;
    m_cancelRequested = false;
    m_request = request;
    m_elapsed.start();

    const bool reuse = m_caps.probed && m_caps.ok;
    // The dialog's probe already read the file whole: unchanged, it is not read again.
    std::optional<std::pair<SourceStamp, SourceInfo>> probed;
    if (m_probedSource.ok)
        probed.emplace(m_probedStamp, m_probedSource);
    m_preparationStop = std::make_shared<std::atomic<bool>>(false);
    fs::runOnPool(
        this,
        [reuse, caps = m_caps, path = m_ffmpegPath, source = request.sourcePath, probed,
            stop = m_preparationStop]() -> Preparation {
            Preparation prepared { reuse ? caps : probeWithHardwareCheck(path), SourceInfo(), false };
            if (probed && probed->first == stampOf(source)) {
                prepared.source = probed->second;
                prepared.sourceReused = true;
            } else {
                prepared.source = MediaProbe::probe(source, stop.get());
            }
            return prepared;
        },
        [this](const Preparation& prepared) { onPrepared(prepared); });
}

void CutExportService::onPrepared(const Preparation& prepared)
{
    m_caps = prepared.caps;
    m_source = prepared.source;
    if (prepared.sourceReused)
        logInfo(kLogPrefix + QStringLiteral("原片未变，沿用已读到的原片信息"));
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    if (!m_caps.ok) {
        failWith(m_caps.error.isEmpty() ? QStringLiteral("未找到 ffmpeg") : m_caps.error);
        return;
    }
    const QString outputFolder = QFileInfo(m_request.outputPath).absolutePath();
    const QString workDir
        = outputFolder + QLatin1Char('/') + kWorkPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const QString partPath = workDir + QStringLiteral("/output.part.") + ExportPlanner::fileExtension(m_request.format);

    m_plan = ExportPlanner::buildPlan(m_request, m_caps, m_source, partPath, {}, laneBudget());
    if (!m_plan.ok) {
        failWith(m_plan.error);
        return;
    }
    // First in the new folder's order, so that the export's end follows it.
    fs::runOnPoolInOrder(nullptr, workFolderOrder(workDir), [outputFolder]() -> fs::PoolAnswer {
        removeStaleWorkFolders(outputFolder);
        return {};
    });
    // Made with its mark held for the export's life: a sweep tells a folder in use from one a
    // killed program left, and leaves folders without the mark alone.
    if (!fs::makeMarkedFolder(workDir, &m_workMark)) {
        failWith(QStringLiteral("无法在输出目录创建临时目录: %1").arg(QDir::toNativeSeparators(workDir)));
        return;
    }
    m_workDir = workDir;
    m_partPath = partPath;
    if (!writePlanFiles())
        return;
    for (const QString& warning : std::as_const(m_plan.warnings))
        logWarning(kLogPrefix + warning);
    logInfo(kLogPrefix
        + QStringLiteral("开始导出 %1 段 → %2").arg(m_plan.segments.size()).arg(loggable(m_request.outputPath)));
    emit started(m_request.outputPath, int(m_plan.steps.size()));
    copyPicturesThenStart();
}

bool CutExportService::writePlanFiles()
{
    for (const auto& [name, bytes] : std::as_const(m_plan.files)) {
        QFile file(m_workDir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            failWith(QStringLiteral("写临时文件失败: %1 · %2").arg(name, file.errorString()));
            return false;
        }
    }
    return true;
}

void CutExportService::cancel()
{
    if (!m_busy)
        return;
    m_cancelRequested = true;
    if (m_preparationStop)
        m_preparationStop->store(true);
    if (m_copyCancelled)
        m_copyCancelled->store(true);
    if (m_placingStop)
        m_placingStop->store(true);
    for (const std::unique_ptr<Step>& step : m_running) {
        if (step->process->state() != QProcess::NotRunning)
            step->process->kill();
    }
}

void CutExportService::probeCapabilitiesAsync()
{
    fs::runOnPool(
        this, [path = m_ffmpegPath] { return probeWithHardwareCheck(path); },
        [this](const FfmpegCapabilities& caps) {
            m_caps = caps;
            emit capabilitiesReady(m_caps);
        });
}

void CutExportService::probeSourceAsync(const QString& path)
{
    using Probed = std::pair<SourceStamp, SourceInfo>;
    // The stamp is taken first: a file that changes while it is read no longer matches it.
    fs::runOnPool(
        this,
        [path, stop = m_probeStop]() -> Probed {
            const SourceStamp stamp = stampOf(path);
            return { stamp, MediaProbe::probe(path, stop.get()) };
        },
        [this](const Probed& probed) {
            if (probed.second.ok) {
                m_probedStamp = probed.first;
                m_probedSource = probed.second;
            }
            emit sourceProbed(probed.second);
        });
}

void CutExportService::stopProbes()
{
    m_probeStop->store(true);
    m_probeStop = std::make_shared<std::atomic<bool>>(false);
}

CutExportService::SourceStamp CutExportService::stampOf(const QString& path)
{
    const QFileInfo file(path);
    return { file.absoluteFilePath(), file.exists() ? file.size() : -1,
        file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1 };
}

void CutExportService::setFfmpegPath(const QString& path)
{
    if (path == m_ffmpegPath)
        return;
    m_ffmpegPath = path;
    m_caps = FfmpegCapabilities();
}

} // namespace orvanta::services::cutexport
