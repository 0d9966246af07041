/*
 * Tests how resources are addressed, listed and read. Address matching, style entries and the tool
 * table are plain functions and are called directly, while the list and read requests go through
 * SidecarContentHarness. There, startDesktop with one canned reply per tool decides whether a
 * desktop program is present, and it has to be called before the request. Fixed entries and the
 * docs page do without it, whereas reading a style needs it. The recorded calls then show which
 * tool was asked and with what arguments.
 */
#include "SidecarContentHarness.h"

#include "mcp/protocol/McpProtocol.h"
#include "sidecar/Resources.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta::mcp;
using orvanta::test::okReply;
using orvanta::test::SidecarContentHarness;

// Lets ResourceKind be stored in a QVariant, which test data columns are built on. The macro has
// to stand at global scope, hence the full name.
Q_DECLARE_METATYPE(orvanta::mcp::ResourceKind)

namespace
{

// What a read reports when no desktop program answers; the "desktop down" row expects it word for
// word.
const QString kGuiNotRunning = QStringLiteral("[need_gui] Orvanta 主程序未运行 —— 请先打开 Orvanta，再重试此操作。");

// The instructor is the part of the id before the slash, so "qingshanke/daily" gives "qingshanke".
// The bytes member has no place in a resource entry, and the exact comparisons below would expose
// it.
QJsonObject styleRow(const QString& id, const QString& name, const QString& status)
{
    return QJsonObject { { "style_id", id }, { "name", name }, { "instructor", id.section('/', 0, 0) },
        { "status", status }, { "bytes", 1200 } };
}

// An Undefined required leaves the member out of the schema, which is a different input from an
// empty array. Empty annotations are left out as well.
QJsonObject tool(const QString& name, const QString& description, const QJsonObject& annotations,
    const QJsonValue& required = QJsonValue::Undefined)
{
    QJsonObject schema { { "type", "object" } };
    if (!required.isUndefined())
        schema.insert("required", required);
    QJsonObject out { { "name", name }, { "description", description }, { "inputSchema", schema } };
    if (!annotations.isEmpty())
        out.insert("annotations", annotations);
    return out;
}

} // namespace

class TestSidecarResources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void classifiesAddresses_data();
    void classifiesAddresses();
    void styleEntries();
    void quickReference();
    void listWithAndWithoutDesktop();
    void readDocsWithoutDesktop();
    void readStyles_data();
    void readStyles();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestSidecarResources::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestSidecarResources::classifiesAddresses_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<ResourceKind>("kind");
    QTest::addColumn<QString>("styleRef");
    // Exactly as long as an id may be; one more character must be refused.
    const QString id48(48, 'a');

    QTest::newRow("docs") << "orvanta://docs/mcp" << ResourceKind::Docs << "";
    QTest::newRow("default style") << "orvanta://styles/default" << ResourceKind::DefaultStyle << "";
    QTest::newRow("style") << "orvanta://styles/qingshanke/daily" << ResourceKind::Style << "qingshanke/daily";
    // "default" is special only when it is the whole remainder. With a second segment it is an
    // ordinary instructor id.
    QTest::newRow("default as instructor") << "orvanta://styles/default/x" << ResourceKind::Style << "default/x";
    // Also shows that a dash may end an id, while a later row refuses one at the start.
    QTest::newRow("48-character ids") << "orvanta://styles/" + id48 + "/a-" << ResourceKind::Style << id48 + "/a-";
    QTest::newRow("49-character id") << "orvanta://styles/" + id48 + "a/x" << ResourceKind::NoMatch << "";
    QTest::newRow("id starting with a dash") << "orvanta://styles/-a/x" << ResourceKind::NoMatch << "";
    QTest::newRow("upper case") << "orvanta://styles/Qingshanke/daily" << ResourceKind::NoMatch << "";
    QTest::newRow("one segment") << "orvanta://styles/qingshanke" << ResourceKind::NoMatch << "";
    QTest::newRow("trailing slash") << "orvanta://styles/qingshanke/daily/" << ResourceKind::NoMatch << "";
    QTest::newRow("empty segment") << "orvanta://styles//daily" << ResourceKind::NoMatch << "";
    QTest::newRow("third segment") << "orvanta://styles/a/b/c" << ResourceKind::NoMatch << "";
    // Has to fail either way: as written it contains a percent sign, and decoded it would have
    // three segments, a, b and c.
    QTest::newRow("escaped slash") << "orvanta://styles/a%2Fb/c" << ResourceKind::NoMatch << "";
    QTest::newRow("dot segment") << "orvanta://styles/../secrets" << ResourceKind::NoMatch << "";
    QTest::newRow("prefix alone") << "orvanta://styles/" << ResourceKind::NoMatch << "";
    QTest::newRow("docs with a slash") << "orvanta://docs/mcp/" << ResourceKind::NoMatch << "";
    QTest::newRow("scheme case") << "Orvanta://docs/mcp" << ResourceKind::NoMatch << "";
    QTest::newRow("empty") << "" << ResourceKind::NoMatch << "";
    // In a regular expression, "$" also matches just before a final line feed, so this row demands
    // a match that reaches the very end of the address.
    QTest::newRow("final line feed") << "orvanta://styles/a/b\n" << ResourceKind::NoMatch << "";
}

void TestSidecarResources::classifiesAddresses()
{
    QFETCH(QString, uri);
    QFETCH(ResourceKind, kind);
    QFETCH(QString, styleRef);
    // Starts empty and must stay empty for the kinds other than Style, whose rows expect "".
    QString ref;
    QCOMPARE(classifyResourceUri(uri, &ref), kind);
    QCOMPARE(ref, styleRef);
    // The reference is an optional output, and leaving it out must not change the kind.
    QCOMPARE(classifyResourceUri(uri), kind);
}

void TestSidecarResources::styleEntries()
{
    // With an empty name the id takes its place in the title.
    QCOMPARE(styleResourceEntry(styleRow("qingshanke/daily", "", "draft")),
        (QJsonObject { { "uri", "orvanta://styles/qingshanke/daily" }, { "name", "课程风格 · qingshanke/daily" },
            { "description", "qingshanke/daily 的风格档案（草稿）" }, { "mimeType", "application/json" } }));
    // Here the name is trimmed, and a style without a status is described as 正式, not as a draft.
    QCOMPARE(styleResourceEntry(
                 QJsonObject { { "style_id", "builtin/neutral" }, { "name", " 中性 " }, { "builtin", true } }),
        (QJsonObject { { "uri", "orvanta://styles/builtin/neutral" }, { "name", "课程风格 · 中性" },
            { "description", "builtin/neutral 的风格档案（正式）" }, { "mimeType", "application/json" } }));
    // An entry without a style_id yields the bare prefix instead of failing. classifyResourceUri
    // does not match that address.
    QCOMPARE(styleResourceEntry({})["uri"].toString(), "orvanta://styles/");
}

void TestSidecarResources::quickReference()
{
    // When both hints are true, as for a_get, read-only wins over destructive. Its required list
    // keeps "id" and "kind" and drops the blank and the number 5, and its description is cut after
    // the first "。".
    const QJsonArray tools {
        tool("a_get", "第一句。第二句", { { "readOnlyHint", true }, { "destructiveHint", true } },
            QJsonArray { "id", " ", 5, "kind" }),
        tool("a_drop", "删掉 a|b\n全部", { { "readOnlyHint", false }, { "destructiveHint", true } }, QJsonArray {}),
        tool("a_set", "只有一句。", {}),
        QJsonValue("not an object"),
    };
    // In the a_drop row the pipe is escaped and the line feed becomes a blank, since either would
    // break the Markdown table. Missing annotations mean 写. The entry that is not an object still
    // counts towards the 4 and gets a row with an empty name.
    QCOMPARE(toolQuickReference(tools),
        QStringLiteral(
            "# Orvanta MCP 工具速查（4 个工具）\n"
            "\n"
            "由工具声明自动生成，参数细节以 `tools/list` 的 inputSchema 与描述为准。\n"
            "\n"
            "| 工具 | 类别 | 必填参数 | 用途 |\n"
            "|---|---|---|---|\n"
            "| `a_get` | 只读 | id, kind | 第一句。 |\n"
            "| `a_drop` | 删除 | — | 删掉 a\\|b 全部 |\n"
            "| `a_set` | 写 | — | 只有一句。 |\n"
            "| `` | 写 | — |  |\n"
            "\n"
            "## Prompts（`prompts/get`，带参数）\n"
            "- `screen_tutorial`(request, style?)：完整教程生产流程：前置检查 → 按课程风格写稿 → 素材 → 环境 → "
            "彩排 → 配音 → 回放录制 → 合成自检 → 审片重录。需要桌面自动化 MCP（如 Tamsel）配合操作电脑。\n"
            "- `learn_style`(instructor, sources)：从讲师已有的课（字幕优先，平台视频先取字幕，计费识别需授权）"
            "归纳口播风格与节奏，存成草稿 → 试写确认 → 转正 / 设默认。\n"
            "- `write_script`(topic, style?, duration?)：只写稿不录屏：按课程风格输出 tutorial.json 草稿或 "
            "markdown 讲稿，按风格语速估算字数。\n"
            "\n"
            "## Resources（`resources/read`）\n"
            "- `orvanta://docs/mcp`：本速查\n"
            "- `orvanta://styles/default`：当前默认风格的解析结果（含档案）\n"
            "- `orvanta://styles/{instructor}/{style}`：指定风格档案\n"));
}

void TestSidecarResources::listWithAndWithoutDesktop()
{
    {
        // startDesktop is not called here, so nothing can answer style_list. Listing must still
        // succeed, with the fixed entries alone. The blocks give each case a harness of its own.
        SidecarContentHarness down;
        QCOMPARE(down.request("resources/list", {})["result"].toObject(),
            (QJsonObject { { "resources", staticResources() } }));
        QCOMPARE(down.request("resources/templates/list", {})["result"]["resourceTemplates"].toArray(),
            (QJsonArray { QJsonObject { { "uriTemplate", "orvanta://styles/{instructor}/{style}" },
                { "name", "课程风格档案" }, { "description", "某讲师某套风格的完整档案 JSON；id 用 style_list 查" },
                { "mimeType", "application/json" } } }));
        // Clients see these entries in this order, so their positions are checked too.
        const QJsonArray fixed = staticResources();
        QCOMPARE(fixed[0]["uri"].toString(), "orvanta://docs/mcp");
        QCOMPARE(fixed[1]["uri"].toString(), "orvanta://styles/default");
    }
    {
        SidecarContentHarness up;
        const QJsonArray rows { styleRow("builtin/neutral", "中性", "active"),
            styleRow("qingshanke/daily", "日常课", "draft") };
        QVERIFY(up.startDesktop({ { "style_list", okReply({ { "styles", rows }, { "total", 2 } }) } }));
        // Fixed entries come first, then the styles in the order the desktop program returned
        // them.
        QJsonArray expected = staticResources();
        expected << styleResourceEntry(rows[0].toObject()) << styleResourceEntry(rows[1].toObject());
        // The cursor is accepted and ignored: everything comes in one answer, and the exact
        // comparison rules out a cursor for a next page.
        QCOMPARE(up.request("resources/list", { { "cursor", "x" } })["result"].toObject(),
            (QJsonObject { { "resources", expected } }));
        QCOMPARE(up.calls().size(), 1);
        QCOMPARE(up.calls()[0]["name"].toString(), "style_list");
        QCOMPARE(up.calls()[0]["arguments"].toObject(), QJsonObject());
        // The client asked for a list, not for a tool, so the call made on its behalf is marked
        // implicit.
        QCOMPARE(up.calls()[0]["implicit"], QJsonValue(true));
    }
    {
        SidecarContentHarness failing;
        // A refusal by the desktop program is not passed on as an error; the list shrinks to the
        // fixed entries.
        QVERIFY(failing.startDesktop({ { "style_list", makeError(ErrorCode::Denied, "「风格」开关已关闭") } }));
        QCOMPARE(failing.request("resources/list", {})["result"]["resources"].toArray(), staticResources());
    }
}

void TestSidecarResources::readDocsWithoutDesktop()
{
    SidecarContentHarness h;
    const QJsonObject answer = h.request("resources/read", { { "uri", "orvanta://docs/mcp" } });
    const QJsonArray contents = answer["result"]["contents"].toArray();
    QCOMPARE(contents.size(), 1);
    QCOMPARE(contents[0]["uri"].toString(), "orvanta://docs/mcp");
    QCOMPARE(contents[0]["mimeType"].toString(), "text/markdown");
    // No snapshot exists yet, so the 38 counts the built-in tools. Adding or removing one means
    // changing this number.
    QVERIFY(contents[0]["text"].toString().startsWith("# Orvanta MCP 工具速查（38 个工具）\n"));

    // The desktop program's catalog snapshot, when there is one, is what the reference shows.
    QFile snapshot(h.dir.filePath("mcp-tools.json"));
    QVERIFY(snapshot.open(QIODevice::WriteOnly));
    snapshot.write(R"({"tools":[{"name":"only_tool","description":"唯一。"}]})");
    // Closing flushes the content before the next request. That request uses the same harness, so
    // the catalog has to be read again and not kept from the first answer.
    snapshot.close();
    const QString text
        = h.request("resources/read", { { "uri", "orvanta://docs/mcp" } })["result"]["contents"][0]["text"].toString();
    QVERIFY(text.startsWith("# Orvanta MCP 工具速查（1 个工具）\n"));
    // This tool declares neither annotations nor a schema, so the row falls back to 写 and a dash.
    QVERIFY(text.contains("| `only_tool` | 写 | — | 唯一。 |\n"));
}

void TestSidecarResources::readStyles_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("desktopUp");
    QTest::addColumn<QJsonObject>("reply"); // for the tool the address leads to
    QTest::addColumn<QJsonObject>("expected"); // "result" or "error" of the answer
    QTest::addColumn<QJsonObject>("call"); // the envelope's name and arguments; empty: no call

    const QString daily = "orvanta://styles/qingshanke/daily";
    // For a named style the id from the address becomes the only argument. The default address has
    // no id to pass on, so style_resolve is called with empty arguments.
    const QJsonObject getCall { { "name", "style_get" },
        { "arguments", QJsonObject { { "style_id", "qingshanke/daily" } } } };
    const QJsonObject resolveCall { { "name", "style_resolve" }, { "arguments", QJsonObject {} } };
    const QJsonObject profile { { "meta", QJsonObject { { "id", "daily" } } },
        { "writing", QJsonObject { { "person", "我们" } } } };
    const QJsonObject payload { { "style_id", "qingshanke/daily" }, { "profile", profile }, { "bytes", 88 } };
    // The text is the whole payload, including bytes, and not just the profile. QJsonObject keeps
    // its keys sorted, so the same payload gives the same string each time.
    const QString indented = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Indented));
    // The address is repeated in data, so a client can tell which read failed.
    auto notFound = [](const QString& uri, const QString& message) {
        return QJsonObject { { "error",
            QJsonObject { { "code", -32002 }, { "message", message }, { "data", QJsonObject { { "uri", uri } } } } } };
    };
    auto contents = [](const QString& uri, const QString& text) {
        return QJsonObject { { "result", resourceContents(uri, "application/json", text) } };
    };

    QTest::newRow("style through style_get")
        << daily << true << okReply(payload) << contents(daily, indented) << getCall;
    QTest::newRow("default through style_resolve") << "orvanta://styles/default" << true << okReply(payload)
                                                   << contents("orvanta://styles/default", indented) << resolveCall;
    // A NotFound reply turns into -32002, with the tool's own text added after the address.
    QTest::newRow("unknown style") << daily << true << makeError(ErrorCode::NotFound, "style_not_found")
                                   << notFound(daily, "Resource not found: " + daily + " —— [notfound] style_not_found")
                                   << getCall;
    // Other tool errors become -32603 and keep the tool's message, without the "Resource not
    // found" prefix.
    QTest::newRow("store error") << daily << true << makeError(ErrorCode::Error, "读不了")
                                 << QJsonObject { { "error",
                                        QJsonObject { { "code", -32603 }, { "message", "[error] 读不了" },
                                            { "data", QJsonObject { { "uri", daily } } } } } }
                                 << getCall;
    // The empty reply is never used, because the desktop program is not started for this row.
    QTest::newRow("desktop down") << "orvanta://styles/default" << false << QJsonObject {}
                                  << QJsonObject { { "error",
                                         QJsonObject { { "code", -32603 }, { "message", kGuiNotRunning },
                                             { "data", QJsonObject { { "uri", "orvanta://styles/default" } } } } } }
                                  << QJsonObject {};
    // The desktop program is up with a good reply ready, so a call sent by mistake would be
    // noticed.
    QTest::newRow("malformed address, desktop never asked")
        << "orvanta://styles/qingshanke" << true << okReply(payload)
        << notFound("orvanta://styles/qingshanke", "Resource not found: orvanta://styles/qingshanke") << QJsonObject {};
    // An address with another scheme gets the same not-found answer as a malformed style address.
    QTest::newRow("foreign address") << "file:///etc/passwd" << true << okReply(payload)
                                     << notFound("file:///etc/passwd", "Resource not found: file:///etc/passwd")
                                     << QJsonObject {};
}

void TestSidecarResources::readStyles()
{
    QFETCH(QString, uri);
    QFETCH(bool, desktopUp);
    QFETCH(QJsonObject, reply);
    QFETCH(QJsonObject, expected);
    QFETCH(QJsonObject, call);

    SidecarContentHarness h;
    // Both tools give the same reply, so the answer alone cannot tell which one was used. The
    // check on the recorded name does that.
    if (desktopUp)
        QVERIFY(h.startDesktop({ { "style_get", reply }, { "style_resolve", reply } }));
    QJsonObject answer = h.request("resources/read", { { "uri", uri } });
    // With these two gone, only result or error may remain, which is all a row describes.
    answer.remove("jsonrpc");
    answer.remove("id");
    QCOMPARE(answer, expected);

    const QList<QJsonObject> calls = h.calls();
    // Rows without a call demand more than an empty call list: there must not even be a
    // connection.
    if (call.isEmpty()) {
        QCOMPARE(h.desktop.connectionCount(), 0);
        return;
    }
    // One read leads to exactly one tool call, with no retry and no second lookup.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0]["name"], call["name"]);
    QCOMPARE(calls[0]["arguments"], call["arguments"]);
    QCOMPARE(calls[0]["implicit"], QJsonValue(true));
}

QTEST_GUILESS_MAIN(TestSidecarResources)
#include "tst_sidecar_resources.moc"
