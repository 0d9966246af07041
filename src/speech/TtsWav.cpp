#include "speech/TtsWav.h"

#include <QtEndian>

#include <climits>
#include <cstring>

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

std::optional<WavInfo> wavFailure(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

} // namespace

qint64 WavInfo::durationMs() const
{
    const qint64 byteRate = qint64(channels) * sampleRate * (bitsPerSample / 8);
    if (byteRate <= 0)
        return 0;
    return qint64(pcm.size()) * 1000 / byteRate;
}

QByteArray buildWav(const WavInfo& info)
{
    const quint16 blockAlign = quint16((info.bitsPerSample / 8) * info.channels);
    const auto pcmBytes = quint32(info.pcm.size());
    QByteArray out(kWavHeaderBytes, Qt::Uninitialized);
    char* h = out.data();
    memcpy(h, "RIFF", 4);
    putU32(h + 4, pcmBytes + 36);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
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

std::optional<WavInfo> parseWav(const QByteArray& bytes, QString* error)
{
    const qint64 size = bytes.size();
    if (size < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return wavFailure(error, QStringLiteral("不是 WAV（缺 RIFF/WAVE 头）"));
    if (size <= 19)
        return wavFailure(error, QStringLiteral("没有 data 块"));

    WavInfo info;
    bool haveFmt = false;
    qint64 pos = 12;
    while (size - pos >= 8) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 chunkSize = readU32(bytes, pos + 4);
        const qint64 body = pos + 8;
        if (id == "fmt ") {
            if (chunkSize < 16 || body + 16 > size)
                return wavFailure(error, QStringLiteral("fmt 块不完整"));
            const quint16 tag = readU16(bytes, body);
            if (tag != 1)
                return wavFailure(error, QStringLiteral("不是 PCM 编码（format=%1）").arg(tag));
            info.channels = readU16(bytes, body + 2);
            const quint32 rate = readU32(bytes, body + 4);
            info.sampleRate = rate > quint32(INT_MAX) ? -1 : int(rate); // refused below
            info.bitsPerSample = readU16(bytes, body + 14);
            haveFmt = true;
        } else if (id == "data") {
            if (!haveFmt)
                return wavFailure(error, QStringLiteral("data 块出现在 fmt 之前"));
            const qint64 remaining = size - body;
            qint64 length = remaining;
            if (chunkSize != 0 && chunkSize != 0xFFFFFFFFu)
                length = qMin<qint64>(chunkSize, remaining);
            info.pcm = bytes.mid(body, length);
            if (info.channels <= 0 || info.sampleRate <= 0 || info.bitsPerSample <= 0 || info.bitsPerSample % 8 != 0)
                return wavFailure(error, QStringLiteral("fmt 参数异常"));
            return info;
        }
        pos = body + qint64(chunkSize) + (chunkSize & 1);
    }
    return wavFailure(error, QStringLiteral("没有 data 块"));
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
