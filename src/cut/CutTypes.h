#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace orvanta::services::cut
{

// The records the cut detectors, the refiner, the retake detector and the plan layout hand each
// other. Times are milliseconds from the start of the recording.

// One proposed cut of [startMs, endMs); empty when endMs is not above startMs.
struct RawCut {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString reason; // becomes the decision row's reason
    double confidence = 1.0; // 0 to 1
    bool manual = false; // the user asked for it: never split as a silence, its reason wins a merge
    bool suggested = false; // a proposal to confirm: laid only where no firm cut lies, stored unaccepted
};

// One recognised word with its timing.
struct WordSpan {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    QString punctuation; // what the recogniser put after the word; empty when none
};

// A subtitle line as the detectors see it.
struct SubtitleLine {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text; // the edited text when there is one, else the recognised text
    QList<WordSpan> words; // in stored order; empty without word timings
};

} // namespace orvanta::services::cut

Q_DECLARE_METATYPE(orvanta::services::cut::RawCut)
