/*
 * Converts captured sound blocks with libswresample. The constructor settles once whether blocks
 * are passed through, resampled or cannot be converted, and isValid() reports the last case as
 * false. convert() follows that choice for each block, so one object must see a stream's blocks in
 * order for the resampler's carried samples to join up.
 */
#include "recorder/PcmConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace orvanta::services {

void PcmConverter::SwrDeleter::operator()(SwrContext* p) const { swr_free(&p); }

PcmConverter::PcmConverter(int sampleRate, int channels, bool isFloat)
{
    // Stereo signed 16-bit gives 2 * 2 = 4 bytes per frame, six-channel float gives 6 * 4 = 24.
    m_inBytesPerFrame = channels * (isFloat ? 4 : 2);
    if (sampleRate == kRate && channels == kChannels && isFloat) {
        m_passThrough = true;
        return;
    }
    if (sampleRate <= 0 || channels <= 0)
        return;
    AVChannelLayout in;
    AVChannelLayout out;
    av_channel_layout_default(&in, channels);
    av_channel_layout_default(&out, kChannels);
    SwrContext* swr = nullptr;
    const int result = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, kRate, &in,
                                           isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0 || !swr || swr_init(swr) < 0) {
        // swr_init() can fail after the context was allocated, so it is freed here; swr_free()
        // accepts a null context too.
        swr_free(&swr);
        return;
    }
    m_swr.reset(swr);
}

PcmConverter::~PcmConverter() = default;

QByteArray PcmConverter::convert(const QByteArray& pcm, int frames)
{
    if (m_passThrough)
        return pcm.left(qsizetype(frames) * kBytesPerFrame);
    if (!m_swr || frames <= 0)
        return {};
    // An upper bound that counts samples still buffered from earlier blocks; the real count comes
    // from swr_convert(), hence the truncate below.
    const int capacity = swr_get_out_samples(m_swr.get(), frames);
    if (capacity <= 0)
        return {};
    QByteArray out(qsizetype(capacity) * kBytesPerFrame, Qt::Uninitialized);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(pcm.constData())};
    const int produced = swr_convert(m_swr.get(), outPlanes, capacity, inPlanes, frames);
    if (produced <= 0)
        return {};
    out.truncate(qsizetype(produced) * kBytesPerFrame);
    return out;
}

}  // namespace orvanta::services
