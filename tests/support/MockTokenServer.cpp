/*
 * Checks signed form POSTs against a known secret and answers with a token or an error. handle()
 * runs for each request that m_http passes on: it decodes the body, recomputes the signature,
 * records the result, and only then picks the reply from the script. Scripts and failure bodies
 * must therefore be set before the request they are meant for, or at the latest in a slot
 * connected directly to requestReceived().
 */
#include "support/MockTokenServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrl>

namespace orvanta::test
{

namespace
{

// RFC 3986: everything but ALPHA / DIGIT / "-" / "." / "_" / "~" as %XX with upper-case hex.
QByteArray percentEncode(const QByteArray& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (char ch : bytes) {
        // Plain char may be signed, and a negative value would index outside hex. Byte 0xE4
        // becomes 228, giving hex[14] and hex[4], so "%E4".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

MockTokenServer::MockTokenServer(const QString& accessKeySecret, QObject* parent)
    : QObject(parent)
    , m_secret(accessKeySecret)
{
    m_http.setHandler([this](const MockHttpServer::Request& request) { return handle(request); });
}

void MockTokenServer::setFailureBody(const QString& code, const QString& message)
{
    m_failureBody
        = QJsonDocument(QJsonObject { { "Code", code }, { "Message", message } }).toJson(QJsonDocument::Compact);
}

QString MockTokenServer::expectedSignature(const QString& secret, const QMap<QString, QString>& params)
{
    QByteArray canonical;
    // QMap iterates in key order, so the order in which the client sent its parameters has no
    // influence on the result.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it.key() == QLatin1String("Signature"))
            continue;
        if (!canonical.isEmpty())
            canonical += '&';
        canonical += percentEncode(it.key().toUtf8()) + '=' + percentEncode(it.value().toUtf8());
    }
    // The joined string is encoded a second time: a space in a value is "%20" in canonical and
    // "%2520" here.
    const QByteArray toSign = "POST&%2F&" + percentEncode(canonical);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(toSign, (secret + "&").toUtf8(), QCryptographicHash::Sha1).toBase64());
}

MockHttpServer::Reply MockTokenServer::handle(const MockHttpServer::Request& request)
{
    Received received;
    received.at = QDateTime::currentDateTime();
    for (const QByteArray& pair : request.body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        // Decoding comes after the splits, so an encoded "&" or "=" inside a value is not taken
        // for a separator. For a repeated name, names keeps both entries and params the last
        // value.
        const QString name = QUrl::fromPercentEncoding(pair.left(eq));
        received.names.append(name);
        received.params.insert(name, QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    received.signatureValid = request.method == "POST"
        && request.headers.value("content-type").startsWith("application/x-www-form-urlencoded")
        && received.params.value(QStringLiteral("Signature")) == expectedSignature(m_secret, received.params);
    m_received.append(received);
    emit requestReceived();

    MockHttpServer::Reply reply;
    reply.status = m_script.isEmpty() ? 200 : m_script.takeFirst();
    if (reply.status == 0) {
        reply.silent = true;
        return reply;
    }
    // Only a 200 depends on the signature; a scripted failure goes out whether or not it matched.
    if (reply.status == 200 && !received.signatureValid) {
        reply.status = 400;
        reply.body
            = R"({"Code":"SignatureDoesNotMatch","Message":"Specified signature is not matched with our calculation."})";
        return reply;
    }
    if (reply.status != 200) {
        reply.body = m_failureBody;
        return reply;
    }
    const qint64 expire = QDateTime::currentSecsSinceEpoch() + m_lifetimeSecs;
    // The number counts all requests so far, failed ones included: after the script {503}, the
    // second request gets "mock-token-2".
    const QJsonObject token { { "Id", QStringLiteral("mock-token-%1").arg(m_received.size()) },
        { "ExpireTime", double(expire) }, { "UserId", "1" } };
    reply.body = QJsonDocument(QJsonObject { { "RequestId", "r" }, { "Token", token } }).toJson(QJsonDocument::Compact);
    return reply;
}

} // namespace orvanta::test
