/*
 * Converts a tutorial between its JSON object and the in-memory structs, and maps step states to
 * stored keys and display labels through one table. tutorialFromJson checks the schema version,
 * copies the known fields out and keeps the raw objects in `extra`; toJson starts from `extra` and
 * writes the known fields over it, so unknown top-level and step keys survive a load and save. A
 * missing tutorial id or a bad step id rejects the whole document, while other fields of the wrong
 * type fall back to defaults.
 */
#include "tutorial/TutorialModel.h"

#include "tutorial/JsonFields.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvanta::services::tutorial
{

namespace
{

struct StatusName {
    StepStatus status;
    const char* key;
    const char* label;
};

// One row serves both directions: statusName searches by status, stepStatusFromKey by key. The
// first row is also what statusName returns when nothing matches, so NeedsVoice has to stay on
// top.
const StatusName kStatusNames[] = {
    { StepStatus::NeedsVoice, "needs_voice", "待配音" },
    { StepStatus::Voiced, "voiced", "已配音" },
    { StepStatus::Recording, "recording", "录制中" },
    { StepStatus::Recorded, "recorded", "已录" },
    { StepStatus::NeedsRetake, "needs_retake", "需重录" },
};

const StatusName& statusName(StepStatus status)
{
    for (const StatusName& n : kStatusNames) {
        if (n.status == status)
            return n;
    }
    return kStatusNames[0];
}

// A value that is not an array gives an empty list, and elements that are not strings are dropped:
// ["a", 3, "b"] becomes "a", "b".
QStringList stringElements(const QJsonValue& value)
{
    QStringList out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& v : array) {
        if (v.isString())
            out << v.toString();
    }
    return out;
}

// A number in quotes is not a JSON number, so "1.5" yields the fallback, whereas a stored 0 is
// kept.
double numberOr(const QJsonValue& value, double fallback)
{
    return value.isDouble() ? value.toDouble() : fallback;
}

// A step's "voice": present when the value is a non-empty object.
std::optional<StepVoice> stepVoiceFromJson(const QJsonValue& value)
{
    // toObject() turns null and any non-object into an empty object, so the null written by
    // stepVoiceToJson and a stored {} both come back as no voice.
    const QJsonObject o = value.toObject();
    if (!value.isObject() || o.isEmpty())
        return std::nullopt;
    StepVoice voice;
    voice.path = o.value(QLatin1String("path")).toString();
    // Truncated toward zero; values beyond what a qint64 holds are clamped.
    const double duration = o.value(QLatin1String("duration_ms")).toDouble();
    // Just under 2^63 (about 9.22e18). Converting a double outside the range of qint64 is
    // undefined behaviour, so the clamp has to come before the cast.
    constexpr double kLimit = 9.2e18;
    voice.durationMs = static_cast<qint64>(std::clamp(duration, -kLimit, kLimit));
    voice.chars = wholeInt(o.value(QLatin1String("chars")));
    voice.hash = o.value(QLatin1String("hash")).toString();
    voice.synthesizedAt = o.value(QLatin1String("synthesized_at")).toString();
    return voice;
}

QJsonValue stepVoiceToJson(const std::optional<StepVoice>& voice)
{
    // The null is written out rather than the key left off, because toJson inserts it over the
    // copy in the step's `extra`; without it a removed voice would reappear in the file.
    if (!voice)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject {
        { QStringLiteral("path"), voice->path },
        { QStringLiteral("duration_ms"), voice->durationMs },
        { QStringLiteral("chars"), voice->chars },
        { QStringLiteral("hash"), voice->hash },
        { QStringLiteral("synthesized_at"), voice->synthesizedAt },
    };
}

int schemaVersionOf(const QJsonObject& object)
{
    return wholeInt(object.value(QLatin1String("schema_version")));
}

} // namespace

QString stepStatusKey(StepStatus status)
{
    return QString::fromLatin1(statusName(status).key);
}

QString stepStatusLabel(StepStatus status)
{
    return QString::fromUtf8(statusName(status).label);
}

std::optional<StepStatus> stepStatusFromKey(const QString& key)
{
    for (const StatusName& n : kStatusNames) {
        if (key == QLatin1String(n.key))
            return n.status;
    }
    return std::nullopt;
}

bool isValidStepId(const QString& id)
{
    // The anchoring makes the whole id match; without it "../s1" would pass because of the "s1"
    // inside. One leading character plus up to 63 more gives the limit of 64.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_-]{0,63}")));
    return re.match(id).hasMatch();
}

int Tutorial::indexOfStep(const QString& stepId) const
{
    for (int i = 0; i < steps.size(); ++i) {
        if (steps.at(i).id == stepId)
            return i;
    }
    return -1;
}

QString Tutorial::stepIdsHint() const
{
    QStringList ids;
    for (const TutorialStep& step : steps)
        ids.append(step.id);
    return ids.join(QStringLiteral(", "));
}

QString Tutorial::unknownStepText(const QString& tutorialId, const QString& stepId) const
{
    // The three-argument arg() replaces all places in one pass, so a "%3" inside an id is printed
    // as it is.
    return QStringLiteral("教程 %1 没有步骤 %2。现有步骤：%3").arg(tutorialId, stepId, stepIdsHint());
}

QJsonObject Tutorial::toJson() const
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("schema_version"), schemaVersion);
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("audience"), audience);
    o.insert(QStringLiteral("voice"),
        QJsonObject {
            { QStringLiteral("voice_id"), voice.voiceId },
            { QStringLiteral("speed"), voice.speed },
            { QStringLiteral("pitch"), voice.pitch },
        });
    QJsonArray stepArray;
    for (const TutorialStep& s : steps) {
        QJsonObject so = s.extra;
        so.insert(QStringLiteral("id"), s.id);
        so.insert(QStringLiteral("title"), s.title);
        so.insert(QStringLiteral("narration"), s.narration);
        so.insert(QStringLiteral("action_hint"), s.actionHint);
        so.insert(QStringLiteral("assets"), QJsonArray::fromStringList(s.assets));
        so.insert(QStringLiteral("expected_view"), s.expectedView);
        // Stored by key, not by enum number, so renumbering StepStatus would not change the
        // meaning of existing files.
        so.insert(QStringLiteral("status"), stepStatusKey(s.status));
        so.insert(QStringLiteral("voice"), stepVoiceToJson(s.voice));
        so.insert(QStringLiteral("takes"), s.takes);
        stepArray.append(so);
    }
    o.insert(QStringLiteral("steps"), stepArray);
    o.insert(QStringLiteral("created_by"), createdBy);
    o.insert(QStringLiteral("created_at"), createdAt);
    o.insert(QStringLiteral("updated_at"), updatedAt);
    return o;
}

bool migrateTutorialJson(QJsonObject& object, QString* message)
{
    if (schemaVersionOf(object) <= 0) {
        if (message)
            *message = QStringLiteral("缺少 schema_version");
        return false;
    }
    return true;
}

std::optional<Tutorial> tutorialFromJson(const QJsonObject& object, LoadError* error, QString* message)
{
    // Fills whichever outputs the caller passed and returns no value, so each check below can
    // leave in one statement.
    auto fail = [&](LoadError e, const QString& text) -> std::optional<Tutorial> {
        if (error)
            *error = e;
        if (message)
            *message = text;
        return std::nullopt;
    };

    const int version = schemaVersionOf(object);
    // Tested before the migration so that a newer file is reported as NewerSchema: version 2 stops
    // here, while version 0 passes and then fails in migrateTutorialJson as Invalid.
    if (version > kTutorialSchemaVersion) {
        return fail(LoadError::NewerSchema,
            QStringLiteral("教程由更新版本的 Orvanta 创建（schema_version=%1，本版本支持到 %2），请升级 Orvanta")
                .arg(version)
                .arg(kTutorialSchemaVersion));
    }
    // The migration takes a reference it may edit, so it works on a copy and the caller's object
    // stays unchanged.
    QJsonObject migrated = object;
    QString migrateText;
    if (!migrateTutorialJson(migrated, &migrateText))
        return fail(LoadError::Invalid, QStringLiteral("tutorial.json 无法识别：%1").arg(migrateText));

    Tutorial t;
    t.schemaVersion = kTutorialSchemaVersion;
    // This also holds the old "steps" and other known keys; they do no harm because toJson
    // replaces each of them.
    t.extra = migrated;
    t.id = migrated.value(QLatin1String("id")).toString();
    t.title = migrated.value(QLatin1String("title")).toString();
    t.audience = migrated.value(QLatin1String("audience")).toString();
    const QJsonObject voice = migrated.value(QLatin1String("voice")).toObject();
    t.voice.voiceId = voice.value(QLatin1String("voice_id")).toString();
    // The fallback is the default already in the field, so a voice object without "speed" leaves
    // 1.11.
    t.voice.speed = numberOr(voice.value(QLatin1String("speed")), t.voice.speed);
    t.voice.pitch = numberOr(voice.value(QLatin1String("pitch")), t.voice.pitch);
    t.createdBy = migrated.value(QLatin1String("created_by")).toString();
    t.createdAt = migrated.value(QLatin1String("created_at")).toString();
    t.updatedAt = migrated.value(QLatin1String("updated_at")).toString();
    // Only emptiness is tested here. The form of the id is the store's concern:
    // TutorialStore::load replaces it with the folder name and save validates it.
    if (t.id.isEmpty())
        return fail(LoadError::Invalid, QStringLiteral("tutorial.json 缺少 id"));

    const QJsonArray steps = migrated.value(QLatin1String("steps")).toArray();
    // A missing "steps" gives a tutorial with no steps. An element that is not an object reads as
    // an empty one and fails the id check; skipping it instead would drop it from the file at the
    // next save.
    for (const QJsonValue& value : steps) {
        const QJsonObject so = value.toObject();
        TutorialStep s;
        s.extra = so;
        s.id = so.value(QLatin1String("id")).toString();
        if (s.id.isEmpty())
            return fail(LoadError::Invalid, QStringLiteral("tutorial.json 有一步缺少 id"));
        // Step ids become parts of file names (voice and take files): refuse any that could
        // leave the tutorial folder.
        if (!isValidStepId(s.id)) {
            return fail(LoadError::Invalid,
                QStringLiteral("tutorial.json 有一步 id 不合法：「%1」（只能用字母、数字、_ 和 -）")
                    .arg(printableExcerpt(s.id)));
        }
        s.title = so.value(QLatin1String("title")).toString();
        s.narration = so.value(QLatin1String("narration")).toString();
        s.actionHint = so.value(QLatin1String("action_hint")).toString();
        s.assets = stringElements(so.value(QLatin1String("assets")));
        s.expectedView = so.value(QLatin1String("expected_view")).toString();
        // A missing or unknown status key reads as NeedsVoice, and the next save then writes
        // "needs_voice" in its place.
        s.status = stepStatusFromKey(so.value(QLatin1String("status")).toString()).value_or(StepStatus::NeedsVoice);
        s.voice = stepVoiceFromJson(so.value(QLatin1String("voice")));
        s.takes = so.value(QLatin1String("takes")).toArray();
        t.steps.append(s);
    }
    // Success resets `error` but leaves `message` alone, so the message has meaning only when no
    // value is returned.
    if (error)
        *error = LoadError::None;
    return t;
}

} // namespace orvanta::services::tutorial
