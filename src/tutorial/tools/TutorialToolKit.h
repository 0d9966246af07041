#pragma once

#include "mcp/server/McpToolTypes.h"
#include "fs/SafeRemove.h"
#include "tutorial/TutorialStore.h"
#include "tutorial/tools/TutorialTools.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What the tutorial tools share: their state, reply shapes, busy rules, path, narration and
// voice checks, the JSON of one step and the way their file work is run. Internal to the
// tutorial tools library. `Shared` and the handlers live on the GUI thread; what a handler does
// to a tutorial's files runs on the thread pool in that tutorial's order (answerInOrder), on
// plain values copied out of `Shared` first.
namespace orvanta::mcp::tutorialtools
{

using services::tutorial::LoadError;
using services::tutorial::StepStatus;
using services::tutorial::Tutorial;
using services::tutorial::TutorialStep;
using services::tutorial::TutorialStore;
using services::tutorial::VoiceSettings;

inline constexpr int kMaxNarration = 1000;
// Titles, audience, action hints, expected views and the source, licence and note of an asset.
inline constexpr int kMaxFieldText = 2000;
inline constexpr int kMaxSteps = 200;

// One per registration; every handler and every running step_tts holds it.
struct Shared {
    TutorialToolDeps deps;
    QSet<QString> ttsActive; // tutorials with a step_tts call in progress, from its checks to its reply
    QSet<QString> assetActive; // tutorials with a tutorial_add_asset call in progress

    TutorialStore store() const { return TutorialStore(deps.tutorialsRoot()); }
};
using SharedPtr = std::shared_ptr<Shared>;

// ---- replies ----
ToolReply invalid(const QString& text);
ToolReply notFound(const QString& text);
ToolReply failed(const QString& text); // code error
ToolReply busy(const QString& text);
// notfound for NotFound (also an invalid id), error otherwise.
ToolReply loadFailure(LoadError error, const QString& text);
// "unsafe_path — <label>：<path> <why>，已拒绝，什么都没动", with why the path was refused.
ToolReply unsafeReply(const fs::UnsafeComponent& unsafe, const QString& label);

// ---- file work in a tutorial's order ----
// What a tool's job hands back to the GUI thread: its reply and the events to publish first.
struct JobOutcome {
    ToolReply reply;
    QList<QPair<QString, QJsonObject>> events;
};
// Runs `job` on the thread pool in the order of `key` (a tutorial id; the tutorials root for a
// tutorial that has no id yet); back on the GUI thread publishes its events, runs `settle` when
// set, and answers `done`. The job may touch only the values it captured.
void answerInOrder(const SharedPtr& shared, const QString& key, std::function<JobOutcome()> job, ToolReplyFn done,
    std::function<void()> settle = {});

// ---- busy rules ----
// tts_in_progress, asset_in_progress, step_recording_in_progress or compose_in_progress; empty
// when free.
QString busyReason(const Shared& shared, const QString& tutorialId);

// ---- paths ----
QString libraryRootOf(const TutorialStore& store);
// Safe when `path` lies inside the works library with no link on the way; else the culprit
// and why.
fs::UnsafeComponent unsafeIn(const TutorialStore& store, const QString& path);
// Why `unsafe` was refused, in the works library's words ("不在作品库内", "是符号链接", ...).
QString unsafeReason(const fs::UnsafeComponent& unsafe);
// A relative path naming an existing regular file inside `tutorialDir`, reached through no
// link (case-sensitive containment). Sets `absolutePath` only on success.
bool safeTutorialFile(const QString& tutorialDir, const QString& relativePath, QString* absolutePath);

// ---- narration and voice ----
// Code points of the trimmed text.
int narrationLength(const QString& text);
// The narration_too_long text, empty when the narration fits.
QString narrationTooLong(const QString& label, const QString& narration);
// "<label>_too_long — <label> 有 N 字，超过上限 2000 字" when the trimmed text has more than
// kMaxFieldText code points; empty when it fits.
QString fieldTooLong(const QString& label, const QString& text);
// Applies a "voice" argument; empty on success, else the error text.
QString readVoice(const QJsonValue& value, VoiceSettings& voice);

// ---- steps ----
QJsonArray needsOf(StepStatus status);
QJsonObject stepJson(const TutorialStore& store, const Tutorial& tutorial, const TutorialStep& step);

// ---- asset lists ----
QStringList stringArray(const QJsonValue& value, bool* ok);
// Empty on success (refs normalised), else the asset_not_found text (refs untouched).
QString normalizeAssetRefs(const QString& tutorialDir, QStringList& refs);

// ---- trash ----
QString trashDir(const QString& root);
QString detachedWorksDir(const QString& root);
bool inTrash(const TutorialStore& store, const QString& id);
QString trashMetaPath(const TutorialStore& store, const QString& id);

// ---- handlers ----
// Each answers `done` once: at once when the call is refused on its arguments or a busy rule,
// else when its job in the tutorial's order is done.
void tutorialCreate(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done);
// The two reads: plain functions of the store, run on the thread pool (tutorial.json files are up
// to 32 MiB each).
ToolReply tutorialGet(const TutorialStore& store, const QJsonObject& args);
ToolReply tutorialList(const TutorialStore& store, const QJsonObject& args);
void tutorialAddAsset(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done);
void tutorialRemoveAsset(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done);
void tutorialDelete(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done);
void tutorialRestore(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done);
void tutorialUpdateStep(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done);
void tutorialSetVoice(const SharedPtr& shared, const QJsonObject& args, ToolReplyFn done);
void stepTts(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done);

} // namespace orvanta::mcp::tutorialtools
