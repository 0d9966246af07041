#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTimer;
class QTcpSocket;

namespace orvanta::test
{

// A loopback update server: serves the files it was given (the manifest, packages) with
// Range support (206 and Content-Range), and fault modes chosen by a path prefix in front of
// a file's path:
//   /ignore-range/...   200 with the whole file, whatever Range asked
//   /wrong-range/...    206 whose Content-Range starts one byte after the asked offset
//   /416/...            416 with "Content-Range: bytes */<size>"
//   /status/<code>/...  that status with a short body
//   /stall/<K>/...      headers and K body bytes (from the asked offset), then silence
//   /close/<K>/...      headers announcing the whole rest, K body bytes, then the connection closes
//   /silent/...         the request is read and never answered
//   /endless/...        200 without a length, the file repeated without end
//   /grow/<N>/...       the file as if it were N bytes long (repeated), with Range support
//   /drip/<MS>/...      200 announcing the whole file, then one byte every MS milliseconds
//   /loop/...           302 back to the same path, without end
// Every request is logged with method, path, User-Agent, Range and Accept-Encoding. Bodies
// are written in 1 MiB slices as the socket drains. Main thread only.
class MockUpdateServer : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray userAgent;
        QByteArray range;
        QByteArray acceptEncoding;
    };

    explicit MockUpdateServer(QObject* parent = nullptr);
    ~MockUpdateServer() override;

    bool listen(); // 127.0.0.1, a free port
    quint16 port() const;
    QString url(const QString& path) const; // "http://127.0.0.1:<port><path>"
    QString localhostUrl(const QString& path) const; // the same through the name "localhost"

    void setFile(const QByteArray& path, const QByteArray& body, const QByteArray& contentType = "application/octet-stream");
    void removeFile(const QByteArray& path);
    const QList<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(int index);

private:
    struct File {
        QByteArray body;
        QByteArray contentType;
    };
    struct Sending {
        QByteArray body;
        qint64 next = 0;
        qint64 end = 0;
        bool closeAfter = true;
        QTimer* drip = nullptr; // one byte per tick instead of slices as the socket drains
    };

    void onReadyRead(QTcpSocket* socket);
    void serve(QTcpSocket* socket, const QByteArray& method, const QByteArray& path, const QByteArray& range);
    void sendHead(QTcpSocket* socket, int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 length);
    void feed(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QHash<QByteArray, File> m_files;
    QHash<QTcpSocket*, Sending> m_sending;
    QList<Request> m_requests;
};

// A manifest offering `package` at `url`: "version", "notes", "download_url", "pub_date",
// "size", "sha256" and "signature" (base64 of the signature file's text).
QByteArray updateManifest(const QString& version, const QByteArray& package, const QString& url, const QString& signatureBase64);

} // namespace orvanta::test
