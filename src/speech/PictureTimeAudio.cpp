#include "speech/PictureTimeAudio.h"

#include "speech/FfmpegAudioInput.h"
#include "speech/StreamTime.h"

#include <algorithm>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace orvanta::services::asr::ffmpeg
{

namespace
{

// Stated lengths may be this much off (or a tenth of the length, whichever is larger).
constexpr qint64 kStatedToleranceMs = 2000;
constexpr int kStatedTolerancePercent = 10;
// Silence reaches at most this far when the file states no length.
constexpr qint64 kUnstatedPadMs = 60000;
// Sound that resumes this much later than the samples so far reach is a gap in the track and is
// filled with silence; smaller steps are the codec's jitter.
constexpr int kGapDivisor = 10; // a tenth of a second
// The video packets read to find where the first picture is shown: a reordered stream shows its
// first picture within its first GOP's leading packets.
constexpr int kOriginPackets = 32;
constexpr int kOriginReadLimit = 4096;

// Where the file's first picture is shown, in microseconds on the file's clock: picture time 0.
// Empty for a file without moving pictures.
std::optional<qint64> firstPictureUs(const QString& path)
{
    InputPtr input;
    if (openLocalMediaFile(path, &input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::nullopt;
    const int video = findPictureStream(input.get());
    if (video < 0)
        return std::nullopt;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != video)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational timeBase = input->streams[video]->time_base;
    PacketPtr packet(av_packet_alloc());
    std::optional<int64_t> first;
    int seen = 0;
    for (int read = 0; packet && seen < kOriginPackets && read < kOriginReadLimit; ++read) {
        if (av_read_frame(input.get(), packet.get()) < 0)
            break;
        // Packets an edit list hides are decoded, never shown.
        if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            first = first ? std::min(*first, packet->pts) : packet->pts;
            ++seen;
        }
        av_packet_unref(packet.get());
    }
    if (!first)
        return std::nullopt;
    return toMicroseconds(*first, timeBase);
}

} // namespace

struct PictureTimeAudio::State {
    Options options;
    InputPtr input;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    CodecContextPtr codec;
    SwrPtr swr;
    PacketPtr packet;
    FramePtr frame;
    int rate = 0;
    int bytesPerSample = 2;
    int readError = 0;
    std::optional<qint64> originUs; // picture time 0 on the file's clock
    qint64 padLimit = 0; // samples: how far silence may reach
    qint64 maxDecoded = 0; // samples: more fails the read (0: no bound)
    qint64 statedMs = 0;
    bool placedFirst = false;
    qint64 drop = 0; // converted samples still to leave out (sound before the first picture)
    qint64 placed = 0;
    qint64 decoded = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> silence;
    const Sink* sink = nullptr;

    // Picture time 0 found (or, without pictures, taken from the first sound): silence may reach
    // the end the container states, plus its tolerance.
    void setOrigin(qint64 us)
    {
        originUs = us;
        padLimit = qint64(rate) * kUnstatedPadMs / 1000;
        if (input->duration > 0) {
            const qint64 endUs = (input->start_time != AV_NOPTS_VALUE ? input->start_time : 0) + input->duration;
            const qint64 endMs = (endUs - us) / 1000;
            padLimit = std::max<qint64>(0, endMs + lengthToleranceMs(endMs)) * rate / 1000;
        }
    }

    // Where the frame's first sample belongs, in samples from picture time 0; empty for a frame
    // without a time.
    std::optional<qint64> frameAt(const AVFrame* decodedFrame)
    {
        const int64_t ts = decodedFrame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE)
            return std::nullopt;
        const qint64 us = toMicroseconds(ts, stream->time_base);
        if (!originUs)
            setOrigin(us);
        return av_rescale(us - *originUs, rate, AV_TIME_BASE);
    }

    bool hand(const uint8_t* data, qint64 count)
    {
        if (count <= 0)
            return true;
        if (!(*sink)(data, int(count)))
            return false;
        placed += count;
        return true;
    }

    bool pad(qint64 count)
    {
        if (silence.empty())
            silence.assign(size_t(rate) * size_t(bytesPerSample), 0); // zero is silence in both formats
        while (count > 0) {
            const qint64 n = std::min<qint64>(count, rate);
            if (!hand(silence.data(), n))
                return false;
            count -= n;
        }
        return true;
    }

    // The first timed frame places the track; a later one that resumes after a gap gets the gap
    // filled; one whose time steps back runs on where it is.
    bool place(std::optional<qint64> at)
    {
        if (!at)
            return true;
        if (!placedFirst) {
            placedFirst = true;
            if (*at < 0) {
                drop = -*at;
                return true;
            }
            return *at <= padLimit ? pad(*at) : true;
        }
        const qint64 next = placed + swr_get_delay(swr.get(), rate) - drop;
        if (*at - next > rate / kGapDivisor && *at <= padLimit)
            return pad(*at - next);
        return true;
    }

    // Converts one frame, or the resampler's rest when frame is null.
    Failure convert(const AVFrame* decodedFrame)
    {
        const int inSamples = decodedFrame ? decodedFrame->nb_samples : 0;
        const int capacity = swr_get_out_samples(swr.get(), inSamples);
        if (capacity < 0)
            return Failure::Resampler;
        if (capacity == 0)
            return Failure::None;
        buffer.resize(size_t(capacity) * size_t(bytesPerSample));
        uint8_t* out = buffer.data();
        const int converted = swr_convert(swr.get(), &out, capacity,
            decodedFrame ? const_cast<const uint8_t**>(decodedFrame->extended_data) : nullptr, inSamples);
        if (converted < 0)
            return Failure::Resampler;
        if (maxDecoded > 0 && decoded + converted > maxDecoded)
            return Failure::Overlong;
        decoded += converted;
        const qint64 dropped = std::min<qint64>(drop, converted);
        drop -= dropped;
        return hand(buffer.data() + dropped * bytesPerSample, converted - dropped) ? Failure::None : Failure::Sink;
    }

    Failure drainFrames()
    {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            Failure failure = place(frameAt(frame.get())) ? Failure::None : Failure::Sink;
            if (failure == Failure::None)
                failure = convert(frame.get());
            av_frame_unref(frame.get());
            if (failure != Failure::None)
                return failure;
        }
        return Failure::None;
    }
};

PictureTimeAudio::PictureTimeAudio()
    : d(std::make_unique<State>())
{
}

PictureTimeAudio::~PictureTimeAudio() = default;

qint64 PictureTimeAudio::lengthToleranceMs(qint64 lengthMs)
{
    return std::max(kStatedToleranceMs, lengthMs * kStatedTolerancePercent / 100);
}

PictureTimeAudio::Failure PictureTimeAudio::open(const QString& path, const Options& options)
{
    d = std::make_unique<State>();
    d->options = options;
    if (openLocalMediaFile(path, &d->input) < 0)
        return Failure::Open;
    AVFormatContext* input = d->input.get();
    if (avformat_find_stream_info(input, nullptr) < 0)
        return Failure::StreamInfo;
    const AVCodec* decoder = nullptr;
    d->streamIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d->streamIndex == AVERROR_STREAM_NOT_FOUND)
        return Failure::NoAudio;
    if (d->streamIndex < 0 || !decoder)
        return Failure::NoDecoder;
    d->stream = input->streams[d->streamIndex];
    d->codec.reset(avcodec_alloc_context3(decoder));
    if (!d->codec)
        return Failure::DecoderAlloc;
    AVCodecContext* codec = d->codec.get();
    if (avcodec_parameters_to_context(codec, d->stream->codecpar) < 0)
        return Failure::DecoderParameters;
    // With it the decoder moves a frame's time past the encoder's priming samples it leaves out.
    codec->pkt_timebase = d->stream->time_base;
    if (avcodec_open2(codec, decoder, nullptr) < 0)
        return Failure::DecoderOpen;
    if (codec->sample_rate <= 0)
        return Failure::NoRate;
    if (codec->sample_rate < options.minSourceRate)
        return Failure::RateTooLow;
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = codec->ch_layout.nb_channels >= 1 ? codec->ch_layout.nb_channels : 2;
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, channels);
    }

    d->rate = options.rate > 0 ? options.rate : codec->sample_rate;
    const bool asFloat = options.format == SampleFormat::Float;
    d->bytesPerSample = asFloat ? 4 : 2;
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* rawSwr = nullptr;
    const int swrRc = swr_alloc_set_opts2(&rawSwr, &mono, asFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, d->rate,
        &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0, nullptr);
    d->swr.reset(rawSwr);
    if (swrRc < 0 || !d->swr || swr_init(d->swr.get()) < 0)
        return Failure::Resampler;

    d->packet.reset(av_packet_alloc());
    d->frame.reset(av_frame_alloc());
    if (!d->packet || !d->frame)
        return Failure::Memory;

    // The sound's stated length: its stream's own, else the container's, unless only guessed.
    if (input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (d->stream->duration > 0 && d->stream->time_base.num > 0 && d->stream->time_base.den > 0)
            d->statedMs = av_rescale_q(d->stream->duration, d->stream->time_base, AVRational { 1, 1000 });
        else if (input->duration > 0)
            d->statedMs = input->duration / 1000;
    }
    if (options.refuseOverlong && d->statedMs > 0)
        d->maxDecoded = (d->statedMs + lengthToleranceMs(d->statedMs)) * d->rate / 1000;
    if (const std::optional<qint64> origin = firstPictureUs(path))
        d->setOrigin(*origin);
    return Failure::None;
}

PictureTimeAudio::Failure PictureTimeAudio::read(const Sink& sink)
{
    if (!d->swr)
        return Failure::Open;
    d->sink = &sink;
    const auto cancelled = [this] { return d->options.cancelFlag && d->options.cancelFlag->load() != 0; };
    AVFormatContext* input = d->input.get();
    for (;;) {
        const int rc = av_read_frame(input, d->packet.get());
        if (cancelled()) {
            av_packet_unref(d->packet.get());
            return Failure::Cancelled;
        }
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            if (!d->options.readErrorsFail)
                break;
            d->readError = rc;
            return Failure::Read;
        }
        Failure failure = Failure::None;
        if (d->packet->stream_index == d->streamIndex && avcodec_send_packet(d->codec.get(), d->packet.get()) == 0)
            failure = d->drainFrames();
        av_packet_unref(d->packet.get());
        if (failure != Failure::None)
            return failure;
    }
    avcodec_send_packet(d->codec.get(), nullptr);
    if (const Failure failure = d->drainFrames(); failure != Failure::None)
        return failure;
    return d->convert(nullptr);
}

int PictureTimeAudio::rate() const
{
    return d->rate;
}

int PictureTimeAudio::readError() const
{
    return d->readError;
}

qint64 PictureTimeAudio::placedSamples() const
{
    return d->placed;
}

qint64 PictureTimeAudio::decodedSamples() const
{
    return d->decoded;
}

qint64 PictureTimeAudio::statedLengthMs() const
{
    return d->statedMs;
}

qint64 PictureTimeAudio::statedEndMs() const
{
    if (!d->stream || d->statedMs <= 0)
        return 0;
    const AVFormatContext* input = d->input.get();
    const qint64 containerStartUs = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    qint64 endUs = 0;
    if (d->stream->duration > 0 && d->stream->time_base.num > 0 && d->stream->time_base.den > 0) {
        const qint64 startUs = d->stream->start_time != AV_NOPTS_VALUE
            ? toMicroseconds(d->stream->start_time, d->stream->time_base)
            : containerStartUs;
        endUs = startUs + d->statedMs * 1000;
    } else {
        endUs = containerStartUs + d->statedMs * 1000;
    }
    const qint64 originUs = d->originUs ? *d->originUs : containerStartUs;
    return std::max<qint64>(0, (endUs - originUs) / 1000);
}

AVFormatContext* PictureTimeAudio::input() const
{
    return d->input.get();
}

AVStream* PictureTimeAudio::stream() const
{
    return d->stream;
}

} // namespace orvanta::services::asr::ffmpeg
