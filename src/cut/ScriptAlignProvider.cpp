/*
 * Asks a chat model to compare an outline with the spoken subtitles and turns its reply into
 * finding items. align() checks its inputs, builds a system and a user prompt, and posts them; the
 * callback hands the reply to parseFindings(), and the outcome leaves as a signal. The prompt text
 * and the parser form a pair, since the parser reads the very field names and type values that the
 * prompt asks for. The public settings, above all apiKey, have to be filled in before align() is
 * called.
 */
#include "cut/ScriptAlignProvider.h"

#include "core/Logger.h"
#include "cut/ChatCompletion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace orvanta::services::align
{

using database::AlignmentFinding;

namespace
{

// The limit holds for each text, not for the whole prompt: an outline and subtitles of 7000 units
// each go out as 6000 each, plus the truncation mark.
constexpr int kMaxPromptChars = 6000;

// These values are compared case-sensitively and have to stay equal to the types named in
// systemPrompt(); a type added there alone would be dropped by parseFindings().
const QStringList& acceptedTypes()
{
    static const QStringList types { QStringLiteral("missing"), QStringLiteral("wrong"), QStringLiteral("disorder") };
    return types;
}

} // namespace

ScriptAlignProvider::ScriptAlignProvider(QObject* parent)
    : QObject(parent)
    , endpoint(cut::defaultChatCompletionEndpoint())
    , m_network(new QNetworkAccessManager(this))
{
    // Registering the list type lets the finished signal carry it through a queued connection.
    qRegisterMetaType<QList<AlignmentFinding::Item>>();
}

QString ScriptAlignProvider::systemPrompt()
{
    return QStringList {
        QStringLiteral("你是讲稿对齐审核助手。我会给你「讲稿大纲」和「实际讲解字幕」,请对比找出三类问题:"),
        QStringLiteral("- missing(漏讲): 大纲有的要点,实际讲解未涉及"),
        QStringLiteral("- wrong(讲错): 实际讲解与大纲矛盾/讲错"),
        QStringLiteral("- disorder(顺序乱): 实际讲解顺序与大纲明显不符"),
        QStringLiteral("只返回 JSON 数组,每项格式:{\"type\":\"missing|wrong|disorder\",\"point\":\"涉及的大纲要点\","
                       "\"detail\":\"简短说明\",\"severity\":\"high|medium|low\"}。无问题返回空数组 []。不要任何解释"
                       "或 markdown 代码块包裹。"),
    }
        .join(QLatin1Char('\n'));
}

QString ScriptAlignProvider::truncate(const QString& text, int max)
{
    if (text.size() <= max)
        return text;
    return text.left(max) + QStringLiteral("\n…(已截断)");
}

QString ScriptAlignProvider::buildUserPrompt(const QString& outline, const QString& subtitles)
{
    return QStringLiteral("【讲稿大纲】\n") + outline.trimmed() + QStringLiteral("\n\n【实际讲解字幕】\n")
        + subtitles.trimmed();
}

QList<AlignmentFinding::Item> ScriptAlignProvider::parseFindings(const QString& answer, bool* ok)
{
    QList<AlignmentFinding::Item> items;
    if (ok)
        *ok = false;
    // Models often wrap the array in prose or a code fence, so only the part between the outer
    // brackets is parsed. A missing bracket gives -1 and ends here, as does a "]" that comes
    // before the "[".
    const QString text = answer.trimmed();
    const qsizetype open = text.indexOf(QLatin1Char('['));
    const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
    if (text.isEmpty() || open < 0 || close <= open)
        return items;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return items;
    // Set before the elements are looked at: "[]" is a valid answer without problems, and dropped
    // elements do not make the answer a failure.
    if (ok)
        *ok = true;
    for (const QJsonValue& element : document.array()) {
        // An element that is not an object becomes an empty object, so its type is empty and the
        // check below skips it.
        const QJsonObject object = element.toObject();
        const QString type = object.value(QStringLiteral("type")).toString();
        if (!acceptedTypes().contains(type))
            continue;
        AlignmentFinding::Item item;
        item.findingType = type;
        item.outlinePoint = object.value(QStringLiteral("point")).toString();
        item.detail = object.value(QStringLiteral("detail")).toString();
        item.severity = object.value(QStringLiteral("severity")).toString();
        if (item.severity.isEmpty())
            item.severity = QStringLiteral("medium");
        items.append(item);
    }
    return items;
}

void ScriptAlignProvider::align(const QString& outline, const QString& subtitles)
{
    // The refusals below emit failed before align() returns, so receivers have to be connected
    // before the call.
    auto refuse = [this](const QString& error) { emit failed(error); };
    if (apiKey.isEmpty())
        return refuse(QStringLiteral("ScriptAlignProvider: API Key 未配置"));
    if (outline.trimmed().isEmpty())
        return refuse(QStringLiteral("讲稿大纲为空"));
    if (subtitles.trimmed().isEmpty())
        return refuse(QStringLiteral("无字幕,无法对齐"));

    cut::ChatRequest request;
    request.endpoint = endpoint;
    request.apiKey = apiKey;
    request.model = model;
    // Zero keeps the sampling as steady as the model allows, so the same texts tend to give the
    // same findings.
    request.temperature = 0.0;
    request.transferTimeoutMs = transferTimeoutMs;
    request.systemPrompt = systemPrompt();
    request.userPrompt = buildUserPrompt(truncate(outline, kMaxPromptChars), truncate(subtitles, kMaxPromptChars));
    cut::postChatCompletion(m_network, request, this, [this](const cut::ChatResult& result) {
        if (!result.ok) {
            emit failed(result.error);
            return;
        }
        if (result.answer.isEmpty()) {
            emit failed(QStringLiteral("DashScope 响应无 content"));
            return;
        }
        bool ok = false;
        const QList<AlignmentFinding::Item> items = parseFindings(result.answer, &ok);
        // Tests ok rather than an empty list, which is also what a flawless lecture gives.
        if (!ok) {
            emit failed(QStringLiteral("DashScope 响应无有效 JSON 数组"));
            return;
        }
        logInfo(QStringLiteral("ScriptAlignProvider: 对齐完成 %1 项").arg(items.size()));
        emit finished(items);
    });
}

} // namespace orvanta::services::align
