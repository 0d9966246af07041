#pragma once

#include "speech/TtsCredentialStore.h"
#include "speech/TtsText.h"
#include "speech/VolcTtsResponse.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvanta::services::tts {

// How to speak: the voice (empty = the built-in default voice), speed and pitch ratios.
struct VolcTtsParams {
    QString voice;
    double speed = 1.11;
    double pitch = 1.02;
};

// The outcome of one synthesize() call.
struct TtsResult {
    bool ok = false;
    QByteArray wav; // the joined 24 kHz WAV on success
    qint64 durationMs = 0; // of `wav`
    int chars = 0; // ttsCharCount of the whole text, also on failure
    int chunks = 0; // chunks the text was split into, also on failure
    int requests = 0; // HTTP requests posted, retries included
    TtsErrorKind kind = TtsErrorKind::None;
    int httpStatus = 0; // of the last reply; 0 when none came
    int serviceCode = 0; // "code" of the last reply body
    QString message; // Chinese failure text without the credentials
    QList<TtsWord> words; // over the joined audio; empty when a chunk brought none
};

// Turns a narration into one 24 kHz PCM WAV with word timings through the synthesis service's
// HTTP interface (through the shared cloud endpoint rules: https only, no redirects, capped
// replies): chunks of at most 900 UTF-8 bytes posted one after another, back-off on rate
// limiting (1, 2, 4 s) and one retry of a brief network failure per chunk, the chunks' audio
// joined and their word times shifted onto the joined audio. The callback runs exactly once per
// call, always after synthesize() has returned. Authentication outcomes go to
// TtsCredentialStore::reportAuthResult. Nothing here logs.
//
// Lives on the GUI thread; all replies, timers and callbacks run there. Destroying the client
// ends calls in flight without their callback.
class VolcTtsClient : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const TtsResult&)>;

    explicit VolcTtsClient(QObject* parent = nullptr);
    ~VolcTtsClient() override;

    // The service's HTTPS endpoint ("/api/v1/tts") and the voice used when none is given.
    static QUrl defaultEndpoint();
    static QString defaultVoice();

    void synthesize(
        const VolcCredentials& credentials, const QString& text, const VolcTtsParams& params, Callback callback);

    // HTTP requests posted since construction.
    int requestCount() const { return m_requestCount; }

    QUrl endpoint() const { return m_endpoint; }
    void setEndpoint(const QUrl& endpoint) { m_endpoint = endpoint; }
    // Rate-limit back-off: base × 2^retry, capped; network retry delay; transfer time-out.
    void setBackoff(int baseMs, int maxMs);
    void setNetworkRetryDelayMs(int ms) { m_networkRetryDelayMs = ms; }
    void setTransferTimeoutMs(int ms) { m_transferTimeoutMs = ms; }
    // Replies with a larger body are aborted and fail the call.
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }

private:
    struct Job;

    void sendChunk(const std::shared_ptr<Job>& job);
    void handleReply(const std::shared_ptr<Job>& job, QNetworkReply* reply);
    void failChunk(const std::shared_ptr<Job>& job, const ResponseVerdict& verdict, int httpStatus);
    void finishLater(const std::shared_ptr<Job>& job, TtsErrorKind kind, const QString& message);
    void finishJob(const std::shared_ptr<Job>& job, TtsResult result);

    QNetworkAccessManager* m_network;
    QUrl m_endpoint;
    int m_maxRateLimitRetries = 3;
    int m_backoffBaseMs = 1000;
    int m_backoffMaxMs = 8000;
    int m_maxNetworkRetries = 1;
    int m_networkRetryDelayMs = 1000;
    int m_transferTimeoutMs = 30000;
    qint64 m_maxReplyBytes = 32 * 1024 * 1024; // a full chunk's audio, Base64, is about 6 MB
    int m_requestCount = 0;
};

} // namespace orvanta::services::tts
