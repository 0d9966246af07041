#pragma once

#include <QByteArray>

#include <memory>

struct SwrContext;

namespace orvanta::services {

// Turns interleaved PCM of any rate, channel count and sample format (32-bit float or signed
// 16-bit) into the recording's audio format: 48 kHz, stereo, interleaved 32-bit float. Blocks
// already in that format pass unchanged. One converter serves one audio stream; it keeps the
// resampler's history between blocks. Used on the thread that owns it.
class PcmConverter {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = 8;

    PcmConverter(int sampleRate, int channels, bool isFloat);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    bool isValid() const { return m_passThrough || m_swr != nullptr; }
    int inputBytesPerFrame() const { return m_inBytesPerFrame; }
    // Converts `frames` input frames; the result holds whole output frames (maybe none yet).
    QByteArray convert(const QByteArray& pcm, int frames);

private:
    struct SwrDeleter { void operator()(SwrContext* p) const; };
    std::unique_ptr<SwrContext, SwrDeleter> m_swr;
    bool m_passThrough = false;
    int m_inBytesPerFrame = 0;
};

}  // namespace orvanta::services
