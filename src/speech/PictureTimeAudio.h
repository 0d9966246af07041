#pragma once

// The one reader of a media file's sound, and the one owner of its rule: sound is read on
// picture time. Sample n of what it hands out lies at n / rate seconds after the file's first
// picture is shown (picture time 0, from which subtitles, cuts and exports count): silence fills
// the time before a late sound and the gaps inside it, sound before the first picture is left
// out, and sound whose clock steps back (a file joined to another) runs on where it is. A file
// without moving pictures counts from its first sound. Every reader of sound (recognition's
// extraction, the silences and envelope of the cut plan and its cut edges) reads through it.
// FFmpeg's headers stay in the .cpp file.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct AVFormatContext;
struct AVStream;

namespace orvanta::services::asr::ffmpeg
{

class PictureTimeAudio
{
public:
    // Where opening or reading stopped; each reader words it in its own texts.
    enum class Failure {
        None,
        Open, // the file does not open
        StreamInfo, // its streams cannot be read
        NoAudio, // no sound stream
        NoDecoder,
        DecoderAlloc,
        DecoderParameters,
        DecoderOpen,
        NoRate, // the sound states no sample rate
        RateTooLow, // below Options::minSourceRate
        Resampler,
        Memory,
        Read, // a read error in the middle of the file (only with Options::readErrorsFail)
        Cancelled,
        Overlong, // more sound decoded than the file states (only with Options::refuseOverlong)
        Sink, // the sink refused samples
    };
    enum class SampleFormat { Int16, Float };

    struct Options {
        int rate = 0; // of the samples handed out; 0: the sound's own rate
        SampleFormat format = SampleFormat::Int16; // one channel, native order
        int minSourceRate = 0; // a sound below this rate fails with RateTooLow (0: any)
        // A read error in the middle of the file fails the read; otherwise what was decoded up to
        // there is kept, as at the end of the file.
        bool readErrorsFail = false;
        // More decoded sound than the file states (plus a tolerance) fails the read: a stream that
        // lies about its length must not fill the disk.
        bool refuseOverlong = false;
        const std::atomic_int* cancelFlag = nullptr; // looked at after each packet read; non-zero stops
    };

    // Takes `count` samples of the options' format (silence included) in picture-time order;
    // false stops the read with Failure::Sink.
    using Sink = std::function<bool(const void* samples, int count)>;

    PictureTimeAudio();
    ~PictureTimeAudio();
    PictureTimeAudio(const PictureTimeAudio&) = delete;
    PictureTimeAudio& operator=(const PictureTimeAudio&) = delete;

    // Opens the file's sound (through openLocalMediaFile) and finds its picture time 0.
    Failure open(const QString& path, const Options& options);
    // Decodes the whole sound into `sink`, placed on picture time, the resampler drained.
    Failure read(const Sink& sink);

    int rate() const; // of the samples handed out, once open
    // FFmpeg's code of the failed read (Failure::Read).
    int readError() const;
    // Samples handed out (silence included): the sound's length on picture time.
    qint64 placedSamples() const;
    // Samples decoded from the track.
    qint64 decodedSamples() const;
    // The sound's length as the file states it (its stream's, else the container's), ms; 0 when
    // the file does not know it or only guesses it from the bit rate.
    qint64 statedLengthMs() const;
    // Where the stated end of the sound lies on picture time, ms; 0 when the file does not say.
    qint64 statedEndMs() const;
    // The allowance of the stated lengths: the larger of 2 s and a tenth of `lengthMs`.
    static qint64 lengthToleranceMs(qint64 lengthMs);

    // The opened file and its sound stream, for the reader's own checks (null before open).
    AVFormatContext* input() const;
    AVStream* stream() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace orvanta::services::asr::ffmpeg
