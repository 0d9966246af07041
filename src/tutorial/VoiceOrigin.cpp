/*
 * Decides which voice a tutorial or style will speak with and says why in JSON.
 * loadVoiceSettingsSnapshot gathers the saved voice, the cloned voice id and the last refusal;
 * describeVoiceOrigin is handed that snapshot and reads no settings itself, so its choice depends
 * on its arguments alone. Cloned ids enter the text through maskedVoiceId.
 */
#include "tutorial/VoiceOrigin.h"

#include "speech/TtsCredentialCache.h"
#include "speech/TtsCredentialStore.h"
#include "speech/TtsVoicePrefs.h"

namespace orvanta::mcp
{

namespace
{

// The first two characters and the length: ab…（9 位）.
QString maskedVoiceId(const QString& id)
{
    // Counting in code points rather than UTF-16 units keeps a surrogate pair whole when the head
    // is cut, and counts such a pair once in the length.
    const QList<uint> chars = id.toUcs4();
    const QString head
        = chars.size() <= 2 ? id : QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), 2);
    return head + QStringLiteral("…（%1 位）").arg(chars.size());
}

} // namespace

VoiceSettingsSnapshot loadVoiceSettingsSnapshot()
{
    using namespace orvanta::services::tts;
    VoiceSettingsSnapshot s;
    s.settingsVoice = TtsVoicePrefs::load().voice.trimmed();
    // What the keyring's worker has opened, empty while it has not answered (asked again when
    // the stored values changed); without stored values the environment's, at once.
    TtsCredentialCache& credentials = TtsCredentialCache::instance();
    credentials.refresh();
    s.clonedVoiceId = credentials.current().credentials.voiceId;
    s.lastAuthFailed = TtsCredentialStore::lastAuthFailed();
    return s;
}

QJsonObject describeVoiceOrigin(
    const QString& styleVoice, bool explicitGiven, const QString& explicitVoice, const VoiceSettingsSnapshot& snapshot)
{
    const QString explicitId = explicitVoice.trimmed();
    const QString style = styleVoice.trimmed();
    const QString settings = snapshot.settingsVoice.trimmed();
    const QString cloned = snapshot.clonedVoiceId.trimmed();

    QString source;
    QString hint;
    // The first match wins, and the style and settings voices take part only when the caller gave
    // no voice id at all. With style A and settings voice B, no id gives "style" with A, while an
    // empty id skips both and gives the cloned voice, or the built-in default when there is none.
    if (explicitGiven && !explicitId.isEmpty()) {
        source = QStringLiteral("explicit");
        hint = QStringLiteral("用调用时显式传的音色 %1").arg(explicitId);
    } else if (explicitGiven && !cloned.isEmpty()) {
        source = QStringLiteral("settings");
        hint = QStringLiteral("voice_id 传了空串：用设置里保存的克隆声（%1）").arg(maskedVoiceId(cloned));
    } else if (!explicitGiven && !style.isEmpty()) {
        source = QStringLiteral("style");
        hint = QStringLiteral("用风格里设的音色 %1").arg(style);
    } else if (!explicitGiven && !settings.isEmpty()) {
        source = QStringLiteral("settings");
        hint = QStringLiteral("风格没设音色，用「设置 · 配音」的默认音色 %1").arg(settings);
    } else if (!explicitGiven && !cloned.isEmpty()) {
        source = QStringLiteral("settings");
        hint = QStringLiteral("风格没设音色：用设置里保存的克隆声（%1），不是标准音色").arg(maskedVoiceId(cloned));
    } else {
        source = QStringLiteral("default");
        hint = QStringLiteral("风格和设置都没有音色：用内置标准音色 %1").arg(QLatin1String(kBuiltinDefaultVoice));
    }

    QJsonObject out { { QStringLiteral("voice_source"), source }, { QStringLiteral("voice_hint"), hint } };
    // The refusal was recorded for the saved settings, so it says nothing about an explicit, style
    // or built-in voice and adds no warning there.
    if (source == QLatin1String("settings") && snapshot.lastAuthFailed) {
        out.insert(QStringLiteral("voice_warning"),
            QStringLiteral("设置里的音色最近一次合成被服务端拒绝（鉴权失败 / 音色未授权，常见 HTTP 403），"
                           "这次大概率还会失败。建议建教程时显式传可用音色，如 voice:{voice_id:\"%1\"}"
                           "（或先 tutorial_set_voice），或请用户到「设置 · 配音」检查凭据 / 音色。"
                           "Orvanta 不会自动替换音色")
                .arg(QLatin1String(kStandardVoiceForWarning)));
    }
    return out;
}

} // namespace orvanta::mcp
