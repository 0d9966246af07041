#pragma once

#include "cut/ExportSource.h"
#include "database/Subtitle.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace orvanta::services::cutexport
{

// How cuts are made: picture copied from keyframes, or re-encoded and exact to the frame.
enum class CutPrecision : int { KeyframeLossless = 0, SmartReencode = 1 };

enum class SubtitleEmbed : int { None = 0, Soft = 1, BurnIn = 2 };

enum class OutputFormat : int { Mp4 = 0, Mkv = 1, WebM = 2 };

// What the user asks of one export.
struct ExportRequest {
    QString sourcePath; // never written
    QList<cut::KeepSegment> keepSegments;
    CutPrecision precision = CutPrecision::SmartReencode;
    SubtitleEmbed subtitleEmbed = SubtitleEmbed::None;
    bool sidecarSrt = false;
    QString sidecarPath; // empty: beside the output with the extension ".srt"
    QList<database::Subtitle> subtitles; // source milliseconds
    OutputFormat format = OutputFormat::Mp4;
    QString outputPath;
    int videoKbps = 0; // <= 0: derived from the source
    int audioKbps = 128; // <= 0: 128
};

// A kept segment as it will be cut, in source microseconds on the frame (or keyframe) grid.
struct EffectiveSegment {
    qint64 startUs = 0;
    qint64 endUs = 0;
    int frames = 0;
};

// One ffmpeg run of a plan. A Segment step writes one piece of the output: with re-encoding a
// chunk of consecutive kept segments joined in one filter graph, with copying one segment.
struct PlanStep {
    enum Kind : int { Segment = 0, Concat = 1 };
    Kind kind = Segment;
    int segmentIndex = 0; // the piece's index (Segment), 0 (Concat)
    int segmentCount = 0; // pieces of the plan
    QStringList args; // without the program
    qint64 durationUs = 0; // what the run must write
    qint64 frames = -1; // video frames the run must write; -1: judged by its duration alone
    // A copied piece: the file (in the work folder) its pictures are copied to before the run,
    // which joins them with the sound.
    QString picturesFile;
    // The times the pictures of the written piece must have, from its first one, in presentation
    // order: read back from the piece after its run.
    QList<qint64> picturesUs;
    double weight = 0; // share of the whole export; a plan's weights add up to 1
};

struct ExportPlan {
    bool ok = false;
    QString error;
    QStringList warnings;
    QList<EffectiveSegment> segments;
    QList<database::Subtitle> subtitles; // on the output timeline
    QList<PlanStep> steps; // Segment steps, then one Concat step
    QList<std::pair<QString, QByteArray>> files; // work-folder file name → bytes, in writing order
    qint64 outputDurationUs = 0;
    int videoKbps = 0; // SmartReencode only
    QString videoEncoder; // SmartReencode only
    int lanes = 1; // Segment steps that may run at once
};

// Parser state of ffmpeg's "-progress" lines for the running step.
struct ProgressState {
    qint64 outTimeUs = -1;
    qint64 frames = -1;
    bool ended = false;
};

struct SupportCheck {
    bool ok = false;
    QString message; // user text when not ok
};

struct ExportEstimate {
    bool ok = false;
    QString error;
    qint64 durationMs = 0;
    qint64 bytes = 0;
};

} // namespace orvanta::services::cutexport
