#pragma once

#include <QNetworkReply>
#include <QString>

namespace orvanta
{

// What the update texts say about a failed request, in the user's words: a reason for an HTTP
// status or a network error, never the HTTP stack's own English lines. The numbers a user may
// pass on (the status, the error code) stay in brackets.

// "服务器上没有这个文件（HTTP 404）" and the like; any status.
QString updateHttpStatusText(int status);
// "服务器中途断开了连接" and the like; any network error but NoError.
QString updateNetworkErrorText(QNetworkReply::NetworkError error);
// The reason a finished reply failed: its HTTP status when that is an error status (400 and up),
// else its network error.
QString updateReplyFailureText(const QNetworkReply* reply);

} // namespace orvanta
