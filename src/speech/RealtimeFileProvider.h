#pragma once

#include "speech/IBatchAsrProvider.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QUrl>

class QTimer;

namespace orvanta::services::asr
{

class AliyunNlsProvider;
class AliyunTokenService;

// Removes final sentences that a streaming session recognised twice after a reconnect: a
// sentence is dropped when one of the last 64 kept sentences has the same text (ignoring white
// space and punctuation) and their spans overlap by at least `threshold` of the shorter one.
// The result is ordered by start (stable).
QList<AsrSegment> dedupeOverlappingSentences(const QList<AsrSegment>& segments, double threshold);

// The file recogniser "aliyun_nls_file": plays one 16 kHz mono s16 WAV, paced in wall time
// (a 20 ms precise tick, 3200-byte frames per 100 ms of credit, at most 250 ms credited per
// tick, times replaySpeed), through a streaming session (AliyunNlsProvider), and collects the
// final sentences. The fallback of batch recognition when the flash recogniser is unavailable.
// The file is read one frame at a time. GUI thread only.
class RealtimeFileProvider : public IBatchAsrProvider
{
    Q_OBJECT
public:
    struct WavLayout {
        bool ok = false;
        QString error;
        qint64 dataOffset = 0;
        qint64 dataBytes = 0; // always even
    };

    explicit RealtimeFileProvider(AliyunTokenService* tokenService, QObject* parent = nullptr);
    ~RealtimeFileProvider() override;

    QString providerId() const override { return QStringLiteral("aliyun_nls_file"); }
    void recognize(const BatchAsrRequest& request) override;
    void cancel() override;
    bool isBusy() const override { return m_busy; }

    static WavLayout parseWavLayout(const QByteArray& header, qint64 fileSize);
    static BatchAsrError classifyError(const QString& text);

    // Written by the creator before recognize().
    QString appKey;
    QUrl gatewayUrl;
    int handshakeTimeoutMs = 0; // above 0: replaces the session's own
    int stopTimeoutMs = 30000;
    double replaySpeed = 1.0;

private:
    void onNlsStarted();
    void onNlsSegment(const AsrSegment& segment);
    void onNlsStopped();
    void onNlsError(const QString& message);
    void onTick();
    void onStopTimeout();
    void pushDueFrames();
    void requestStop();
    void emitProgress(bool force);
    void finish(const BatchAsrResult& result);
    void finishLater(BatchAsrError error, const QString& text);
    BatchAsrResult makeError(BatchAsrError error, const QString& text) const;
    QString scrub(const QString& text) const;
    void teardownSession();

    AliyunTokenService* m_tokenService;
    QTimer* m_tickTimer;
    QTimer* m_stopTimer;
    QPointer<AliyunNlsProvider> m_session;
    bool m_busy = false;
    quint64 m_generation = 0;
    QString m_wavPath;
    qint64 m_offsetMs = 0;
    QFile m_file;
    qint64 m_totalBytes = 0;
    qint64 m_sentBytes = 0;
    bool m_sessionStarted = false;
    bool m_allSent = false;
    bool m_stopRequested = false;
    double m_creditMs = 0;
    QElapsedTimer m_replayClock;
    qint64 m_lastTickNs = 0;
    QElapsedTimer m_progressClock;
    double m_lastProgress = -1;
    QList<AsrSegment> m_segments;
};

} // namespace orvanta::services::asr
