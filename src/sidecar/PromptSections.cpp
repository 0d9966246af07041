/*
 * Turns a resolved narration style and a target duration typed by the user into the Markdown
 * blocks that the prompt templates embed. Both renderers walk the same nested profile JSON through
 * small accessors that turn a missing or mistyped member into an empty object, an empty string or
 * zero, so an incomplete profile loses lines instead of failing. The length section takes its
 * speech rate and step length from that profile and falls back to a fixed rate. Nothing is kept
 * between calls, and a style whose ok flag is false still yields usable text from both renderers.
 */
#include "sidecar/PromptSections.h"

#include "sidecar/DurationParse.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace orvanta::mcp
{

namespace
{

// Seconds of head and tail that every finished video adds around the narration.
constexpr int kHeadTailSeconds = 3;
// The narration never gets less than this many seconds.
constexpr int kMinNetSeconds = 10;
// Speech rate assumed when the style gives none, in characters per second.
constexpr double kDefaultRate = 5.0;

// A number as C's %.3g writes it ("4.5", "4.57", "5").
QString formatRate(double value)
{
    // Three significant digits; from about 1000 up the 'g' format switches to an exponent, such as
    // "1e+03".
    return QString::number(value, 'g', 3);
}

// An absent member or one that is not an object gives an empty object, so calls can be nested to
// walk down a path without checking each level.
QJsonObject objectAt(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toObject();
}

// Zero doubles as "not there", which is why callers compare the result with 0 before they use it.
// A number written as a JSON string also reads as 0.
double numberAt(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toDouble(0.0);
}

// A JSON number truncated to an int; 0 when absent, not a number or out of range.
int intAt(const QJsonObject& object, const char* key)
{
    const double value = numberAt(object, key);
    // The cast below is undefined for a value an int cannot hold, so such values become 0 first.
    // The bound is inclusive: 2147483647 itself also gives 0.
    if (!std::isfinite(value) || std::fabs(value) >= 2147483647.0)
        return 0;
    return int(value);
}

// Counts derived from a style profile are clamped to this magnitude before they become
// integers, so absurd or infinite products stay defined and keep their sign.
constexpr double kCountLimit = 1e15;

// Rounds a count, halves away from zero.
qint64 roundCount(double value)
{
    // NaN has to be caught before the clamp, which would let it through because its comparisons
    // are all false, and llround has no defined result for it.
    if (std::isnan(value))
        return 0;
    return std::llround(std::clamp(value, -kCountLimit, kCountLimit));
}

// Truncates a count toward zero.
qint64 truncCount(double value)
{
    if (std::isnan(value))
        return 0;
    return qint64(std::trunc(std::clamp(value, -kCountLimit, kCountLimit)));
}

// Characters per second from profile.rhythm. A result of 0 means no usable rate, and
// renderDurationSection then takes kDefaultRate.
double styleRate(const StyleContext& style)
{
    if (!style.ok)
        return 0.0;
    const QJsonObject rhythm = objectAt(objectAt(style.resolved, "profile"), "rhythm");
    return numberAt(objectAt(rhythm, "chars_per_sec"), "median");
}

// Median length of one step in milliseconds; 0 makes renderDurationSection leave out its sentence
// on the number of steps.
double styleStepMs(const StyleContext& style)
{
    if (!style.ok)
        return 0.0;
    const QJsonObject rhythm = objectAt(objectAt(style.resolved, "profile"), "rhythm");
    return numberAt(objectAt(rhythm, "step_ms"), "median");
}

// A key other than "fine" and "coarse" gets the middle wording, so an unknown value is never shown
// to the reader. An empty key does not arrive here, since writingPoints skips it.
QString granularityText(const QString& key)
{
    if (key == QLatin1String("fine"))
        return QStringLiteral("细（每个小动作都讲）");
    if (key == QLatin1String("coarse"))
        return QStringLiteral("粗（只讲关键步骤）");
    return QStringLiteral("适中");
}

// A bullet is added only when its field holds something. With no usable field the list stays
// empty, and renderStyleSection then drops the heading as well.
QStringList writingPoints(const QJsonObject& writing)
{
    QStringList points;
    if (const QString person = str(writing, "person"); !person.isEmpty())
        points << QStringLiteral("- 人称：%1").arg(person);
    const QJsonObject length = objectAt(writing, "sentence_length");
    if (length.contains(QLatin1String("target_chars")) || length.contains(QLatin1String("max_chars")))
        points << QStringLiteral("- 句长：目标约 %1 字，最长 %2 字")
                      .arg(QString::number(intAt(length, "target_chars")), QString::number(intAt(length, "max_chars")));
    if (const QString granularity = str(writing, "granularity"); !granularity.isEmpty())
        points << QStringLiteral("- 讲解粒度：%1").arg(granularityText(granularity));
    if (const QString opening = str(writing, "opening_template"); !opening.isEmpty())
        points << QStringLiteral("- 开场模板：%1").arg(opening);
    if (const QString closing = str(writing, "closing_template"); !closing.isEmpty())
        points << QStringLiteral("- 收尾模板：%1").arg(closing);
    if (const QStringList phrases = strings(writing.value(QLatin1String("catchphrases"))); !phrases.isEmpty())
        points << QStringLiteral("- 口头禅（自然地用，别每步都塞）：%1").arg(phrases.join(QStringLiteral("、")));
    if (const QStringList banned = strings(writing.value(QLatin1String("banned"))); !banned.isEmpty())
        points << QStringLiteral("- 禁用表达（一个都不能出现）：%1").arg(banned.join(QStringLiteral("、")));

    // Each entry folds into one string: term "SQL" with reading "sequel" and note "查询语言" becomes
    // "SQL（读作「sequel」）：查询语言". An entry without a term is skipped even if it has a reading or a
    // note.
    QStringList terms;
    for (const QJsonValue& element : writing.value(QLatin1String("terms")).toArray()) {
        const QJsonObject entry = element.toObject();
        const QString term = str(entry, "term");
        if (term.isEmpty())
            continue;
        QString text = term;
        if (const QString reading = str(entry, "reading"); !reading.isEmpty())
            text += QStringLiteral("（读作「%1」）").arg(reading);
        if (const QString note = str(entry, "note"); !note.isEmpty())
            text += QStringLiteral("：%1").arg(note);
        terms << text;
    }
    if (!terms.isEmpty())
        points << QStringLiteral("- 术语：%1").arg(terms.join(QStringLiteral("；")));
    return points;
}

// The speech rate line depends on the median being present, and its range on both p10 and p90
// being there. The step and pause lines need a value above zero instead.
QStringList rhythmLines(const QJsonObject& rhythm)
{
    QStringList lines;
    const QJsonObject rate = objectAt(rhythm, "chars_per_sec");
    if (rate.contains(QLatin1String("median"))) {
        QString line = QStringLiteral("- 语速：中位 %1 字/秒").arg(formatRate(numberAt(rate, "median")));
        if (rate.contains(QLatin1String("p10")) && rate.contains(QLatin1String("p90")))
            line += QStringLiteral("（p10 %1 – p90 %2）")
                        .arg(formatRate(numberAt(rate, "p10")), formatRate(numberAt(rate, "p90")));
        lines << line + QStringLiteral("，估口播字数用它");
    }
    // Stored in milliseconds, shown in seconds: 12500 gives "12.5".
    if (const double stepMs = numberAt(objectAt(rhythm, "step_ms"), "median"); stepMs > 0)
        lines << QStringLiteral("- 每步时长：中位 %1 秒").arg(formatRate(stepMs / 1000.0));
    if (const double pauseMs = numberAt(objectAt(rhythm, "pause_ms"), "median"); pauseMs > 0)
        lines << QStringLiteral("- 句间停顿：中位 %1 ms（靠标点体现）").arg(QString::number(truncCount(pauseMs)));
    return lines;
}

// Stands in for the style section when nothing was resolved: it gives the reason from the note and
// tells the model how to fetch the style itself, naming the requested style if there was one.
QString notEmbeddedSection(const StyleContext& style)
{
    const QString hint = style.styleRef.isEmpty() ? QStringLiteral("`style_resolve`")
                                                  : QStringLiteral("`style_resolve{style:\"%1\"}`").arg(style.styleRef);
    // Both values go in with one pass, so a "%2" inside the note stays as it is.
    return QStringLiteral("## 课程风格：未嵌入\n"
                          "%1\n"
                          "开始写稿前先调 %2 拿风格档案，照其中 writing（指南、句长、开场收尾、口头禅、禁用表达）与 "
                          "rhythm（语速）写；调不通就按下文的通用规范写，并告诉用户这次没有用课程风格。")
        .arg(style.note, hint);
}

} // namespace

// Because of the trimming, the isEmpty() tests on its result treat a field of blanks like an
// absent one.
QString str(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().trimmed();
}

QStringList strings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& element : value.toArray()) {
        const QString text = element.toString().trimmed();
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

// Collects lines and joins them at the end. The heading and the usage line always appear for a
// resolved style; the blocks after them appear only if they have content.
QString renderStyleSection(const StyleContext& style)
{
    if (!style.ok)
        return notEmbeddedSection(style);

    const QJsonObject& root = style.resolved;
    const QJsonObject profile = objectAt(root, "profile");
    const QJsonObject writing = objectAt(profile, "writing");
    const QJsonObject rhythm = objectAt(profile, "rhythm");
    const QString styleId = str(root, "style_id");
    // The display name wins; "instructor" is the fallback when "instructor_name" is missing or
    // blank.
    QString instructor = str(root, "instructor_name");
    if (instructor.isEmpty())
        instructor = str(root, "instructor");

    QStringList lines;
    lines << QStringLiteral("## 课程风格：%1（`%2`，讲师 %3，来源 %4）")
                 .arg(str(root, "name"), styleId, instructor, str(root, "source"));
    lines << QStringLiteral("已由 Orvanta 解析好嵌在这里，写稿不必再调 `style_resolve`；`tutorial_create` 时传 "
                            "`style:\"%1\"`，教程里的风格快照才和这里一致。")
                 .arg(styleId);
    // A draft is embedded in full like any other style; this line is the only difference.
    if (str(root, "status") == QLatin1String("draft"))
        lines << QStringLiteral("⚠️ 这是草稿风格（用户还没确认），交付时提醒用户。");
    for (const QString& warning : strings(root.value(QLatin1String("warnings"))))
        lines << QStringLiteral("⚠️ %1").arg(warning);

    // The empty QString becomes a blank line once the list is joined, which separates the Markdown
    // heading from the text before it. The blocks below do the same.
    if (const QString guide = str(writing, "guide"); !guide.isEmpty())
        lines << QString() << QStringLiteral("### 口播指南") << guide;
    if (const QStringList points = writingPoints(writing); !points.isEmpty())
        lines << QString() << QStringLiteral("### 写法要点") << points;
    if (const QStringList examples = strings(writing.value(QLatin1String("examples"))); !examples.isEmpty()) {
        lines << QString() << QStringLiteral("### 示范句（体会语气，不要照抄）");
        for (const QString& example : examples)
            lines << QStringLiteral("- %1").arg(example);
    }
    if (const QStringList rhythmText = rhythmLines(rhythm); !rhythmText.isEmpty())
        lines << QString() << QStringLiteral("### 节奏") << rhythmText;
    return lines.join(QLatin1Char('\n'));
}

// Has three outcomes: general advice when no duration was given, the formula for the model to work
// out when the text cannot be parsed, and a computed budget otherwise.
QString renderDurationSection(const QString& durationText, const StyleContext& style)
{
    const double styleMedian = styleRate(style);
    const double rate = styleMedian > 0 ? styleMedian : kDefaultRate;
    const QString rateText = styleMedian > 0 ? QStringLiteral("按风格语速 %1 字/秒").arg(formatRate(rate))
                                             : QStringLiteral("没有风格语速，按约 %1 字/秒粗估").arg(formatRate(rate));
    const QString heading = QStringLiteral("## 篇幅\n");
    const QString duration = durationText.trimmed();

    if (duration.isEmpty())
        return heading
            + QStringLiteral("用户没给时长：按主题需要定步数（一般 3–8 步），每步 10–40 秒；%1估算每步字数。")
                  .arg(rateText);

    // No value also covers amounts of zero such as "0", which then land in the branch that quotes
    // the user's text. "0:00" does parse, and is lifted by the minimum below.
    const std::optional<int> seconds = parseDurationSeconds(duration);
    if (!seconds)
        return heading
            + QStringLiteral("目标时长「%1」：自己换算成秒，减去片头片尾 %2 秒后 × 语速得口播总字数（%3）。")
                  .arg(duration, QString::number(kHeadTailSeconds), rateText);

    // "3分钟" is 180 s, so 177 s remain, and at 4.5 characters per second 796.5 rounds to 797.
    // "0:05" would leave 2 s and is raised to 10.
    const qint64 net = std::max<qint64>(qint64(*seconds) - kHeadTailSeconds, kMinNetSeconds);
    const qint64 chars = roundCount(rate * double(net));
    QString text = heading
        + QStringLiteral(
            "目标时长 %1 秒（「%2」）：成片片头片尾共 %3 秒，口播净时长约 %4 秒，%5 → **全稿约 %6 字**（不计标点）。")
              .arg(QString::number(*seconds), duration, QString::number(kHeadTailSeconds), QString::number(net),
                  rateText, QString::number(chars));
    if (const double stepMs = styleStepMs(style); stepMs > 0) {
        // With 177 s and steps of 20000 ms this is 8.85, so 9 steps. The lower bound of 1 matters
        // when a step is more than twice as long as the narration.
        const qint64 steps = std::max<qint64>(roundCount(double(net) * 1000.0 / stepMs), 1);
        text += QStringLiteral("按风格每步约 %1 秒，大约 %2 步。")
                    .arg(formatRate(stepMs / 1000.0), QString::number(steps));
    }
    return text;
}

} // namespace orvanta::mcp
