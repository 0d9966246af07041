#pragma once

#include "support/MockHttpServer.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace orvanta::test
{

// The speech token service on 127.0.0.1: answers the signed "CreateToken" POST. Every request
// is recorded with its decoded form parameters and whether its signature, recomputed here
// from the known AccessKey secret, matched. Replies come from a script of statuses (one per
// request, then 200); a 200 carries a token that expires `tokenLifetimeSecs` from now, a
// failure status a Code/Message body. Main thread only.
class MockTokenServer : public QObject
{
    Q_OBJECT
public:
    struct Received {
        QMap<QString, QString> params; // decoded, by name
        QStringList names; // in the order sent
        bool signatureValid = false;
        QDateTime at;
    };

    explicit MockTokenServer(const QString& accessKeySecret, QObject* parent = nullptr);

    bool listen() { return m_http.listen(); }
    QString url() const { return m_http.baseUrl() + QStringLiteral("/"); }

    // Statuses for the next requests, in order (e.g. {503, 503, 503, 503}); 0 closes the
    // connection without an answer.
    void scriptStatuses(const QList<int>& statuses) { m_script = statuses; }
    // The body of every failure reply: {"Code": code, "Message": message}.
    void setFailureBody(const QString& code, const QString& message);
    void setTokenLifetimeSecs(qint64 secs) { m_lifetimeSecs = secs; }
    // Token ids handed out: "mock-token-1", "mock-token-2", ...
    const QList<Received>& received() const { return m_received; }

    // The signature as the service computes it (independent of the client's code).
    static QString expectedSignature(const QString& secret, const QMap<QString, QString>& params);

signals:
    void requestReceived();

private:
    MockHttpServer::Reply handle(const MockHttpServer::Request& request);

    MockHttpServer m_http;
    QString m_secret;
    QList<int> m_script;
    QByteArray m_failureBody = R"({"Code":"ServiceUnavailable","Message":"try later"})";
    qint64 m_lifetimeSecs = 24 * 3600;
    QList<Received> m_received;
};

} // namespace orvanta::test
