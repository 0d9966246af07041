#include "platform/capture/AudioTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvanta::platform {

qint64 AudioTimeline::framesAt(qint64 us) const
{
    const qint64 scaled = us * m_rate;
    return scaled >= 0 ? scaled / 1000000 : -((-scaled + 999999) / 1000000);
}

AudioTimeline::Join AudioTimeline::join(qint64 endUs, qint64 frames)
{
    if (frames <= 0)
        return {};
    // Where the block's first sample belongs by its stamp, against where the stream stands.
    const qint64 offset = framesAt(endUs) - frames - m_frames;
    const qint64 jump = framesAt(kJumpUs);
    if (m_break || m_frames == 0 || offset > jump || -offset > jump) {
        m_break = false;
        m_error = 0;
        m_carry = 0;
        if (offset > 0)
            return {offset, 0, 0};
        if (offset < 0)
            return {0, std::min(-offset, frames), 0};
        return {};
    }
    // Jitter and drift: the difference averaged over kFilterUs, corrected over kSettleUs once it
    // leaves the dead band.
    const double weight = std::min(1.0, double(frames) / double(std::max<qint64>(1, framesAt(kFilterUs))));
    m_error += (double(offset) - m_error) * weight;
    if (std::fabs(m_error) <= double(framesAt(kDeadbandUs))) {
        m_carry = 0;
        return {};
    }
    const double maxRate = double(kMaxPpm) / 1e6;
    const double rate = std::clamp(m_error / double(framesAt(kSettleUs)), -maxRate, maxRate);
    m_carry += rate * double(frames);
    const qint64 limit = std::min(framesAt(kMaxStepUs), frames / 2);
    const qint64 step = std::clamp<qint64>(qint64(m_carry), -limit, limit);
    m_carry -= double(step);
    m_error -= double(step);
    return {0, 0, step};
}

qint64 AudioTimeline::silenceUntil(qint64 untilUs) const
{
    return std::max<qint64>(0, framesAt(untilUs) - m_frames);
}

namespace {

template <typename Sample>
void interpolate(const Sample* in, qint64 frames, Sample* out, qint64 outFrames, int channels)
{
    const double scale = outFrames > 1 ? double(frames - 1) / double(outFrames - 1) : 0.0;
    for (qint64 j = 0; j < outFrames; ++j) {
        const double at = double(j) * scale;
        const qint64 i = std::min<qint64>(qint64(at), frames - 1);
        const qint64 next = std::min<qint64>(i + 1, frames - 1);
        const double f = at - double(i);
        for (int c = 0; c < channels; ++c) {
            const double v = double(in[i * channels + c]) * (1.0 - f) + double(in[next * channels + c]) * f;
            if constexpr (std::is_floating_point_v<Sample>)
                out[j * channels + c] = Sample(v);
            else
                out[j * channels + c] = Sample(std::clamp(std::lround(v), -32768L, 32767L));
        }
    }
}

}  // namespace

QByteArray stretchPcm(const QByteArray& pcm, qint64 frames, qint64 outFrames, int channels, bool isFloat)
{
    const int bytesPerFrame = channels * (isFloat ? 4 : 2);
    if (frames <= 0 || outFrames <= 0 || channels <= 0 || pcm.size() < frames * bytesPerFrame)
        return {};
    if (outFrames == frames)
        return pcm.left(frames * bytesPerFrame);
    QByteArray out(outFrames * bytesPerFrame, Qt::Uninitialized);
    if (isFloat) {
        interpolate(reinterpret_cast<const float*>(pcm.constData()), frames, reinterpret_cast<float*>(out.data()),
                    outFrames, channels);
    } else {
        interpolate(reinterpret_cast<const qint16*>(pcm.constData()), frames, reinterpret_cast<qint16*>(out.data()),
                    outFrames, channels);
    }
    return out;
}

}  // namespace orvanta::platform
