#pragma once

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace orvanta::test
{

// One loopback port in front of two mocks, for ORVANTA_CLOUD_OVERRIDE, which sends every cloud
// request of the program to a single port: a connection whose request line asks for a path
// under `webSocketPrefix` goes to the WebSocket mock's port, every other one to the HTTP mock's
// port. Bytes are passed on unchanged both ways. Main thread only.
class CloudPortSplitter : public QObject
{
    Q_OBJECT
public:
    CloudPortSplitter(quint16 httpPort, quint16 webSocketPort, QString webSocketPrefix = QStringLiteral("/ws/"),
                      QObject* parent = nullptr);

    bool listen(); // on 127.0.0.1 and a free port
    QString url() const; // "http://127.0.0.1:<port>"

private:
    void onNewConnection();
    void route(QTcpSocket* client);

    QTcpServer* m_server = nullptr;
    quint16 m_httpPort;
    quint16 m_webSocketPort;
    QString m_prefix;
};

} // namespace orvanta::test
