#pragma once

// The private record of one compose job; shared by the files of ComposeService only.

#include "compose/ComposeService.h"
#include "fs/FolderMark.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStringList>

namespace orvanta::services::compose
{

struct ComposeService::Job {
    QString jobId;
    // Copies of the request.
    QString tutorialId;
    QString title;
    QString buildDir;
    QList<ComposeStepInput> steps;
    bool burnSubtitles = true;
    bool softSubtitles = true;
    bool chapters = true;
    qint64 headMs = 1500;
    qint64 tailMs = -1;
    SubtitleStyle subtitleStyle;
    QString padMode;
    QString padColor;
    Policy policy;

    QString ffmpegPath;
    QString workDir;
    fs::FolderMark workMark; // held while the job owns its work folder: sweeps leave it alone
    QString stage;
    int percent = 0;
    bool cancelled = false;
    bool ended = false; // no stage goes on; its work folder is going
    QList<QPointer<QProcess>> processes; // the runs in progress
    // Analysis and segment runs go side by side, each with its share of the processor threads.
    int parallelRuns = 1;
    int threadsPerRun = 1;
    QElapsedTimer elapsed;
    QSet<QString> encoders;
    QSet<QString> filters;
    QStringList usableEncoders;
    int encoderIndex = 0;
    bool burnEffective = true;
    QList<qint64> staticTailMs;
    int nextAnalysis = 0; // the first step not yet looked at by the analysis
    int analysesRunning = 0;
    bool analysisFiltersChecked = false;
    QSet<int> failedAnalyses;
    QList<StepPlan> plans;
    Timeline timeline;
    QList<Cue> cues;
    QList<ChapterItem> chapterItems;
    QStringList warnings;
    qint64 doneFrames = 0; // frames of the finished segments
    int nextSegment = 0;
    QHash<int, qint64> segmentFrames; // step index of each running segment → frames written so far
    bool encoderConfirmed = false; // the first segment has written frames with the current encoder
};

// Gives a run its share of the threads: "-filter_complex_threads" and "-threads" before "-i"
// for the filter graph and the decoder and, for a run that encodes, "-threads" before the output
// (the last argument) for the encoder.
QStringList withThreadLimit(QStringList args, int threads, bool encodes);

// Writes `text` as UTF-8 without a byte-order mark, whole or not at all.
bool writeText(const QString& path, const QString& text);
bool writeBytes(const QString& path, const QByteArray& bytes);

// The pool order of the file work of one work folder: its writes, then its removal.
QString workFolderOrder(const QString& workDir);

// The name of step `index` in warnings: its id, or "第 N 步".
QString stepLabel(const ComposeStepInput& step, int index);
// "seg_000" … for work files; at least three digits.
QString segmentName(int index, const char* suffix);

} // namespace orvanta::services::compose
