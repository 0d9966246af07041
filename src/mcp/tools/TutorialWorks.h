#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvanta::mcp
{

struct TutorialWorkChapter {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString title;
};

// A composed tutorial video, as compose reports it.
struct TutorialWorkInfo {
    QString path; // any separators, absolute or relative
    QString title;
    qint64 durationMs = 0;
    QString encoder;
    QList<TutorialWorkChapter> chapters; // one per step, in playing order
};

// Stores the video as a work (capture mode "tutorial") with one chapter row per chapter
// (provider "tutorial"). No value with "写录制库失败" when the row cannot be stored (a path that is
// already a work included); the id with "写章节失败" when not every chapter was stored. `error`
// may be null and is left untouched on success. GUI thread.
std::optional<int> registerTutorialWork(const TutorialWorkInfo& info, QString* error);

} // namespace orvanta::mcp
