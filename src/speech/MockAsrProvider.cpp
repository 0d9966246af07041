/*
 * Plays canned sentences through the signals of a live recogniser, paced by a timer. start()
 * resets the counters and starts the timer, pushPcm() only notes the latest time and the byte
 * count, and onTick() reveals more of the current sentence. segment() builds its result from those
 * shared counters, so they must be up to date before it is called.
 */
#include "speech/MockAsrProvider.h"

#include "core/Logger.h"

namespace orvanta::services::asr
{

// Neither the list nor a sentence may be empty or shorter than kCharsPerTick: onTick() reads entry
// 0 after wrapping and recognises a sentence's first tick by that count.
const QStringList& MockAsrProvider::sampleSentences()
{
    static const QStringList sentences {
        QStringLiteral("欢迎使用 Orvanta 实时字幕功能"),
        QStringLiteral("本句正在测试 ASR 管线"),
        QStringLiteral("配置好语音识别服务后，这里会显示真实的识别结果"),
        QStringLiteral("字幕将自动落入 SQLite 数据库"),
        QStringLiteral("演示字幕到此结束，感谢观看"),
    };
    return sentences;
}

MockAsrProvider::MockAsrProvider(QObject* parent)
    : IAsrProvider(parent)
    , m_tickTimer(new QTimer(this))
{
    m_tickTimer->setInterval(kTickMs);
    connect(m_tickTimer, &QTimer::timeout, this, &MockAsrProvider::onTick);
}

MockAsrProvider::~MockAsrProvider()
{
    if (m_active)
        m_tickTimer->stop();
}

void MockAsrProvider::start(const AsrSpec&)
{
    if (m_active) {
        logWarning(QStringLiteral("MockAsrProvider::start: 已在运行,忽略重复 start"));
        return;
    }
    m_active = true;
    m_segmentStartMs = 0;
    m_lastTsMs = 0;
    m_pcmBytes = 0;
    m_sentenceIndex = 0;
    m_shownChars = 0;
    m_tickTimer->start();
    logInfo(QStringLiteral("MockAsrProvider 已启动"));
    emit started();
}

void MockAsrProvider::pushPcm(const QByteArray& pcm, qint64 tsMs)
{
    if (!m_active)
        return;
    m_lastTsMs = tsMs;
    m_pcmBytes += pcm.size();
}

AsrSegment MockAsrProvider::segment(bool isFinal) const
{
    AsrSegment seg;
    seg.startMs = m_segmentStartMs;
    seg.endMs = m_lastTsMs;
    seg.text = sampleSentences().at(m_sentenceIndex).left(m_shownChars);
    seg.isFinal = isFinal;
    seg.providerId = providerId();
    return seg;
}

void MockAsrProvider::onTick()
{
    if (!m_active)
        return;
    const QStringList& sentences = sampleSentences();
    // The index is left one past the end after the last sentence and wraps only here, so the demo
    // loops.
    if (m_sentenceIndex >= sentences.size())
        m_sentenceIndex = 0;
    const int length = int(sentences.at(m_sentenceIndex).size());
    // A sentence of 13 units shows 3, 6, 9, 12, then 13, and is final on the fifth tick.
    m_shownChars = qMin(length, m_shownChars + kCharsPerTick);
    if (m_shownChars == kCharsPerTick)
        m_segmentStartMs = m_lastTsMs;
    const bool isFinal = m_shownChars >= length;
    emit segmentReceived(segment(isFinal));
    if (isFinal) {
        ++m_sentenceIndex;
        m_shownChars = 0;
    }
}

void MockAsrProvider::stop()
{
    if (!m_active)
        return;
    m_tickTimer->stop();
    // After a final segment m_shownChars is 0, so no second final is sent for that sentence. The
    // size test keeps segment() from indexing past the end.
    if (m_sentenceIndex < sampleSentences().size() && m_shownChars > 0)
        emit segmentReceived(segment(true));
    // Cleared before stopped() goes out, so a slot on that signal can call start() again.
    m_active = false;
    logInfo(QStringLiteral("MockAsrProvider 已停止,累积 PCM %1 字节").arg(m_pcmBytes));
    emit stopped();
}

void MockAsrProvider::abort()
{
    // Sends no signal: a sentence in progress gets no final segment.
    m_tickTimer->stop();
    m_active = false;
}

} // namespace orvanta::services::asr
