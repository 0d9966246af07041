/*
 * Runs a speech session as a state machine: start() asks the token service for a token, the token
 * opens the WebSocket, the open socket sends the start frame, and the server's reply moves the
 * session to Streaming. PCM passes through one queue, which holds it until a task is running and
 * then keeps a tail of sent audio for replay. A lost connection or an overdue handshake goes back
 * to the token step with a new task id. m_generation marks token callbacks of abandoned attempts
 * as stale, and a replaced socket is disconnected from the provider first, so their late events
 * change nothing.
 */
#include "speech/AliyunNlsProvider.h"
#include "speech/ServerTime.h"
#include "core/PeerText.h"

#include "core/CloudEndpoint.h"
#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "speech/AliyunTokenService.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>
#include <QWebSocket>

namespace orvanta::services::asr
{

namespace
{

// Indexed by the number of the attempt minus one, so the table needs at least kMaxReconnects
// entries; raising that limit alone would read past the end.
constexpr int kReconnectDelaysMs[] = { 1000, 2000, 4000 };
// How long a replaced socket may take over its closing handshake before it is deleted anyway.
constexpr int kCloseGraceMs = 3000;

// A UUID without braces has 36 characters, four of them hyphens; removing those leaves 32 hex
// digits.
QString newUuid32()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-'));
}

int stateNumber(AliyunNlsProvider::State state)
{
    return int(state);
}

// Each call makes a new message_id, while the task id comes from the caller, so the start and stop
// frames of one task carry the same task_id.
QJsonObject header(const QString& name, const QString& taskId, const QString& appKey)
{
    return QJsonObject { { QStringLiteral("message_id"), newUuid32() }, { QStringLiteral("task_id"), taskId },
        { QStringLiteral("namespace"), QStringLiteral("SpeechTranscriber") }, { QStringLiteral("name"), name },
        { QStringLiteral("appkey"), appKey } };
}

} // namespace

// An empty region normalizes to cn-shanghai, so a provider whose creator sets no gatewayUrl
// connects to that gateway.
AliyunNlsProvider::AliyunNlsProvider(AliyunTokenService* tokenService, QObject* parent)
    : IAsrProvider(parent)
    , gatewayUrl(aliyunNlsEndpoints(QString(), QString()).gatewayUrl)
    , m_tokenService(tokenService)
    , m_reconnectTimer(new QTimer(this))
    , m_handshakeTimer(new QTimer(this))
{
    m_socket = newSocket();
    wireSocket();
    m_reconnectTimer->setSingleShot(true);
    m_reconnectTimer->setTimerType(Qt::PreciseTimer);
    m_handshakeTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Reconnecting)
            fetchTokenAndConnect(false);
    });
    connect(m_handshakeTimer, &QTimer::timeout, this, &AliyunNlsProvider::onHandshakeTimeout);
}

AliyunNlsProvider::~AliyunNlsProvider()
{
    // Disconnected before the close, so that closing the socket cannot call slots of a provider
    // that is being destroyed.
    m_socket->disconnect(this);
    if (m_state != State::Idle && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

QWebSocket* AliyunNlsProvider::newSocket()
{
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    return socket;
}

void AliyunNlsProvider::wireSocket()
{
    connect(m_socket, &QWebSocket::connected, this, &AliyunNlsProvider::onWsConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &AliyunNlsProvider::onWsDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &AliyunNlsProvider::onWsTextMessageReceived);
    // QWebSocket::error names both a getter and a signal, so the overload has to be picked
    // explicitly.
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError error) { onWsErrorOccurred(int(error)); });
}

// Stopping is not active: audio is no longer taken, but stopped() is still to come and start() is
// refused until the state is Idle.
bool AliyunNlsProvider::isActive() const
{
    return m_state == State::Connecting || m_state == State::Handshaking || m_state == State::Streaming
        || m_state == State::Reconnecting;
}

void AliyunNlsProvider::transitionTo(State next)
{
    if (next == m_state)
        return;
    logDebug(QStringLiteral("AliyunNlsProvider 状态: %1 → %2").arg(stateNumber(m_state)).arg(stateNumber(next)));
    m_state = next;
    // Connecting, Reconnecting and Handshaking share one deadline: moving on to Handshaking leaves
    // the timer running, so the token fetch, the socket opening and the server's reply must all
    // fit into handshakeTimeoutMs. Reaching Streaming, Stopping or Idle ends it.
    if (next != State::Connecting && next != State::Handshaking)
        m_handshakeTimer->stop();
}

// m_pendingBytes is the sum of the chunk sizes in m_pendingPcm, so the two are reset together.
void AliyunNlsProvider::clearPcmBuffer()
{
    m_pendingPcm.clear();
    m_pendingBytes = 0;
}

QString AliyunNlsProvider::scrub(const QString& text) const
{
    return maskKnownSecrets(text, { m_appKey, m_token });
}

void AliyunNlsProvider::start(const AsrSpec& spec)
{
    if (m_state != State::Idle) {
        logWarning(QStringLiteral("AliyunNlsProvider::start: 已在运行 (state=%1), 忽略").arg(stateNumber(m_state)));
        return;
    }
    m_spec = spec;
    // Token callbacks compare the generation they captured with this one; the increment makes
    // those of an earlier session return without effect.
    ++m_generation;
    m_taskId = newUuid32();
    clearPcmBuffer();
    m_originMs = -1;
    m_reconnectAttempts = 0;
    m_startedEmitted = false;
    m_tokenRenewTried = false;
    m_serverCompleted = false;
    m_droppedMsTotal = 0;
    m_token.clear();

    const QJsonDocument config = QJsonDocument::fromJson(spec.providerConfigJson.toUtf8());
    // Invalid JSON, a missing key and a value that is not a string all end as an empty AppKey. The
    // session is then refused while the state is still Idle, so start() can be called again.
    m_appKey = config.isObject() ? config.object().value(QStringLiteral("appKey")).toString() : QString();
    if (m_appKey.isEmpty()) {
        emit errorOccurred(QStringLiteral("AliyunNlsProvider: spec.providerConfigJson 缺少 appKey"));
        return;
    }
    transitionTo(State::Connecting);
    fetchTokenAndConnect(false);
}

// Used for the first connection and for every reconnect. The state must be set before the call,
// because the callback accepts a token only in Connecting or Reconnecting and a later transition
// to Reconnecting would stop the timer started here.
void AliyunNlsProvider::fetchTokenAndConnect(bool forceRefresh)
{
    m_handshakeTimer->start(handshakeTimeoutMs);
    const quint64 generation = m_generation;
    // The token service is not owned by the provider and can outlive it, so the callback holds a
    // guarded pointer.
    QPointer<AliyunNlsProvider> self(this);
    auto callback = [self, generation](const AliyunTokenResult& result) {
        if (!self || self->m_generation != generation
            || (self->m_state != State::Connecting && self->m_state != State::Reconnecting))
            return;
        if (result.ok) {
            self->doConnect(result.token);
            return;
        }
        const QString message = self->scrub(result.errorMessage);
        logError(QStringLiteral("AliyunNlsProvider: Token 获取失败 · ") + message);
        // A failed token fetch ends the session without using a reconnect attempt. The signal
        // comes last, so a slot that calls start() finds an Idle provider with a fresh socket and
        // an empty buffer.
        self->transitionTo(State::Idle);
        self->m_reconnectTimer->stop();
        self->resetSocket(false);
        self->clearPcmBuffer();
        emit self->errorOccurred(QStringLiteral("Token 获取失败: ") + message);
    };
    if (!m_tokenService) {
        AliyunTokenResult missing;
        missing.errorMessage = QStringLiteral("未配置 Token 服务");
        // Delivered through the event loop, so that start() has returned before the error is
        // reported.
        QTimer::singleShot(0, this, [callback, missing] { callback(missing); });
        return;
    }
    m_tokenService->fetchToken(callback,
        forceRefresh ? AliyunTokenService::FetchPolicy::ForceRefresh : AliyunTokenService::FetchPolicy::UseCache);
}

void AliyunNlsProvider::doConnect(const QString& token)
{
    // Stored before anything can fail, because scrub() masks the token by comparing with m_token.
    m_token = token;
    QString refusal;
    const std::optional<QUrl> url = resolveCloudUrl(gatewayUrl, &refusal);
    if (!url) {
        failSession(scrub(refusal));
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("X-NLS-Token", token.toUtf8());
    logInfo(QStringLiteral("AliyunNlsProvider: 正在连接 NLS WebSocket · %1").arg(boundedPeerText(url->host(), 200)));
    m_socket->open(request);
}

// A session that cannot go on: Idle with an empty buffer and a fresh socket, then the message.
void AliyunNlsProvider::failSession(const QString& message)
{
    logError(QStringLiteral("AliyunNlsProvider: ") + message);
    // Makes a token callback that is still under way stale, so it cannot open a connection for the
    // ended session.
    ++m_generation;
    m_reconnectTimer->stop();
    transitionTo(State::Idle);
    resetSocket(false);
    clearPcmBuffer();
    emit errorOccurred(message);
}

void AliyunNlsProvider::onWsConnected()
{
    logInfo(QStringLiteral("AliyunNlsProvider: WebSocket 已连接"));
    // An open socket does not yet take audio: TranscriptionStarted is accepted only in
    // Handshaking, and until it arrives pushPcm() just fills the buffer.
    transitionTo(State::Handshaking);
    sendStartTranscription();
}

// Control frames travel as JSON text messages, audio as binary messages on the same socket.
void AliyunNlsProvider::sendText(const QJsonObject& frame)
{
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void AliyunNlsProvider::sendStartTranscription()
{
    sendText(buildStartTranscriptionFrame(m_taskId, m_appKey, kSampleRate));
    logDebug(QStringLiteral("AliyunNlsProvider: 已发送 StartTranscription"));
}

void AliyunNlsProvider::sendStopTranscription()
{
    sendText(buildStopTranscriptionFrame(m_taskId, m_appKey));
    logDebug(QStringLiteral("AliyunNlsProvider: 已发送 StopTranscription"));
}

void AliyunNlsProvider::sendAudioFrame(const QByteArray& frame)
{
    m_socket->sendBinaryMessage(frame);
}

// Server times count from the first audio of the current task, m_originMs is the recording time of
// that audio. With an origin of 12000, a server time of 1500 becomes 13500. Before any audio was
// sent there is no origin and the time is passed through.
qint64 AliyunNlsProvider::toRecordingMs(qint64 serverMs) const
{
    return m_originMs >= 0 ? serverMs + m_originMs : serverMs;
}

void AliyunNlsProvider::onWsTextMessageReceived(const QString& message)
{
    const ParsedResponse frame = parseServerFrame(message);
    switch (frame.kind) {
    case ParsedResponse::Unknown:
        // Logs the name and the length only, so recognized text from an unknown frame does not
        // reach the log.
        logDebug(QStringLiteral("AliyunNlsProvider: 未识别的服务端帧 · name=%1 · %2 字符")
                     .arg(boundedPeerText(scrub(frame.name), 100), QString::number(message.size())));
        return;
    case ParsedResponse::TranscriptionStarted: {
        // After the user stopped during the handshake the session only winds down: no
        // streaming, no replay, no started().
        if (m_state != State::Handshaking) {
            logDebug(
                QStringLiteral("AliyunNlsProvider: 忽略 state=%1 时的 TranscriptionStarted").arg(stateNumber(m_state)));
            return;
        }
        logInfo(QStringLiteral("AliyunNlsProvider: 服务端会话已建立"));
        // An accepted task allows one more renewal later on; two rejections with no accepted task
        // between them end the session.
        m_tokenRenewTried = false;
        const bool wasStarted = m_startedEmitted;
        transitionTo(State::Streaming);
        // The new task's clock starts at zero again, so the old origin is dropped before the first
        // chunk goes out. The replay sets it from the oldest buffered chunk, or the next pushPcm()
        // does if the buffer is empty.
        m_originMs = -1;
        flushBufferedPcm();
        if (!wasStarted) {
            m_startedEmitted = true;
            emit started();
        }
        return;
    }
    case ParsedResponse::TranscriptionResultChanged: {
        AsrSegment seg;
        seg.startMs = toRecordingMs(0);
        seg.endMs = toRecordingMs(frame.timeMs);
        seg.text = frame.result;
        seg.isFinal = false;
        seg.providerId = providerId();
        emit segmentReceived(seg);
        return;
    }
    case ParsedResponse::SentenceBegin:
        return;
    case ParsedResponse::SentenceEnd: {
        AsrSegment seg;
        seg.startMs = toRecordingMs(frame.beginMs);
        seg.endMs = toRecordingMs(frame.timeMs);
        seg.text = frame.result;
        seg.isFinal = true;
        seg.providerId = providerId();
        emit segmentReceived(seg);
        return;
    }
    case ParsedResponse::TranscriptionCompleted:
        logInfo(QStringLiteral("AliyunNlsProvider: 服务端会话已完成"));
        // Set only here, so serverCompleted() tells a confirmed end from a connection that merely
        // dropped while stopping.
        m_serverCompleted = true;
        transitionTo(State::Idle);
        // Closed gracefully because the server has finished the task. stopped() follows once the
        // state, socket and buffer are ready for another start().
        resetSocket(true);
        clearPcmBuffer();
        emit stopped();
        return;
    case ParsedResponse::TaskFailed: {
        const QString e = boundedPeerText(scrub(frame.error), 500);
        // A rejected token is replaced without touching m_reconnectAttempts. While Stopping there
        // is nothing left to resume, so the same status is reported as an error.
        if (frame.status == kInvalidTokenStatus && !m_tokenRenewTried
            && (m_state == State::Handshaking || m_state == State::Streaming)) {
            logWarning(QStringLiteral("AliyunNlsProvider: 服务端判 Token 无效,强制续期后重连 · ") + e);
            m_tokenRenewTried = true;
            renewTokenAndReconnect();
            return;
        }
        logError(QStringLiteral("AliyunNlsProvider: TaskFailed · ") + e);
        ++m_generation;
        transitionTo(State::Idle);
        resetSocket(true);
        clearPcmBuffer();
        emit errorOccurred(e);
        return;
    }
    }
}

void AliyunNlsProvider::renewTokenAndReconnect()
{
    // The buffer is left alone here, so audio gathered so far is replayed once the new task has
    // started.
    ++m_generation;
    m_reconnectTimer->stop();
    resetSocket(false);
    transitionTo(State::Reconnecting);
    m_taskId = newUuid32();
    // The cached token is the one just rejected, so it must not be served again.
    fetchTokenAndConnect(true);
}

void AliyunNlsProvider::pushPcm(const QByteArray& pcm, qint64 tsMs)
{
    // Audio after stop() would belong to a task that has already been told to end.
    if (m_state == State::Idle || m_state == State::Stopping)
        return;
    const bool streaming = m_state == State::Streaming;
    // Queued in every accepting state: unsent audio waits for the task to start, sent audio stays
    // available for replay after a dropped connection.
    enqueuePcm(pcm, tsMs, streaming);
    if (streaming) {
        // The first chunk of a task fixes the origin when nothing was buffered; later chunks leave
        // it alone.
        if (m_originMs < 0)
            m_originMs = tsMs;
        sendAudioFrame(pcm);
    }
}

void AliyunNlsProvider::enqueuePcm(const QByteArray& pcm, qint64 tsMs, bool sent)
{
    m_pendingPcm.append(PcmChunk { pcm, tsMs, sent });
    m_pendingBytes += pcm.size();
    // At 32 bytes per millisecond, 160000 bytes are 5000 ms and 1408000 bytes are 44000 ms.
    const qint64 cap = m_state == State::Streaming ? kStreamingBufferCap : kConnectingBufferCap;
    qint64 dropped = 0;
    // Drops from the oldest end and keeps the newest chunk even if that one alone exceeds the cap.
    while (m_pendingBytes > cap && m_pendingPcm.size() > 1) {
        const PcmChunk oldest = m_pendingPcm.takeFirst();
        m_pendingBytes -= oldest.pcm.size();
        // Audio that was already sent leaves the queue as a matter of course; only unsent audio
        // counts as lost.
        if (!oldest.sent)
            dropped += oldest.pcm.size();
    }
    if (dropped > 0) {
        // Bytes to time: a dropped chunk of 3200 bytes adds 100 ms.
        m_droppedMsTotal += dropped / kBytesPerMs;
        logWarning(QStringLiteral("AliyunNlsProvider: PCM 缓冲溢出,丢弃未送出的音频 %1ms (本会话累计 %2ms,state=%3)")
                       .arg(dropped / kBytesPerMs)
                       .arg(m_droppedMsTotal)
                       .arg(stateNumber(m_state)));
    }
}

void AliyunNlsProvider::flushBufferedPcm()
{
    if (m_pendingPcm.isEmpty())
        return;
    logInfo(QStringLiteral("AliyunNlsProvider: %1补发缓冲 PCM %2 块 / %3 字节")
                .arg(m_startedEmitted ? QStringLiteral("重连后") : QStringLiteral("会话开始时"))
                .arg(m_pendingPcm.size())
                .arg(m_pendingBytes));
    // The queue is taken over whole and its count zeroed before sending. The chunks go out oldest
    // first, and before any new audio, since everything runs on one thread.
    QList<PcmChunk> chunks;
    chunks.swap(m_pendingPcm);
    m_pendingBytes = 0;
    for (const PcmChunk& chunk : chunks) {
        if (m_originMs < 0)
            m_originMs = chunk.timestampMs;
        sendAudioFrame(chunk.pcm);
    }
}

void AliyunNlsProvider::stop()
{
    if (m_state == State::Idle || m_state == State::Stopping)
        return;
    logInfo(QStringLiteral("AliyunNlsProvider: 请求停止"));
    clearPcmBuffer();
    if (m_state == State::Handshaking || m_state == State::Streaming) {
        // The state changes first, so pushPcm() already refuses audio when the stop frame is sent.
        // stopped() then follows from TranscriptionCompleted or from the disconnect, whichever
        // comes first.
        transitionTo(State::Stopping);
        sendStopTranscription();
        return;
    }
    // In Connecting or Reconnecting no server task exists that could confirm the end, so the
    // session is finished locally and stopped() is emitted at once.
    ++m_generation;
    m_reconnectTimer->stop();
    transitionTo(State::Idle);
    resetSocket(false);
    emit stopped();
}

// Unlike stop(), this sends no stop frame and emits no signal; the caller gets an Idle provider
// when it returns.
void AliyunNlsProvider::abort()
{
    if (m_state == State::Idle)
        return;
    logWarning(QStringLiteral("AliyunNlsProvider: 放弃当前会话 (state=%1)").arg(stateNumber(m_state)));
    ++m_generation;
    m_reconnectTimer->stop();
    transitionTo(State::Idle);
    resetSocket(false);
    clearPcmBuffer();
}

void AliyunNlsProvider::onWsDisconnected()
{
    logWarning(QStringLiteral("AliyunNlsProvider: WebSocket 断开 · state=%1").arg(stateNumber(m_state)));
    // The server closed without TranscriptionCompleted. The session still counts as stopped, but
    // m_serverCompleted remains false.
    if (m_state == State::Stopping) {
        transitionTo(State::Idle);
        resetSocket(false);
        emit stopped();
        return;
    }
    if (m_state == State::Idle)
        return;
    scheduleReconnect();
}

void AliyunNlsProvider::onHandshakeTimeout()
{
    if (m_state != State::Connecting && m_state != State::Handshaking && m_state != State::Reconnecting)
        return;
    logWarning(QStringLiteral("AliyunNlsProvider: %1ms 内未建立识别会话,按断线处理 · state=%2")
                   .arg(handshakeTimeoutMs)
                   .arg(stateNumber(m_state)));
    // The stalled socket is replaced before the retry, so a connection that succeeds late cannot
    // send a start frame for the old attempt.
    resetSocket(false);
    scheduleReconnect();
}

// The attempt count is cleared only by start(), so the limit covers the whole session and not each
// outage. The first call waits 1000 ms, the second 2000, the third 4000, and a fourth ends the
// session.
void AliyunNlsProvider::scheduleReconnect()
{
    if (m_reconnectAttempts >= kMaxReconnects) {
        logError(QStringLiteral("AliyunNlsProvider: 重连次数已达上限 (%1), 放弃").arg(kMaxReconnects));
        ++m_generation;
        transitionTo(State::Idle);
        resetSocket(false);
        clearPcmBuffer();
        emit errorOccurred(QStringLiteral("WebSocket 断开后重连失败,会话终止"));
        return;
    }
    ++m_generation;
    ++m_reconnectAttempts;
    const int delay = kReconnectDelaysMs[m_reconnectAttempts - 1];
    logInfo(QStringLiteral("AliyunNlsProvider: %1ms 后重连 (%2/%3)")
                .arg(delay)
                .arg(m_reconnectAttempts)
                .arg(kMaxReconnects));
    transitionTo(State::Reconnecting);
    // Every connection opens a new server task, so it needs its own id. The PCM buffer is kept for
    // that task.
    m_taskId = newUuid32();
    m_reconnectTimer->start(delay);
}

// Only logs. Reconnecting is left to the disconnect and to the handshake time-out, so one failure
// is not counted twice because of its error signal.
void AliyunNlsProvider::onWsErrorOccurred(int errorCode)
{
    logError(QStringLiteral("AliyunNlsProvider: WebSocket 错误 code=%1 · %2")
                 .arg(errorCode)
                 .arg(boundedPeerText(scrub(m_socket->errorString()), 500)));
}

// Replaces the socket rather than reusing it. This is called from the socket's own signals, so the
// old one is released with deleteLater() and not deleted on the spot.
void AliyunNlsProvider::resetSocket(bool graceful)
{
    QWebSocket* old = m_socket;
    // Must come first: close() and abort() can emit disconnected, which would otherwise be taken
    // for a lost connection and start a retry.
    old->disconnect(this);
    if (graceful && old->state() != QAbstractSocket::UnconnectedState) {
        connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
        old->close(QWebSocketProtocol::CloseCodeNormal, QString());
        // Deletes the socket even if the peer never answers the close. The socket is the timer's
        // context, so nothing runs if it is already gone.
        QTimer::singleShot(kCloseGraceMs, Qt::CoarseTimer, old, &QObject::deleteLater);
    } else {
        old->abort();
        old->deleteLater();
    }
    m_socket = newSocket();
    wireSocket();
}

// The format and rate must match the bytes passed to pushPcm(), as audio is sent as raw PCM with
// no header of its own. Intermediate results are what produce the non-final segments.
QJsonObject AliyunNlsProvider::buildStartTranscriptionFrame(
    const QString& taskId, const QString& appKey, int sampleRate)
{
    return QJsonObject { { QStringLiteral("header"), header(QStringLiteral("StartTranscription"), taskId, appKey) },
        { QStringLiteral("payload"),
            QJsonObject { { QStringLiteral("format"), QStringLiteral("pcm") },
                { QStringLiteral("sample_rate"), sampleRate }, { QStringLiteral("enable_intermediate_result"), true },
                { QStringLiteral("enable_punctuation_prediction"), true },
                { QStringLiteral("enable_inverse_text_normalization"), true } } } };
}

// Needs no payload; the task id in the header selects the task to end, so it must be the one used
// in the start frame.
QJsonObject AliyunNlsProvider::buildStopTranscriptionFrame(const QString& taskId, const QString& appKey)
{
    return QJsonObject { { QStringLiteral("header"), header(QStringLiteral("StopTranscription"), taskId, appKey) } };
}

AliyunNlsProvider::ParsedResponse AliyunNlsProvider::parseServerFrame(const QString& text)
{
    ParsedResponse parsed;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Text that is not a JSON object keeps the default kind Unknown, which the caller logs and
    // skips.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return parsed;
    const QJsonObject root = document.object();
    const QJsonObject head = root.value(QStringLiteral("header")).toObject();
    const QJsonObject payload = root.value(QStringLiteral("payload")).toObject();
    parsed.name = head.value(QStringLiteral("name")).toString();
    parsed.status = head.value(QStringLiteral("status")).toInt();
    // A time outside [0, 2^53], or a sentence that ends before it begins, makes the frame one this
    // provider does not understand.
    bool timesValid = true;
    // Records a bad time in timesValid and returns 0, so the branches below can fill their fields
    // and leave the verdict to the single check at the end. Kinds without a time never call it and
    // cannot fail this way.
    auto ms = [&payload, &timesValid](const char* key) {
        const std::optional<qint64> value = serverTimeMs(payload.value(QLatin1String(key)));
        timesValid = timesValid && value.has_value();
        return value.value_or(0);
    };
    const QString& name = parsed.name;
    if (name == QLatin1String("TranscriptionStarted")) {
        parsed.kind = ParsedResponse::TranscriptionStarted;
    } else if (name == QLatin1String("TranscriptionResultChanged")) {
        parsed.kind = ParsedResponse::TranscriptionResultChanged;
        parsed.result = payload.value(QStringLiteral("result")).toString();
        parsed.timeMs = ms("time");
    } else if (name == QLatin1String("SentenceBegin")) {
        parsed.kind = ParsedResponse::SentenceBegin;
        parsed.beginMs = ms("time");
    } else if (name == QLatin1String("SentenceEnd")) {
        parsed.kind = ParsedResponse::SentenceEnd;
        parsed.result = payload.value(QStringLiteral("result")).toString();
        parsed.beginMs = ms("begin_time");
        parsed.timeMs = ms("time");
        // A sentence from 2000 to 1500 is rejected; equal times are accepted.
        timesValid = timesValid && parsed.timeMs >= parsed.beginMs;
    } else if (name == QLatin1String("TranscriptionCompleted")) {
        parsed.kind = ParsedResponse::TranscriptionCompleted;
    } else if (name == QLatin1String("TaskFailed")) {
        parsed.kind = ParsedResponse::TaskFailed;
        // Patterns are masked here, without knowledge of the session's secrets; the caller's
        // scrub() then masks the AppKey and token themselves.
        parsed.error = scrubSensitivePatterns(QStringLiteral("status=%1 · %2")
                                                  .arg(parsed.status)
                                                  .arg(head.value(QStringLiteral("status_text")).toString()));
    }
    // Only the kind is reset. The name stays filled in, so the log line for the ignored frame can
    // still show it.
    if (!timesValid)
        parsed.kind = ParsedResponse::Unknown;
    return parsed;
}

} // namespace orvanta::services::asr
