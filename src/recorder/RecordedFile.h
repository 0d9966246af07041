#pragma once

#include <QString>

namespace orvanta::services::encode {

// What a recording's file holds, read back from the disk: after a failed write cut it back, and
// for a file a crash or a kill left behind. Plain functions for any thread; they read the file,
// so keep them off the GUI thread for anything but a short file.

// The end of the last movie fragment that stands whole in a fragmented MP4 open at `fd` of
// `size` bytes: the top-level boxes are walked from the start, and a fragment counts once its
// "moof" and the "mdat" after it both end inside the file (the header, "ftyp" and "moov", counts
// as whole too). -1 when the file does not start as such an MP4 (no "moov" before a box that
// breaks off).
qint64 wholeFragmentsEnd(int fd, qint64 size);

struct RecordedLength {
    bool readable = false;   // FFmpeg opened the file and read its streams
    qint64 lengthMs = 0;     // from the first packet's start to the last one's end, any stream
    qint64 videoPackets = 0; // pictures in it
};

// Reads every packet of the file open at `fd` (through /proc/self/fd, so the very file the
// descriptor names, whatever stands at its path now) and says how long it is.
RecordedLength measureRecordedLength(int fd);

}  // namespace orvanta::services::encode
