#include "tutorial/tools/TutorialToolKit.h"

#include "mcp/server/McpEventBus.h"
#include "speech/TtsVoicePrefs.h"
#include "tutorial/JsonFile.h"

#include <QDir>

namespace orvanta::mcp::tutorialtools
{

using services::tutorial::CreateParams;
using services::tutorial::CreateStepInput;

namespace
{

QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().trimmed();
}

} // namespace

ToolReply tutorialCreate(Shared& shared, const CallContext& context, const QJsonObject& args)
{
    CreateParams params;
    params.title = textOf(args, "title");
    if (params.title.isEmpty())
        return invalid(QStringLiteral("title 不能为空"));
    const QJsonArray steps = args.value(QLatin1String("steps")).toArray();
    if (steps.isEmpty())
        return invalid(QStringLiteral("steps 至少要有一步"));
    if (steps.size() > kMaxSteps)
        return invalid(QStringLiteral("steps 最多 %1 步（现在 %2）").arg(kMaxSteps).arg(steps.size()));
    params.audience = textOf(args, "audience");
    for (const auto& [label, text] : { std::pair { QStringLiteral("title"), params.title },
             std::pair { QStringLiteral("audience"), params.audience } }) {
        const QString tooLong = fieldTooLong(label, text);
        if (!tooLong.isEmpty())
            return invalid(tooLong);
    }
    params.createdBy = context.clientName;

    const services::tts::TtsVoicePrefs prefs = services::tts::TtsVoicePrefs::load();
    params.voice.voiceId = prefs.voice;
    params.voice.speed = prefs.speed;
    params.voice.pitch = prefs.pitch;

    QString styleVoice;
    QJsonObject styleSummary;
    if (shared.deps.resolveStyle) {
        const StyleChoice choice
            = shared.deps.resolveStyle(textOf(args, "style"), textOf(args, "instructor"), context.clientName);
        if (!choice.ok)
            return invalid(QStringLiteral("style_not_found — %1").arg(choice.error));
        const QJsonObject voice
            = choice.resolution.value(QLatin1String("profile")).toObject().value(QLatin1String("voice")).toObject();
        const QJsonValue voiceId = voice.value(QLatin1String("voice_id"));
        if (voiceId.isString() && !voiceId.toString().trimmed().isEmpty()) {
            styleVoice = voiceId.toString().trimmed();
            params.voice.voiceId = styleVoice;
            params.extra.insert(QStringLiteral("voice_origin"), QStringLiteral("style"));
        }
        if (voice.value(QLatin1String("speed")).isDouble())
            params.voice.speed = voice.value(QLatin1String("speed")).toDouble();
        if (voice.value(QLatin1String("pitch")).isDouble())
            params.voice.pitch = voice.value(QLatin1String("pitch")).toDouble();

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
    const QString voiceError = readVoice(voiceArg, params.voice);
    if (!voiceError.isEmpty())
        return invalid(voiceError);
    const bool explicitGiven = voiceArg.isObject() && voiceArg.toObject().contains(QLatin1String("voice_id"));
    if (explicitGiven)
        params.extra.remove(QStringLiteral("voice_origin"));

    for (int i = 0; i < steps.size(); ++i) {
        if (!steps.at(i).isObject()) {
            return invalid(
                QStringLiteral("steps[%1] 必须是对象 {title, narration, action_hint?, assets?, expected_view?}")
                    .arg(i));
        }
        const QJsonObject step = steps.at(i).toObject();
        CreateStepInput input;
        input.title = textOf(step, "title");
        input.narration = textOf(step, "narration");
        input.actionHint = textOf(step, "action_hint");
        input.expectedView = textOf(step, "expected_view");
        if (step.contains(QLatin1String("assets"))) {
            bool ok = false;
            input.assets = stringArray(step.value(QLatin1String("assets")), &ok);
            if (!ok)
                return invalid(QStringLiteral("steps[%1].assets 必须是字符串数组").arg(i));
        }
        if (input.title.isEmpty() && input.narration.isEmpty())
            return invalid(QStringLiteral("steps[%1] 的 title 与 narration 至少填一个").arg(i));
        const QString tooLong = narrationTooLong(QStringLiteral("steps[%1]").arg(i), input.narration);
        if (!tooLong.isEmpty())
            return invalid(tooLong);
        for (const auto& [key, text] : { std::pair { "title", input.title }, std::pair { "action_hint", input.actionHint },
                 std::pair { "expected_view", input.expectedView } }) {
            const QString fieldError = fieldTooLong(QStringLiteral("steps[%1].%2").arg(i).arg(QLatin1String(key)), text);
            if (!fieldError.isEmpty())
                return invalid(fieldError);
        }
        // The tutorial has no assets folder yet: any reference is refused with advice.
        const QString assetError = normalizeAssetRefs(QString(), input.assets);
        if (!assetError.isEmpty())
            return invalid(assetError);
        params.steps.append(input);
    }

    const TutorialStore store = shared.store();
    QString error;
    const std::optional<Tutorial> created = store.create(params, &error);
    if (!created)
        return failed(error);

    QJsonArray summaries;
    for (const TutorialStep& step : created->steps) {
        summaries.append(QJsonObject { { QStringLiteral("id"), step.id }, { QStringLiteral("title"), step.title },
            { QStringLiteral("status"), services::tutorial::stepStatusKey(step.status) } });
    }
    shared.deps.bus->publish(QStringLiteral("tutorial_created"),
        { { QStringLiteral("tutorial_id"), created->id }, { QStringLiteral("steps"), qint64(created->steps.size()) },
            { QStringLiteral("client"), context.clientName } });

    QJsonObject reply {
        { QStringLiteral("tutorial_id"), created->id },
        { QStringLiteral("dir"), QDir::toNativeSeparators(store.dirFor(created->id)) },
        { QStringLiteral("steps"), summaries },
    };
    if (!styleSummary.isEmpty())
        reply.insert(QStringLiteral("style"), styleSummary);
    const VoiceSettingsSnapshot snapshot
        = shared.deps.voiceSnapshot ? shared.deps.voiceSnapshot() : loadVoiceSettingsSnapshot();
    const QJsonObject origin = describeVoiceOrigin(styleVoice, explicitGiven,
        explicitGiven ? voiceArg.toObject().value(QLatin1String("voice_id")).toString() : QString(), snapshot);
    for (auto it = origin.begin(); it != origin.end(); ++it)
        reply.insert(it.key(), it.value());
    return ToolReply::success(reply);
}

} // namespace orvanta::mcp::tutorialtools
