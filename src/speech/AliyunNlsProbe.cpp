/*
 * Tests a speech-recognition configuration in two steps: it fetches a token with the access key,
 * then opens a WebSocket with that token and asks the gateway to start a transcription. Signals
 * and callbacks drive the steps, while one single-shot timer limits each of them. A run ends in
 * finish(), which emits the result, or silently through cancel() or destruction. m_running, m_step
 * and m_generation decide whether a late event still counts.
 */
#include "speech/AliyunNlsProbe.h"
#include "core/PeerText.h"

#include "core/CloudEndpoint.h"
#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "speech/AliyunNlsProvider.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUuid>
#include <QWebSocket>

namespace orvanta::services::asr
{

namespace
{

constexpr int kDefaultStepTimeoutMs = 10000;
constexpr int kProbeCloseGraceMs = 3000;

QString compact(const QJsonObject& frame)
{
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

} // namespace

AliyunNlsProbe::AliyunNlsProbe(QObject* parent)
    : AsrConnectionProbe(parent)
    , m_endpoints(aliyunNlsEndpoints(QString(), QString()))
    , m_stepTimer(new QTimer(this))
{
    m_stepTimer->setSingleShot(true);
    connect(m_stepTimer, &QTimer::timeout, this, &AliyunNlsProbe::onStepTimeout);
}

AliyunNlsProbe::~AliyunNlsProbe()
{
    // The new generation makes a late token callback do nothing. The socket is disconnected before
    // abort(), because abort() can emit disconnected() and would call back into an object being
    // destroyed.
    ++m_generation;
    m_running = false;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void AliyunNlsProbe::start(const Request& request)
{
    if (m_running) {
        logWarning(QStringLiteral("AliyunNlsProbe::start: 上一次探测尚未结束，忽略"));
        return;
    }
    m_request = request;
    if (m_request.stepTimeoutMs < 1)
        m_request.stepTimeoutMs = kDefaultStepTimeoutMs;
    m_endpoints = aliyunNlsEndpoints(request.region, request.endpoint);
    m_running = true;
    ++m_generation;
    // Id128 gives 32 hex digits without braces or hyphens. The start and stop frames of a run
    // carry this same id.
    m_taskId = QUuid::createUuid().toString(QUuid::Id128);
    m_token.clear();
    logInfo(QStringLiteral("AliyunNlsProbe: 开始测试连接（第 1 步：获取 Token）· 地域 %1").arg(m_endpoints.regionId));
    // Step and timer are set before the request goes out, so handleTokenResult finds the step it
    // expects however soon the answer comes.
    m_step = FetchingToken;
    m_stepTimer->start(m_request.stepTimeoutMs);
    emit stepChanged(FetchingToken);
    requestToken(m_request);
}

void AliyunNlsProbe::requestToken(const Request& request)
{
    dropTokenService();
    auto* service = new AliyunTokenService(this);
    m_tokenService = service;
    service->setCredentials(request.accessKeyId, request.accessKeySecret);
    service->applyEndpoints(m_endpoints);
    QPointer<AliyunNlsProbe> self(this);
    const quint64 generation = m_generation;
    service->fetchToken([self, generation](const AliyunTokenResult& result) {
        // self covers a deleted probe, the generation a run that is over: if cancel() raises it
        // from 1 to 2, the answer to run 1 is ignored even when a new run has begun.
        if (self && self->m_generation == generation)
            self->handleTokenResult(result);
    });
}

void AliyunNlsProbe::dropTokenService()
{
    // Deletion is deferred because finish() can get here from inside the service's own callback.
    if (m_tokenService)
        m_tokenService->deleteLater();
    m_tokenService.clear();
}

void AliyunNlsProbe::enterStep(Step step)
{
    m_step = step;
    // Restarting the timer gives the new step the full limit, not what the previous step left
    // over.
    m_stepTimer->start(m_request.stepTimeoutMs);
    emit stepChanged(step);
}

void AliyunNlsProbe::handleTokenResult(const AliyunTokenResult& result)
{
    if (!m_running || m_step != FetchingToken)
        return;
    if (!result.ok) {
        // The status is appended when there was an HTTP answer, as in "text (HTTP 403)"; with 0 or
        // less the message stands alone.
        const QString message = result.httpStatus > 0
            ? QStringLiteral("%1 (HTTP %2)").arg(result.errorMessage, QString::number(result.httpStatus))
            : result.errorMessage;
        finish(TokenFailed, message);
        return;
    }
    // Checked after the token, so a bad access key is reported ahead of a missing app key. An app
    // key of nothing but spaces counts as missing.
    if (m_request.appKey.trimmed().isEmpty()) {
        finish(AppKeyMissing, QString());
        return;
    }
    // Kept so that finish() can mask it in the reported message.
    m_token = result.token;
    logInfo(QStringLiteral("AliyunNlsProbe: Token 正常（第 2 步：连接识别服务）"));
    enterStep(ConnectingGateway);
    openGateway(result.token);
}

void AliyunNlsProbe::openGateway(const QString& token)
{
    closeGateway();
    QString refusal;
    const std::optional<QUrl> url
        = resolveCloudUrl(m_gatewayOverride.isEmpty() ? m_endpoints.gatewayUrl : m_gatewayOverride, &refusal);
    // A refused address is reported as a failed connection, with the refusal as its reason, and no
    // socket is created.
    if (!url) {
        finish(ConnectionFailed, QStringLiteral("网络错误: 识别服务连接已断开 · %1").arg(refusal));
        return;
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    m_socket->setMaxAllowedIncomingMessageSize(AliyunNlsProvider::kMaxIncomingMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(AliyunNlsProvider::kMaxIncomingMessageBytes);
    connect(m_socket, &QWebSocket::connected, this, &AliyunNlsProbe::handleGatewayConnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &AliyunNlsProbe::handleGatewayText);
    QWebSocket* socket = m_socket;
    connect(m_socket, &QWebSocket::disconnected, this, [this, socket] {
        // Without a socket error, the reason is the one given in the peer's close frame.
        const QString reason
            = socket->error() == QAbstractSocket::UnknownSocketError ? socket->closeReason() : socket->errorString();
        handleGatewayClosed(reason);
    });
    // A connection that fails before it opens reports no disconnected(): its error ends step 2.
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, socket](QAbstractSocket::SocketError) {
            // Errors in other states are left to disconnected(). If both signals report the same
            // failure, the second finds the run over and is ignored.
            if (socket->state() == QAbstractSocket::UnconnectedState)
                handleGatewayClosed(socket->errorString());
        });
    QNetworkRequest request(*url);
    request.setRawHeader("X-NLS-Token", token.toUtf8());
    m_socket->open(request);
}

void AliyunNlsProbe::handleGatewayConnected()
{
    if (!m_running || m_step != ConnectingGateway)
        return;
    // An open socket is not yet success: the result waits for the server's reply to this frame,
    // still under the timer of step 2.
    sendGatewayText(
        compact(AliyunNlsProvider::buildStartTranscriptionFrame(m_taskId, m_request.appKey.trimmed(), 16000)));
}

void AliyunNlsProbe::sendGatewayText(const QString& text)
{
    if (m_socket)
        m_socket->sendTextMessage(text);
}

void AliyunNlsProbe::handleGatewayText(const QString& text)
{
    if (!m_running || m_step != ConnectingGateway)
        return;
    const AliyunNlsProvider::ParsedResponse frame = AliyunNlsProvider::parseServerFrame(text);
    // The stop frame is sent before closing, so the task just opened is ended. Frames of kinds not
    // handled here are ignored, and the wait goes on until a reply, a disconnect or the timeout.
    if (frame.kind == AliyunNlsProvider::ParsedResponse::TranscriptionStarted) {
        sendGatewayText(compact(AliyunNlsProvider::buildStopTranscriptionFrame(m_taskId, m_request.appKey.trimmed())));
        closeGateway();
        finish(Success, QString());
    } else if (frame.kind == AliyunNlsProvider::ParsedResponse::TaskFailed) {
        closeGateway();
        finish(TaskFailed, frame.error);
    }
}

void AliyunNlsProbe::handleGatewayClosed(const QString& reason)
{
    if (!m_running || m_step != ConnectingGateway)
        return;
    closeGateway();
    finish(ConnectionFailed,
        QStringLiteral("网络错误: 识别服务连接已断开 · %1")
            .arg(reason.isEmpty() ? QStringLiteral("未知原因") : reason));
}

void AliyunNlsProbe::closeGateway()
{
    QWebSocket* socket = m_socket;
    if (!socket)
        return;
    // The pointer is cleared and the signals are cut first, so closing the socket here cannot come
    // back as handleGatewayClosed and turn a success into a failure.
    m_socket = nullptr;
    socket->disconnect(this);
    // Without an open connection there is no closing handshake to wait for.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The detached socket deletes itself once closed, or after 3 seconds if the peer does not
    // finish the handshake. This connection is made after disconnect(this) and has the socket as
    // receiver, so it does not depend on the probe.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    QTimer::singleShot(kProbeCloseGraceMs, socket, &QObject::deleteLater);
}

void AliyunNlsProbe::onStepTimeout()
{
    if (!m_running)
        return;
    // Step 1 has no socket; its token service is dropped in finish().
    if (m_step == ConnectingGateway)
        closeGateway();
    finish(Timeout, QString());
}

void AliyunNlsProbe::cancel()
{
    if (!m_running)
        return;
    logInfo(QStringLiteral("AliyunNlsProbe: 测试连接已取消"));
    // Ends the run without emitting finished(), so the caller gets no result for it.
    m_running = false;
    ++m_generation;
    m_stepTimer->stop();
    dropTokenService();
    closeGateway();
}

void AliyunNlsProbe::finish(Outcome outcome, const QString& message)
{
    if (!m_running)
        return;
    // The run is marked as over before the signal below, so a slot connected to finished() can
    // call start() again at once.
    ++m_generation;
    m_running = false;
    m_stepTimer->stop();
    dropTokenService();
    // Masking comes before the length bound, since a secret cut in two would no longer match. The
    // masked text is what goes into both the result and the log.
    const QString masked = boundedPeerText(maskKnownSecrets(
        message, { m_request.appKey.trimmed(), m_request.accessKeyId, m_request.accessKeySecret, m_token }),
        500);
    Result result;
    result.outcome = outcome;
    // m_step still names the step in which the run ended, which tells a token timeout from a
    // gateway timeout.
    result.step = m_step;
    result.message = masked;
    result.stepTimeoutMs = m_request.stepTimeoutMs;
    logInfo(QStringLiteral("AliyunNlsProbe: 测试结束 · outcome=%1 · step=%2 %3")
                .arg(int(outcome))
                .arg(int(m_step))
                .arg(masked));
    emit finished(result);
}

} // namespace orvanta::services::asr
