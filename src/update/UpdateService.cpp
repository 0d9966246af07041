/*
 * Fetches a JSON manifest, validates it field by field and moves the service through its phases,
 * from Checking to Idle when there is nothing to offer or to Available when a newer version was
 * found. Checks start from a user's request or from timers, and the `manual` flag travels with
 * each request so that failures and "no update" are signalled only to a user who asked. An
 * accepted manifest fills the member fields that the cache and download steps then work from, so a
 * new check is not started while a download, a ready package or an installation depends on them.
 * The time of the last check and the skipped version live in m_settings, which the constructor
 * loads before any timer can run.
 */
#include "update/UpdateService.h"

#include "core/AppIdentity.h"
#include "core/CloudEndpoint.h"
#include "core/PeerText.h"
#include "update/UpdateLog.h"
#include "update/UpdateNetworkText.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace orvanta
{

namespace
{

// Four hours, 14400000 ms. The periodic timer ticks every half hour by default, so about one tick
// in eight leads to a request; the others find that no check is due.
constexpr qint64 kAutoCheckIntervalMs = 4LL * 60 * 60 * 1000;
constexpr qint64 kMaxManifestBytes = 1024 * 1024;
constexpr int kMaxVersionChars = 64;

// A missing key and a value that is not a string both give an empty text, so callers handle the
// two cases alike.
QString stringOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace

UpdateService::UpdateService(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    // Lets phaseChanged carry its Phase argument through queued connections as well as direct
    // ones.
    qRegisterMetaType<orvanta::UpdateService::Phase>();
    const QString settings = settingsPath();
    QDir().mkpath(QFileInfo(settings).absolutePath());
    m_settings.load(settings);
    // Calling an empty std::function throws std::bad_function_call. This stand-by launcher reports
    // an ordinary failure, so m_config.launcher can be called without a test.
    if (!m_config.launcher)
        m_config.launcher = [](const QString&) { return false; };
    m_nam = new QNetworkAccessManager(this);
    m_downloader = new UpdateDownloader(m_nam, this);
    m_downloader->stallTimeoutMs = m_config.stallTimeoutMs;
    m_downloader->backoffBaseMs = m_config.backoffBaseMs;
    m_downloader->sizeCapBytes = m_config.maxPackageBytes;
    connect(m_downloader, &UpdateDownloader::progress, this, &UpdateService::onDownloadProgress_);
    connect(m_downloader, &UpdateDownloader::finished, this, &UpdateService::onDownloadFinished_);
    // A failed download falls back to Available, not Idle: the version and address are still
    // known, so a later automatic tick may start the download again. The figures are cleared
    // before the phase signal, so its listeners do not read old ones.
    connect(m_downloader, &UpdateDownloader::failed, this, [this](const QString& reason) {
        resetDownloadStats_();
        setPhase(Available, -1);
        emit downloadFailed(reason);
    });
    // A pause keeps the received and total bytes, so the percentage stays visible: 50 of 200 bytes
    // gives 25, an unknown total gives -1. Only the speed is cleared, which makes
    // downloadEtaSeconds return -1.
    connect(m_downloader, &UpdateDownloader::paused, this, [this] {
        m_downloadBytesPerSec = 0;
        setPhase(Paused, m_downloadTotal >= 1 ? int(m_downloadReceived * 100 / m_downloadTotal) : -1);
    });
    connect(m_downloader, &UpdateDownloader::canceled, this, [this] {
        resetDownloadStats_();
        qCInfo(norvUpdate()) << "Update download canceled by user";
        setPhase(Available, -1);
        emit downloadCanceled();
    });

    // The timers are only configured here. setAutoCheckEnabled starts the two check timers, and
    // tryAnnounceReady_ starts and stops the third, which repeats until the announcement is made
    // or no longer applies.
    m_firstCheckTimer.setSingleShot(true);
    m_firstCheckTimer.setInterval(m_config.firstCheckDelayMs);
    m_periodicCheckTimer.setInterval(m_config.periodicCheckMs);
    m_announceRetryTimer.setInterval(m_config.announceRetryMs);
    connect(&m_firstCheckTimer, &QTimer::timeout, this, &UpdateService::checkAutomatically);
    connect(&m_periodicCheckTimer, &QTimer::timeout, this, &UpdateService::checkAutomatically);
    connect(&m_announceRetryTimer, &QTimer::timeout, this, &UpdateService::tryAnnounceReady_);
}

// Emits even when the phase stays the same, because a running download reports each new percentage
// this way. A pct of -1 means that there is no percentage to show.
void UpdateService::setPhase(Phase phase, int pct)
{
    m_phase = phase;
    emit phaseChanged(phase, pct);
}

// The flag is no argument of the signal: the unchanged phase is sent again so that listeners read
// isVerifying() anew.
void UpdateService::setVerifying_(bool on)
{
    m_verifying = on;
    emit phaseChanged(m_phase, -1);
}

QString UpdateService::manualUpdateHint() const
{
    if (!m_config.manualUpdateHint.isEmpty())
        return m_config.manualUpdateHint;
    return tr("这份 Orvanta 不会自行更新，请到官网下载新版本手动安装");
}

// The file name follows the application name, so that name must be set before the service is
// constructed.
QString UpdateService::settingsPath()
{
    // Where QSettings keeps an application's own settings: "<config>/NorvQt/<program>.conf".
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
        + QLatin1String(kOrganisationName) + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".conf");
}

QString UpdateService::currentVersion()
{
    return QCoreApplication::applicationVersion();
}

QString UpdateService::displayVersion(const QString& version)
{
    if (version.startsWith(QLatin1Char('v')) || version.startsWith(QLatin1Char('V')))
        return version.mid(1);
    return version;
}

// Takes the first three dotted numbers found anywhere in the text: "v1.2.3-beta" gives 1, 2, 3. A
// text without them, such as "1.2", gives the default Semver, whose major of -1 marks it as
// unreadable.
UpdateService::Semver UpdateService::parseSemver(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    // A run of digits too large for an int counts as 0, so "1.99999999999.4" is read as 1.0.4.
    auto component = [&](int group) {
        bool ok = false;
        const int value = match.captured(group).toInt(&ok);
        return ok ? value : 0;
    };
    return {component(1), component(2), component(3)};
}

// Compares numbers, not text, so 1.10.0 is newer than 1.9.0. Suffixes play no part: "1.2.3-beta"
// equals "1.2.3". If either side is unreadable the result is 0, which onReply treats as no update.
int UpdateService::compareVersion(const QString& a, const QString& b)
{
    const Semver x = parseSemver(a);
    const Semver y = parseSemver(b);
    if (x.major < 0 || y.major < 0)
        return 0;
    for (const auto& pair : {std::pair {x.major, y.major}, std::pair {x.minor, y.minor}, std::pair {x.patch, y.patch}}) {
        if (pair.first != pair.second)
            return pair.first > pair.second ? 1 : -1;
    }
    return 0;
}

// A last check of 0 means none is recorded. A time in the future means that the clock was set
// back; without that case no check would be due until the clock had caught up. The limit itself
// counts: with an interval of 14400000, a check at 1000 is due again at 14401000.
bool UpdateService::autoCheckDue(qint64 lastCheckMs, qint64 nowMs, qint64 intervalMs)
{
    return lastCheckMs < 1 || nowMs < lastCheckMs || nowMs - lastCheckMs >= intervalMs;
}

// Works on its inputs alone, without touching the service, so each combination can be tried
// directly. In the phases from Checking to Installing other than Available, work is already under
// way or a package is waiting, and nothing is started.
UpdateService::AutoAction UpdateService::decideAutoAction(const AutoInputs& inputs)
{
    if (!inputs.autoCheckEnabled)
        return AutoAction::None;
    switch (inputs.phase) {
    case Checking:
    case Downloading:
    case Paused:
    case Ready:
    case Installing:
        return AutoAction::None;
    case Available:
        // A wanted download that meets a busy user is put off to a later tick. If no download is
        // wanted, for example because this version was skipped, the code goes on to the interval
        // test, so that a still newer version can be found.
        if (inputs.wantDownload)
            return inputs.busy ? AutoAction::None : AutoAction::Download;
        break;
    default:
        break;
    }
    return autoCheckDue(inputs.lastCheckMs, inputs.nowMs, kAutoCheckIntervalMs) ? AutoAction::Check : AutoAction::None;
}

// An empty text passes here, so the caller has to test for that first, as onReply does.
bool UpdateService::isSafeVersionText(const QString& version)
{
    if (version.size() > kMaxVersionChars || version.contains(QLatin1Char('/')) || version.contains(QLatin1Char('\\'))
        || version.contains(QLatin1String("..")))
        return false;
    for (const QChar c : version) {
        // The Unicode line and paragraph separators have categories of their own and are not
        // control characters, so they need separate tests.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

// The tests build on each other: absent, then not a number, then too large, then not a positive
// whole number. With a cap of 1073741824, that very value is accepted, 1073741825 is too large,
// and 0 and 1.5 fail the last test.
QString UpdateService::manifestSizeFault(const QJsonValue& value, qint64 cap)
{
    if (value.isUndefined() || value.isNull())
        return tr("缺少安装包大小（size）");
    if (!value.isDouble())
        return tr("安装包大小（size）不是数字");
    const double size = value.toDouble();
    // Sixteen significant digits print such a size in full; the default of six would round it and
    // could make it look equal to the cap.
    if (std::isfinite(size) && size > double(cap))
        return tr("安装包大小 %1 字节超过上限 %2 字节").arg(QString::number(size, 'g', 16)).arg(cap);
    // The cap is far below 2^53: every whole number up to it is exact in a double.
    if (!std::isfinite(size) || size < 1 || std::floor(size) != size)
        return tr("安装包大小 %1 不是正整数").arg(QString::number(size, 'g', 16));
    return {};
}

void UpdateService::checkManually()
{
    doFetch(true);
}

// Starting a running timer begins its interval again, so enabling twice also delays the first
// check again. The announcement timer is left alone, since a package that is already ready does
// not depend on automatic checks.
void UpdateService::setAutoCheckEnabled(bool on)
{
    m_autoCheckEnabled = on;
    if (on) {
        m_firstCheckTimer.start();
        m_periodicCheckTimer.start();
    } else {
        m_firstCheckTimer.stop();
        m_periodicCheckTimer.stop();
    }
}

// Only one version is remembered, so a new skip replaces the earlier one. An empty text is ignored
// and leaves the stored skip in place.
void UpdateService::skipVersion(const QString& version)
{
    if (!version.isEmpty())
        m_settings.setValue(QStringLiteral("update/skippedVersion"), version);
}

// Compares the exact text, not the parsed numbers: a skip of "v1.2.0" does not cover "1.2.0".
bool UpdateService::isVersionSkipped(const QString& version) const
{
    return !version.isEmpty() && m_settings.value(QStringLiteral("update/skippedVersion")).toString() == version;
}

// Without a recorded check the result is an invalid QDateTime, not the epoch.
QDateTime UpdateService::lastCheckAt() const
{
    const qint64 ms = m_settings.value(QStringLiteral("update/lastCheckAt")).toLongLong();
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime();
}

void UpdateService::setLastCheckAtForTesting(qint64 msSinceEpoch)
{
    m_settings.setValue(QStringLiteral("update/lastCheckAt"), msSinceEpoch);
}

// Returns -1 while the total or the speed is unknown and 0 when nothing is left. The added second
// keeps the estimate from being cut short: 1000 bytes at 300 per second is 3.33, truncated to 3,
// and reported as 4.
qint64 UpdateService::downloadEtaSeconds() const
{
    if (m_downloadTotal <= 0 || m_downloadBytesPerSec <= 0)
        return -1;
    const qint64 left = m_downloadTotal - m_downloadReceived;
    return left <= 0 ? 0 : qint64(double(left) / m_downloadBytesPerSec) + 1;
}

void UpdateService::checkAutomatically()
{
    if (!m_autoCheckEnabled)
        return;
    AutoInputs inputs;
    inputs.autoCheckEnabled = true;
    inputs.phase = m_phase;
    inputs.lastCheckMs = m_settings.value(QStringLiteral("update/lastCheckAt")).toLongLong();
    inputs.nowMs = QDateTime::currentMSecsSinceEpoch();
    inputs.wantDownload = wantAutoDownload_();
    // The provider is optional; without one the user counts as not busy.
    inputs.busy = busyActivityProvider && !busyActivityProvider().isEmpty();
    switch (decideAutoAction(inputs)) {
    case AutoAction::Download:
        startDownload_(false);
        break;
    case AutoAction::Check:
        doFetch(false);
        break;
    case AutoAction::None:
        break;
    }
}

// A version the user skipped, or one equal to m_canceledVersion, is not downloaded unasked. Both
// tests concern a single version, so a newer one is wanted again.
bool UpdateService::wantAutoDownload_() const
{
    return !m_availableVersion.isEmpty() && !m_downloadUrl.isEmpty() && m_config.enabled
        && !isVersionSkipped(m_availableVersion) && m_availableVersion != m_canceledVersion;
}

void UpdateService::doFetch(bool manual)
{
    // onReply overwrites the size, SHA-256 and signature of the offered package, which must not
    // change while a package is loading, waiting or being installed. The request is dropped
    // without a signal, even a manual one.
    if (m_phase == Downloading || m_phase == Paused || m_phase == Ready || m_phase == Installing)
        return;
    if (m_config.manifestUrl.isEmpty()) {
        if (manual)
            emit checkFailed(tr("没有配置更新地址"));
        return;
    }
    m_manifestRefused = false;
    setPhase(Checking, -1);
    ++m_checkGeneration;
    QString refusal;
    const std::optional<QUrl> url = resolveCloudUrl(QUrl(m_config.manifestUrl, QUrl::TolerantMode), &refusal);
    if (!url) {
        // A refused address also counts as a check. Otherwise automatic checks would try it again
        // at every tick instead of after four hours.
        m_settings.setValue(QStringLiteral("update/lastCheckAt"), QDateTime::currentMSecsSinceEpoch());
        failCheck_(tr("网络异常，无法连接更新服务器：%1").arg(refusal), manual);
        return;
    }
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
        QStringLiteral("%1/%2 (UpdateChecker)").arg(QCoreApplication::applicationName(), currentVersion()));
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A manifest answered from a cache could hide a new release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A server that accepts and never answers must not hold the service in Checking, nor one that
    // answers a byte at a time: the transfer time-out measures silence, the cloud deadline the
    // whole request.
    request.setTransferTimeout(m_config.manifestTimeoutMs);
    qCInfo(norvUpdate()).noquote() << "Update check · GET" << url->toString() << "· manual =" << (manual ? "true" : "false");
    QNetworkReply* reply = m_nam->get(request);
    // Both limits are set before control returns to the event loop, so they are in force before
    // any of the body is handled.
    limitCloudReply(reply, kMaxManifestBytes);
    limitCloudDuration(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, manual] { onReply(reply, manual); });
}

void UpdateService::refuseManifest_(const QString& reason, bool manual)
{
    endCheck_(reason, manual, true);
}

void UpdateService::failCheck_(const QString& reason, bool manual)
{
    endCheck_(reason, manual, false);
}

void UpdateService::endCheck_(const QString& reason, bool manual, bool manifestRefused)
{
    // Set before the phase signal, so that a listener reacting to Idle already reads the right
    // manifestRefused().
    m_manifestRefused = manifestRefused;
    setPhase(Idle, -1);
    if (manual)
        emit checkFailed(reason);
}

void UpdateService::onReply(QNetworkReply* reply, bool manual)
{
    // Deletion waits for the event loop, so the reply can still be read throughout this function.
    reply->deleteLater();
    // A newer reply decides; a cached package still being checked for an older one is dropped.
    if (m_verifying && m_phase == Checking) {
        ++m_checkGeneration;
        setVerifying_(false);
    }
    // Stored before the outcome is known: a failed check also waits the full interval before the
    // next automatic one.
    m_settings.setValue(QStringLiteral("update/lastCheckAt"), QDateTime::currentMSecsSinceEpoch());
    if (reply->error() != QNetworkReply::NoError || cloudReplyTooLarge(reply) || cloudReplyTimedOut(reply)) {
        const QString reason = manifestFailureText_(reply);
        qCWarning(norvUpdate()).noquote() << "Update check failed:" << peerTextForLog(reason) << "·" << reply->errorString();
        // A manifest larger than any manifest came, and was refused.
        endCheck_(reason, manual, cloudReplyTooLarge(reply));
        return;
    }
    QJsonParseError parseError;
    // readAll: a network reply, capped by limitCloudReply.
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString error = parseError.error != QJsonParseError::NoError ? parseError.errorString() : tr("不是 JSON 对象");
        refuseManifest_(tr("更新清单格式错误：%1").arg(error), manual);
        return;
    }
    const QJsonObject manifest = document.object();
    const QString version = stringOf(manifest, "version");
    if (version.isEmpty()) {
        refuseManifest_(tr("更新清单缺少 version 字段"), manual);
        return;
    }
    // The version names the cache files: one that could leave the cache folder is refused
    // before any file is touched.
    if (!isSafeVersionText(version)) {
        qCWarning(norvUpdate()).noquote() << "Update manifest refused, version:" << peerTextForLog(version);
        refuseManifest_(tr("更新清单格式错误：%1").arg(tr("版本号“%1”不可用").arg(boundedPeerText(version, 80))), manual);
        return;
    }
    const int cmp = compareVersion(version, currentVersion());
    qCInfo(norvUpdate()).noquote() << "Update check · local =" << currentVersion() << "remote =" << peerTextForLog(version);
    // Covers an equal, an older and an unreadable version alike. The cache is then pruned with no
    // version to keep.
    if (cmp != 1) {
        pruneCache_(QString());
        setPhase(Idle, -1);
        if (manual)
            emit noUpdate(currentVersion());
        return;
    }
    // The size bounds the download, its free-space check and the part file across restarts: a
    // manifest without a usable one (absent, a string, negative, 0, more than any download may
    // grow) is malformed, and no download of its body ever starts.
    const QJsonValue size = manifest.value(QLatin1String("size"));
    const QString sizeFault = manifestSizeFault(size, m_config.maxPackageBytes);
    if (!sizeFault.isEmpty()) {
        qCWarning(norvUpdate()).noquote() << "Update manifest refused, size:" << peerTextForLog(QString::fromUtf8(QJsonDocument(QJsonArray {size}).toJson(QJsonDocument::Compact)));
        refuseManifest_(tr("更新清单格式错误：%1").arg(sizeFault), manual);
        return;
    }
    // The fields are replaced only after the version and size have passed, so a refused manifest
    // leaves the previous offer's data whole.
    m_availableVersion = version;
    m_downloadUrl = stringOf(manifest, "download_url");
    m_releaseNotes = stringOf(manifest, "notes");
    m_pubDate = stringOf(manifest, "pub_date");
    // Exact, because manifestSizeFault lets through only whole numbers from 1 up to the cap.
    m_manifestSize = qint64(size.toDouble());
    // Brings the digest to one form, so upper-case hex digits or surrounding blanks in the
    // manifest make no difference.
    m_manifestSha256 = stringOf(manifest, "sha256").trimmed().toLower();
    m_manifestSignature = stringOf(manifest, "signature").trimmed();
    // Without this, mirrors from an earlier check would pile up. A missing list leaves it empty,
    // and entries that are empty or no strings are passed over.
    m_mirrors.clear();
    for (const QJsonValue& mirror : manifest.value(QLatin1String("mirrors")).toArray()) {
        if (!mirror.toString().isEmpty())
            m_mirrors << mirror.toString();
    }
    pruneCache_(m_availableVersion);
    // True means that a cached package has taken over from here; otherwise the version is offered
    // or downloaded.
    if (tryRestoreCached_(manual))
        return;
    continueNewerVersion_(manual);
}

QString UpdateService::manifestFailureText_(const QNetworkReply* reply) const
{
    // Rounds up to whole seconds, so a short limit is not shown as 0: 1500 ms gives 2 and 30000 ms
    // gives 30.
    const auto seconds = [](qint64 ms) { return (ms + 999) / 1000; };
    // The two limits are tested first because a request ended by them also carries a general
    // network error, which would give a less exact message.
    if (cloudReplyTimedOut(reply))
        return tr("更新服务器在 %1 秒内没有发完更新清单，已停止检查").arg(seconds(cloudDeadlineMs(m_config.manifestTimeoutMs)));
    if (cloudReplyTooLarge(reply))
        return tr("更新清单格式错误：%1").arg(cloudReplyTooLargeText(kMaxManifestBytes));
    // Without an HTTP answer the attribute is empty and reads as 0, so the code goes on to the
    // network errors.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return tr("更新服务器没有给出更新清单：%1").arg(updateHttpStatusText(status));
    // Nothing here aborts a manifest request but the two limits above and the transfer time-out.
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return tr("更新服务器 %1 秒没有回应，已停止检查").arg(seconds(m_config.manifestTimeoutMs));
    // The server answered, with redirects that never end or lead to an unsafe address: not the network.
    if (reply->error() == QNetworkReply::TooManyRedirectsError || reply->error() == QNetworkReply::InsecureRedirectError)
        return tr("更新服务器没有给出更新清单：%1").arg(updateNetworkErrorText(reply->error()));
    return tr("网络异常，无法连接更新服务器：%1").arg(updateNetworkErrorText(reply->error()));
}

// The order decides who hears of the version. A manual check is told even of a skipped version and
// starts no download; an automatic one stops at a skip, then tries a download, and only then
// considers a notice.
void UpdateService::continueNewerVersion_(bool manual)
{
    setPhase(Available, -1);
    if (manual) {
        emit updateAvailable(m_availableVersion, m_releaseNotes, m_downloadUrl, m_pubDate);
        return;
    }
    if (isVersionSkipped(m_availableVersion)) {
        qCInfo(norvUpdate()).noquote() << "Update" << peerTextForLog(m_availableVersion) << "skipped by user";
        return;
    }
    if (wantAutoDownload_()) {
        // If the user is busy the phase stays Available, and a later tick of checkAutomatically
        // starts the download.
        if (!busyActivityProvider || busyActivityProvider().isEmpty())
            startDownload_(false);
        return;
    }
    // Where the program does not update itself, a notice is all it can give. It comes once per
    // version and run, not after every automatic check.
    if (!m_config.enabled && m_availableVersion != m_lastNotifiedVersion) {
        m_lastNotifiedVersion = m_availableVersion;
        emit updateAvailable(m_availableVersion, m_releaseNotes, m_downloadUrl, m_pubDate);
    }
}

// Announces each ready version once. While the user is busy the timer calls this again until the
// moment is free, and it stops as soon as the package is no longer ready.
void UpdateService::tryAnnounceReady_()
{
    // A program that does not update itself has nothing to restart into.
    if (m_phase != Ready || m_availableVersion.isEmpty() || m_availableVersion == m_lastAnnouncedVersion || !m_config.enabled) {
        m_announceRetryTimer.stop();
        return;
    }
    if (busyActivityProvider && !busyActivityProvider().isEmpty()) {
        // Starting an active timer would begin its interval again, so repeated calls could keep
        // pushing the next attempt back.
        if (!m_announceRetryTimer.isActive())
            m_announceRetryTimer.start();
        return;
    }
    m_announceRetryTimer.stop();
    // Recorded before the signal, so that a listener which leads back here does not cause a second
    // announcement.
    m_lastAnnouncedVersion = m_availableVersion;
    emit readyToAnnounce(m_availableVersion);
}

void UpdateService::onDownloadProgress_(qint64 received, qint64 total)
{
    // A late report after a pause or cancel would otherwise set the phase back to Downloading at
    // the end of this method.
    if (m_phase != Downloading)
        return;
    m_downloadReceived = received;
    m_downloadTotal = total;
    const qint64 now = m_sampleClock.isValid() ? m_sampleClock.elapsed() : 0;
    // The count went back, as when a transfer starts over. The sample is moved to the new position
    // without a speed, which would come out negative.
    if (received < m_lastSampleBytes) {
        m_lastSampleMs = now;
        m_lastSampleBytes = received;
    } else if (now - m_lastSampleMs > 499) {
        // Samples lie at least 500 ms apart, which steadies the figure and rules out a division by
        // zero. The new value weighs 0.35 against 0.65 for the old: after 1000 bytes per second, a
        // sample of 2000 gives 700 + 650 = 1350. The first sample is taken as it is.
        const double instant = double(received - m_lastSampleBytes) * 1000.0 / double(now - m_lastSampleMs);
        m_downloadBytesPerSec = m_downloadBytesPerSec > 0 ? instant * 0.35 + m_downloadBytesPerSec * 0.65 : instant;
        m_lastSampleMs = now;
        m_lastSampleBytes = received;
    }
    qint64 eta = -1;
    // The same reckoning as downloadEtaSeconds, so the signal and the getter agree.
    if (total >= 1 && m_downloadBytesPerSec > 0)
        eta = total - received <= 0 ? 0 : qint64(double(total - received) / m_downloadBytesPerSec) + 1;
    emit downloadStats(received, total, m_downloadBytesPerSec, eta);
    // With an unknown total only downloadStats is emitted, since no percentage can be given.
    if (total >= 1)
        setPhase(Downloading, int(received * 100 / total));
}

// m_sampleClock is not touched. A sample time of 0 means that the next speed is measured from the
// clock's own start.
void UpdateService::resetDownloadStats_()
{
    m_downloadReceived = 0;
    m_downloadTotal = 0;
    m_lastSampleMs = 0;
    m_lastSampleBytes = 0;
    m_downloadBytesPerSec = 0;
}

} // namespace orvanta
