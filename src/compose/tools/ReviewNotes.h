#pragma once

#include "tutorial/TutorialModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace orvanta::services::tutorial
{
class TutorialStore;
}

// The user's verdict on one composed tutorial video, kept in "review.json" in the tutorial's
// folder, one entry per composed work (keyed by its id in the works library). Plain functions on
// the caller's thread; the review page and the tools call them inside the tutorial's order
// (runInTutorialOrder), off the GUI thread. Every write rewrites the whole file atomically.
namespace orvanta::services::compose
{

enum class ReviewReason { Pic = 0, Say = 1, Slow = 2 };

struct ReviewMark {
    QString step;
    ReviewReason reason = ReviewReason::Pic;
    QString note;
    QString markedAt;
};

struct SubtitleEdit {
    int index = 0; // 1-based cue number in the composed video's subtitles
    QString text;
};

struct ReviewNotes {
    int workId = 0;
    QList<ReviewMark> marks;
    QList<SubtitleEdit> subtitleEdits;
    QString problem; // why "review.json" could not be read (then the lists are empty); empty when it could
};

struct CueStep {
    QString stepId;
    bool estimated = false; // found by counting narration lines, not read from the build record
};

// "pic", "say", "slow"; "pic" for any other value.
QString reviewReasonKey(ReviewReason reason);
// "画面出错", "口播不对", "太慢"; "画面出错" for any other value.
QString reviewReasonLabel(ReviewReason reason);
// The reason whose key equals `key` exactly, or none.
std::optional<ReviewReason> reviewReasonFromKey(const QString& key);

// A damaged "review.json" is kept aside as "review.json.broken-<stamp>" before a write replaces it.
// The notes of one work; a missing or damaged file reads as empty notes, one that cannot be read
// (a FIFO, a folder, a link) as empty notes with `problem` set. A write beside a file that cannot
// be read fails with the reason and changes nothing.
ReviewNotes loadReviewNotes(const QString& tutorialDir, int workId);

// Records (replaces) the step's mark and sets a voiced or recorded step to "needs_retake".
bool markStepForRetake(const tutorial::TutorialStore& store, const QString& tutorialId, int workId,
    const QString& stepId, ReviewReason reason, const QString& note, QString* error = nullptr);
// Removes the step's mark; a step in "needs_retake" gets its settled status back.
bool clearStepMark(const tutorial::TutorialStore& store, const QString& tutorialId, int workId, const QString& stepId,
    QString* error = nullptr);
// Records (replaces) the corrected text of cue `index`.
bool setSubtitleEdit(const QString& tutorialDir, int workId, int index, const QString& text, QString* error = nullptr);

// The step a subtitle cue of the work belongs to: from the work's build record, else estimated
// from the narration lines.
std::optional<CueStep> stepForCue(const tutorial::Tutorial& tutorial, int workId, int cueNumber);
// Step-by-step instructions for an AI client; empty without marks and edits.
QString instructionText(const tutorial::Tutorial& tutorial, int workId, const ReviewNotes& notes);
// The result of the tool "review_notes_get"; "warning" carries the notes' problem.
QJsonObject reviewNotesJson(const tutorial::Tutorial& tutorial, const ReviewNotes& notes);

} // namespace orvanta::services::compose
