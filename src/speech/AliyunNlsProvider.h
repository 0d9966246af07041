#pragma once

#include "speech/IAsrProvider.h"

#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <QUrl>

class QWebSocket;

namespace orvanta::services::asr
{

class AliyunTokenService;

// The live provider ("aliyun_nls") that streams 16 kHz mono s16 audio to the real-time
// transcription gateway ("SpeechTranscriber") over one WebSocket and turns its events into
// segments on the recording's time line.
//
// It keeps a session alive across dropped connections: audio is buffered while (re)connecting
// (up to 44 s) and the last 5 s of sent audio are kept while streaming, a dropped connection
// or a handshake that takes over 8 s is retried after 1000, 2000 and 4000 ms (three times per
// session), a token the gateway rejects is renewed once, and after each "TranscriptionStarted"
// the buffered audio is replayed to the new server task. started() comes once per session.
//
// The AppKey and the token never reach a log line or message unmasked. The gateway URL must
// pass resolveCloudUrl; incoming messages are capped in size.
// GUI thread only (socket, timers and token callbacks all run there).
class AliyunNlsProvider : public IAsrProvider
{
    Q_OBJECT
public:
    enum class State { Idle = 0, Connecting = 1, Handshaking = 2, Streaming = 3, Stopping = 4, Reconnecting = 5 };

    struct PcmChunk {
        QByteArray pcm;
        qint64 timestampMs = 0;
        bool sent = false;
    };

    struct ParsedResponse {
        enum Kind {
            Unknown = 0,
            TranscriptionStarted = 1,
            TranscriptionResultChanged = 2,
            SentenceBegin = 3,
            SentenceEnd = 4,
            TranscriptionCompleted = 5,
            TaskFailed = 6,
        };
        Kind kind = Unknown;
        int status = 0;
        QString name;
        QString result;
        qint64 beginMs = 0;
        qint64 timeMs = 0;
        QString error;
    };

    static constexpr int kSampleRate = 16000;
    static constexpr int kBytesPerMs = 32;
    static constexpr int kMaxReconnects = 3;
    static constexpr qint64 kStreamingBufferCap = 160000;
    static constexpr qint64 kConnectingBufferCap = 1408000;
    static constexpr int kInvalidTokenStatus = 40000001;
    static constexpr qint64 kMaxIncomingMessageBytes = 1024 * 1024;

    explicit AliyunNlsProvider(AliyunTokenService* tokenService, QObject* parent = nullptr);
    ~AliyunNlsProvider() override;

    QString providerId() const override { return QStringLiteral("aliyun_nls"); }
    void start(const AsrSpec& spec) override;
    void pushPcm(const QByteArray& pcm, qint64 tsMs) override;
    void stop() override;
    void abort() override;
    bool isActive() const override;
    virtual void sendAudioFrame(const QByteArray& frame);

    State state() const { return m_state; }
    bool serverCompleted() const { return m_serverCompleted; }
    QString taskId() const { return m_taskId; }
    qint64 pendingBytes() const { return m_pendingBytes; }
    qint64 droppedMsTotal() const { return m_droppedMsTotal; }

    static QJsonObject buildStartTranscriptionFrame(const QString& taskId, const QString& appKey, int sampleRate);
    static QJsonObject buildStopTranscriptionFrame(const QString& taskId, const QString& appKey);
    static ParsedResponse parseServerFrame(const QString& text);

    QUrl gatewayUrl; // set by the creator before start
    int handshakeTimeoutMs = 8000;

private slots:
    void onWsConnected();
    void onWsDisconnected();
    void onWsTextMessageReceived(const QString& message);
    void onWsErrorOccurred(int errorCode);

private:
    void transitionTo(State next);
    void clearPcmBuffer();
    void fetchTokenAndConnect(bool forceRefresh);
    void doConnect(const QString& token);
    void sendStartTranscription();
    void sendStopTranscription();
    void sendText(const QJsonObject& frame);
    void renewTokenAndReconnect();
    void enqueuePcm(const QByteArray& pcm, qint64 tsMs, bool sent);
    void flushBufferedPcm();
    void scheduleReconnect();
    void onHandshakeTimeout();
    void resetSocket(bool graceful);
    void wireSocket();
    QWebSocket* newSocket();
    qint64 toRecordingMs(qint64 serverMs) const;
    QString scrub(const QString& text) const;
    void failSession(const QString& message);

    AliyunTokenService* m_tokenService = nullptr;
    QWebSocket* m_socket = nullptr;
    QTimer* m_reconnectTimer = nullptr;
    QTimer* m_handshakeTimer = nullptr;
    AsrSpec m_spec;
    QString m_appKey;
    QString m_taskId;
    QString m_token;
    State m_state = State::Idle;
    bool m_startedEmitted = false;
    bool m_tokenRenewTried = false;
    bool m_serverCompleted = false;
    QList<PcmChunk> m_pendingPcm;
    qint64 m_pendingBytes = 0;
    qint64 m_droppedMsTotal = 0;
    quint64 m_generation = 0;
    qint64 m_originMs = -1;
    int m_reconnectAttempts = 0;
};

} // namespace orvanta::services::asr
