#pragma once

// The private record of one compose job; shared by the files of ComposeService only.

#include "compose/ComposeService.h"

#include <QElapsedTimer>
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
    QString stage;
    int percent = 0;
    bool cancelled = false;
    QPointer<QProcess> process; // the run in progress; null between runs
    QElapsedTimer elapsed;
    QSet<QString> encoders;
    QSet<QString> filters;
    QStringList usableEncoders;
    int encoderIndex = 0;
    bool burnEffective = true;
    QList<qint64> staticTailMs;
    QList<StepPlan> plans;
    Timeline timeline;
    QList<Cue> cues;
    QList<ChapterItem> chapterItems;
    QStringList warnings;
    int doneFrames = 0;
};

// Writes `text` as UTF-8 without a byte-order mark, whole or not at all.
bool writeText(const QString& path, const QString& text);
bool writeBytes(const QString& path, const QByteArray& bytes);

// The name of step `index` in warnings: its id, or "第 N 步".
QString stepLabel(const ComposeStepInput& step, int index);
// "seg_000" … for work files; at least three digits.
QString segmentName(int index, const char* suffix);

} // namespace orvanta::services::compose
