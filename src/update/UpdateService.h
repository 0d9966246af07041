#pragma once

#include "core/ConfigManager.h"
#include "update/UpdateDownloader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvanta
{

// The one object that knows about new versions: checks the manifest, downloads the package
// through UpdateDownloader into the package cache, accepts it only after its size, SHA-256 and
// signature were checked (on the thread pool), and installs it through the Config's launcher.
// Lives on the GUI thread. Its file work in the package cache (the checks, storing a package,
// removing packages of up to a gigabyte) runs on the thread pool, one job after another in the
// cache folder's order, which the downloader's work on its part file shares: a download into a
// name starts only once an earlier removal of it is done.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    enum Phase { Idle = 0, Checking = 1, Available = 2, Downloading = 3, Paused = 4, Ready = 5, Installing = 6 };
    Q_ENUM(Phase)
    enum class AutoAction { None = 0, Check = 1, Download = 2 };

    struct Semver {
        int major = -1;
        int minor = -1;
        int patch = -1;
    };
    struct AutoInputs {
        bool autoCheckEnabled = false;
        int phase = Idle;
        qint64 lastCheckMs = 0;
        qint64 nowMs = 0;
        bool wantDownload = false;
        bool busy = false;
    };
    struct Config {
        QString manifestUrl; // empty: no update location
        QString publicKeyBase64;
        QString cacheDirOverride; // empty: the per-user cache folder + "/updates"
        QString installerPattern = QStringLiteral("Orvanta-v%2-linux-x86_64.tar.gz");
        bool enabled = false; // automatic downloads and the real launcher
        // Where `enabled` is false: why, and how to update by hand (the About card shows it).
        // Empty: a general text.
        QString manualUpdateHint;
        // The largest package: a manifest announcing more is refused as malformed, and no
        // download grows past it. Tests make it small.
        qint64 maxPackageBytes = qint64(1) << 30;
        std::function<bool(const QString& path)> launcher;
        // A further check of a package (its content) before it is called ready and again before it
        // is installed, given the manifest's version; a non-empty result (the message) rejects
        // the package. Runs on the thread pool.
        std::function<QString(const QString& path, const QString& version)> extraPackageCheck;
        // Prepares the installation of a checked package, given the manifest's version, in the
        // same thread-pool task that checks it once more (the release applier unpacks it there),
        // so that `launcher` on the GUI thread only has to start it. False: the service stays
        // Ready, as after a launcher that failed.
        std::function<bool(const QString& path, const QString& version)> prepareInstall;
        // Timing; the product keeps these values, tests shorten them.
        int manifestTimeoutMs = 30000;
        int stallTimeoutMs = 30000;
        int backoffBaseMs = 1000;
        int firstCheckDelayMs = 5000;
        int periodicCheckMs = 1800000;
        int announceRetryMs = 15000;
        int quitDelayMs = 1600;
    };

    // The update's own settings file (the last check, the skipped version),
    // "~/.config/NorvQt/Orvanta.conf" ("Orvanta-Dev.conf" in development mode), kept as
    // config.ini is: read through the shared reader, left as it is when damaged.
    static QString settingsPath();
    // That file was found damaged at start and is kept as it is this run.
    bool settingsDamaged() const { return m_settings.isDamaged(); }
    // Why, as the log names it ("这是一个文件夹", "无法解析", ...).
    QString settingsDamageReason() const { return m_settings.damageReason(); }

    static UpdateService* instance();
    explicit UpdateService(Config config, QObject* parent = nullptr);

    void checkManually();
    void setAutoCheckEnabled(bool on);
    void downloadUpdate();
    void pauseDownload();
    void resumeDownload();
    void cancelDownload();
    void installAndRestart();
    void skipVersion(const QString& version);
    bool isVersionSkipped(const QString& version) const;
    QDateTime lastCheckAt() const;
    // Tests: the last check's time as a later run would find it in the settings file, which the
    // service reads only when it starts.
    void setLastCheckAtForTesting(qint64 msSinceEpoch);
    qint64 downloadEtaSeconds() const;

    Phase phase() const { return m_phase; }
    bool isVerifying() const { return m_verifying; }
    bool isEnabled() const { return m_config.enabled; }
    // How to update by hand where this program does not update itself.
    QString manualUpdateHint() const;
    // False when no update location is configured: a check then fails at once with
    // "没有配置更新地址", which is no network fault.
    bool hasUpdateLocation() const { return !m_config.manifestUrl.isEmpty(); }
    QString availableVersion() const { return m_availableVersion; }
    QString releaseNotes() const { return m_releaseNotes; }
    QStringList mirrors() const { return m_mirrors; }
    qint64 manifestSize() const { return m_manifestSize; }
    // The last check ended because the manifest came but was refused (too large, malformed), not
    // because it did not come.
    bool manifestRefused() const { return m_manifestRefused; }
    qint64 downloadReceived() const { return m_downloadReceived; }
    qint64 downloadTotal() const { return m_downloadTotal; }
    double downloadBytesPerSec() const { return m_downloadBytesPerSec; }
    QString cacheDir() const;

    // Returns a non-empty text (what the user is doing) while the user must not be disturbed.
    std::function<QString()> busyActivityProvider;

    static QString currentVersion();
    // A version as the texts show it after their own "v": one leading "v" or "V" dropped (the
    // manifest may write "v9.9.9"; stored and compared values keep the manifest's text).
    static QString displayVersion(const QString& version);
    static Semver parseSemver(const QString& text);
    static int compareVersion(const QString& a, const QString& b);
    static bool autoCheckDue(qint64 lastCheckMs, qint64 nowMs, qint64 intervalMs);
    static AutoAction decideAutoAction(const AutoInputs& inputs);
    static QString verifySignature(const QString& path, const QString& signature, const QString& publicKey);
    static QString verifyPackage(const QByteArray& bytes, const QString& sha256, qint64 size);
    static QString verifyPackageFile(const QString& path, const QString& sha256, qint64 size);
    // Whether a manifest's version may name cache files: no path separator, "..", control
    // character, and at most 64 characters.
    static bool isSafeVersionText(const QString& version);
    // Why the manifest's "size" is no package size (absent, not a number, not a positive whole
    // number, above `cap`), or empty when it is one.
    static QString manifestSizeFault(const QJsonValue& value, qint64 cap);

signals:
    void updateAvailable(const QString& version, const QString& notes, const QString& url, const QString& pubDate);
    void noUpdate(const QString& currentVersion);
    void checkFailed(const QString& reason);
    void phaseChanged(orvanta::UpdateService::Phase phase, int pct);
    void downloadStats(qint64 received, qint64 total, double bytesPerSec, qint64 etaSeconds);
    void downloadFailed(const QString& reason);
    // A complete download failed its checks (size, SHA-256, signature, content): the package is
    // gone and the phase is Available again.
    void packageRefused(const QString& reason);
    void downloadCanceled();
    void readyToAnnounce(const QString& version);
    // The ready package was not installed: its checks before the installation refused it (it is
    // gone, the phase is Available), or it could not be unpacked or put in place (the phase is
    // Ready again, the package kept). Never a download failure.
    void installFailed(const QString& reason);

private:
    void doFetch(bool manual);
    void onReply(QNetworkReply* reply, bool manual);
    // The check ends in Idle with `reason` (told to a manual check): the manifest did not come,
    // or it came and was refused.
    void failCheck_(const QString& reason, bool manual);
    void refuseManifest_(const QString& reason, bool manual);
    void endCheck_(const QString& reason, bool manual, bool manifestRefused);
    // Why a manifest request failed, in the user's words.
    QString manifestFailureText_(const QNetworkReply* reply) const;
    void continueNewerVersion_(bool manual);
    void checkAutomatically();
    bool wantAutoDownload_() const;
    void tryAnnounceReady_();
    void onDownloadProgress_(qint64 received, qint64 total);
    void resetDownloadStats_();
    void setPhase(Phase phase, int pct);
    void setVerifying_(bool on);

    // Package cache, verification and installation.
    void startDownload_(bool user);
    void onDownloadFinished_(const QString& partPath);
    void acceptPackage_(const QString& partPath);
    bool tryRestoreCached_(bool manual);
    void pruneCache_(const QString& keepVersion);
    // Removes the package at `path` and goes back to Available with `reason`, as packageRefused,
    // or as installFailed when `installing`.
    void rejectPackage_(const QString& path, const QString& reason, bool installing = false);
    // Removes the package at `path` and goes back to Available.
    void dropPackage_(const QString& path);
    // Removes the files on the pool, in the cache folder's order.
    void removeCacheFiles_(const QStringList& paths);
    QString cacheOrder_() const;
    QString packageFileName_(const QString& version) const;
    QString cachePath_(const QString& fileName) const;
    QString metaPath_() const;
    // Runs `check` on the thread pool, in the cache folder's order, and hands its text to `done` on
    // this thread, unless the service moved on meanwhile (a new check, a download or a cancel).
    void runCheck_(std::function<QString()> check, std::function<void(const QString&)> done);

    Config m_config;
    ConfigManager m_settings; // the update's own settings file
    bool m_manifestRefused = false;
    QNetworkAccessManager* m_nam = nullptr;
    UpdateDownloader* m_downloader = nullptr;
    bool m_autoCheckEnabled = false;
    QTimer m_firstCheckTimer;
    QTimer m_periodicCheckTimer;
    QTimer m_announceRetryTimer;
    QString m_lastAnnouncedVersion;
    QString m_canceledVersion;
    QString m_lastNotifiedVersion;
    Phase m_phase = Idle;
    bool m_verifying = false;
    int m_checkGeneration = 0;
    QString m_availableVersion;
    QString m_downloadUrl;
    QString m_releaseNotes;
    QString m_pubDate;
    QStringList m_mirrors;
    qint64 m_manifestSize = 0;
    QString m_manifestSha256;
    QString m_manifestSignature;
    QString m_packagePath;
    qint64 m_downloadReceived = 0;
    qint64 m_downloadTotal = 0;
    double m_downloadBytesPerSec = 0;
    QElapsedTimer m_sampleClock;
    qint64 m_lastSampleMs = 0;
    qint64 m_lastSampleBytes = 0;
};

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::UpdateService::Phase)
