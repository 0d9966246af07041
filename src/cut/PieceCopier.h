#pragma once

#include "cut/ExportTypes.h"
#include "cut/MediaProbe.h"

#include <QString>

#include <atomic>

namespace orvanta::services::cutexport
{

struct PieceCopy {
    bool ok = false;
    int written = 0; // pictures written
    QString error; // user text when not ok
};

// Copies the pictures of one kept segment of a source's video stream, packet for packet, into a
// Matroska file of its own: from the segment's keyframe to its end, by presentation time, so an
// open GOP's keyframe leaves out the pictures shown before it and a seek that lands elsewhere
// changes nothing. Any thread; reads the source through the file protocol only.
class PieceCopier
{
public:
    static PieceCopy copyPictures(const QString& sourcePath, const SourceInfo& source, const EffectiveSegment& segment,
        const QString& outputPath, const std::atomic<bool>* cancelled = nullptr);
};

} // namespace orvanta::services::cutexport
