// The package side of UpdateService: the cache folder, the checks of a finished or cached
// package (run on the thread pool), and the installation.
#include "fs/AtomicFile.h"
#include "fs/PoolJob.h"
#include "update/Minisign.h"
#include "update/UpdateLog.h"
#include "update/UpdateService.h"

#include "core/CloudEndpoint.h"
#include "core/PeerText.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace orvanta
{

namespace
{

// Returns an empty string when the package passes, else the reason to show. The digest comes as a
// callback, so the whole package is hashed only after the cheap checks have passed; it must return
// lower-case hex, because the expected value is lowered first.
QString verifyDigest(const QString& sha256, qint64 actualSize, qint64 expectedSize, const std::function<QString()>& digest)
{
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    const QString expected = sha256.trimmed().toLower();
    // Exactly 64 hex digits are required. This also means that an empty digest, which
    // verifyPackageFile returns after a failed read, can't equal the expected value.
    if (!hex.match(expected).hasMatch())
        return UpdateService::tr("更新清单缺少有效的 SHA-256 校验值，已拒绝安装，请到官网手动下载");
    if (actualSize < 1)
        return UpdateService::tr("下载到的安装包为空");
    // An expected size below 1 means unknown and skips this test. With 1000 expected and 999
    // present it fails here, without hashing.
    if (expectedSize >= 1 && expectedSize != actualSize)
        return UpdateService::tr("安装包大小不符（应为 %1 字节，实际 %2 字节），可能下载不完整").arg(expectedSize).arg(actualSize);
    if (digest() != expected)
        return UpdateService::tr("安装包校验失败（SHA-256 不符），已拒绝安装");
    return QString();
}

// isFile() follows a link to its target, so a link to a regular file would pass without the second
// test.
bool isPlainFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

QJsonObject readMeta(const QString& path)
{
    QFile file(path);
    // A missing, linked, unreadable or oversized file (more than 65536 bytes) gives an empty
    // object, as does broken JSON. Callers then read an empty version, which matches no real one.
    if (!isPlainFile(path) || !file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return QJsonObject();
    // readAll: "meta.json" is this program's own small file in its private (0700) cache folder.
    return QJsonDocument::fromJson(file.readAll()).object();
}

using ExtraCheck = std::function<QString(const QString& path, const QString& version)>;

// Every check a package passes before it is called ready: size and SHA-256, then the signature,
// with the two passes over the file run at the same time (the signature check on a second pool
// thread, run by this one when no other is free), then the further check of the package's
// content, if any. The reasons come in that order, as if the checks ran one after the other.
QString verifyWholePackage(const QString& path, const QString& sha256, qint64 size, const QString& signature, const QString& key,
    const ExtraCheck& extra, const QString& version)
{
    QFuture<QString> signatureCheck = QtConcurrent::run([=] { return UpdateService::verifySignature(path, signature, key); });
    const QString digestReason = UpdateService::verifyPackageFile(path, sha256, size);
    // Waits for the signature task even when the digest has already failed, so no task is still
    // reading the file when the caller goes on to rename or remove it.
    const QString signatureReason = signatureCheck.result();
    if (!digestReason.isEmpty())
        return digestReason;
    if (!signatureReason.isEmpty())
        return signatureReason;
    return extra ? extra(path, version) : QString();
}

} // namespace

QString UpdateService::verifyPackage(const QByteArray& bytes, const QString& sha256, qint64 size)
{
    // Capturing by reference is enough, since verifyDigest calls the callback before it returns.
    return verifyDigest(sha256, bytes.size(), size,
        [&] { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); });
}

QString UpdateService::verifyPackageFile(const QString& path, const QString& sha256, qint64 size)
{
    QFile file(path);
    // A file that can't be opened counts as 0 bytes and is refused as an empty package.
    const qint64 actual = file.open(QIODevice::ReadOnly) ? file.size() : 0;
    return verifyDigest(sha256, actual, size, [&] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // A read that fails or stops before the end gives an empty digest, reported as a mismatch
        // instead of hashing part of the file.
        if (!hash.addData(&file) || !file.atEnd())
            return QString();
        return QString::fromLatin1(hash.result().toHex());
    });
}

// The signature and the key both arrive as base64 around minisign's own text, so both are decoded
// before the check. As with the other checks, callers take an empty result as a pass.
QString UpdateService::verifySignature(const QString& path, const QString& signature, const QString& publicKey)
{
    if (signature.trimmed().isEmpty())
        return tr("更新清单缺少安装包签名，已拒绝安装，请到官网手动下载");
    const auto decode = [](const QString& text) {
        return QString::fromUtf8(QByteArray::fromBase64(text.trimmed().toLatin1()));
    };
    return minisign::describe(minisign::verifyFile(decode(publicKey), decode(signature), path));
}

QString UpdateService::cacheDir() const
{
    if (!m_config.cacheDirOverride.isEmpty())
        return m_config.cacheDirOverride;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

// Drops one leading "v" or "V", so "v1.4.0" and "1.4.0" name the same package file. The pattern's
// %1 becomes the application name and %2 the bare version.
QString UpdateService::packageFileName_(const QString& version) const
{
    QString bare = version;
    if (bare.startsWith(QLatin1Char('v')) || bare.startsWith(QLatin1Char('V')))
        bare.remove(0, 1);
    QString name = m_config.installerPattern;
    name.replace(QLatin1String("%1"), QCoreApplication::applicationName());
    name.replace(QLatin1String("%2"), bare);
    return name;
}

// Returns an empty string for a name that would leave the folder, which callers have to expect: a
// version text such as "1/2" ends up in the file name and is refused for its slash. Both paths are
// cleaned first so that the folder comparison works on the same form.
QString UpdateService::cachePath_(const QString& fileName) const
{
    const QString folder = QDir::cleanPath(QDir(cacheDir()).absolutePath());
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + fileName);
    // Only a plain name inside the cache folder; anything else names no cache file.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || QFileInfo(path).absolutePath() != folder
        || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return QString();
    return path;
}

QString UpdateService::metaPath_() const
{
    return cachePath_(QStringLiteral("meta.json"));
}

// Uses the downloader's order for this folder, so checks, renames and removals here take turns
// with its emptying and removing of the part file.
QString UpdateService::cacheOrder_() const
{
    return UpdateDownloader::folderOrder(cacheDir());
}

void UpdateService::removeCacheFiles_(const QStringList& paths)
{
    // The job holds its own copy of the paths and has no receiver, so it doesn't depend on this
    // object. The caller goes on at once; a file that is already gone is no error.
    fs::runOnPoolInOrder(nullptr, cacheOrder_(), [paths]() -> fs::PoolAnswer {
        for (const QString& path : paths)
            QFile::remove(path);
        return {};
    });
}

void UpdateService::downloadUpdate()
{
    startDownload_(true);
}

void UpdateService::pauseDownload()
{
    if (m_phase == Downloading)
        m_downloader->pause();
}

// Resuming is a fresh start: startDownload_ reads the part file's size again and the downloader
// continues from what the file holds.
void UpdateService::resumeDownload()
{
    if (m_phase == Paused)
        startDownload_(true);
}

void UpdateService::cancelDownload()
{
    if (m_phase != Downloading && m_phase != Paused)
        return;
    m_canceledVersion = m_availableVersion;
    if (m_verifying) {
        // The running check isn't stopped; its answer is made stale instead. A check started as
        // generation 5 finds 6 here and is ignored by runCheck_.
        ++m_checkGeneration;
        setVerifying_(false);
    }
    m_downloader->cancel();
}

void UpdateService::startDownload_(bool)
{
    if (m_downloadUrl.isEmpty() || m_phase == Downloading || m_phase == Ready || m_phase == Installing)
        return;
    const QString partPath = cachePath_(packageFileName_(m_availableVersion) + QStringLiteral(".part"));
    resetDownloadStats_();
    // Counts what an earlier attempt left, so progress continues from there; a missing file has
    // size 0.
    m_downloadReceived = partPath.isEmpty() ? 0 : QFileInfo(partPath).size();
    m_downloadTotal = m_manifestSize;
    // The speed sample starts at the bytes already on disk, otherwise they would count as just
    // received.
    m_lastSampleBytes = m_downloadReceived;
    m_sampleClock.start();
    // With 300 of 1000 bytes on disk this starts at 30 percent, and at 0 when the total is
    // unknown. Setting the phase before the downloader starts makes a second call return at the
    // guard above.
    setPhase(Downloading, m_downloadTotal > 0 ? int(m_downloadReceived * 100 / m_downloadTotal) : 0);

    // Only sources the cloud rules accept; the others are skipped like a mirror that is no text.
    QStringList sources;
    // The main address goes first and the mirrors follow, because the downloader tries its sources
    // in list order.
    for (const QString& source : QStringList {m_downloadUrl} + m_mirrors) {
        QString refusal;
        if (const std::optional<QUrl> url = resolveCloudUrl(QUrl(source, QUrl::TolerantMode), &refusal))
            sources << url->toString();
        else
            qCWarning(norvUpdate()).noquote() << "Update download source skipped:" << peerTextForLog(refusal);
    }
    UpdateDownloader::Job job;
    job.sources = sources;
    job.partPath = partPath;
    job.expectedSize = m_manifestSize;
    m_downloader->start(job);
}

// Runs `check` on the pool and hands its result to `done`. `check` should work on copies, as the
// callers here do, since members may change meanwhile. An empty result means success.
void UpdateService::runCheck_(std::function<QString()> check, std::function<void(const QString&)> done)
{
    // Each new check outdates the one before, so `done` runs for the latest check alone.
    const int generation = ++m_checkGeneration;
    if (!m_verifying)
        setVerifying_(true);
    fs::runOnPoolInOrder(
        this, cacheOrder_(), [this, generation, check = std::move(check), done = std::move(done)]() -> fs::PoolAnswer {
            const QString result = check();
            return [this, generation, done, result] {
                if (generation != m_checkGeneration)
                    return;
                // Cleared before `done`, because `done` may start another check or announce Ready,
                // and installAndRestart refuses to run while this is set.
                m_verifying = false;
                done(result);
                // The phase may be unchanged; say so anyway, so views re-read isVerifying().
                if (!m_verifying)
                    emit phaseChanged(m_phase, -1);
            };
        });
}

void UpdateService::onDownloadFinished_(const QString& partPath)
{
    // Copied here because the job runs on another thread while a new manifest could replace the
    // members.
    const QString sha256 = m_manifestSha256;
    const qint64 size = m_manifestSize;
    const QString signature = m_manifestSignature;
    const QString key = m_config.publicKeyBase64;
    const ExtraCheck extra = m_config.extraPackageCheck;
    const QString version = m_availableVersion;
    runCheck_(
        [=] { return verifyWholePackage(partPath, sha256, size, signature, key, extra, version); },
        [this, partPath](const QString& reason) {
            if (reason.isEmpty())
                acceptPackage_(partPath);
            else
                rejectPackage_(partPath, reason);
        });
}

// Moves the checked part file to its final name and notes it in meta.json, which tryRestoreCached_
// reads later. The phase becomes Ready only after the move; if that fails, the part file is
// dropped and the phase returns to Available.
void UpdateService::acceptPackage_(const QString& partPath)
{
    const QString finalPath = cachePath_(packageFileName_(m_availableVersion));
    const auto notStored = [this, partPath, finalPath] {
        const QString reason = tr("无法写入临时文件：%1").arg(QDir::toNativeSeparators(finalPath));
        qCWarning(norvUpdate()).noquote() << "Update package not stored:" << reason;
        dropPackage_(partPath);
        emit downloadFailed(reason);
    };
    if (finalPath.isEmpty()) {
        notStored();
        return;
    }
    // An older package kept under the name is freed, and saving waits for the disk, which right
    // after a large download can take a while: on the pool, and Ready only once it is done.
    runCheck_(
        [partPath, finalPath, metaPath = metaPath_(), version = m_availableVersion, sha256 = m_manifestSha256] {
            // QFile::rename doesn't overwrite an existing file, so the old package has to go
            // first.
            QFile::remove(finalPath);
            // The returned path is just a non-empty mark for failure; the answer builds its own
            // message.
            if (!QFile::rename(partPath, finalPath))
                return finalPath;
            QJsonObject meta;
            meta.insert(QStringLiteral("version"), version);
            meta.insert(QStringLiteral("sha256"), sha256);
            meta.insert(QStringLiteral("size"), double(QFileInfo(finalPath).size()));
            // A failed write is logged and nothing more: the package can still be installed now,
            // but without a matching meta.json it won't be reused later.
            if (!orvanta::fs::writeFileAtomic(metaPath, QJsonDocument(meta).toJson(QJsonDocument::Compact)))
                qCWarning(norvUpdate()).noquote() << "Update meta.json not written:" << metaPath;
            return QString();
        },
        [this, finalPath, notStored](const QString& unstored) {
            if (!unstored.isEmpty()) {
                notStored();
                return;
            }
            const qint64 size = QFileInfo(finalPath).size();
            // Set before the phase, since installAndRestart needs both the path and Ready.
            m_packagePath = finalPath;
            m_downloadTotal = m_downloadReceived = size;
            m_downloadBytesPerSec = 0;
            qCInfo(norvUpdate()).noquote() << "Update downloaded ·" << finalPath;
            setPhase(Ready, -1);
            tryAnnounceReady_();
        });
}

// The removal is only queued, yet the phase changes at once. A new download may follow
// immediately, because the downloader opens its part file after the work queued earlier for this
// folder.
void UpdateService::dropPackage_(const QString& path)
{
    removeCacheFiles_({ path });
    resetDownloadStats_();
    setPhase(Available, -1);
}

void UpdateService::rejectPackage_(const QString& path, const QString& reason, bool installing)
{
    qCWarning(norvUpdate()).noquote() << "Update package rejected:" << reason;
    // Comes before the signals, so a receiver already finds the phase Available and may start
    // another download.
    dropPackage_(path);
    if (installing)
        emit installFailed(reason);
    else
        emit packageRefused(reason);
}

// True means that a check of the cached package has begun, not that it passed. If it fails later,
// the files are discarded and continueNewerVersion_ takes over; false leaves the next step to the
// caller.
bool UpdateService::tryRestoreCached_(bool manual)
{
    const QString metaPath = metaPath_();
    if (!isPlainFile(metaPath))
        return false;
    const QJsonObject meta = readMeta(metaPath);
    const QString finalPath = cachePath_(packageFileName_(m_availableVersion));
    if (meta.value(QLatin1String("version")).toString() != m_availableVersion || finalPath.isEmpty() || !isPlainFile(finalPath))
        return false;
    const bool digestNoted = meta.value(QLatin1String("sha256")).toString() == m_manifestSha256;
    const QString sha256 = m_manifestSha256;
    const qint64 size = m_manifestSize;
    const QString signature = m_manifestSignature;
    const QString key = m_config.publicKeyBase64;
    const QString version = m_availableVersion;
    const ExtraCheck extra = m_config.extraPackageCheck;
    runCheck_(
        [=] {
            // When the noted digest differs from the manifest's, the text "meta.json" serves as a
            // failure without reading the package. It isn't shown to the user; the answer only
            // tests whether the reason is empty.
            return digestNoted ? verifyWholePackage(finalPath, sha256, size, signature, key, extra, version) : QStringLiteral("meta.json");
        },
        [this, finalPath, metaPath, version, manual](const QString& reason) {
            if (!reason.isEmpty()) {
                qCWarning(norvUpdate()).noquote() << "Update cache for" << peerTextForLog(version) << "no longer matches · discarded";
                removeCacheFiles_({ finalPath, metaPath });
                continueNewerVersion_(manual);
                return;
            }
            m_packagePath = finalPath;
            resetDownloadStats_();
            m_downloadTotal = m_downloadReceived = QFileInfo(finalPath).size();
            qCInfo(norvUpdate()).noquote() << "Update reusing previously downloaded" << peerTextForLog(version);
            setPhase(Ready, -1);
            // A manual check reports the version even if it was skipped earlier; an automatic one
            // stays quiet about a skipped version.
            if (manual)
                emit updateAvailable(m_availableVersion, m_releaseNotes, m_downloadUrl, m_pubDate);
            else if (!isVersionSkipped(m_availableVersion))
                tryAnnounceReady_();
        });
    return true;
}

void UpdateService::pruneCache_(const QString& keepVersion)
{
    // An empty version keeps nothing, meta.json included. The test of `keep` in the loop matters
    // then, because a missing version in meta.json would otherwise equal the empty keepVersion.
    const QString keep = keepVersion.isEmpty() ? QString() : packageFileName_(keepVersion);
    fs::runOnPoolInOrder(nullptr, cacheOrder_(), [path = cacheDir(), keep, keepVersion]() -> fs::PoolAnswer {
        const QDir folder(path);
        if (!folder.exists())
            return {};
        const QString metaVersion
            = readMeta(folder.filePath(QStringLiteral("meta.json"))).value(QLatin1String("version")).toString();
        const QFileInfoList entries
            = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            // For "1.4.0" this keeps the package, its ".part" file and a meta.json that names
            // exactly "1.4.0"; here a leading "v" counts as a difference.
            if (!keep.isEmpty()
                && (name == keep || name == keep + QStringLiteral(".part")
                    || (name == QLatin1String("meta.json") && metaVersion == keepVersion)))
                continue;
            if (QFile::remove(entry.filePath()))
                qCInfo(norvUpdate()).noquote() << "Update cache pruned:" << peerTextForLog(name);
        }
        return {};
    });
}

// Checks the signature and content again before launching, as the file may have lain in the cache
// for a while. A bad package is dropped, while a failed preparation or launch keeps it for another
// try. The phase stays Ready during the check, so m_verifying is what stops a second call.
void UpdateService::installAndRestart()
{
    if (m_phase != Ready || m_packagePath.isEmpty() || m_verifying)
        return;
    const QString path = m_packagePath;
    const QString signature = m_manifestSignature;
    const QString key = m_config.publicKeyBase64;
    const QString version = m_availableVersion;
    const auto extra = m_config.extraPackageCheck;
    const auto prepare = m_config.prepareInstall;
    // Written by the task, read once it has finished.
    const auto prepared = std::make_shared<bool>(true);
    runCheck_(
        [=] {
            QString reason = verifySignature(path, signature, key);
            if (reason.isEmpty() && extra)
                reason = extra(path, version);
            // Runs only on a package that passed. Its failure goes into `prepared` and not into
            // the reason, because a reason makes the answer delete the package.
            if (reason.isEmpty() && prepare)
                *prepared = prepare(path, version);
            return reason;
        },
        [this, path, prepared](const QString& reason) {
            if (!reason.isEmpty()) {
                // meta.json goes with the package, so tryRestoreCached_ finds nothing to restore.
                removeCacheFiles_({ metaPath_() });
                m_packagePath.clear();
                rejectPackage_(path, reason, true);
                return;
            }
            if (!*prepared) {
                setPhase(Ready, -1);
                emit installFailed(tr("无法解开新版本，已下载的安装包仍保留，可以再试一次（详情见日志）"));
                return;
            }
            // Set before the launcher runs, so neither a download nor a second installation can
            // start meanwhile.
            setPhase(Installing, -1);
            if (m_config.launcher(path)) {
                // Quitting goes through the event loop after the configured delay; until then the
                // phase stays Installing.
                QTimer::singleShot(m_config.quitDelayMs, QCoreApplication::instance(), &QCoreApplication::quit);
                return;
            }
            setPhase(Ready, -1);
            emit installFailed(m_config.enabled ? tr("无法换上新版本的程序文件，已下载的安装包仍保留，可以再试一次（详情见日志）")
                                                : manualUpdateHint());
        });
}

} // namespace orvanta
