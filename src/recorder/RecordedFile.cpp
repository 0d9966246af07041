/*
 * Reads recordings back through an open descriptor in two independent ways. One walks the MP4 box
 * headers by hand to find where the last complete fragment ends, without parsing any media. The
 * other lets FFmpeg demux the file and derives its length and picture count from the packets.
 * Neither writes to the file.
 */
#include "recorder/RecordedFile.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvanta::services::encode {

namespace {

// pread() may return fewer bytes than asked, so the loop continues from what it has. End of file
// before `count` bytes is a failure, just like a read error. The descriptor's own position does
// not move.
bool readAt(int fd, qint64 at, unsigned char* into, int count)
{
    int got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, into + got, size_t(count - got), off_t(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += int(n);
    }
    return true;
}

// The bytes 00 00 01 08 give 264. `bytes` may be at most 8, or the top ones are shifted out.
quint64 bigEndian(const unsigned char* p, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

struct InputCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

// `whole` moves forward only at points where the file could be cut. Example: "ftyp" ends at 24 and
// "moov" at 800, so whole is 800; a "moof" ends at 1000 and leaves it there; its "mdat" claims
// 4096 bytes in a 4000-byte file, so the walk stops and 800 is returned.
qint64 wholeFragmentsEnd(int fd, qint64 size)
{
    qint64 pos = 0;
    qint64 whole = -1;
    bool moov = false;
    bool moofOpen = false;  // a "moof" whose "mdat" has not come yet
    while (pos + 8 <= size) {
        unsigned char header[16];
        if (!readAt(fd, pos, header, 8))
            break;
        quint64 boxSize = bigEndian(header, 4);
        const QByteArray type(reinterpret_cast<const char*>(header + 4), 4);
        // A size of 1 means the real size is the 64-bit number after the type, which makes the
        // header 16 bytes long.
        if (boxSize == 1) {
            if (pos + 16 > size || !readAt(fd, pos + 8, header + 8, 8))
                break;
            boxSize = bigEndian(header + 8, 8);
        } else if (boxSize == 0) {
            boxSize = quint64(size - pos);  // the box runs to the file's end
        }
        // Comparing with the bytes left, before any addition, keeps `end` inside the file and free
        // of overflow. The minimum of 8 guarantees that the walk advances.
        if (boxSize < 8 || boxSize > quint64(size - pos))
            break;  // breaks off, or not a box at all
        const qint64 end = pos + qint64(boxSize);
        if (type == "moov") {
            moov = true;
            whole = end;
        } else if (type == "moof") {
            if (!moov)
                break;
            moofOpen = true;
        } else if (type == "mdat") {
            if (moofOpen)
                whole = end;
            moofOpen = false;
        } else if (moov && !moofOpen) {
            whole = end;  // "mfra", "free", "sidx" and the like between fragments
        }
        pos = end;
    }
    return moov ? whole : -1;
}

RecordedLength measureRecordedLength(int fd)
{
    RecordedLength result;
    if (fd < 0)
        return result;
    const QByteArray path = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.constData(), nullptr, nullptr) < 0)
        return result;
    // Owned only from here on: when avformat_open_input() fails it frees the context itself.
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return result;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return result;
    // Set before any packet is read, so a file with streams but no packets is readable with length
    // 0.
    result.readable = true;
    // The extremes start crossed, so without a single timestamp lastUs stays below firstUs and the
    // length remains 0.
    qint64 firstUs = std::numeric_limits<qint64>::max();
    qint64 lastUs = std::numeric_limits<qint64>::min();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (at != AV_NOPTS_VALUE) {
            const int64_t length = std::max<int64_t>(packet->duration, 0);
            // Streams count in different time bases, so times are brought to microseconds before
            // they are compared. With a first packet at -21000 and a last end at 5000000, the
            // length is 5000 ms, not 5021.
            firstUs = std::min<qint64>(firstUs, av_rescale_q(at, stream->time_base, AV_TIME_BASE_Q));
            lastUs = std::max<qint64>(lastUs, av_rescale_q(at + length, stream->time_base, AV_TIME_BASE_Q));
        }
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++result.videoPackets;
        av_packet_unref(packet.get());
    }
    // Sound primed before the picture's first instant (an AAC encoder's delay) adds nothing.
    if (lastUs > firstUs)
        result.lengthMs = (lastUs - std::max<qint64>(firstUs, 0)) / 1000;
    return result;
}

}  // namespace orvanta::services::encode
