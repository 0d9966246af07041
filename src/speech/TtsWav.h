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

// What a WAV's header says: its format and where its samples lie in the file.
struct WavHeader {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    qint64 dataOffset = 0; // where the samples start
    qint64 dataBytes = 0; // how many bytes of samples the file holds

    // Whole milliseconds of the samples; 0 when the format gives no byte rate.
    qint64 durationMs() const;
};

// The header of a PCM WAV of `fileSize` bytes from its first bytes `head`, by the rules of
// parseWav: the "data" chunk's header must lie within `head`, and a data chunk that claims more
// than the file holds ends with the file.
std::optional<WavHeader> parseWavHeader(const QByteArray& head, qint64 fileSize, QString* error = nullptr);

// A WAV file read through the shared reader (a regular file only, never waiting on a FIFO):
// its header from the first 64 KiB, and at most `maxPcmBytes` of its samples (0: none, for a
// duration). Any thread.
struct WavFileRead {
    enum class Status { Ok, Absent, Unreadable, NotWav };
    Status status = Status::Unreadable;
    std::optional<WavHeader> header; // set when Ok
    QByteArray pcm;
    // Unreadable: the reader's reason ("不是普通文件", "这是一个文件夹", the system's); NotWav:
    // the header's fault as parseWav gives it.
    QString error;
};
WavFileRead readWavFile(const QString& path, qint64 maxPcmBytes);

// Joins WAVs of one format into one (headers and extra chunks dropped, no conversion).
std::optional<QByteArray> concatWavs(const QList<QByteArray>& wavs, QString* error = nullptr);

} // namespace orvanta::services::tts
