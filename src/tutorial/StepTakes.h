#pragma once

#include "tutorial/TutorialModel.h"

#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>

// The takes of a step: separate recordings of the same step in its `takes` array, at most one
// of them active (the one compose uses). Pure transformations of a step value; the caller
// loads and saves the tutorial, sets the status and deletes pruned files
// (TutorialStore::removeTakeFiles). Functions that edit takes never change `status`.
//
// Take keys: "take_id" (step id + "_t" + number), "path" ("takes/<take id>.mp4"), "video_ms",
// "created_at", "active"; "first_frame_epoch_ms"; "content_start_epoch_ms" with "lead_ms";
// "unvoiced" or "voice_ms" with "aligned" and "aligned_by" ("window" or "legacy"); a failed take
// has "interrupted" and "reason"; "stale" and "needs_revoice" mark invalidated takes. Unknown keys
// are carried along. The step key "take_seq" (in the step's `extra`) holds the highest take
// number ever stored, so numbers are never reused after pruning.
namespace orvanta::services::tutorial
{

// Video kept after the lead at the least.
inline constexpr qint64 kLeadReserveMs = 500;
// Bounds of the number of takes kept per step.
inline constexpr int kMinKeepTakes = 1;
inline constexpr int kMaxKeepTakes = 20;

// Whether a take will compose without a warning. For takes without a content start: a shorter
// take is aligned when the narration is at most 1000 ms longer; a longer one when
// narration × 1.5 ≥ take (fixed, whatever a job's speed-up limit).
bool isAlignedForCompose(qint64 takeMs, qint64 voiceMs);
// For takes with a content start: aligned when the narration is at most 1000 ms longer.
bool isAlignedForComposeWindow(qint64 takeMs, qint64 voiceMs);
// isAlignedForCompose.
bool isAligned(qint64 videoMs, qint64 voiceMs);
// {aligned, "window"} by the time-window rule in window mode, else {aligned, "legacy"}.
QPair<bool, QString> alignTake(qint64 contentMs, qint64 voiceMs, bool windowMode);
// max(0, videoMs − 500).
qint64 maxLeadMs(qint64 videoMs);
// contentStart − firstFrame within 0..maxLeadMs(videoMs); 0 when the first frame is unknown
// (negative) or the video is shorter than 1 ms.
qint64 clampLeadMs(qint64 contentStartEpochMs, qint64 firstFrameEpochMs, qint64 videoMs);
bool takeHasContentStart(const QJsonObject& take);
// "video_ms" − "lead_ms" within 0..max(0, "video_ms").
qint64 takeContentMs(const QJsonObject& take);
// The first active take, or an empty object.
QJsonObject activeTake(const TutorialStep& step);
// The first take whose "take_id" equals `takeId`, or an empty object.
QJsonObject findTake(const TutorialStep& step, const QString& takeId);
// NeedsVoice without a voice; Recorded with an active take that is not stale; else Voiced.
StepStatus settledStatus(const TutorialStep& step);
// step id + "_t" + (the highest number of any take id or "take_seq") + 1; empty when that
// number would pass the int range (a hand-edited "take_seq").
QString nextTakeId(const TutorialStep& step);
// Books a take file that no record names (the program ended during its take) as an inactive
// interrupted take with the reason "orphaned", so its id is not handed out again. Returns the
// pruned "path"s, as addTake.
QStringList bookOrphanTake(TutorialStep& step, const QString& takeId, int keep);
// Appends `take` (deactivating the others when it is active), advances "take_seq" and prunes
// the oldest non-active takes down to `keep` (clamped to 1..20). Returns the pruned "path"s.
QStringList addTake(TutorialStep& step, const QJsonObject& take, int keep);
// Makes the take active. Refuses an unknown, stale or interrupted take with a message and
// changes nothing then.
bool selectTake(TutorialStep& step, const QString& takeId, QString* message = nullptr);
// After a narration change: every take becomes stale and inactive. Returns how many were
// not stale before.
int markTakesStale(TutorialStep& step);
// After a voice change: every take that is not stale waits for re-alignment. Returns their number.
int markTakesNeedRevoice(TutorialStep& step);
// After a new narration of `voiceMs`: re-aligns the takes that waited for it. Returns their number.
int applyRevoice(TutorialStep& step, qint64 voiceMs);

} // namespace orvanta::services::tutorial
