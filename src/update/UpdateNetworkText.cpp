/*
 * Turns an HTTP status or a Qt network error into one translated reason that a user can read.
 * updateReplyFailureText chooses between the two tables: a status of 400 or more decides, anything
 * else falls to the network error. Both tables end in a general text that carries the number, so a
 * code they don't list still gives a reason.
 */
#include "update/UpdateNetworkText.h"

#include <QCoreApplication>

namespace orvanta
{

namespace
{

QString text(const char* source)
{
    return QCoreApplication::translate("orvanta::UpdateService", source);
}

} // namespace

QString updateHttpStatusText(int status)
{
    switch (status) {
    case 401:
    case 403: return text("服务器拒绝访问（HTTP %1）").arg(status);
    case 404: return text("服务器上没有这个文件（HTTP %1）").arg(status);
    case 410: return text("文件已从服务器上移除（HTTP %1）").arg(status);
    case 416: return text("服务器不接受续传的位置（HTTP %1）").arg(status);
    case 429: return text("服务器正忙，请稍后再试（HTTP %1）").arg(status);
    default: break;
    }
    // 503 gets the server-error text; a number outside 500 to 599 that the switch doesn't list,
    // such as 302, gets the general one.
    if (status >= 500 && status <= 599)
        return text("服务器出错（HTTP %1）").arg(status);
    return text("服务器的回复无法使用（HTTP %1）").arg(status);
}

QString updateNetworkErrorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return text("服务器拒绝连接");
    case QNetworkReply::RemoteHostClosedError: return text("服务器中途断开了连接");
    case QNetworkReply::HostNotFoundError: return text("找不到服务器（域名无法解析）");
    case QNetworkReply::TimeoutError: return text("连接超时");
    case QNetworkReply::OperationCanceledError: return text("连接被中止");
    case QNetworkReply::SslHandshakeFailedError: return text("无法建立安全连接（证书或 TLS 握手出错）");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return text("网络暂时不可用");
    case QNetworkReply::TooManyRedirectsError: return text("服务器重定向次数过多");
    case QNetworkReply::InsecureRedirectError: return text("服务器把安全连接重定向到了不安全的地址");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure: return text("服务器的回复不符合 HTTP 协议");
    default: break;
    }
    // Qt numbers its proxy errors as one block, 101 to 199, so a range test covers them, including
    // codes without a name.
    if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
        return text("代理服务器出错（错误 %1）").arg(int(error));
    return text("网络错误（错误 %1）").arg(int(error));
}

QString updateReplyFailureText(const QNetworkReply* reply)
{
    // Without an HTTP answer the attribute is invalid and toInt() gives 0, so the network error
    // speaks.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return updateHttpStatusText(status);
    return updateNetworkErrorText(reply->error());
}

} // namespace orvanta
