/*
 * Checks, row by row, how a typed duration becomes whole seconds and how a duration plus a style
 * becomes the Chinese length section of a prompt. Each data function fills a table, and the test
 * function of the same name runs once per row, comparing the result with the row's last column.
 * The helpers build the style objects that the length rows pass in. The expected sections are
 * complete strings, so a change of wording or punctuation in the rendered text fails here as well
 * as a change in the arithmetic.
 */
#include "sidecar/DurationParse.h"
#include "sidecar/PromptSections.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta::mcp;

// Test columns and QFETCH carry values through Qt's meta-type system, so both types are declared
// here, at global scope as the macro requires.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(orvanta::mcp::StyleContext)

namespace
{

// Nests the rhythm under `profile` inside `resolved` and sets `ok`, which the section needs before
// it uses any of these numbers.
StyleContext styleWithRhythm(const QJsonObject& rhythm)
{
    StyleContext style;
    style.ok = true;
    style.resolved
        = QJsonObject { { "style_id", "qingshanke/daily" }, { "profile", QJsonObject { { "rhythm", rhythm } } } };
    return style;
}

QJsonObject median(double value)
{
    return QJsonObject { { "median", value } };
}

} // namespace

class TestDurationParse : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void lengthSection_data();
    void lengthSection();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestDurationParse::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestDurationParse::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("seconds");
    // A typed empty optional: a streamed value must have exactly the column's type, so a bare
    // std::nullopt would not do.
    const std::optional<int> none;

    // A bare number counts in minutes.
    QTest::newRow("minutes") << "3" << std::optional(180);
    QTest::newRow("fraction of minutes") << "1.5" << std::optional(90);
    QTest::newRow("90 is minutes") << "90" << std::optional(5400);
    // 0.0125 min is 0.75 s, which rounds to 1.
    QTest::newRow("rounded to whole seconds") << "0.0125" << std::optional(1);
    QTest::newRow("exponent") << "1e1" << std::optional(600);
    QTest::newRow("zero") << "0" << none;
    QTest::newRow("negative") << "-3" << none;
    // Colon form.
    QTest::newRow("colon") << "2:30" << std::optional(150);
    // Unlike "0" and "0s", which give no value, so the comparison must tell an empty result from
    // 0.
    QTest::newRow("colon zero is a value") << "0:00" << std::optional(0);
    QTest::newRow("colon seconds beyond 59") << "2:75" << none;
    // 35791395 × 60 = 2147483700, just past the largest 32-bit int, 2147483647.
    QTest::newRow("colon huge minutes") << "35791395:00" << none;
    // Units.
    QTest::newRow("seconds") << "90s" << std::optional(90);
    QTest::newRow("seconds in Chinese") << "90秒" << std::optional(90);
    QTest::newRow("minutes in Chinese") << "3分钟" << std::optional(180);
    QTest::newRow("m and s") << "1m30s" << std::optional(90);
    QTest::newRow("spaced Chinese") << "1 分 30 秒" << std::optional(90);
    QTest::newRow("mins") << "2 mins" << std::optional(120);
    QTest::newRow("case and blanks") << "  1.5 MIN  " << std::optional(90);
    QTest::newRow("分 and 秒钟") << "1分15秒钟" << std::optional(75);
    QTest::newRow("secs") << "45secs" << std::optional(45);
    QTest::newRow("half second rounds up") << "2.5s" << std::optional(3);
    QTest::newRow("zero seconds") << "0s" << none;
    QTest::newRow("seconds before minutes") << "30s1m" << none;
    // Anything else.
    QTest::newRow("word") << "abc" << none;
    QTest::newRow("trailing text") << "3分钟左右" << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("blank") << "   " << none;
    QTest::newRow("inf") << "inf" << none;
    // A finite double, but far beyond what an int of seconds can hold.
    QTest::newRow("huge") << "1e300" << none;
}

void TestDurationParse::parse()
{
    QFETCH(QString, text);
    QFETCH(std::optional<int>, seconds);
    QCOMPARE(parseDurationSeconds(text), seconds);
}

void TestDurationParse::lengthSection_data()
{
    QTest::addColumn<QString>("duration");
    QTest::addColumn<StyleContext>("style");
    QTest::addColumn<QString>("section");

    const StyleContext none;
    const StyleContext paced = styleWithRhythm({ { "chars_per_sec", median(4.5) }, { "step_ms", median(20000) } });

    QTest::newRow("no duration, no style")
        << "  " << none
        << "## 篇幅\n用户没给时长：按主题需要定步数（一般 3–8 步），每步 10–40 秒；没有风格语速，按约 5 "
           "字/秒粗估估算每步字数。";
    QTest::newRow("unreadable duration")
        << " abc " << none
        << "## 篇幅\n目标时长「abc」：自己换算成秒，减去片头片尾 3 秒后 × 语速得口播总字数（没有风格语速，按约 5 "
           "字/秒粗估）。";
    // 147 s × 4.5 = 661.5, shown as 662 characters; 147 / 20 = 7.35, shown as 7 steps.
    QTest::newRow("style rate and steps")
        << "2:30" << paced
        << "## 篇幅\n目标时长 150 秒（「2:30」）：成片片头片尾共 3 秒，口播净时长约 147 秒，按风格语速 4.5 字/秒 → "
           "**全稿约 662 字**（不计标点）。按风格每步约 20 秒，大约 7 步。";
    QTest::newRow("no style, default rate")
        << "2:30" << none
        << "## 篇幅\n目标时长 150 秒（「2:30」）：成片片头片尾共 3 秒，口播净时长约 147 秒，没有风格语速，按约 5 "
           "字/秒粗估 → **全稿约 735 字**（不计标点）。";
    // 0 − 3 would be negative, so the net time is held at 10 s: 10 × 5 = 50.
    QTest::newRow("net time never under 10 s")
        << "0:00" << none
        << "## 篇幅\n目标时长 0 秒（「0:00」）：成片片头片尾共 3 秒，口播净时长约 10 秒，没有风格语速，按约 5 "
           "字/秒粗估 → **全稿约 50 字**（不计标点）。";
    // Only the printed rate is shortened: 177 × 4.567 = 808.4 gives 808, while the shown 4.57
    // would give 809.
    QTest::newRow("three significant digits, no step length")
        << "3" << styleWithRhythm({ { "chars_per_sec", median(4.567) } })
        << "## 篇幅\n目标时长 180 秒（「3」）：成片片头片尾共 3 秒，口播净时长约 177 秒，按风格语速 4.57 字/秒 → "
           "**全稿约 808 字**（不计标点）。";
    // 17 / 600 is under one step, yet the count stays at 1.
    QTest::newRow("at least one step")
        << "20s" << styleWithRhythm({ { "step_ms", median(600000) } })
        << "## 篇幅\n目标时长 20 秒（「20s」）：成片片头片尾共 3 秒，口播净时长约 17 秒，没有风格语速，按约 5 "
           "字/秒粗估 → **全稿约 85 字**（不计标点）。按风格每步约 600 秒，大约 1 步。";
    // Absurd profile numbers are clamped before they become counts, never wrapped or zeroed.
    QTest::newRow("huge rate and tiny step length")
        << "2:30" << styleWithRhythm({ { "chars_per_sec", median(1e308) }, { "step_ms", median(1e-300) } })
        << "## 篇幅\n目标时长 150 秒（「2:30」）：成片片头片尾共 3 秒，口播净时长约 147 秒，按风格语速 1e+308 字/秒 → "
           "**全稿约 1000000000000000 字**（不计标点）。按风格每步约 1e-303 秒，大约 1000000000000000 步。";
    // Keeps the rhythm numbers but clears `ok`: 57 × 5 = 285 shows the default rate in use instead
    // of 4.5, and the step sentence is gone too.
    StyleContext failed = paced;
    failed.ok = false;
    QTest::newRow("unresolved style is not read")
        << "1m" << failed
        << "## 篇幅\n目标时长 60 秒（「1m」）：成片片头片尾共 3 秒，口播净时长约 57 秒，没有风格语速，按约 5 "
           "字/秒粗估 → **全稿约 285 字**（不计标点）。";
}

void TestDurationParse::lengthSection()
{
    QFETCH(QString, duration);
    QFETCH(StyleContext, style);
    QFETCH(QString, section);
    QCOMPARE(renderDurationSection(duration, style), section);
}

QTEST_GUILESS_MAIN(TestDurationParse)
#include "tst_duration_parse.moc"
