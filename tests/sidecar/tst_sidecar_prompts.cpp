/*
 * Sends prompts/list and prompts/get requests through SidecarContentHarness and checks the JSON
 * answers, above all the rendered prompt text. startDesktop puts a fake desktop program behind the
 * bridge with canned replies by tool name; a test that skips it sees the desktop as down. Where a
 * prompt wants a course style, the request leads to a style_resolve call, and the tests follow its
 * reply, failure or silence into the text or into an error. Connection counts show which requests
 * must be settled without the desktop.
 */
#include "SidecarContentHarness.h"

#include "mcp/protocol/McpProtocol.h"
#include "sidecar/Prompts.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta::mcp;
using orvanta::test::okReply;
using orvanta::test::SidecarContentHarness;

namespace
{

// Missing keys read as undefined in Qt's JSON classes, so an error answer gives an empty string
// here and fails the text checks instead of crashing the test.
QString promptText(const QJsonObject& answer)
{
    return answer["result"]["messages"][0]["content"]["text"].toString();
}

// A complete style_resolve payload in which only the guide varies. The medians, 4.5 characters per
// second and 20000 ms per step, feed the length figures that writeScriptEmbedsResolvedStyle
// expects.
QJsonObject dailyStyle(const QString& guide)
{
    return QJsonObject {
        { "style_id", "qingshanke/daily" },
        { "name", "日常课" },
        { "status", "active" },
        { "source", "explicit" },
        { "instructor", "qingshanke" },
        { "instructor_name", "青山客" },
        { "profile",
            QJsonObject {
                { "writing", QJsonObject { { "guide", guide } } },
                { "rhythm",
                    QJsonObject { { "chars_per_sec", QJsonObject { { "median", 4.5 } } },
                        { "step_ms", QJsonObject { { "median", 20000 } } } } },
            } },
    };
}

const QString kNotRunningNote
    = QStringLiteral("Orvanta 主程序没在运行，这次没能嵌入课程风格，下面是不带风格的通用版。");

} // namespace

// A slot ending in _data fills a table, and Qt Test runs the slot of the same name once for each
// row.
class TestSidecarPrompts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listsThreePrompts();
    void getRejectsBadRequests_data();
    void getRejectsBadRequests();
    void learnStyleNeedsNoDesktop();
    void writeScriptWithDesktopDown();
    void writeScriptEmbedsResolvedStyle();
    void insertedTextIsNeverScannedForPlaceholders();
    void styleResolutionFailures_data();
    void styleResolutionFailures();
    void screenTutorialTemplate();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestSidecarPrompts::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestSidecarPrompts::listsThreePrompts()
{
    SidecarContentHarness h;
    const QJsonObject answer = h.request("prompts/list", {});
    const QJsonArray prompts = answer["result"]["prompts"].toArray();
    QCOMPARE(prompts, promptsListJson());

    QStringList shape;
    for (const QJsonValue& prompt : prompts) {
        QStringList args;
        // Folds name, order and need into one string per prompt, "!" for required and "?" for
        // optional, so a single comparison catches a change in any of them.
        for (const QJsonValue& arg : prompt["arguments"].toArray())
            args << arg["name"].toString() + (arg["required"].toBool() ? "!" : "?");
        shape << prompt["name"].toString() + "(" + args.join(",") + ")";
    }
    QCOMPARE(shape,
        QStringList({ "screen_tutorial(request!,style?)", "learn_style(instructor!,sources!)",
            "write_script(topic!,style?,duration?)" }));
    QCOMPARE(prompts[2]["title"].toString(), "按课程风格写教程稿");
    QCOMPARE(
        prompts[2]["arguments"][2]["description"].toString(), "目标时长，如「3分钟」「90秒」「2:30」；纯数字按分钟");
    QVERIFY(!prompts[0].toObject().contains("usesStyle"));
}

void TestSidecarPrompts::getRejectsBadRequests_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("message");
    // Appended to each unknown-name error, with the names in the order of prompts/list.
    const QString available = QStringLiteral("（可用：screen_tutorial, learn_style, write_script）");

    QTest::newRow("name case matters") << QJsonObject { { "name", "Screen_Tutorial" } }
                                       << "Unknown prompt: Screen_Tutorial" + available;
    // A missing name and one that is not a string both read as empty, so nothing stands between
    // the colon and the list.
    QTest::newRow("no name") << QJsonObject {} << "Unknown prompt: " + available;
    QTest::newRow("name not a string") << QJsonObject { { "name", 3 } } << "Unknown prompt: " + available;
    // Two things are wrong here, a number for instructor and no sources; the type error is the one
    // reported.
    QTest::newRow("type check wins over missing")
        << QJsonObject { { "name", "learn_style" }, { "arguments", QJsonObject { { "instructor", 3 } } } }
        << "参数 instructor 必须是字符串";
    QTest::newRow("optional argument of the wrong type") << QJsonObject { { "name", "write_script" },
        { "arguments", QJsonObject { { "topic", "排序" }, { "duration", 90 } } } }
                                                         << "参数 duration 必须是字符串";
    // Null counts as not given, so this is a missing argument and not one of the wrong type.
    QTest::newRow("null required") << QJsonObject { { "name", "write_script" },
        { "arguments", QJsonObject { { "topic", QJsonValue::Null } } } }
                                   << "prompt write_script 缺少必填参数：topic";
    // Blanks are trimmed before the test for presence, so an argument of spaces and tabs is
    // missing too.
    QTest::newRow("blank required") << QJsonObject { { "name", "screen_tutorial" },
        { "arguments", QJsonObject { { "request", " \t" } } } }
                                    << "prompt screen_tutorial 缺少必填参数：request";
    // The missing names come in one message, in the order the prompt declares them.
    QTest::newRow("all missing, in order")
        << QJsonObject { { "name", "learn_style" } } << "prompt learn_style 缺少必填参数：instructor、sources";
    // An array in place of the object is read as no arguments at all, hence the same message as in
    // the row above.
    QTest::newRow("arguments not an object")
        << QJsonObject { { "name", "learn_style" }, { "arguments", QJsonArray { "青山客", "a.srt" } } }
        << "prompt learn_style 缺少必填参数：instructor、sources";
}

void TestSidecarPrompts::getRejectsBadRequests()
{
    QFETCH(QJsonObject, params);
    QFETCH(QString, message);
    SidecarContentHarness h;
    // The desktop is up on purpose: only then does a connection count of 0 prove that the request
    // was refused before the bridge was used.
    QVERIFY(h.startDesktop());
    const QJsonObject answer = h.request("prompts/get", params);
    QCOMPARE(answer["error"].toObject(), (QJsonObject { { "code", -32602 }, { "message", message } }));
    QVERIFY(!answer.contains("result"));
    QCOMPARE(h.desktop.connectionCount(), 0);
}

void TestSidecarPrompts::learnStyleNeedsNoDesktop()
{
    SidecarContentHarness h;
    QVERIFY(h.startDesktop());
    // Covers two more rules: blanks around a value are trimmed, and an argument the prompt does
    // not declare is ignored, even though its value is a number.
    const QJsonObject answer = h.request("prompts/get",
        { { "name", "learn_style" },
            { "arguments",
                QJsonObject { { "instructor", " 青山客 " }, { "sources", "D:/课/*.srt" }, { "extra", 1 } } } });
    QCOMPARE(answer["result"]["description"].toString(), findPrompt("learn_style")->description);
    QCOMPARE(answer["result"]["messages"][0]["role"].toString(), "user");
    QCOMPARE(answer["result"]["messages"][0]["content"]["type"].toString(), "text");

    const QString text = promptText(answer);
    QVERIFY2(
        text.startsWith("# 任务：学习讲师「青山客」的课程风格\n\n来源说明：D:/课/*.srt\n"), qPrintable(text.left(80)));
    // Exactly one line feed at the end.
    QVERIFY(text.endsWith("\n") && !text.endsWith("\n\n"));
    QVERIFY(!text.contains("<!--"));
    // No double-brace placeholder may be left over, but the single-brace words checked next are
    // text meant for the model and must survive the filling.
    QVERIFY(!text.contains("{{"));
    QVERIFY(text.contains("{主题}") && text.contains("{收获}") && text.contains("{要点}"));
    QVERIFY(text.contains("## 5. 转正与设默认"));
    QCOMPARE(h.desktop.connectionCount(), 0);
}

void TestSidecarPrompts::writeScriptWithDesktopDown()
{
    SidecarContentHarness h; // nothing listens on the bridge socket
    const QJsonObject answer = h.request("prompts/get",
        { { "name", "write_script" }, { "arguments", QJsonObject { { "topic", "排序" }, { "duration", "2:30" } } } });
    const QString text = promptText(answer);
    // "2:30" is 150 seconds; less 3 for opening and ending leaves 147, and at the fallback of 5
    // characters per second that makes 735.
    QVERIFY2(text.startsWith("# 任务：按课程风格写一份教程稿（不录屏）\n\n主题：排序\n\n## 篇幅\n"
                             "目标时长 150 秒（「2:30」）：成片片头片尾共 3 秒，口播净时长约 147 秒，"
                             "没有风格语速，按约 5 字/秒粗估 → **全稿约 735 字**（不计标点）。\n\n"
                             "## 课程风格：未嵌入\n"
                 + kNotRunningNote + "\n开始写稿前先调 `style_resolve` 拿风格档案"),
        qPrintable(text.left(400)));
    QVERIFY(text.contains("## 写作规范"));

    // A named style that cannot be fetched still renders, with the hint naming it.
    const QJsonObject named = h.request("prompts/get",
        { { "name", "screen_tutorial" },
            { "arguments", QJsonObject { { "request", "教排序" }, { "style", " a/b " } } } });
    QVERIFY(promptText(named).contains(kNotRunningNote + "\n开始写稿前先调 `style_resolve{style:\"a/b\"}`"));
}

void TestSidecarPrompts::writeScriptEmbedsResolvedStyle()
{
    SidecarContentHarness h;
    QVERIFY(h.startDesktop({ { "style_resolve", okReply(dailyStyle("先说结果。")) } }));
    // The style is sent with blanks around it, and the recorded call below must carry it trimmed.
    const QJsonObject answer = h.request("prompts/get",
        { { "name", "write_script" },
            { "arguments",
                QJsonObject { { "topic", "排序" }, { "style", " qingshanke/daily " }, { "duration", "2:30" } } } });
    const QString text = promptText(answer);
    // The same 147 seconds at the style's 4.5 characters per second give 661.5, shown as 662; at
    // 20 seconds a step they give 7.35, shown as 7.
    QVERIFY2(
        text.contains("**全稿约 662 字**（不计标点）。按风格每步约 20 秒，大约 7 步。\n"), qPrintable(text.left(500)));
    QVERIFY(text.contains("按风格语速 4.5 字/秒"));
    QVERIFY(text.contains("\n## 课程风格：日常课（`qingshanke/daily`，讲师 青山客，来源 explicit）\n"));
    QVERIFY(text.contains("### 口播指南\n先说结果。\n"));
    QVERIFY(!text.contains("未嵌入"));

    const QList<QJsonObject> calls = h.calls();
    // One prompt costs one call to the desktop program.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0]["name"].toString(), "style_resolve");
    QCOMPARE(calls[0]["arguments"].toObject(), (QJsonObject { { "style", "qingshanke/daily" } }));
    QCOMPARE(calls[0]["implicit"], QJsonValue(true));

    // Without a named style the desktop program resolves its default with no arguments.
    h.request(
        "prompts/get", { { "name", "screen_tutorial" }, { "arguments", QJsonObject { { "request", "教排序" } } } });
    // The harness keeps its record between requests, so the new call is at index 1. Its arguments
    // must be an empty object, not one with an empty "style".
    QCOMPARE(h.calls().size(), 2);
    QCOMPARE(h.calls()[1]["arguments"].toObject(), QJsonObject());
}

void TestSidecarPrompts::insertedTextIsNeverScannedForPlaceholders()
{
    // Placeholder-shaped text inside a style profile or inside an argument reaches the model
    // as written; only the template's own placeholders are filled.
    SidecarContentHarness h;
    // The guide mixes names the template really uses with the unknown {{foo}}; both kinds have to
    // come through untouched.
    QVERIFY(h.startDesktop({ { "style_resolve",
        okReply(dailyStyle("别念 {{topic}}，也别念 {{duration}}、{{style_section}}、{{foo}}")) } }));
    // The topic is itself the name of a section placeholder. Filling placeholders one after the
    // other over the whole text would expand it and put a second length section into the prompt,
    // which the counts at the end would show.
    const QJsonObject answer = h.request("prompts/get",
        { { "name", "write_script" },
            { "arguments", QJsonObject { { "topic", "{{duration_section}}" }, { "duration", "1:00" } } } });
    const QString text = promptText(answer);
    QVERIFY2(text.contains("### 口播指南\n别念 {{topic}}，也别念 {{duration}}、{{style_section}}、{{foo}}\n"),
        qPrintable(text));
    QVERIFY(text.contains("主题：{{duration_section}}\n"));
    QCOMPARE(text.count("## 篇幅"), 1);
    QCOMPARE(text.count("## 课程风格："), 1);
}

void TestSidecarPrompts::styleResolutionFailures_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QJsonObject>("reply"); // empty: the desktop program never answers
    QTest::addColumn<int>("errorCode"); // 0: the prompt renders
    QTest::addColumn<QString>("expected"); // the error message, or a piece of the prompt text

    // The same reply serves two rows with different outcomes: for a style the user named it is an
    // error, for the default style the prompt still renders and quotes the reason.
    const QJsonObject notFound = makeError(ErrorCode::NotFound, "style_not_found: a/b");
    QTest::newRow("named style not found")
        << "a/b" << notFound << -32602 << "style「a/b」解析失败：[notfound] style_not_found: a/b";
    QTest::newRow("named style invalid") << "a/b" << makeError(ErrorCode::Invalid, "bad ref") << -32602
                                         << "style「a/b」解析失败：[invalid] bad ref";
    QTest::newRow("default not found only leaves the style out")
        << "" << notFound << 0 << "## 课程风格：未嵌入\n这次没能取到课程风格：[notfound] style_not_found: a/b\n";
    // A named style does not always turn a failure into an error: with the "error" code the prompt
    // renders with a note, unlike the notfound and invalid rows above.
    QTest::newRow("store error for a named style")
        << "a/b" << makeError(ErrorCode::Error, "disk") << 0 << "这次没能取到课程风格：[error] disk\n";
    // The empty reply makes the test set a timeout of 100 ms, which the message rounds to 0
    // seconds.
    QTest::newRow("no answer in time")
        << "" << QJsonObject {} << 0
        << "这次没能取到课程风格：[timeout] Orvanta 主程序 0 秒内没有回复（style_resolve）";
    // The text is no JSON object, but the result is not marked as failed either. It is therefore
    // taken as a resolved style without fields, and the heading shows blanks for name, id,
    // instructor and source.
    const QJsonObject notJson { { "content", QJsonArray { QJsonObject { { "type", "text" }, { "text", "oops" } } } } };
    QTest::newRow("answer that is not an object")
        << "" << notJson << 0 << "## 课程风格：（``，讲师 ，来源 ）\n已由 Orvanta 解析好嵌在这里";
}

void TestSidecarPrompts::styleResolutionFailures()
{
    QFETCH(QString, style);
    QFETCH(QJsonObject, reply);
    QFETCH(int, errorCode);
    QFETCH(QString, expected);

    SidecarContentHarness h;
    QHash<QString, QJsonObject> replies;
    // With no reply registered the call can end only by timeout, so the wait is cut to 100 ms to
    // keep the row quick.
    if (!reply.isEmpty())
        replies.insert("style_resolve", reply);
    else
        h.bridge.setReplyTimeout([](const QString&, const QJsonObject&) { return 100; });
    QVERIFY(h.startDesktop(replies));

    // The topic is required; without it the request would fail on the missing argument before any
    // style is resolved.
    QJsonObject arguments { { "topic", "排序" } };
    // An empty style in the table means that the argument is left out, which asks for the default
    // style.
    if (!style.isEmpty())
        arguments.insert("style", style);
    const QJsonObject answer = h.request("prompts/get", { { "name", "write_script" }, { "arguments", arguments } });
    if (errorCode != 0) {
        QCOMPARE(answer["error"].toObject(), (QJsonObject { { "code", errorCode }, { "message", expected } }));
    } else {
        QVERIFY2(promptText(answer).contains(expected), qPrintable(promptText(answer)));
    }
}

void TestSidecarPrompts::screenTutorialTemplate()
{
    // This is the raw template, so its placeholders are still expected in place.
    const QString text = promptTemplate("screen_tutorial");
    QVERIFY(text.startsWith("# 任务：做一条软件操作教程视频\n\n需求：{{request}}\n"));
    QVERIFY(text.contains("\n{{style_section}}\n"));
    const QStringList headings { "## 硬规则（全程有效）", "## 0. 前置检查", "## 1. 策划（按风格写稿）", "## 2. 素材",
        "## 3. 环境", "## 4. 彩排（不录）", "## 5. 配音与录制", "## 6. 合成与自检", "## 7. 审片重录",
        "## 失败处置（Orvanta）" };
    // Each search starts where the previous heading was found, so the headings must occur in the
    // listed order. The line feeds on both sides make a heading match as a full line only, and a
    // missing one gives -1, which fails the same comparison.
    qsizetype at = 0;
    for (const QString& heading : headings) {
        const qsizetype next = text.indexOf("\n" + heading + "\n", at);
        QVERIFY2(next > at, qPrintable(heading));
        at = next;
    }
    QVERIFY(promptTemplate("write_script").startsWith("# 任务：按课程风格写一份教程稿（不录屏）\n\n主题：{{topic}}\n"));
    // An unknown name gives an empty template and no failure, so a caller has to check the name
    // itself.
    QCOMPARE(promptTemplate("missing"), QString());
}

QTEST_GUILESS_MAIN(TestSidecarPrompts)
#include "tst_sidecar_prompts.moc"
