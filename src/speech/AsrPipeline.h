#pragma once

#include "speech/AsrTypes.h"
#include "speech/IAsrProvider.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

struct SwrContext;

namespace orvanta::services::asr
{

// Between the microphone audio of a running recording and the live recogniser: owns the
// current provider, converts the recorder's audio to 16 kHz mono s16 with libswresample, runs
// one session at a time and forwards the provider's segments.
//
// A stop waits for the provider's stopped() (the drain, at most stopTimeoutMs, then a forced
// reset that drops every late signal of that session). A start or a provider handed over
// during the drain is held and carried out once the drain ends; audio for such a held start is
// buffered (at most 160000 bytes, oldest dropped first) and replayed to the new session.
//
// GUI thread only, like its providers.
class AsrPipeline : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxPendingPcmBytes = 160000; // 5 s of 16 kHz mono s16

    explicit AsrPipeline(QObject* parent = nullptr);
    ~AsrPipeline() override;

    void setProvider(std::unique_ptr<IAsrProvider> provider);
    QString providerId() const;
    void setStopTimeoutMs(int ms); // values of 0 or less are ignored

    // For tests and status: whether a session runs, and whether it is draining.
    bool isRunning() const { return m_running; }
    bool isDraining() const { return m_stopRequested; }

public slots:
    void start(const orvanta::services::asr::AsrSpec& spec);
    // Audio already 16 kHz mono signed 16-bit.
    void pushPcm(const QByteArray& pcm, qint64 tsMs);
    // Audio as the recorder captures it: interleaved float32 or s16 at the device rate.
    void onMicPcmForAsr(const QByteArray& pcm, qint64 tsMs, int sampleRate, int channels, bool isFloat);
    void stop();

signals:
    void segmentReceived(const orvanta::services::asr::AsrSegment& seg);
    void started();
    void stopped();
    void errorOccurred(const QString& message);
    void forceStopped();

private:
    struct PendingPcm {
        QByteArray pcm;
        qint64 tsMs = 0;
    };

    void installProvider(std::unique_ptr<IAsrProvider> provider);
    void wireProvider();
    void endSession();
    void runPostSessionWork();
    bool ensureResampler(int sampleRate, int channels, bool isFloat);
    void freeResampler();
    void deliverPcm(const QByteArray& pcm, qint64 tsMs);
    void clearPendingPcm();

private slots:
    void onProviderStarted();
    void onProviderStopped();
    void onProviderError(const QString& message);
    void onProviderSegment(const orvanta::services::asr::AsrSegment& seg);
    void onStopTimeout();

private:
    std::unique_ptr<IAsrProvider> m_provider;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_forcedReset = false;
    QTimer* m_stopTimer = nullptr;
    int m_stopTimeoutMs = 5000;
    std::unique_ptr<IAsrProvider> m_pendingProvider;
    std::optional<AsrSpec> m_pendingStart;
    std::deque<PendingPcm> m_pendingPcm;
    qint64 m_pendingPcmBytes = 0;
    SwrContext* m_resampler = nullptr;
    int m_resamplerRate = 0;
    int m_resamplerChannels = 0;
    bool m_resamplerFloat = false;
};

} // namespace orvanta::services::asr
