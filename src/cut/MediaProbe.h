#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>

namespace orvanta::services::cutexport
{

// What the export needs to know of a source video. The other fields mean something only when ok
// is true (fileSize is set as soon as the file exists).
struct SourceInfo {
    bool ok = false;
    QString error; // why the probe failed (user text)
    qint64 durationUs = 0; // 0 when the container has none
    qint64 fileSize = 0;
    qint64 bitRate = 0; // container bit rate in bit/s; 0 when unknown
    // The frame grid: the container's base rate where the stream's timestamps sit on it and frames
    // are missing (a variable-rate source, e.g. a recording after a stall), else the average rate.
    int frameRateNum = 0;
    int frameRateDen = 1;
    QString videoCodec; // FFmpeg's short codec name, e.g. "h264"
    int width = 0;
    int height = 0;
    bool hasAudio = false;
    QString audioCodec; // FFmpeg's short codec name; empty without sound
    // Times are what a player shows: relative to the first picture shown (edit lists applied),
    // which lies `originUs` after the container's start, where ffmpeg's "-ss" counts from.
    qint64 originUs = 0;
    QList<qint64> keyframesUs; // where a copy can start: shown keyframes, ascending, no duplicates
    QList<qint64> framesUs; // every picture shown, in presentation order
    // Keyframes of an open GOP: pictures shown before them are decoded after them from the GOP
    // before, so a copy that starts there decodes with errors.
    QList<qint64> openKeyframesUs;
    // With reordered frames only: the ends a copy can stop at, where the pictures shown before it
    // are exactly the packets read before them in decode order (the end of the last one included).
    QList<qint64> cleanEndsUs;
    // Whether a seek lands where the index says. Only MP4/MOV and Matroska/WebM keep an index of
    // every keyframe's time; other containers (MPEG-TS and -PS, FLV, AVI) seek by bytes or by a
    // partial index and may land elsewhere, so their runs decode from the file's start.
    bool seeksExactly = true;
    // Whether every video packet carries its presentation time. AVI and MPEG-PS leave it out on
    // reference pictures; the probe then infers it as a decoder shows them, but a copy cannot be
    // checked packet by packet.
    bool packetTimesKnown = true;
    // Where the video's timestamps start again from an earlier time (files joined end to end, as
    // cat does with MPEG-TS recordings), in µs of the pictures before it; -1 when they never do.
    qint64 timestampsRestartUs = -1;
    // The display matrix's rotation in degrees (0, 90, 180 or 270, counterclockwise as FFmpeg's
    // display matrix counts it): a phone held upright writes its pictures on their side and this.
    int rotation = 0;
    // The display matrix mirrors the pictures as well (a flip, on its own or with a turn): a
    // re-encode shows them as a player does, a copy could only carry the turn.
    bool mirrored = false;
    // The streams a run maps: their indexes in the container, -1 when there is none.
    int videoStreamIndex = -1;
    int audioStreamIndex = -1;
    bool reordered = false; // B-frames: decode order differs from display order
    // With reordered frames only: for each keyframe, the number of video packets before it in
    // decode order, and the packets that play without a gap (all of them unless the file is cut
    // short), so that a copied piece from one keyframe to another or to the end is an exact
    // packet count; and where those packets' pictures end (0 when unknown).
    QList<qint64> keyframePackets;
    qint64 videoPackets = 0;
    qint64 videoEndUs = 0;
    // The file ends before what it states (a damaged packet, a read error, or no picture and no
    // sound near its stated end): it was cut short, and only the pictures it holds are described.
    // Sound that runs on after the last picture, or a start at an offset, is no cut.
    bool cutShort = false;
};

// Describes a video file in process with the FFmpeg libraries. Thread-safe; may read the whole
// file when it has no usable index, so call it on a worker thread.
class MediaProbe
{
public:
    // Once `stop` is set (it must outlive the call) the probe reads no further and fails with
    // "已取消".
    static SourceInfo probe(const QString& path, const std::atomic<bool>* stop = nullptr);
    // The container's duration in microseconds, -1 when the file cannot be read. Reads only the
    // header and the first packets.
    static qint64 durationUs(const QString& path);
    // The presentation times of the pictures a file shows (its first video stream), ascending, in
    // microseconds on the file's own clock; empty when it cannot be read. Reads every packet.
    static QList<qint64> pictureTimesUs(const QString& path);
    // What a player shows of a written file's first video stream: how many pictures (those an edit
    // list hides left out; -1 when the file cannot be read) and whether the first one decodes.
    // Reads every packet and decodes up to the first picture shown.
    struct ShownPictures {
        qint64 count = -1;
        bool firstDecodes = false;
    };
    static ShownPictures shownPictures(const QString& path);
    // How long the file plays: the container's duration, or, when the file is cut short, the end
    // of the last picture or sound it still holds. An MP4's index tells (it names pictures past the
    // end of the file) and only the header is read; other containers keep their stated duration
    // when cut short, so their last packets are read (the last megabytes of Matroska, WebM and
    // MPEG-TS, which find their footing anywhere, the whole file otherwise). -1 when the file
    // cannot be read.
    static qint64 playableUs(const QString& path);
};

} // namespace orvanta::services::cutexport

Q_DECLARE_METATYPE(orvanta::services::cutexport::SourceInfo)
