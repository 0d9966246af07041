/*
 * Turns a call's arguments into a new tutorial on disk. readCreate collects everything into one
 * CreateRequest before the job is queued and stops at the first bad argument, with nothing
 * written. The voice is built in layers: the saved preferences, then the style, then the call's
 * own "voice", each laid over the one before. tutorialCreate then works out where the voice comes
 * from and queues createTutorial, which has the store write the tutorial and makes the reply and
 * the tutorial_created event.
 */
#include "tutorial/tools/TutorialToolKit.h"

#include "speech/TtsVoicePrefs.h"
#include "tutorial/JsonFile.h"

#include <QDir>

namespace orvanta::mcp::tutorialtools
{

using services::tutorial::CreateParams;
using services::tutorial::CreateStepInput;

namespace
{

// A missing key and a value that is not a string both give empty text, so callers need to test for
// empty only.
QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().trimmed();
}

// A creation as its arguments ask for it.
struct CreateRequest {
    CreateParams params;
    QString styleVoice; // the style's voice id, empty when the style names none
    QJsonObject styleSummary;
    std::optional<QString> explicitVoice; // the "voice_id" the call gave, if it gave one
};

// The store's work, in the order of the tutorials root: the folders and the first
// "tutorial.json" written, the reply and the event made.
JobOutcome createTutorial(const TutorialStore& store, const CreateParams& params, const QJsonObject& styleSummary,
    const QJsonObject& origin, const QString& clientName)
{
    QString error;
    const std::optional<Tutorial> created = store.create(params, &error);
    if (!created)
        return { failed(error), {} };

    // Built from what the store returned and not from the request, because the request carries no
    // step ids or statuses.
    QJsonArray summaries;
    for (const TutorialStep& step : created->steps) {
        summaries.append(QJsonObject { { QStringLiteral("id"), step.id }, { QStringLiteral("title"), step.title },
            { QStringLiteral("status"), services::tutorial::stepStatusKey(step.status) } });
    }
    QJsonObject reply {
        { QStringLiteral("tutorial_id"), created->id },
        { QStringLiteral("dir"), QDir::toNativeSeparators(store.dirFor(created->id)) },
        { QStringLiteral("steps"), summaries },
    };
    if (!styleSummary.isEmpty())
        reply.insert(QStringLiteral("style"), styleSummary);
    // The origin's entries land at the top level of the reply. insert overwrites, so an origin key
    // must not share a name with the ones set above.
    for (auto it = origin.begin(); it != origin.end(); ++it)
        reply.insert(it.key(), it.value());
    const QJsonObject event { { QStringLiteral("tutorial_id"), created->id },
        { QStringLiteral("steps"), qint64(created->steps.size()) }, { QStringLiteral("client"), clientName } };
    // The event travels with the successful reply; a failed creation returned earlier with an
    // empty event list.
    return { ToolReply::success(reply), { { QStringLiteral("tutorial_created"), event } } };
}

// Reads a creation's arguments, its style (resolved on the GUI thread) and its voice into
// `request`; empty when they hold, else the text of the invalid reply.
QString readCreate(const Shared& shared, const CallContext& context, const QJsonObject& args, CreateRequest* request)
{
    // These references write straight into the request, so a refusal leaves it partly filled and
    // usable for nothing but being dropped.
    CreateParams& params = request->params;
    QString& styleVoice = request->styleVoice;
    QJsonObject& styleSummary = request->styleSummary;
    params.title = textOf(args, "title");
    if (params.title.isEmpty())
        return QStringLiteral("title 不能为空");
    // toArray gives an empty array for a missing or wrongly typed value, so those cases get the
    // same refusal as an empty list.
    const QJsonArray steps = args.value(QLatin1String("steps")).toArray();
    if (steps.isEmpty())
        return QStringLiteral("steps 至少要有一步");
    // Tested before the loop, so an oversized call is refused without reading its steps.
    if (steps.size() > kMaxSteps)
        return QStringLiteral("steps 最多 %1 步（现在 %2）").arg(kMaxSteps).arg(steps.size());
    params.audience = textOf(args, "audience");
    for (const auto& [label, text] : { std::pair { QStringLiteral("title"), params.title },
             std::pair { QStringLiteral("audience"), params.audience } }) {
        const QString tooLong = fieldTooLong(label, text);
        if (!tooLong.isEmpty())
            return tooLong;
    }
    params.createdBy = context.clientName;

    // The lowest layer of the voice: these values stand unless the style or the call replaces them
    // below.
    const services::tts::TtsVoicePrefs prefs = services::tts::TtsVoicePrefs::load();
    params.voice.voiceId = prefs.voice;
    params.voice.speed = prefs.speed;
    params.voice.pitch = prefs.pitch;

    // Without a resolver the style is skipped and the reply carries none. With one, an unresolved
    // style refuses the whole creation instead of falling back to the preferences.
    if (shared.deps.resolveStyle) {
        const StyleChoice choice
            = shared.deps.resolveStyle(textOf(args, "style"), textOf(args, "instructor"), context.clientName);
        if (!choice.ok)
            return QStringLiteral("style_not_found — %1").arg(choice.error);
        // A missing "profile" or "voice" turns into an empty object, so the checks below find
        // nothing and the preferences stay.
        const QJsonObject voice
            = choice.resolution.value(QLatin1String("profile")).toObject().value(QLatin1String("voice")).toObject();
        const QJsonValue voiceId = voice.value(QLatin1String("voice_id"));
        // A blank id counts as none. The "voice_origin" mark records that the id came from the
        // style, and is taken off again below if the call names a voice itself.
        if (voiceId.isString() && !voiceId.toString().trimmed().isEmpty()) {
            styleVoice = voiceId.toString().trimmed();
            params.voice.voiceId = styleVoice;
            params.extra.insert(QStringLiteral("voice_origin"), QStringLiteral("style"));
        }
        // The type test keeps a missing or non-numeric value from becoming 0. With a preference of
        // 1.0 and a style speed of 1.2 the result is 1.2; with no style speed it stays 1.0.
        if (voice.value(QLatin1String("speed")).isDouble())
            params.voice.speed = voice.value(QLatin1String("speed")).toDouble();
        if (voice.value(QLatin1String("pitch")).isDouble())
            params.voice.pitch = voice.value(QLatin1String("pitch")).toDouble();

        // The tutorial keeps a copy of the resolved style with the time it was resolved. Warnings
        // are removed from that copy only; `choice.resolution` still has them for the summary in
        // the reply.
        QJsonObject snapshot = choice.resolution;
        snapshot.remove(QStringLiteral("warnings"));
        snapshot.insert(QStringLiteral("resolved_at"), services::tutorial::nowIso());
        params.extra.insert(QStringLiteral("style"), snapshot);
        for (const char* key : { "style_id", "name", "source", "instructor", "warnings" }) {
            if (choice.resolution.contains(QLatin1String(key)))
                styleSummary.insert(QLatin1String(key), choice.resolution.value(QLatin1String(key)));
        }
    }

    const QJsonValue voiceArg = args.value(QLatin1String("voice"));
    // Must run after the preferences and the style, since it writes into the same params.voice and
    // the call's values have to win.
    const QString voiceError = readVoice(voiceArg, params.voice);
    if (!voiceError.isEmpty())
        return voiceError;
    // Presence decides, not content: {"voice_id": ""} is an explicit choice of the empty id and
    // differs from leaving the key out. That is why the request holds an optional.
    const bool explicitGiven = voiceArg.isObject() && voiceArg.toObject().contains(QLatin1String("voice_id"));
    if (explicitGiven) {
        request->explicitVoice = voiceArg.toObject().value(QLatin1String("voice_id")).toString();
        params.extra.remove(QStringLiteral("voice_origin"));
    }

    // All steps are checked before the job is queued, so a fault in the last one still leaves
    // nothing on disk. The index in the messages counts from 0.
    for (int i = 0; i < steps.size(); ++i) {
        if (!steps.at(i).isObject()) {
            return QStringLiteral("steps[%1] 必须是对象 {title, narration, action_hint?, assets?, expected_view?}")
                .arg(i);
        }
        const QJsonObject step = steps.at(i).toObject();
        CreateStepInput input;
        input.title = textOf(step, "title");
        input.narration = textOf(step, "narration");
        input.actionHint = textOf(step, "action_hint");
        input.expectedView = textOf(step, "expected_view");
        // Leaving "assets" out is fine and gives an empty list; a value that is present but not an
        // array of strings is refused.
        if (step.contains(QLatin1String("assets"))) {
            bool ok = false;
            input.assets = stringArray(step.value(QLatin1String("assets")), &ok);
            if (!ok)
                return QStringLiteral("steps[%1].assets 必须是字符串数组").arg(i);
        }
        // Either one is enough: a step with a title and no narration passes, as does the reverse.
        if (input.title.isEmpty() && input.narration.isEmpty())
            return QStringLiteral("steps[%1] 的 title 与 narration 至少填一个").arg(i);
        const QString tooLong = narrationTooLong(QStringLiteral("steps[%1]").arg(i), input.narration);
        if (!tooLong.isEmpty())
            return tooLong;
        for (const auto& [key, text] : { std::pair { "title", input.title },
                 std::pair { "action_hint", input.actionHint }, std::pair { "expected_view", input.expectedView } }) {
            const QString fieldError
                = fieldTooLong(QStringLiteral("steps[%1].%2").arg(i).arg(QLatin1String(key)), text);
            if (!fieldError.isEmpty())
                return fieldError;
        }
        // The tutorial has no assets folder yet: any reference is refused with advice.
        const QString assetError = normalizeAssetRefs(QString(), input.assets);
        if (!assetError.isEmpty())
            return assetError;
        params.steps.append(input);
    }

    return {};
}

} // namespace

void tutorialCreate(const SharedPtr& shared, const CallContext& context, const QJsonObject& args, ToolReplyFn done)
{
    CreateRequest request;
    const QString refusal = readCreate(*shared, context, args, &request);
    if (!refusal.isEmpty())
        return done(invalid(refusal));
    // The reply says where the voice comes from as the settings are now.
    const VoiceSettingsSnapshot snapshot
        = shared->deps.voiceSnapshot ? shared->deps.voiceSnapshot() : loadVoiceSettingsSnapshot();
    // has_value is passed beside the id because an empty id alone could not tell "not given" from
    // "given as empty".
    const QJsonObject origin = describeVoiceOrigin(
        request.styleVoice, request.explicitVoice.has_value(), request.explicitVoice.value_or(QString()), snapshot);
    // A new tutorial has no id until the store picks one: the order of the whole root keeps two
    // creations from picking the same.
    const TutorialStore store = shared->store();
    // The lambda takes copies: `request` and `context` belong to this call, while the job may run
    // after it has returned.
    answerInOrder(
        shared, store.root(),
        [store, request, origin, client = context.clientName] {
            return createTutorial(store, request.params, request.styleSummary, origin, client);
        },
        std::move(done));
}

} // namespace orvanta::mcp::tutorialtools
