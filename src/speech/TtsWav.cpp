/*
 * Writes, parses, reads and joins PCM WAV data. parseWavHeader holds the chunk rules, and parseWav
 * and readWavFile both rely on it, one over bytes in memory and the other over the head of a file.
 * concatWavs strips each part down to its samples with parseWav and lets buildWav put one new
 * header in front of them. Nothing is kept between calls; a failure comes back as an empty
 * optional or a status, with its text for the user.
 */
#include "speech/TtsWav.h"

#include "fs/SystemReason.h"
#include "fs/UserFiles.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace orvanta::services::tts {

namespace {

constexpr int kWavHeaderBytes = 44;

quint32 readU32(const QByteArray& bytes, qint64 offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 readU16(const QByteArray& bytes, qint64 offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

void putU32(char* at, quint32 value)
{
    qToLittleEndian(value, at);
}

void putU16(char* at, quint16 value)
{
    qToLittleEndian(value, at);
}

template <typename T = WavInfo> std::optional<T> wavFailure(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

// The header and any chunks before the samples are looked for in this much of a file.
constexpr qint64 kMaxHeadBytes = 64 * 1024;

// Up to `count` bytes of `fd` from `offset` into `out`: fewer at the file's end. False on a read
// error (errno says why).
bool readAt(int fd, qint64 offset, qint64 count, QByteArray* out)
{
    // Sized to the full request first because pread writes straight into the buffer; the resize at
    // the end cuts off what was not filled.
    out->resize(qsizetype(count));
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out->data() + done, size_t(count - done), off_t(offset + done));
        // A signal can interrupt the call before a byte has arrived; that is no read error, so the
        // same range is asked for again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Zero bytes means the end of the file, the one case where `out` ends up shorter than
        // `count` and the result is still true.
        if (n == 0)
            break;
        done += n;
    }
    out->resize(qsizetype(done));
    return true;
}

} // namespace

qint64 WavInfo::durationMs() const
{
    // The first factor is widened so that the product is 64-bit. 24000 Hz, mono, 16 bits gives
    // 48000 bytes a second, so 96000 bytes of samples last 2000 ms.
    const qint64 byteRate = qint64(channels) * sampleRate * (bitsPerSample / 8);
    if (byteRate <= 0)
        return 0;
    return qint64(pcm.size()) * 1000 / byteRate;
}

QByteArray buildWav(const WavInfo& info)
{
    const quint16 blockAlign = quint16((info.bitsPerSample / 8) * info.channels);
    const auto pcmBytes = quint32(info.pcm.size());
    // Left uninitialized because the writes below cover all 44 bytes without a gap; a field
    // dropped from them would leave random bytes in the header.
    QByteArray out(kWavHeaderBytes, Qt::Uninitialized);
    char* h = out.data();
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 bytes of header plus the
    // samples.
    putU32(h + 4, pcmBytes + 36);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    // The length of the "fmt " body, followed by format tag 1 for PCM, the one tag parseWavHeader
    // accepts.
    putU32(h + 16, 16);
    putU16(h + 20, 1);
    putU16(h + 22, quint16(info.channels));
    putU32(h + 24, quint32(info.sampleRate));
    putU32(h + 28, quint32(info.sampleRate) * blockAlign);
    putU16(h + 32, blockAlign);
    putU16(h + 34, quint16(info.bitsPerSample));
    memcpy(h + 36, "data", 4);
    putU32(h + 40, pcmBytes);
    out += info.pcm;
    return out;
}

qint64 WavHeader::durationMs() const
{
    const qint64 byteRate = qint64(channels) * sampleRate * (bitsPerSample / 8);
    if (byteRate <= 0)
        return 0;
    return dataBytes * 1000 / byteRate;
}

std::optional<WavHeader> parseWavHeader(const QByteArray& head, qint64 fileSize, QString* error)
{
    const qint64 size = head.size();
    if (size < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return wavFailure<WavHeader>(error, QStringLiteral("不是 WAV（缺 RIFF/WAVE 头）"));
    // The first chunk header starts at 12 and takes 8 bytes, so under 20 bytes no chunk can be
    // read.
    if (size <= 19)
        return wavFailure<WavHeader>(error, QStringLiteral("没有 data 块"));

    WavHeader header;
    bool haveFmt = false;
    qint64 pos = 12;
    // Positions are 64-bit, so a chunk claiming nearly 4 GiB moves `pos` past the end and ends the
    // loop instead of wrapping around.
    while (size - pos >= 8) {
        const QByteArray id = head.mid(pos, 4);
        const quint32 chunkSize = readU32(head, pos + 4);
        const qint64 body = pos + 8;
        if (id == "fmt ") {
            // Just the first 16 bytes of the body are needed; a longer "fmt " chunk is accepted
            // and its extra bytes are skipped through chunkSize.
            if (chunkSize < 16 || body + 16 > size)
                return wavFailure<WavHeader>(error, QStringLiteral("fmt 块不完整"));
            const quint16 tag = readU16(head, body);
            if (tag != 1)
                return wavFailure<WavHeader>(error, QStringLiteral("不是 PCM 编码（format=%1）").arg(tag));
            header.channels = readU16(head, body + 2);
            const quint32 rate = readU32(head, body + 4);
            header.sampleRate = rate > quint32(INT_MAX) ? -1 : int(rate); // refused below
            header.bitsPerSample = readU16(head, body + 14);
            haveFmt = true;
        } else if (id == "data") {
            if (!haveFmt)
                return wavFailure<WavHeader>(error, QStringLiteral("data 块出现在 fmt 之前"));
            // Clamped because `fileSize` comes from the caller and can be smaller than the
            // position reached in `head`.
            const qint64 remaining = std::max<qint64>(0, fileSize - body);
            header.dataOffset = body;
            header.dataBytes = remaining;
            // A size of 0 or 0xFFFFFFFF counts as not stated, and the samples then run to the end
            // of the file. Any other size is cut to what remains: 5000 claimed with 3000 left
            // gives 3000.
            if (chunkSize != 0 && chunkSize != 0xFFFFFFFFu)
                header.dataBytes = qMin<qint64>(chunkSize, remaining);
            // Checked once the data chunk is found, so an unusable format is refused here,
            // including the -1 set for a rate that does not fit an int.
            if (header.channels <= 0 || header.sampleRate <= 0 || header.bitsPerSample <= 0
                || header.bitsPerSample % 8 != 0)
                return wavFailure<WavHeader>(error, QStringLiteral("fmt 参数异常"));
            return header;
        }
        // Chunks are padded to an even length: a body of 5 bytes at 20 puts the next chunk at 26,
        // not 25.
        pos = body + qint64(chunkSize) + (chunkSize & 1);
    }
    return wavFailure<WavHeader>(error, QStringLiteral("没有 data 块"));
}

std::optional<WavInfo> parseWav(const QByteArray& bytes, QString* error)
{
    const std::optional<WavHeader> header = parseWavHeader(bytes, bytes.size(), error);
    if (!header)
        return std::nullopt;
    WavInfo info;
    info.sampleRate = header->sampleRate;
    info.channels = header->channels;
    info.bitsPerSample = header->bitsPerSample;
    info.pcm = bytes.mid(header->dataOffset, header->dataBytes);
    return info;
}

WavFileRead readWavFile(const QString& path, qint64 maxPcmBytes)
{
    WavFileRead out;
    fs::UserFile file;
    switch (file.open(path)) {
    case fs::UserFile::Status::Ok:
        break;
    case fs::UserFile::Status::Absent:
        out.status = WavFileRead::Status::Absent;
        return out;
    // The status stays at its initial Unreadable; only the reason is added.
    default:
        out.error = file.reason();
        return out;
    }
    QByteArray head;
    if (!readAt(file.descriptor(), 0, kMaxHeadBytes, &head)) {
        out.error = fs::reasonForErrno(errno);
        return out;
    }
    // A file shorter than what it claimed ends where the reading did; one longer is not trusted.
    const qint64 size = head.size() < kMaxHeadBytes ? head.size() : file.claimedSize();
    out.header = parseWavHeader(head, size, &out.error);
    if (!out.header) {
        out.status = WavFileRead::Status::NotWav;
        return out;
    }
    // With a limit of 0 the second read is skipped and the caller gets the header alone. dataBytes
    // keeps the full length, so durationMs() is right even when `pcm` holds just a part.
    const qint64 want = std::min(maxPcmBytes, out.header->dataBytes);
    if (want > 0 && !readAt(file.descriptor(), out.header->dataOffset, want, &out.pcm)) {
        // The header was already parsed, but it may be set only when the status is Ok.
        out.header.reset();
        out.error = fs::reasonForErrno(errno);
        return out;
    }
    out.status = WavFileRead::Status::Ok;
    return out;
}

std::optional<QByteArray> concatWavs(const QList<QByteArray>& wavs, QString* error)
{
    if (wavs.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有可拼接的音频");
        return std::nullopt;
    }
    WavInfo joined;
    for (int i = 0; i < wavs.size(); ++i) {
        QString parseError;
        const std::optional<WavInfo> part = parseWav(wavs.at(i), &parseError);
        if (!part) {
            if (error)
                *error = QStringLiteral("第 %1 段：%2").arg(i + 1).arg(parseError);
            return std::nullopt;
        }
        // The first part sets the format and later ones must match it exactly, since samples are
        // appended without conversion.
        if (i == 0) {
            joined.sampleRate = part->sampleRate;
            joined.channels = part->channels;
            joined.bitsPerSample = part->bitsPerSample;
        } else if (part->sampleRate != joined.sampleRate || part->channels != joined.channels
            || part->bitsPerSample != joined.bitsPerSample) {
            if (error)
                *error = QStringLiteral("第 %1 段格式与第 1 段不同（%2Hz/%3ch/%4bit vs %5Hz/%6ch/%7bit）")
                             .arg(i + 1)
                             .arg(part->sampleRate)
                             .arg(part->channels)
                             .arg(part->bitsPerSample)
                             .arg(joined.sampleRate)
                             .arg(joined.channels)
                             .arg(joined.bitsPerSample);
            return std::nullopt;
        }
        joined.pcm += part->pcm;
    }
    return buildWav(joined);
}

} // namespace orvanta::services::tts
