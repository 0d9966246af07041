#pragma once

#include "speech/IAsrProvider.h"

#include <QTimer>

namespace orvanta::services::asr
{

// The demo live provider ("mock"): recognises nothing, but shows five fixed sentences as live
// captions, three characters (UTF-16 units) per 500 ms tick, each sentence ending in a final
// segment. Times come from the audio it is pushed: a sentence starts at the latest chunk time
// of its first tick and each segment ends at the latest chunk time of its own tick. stop()
// emits the sentence in progress as final, then stopped(), both inside the call.
// GUI thread only.
class MockAsrProvider : public IAsrProvider
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 500;
    static constexpr int kCharsPerTick = 3;

    explicit MockAsrProvider(QObject* parent = nullptr);
    ~MockAsrProvider() override;

    QString providerId() const override { return QStringLiteral("mock"); }
    void start(const AsrSpec& spec) override;
    void pushPcm(const QByteArray& pcm, qint64 tsMs) override;
    void stop() override;
    void abort() override;
    bool isActive() const override { return m_active; }

    static const QStringList& sampleSentences();

private slots:
    void onTick();

private:
    AsrSegment segment(bool isFinal) const;

    QTimer* m_tickTimer = nullptr;
    bool m_active = false;
    qint64 m_segmentStartMs = 0;
    qint64 m_lastTsMs = 0;
    qint64 m_pcmBytes = 0;
    int m_sentenceIndex = 0;
    int m_shownChars = 0;
};

} // namespace orvanta::services::asr
