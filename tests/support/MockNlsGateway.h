#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QWebSocket;
class QWebSocketServer;

namespace orvanta::test
{

// The real-time transcription gateway on 127.0.0.1 (ws://127.0.0.1:<port>/ws/v1): speaks the
// "SpeechTranscriber" JSON frames and records, per connection, the X-NLS-Token of the
// handshake, the start and stop frames and every audio message. By default it answers a start
// frame with "TranscriptionStarted" and a stop frame with "TranscriptionCompleted"; a test can
// hold either back, push result frames, fail a task or drop a connection. Main thread only.
class MockNlsGateway : public QObject
{
    Q_OBJECT
public:
    struct Connection {
        QWebSocket* socket = nullptr; // null once closed
        QString token;
        QString path;
        QJsonObject startFrame; // empty until received
        QJsonObject stopFrame;
        QList<QByteArray> audio;
        QStringList textNames; // header names of the text frames received, in order
        QString taskId() const;
        qint64 audioBytes() const;
    };

    explicit MockNlsGateway(QObject* parent = nullptr);
    ~MockNlsGateway() override;

    bool listen();
    QString url() const; // "ws://127.0.0.1:<port>/ws/v1"
    quint16 port() const;

    // Tokens accepted; any other token gets TaskFailed status 40000001 after the start frame.
    // Empty (the default): every token is accepted.
    void setValidTokens(const QSet<QString>& tokens) { m_validTokens = tokens; }
    void setAutoStart(bool on) { m_autoStart = on; }
    void setAutoComplete(bool on) { m_autoComplete = on; }

    const QList<Connection>& connections() const { return m_connections; }
    int openCount() const;

    // Frames to the client of connection `index`.
    void sendStarted(int index);
    void sendResultChanged(int index, const QString& text, qint64 timeMs);
    void sendSentenceBegin(int index, qint64 timeMs);
    void sendSentenceEnd(int index, const QString& text, qint64 beginMs, qint64 timeMs);
    void sendCompleted(int index);
    void sendTaskFailed(int index, int status, const QString& statusText);
    void sendRaw(int index, const QString& text);
    // Drops the connection without a close handshake, as a broken network would.
    void drop(int index);

signals:
    void clientConnected(int index);
    void textFrameReceived(int index, const QString& name);
    void audioReceived(int index);
    void clientDisconnected(int index);

private:
    void onNewConnection();
    void send(int index, const QString& name, const QJsonObject& payload, int status = 20000000,
        const QString& statusText = QStringLiteral("Gateway:SUCCESS:Success."));

    QWebSocketServer* m_server = nullptr;
    QList<Connection> m_connections;
    QSet<QString> m_validTokens;
    bool m_autoStart = true;
    bool m_autoComplete = true;
};

} // namespace orvanta::test
