/*
 * Replays a WAV file into a streaming recognition session at a controlled pace and turns the final
 * sentences that come back into one batch result. recognize() checks the request and the file's
 * layout, then starts a session; once that session has started, a tick timer earns credit from
 * elapsed time and spends it on frames. After the last frame the session is asked to stop, and its
 * stopped signal, an error or the stop timeout ends the request through finish(). The busy flag
 * and the generation counter, shared by these steps, keep late callbacks and deferred results from
 * touching a request that has ended.
 */
#include "speech/RealtimeFileProvider.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/SensitiveText.h"
#include "speech/AliyunNlsProvider.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace orvanta::services::asr
{

namespace
{

// 16,000 samples a second at 2 bytes each make 32 bytes per millisecond; this holds because
// parseWavLayout() refuses other formats.
constexpr qint64 kBytesPerMs = 32;
// Tied to kFrameMs: 3200 bytes / 32 bytes per ms = 100 ms. Changing one without the other alters
// the replay speed.
constexpr qint64 kFrameBytes = 3200;
constexpr double kFrameMs = 100.0;
// Limits the catch-up after a stalled event loop, so a long pause does not release a long burst of
// frames.
constexpr double kMaxCreditPerTickMs = 250.0;
constexpr int kFeedTickMs = 20;
constexpr qint64 kHeaderBytes = 4096;
constexpr double kProgressStep = 0.005;
constexpr qint64 kProgressIntervalMs = 1000;
constexpr int kDedupeWindow = 64;
constexpr int kMaxLoggedUnits = 300;

// Does no bounds check: the caller makes sure that two bytes exist at `at`.
quint16 u16(const QByteArray& b, qint64 at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray& b, qint64 at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Text made up only of punctuation would give an empty key and match every other such text, so it
// is compared by its trimmed form instead.
QString dedupeKey(const QString& text)
{
    QString key;
    for (const QChar c : text) {
        if (!c.isSpace() && !c.isPunct())
            key += c;
    }
    return key.isEmpty() ? text.trimmed() : key;
}

} // namespace

// The first arrival wins: a later match is dropped whole, without merging its times or text. With
// a threshold of 0.5, equal texts at 1000-3000 and 1500-3500 overlap by 1500 ms, which is over
// half of the shorter 2000 ms, so the second goes.
QList<AsrSegment> dedupeOverlappingSentences(const QList<AsrSegment>& segments, double threshold)
{
    QList<AsrSegment> kept;
    // Runs parallel to `kept`, index for index, which is why sorting waits until the loop is over.
    QStringList keys;
    for (const AsrSegment& p : segments) {
        const QString key = dedupeKey(p.text);
        bool duplicate = false;
        for (qsizetype i = kept.size() - 1, seen = 0; i >= 0 && seen < kDedupeWindow; --i, ++seen) {
            const AsrSegment& q = kept.at(i);
            if (keys.at(i) != key)
                continue;
            const qint64 qs = q.startMs;
            const qint64 ps = p.startMs;
            // A span whose end is not after its start counts as 1 ms long, so two such sentences
            // with the same start still overlap.
            const qint64 qe = std::max(q.endMs, qs + 1);
            const qint64 pe = std::max(p.endMs, ps + 1);
            const qint64 overlap = std::min(qe, pe) - std::max(qs, ps);
            if (overlap > 0 && double(overlap) >= threshold * double(std::min(qe - qs, pe - ps))) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate) {
            kept << p;
            keys << key;
        }
    }
    std::stable_sort(
        kept.begin(), kept.end(), [](const AsrSegment& a, const AsrSegment& b) { return a.startMs < b.startMs; });
    return kept;
}

RealtimeFileProvider::RealtimeFileProvider(AliyunTokenService* tokenService, QObject* parent)
    : IBatchAsrProvider(parent)
    , m_tokenService(tokenService)
    , m_tickTimer(new QTimer(this))
    , m_stopTimer(new QTimer(this))
{
    m_tickTimer->setInterval(kFeedTickMs);
    m_tickTimer->setTimerType(Qt::PreciseTimer);
    m_stopTimer->setSingleShot(true);
    connect(m_tickTimer, &QTimer::timeout, this, &RealtimeFileProvider::onTick);
    connect(m_stopTimer, &QTimer::timeout, this, &RealtimeFileProvider::onStopTimeout);
}

RealtimeFileProvider::~RealtimeFileProvider()
{
    // A request still running ends here without a finished signal.
    ++m_generation;
    m_busy = false;
    teardownSession();
}

void RealtimeFileProvider::recognize(const BatchAsrRequest& request)
{
    // The running request is left untouched; the refusal is posted to the event loop rather than
    // emitted inside this call.
    if (m_busy) {
        const BatchAsrResult busyResult = makeError(BatchAsrError::Unknown, QStringLiteral("实时通道已有进行中的请求"));
        QTimer::singleShot(0, this, [this, busyResult] { emit finished(busyResult); });
        return;
    }
    // Invalidates a result that finishLater() may still have queued for an earlier request.
    ++m_generation;
    m_busy = true;
    m_wavPath = request.wavPath;
    m_offsetMs = request.offsetMs;
    m_segments.clear();
    m_stopRequested = false;
    m_sessionStarted = false;
    m_allSent = false;
    m_totalBytes = 0;
    m_sentBytes = 0;
    m_creditMs = 0;
    // Below 0, so that a first report of 0.0 still counts as an advance in emitProgress().
    m_lastProgress = -1;

    const QFileInfo info(m_wavPath);
    logInfo(QStringLiteral("RealtimeFileProvider: 开始实时识别 · %1 (%2 字节) · 段偏移 %3ms · 倍率 %4")
                .arg(peerTextForLog(info.fileName()), QString::number(info.isFile() ? info.size() : 0),
                    QString::number(m_offsetMs), QString::number(replaySpeed)));
    if (appKey.trimmed().isEmpty()) {
        finishLater(BatchAsrError::AuthFailed, QStringLiteral("缺少 appKey"));
        return;
    }
    if (!info.isFile()) {
        finishLater(BatchAsrError::BadAudio, QStringLiteral("实时通道：音频文件不存在"));
        return;
    }
    m_file.setFileName(m_wavPath);
    if (!m_file.open(QIODevice::ReadOnly)) {
        finishLater(BatchAsrError::BadAudio, QStringLiteral("实时通道：无法读取音频文件：") + m_file.errorString());
        return;
    }
    // The header of the data chunk has to lie within these first bytes; the real file size is
    // passed along because the sound itself reaches beyond them.
    const WavLayout layout = parseWavLayout(m_file.read(kHeaderBytes), m_file.size());
    if (!layout.ok) {
        m_file.close();
        finishLater(BatchAsrError::BadAudio, QStringLiteral("实时通道：") + layout.error);
        return;
    }
    // A successful seek leaves the file at the first sample, from where pushDueFrames() reads on
    // in sequence.
    if (layout.dataBytes <= 0 || !m_file.seek(layout.dataOffset)) {
        m_file.close();
        finishLater(BatchAsrError::BadAudio, QStringLiteral("实时通道：") + QStringLiteral("音频为空"));
        return;
    }
    m_totalBytes = layout.dataBytes;

    auto* session = new AliyunNlsProvider(m_tokenService, this);
    if (gatewayUrl.isValid() && !gatewayUrl.isEmpty())
        session->gatewayUrl = gatewayUrl;
    if (handshakeTimeoutMs > 0)
        session->handshakeTimeoutMs = handshakeTimeoutMs;
    // Connected before start(), so that no signal of the session is missed.
    connect(session, &IAsrProvider::started, this, &RealtimeFileProvider::onNlsStarted);
    connect(session, &IAsrProvider::segmentReceived, this, &RealtimeFileProvider::onNlsSegment);
    connect(session, &IAsrProvider::stopped, this, &RealtimeFileProvider::onNlsStopped);
    connect(session, &IAsrProvider::errorOccurred, this, &RealtimeFileProvider::onNlsError);
    m_session = session;
    AsrSpec spec;
    spec.providerConfigJson = QString::fromUtf8(
        QJsonDocument(QJsonObject { { QStringLiteral("appKey"), appKey } }).toJson(QJsonDocument::Compact));
    session->start(spec);
}

// Walks the chunks from byte 12, after the RIFF/WAVE tag, skipping unknown ones, until it meets
// the data chunk. The walk ends because p grows by at least 8 on each pass.
RealtimeFileProvider::WavLayout RealtimeFileProvider::parseWavLayout(const QByteArray& header, qint64 fileSize)
{
    WavLayout layout;
    const qint64 length = header.size();
    if (length < 12 || header.left(4) != "RIFF" || header.mid(8, 4) != "WAVE") {
        layout.error = QStringLiteral("不是 WAV 文件");
        return layout;
    }
    bool formatSeen = false;
    qint64 p = 12;
    while (true) {
        if (p + 8 > length) {
            layout.error = QStringLiteral("WAV 里找不到 data 块");
            return layout;
        }
        const QByteArray id = header.mid(p, 4);
        // Widened to 64 bits, so that adding a chunk size near 4 GB to p does not wrap.
        const qint64 n = u32(header, p + 4);
        if (id == "fmt ") {
            // 8 bytes of chunk header plus the 16 bytes of fields read below.
            if (n < 16 || p + 24 > length) {
                layout.error = QStringLiteral("WAV 的 fmt 块不完整");
                return layout;
            }
            const quint16 format = u16(header, p + 8);
            const quint16 channels = u16(header, p + 10);
            const quint32 rate = u32(header, p + 12);
            const quint16 bits = u16(header, p + 22);
            if (format != 1 || channels != 1 || rate != 16000 || bits != 16) {
                layout.error
                    = QStringLiteral("音频需要是 16kHz 单声道 16bit PCM（实际：格式 %1 · %2 声道 · %3Hz · %4bit）")
                          .arg(format)
                          .arg(channels)
                          .arg(rate)
                          .arg(bits);
                return layout;
            }
            formatSeen = true;
        } else if (id == "data") {
            if (!formatSeen) {
                layout.error = QStringLiteral("WAV 的 data 块出现在 fmt 块之前");
                return layout;
            }
            layout.dataOffset = p + 8;
            // The stated size is capped by what the file holds, so a truncated file plays to its
            // real end. A size of 0 or 0xFFFFFFFF, as left by writers that did not know the
            // length, means everything up to the end of the file.
            const qint64 available = fileSize - layout.dataOffset;
            if (available <= 0)
                layout.dataBytes = 0;
            else if (n != 0 && n != 0xFFFFFFFFLL)
                layout.dataBytes = std::min(available, n);
            else
                layout.dataBytes = available;
            // Drops half a sample at the end: 10001 bytes become 10000.
            layout.dataBytes -= layout.dataBytes % 2;
            layout.ok = true;
            return layout;
        }
        // RIFF chunks are padded to an even length: a chunk of 5 bytes advances p by 8 + 5 + 1 =
        // 14.
        p += 8 + n + (n % 2);
    }
}

BatchAsrError RealtimeFileProvider::classifyError(const QString& text)
{
    // Order matters, as the first rule found anywhere in the text wins: a message holding both
    // "Token 获取失败" and "网络错误" is classed as Network, not AuthFailed.
    static const QList<QPair<QString, BatchAsrError>> rules {
        { QStringLiteral("40000010"), BatchAsrError::Billing },
        { QStringLiteral("40000001"), BatchAsrError::AuthFailed },
        { QStringLiteral("40020105"), BatchAsrError::AuthFailed },
        { QStringLiteral("40020106"), BatchAsrError::AuthFailed },
        { QStringLiteral("40020503"), BatchAsrError::AuthFailed },
        { QStringLiteral("网络错误"), BatchAsrError::Network },
        { QStringLiteral("重连失败"), BatchAsrError::Network },
        { QStringLiteral("40000005"), BatchAsrError::RateLimited },
        { QStringLiteral("40000004"), BatchAsrError::Timeout },
        { QStringLiteral("41010101"), BatchAsrError::BadAudio },
        { QStringLiteral("41040201"), BatchAsrError::BadRequest },
        { QStringLiteral("Token 获取失败"), BatchAsrError::AuthFailed },
    };
    for (const auto& rule : rules) {
        if (text.contains(rule.first))
            return rule.second;
    }
    return BatchAsrError::Unknown;
}

void RealtimeFileProvider::onNlsStarted()
{
    // A repeated started signal must not restart the clocks in the middle of a replay.
    if (!m_busy || m_sessionStarted)
        return;
    m_sessionStarted = true;
    m_replayClock.start();
    m_progressClock.start();
    m_lastTickNs = 0;
    m_tickTimer->start();
}

void RealtimeFileProvider::onTick()
{
    if (!m_busy || !m_session) {
        m_tickTimer->stop();
        return;
    }
    const qint64 now = m_replayClock.nsecsElapsed();
    const qint64 delta = now - m_lastTickNs;
    // Moved on even when the session is not streaming, so that time spent waiting for it earns no
    // credit and the replay resumes where it paused.
    m_lastTickNs = now;
    if (m_session->state() != AliyunNlsProvider::State::Streaming)
        return;
    if (!m_allSent) {
        // A speed that is not above 0 would never finish the replay: it counts as real time.
        const double speed = replaySpeed > 0 && std::isfinite(replaySpeed) ? replaySpeed : 1.0;
        // The cap applies before the speed: a 1000 ms stall at speed 2 earns 250 * 2 = 500 ms,
        // which is five frames. A normal 20 ms tick at speed 1 earns a fifth of a frame.
        m_creditMs += std::min(double(delta) / 1e6, kMaxCreditPerTickMs) * speed;
        // pushDueFrames() may finish the request, and a listener may start another from the
        // finished signal; the changed generation keeps this tick from acting on the new one.
        const quint64 g = m_generation;
        pushDueFrames();
        if (g != m_generation || !m_allSent)
            return;
    }
    if (!m_stopRequested)
        requestStop();
}

void RealtimeFileProvider::pushDueFrames()
{
    // Credit below one frame stays for later ticks: 250 ms sends two frames and leaves 50 ms.
    while (m_creditMs >= kFrameMs && !m_allSent && m_session) {
        // The last frame may be shorter: 8000 bytes go out as 3200, 3200 and 1600.
        const qint64 n = std::min(m_totalBytes - m_sentBytes, kFrameBytes);
        const QByteArray frame = m_file.read(n);
        if (frame.size() < n) {
            finish(makeError(
                BatchAsrError::BadAudio, QStringLiteral("实时通道：读取音频文件失败（文件被改动或磁盘错误）")));
            return;
        }
        // The time of the frame's first sample, counted from the segment's offset: with an offset
        // of 5000 ms the second frame is stamped 5000 + 3200 / 32 = 5100.
        m_session->pushPcm(frame, m_offsetMs + m_sentBytes / kBytesPerMs);
        m_sentBytes += n;
        m_creditMs -= kFrameMs;
        if (m_sentBytes >= m_totalBytes)
            m_allSent = true;
    }
    emitProgress(m_allSent);
}

void RealtimeFileProvider::requestStop()
{
    // Set before stop() is called, because onNlsStopped() takes a stop without this flag for a
    // lost connection.
    m_stopRequested = true;
    m_tickTimer->stop();
    m_stopTimer->start(stopTimeoutMs);
    logInfo(QStringLiteral("RealtimeFileProvider: 音频已送完，请求服务端收尾"));
    if (m_session)
        m_session->stop();
}

void RealtimeFileProvider::emitProgress(bool force)
{
    if (m_totalBytes <= 0)
        return;
    const double fraction = std::clamp(double(m_sentBytes) / double(m_totalBytes), 0.0, 1.0);
    // Keeps progress strictly rising; even a forced call does not repeat a value.
    if (fraction <= m_lastProgress)
        return;
    // The time limit serves long files: in an hour of sound at normal speed, one step of 0.005
    // takes 18 s.
    const bool due = m_progressClock.isValid() && m_progressClock.elapsed() >= kProgressIntervalMs;
    if (due || fraction - m_lastProgress >= kProgressStep || force) {
        m_lastProgress = fraction;
        m_progressClock.restart();
        emit progressChanged(fraction);
    }
}

void RealtimeFileProvider::onNlsSegment(const AsrSegment& segment)
{
    if (!m_busy || !segment.isFinal)
        return;
    AsrSegment copy = segment;
    // Sentences carry this provider's id, not that of the session that produced them.
    copy.providerId = providerId();
    m_segments << copy;
}

void RealtimeFileProvider::onNlsStopped()
{
    if (!m_busy)
        return;
    if (!m_stopRequested) {
        finish(makeError(BatchAsrError::Network, QStringLiteral("实时通道：识别连接被提前结束")));
        return;
    }
    // A stop that was asked for can still be a dropped connection; without the server's completion
    // the sentences are not passed off as a full result.
    if (m_session && !m_session->serverCompleted()) {
        finish(
            makeError(BatchAsrError::Network, QStringLiteral("实时通道：收尾时网络错误，连接被断开，结果可能不完整")));
        return;
    }
    BatchAsrResult result;
    result.ok = true;
    result.segments = dedupeOverlappingSentences(m_segments, 0.5);
    // Length of the sound sent, without the segment offset: 320000 bytes give 10000 ms.
    result.serviceDurationMs = m_totalBytes / kBytesPerMs;
    result.requestCount = 1;
    emitProgress(true);
    finish(result);
}

void RealtimeFileProvider::onNlsError(const QString& message)
{
    if (m_busy)
        finish(makeError(classifyError(message), message));
}

void RealtimeFileProvider::onStopTimeout()
{
    if (m_busy && m_stopRequested)
        finish(makeError(BatchAsrError::Timeout,
            QStringLiteral("实时通道：停止后 %1 秒内服务端没有返回最终结果").arg(stopTimeoutMs / 1000.0, 0, 'g', 3)));
}

// State is cleared and the session released before the signal goes out last, so a listener may
// call recognize() again from it.
void RealtimeFileProvider::finish(const BatchAsrResult& result)
{
    ++m_generation;
    m_busy = false;
    teardownSession();
    logBatchAsrEnd(QStringLiteral("RealtimeFileProvider"), result,
        QStringLiteral("%1 句 · 音频 %2ms").arg(result.segments.size()).arg(result.serviceDurationMs),
        boundedPeerText(scrub(result.detail), kMaxLoggedUnits));
    emit finished(result);
}

// For failures found inside recognize(): the request stays busy until the next turn of the event
// loop, and a cancel() in between replaces this result, since it changes the generation.
void RealtimeFileProvider::finishLater(BatchAsrError error, const QString& text)
{
    const BatchAsrResult result = makeError(error, text);
    const quint64 g = m_generation;
    QTimer::singleShot(0, this, [this, result, g] {
        if (g == m_generation && m_busy)
            finish(result);
    });
}

void RealtimeFileProvider::cancel()
{
    if (!m_busy)
        return;
    ++m_generation;
    m_busy = false;
    teardownSession();
    BatchAsrResult result = makeError(BatchAsrError::Cancelled, QStringLiteral("实时通道已取消"));
    result.message = QStringLiteral("已取消");
    logInfo(QStringLiteral("RealtimeFileProvider: 已取消"));
    // Queued, so the caller's cancel() returns before listeners hear of it, while isBusy() is
    // already false.
    QMetaObject::invokeMethod(
        this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
}

BatchAsrResult RealtimeFileProvider::makeError(BatchAsrError error, const QString& text) const
{
    BatchAsrResult result = batchAsrFailure(error, scrub(text));
    result.requestCount = 1;
    return result;
}

// Error texts may quote the app key back, so it is masked in both results and log lines.
QString RealtimeFileProvider::scrub(const QString& text) const
{
    return maskKnownSecrets(text, { appKey });
}

void RealtimeFileProvider::teardownSession()
{
    m_tickTimer->stop();
    m_stopTimer->stop();
    if (AliyunNlsProvider* session = m_session.data()) {
        // Cleared and disconnected before abort(), so that nothing the session emits while closing
        // comes back into this object.
        m_session.clear();
        disconnect(session, nullptr, this, nullptr);
        session->abort();
        // Deferred because this may run inside a signal of that same session, as when onNlsError()
        // calls finish().
        session->deleteLater();
    }
    if (m_file.isOpen())
        m_file.close();
}

} // namespace orvanta::services::asr
