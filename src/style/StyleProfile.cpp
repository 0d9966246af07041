/*
 * Checks a course style profile, held as one JSON object, and builds the fallback profile. Control
 * starts at validateProfile, which tests the top-level keys, the format version, the meta section,
 * the four optional sections and finally the total size. The section checkers hand back a message
 * string, empty for success, so a failure simply travels up as a return value. The dotted path is
 * extended on the way down, which lets the small key checkers at the bottom name the exact
 * location of a bad value. Nothing is shared between calls except constant regular expressions.
 */
#include "style/StyleProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <functional>
#include <limits>

namespace orvanta::services::style
{

namespace
{

using Section = std::function<QString(const QJsonObject& object, const QString& path)>;

// Length as a reader counts it rather than in UTF-16 units: a surrogate pair counts once, so "a"
// followed by an emoji outside the basic plane has size 3 but counts 2. The character limits below
// are measured this way.
int codePoints(const QString& text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        // The bound on i + 1 comes before the read, so a high surrogate at the very end is not
        // followed past the text. An unpaired surrogate counts as one.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// A null value is treated like a missing key. The optional-key checkers rely on this, so a profile
// may spell out a key as null and still pass.
bool present(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

// Picks the winner among results that are already computed: callers pass a braced list, so every
// check in it has run by now. The order in that list decides which failure is reported.
QString firstError(const QStringList& messages)
{
    for (const QString& message : messages) {
        if (!message.isEmpty())
            return message;
    }
    return {};
}

// Gathers all the unexpected keys into one message instead of stopping at the first, so a misspelt
// profile can be corrected in one go. Comparison is case-sensitive.
QString unknownKeys(const QJsonObject& object, const QString& path, const QStringList& allowed)
{
    QStringList offending;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(it.key()))
            offending.append(it.key());
    }
    if (offending.isEmpty())
        return {};
    // The three texts go through a single arg call, which substitutes them in one pass. With
    // chained calls, a key that itself contains "%3" would be taken for a placeholder.
    return QStringLiteral("%1 不认识的字段：%2。允许的字段：%3")
        .arg(path, offending.join(QStringLiteral(", ")), allowed.join(QStringLiteral(", ")));
}

// Runs `section` on a nested object and gives it the longer path, for example "profile" and
// "voice" become "profile.voice". An absent or null section passes without `section` being called.
QString checkObject(const QJsonObject& holder, const char* key, const QString& path, const Section& section)
{
    if (!present(holder, key))
        return {};
    const QJsonValue value = holder.value(QLatin1String(key));
    if (!value.isObject())
        return QStringLiteral("%1.%2 必须是对象").arg(path, QLatin1String(key));
    return section(value.toObject(), path + QLatin1Char('.') + QLatin1String(key));
}

// True when the number has no fractional part: 3.5 truncates to 3, which differs, while -2.0 comes
// back unchanged. The range test has to come first, because converting a double that does not fit
// in qint64 is undefined behaviour.
bool isWhole(double value)
{
    // Beyond the 64-bit range a value cannot equal its truncation to a 64-bit integer.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return false;
    return static_cast<double>(static_cast<qint64>(value)) == value;
}

// The shortest text that reads back as the same number: 3 is "3", 3.0000001 stays whole.
QString shortestText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Both bounds are inclusive. Wholeness is tested before the range, so 500.5 against an integer
// limit of 200 is reported as not an integer.
QString checkNumber(
    const QJsonObject& holder, const char* key, const QString& path, double minimum, double maximum, bool integer)
{
    if (!present(holder, key))
        return {};
    const QJsonValue value = holder.value(QLatin1String(key));
    if (!value.isDouble())
        return QStringLiteral("%1.%2 必须是数字").arg(path, QLatin1String(key));
    const double number = value.toDouble();
    if (integer && !isWhole(number))
        return QStringLiteral("%1.%2 必须是整数").arg(path, QLatin1String(key));
    // The numbers are printed in shortest exact form because the default six digits could hide the
    // cause: 3.0000001 against a maximum of 3 would read as "3" being outside a range that ends at
    // 3.
    if (number < minimum || number > maximum)
        return QStringLiteral("%1.%2 须在 %3–%4 之间（现在 %5）")
            .arg(path, QLatin1String(key), shortestText(minimum), shortestText(maximum), shortestText(number));
    return {};
}

// Limits length only; an empty string passes, so callers that need text test for emptiness
// themselves. `maxChars` is in code points, not UTF-16 units.
QString checkString(const QJsonObject& holder, const char* key, const QString& path, int maxChars)
{
    if (!present(holder, key))
        return {};
    const QJsonValue value = holder.value(QLatin1String(key));
    if (!value.isString())
        return QStringLiteral("%1.%2 必须是字符串").arg(path, QLatin1String(key));
    const int length = codePoints(value.toString());
    if (length > maxChars)
        return QStringLiteral("%1.%2 最多 %3 字（现在 %4）").arg(path, QLatin1String(key)).arg(maxChars).arg(length);
    return {};
}

// The item count is checked before any item is looked at, then the first bad item ends the check.
// Indexes in the message start at 0, and an empty array passes.
QString checkStringArray(const QJsonObject& holder, const char* key, const QString& path, int maxItems, int maxChars)
{
    if (!present(holder, key))
        return {};
    const QJsonValue value = holder.value(QLatin1String(key));
    if (!value.isArray())
        return QStringLiteral("%1.%2 必须是字符串数组").arg(path, QLatin1String(key));
    const QJsonArray items = value.toArray();
    if (items.size() > maxItems)
        return QStringLiteral("%1.%2 最多 %3 条（现在 %4）")
            .arg(path, QLatin1String(key))
            .arg(maxItems)
            .arg(items.size());
    for (int i = 0; i < items.size(); ++i) {
        if (!items.at(i).isString())
            return QStringLiteral("%1.%2[%3] 必须是字符串").arg(path, QLatin1String(key)).arg(i);
        const int length = codePoints(items.at(i).toString());
        if (length > maxChars)
            return QStringLiteral("%1.%2[%3] 最多 %4 字（现在 %5）")
                .arg(path, QLatin1String(key))
                .arg(i)
                .arg(maxChars)
                .arg(length);
    }
    return {};
}

QString checkBool(const QJsonObject& holder, const char* key, const QString& path)
{
    if (!present(holder, key) || holder.value(QLatin1String(key)).isBool())
        return {};
    return QStringLiteral("%1.%2 必须是 true / false").arg(path, QLatin1String(key));
}

// The match is exact and case-sensitive. A value of another type gets the same message as an
// unknown word, since both are answered by listing the allowed words.
QString checkEnum(const QJsonObject& holder, const char* key, const QString& path, const QStringList& words)
{
    if (!present(holder, key))
        return {};
    const QJsonValue value = holder.value(QLatin1String(key));
    if (value.isString() && words.contains(value.toString()))
        return {};
    return QStringLiteral("%1.%2 只能是 %3").arg(path, QLatin1String(key), words.join(QStringLiteral(" / ")));
}

// Present, not null and not an object: the object message; an object: its keys, then `rest`.
QString checkSubObject(
    const QJsonObject& holder, const char* key, const QString& path, const QStringList& allowed, const Section& rest)
{
    // `rest` runs only after the keys are accepted, so a misspelt key is reported ahead of a bad
    // value in the same object. Capturing by reference is fine here because checkObject calls the
    // lambda before it returns.
    return checkObject(holder, key, path, [&](const QJsonObject& object, const QString& own) {
        const QString keys = unknownKeys(object, own, allowed);
        return keys.isEmpty() ? rest(object, own) : keys;
    });
}

// The three figures share one range, from 0 to `maximum`, and each may be left out: the built-in
// profile gives just a median for pause_ms.
QString checkDistribution(const QJsonObject& holder, const char* key, const QString& path, double maximum)
{
    return checkSubObject(holder, key, path, { QStringLiteral("median"), QStringLiteral("p10"), QStringLiteral("p90") },
        [maximum](const QJsonObject& object, const QString& own) {
            return firstError({ checkNumber(object, "median", own, 0, maximum, false),
                checkNumber(object, "p10", own, 0, maximum, false),
                checkNumber(object, "p90", own, 0, maximum, false) });
        });
}

// Validates the glossary entries one after another and stops at the first failing one. Paths carry
// the index, as in "profile.writing.terms[2]".
QString checkTerms(const QJsonObject& writing, const QString& path)
{
    if (!present(writing, "terms"))
        return {};
    const QJsonValue value = writing.value(QLatin1String("terms"));
    if (!value.isArray())
        return QStringLiteral("%1.terms 必须是数组 [{term, reading?, note?}]").arg(path);
    const QJsonArray terms = value.toArray();
    if (terms.size() > 100)
        return QStringLiteral("%1.terms 最多 100 条（现在 %2）").arg(path).arg(terms.size());
    for (int i = 0; i < terms.size(); ++i) {
        const QString itemPath = QStringLiteral("%1.terms[%2]").arg(path).arg(i);
        if (!terms.at(i).isObject())
            return QStringLiteral("%1 必须是对象 {term, reading?, note?}").arg(itemPath);
        const QJsonObject term = terms.at(i).toObject();
        QString message = unknownKeys(
            term, itemPath, { QStringLiteral("term"), QStringLiteral("reading"), QStringLiteral("note") });
        if (!message.isEmpty())
            return message;
        // A missing, null or non-string "term" reads as an empty string here, so this one test
        // makes the key mandatory. The checkString call for it below then only has its length left
        // to judge.
        if (term.value(QLatin1String("term")).toString().trimmed().isEmpty())
            return QStringLiteral("%1.term 不能为空").arg(itemPath);
        message = firstError({ checkString(term, "term", itemPath, 40), checkString(term, "reading", itemPath, 60),
            checkString(term, "note", itemPath, 120) });
        if (!message.isEmpty())
            return message;
    }
    return {};
}

// Keys first, then the guide, the simple fields, sentence_length and the terms. Every key is
// optional, so an empty object passes.
QString checkWriting(const QJsonObject& writing, const QString& path)
{
    QString message = unknownKeys(writing, path,
        { QStringLiteral("guide"), QStringLiteral("opening_template"), QStringLiteral("closing_template"),
            QStringLiteral("catchphrases"), QStringLiteral("person"), QStringLiteral("sentence_length"),
            QStringLiteral("granularity"), QStringLiteral("terms"), QStringLiteral("banned"),
            QStringLiteral("examples") });
    if (!message.isEmpty())
        return message;
    if (present(writing, "guide")) {
        const QJsonValue guide = writing.value(QLatin1String("guide"));
        if (!guide.isString())
            return QStringLiteral("%1.guide 必须是字符串（markdown）").arg(path);
        // The guide is limited in encoded bytes, unlike the other texts, which are limited in
        // characters. Common Chinese characters take 3 bytes in UTF-8, so 4096 bytes hold about
        // 1365 of them.
        const int bytes = guide.toString().toUtf8().size();
        if (bytes > 4096)
            return QStringLiteral("%1.guide 最多 %2 字节（UTF-8，约 1300 汉字），现在 %3：请只留要点")
                .arg(path)
                .arg(4096)
                .arg(bytes);
    }
    message = firstError(
        { checkString(writing, "opening_template", path, 500), checkString(writing, "closing_template", path, 500),
            checkStringArray(writing, "catchphrases", path, 20, 40), checkString(writing, "person", path, 20),
            checkEnum(writing, "granularity", path,
                { QStringLiteral("fine"), QStringLiteral("normal"), QStringLiteral("coarse") }),
            checkStringArray(writing, "banned", path, 50, 60), checkStringArray(writing, "examples", path, 5, 120) });
    if (!message.isEmpty())
        return message;
    message = checkSubObject(writing, "sentence_length", path,
        { QStringLiteral("target_chars"), QStringLiteral("max_chars") },
        [](const QJsonObject& object, const QString& own) {
            return firstError({ checkNumber(object, "target_chars", own, 1, 200, true),
                checkNumber(object, "max_chars", own, 1, 300, true) });
        });
    if (!message.isEmpty())
        return message;
    return checkTerms(writing, path);
}

// Four keys hold a distribution object, while chapters, intro_ms and outro_ms are plain numbers.
// None has to be whole, so an average such as 4.5 chapters is accepted.
QString checkRhythm(const QJsonObject& rhythm, const QString& path)
{
    const QString message = unknownKeys(rhythm, path,
        { QStringLiteral("chars_per_sec"), QStringLiteral("pause_ms"), QStringLiteral("step_ms"),
            QStringLiteral("segment_ms"), QStringLiteral("chapters"), QStringLiteral("intro_ms"),
            QStringLiteral("outro_ms") });
    if (!message.isEmpty())
        return message;
    return firstError({ checkDistribution(rhythm, "chars_per_sec", path, 20),
        checkDistribution(rhythm, "pause_ms", path, 10000), checkDistribution(rhythm, "step_ms", path, 600000),
        checkDistribution(rhythm, "segment_ms", path, 3600000), checkNumber(rhythm, "chapters", path, 0, 200, false),
        checkNumber(rhythm, "intro_ms", path, 0, 600000, false),
        checkNumber(rhythm, "outro_ms", path, 0, 600000, false) });
}

// Null is accepted for all three keys, and the built-in profile uses that to leave the voice
// unset.
QString checkVoice(const QJsonObject& voice, const QString& path)
{
    const QString message
        = unknownKeys(voice, path, { QStringLiteral("voice_id"), QStringLiteral("speed"), QStringLiteral("pitch") });
    if (!message.isEmpty())
        return message;
    return firstError({ checkString(voice, "voice_id", path, 100), checkNumber(voice, "speed", path, 0.2, 3, false),
        checkNumber(voice, "pitch", path, 0.1, 3, false) });
}

// Passed to checkSubObject as its `rest` step, so unknown keys have been rejected before this
// runs. It ties two keys together: mode "color" needs a colour value.
QString checkPad(const QJsonObject& pad, const QString& path)
{
    // Anchored to the whole string; a plain search would also accept "x#1E1E1E" or a value with
    // extra digits. Being static, the pattern is built on the first call and reused.
    static const QRegularExpression colour(QRegularExpression::anchoredPattern(QStringLiteral("#[0-9A-Fa-f]{6}")));
    QString message
        = checkEnum(pad, "mode", path, { QStringLiteral("black"), QStringLiteral("color"), QStringLiteral("blur") });
    if (!message.isEmpty())
        return message;
    // A given colour is checked whatever the mode is. A null colour counts as absent and so falls
    // through to the mode test, where mode "color" is refused.
    if (present(pad, "color")) {
        const QJsonValue value = pad.value(QLatin1String("color"));
        if (!value.isString() || !colour.match(value.toString()).hasMatch())
            return QStringLiteral("%1.color 必须形如 \"#1E1E1E\"").arg(path);
    } else if (pad.value(QLatin1String("mode")).toString() == QLatin1String("color")) {
        return QStringLiteral("%1.mode=color 时要给 color（如 \"#1E1E1E\"）").arg(path);
    }
    return {};
}

// The nested objects are checked one at a time with an early return, in the order subtitle,
// cursor, pad; head_ms and tail_ms come last.
QString checkVisual(const QJsonObject& visual, const QString& path)
{
    QString message = unknownKeys(visual, path,
        { QStringLiteral("subtitle"), QStringLiteral("cursor"), QStringLiteral("pad"), QStringLiteral("head_ms"),
            QStringLiteral("tail_ms") });
    if (!message.isEmpty())
        return message;
    message = checkSubObject(visual, "subtitle", path,
        { QStringLiteral("font_px"), QStringLiteral("position"), QStringLiteral("outline_px") },
        [](const QJsonObject& object, const QString& own) {
            return firstError({ checkNumber(object, "font_px", own, 24, 120, true),
                checkEnum(object, "position", own,
                    { QStringLiteral("bottom"), QStringLiteral("top"), QStringLiteral("middle") }),
                checkNumber(object, "outline_px", own, 0, 8, false) });
        });
    if (!message.isEmpty())
        return message;
    message = checkSubObject(visual, "cursor", path, { QStringLiteral("highlight"), QStringLiteral("ripple") },
        [](const QJsonObject& object, const QString& own) {
            return firstError({ checkBool(object, "highlight", own), checkBool(object, "ripple", own) });
        });
    if (!message.isEmpty())
        return message;
    message = checkSubObject(visual, "pad", path, { QStringLiteral("mode"), QStringLiteral("color") }, &checkPad);
    if (!message.isEmpty())
        return message;
    return firstError(
        { checkNumber(visual, "head_ms", path, 0, 10000, true), checkNumber(visual, "tail_ms", path, 0, 10000, true) });
}

// Takes a raw value rather than an object because it is applied to array elements, whose type is
// still unknown.
QString checkSource(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        return QStringLiteral("%1 必须是对象 {type, path|url, title?, duration_s?, count?}").arg(path);
    const QJsonObject source = value.toObject();
    const QString keys = unknownKeys(source, path,
        { QStringLiteral("type"), QStringLiteral("path"), QStringLiteral("url"), QStringLiteral("title"),
            QStringLiteral("duration_s"), QStringLiteral("count") });
    if (!keys.isEmpty())
        return keys + QStringLiteral("（样例只记元数据，不存原文）");
    // checkEnum lets an absent key pass, so the required "type" is tested here first; the allowed
    // words are then left to checkEnum.
    if (!source.value(QLatin1String("type")).isString())
        return QStringLiteral("%1.type 必填：subtitle_file / subtitle_dir / platform / video / work").arg(path);
    const QString message
        = firstError({ checkEnum(source, "type", path,
                           { QStringLiteral("subtitle_file"), QStringLiteral("subtitle_dir"),
                               QStringLiteral("platform"), QStringLiteral("video"), QStringLiteral("work") }),
            checkString(source, "path", path, 1000), checkString(source, "url", path, 1000),
            checkString(source, "title", path, 200), checkNumber(source, "duration_s", path, 0, 10000000, false),
            checkNumber(source, "count", path, 0, 10000000, true) });
    if (!message.isEmpty())
        return message;
    // By now both keys are known to be strings, null or absent, and the last two read as empty.
    // One filled key is enough, whichever type was given.
    if (source.value(QLatin1String("path")).toString().isEmpty()
        && source.value(QLatin1String("url")).toString().isEmpty())
        return QStringLiteral("%1 的 path 与 url 至少填一个").arg(path);
    return {};
}

// Its paths start at "meta" without the "profile." prefix, so validateProfile returns its messages
// unchanged.
QString checkMeta(const QJsonObject& meta)
{
    const QString path = QStringLiteral("meta");
    QString message = unknownKeys(meta, path,
        { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("instructor"), QStringLiteral("description"),
            QStringLiteral("status"), QStringLiteral("sources"), QStringLiteral("created_by"),
            QStringLiteral("created"), QStringLiteral("updated") });
    if (!message.isEmpty())
        return message;
    for (const char* key : { "id", "instructor" }) {
        // A missing or non-string value reads as an empty string, which isValidId refuses, so both
        // ids are mandatory without a separate test.
        const QString text = meta.value(QLatin1String(key)).toString();
        if (!isValidId(text))
            return QStringLiteral("meta.%1「%2」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 48（如 "
                                  "\"daily-tips\"）")
                .arg(QLatin1String(key), text);
    }
    // Applies to the style id alone; the instructor id is not compared with the reserved word.
    if (meta.value(QLatin1String("id")).toString() == QLatin1String(kReservedStyleId))
        return QStringLiteral("meta.id 不能叫 instructor（和讲师文件 instructor.json 撞名），换个名字");
    // Whitespace alone does not count as a name. A number or null also ends up here, as it reads
    // as an empty string.
    if (meta.value(QLatin1String("name")).toString().trimmed().isEmpty())
        return QStringLiteral("meta.name 不能为空（风格的显示名）");
    message = firstError({ checkString(meta, "name", path, 60), checkString(meta, "description", path, 300),
        checkEnum(meta, "status", path, { QStringLiteral("draft"), QStringLiteral("active") }),
        checkString(meta, "created_by", path, 100), checkString(meta, "created", path, 40),
        checkString(meta, "updated", path, 40) });
    if (!message.isEmpty())
        return message;
    if (!present(meta, "sources"))
        return {};
    const QJsonValue sources = meta.value(QLatin1String("sources"));
    if (!sources.isArray())
        return QStringLiteral("meta.sources 必须是数组");
    const QJsonArray items = sources.toArray();
    if (items.size() > 50)
        return QStringLiteral("meta.sources 最多 50 条（现在 %1）；同目录的字幕请合并成一条 subtitle_dir")
            .arg(items.size());
    // Stops at the first bad source, with its index in the path, as in "meta.sources[3]".
    for (int i = 0; i < items.size(); ++i) {
        message = checkSource(items.at(i), QStringLiteral("meta.sources[%1]").arg(i));
        if (!message.isEmpty())
            return message;
    }
    return {};
}

} // namespace

bool isValidId(const QString& id)
{
    // One leading character plus up to 47 more gives the limit of 48. The leading class has no "_"
    // or "-", so "-tips" fails while "3-tips" passes.
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9][a-z0-9_-]{0,47}")));
    // Windows reserves these names for devices, so a file or folder could not use them normally.
    // Lower case is enough because `shape` already rejects capitals. The anchoring covers the
    // whole alternation: "com1" is refused, "com10" and "icon" are not.
    static const QRegularExpression device(
        QRegularExpression::anchoredPattern(QStringLiteral("con|prn|aux|nul|com[0-9]|lpt[0-9]")));
    return shape.match(id).hasMatch() && !device.match(id).hasMatch();
}

// The steps run in a fixed order and the first failure returns. `profile` is modified in place, so
// a caller that needs the input untouched must keep its own copy.
QString validateProfile(QJsonObject& profile)
{
    QString message = unknownKeys(profile, QStringLiteral("profile"),
        { QStringLiteral("schema_version"), QStringLiteral("meta"), QStringLiteral("writing"), QStringLiteral("rhythm"),
            QStringLiteral("voice"), QStringLiteral("visual") });
    if (!message.isEmpty())
        return message;

    if (present(profile, "schema_version")) {
        const QJsonValue value = profile.value(QLatin1String("schema_version"));
        const double version = value.toDouble();
        // The upper limit also keeps the qint32 conversion in the message below within range. With
        // these tests 0, 1.5, "1" and 3000000000 are all answered as not being a positive integer,
        // while 2 goes on to the newer-format message.
        if (!value.isDouble() || !isWhole(version) || version > std::numeric_limits<qint32>::max() || version <= 0)
            return QStringLiteral("schema_version 必须是正整数");
        // Refused before the insert below, so a profile from a newer format keeps its own version
        // number instead of being relabelled.
        if (version > kProfileSchemaVersion)
            return QStringLiteral("schema_version=%1 比本版 Orvanta 支持的 %2 新，不能保存（会丢掉新版本的字段）")
                .arg(static_cast<qint32>(version))
                .arg(kProfileSchemaVersion);
    }
    // Done ahead of the size check so that the measured bytes include this key even when the
    // caller left it out.
    profile.insert(QStringLiteral("schema_version"), kProfileSchemaVersion);

    const QJsonValue meta = profile.value(QLatin1String("meta"));
    // Unlike the four sections below, meta is mandatory: an absent or null value is not an object
    // and ends here.
    if (!meta.isObject())
        return QStringLiteral("meta 必填：{id, name, instructor, status?, description?, sources?}");
    message = checkMeta(meta.toObject());
    if (!message.isEmpty())
        return message;

    const QString root = QStringLiteral("profile");
    // All four sections are checked, and the earliest in this list wins if several fail.
    message = firstError(
        { checkObject(profile, "writing", root, &checkWriting), checkObject(profile, "rhythm", root, &checkRhythm),
            checkObject(profile, "voice", root, &checkVoice), checkObject(profile, "visual", root, &checkVisual) });
    // The section checkers build paths from "profile", and cutting it off makes them start at the
    // section, in line with the meta messages: "profile.voice.speed" becomes "voice.speed". An
    // empty message is unaffected.
    const QString prefix = QStringLiteral("profile.");
    if (message.startsWith(prefix))
        message.remove(0, prefix.size());
    if (!message.isEmpty())
        return message;

    // Passing the individual limits does not bound the total: 100 terms of 40 + 60 + 120
    // characters already come to 22000, above the 16384 bytes allowed. Running last means a
    // specific fault is reported in preference to the size.
    const int bytes = profileBytes(profile);
    // The message repeats limits held elsewhere: "16KB" mirrors kMaxProfileBytes, and the 5
    // mirrors the item limit for "examples" in checkWriting. Change them together.
    if (bytes > kMaxProfileBytes)
        return QStringLiteral(
            "profile_too_large — 档案 %1 字节，超过上限 %2（16KB）。请精简：guide 只留要点、示范句 ≤%3 "
            "条、术语表只留易错的、sources 合并同目录的样例")
            .arg(bytes)
            .arg(kMaxProfileBytes)
            .arg(5);
    return {};
}

// Compact output has no indentation or line breaks, so a profile stored in indented form takes
// more bytes than this figure.
int profileBytes(const QJsonObject& profile)
{
    return QJsonDocument(profile).toJson(QJsonDocument::Compact).size();
}

// Builds the object anew on each call, so a caller may edit the result freely. It is not run
// through validateProfile here; edits to these values have to respect the limits above.
QJsonObject builtinNeutralProfile()
{
    // Instructor and id together correspond to kNeutralStyleRef, "builtin/neutral", so a change to
    // either must be matched there.
    const QJsonObject meta {
        { "id", "neutral" },
        { "name", QStringLiteral("中性（内置）") },
        { "instructor", QLatin1String(kBuiltinInstructor) },
        { "description",
            QStringLiteral("随程序提供的兜底风格：清楚、平实、不带个人口癖。要做自己的风格：style_get 后改 meta.id / "
                           "instructor 再 style_save。") },
        { "status", "active" },
        { "created_by", "Orvanta" },
        { "sources", QJsonArray() },
    };
    // Kept as a list for readability and joined with newlines below, because checkWriting requires
    // the guide to be a single string.
    const QStringList guide {
        QStringLiteral("- 先说这一步要达成什么，再说怎么做；一步只讲一件事"),
        QStringLiteral("- 口语化短句，避免书面长句和连续的从句"),
        QStringLiteral("- 界面上的按钮 / 菜单名原样念出，用「点」「选」「输入」等动词开头"),
        QStringLiteral("- 不夸张、不卖关子，不用「家人们」「宝子们」之类的称呼"),
        QStringLiteral("- 结尾一句话总结本节学到了什么"),
    };
    // The braces in the two templates are stored literally; nothing in this function fills them
    // in.
    const QJsonObject writing {
        { "guide", guide.join(QLatin1Char('\n')) },
        { "opening_template", QStringLiteral("这节课我们来学{主题}。学完你就能{收获}。") },
        { "closing_template", QStringLiteral("好，{主题}就讲到这里。回顾一下：{要点}。") },
        { "catchphrases", QJsonArray() },
        { "person", QStringLiteral("我们") },
        { "sentence_length", QJsonObject { { "target_chars", 18 }, { "max_chars", 36 } } },
        { "granularity", "normal" },
        { "terms", QJsonArray() },
        { "banned", QJsonArray { QStringLiteral("家人们"), QStringLiteral("宝子们"), QStringLiteral("绝绝子") } },
        { "examples",
            QJsonArray { QStringLiteral("先点右上角的「设置」，在左边找到「账户」。"),
                QStringLiteral("输入完成后按回车，可以看到表格已经按日期排好了。") } },
    };
    const QJsonObject rhythm {
        { "chars_per_sec", QJsonObject { { "median", 4.5 }, { "p10", 3.8 }, { "p90", 5.2 } } },
        { "pause_ms", QJsonObject { { "median", 300 } } },
        { "step_ms", QJsonObject { { "median", 12000 } } },
    };
    // Null marks each setting as not chosen while keeping the key visible to someone who copies
    // the profile as a starting point. The empty "visual" object below likewise passes, as all its
    // keys are optional.
    const QJsonObject voice {
        { "voice_id", QJsonValue::Null },
        { "speed", QJsonValue::Null },
        { "pitch", QJsonValue::Null },
    };
    return QJsonObject {
        { "schema_version", kProfileSchemaVersion },
        { "meta", meta },
        { "writing", writing },
        { "rhythm", rhythm },
        { "voice", voice },
        { "visual", QJsonObject() },
    };
}

} // namespace orvanta::services::style
