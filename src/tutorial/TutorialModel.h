#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A tutorial project in memory and its conversion to and from "tutorial.json". Plain values:
// any thread, no shared state.
namespace orvanta::services::tutorial
{

// The only file format this program reads and writes.
inline constexpr int kTutorialSchemaVersion = 1;

// State of one step; stored as its key ("needs_voice", ...).
enum class StepStatus { NeedsVoice = 0, Voiced = 1, Recording = 2, Recorded = 3, NeedsRetake = 4 };

// "needs_voice", "voiced", "recording", "recorded", "needs_retake"; "needs_voice" for any other value.
QString stepStatusKey(StepStatus status);
// "待配音", "已配音", "录制中", "已录", "需重录"; "待配音" for any other value.
QString stepStatusLabel(StepStatus status);
// The status whose key equals `key` exactly; no value otherwise.
std::optional<StepStatus> stepStatusFromKey(const QString& key);

// The speech-synthesis voice of a whole tutorial. An empty voice id means the voice saved in the
// user's speech settings. Ranges are checked by the tutorial tools.
struct VoiceSettings {
    QString voiceId;
    double speed = 1.11;
    double pitch = 1.02;
};

// The synthesized narration of one step.
struct StepVoice {
    QString path; // relative to the tutorial folder: "voice/<step id>.wav"
    qint64 durationMs = 0;
    int chars = 0;
    QString hash; // cache key of the synthesis request
    QString synthesizedAt;
};

struct TutorialStep {
    QString id; // "s1", "s2", ...; never empty, always matches isValidStepId
    QString title;
    QString narration;
    QString actionHint;
    QStringList assets; // "assets/<file name>"
    QString expectedView;
    StepStatus status = StepStatus::NeedsVoice;
    std::optional<StepVoice> voice;
    QJsonArray takes; // one object per take, oldest first (see StepTakes.h)
    QJsonObject extra; // the step object as read; keeps unknown keys and "take_seq"
};

struct Tutorial {
    int schemaVersion = kTutorialSchemaVersion;
    QString id; // also the folder name
    QString title;
    QString audience;
    VoiceSettings voice;
    QList<TutorialStep> steps;
    QString createdBy;
    QString createdAt;
    QString updatedAt;
    QJsonObject extra; // the whole top-level object as read; keeps unknown keys

    // Position of the first step whose id equals `stepId` exactly, or -1.
    int indexOfStep(const QString& stepId) const;
    // The step ids in order, joined by ", ".
    QString stepIdsHint() const;
    // "教程 <id> 没有步骤 <stepId>。现有步骤：<stepIdsHint>", under the id the caller asked for.
    QString unknownStepText(const QString& tutorialId, const QString& stepId) const;
    // The object to store: `extra` with every known key set anew. Unknown keys inside the two
    // "voice" objects are not kept.
    QJsonObject toJson() const;
};

// One step handed to TutorialStore::create.
struct CreateStepInput {
    QString title;
    QString narration;
    QString actionHint;
    QStringList assets;
    QString expectedView;
};

// Input of TutorialStore::create.
struct CreateParams {
    QString title;
    QString audience;
    VoiceSettings voice;
    QList<CreateStepInput> steps;
    QString createdBy;
    QJsonObject extra; // stored at the top level beside the known keys (e.g. "style")
};

// Input of TutorialStore::addAsset.
struct AssetInput {
    QString path; // local file to copy in
    QString source;
    QString license;
    QString note;
    QString addedBy;
    bool replace = false; // replace the asset of the same name instead of adding a second copy
};

// Why a tutorial could not be produced.
enum class LoadError { None = 0, NotFound = 1, Invalid = 2, NewerSchema = 3 };

// Whether a step id read from a file may become part of a file name: letters, digits, "_" and
// "-", starting with a letter or digit, at most 64 characters.
bool isValidStepId(const QString& id);

// The version gate of tutorialFromJson: fails with "缺少 schema_version" when the version is
// missing or below 1. Version 1 is the only format, so nothing is converted yet.
bool migrateTutorialJson(QJsonObject& object, QString* message = nullptr);

// The tutorial stored in `object`, or no value with `error` and `message` set.
std::optional<Tutorial> tutorialFromJson(
    const QJsonObject& object, LoadError* error = nullptr, QString* message = nullptr);

} // namespace orvanta::services::tutorial
