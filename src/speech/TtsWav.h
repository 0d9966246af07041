#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace orvanta::services::tts {

// PCM audio as the synthesis service delivers it and as the voice-overs are stored.
struct WavInfo {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0; // a multiple of 8
    QByteArray pcm; // interleaved little-endian samples

    // Whole milliseconds of the PCM; 0 when the format gives no byte rate.
    qint64 durationMs() const;
};

// A canonical 44-byte PCM header followed by the samples.
QByteArray buildWav(const WavInfo& info);

// Reads a PCM WAV: the "fmt " chunk must come before "data"; other chunks are skipped and a
// data chunk that claims more than is there yields what is there. Nothing on failure, with a
// Chinese reason in `error`.
std::optional<WavInfo> parseWav(const QByteArray& bytes, QString* error = nullptr);

// Joins WAVs of one format into one (headers and extra chunks dropped, no conversion).
std::optional<QByteArray> concatWavs(const QList<QByteArray>& wavs, QString* error = nullptr);

} // namespace orvanta::services::tts
