/*
 * Compares the Markdown that renderStyleSection makes from a StyleContext with complete expected
 * strings, so wording, order and blank lines are all fixed. One test renders a full profile, one
 * renders contexts that carry only a reference and a note, and one varies a single part of the
 * profile behind a constant header. In the data-driven pairs, the _data slot fills the rows and
 * the slot without that suffix fetches and checks them. Contexts are built by hand in memory.
 */
#include "sidecar/PromptSections.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta::mcp;

namespace
{

// Setting ok selects the embedded form of the section; styleRef and note keep their defaults.
StyleContext resolvedStyle(const QJsonObject& resolved)
{
    StyleContext style;
    style.ok = true;
    style.resolved = resolved;
    return style;
}

// Matches the identity used in singlePoints, where the empty instructor_name makes the instructor
// id appear. It has no final line feed, so a row's expected rest starts with its own "\n\n".
const QString kHeaderAndEmbedding
    = QStringLiteral("## 课程风格：日常课（`qingshanke/daily`，讲师 qingshanke，来源 client_binding）\n"
                     "已由 Orvanta 解析好嵌在这里，写稿不必再调 `style_resolve`；`tutorial_create` 时传 "
                     "`style:\"qingshanke/daily\"`，教程里的风格快照才和这里一致。");

} // namespace

class TestSidecarPromptSections : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fullProfileRendersEverySection();
    void notEmbedded_data();
    void notEmbedded();
    void singlePoints_data();
    void singlePoints();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

// Qt Test runs this first, and a failed check here keeps the other test functions from running.
void TestSidecarPromptSections::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestSidecarPromptSections::fullProfileRendersEverySection()
{
    // Mixed input on purpose: the opening template is trimmed, and the blank and the number 7 are
    // dropped from catchphrases. The two left are joined with "、", which gives "好，、咱们".
    const QJsonObject writing {
        { "guide", "- 先说结果\n- 再讲步骤" },
        { "person", "我们" },
        { "sentence_length", QJsonObject { { "target_chars", 18 }, { "max_chars", 30 } } },
        { "granularity", "fine" },
        { "opening_template", " 今天教你{主题} " },
        { "closing_template", "学会了{收获}" },
        { "catchphrases", QJsonArray { "好，", " ", 7, "咱们" } },
        { "banned", QJsonArray { "显而易见" } },
        { "terms",
            QJsonArray { QJsonObject { { "term", "Excel" }, { "reading", "艾克赛尔" }, { "note", "表格软件" } },
                QJsonObject { { "term", "VBA" } } } },
        { "examples", QJsonArray { "先把表格选中。" } },
    };
    // The median rate 4.567 is shown as 4.57 and 21500 ms as 21.5 seconds, but 420.9 ms becomes
    // 420: pauses are cut to whole milliseconds, not rounded.
    const QJsonObject rhythm {
        { "chars_per_sec", QJsonObject { { "median", 4.567 }, { "p10", 3.2 }, { "p90", 5.85 } } },
        { "step_ms", QJsonObject { { "median", 21500 } } },
        { "pause_ms", QJsonObject { { "median", 420.9 } } },
    };
    // instructor_name wins over the instructor id, the draft status adds its own warning line, and
    // of the two warnings the empty one vanishes.
    const QJsonObject resolved {
        { "style_id", "qingshanke/daily" },
        { "name", "日常课" },
        { "status", "draft" },
        { "source", "explicit" },
        { "instructor", "qingshanke" },
        { "instructor_name", "青山客" },
        { "warnings", QJsonArray { " 语速样本偏少 ", "" } },
        { "profile", QJsonObject { { "writing", writing }, { "rhythm", rhythm } } },
    };
    QCOMPARE(renderStyleSection(resolvedStyle(resolved)),
        QStringLiteral("## 课程风格：日常课（`qingshanke/daily`，讲师 青山客，来源 explicit）\n"
                       "已由 Orvanta 解析好嵌在这里，写稿不必再调 `style_resolve`；`tutorial_create` 时传 "
                       "`style:\"qingshanke/daily\"`，教程里的风格快照才和这里一致。\n"
                       "⚠️ 这是草稿风格（用户还没确认），交付时提醒用户。\n"
                       "⚠️ 语速样本偏少\n"
                       "\n"
                       "### 口播指南\n"
                       "- 先说结果\n"
                       "- 再讲步骤\n"
                       "\n"
                       "### 写法要点\n"
                       "- 人称：我们\n"
                       "- 句长：目标约 18 字，最长 30 字\n"
                       "- 讲解粒度：细（每个小动作都讲）\n"
                       "- 开场模板：今天教你{主题}\n"
                       "- 收尾模板：学会了{收获}\n"
                       "- 口头禅（自然地用，别每步都塞）：好，、咱们\n"
                       "- 禁用表达（一个都不能出现）：显而易见\n"
                       "- 术语：Excel（读作「艾克赛尔」）：表格软件；VBA\n"
                       "\n"
                       "### 示范句（体会语气，不要照抄）\n"
                       "- 先把表格选中。\n"
                       "\n"
                       "### 节奏\n"
                       "- 语速：中位 4.57 字/秒（p10 3.2 – p90 5.85），估口播字数用它\n"
                       "- 每步时长：中位 21.5 秒\n"
                       "- 句间停顿：中位 420 ms（靠标点体现）"));
}

void TestSidecarPromptSections::notEmbedded_data()
{
    QTest::addColumn<QString>("styleRef");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("section");
    const QString tail = QStringLiteral(" 拿风格档案，照其中 writing（指南、句长、开场收尾、口头禅、禁用表达）与 "
                                        "rhythm（语速）写；调不通就按下文的通用规范写，并告诉用户这次没有用课程风格。");
    // An empty reference yields a bare `style_resolve` hint; a named one adds the style argument.
    QTest::newRow("default style")
        << QString() << "Orvanta 主程序没在运行，这次没能嵌入课程风格，下面是不带风格的通用版。"
        << "## 课程风格：未嵌入\nOrvanta 主程序没在运行，这次没能嵌入课程风格，下面是不带风格的通用版。\n"
           "开始写稿前先调 `style_resolve`"
            + tail;
    // The note is filled in the same pass as the hint: its "%2" must survive.
    QTest::newRow("named style, note with %2") << "qingshanke/daily"
                                               << "这次没能取到课程风格：[error] 100%2 坏了"
                                               << "## 课程风格：未嵌入\n这次没能取到课程风格：[error] 100%2 坏了\n"
                                                  "开始写稿前先调 `style_resolve{style:\"qingshanke/daily\"}`"
            + tail;
}

void TestSidecarPromptSections::notEmbedded()
{
    QFETCH(QString, styleRef);
    QFETCH(QString, note);
    QFETCH(QString, section);
    // ok is left untouched, so its default must lead to the not-embedded text.
    StyleContext style;
    style.styleRef = styleRef;
    style.note = note;
    QCOMPARE(renderStyleSection(style), section);
}

void TestSidecarPromptSections::singlePoints_data()
{
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<QString>("rest");

    // Without usable writing or rhythm the section ends after the header; no empty headings
    // follow.
    QTest::newRow("no writing, no rhythm") << QJsonObject {} << QString();
    QTest::newRow("writing not an object") << QJsonObject { { "writing", "x" } } << QString();
    QTest::newRow("normal granularity") << QJsonObject { { "writing", QJsonObject { { "granularity", "normal" } } } }
                                        << "\n\n### 写法要点\n- 讲解粒度：适中";
    // Granularity is matched by exact case, so "Fine" gets the same wording as "normal".
    QTest::newRow("unknown granularity") << QJsonObject { { "writing", QJsonObject { { "granularity", "Fine" } } } }
                                         << "\n\n### 写法要点\n- 讲解粒度：适中";
    QTest::newRow("coarse granularity") << QJsonObject { { "writing", QJsonObject { { "granularity", "coarse" } } } }
                                        << "\n\n### 写法要点\n- 讲解粒度：粗（只讲关键步骤）";
    QTest::newRow("terms without a term are skipped") << QJsonObject { { "writing",
        QJsonObject { { "terms",
            QJsonArray { QJsonObject { { "term", "API" }, { "note", "接口" } }, QJsonObject { { "reading", "x" } },
                "loose" } } } } } << "\n\n### 写法要点\n- 术语：API：接口";
    // The missing target reads as 0 and is still printed, because one member is enough to show the
    // line.
    QTest::newRow("sentence length with one member")
        << QJsonObject { { "writing", QJsonObject { { "sentence_length", QJsonObject { { "max_chars", 25 } } } } } }
        << "\n\n### 写法要点\n- 句长：目标约 0 字，最长 25 字";
    // A median of 0 hides the step line but not the rate line. The p10 to p90 range needs both
    // ends, so p10 alone is left out.
    QTest::newRow("rate median 0 still shown, p90 missing") << QJsonObject { { "rhythm",
        QJsonObject { { "chars_per_sec", QJsonObject { { "median", 0 }, { "p10", 3 } } },
            { "step_ms", QJsonObject { { "median", 0 } } } } } }
                                                            << "\n\n### 节奏\n- 语速：中位 0 字/秒，估口播字数用它";
    // 1e300 fits no 64-bit integer, and converting it directly is undefined in C++. The expected
    // text shows a ceiling of 10^15 ms instead.
    QTest::newRow("huge pause clamped, not wrapped")
        << QJsonObject { { "rhythm", QJsonObject { { "pause_ms", QJsonObject { { "median", 1e300 } } } } } }
        << "\n\n### 节奏\n- 句间停顿：中位 1000000000000000 ms（靠标点体现）";
    QTest::newRow("examples only") << QJsonObject {
        { "writing", QJsonObject { { "examples", QJsonArray { "一", "  ", "二" } } } }
    } << "\n\n### 示范句（体会语气，不要照抄）\n- 一\n- 二";
}

void TestSidecarPromptSections::singlePoints()
{
    QFETCH(QJsonObject, profile);
    QFETCH(QString, rest);
    // An active status and no warnings keep the header constant, so differences come from the
    // profile alone. The blanks around the instructor id must be trimmed.
    const QJsonObject resolved { { "style_id", "qingshanke/daily" }, { "name", "日常课" }, { "status", "active" },
        { "source", "client_binding" }, { "instructor", " qingshanke " }, { "instructor_name", "" },
        { "profile", profile } };
    QCOMPARE(renderStyleSection(resolvedStyle(resolved)), kHeaderAndEmbedding + rest);
}

QTEST_GUILESS_MAIN(TestSidecarPromptSections)
#include "tst_sidecar_prompts_sections.moc"
