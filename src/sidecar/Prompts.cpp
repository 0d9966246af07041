/*
 * Holds the prompt declarations, checks a client's arguments against them and fills a compiled-in
 * Markdown template to build the answer to prompts/get. The declarations drive everything else:
 * listing, lookup, argument check and rendering all work from them, and a declaration's name also
 * selects its template file. Rendering does not check arguments itself, so validatePromptArgs has
 * to run first if missing ones are to be reported.
 */
#include "sidecar/Prompts.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

// Outside any namespace, as Q_INIT_RESOURCE requires. The templates live in this static
// library, so they are registered explicitly before the first read.
static int registerPromptTemplates()
{
    Q_INIT_RESOURCE(sidecar_prompts);
    // The value has no meaning; it lets promptTemplate run this function as the initializer of a
    // static local.
    return 0;
}

namespace orvanta::mcp
{

namespace
{

const QString kStyleArgDescription = QStringLiteral("课程风格「讲师id/风格id」；不填 = 当前默认风格");

} // namespace

// Builds the list anew on each call. The order of the arguments is the order in which clients see
// them and in which missing ones are reported. The last member of each entry is usesStyle.
QList<PromptDecl> promptDecls()
{
    return {
        PromptDecl {
            QStringLiteral("screen_tutorial"),
            QStringLiteral("录一条软件操作教程视频"),
            QStringLiteral("完整教程生产流程：前置检查 → 按课程风格写稿 → 素材 → 环境 → 彩排 → 配音 → 回放录制 → "
                           "合成自检 → 审片重录。需要桌面自动化 MCP（如 Tamsel）配合操作电脑。"),
            {
                { QStringLiteral("request"), QStringLiteral("教程需求，一句话即可（如「教新手用 Excel 按日期排序」）"),
                    true },
                { QStringLiteral("style"), kStyleArgDescription, false },
            },
            true,
        },
        PromptDecl {
            QStringLiteral("learn_style"),
            QStringLiteral("学习讲师的课程风格"),
            QStringLiteral("从讲师已有的课（字幕优先，平台视频先取字幕，计费识别需授权）归纳口播风格与节奏，存成草稿 → "
                           "试写确认 → 转正 / 设默认。"),
            {
                { QStringLiteral("instructor"), QStringLiteral("讲师名或讲师 id"), true },
                { QStringLiteral("sources"),
                    QStringLiteral("来源说明：字幕文件 / 目录路径、平台视频链接、作品库作品等"), true },
            },
            false,
        },
        PromptDecl {
            QStringLiteral("write_script"),
            QStringLiteral("按课程风格写教程稿"),
            QStringLiteral("只写稿不录屏：按课程风格输出 tutorial.json 草稿或 markdown 讲稿，按风格语速估算字数。"),
            {
                { QStringLiteral("topic"), QStringLiteral("教程主题"), true },
                { QStringLiteral("style"), kStyleArgDescription, false },
                { QStringLiteral("duration"), QStringLiteral("目标时长，如「3分钟」「90秒」「2:30」；纯数字按分钟"),
                    false },
            },
            true,
        },
    };
}

// Returns a copy, because the list it searches is a temporary that is gone after the loop. Names
// must match exactly, including case.
std::optional<PromptDecl> findPrompt(const QString& name)
{
    for (const PromptDecl& decl : promptDecls())
        if (decl.name == name)
            return decl;
    return std::nullopt;
}

// Publishes what a client needs to offer the prompt; usesStyle stays internal and is left out.
QJsonArray promptsListJson()
{
    QJsonArray prompts;
    for (const PromptDecl& decl : promptDecls()) {
        QJsonArray arguments;
        for (const PromptArgDecl& arg : decl.arguments)
            arguments.append(QJsonObject {
                { QStringLiteral("name"), arg.name },
                { QStringLiteral("description"), arg.description },
                { QStringLiteral("required"), arg.required },
            });
        prompts.append(QJsonObject {
            { QStringLiteral("name"), decl.name },
            { QStringLiteral("title"), decl.title },
            { QStringLiteral("description"), decl.description },
            { QStringLiteral("arguments"), arguments },
        });
    }
    return prompts;
}

// A wrong type ends the check at the first such argument, while missing ones are collected so that
// one message names them all. Arguments that the declaration does not know are ignored.
QString validatePromptArgs(const PromptDecl& decl, const QJsonObject& arguments)
{
    QStringList missing;
    for (const PromptArgDecl& arg : decl.arguments) {
        const QJsonValue value = arguments.value(arg.name);
        // Absent and null both count as left out, which is acceptable for an optional argument.
        if (!value.isUndefined() && !value.isNull() && !value.isString())
            return QStringLiteral("参数 %1 必须是字符串").arg(arg.name);
        if (arg.required && value.toString().trimmed().isEmpty())
            missing << arg.name;
    }
    if (missing.isEmpty())
        return {};
    return QStringLiteral("prompt %1 缺少必填参数：%2").arg(decl.name, missing.join(QStringLiteral("、")));
}

QString promptTemplate(const QString& name)
{
    // The static local makes the registration run once, ahead of the first attempt to open a
    // template.
    static const int registered = registerPromptTemplates();
    Q_UNUSED(registered);

    QFile file(QStringLiteral(":/mcp/prompts/%1.md").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll()); // a resource compiled into the program
    // Only a comment at the very start is cut, and 3 is the length of "-->": "<!-- x -->\nHi" ends
    // up as "Hi\n". Without a closing mark the text stays whole.
    if (text.startsWith(QLatin1String("<!--"))) {
        const qsizetype end = text.indexOf(QLatin1String("-->"));
        if (end >= 0)
            text.remove(0, end + 3);
    }
    return text.trimmed() + QLatin1Char('\n');
}

QJsonObject renderPrompt(const PromptDecl& decl, const QJsonObject& arguments, const StyleContext& style)
{
    QHash<QString, QString> values;
    for (const PromptArgDecl& arg : decl.arguments)
        values.insert(arg.name, arguments.value(arg.name).toString().trimmed());
    // Both sections are generated for every prompt; one whose placeholder is not in the template
    // simply goes unused. They are inserted after the arguments, so an argument of the same name
    // could not replace them.
    values.insert(QStringLiteral("style_section"), renderStyleSection(style));
    values.insert(QStringLiteral("duration_section"),
        renderDurationSection(arguments.value(QLatin1String("duration")).toString(), style));

    // One pass over the template: what goes in is never looked at again, so a "{{topic}}"
    // inside a style profile or inside a client's argument reaches the model as written.
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{([a-z_]+)\\}\\}"));
    const QString text = promptTemplate(decl.name);
    QString filled;
    filled.reserve(text.size());
    // End of the part already copied. For "A {{topic}} B" with topic "X", the loop appends "A "
    // and "X" and sets this to 11, and the line after the loop adds " B". An unknown name is
    // copied back with its braces.
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        filled += QStringView(text).mid(last, match.capturedStart() - last);
        const auto value = values.constFind(match.captured(1));
        filled += value != values.constEnd() ? *value : match.captured(0);
        last = match.capturedEnd();
    }
    filled += QStringView(text).mid(last);

    const QJsonObject content { { QStringLiteral("type"), QStringLiteral("text") },
        { QStringLiteral("text"), filled } };
    return QJsonObject {
        { QStringLiteral("description"), decl.description },
        { QStringLiteral("messages"),
            QJsonArray { QJsonObject {
                { QStringLiteral("role"), QStringLiteral("user") }, { QStringLiteral("content"), content } } } },
    };
}

} // namespace orvanta::mcp
