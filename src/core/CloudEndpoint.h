#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkReply;

namespace orvanta
{

// The rules every cloud client (speech tokens and gateways, file recognisers, DashScope, chat
// completion, speech synthesis, updates) follows before it sends a byte. GUI thread or any
// thread; nothing here keeps state apart from the reply property set by limitCloudReply.

// True for a literal loopback address (127.0.0.0/8, ::1); host names are not resolved.
bool isLoopbackHost(const QString& host);

// The URL a cloud request really goes to, or none with an error text:
// 1. In development mode, ORVANTA_CLOUD_OVERRIDE (for example "http://127.0.0.1:8080") takes
//    the place of scheme, host and port of every cloud URL, keeping path and query; wss/ws
//    URLs become ws://, the others http://. A value that is not http:// to a loopback address
//    is refused with a log line and the configured URL is used. Outside development mode the
//    variable is ignored.
// 2. The result must be https:// or wss://, or http:// or ws:// to a loopback address in
//    development mode; anything else is refused ("云服务地址不安全 ...").
// The URL in an error text has its credentials masked.
std::optional<QUrl> resolveCloudUrl(const QUrl& url, QString* error = nullptr);

// A request for a call that carries credentials: redirects are never followed (a 3xx reply
// reaches the caller as it is), with the given transfer time-out. TLS errors are never ignored.
QNetworkRequest makeCloudRequest(const QUrl& url, int transferTimeoutMs);

// Caps the body of `reply` at `maxBytes`: the reply is aborted as soon as the announced or the
// received size exceeds it, and cloudReplyTooLarge() is true afterwards. Call right after
// sending.
void limitCloudReply(QNetworkReply* reply, qint64 maxBytes);
bool cloudReplyTooLarge(const QNetworkReply* reply);

// Gives `reply` an end however slowly its bytes trickle in (the transfer time-out measures only
// silence): after cloudDeadlineMs(transfer time-out of its request, uploadBytes) the reply is
// aborted and cloudReplyTimedOut() is true afterwards. Call right after sending.
void limitCloudDuration(QNetworkReply* reply, qint64 uploadBytes = 0);
bool cloudReplyTimedOut(const QNetworkReply* reply);

// The overall deadline of one request: three transfer time-outs (30 s when the request has none),
// and for an upload one more millisecond per 32 bytes it sends (a floor of 32 kB/s).
qint64 cloudDeadlineMs(int transferTimeoutMs, qint64 uploadBytes = 0);

// Error text for a reply aborted by limitCloudReply: "响应过大 (超过 %1 字节)".
QString cloudReplyTooLargeText(qint64 maxBytes);

} // namespace orvanta
