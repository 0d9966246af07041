#pragma once

#include "speech/AliyunTokenService.h"
#include "speech/AsrConnectionProbe.h"

#include <QPointer>
#include <QTimer>

class QWebSocket;

namespace orvanta::services::asr
{

// Tests the two things a live session needs: (1) the AccessKey pair yields a token; (2) with
// that token and the AppKey the gateway accepts a recognition task, which is opened with a
// start frame and closed again at once, without audio. Each step has its own time-out. Every
// accepted start ends in exactly one finished() unless it is cancelled or the probe destroyed;
// late token results and socket signals of an earlier attempt are ignored.
// GUI thread only.
class AliyunNlsProbe : public AsrConnectionProbe
{
    Q_OBJECT
public:
    explicit AliyunNlsProbe(QObject* parent = nullptr);
    ~AliyunNlsProbe() override;

    void start(const Request& request) override;
    void cancel() override;
    bool isRunning() const override { return m_running; }

    // The gateway to test instead of the request's region gateway (tests, private gateways);
    // empty: the region's.
    void setGatewayUrl(const QUrl& url) { m_gatewayOverride = url; }

protected:
    // The probe's only contact points with the token service and the gateway.
    virtual void requestToken(const Request& request);
    virtual void openGateway(const QString& token);
    virtual void sendGatewayText(const QString& text);
    virtual void closeGateway();

private:
    void enterStep(Step step);
    void dropTokenService();
    void handleTokenResult(const AliyunTokenResult& result);
    void handleGatewayConnected();
    void handleGatewayText(const QString& text);
    void handleGatewayClosed(const QString& reason);
    void onStepTimeout();
    void finish(Outcome outcome, const QString& message);

    Request m_request;
    AliyunNlsEndpoints m_endpoints;
    QString m_taskId;
    Step m_step = FetchingToken;
    bool m_running = false;
    quint64 m_generation = 0;
    QTimer* m_stepTimer = nullptr;
    QPointer<AliyunTokenService> m_tokenService;
    QWebSocket* m_socket = nullptr;
    QString m_token; // of the current attempt, masked out of every message
    QUrl m_gatewayOverride;
};

} // namespace orvanta::services::asr
