#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The records of compose: planning (policy, step sources, plans, timeline), subtitles and
// chapters, and what crosses the boundary of ComposeService (request, result, job listing).
// Plain values; every frame number is on the fixed 30 frames-per-second timeline, counted in
// 64 bits (times come from files a person may have edited).
namespace orvanta::services::compose
{

// How takes may be fitted to their narrations in one job.
struct Policy {
    double maxSpeedup = 1.5; // highest playback speed-up of a take (1.0 = never)
    int gapFrames = 8; // still frames between the content of two steps
    bool trimStaticTail = true; // the still tail of a take may be cut off
};

// What planning knows about one step's take.
struct StepSource {
    qint64 takeMs = 0; // duration of the whole take file
    qint64 leadMs = 0; // where the step's content starts in the file; 0 or less: none
    qint64 staticTailMs = -1; // where the picture stops changing in the file; -1 unknown
    bool window = false; // the content start is known: plan by the time window
};

// How one step's take is fitted to its narration.
struct StepPlan {
    qint64 takeMs = 0; // take duration after the lead was cut off
    qint64 voiceMs = 0;
    qint64 staticTailMs = 0; // still-tail start from the content start; -1 when not used
    qint64 usedMs = 0; // how much of the take, from the content start, is used
    qint64 leadMs = 0; // how much of the start of the take file is skipped
    double speed = 1.0;
    qint64 frames = 0; // frames of the step's content in the video
    qint64 freezeFrames = 0; // of those, frames that repeat the take's last picture
    QString warning;
    QString rule; // "exact", "freeze", "speed", "trim", "trim_speed", "too_long", "window", ...
    bool window = false;
};

// One step's place on the timeline, in frames.
struct StepSlot {
    qint64 contentStartFrame = 0;
    qint64 contentFrames = 0;
    qint64 slotFrames = 0; // head (first step) + content + gap or tail
    qint64 startFrame = 0;
};

struct Timeline {
    qint64 headFrames = 0;
    qint64 tailFrames = 0;
    qint64 gapFrames = 0;
    QList<StepSlot> stepSlots; // one per step ("slots" is a Qt keyword)
    qint64 totalFrames = 0;
};

// One timed unit of a narration as the speech synthesis reported it, relative to its start.
struct WordTiming {
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// One subtitle line on the video's timeline.
struct Cue {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    int step = 0; // index of its step, from 0
};

struct ChapterItem {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString title;
};

// Overrides of the burned-in subtitle look (pixels of the 1920×1080 picture).
struct SubtitleStyle {
    int fontPx = 0; // 0 or less: default
    double outlinePx = -1.0; // below 0: default
    QString position; // "top", "middle", anything else bottom
};

// What one segment run needs.
struct SegmentArgs {
    QString input; // the take file
    StepPlan plan;
    qint64 headFrames = 0; // the timeline's head for the first step, else 0
    qint64 slotFrames = 0;
    QString subtitlePath; // relative to the work folder; empty for none
    QString encoder;
    QString output; // relative to the work folder
    SubtitleStyle style;
    QString padMode; // "blur", "color", anything else black
    QString padColor; // "#RRGGBB" for "color"
};

// One step of a compose request.
struct ComposeStepInput {
    QString id; // labels the step in warnings ("第 N 步" when empty)
    QString title; // chapter title
    QString narration;
    QString videoPath; // the chosen take
    QString voicePath; // the narration, a PCM WAV
    qint64 takeMs = 0;
    qint64 leadMs = 0;
    bool window = false;
    qint64 voiceMs = 0;
    QList<WordTiming> words;
};

struct ComposeRequest {
    QString tutorialId;
    QString title;
    QString buildDir; // receives the outputs; the work folder is made inside it
    QList<ComposeStepInput> steps;
    bool burnSubtitles = true;
    bool softSubtitles = true;
    bool chapters = true;
    qint64 headMs = 1500;
    qint64 tailMs = -1; // negative: as headMs
    SubtitleStyle subtitleStyle;
    QString padMode;
    QString padColor;
    Policy policy;
};

struct ComposeResult {
    QString path;
    QString srtPath; // empty when no soft subtitles were asked for
    QString chaptersPath; // empty when no chapters were asked for
    qint64 durationMs = 0;
    QString encoder;
    QList<StepPlan> plans;
    Timeline timeline;
    QList<Cue> cues;
    QList<ChapterItem> chapters;
    QStringList warnings;
    qint64 elapsedMs = 0;
};

struct ComposeJobInfo {
    QString jobId;
    QString tutorialId;
    QString stage;
    int percent = 0;
};

} // namespace orvanta::services::compose

Q_DECLARE_METATYPE(orvanta::services::compose::ComposeResult)
