#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace orvanta::test
{

// A small HTTP/1.1 server on 127.0.0.1 for cloud-client tests: it reads whole requests
// (Content-Length bodies), records every one, and answers each with the reply the handler
// gives (one request per connection; the connection closes after the reply). Main thread only.
class MockHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray contentType = "application/json";
        bool silent = false; // close the connection without answering
        int delayMs = 0; // answer (or close) this much later
        int dripMs = 0; // above 0: the head at once, then the body one byte at a time, this many ms apart
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit MockHttpServer(QObject* parent = nullptr);
    ~MockHttpServer() override;

    bool listen(); // on 127.0.0.1 and a free port
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    static QByteArray reasonPhrase(int status);

    // The path of DashScope's OpenAI-compatible chat completion, and a reply of that endpoint:
    // {"choices":[{"message":{"role":"assistant","content":<content>}}]}.
    static QString chatCompletionPath() { return QStringLiteral("/compatible-mode/v1/chat/completions"); }
    static Reply chatCompletionReply(const QString& content, int status = 200, int delayMs = 0);

signals:
    void requestReceived(int index);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    static void answer(QTcpSocket* socket, const Reply& reply);

    QTcpServer* m_server = nullptr;
    Handler m_handler;
    QList<Request> m_requests;
};

} // namespace orvanta::test
