#pragma once

#include "style/SubtitleSources.h"

#include <QList>
#include <QString>

#include <functional>

class QObject;

namespace orvanta::mcp
{

// One library recording to transcribe for a style analysis.
struct StyleTranscribeJob {
    int workId = 0; // the recording's database id
    QString path; // its video file
    qint64 durationMs = 0;
};

struct StyleTranscribeOutcome {
    int workId = 0;
    bool ok = false; // at least one cue came back
    QString error; // the batch item's message, or why nothing was started
    QList<services::style::Cue> cues; // the recording's subtitle lines in start order
};

// Cloud recognition of library recordings for the style analysis, as four callables that
// share one private batch recognition service. GUI thread.
struct StyleTranscriber {
    std::function<QString()> availability; // empty when a transcription can start now
    std::function<double()> ratePerHourYuan; // of the configured engine
    std::function<QString()> engineName;
    // `done` is called exactly once: at once when nothing can start, else after the batch.
    std::function<void(const QList<StyleTranscribeJob>&, std::function<void(const QList<StyleTranscribeOutcome>&)>)>
        transcribe;
};

} // namespace orvanta::mcp

namespace orvanta
{

// The batch service is a child of `parent` and ends with it; a member called after that
// answers "识别服务已关闭" (availability) or "识别正忙（上一批还在跑）" (every outcome).
mcp::StyleTranscriber makeStyleTranscriber(QObject* parent);

} // namespace orvanta
