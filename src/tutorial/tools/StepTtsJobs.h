#pragma once

#include "speech/TtsCredentialStore.h"
#include "speech/VolcTtsClient.h"
#include "tutorial/tools/TutorialToolKit.h"

#include <optional>

// The file work of a step_tts run. Each function is one job of the tutorial's order on the
// thread pool: it loads "tutorial.json" itself, saves what it changed before it returns, and
// touches nothing but its arguments.
namespace orvanta::mcp::tutorialtools
{

// What the checks before a run found: the refusal, or the steps to voice and the voice.
struct TtsPlan {
    std::optional<ToolReply> refusal;
    QStringList stepIds;
    services::tts::VolcTtsParams params;
    QString voiceSource; // "tutorial", "style", "env", "settings" or "default"
    QJsonValue style = QJsonValue::Null;
};

// What a job did for one step of a run.
struct TtsStepOutcome {
    enum class Kind { Voiced, Failed, Synthesize };
    Kind kind = Kind::Failed;
    // Failed: the run's "failed" entry; with `announce` a tts_failed event names the reason.
    QString reason;
    QString message;
    bool announce = false;
    // Voiced: what "results" and step_voiced report of the stored voice.
    qint64 voiceMs = 0;
    int chars = 0;
    bool cached = false;
    QString path; // absolute, native separators
    bool wordTiming = false;
    // Synthesize: the narration to send and the voice file it will make.
    QString narration;
    QString key;
    QString relPath;
};

// The call's checks in their order: the tutorial, the steps asked for, the client, the
// credentials, then each step's narration and voice target and the size of the whole call.
TtsPlan planTts(const TutorialStore& store, const QJsonObject& args, const services::tts::VolcCredentials& credentials,
    bool hasClient, bool keyringAnswered);
// One step as it is now: gone or silent (failed), a voice of its narration already stored
// (given to the step at once: voiced, cached), no safe place for its voice (failed), or one to
// synthesize.
TtsStepOutcome lookUpTtsStep(const TutorialStore& store, const QString& tutorialId, const QString& stepId,
    const services::tts::VolcTtsParams& params);
// Writes a synthesized voice, then gives it to the step of the tutorial as it is now, and only
// while the step still has the narration the voice was made from.
TtsStepOutcome storeTtsVoice(const TutorialStore& store, const QString& tutorialId, const QString& stepId,
    const QString& key, const QString& relPath, const services::tts::VolcTtsParams& params,
    const services::tts::TtsResult& result);

} // namespace orvanta::mcp::tutorialtools
