/*
 * Decides which address a cloud request may go to and bounds its reply in size and time. The URL
 * from resolveCloudUrl goes into makeCloudRequest, and once the request is sent, limitCloudReply
 * and limitCloudDuration hang their watchers on the reply. Both watchers end a reply with abort(),
 * so each first leaves a mark on the reply as a dynamic property. cloudReplyTooLarge and
 * cloudReplyTimedOut read those marks, which lets a caller tell the two causes apart from other
 * errors.
 */
#include "core/CloudEndpoint.h"
#include "core/PeerText.h"

#include "core/AppIdentity.h"
#include "core/Logger.h"
#include "core/SensitiveText.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QTimer>

#include <limits>

namespace orvanta
{

namespace
{

constexpr char kTooLargeProperty[] = "orvantaReplyTooLarge";
constexpr char kTimedOutProperty[] = "orvantaReplyTimedOut";
constexpr int kDeadlineTransferFactor = 3;
constexpr int kDefaultTransferTimeoutMs = 30000;
constexpr qint64 kUploadFloorBytesPerMs = 32;
constexpr int kLoggedValueLimit = 200;

bool isWebSocketScheme(const QString& scheme)
{
    return scheme == QLatin1String("wss") || scheme == QLatin1String("ws");
}

QString shownUrl(const QUrl& url)
{
    // Scrubbed before it is shortened, so that the limit cannot cut a sensitive pattern in two
    // before the scrub sees it.
    return boundedPeerText(
        services::asr::scrubSensitivePatterns(url.toString(QUrl::RemoveUserInfo)), kLoggedValueLimit);
}

// The loopback override of development mode, or none.
std::optional<QUrl> overrideBase()
{
    if (!isDevelopmentMode())
        return std::nullopt;
    const QString value = qEnvironmentVariable("ORVANTA_CLOUD_OVERRIDE").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    const QUrl base(value, QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("http") || !isLoopbackHost(base.host())
        || !base.userInfo().isEmpty()) {
        const QString shown
            = boundedPeerText(services::asr::scrubSensitivePatterns(value), kLoggedValueLimit);
        logWarning(
            QStringLiteral("CloudEndpoint: ORVANTA_CLOUD_OVERRIDE 不是本机回环 http 地址，已忽略 · %1").arg(shown));
        return std::nullopt;
    }
    return base;
}

} // namespace

bool isLoopbackHost(const QString& host)
{
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QUrl> resolveCloudUrl(const QUrl& url, QString* error)
{
    auto fail = [&](const QString& text) -> std::optional<QUrl> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("云服务地址无效: %1").arg(shownUrl(url)));

    QUrl target = url;
    if (const std::optional<QUrl> base = overrideBase()) {
        target.setScheme(isWebSocketScheme(url.scheme()) ? QStringLiteral("ws") : QStringLiteral("http"));
        target.setHost(base->host());
        target.setPort(base->port(80));
        // Credentials written in the configured URL do not travel to the override address.
        target.setUserInfo(QString());
    }

    const QString scheme = target.scheme();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    const bool plain = scheme == QLatin1String("http") || scheme == QLatin1String("ws");
    if (secure)
        return target;
    // Tests the target after the override, not the URL passed in, since the target is what gets
    // contacted.
    if (plain && isLoopbackHost(target.host()) && isDevelopmentMode())
        return target;
    return fail(QStringLiteral("云服务地址不安全 (只允许 https/wss；http/ws 仅限开发模式下的本机回环地址): %1")
                    .arg(shownUrl(target)));
}

QNetworkRequest makeCloudRequest(const QUrl& url, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

void limitCloudReply(QNetworkReply* reply, qint64 maxBytes)
{
    if (!reply)
        return;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // `total` is -1 while the size is unknown, so only an announced size can exceed the limit
        // there. The property is set before abort(), which emits finished() while it runs, and
        // keeps a further progress signal from aborting again.
        if ((received > maxBytes || total > maxBytes) && !reply->property(kTooLargeProperty).toBool()) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    });
}

bool cloudReplyTooLarge(const QNetworkReply* reply)
{
    return reply && reply->property(kTooLargeProperty).toBool();
}

void limitCloudDuration(QNetworkReply* reply, qint64 uploadBytes)
{
    if (!reply || reply->isFinished())
        return;
    // A child of the reply, so it is deleted with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        // Marked first: handlers of finished() run inside abort() and may already ask for the
        // cause.
        reply->setProperty(kTimedOutProperty, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    const qint64 deadline = cloudDeadlineMs(reply->request().transferTimeout(), uploadBytes);
    // QTimer takes an int, so a longer deadline is cut to the largest int instead of wrapping.
    timer->start(int(qMin<qint64>(deadline, std::numeric_limits<int>::max())));
}

bool cloudReplyTimedOut(const QNetworkReply* reply)
{
    return reply && reply->property(kTimedOutProperty).toBool();
}

qint64 cloudDeadlineMs(int transferTimeoutMs, qint64 uploadBytes)
{
    const qint64 transfer = transferTimeoutMs > 0 ? transferTimeoutMs : kDefaultTransferTimeoutMs;
    // With a 10000 ms time-out and 3200000 bytes: 3 * 10000 + 3200000 / 32 = 130000 ms. A negative
    // upload size counts as 0.
    return kDeadlineTransferFactor * transfer + qMax<qint64>(0, uploadBytes) / kUploadFloorBytesPerMs;
}

QString cloudReplyTooLargeText(qint64 maxBytes)
{
    return QStringLiteral("响应过大 (超过 %1 字节)").arg(maxBytes);
}

} // namespace orvanta
