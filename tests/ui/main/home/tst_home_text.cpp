/*
 * Feeds tables of inputs to three functions in the home namespace and compares the exact strings,
 * flags and action numbers they return, without opening a window. Each slot ending in _data
 * declares typed columns and fills in rows; Qt Test then runs the slot of the same name without
 * that ending once per row. The running slot fetches its values by column name, so names and types
 * must agree between the two. The AI row cases start from a default AiRowInputs and set only some
 * fields, which shows what outranks what.
 */
#include "core/PeerText.h"
#include "ui/main/home/HomeTypes.h"

#include <QtTest>

using namespace orvanta;
using home::AiRow;
using home::AiRowInputs;

// The home page's clock texts and what its AI row says.
class TestHomeText : public QObject
{
    Q_OBJECT
private slots:
    void clockText_data();
    void clockText();
    void writtenText_data();
    void writtenText();
    void aiRow_data();
    void aiRow();
};

void TestHomeText::clockText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    // A negative time is shown as zero, with no minus sign.
    QTest::newRow("negative") << qint64(-5) << "00:00";
    QTest::newRow("below a second") << qint64(999) << "00:00";
    QTest::newRow("minute and seconds") << qint64(65000) << "01:05";
    // Part seconds are cut, never rounded up: 3599999 ms is one millisecond short of an hour and
    // still reads 59:59.
    QTest::newRow("just below an hour") << qint64(3599999) << "59:59";
    QTest::newRow("an hour") << qint64(3600000) << "1:00:00";
    // 3725000 ms is 3600000 + 2 × 60000 + 5000, so 1:02:05. Minutes keep two digits after the
    // hour, the hour itself gets no leading zero.
    QTest::newRow("hours unpadded") << qint64(3725000) << "1:02:05";
    QTest::newRow("ten hours") << qint64(36000000) << "10:00:00";
}

void TestHomeText::clockText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(home::clockText(ms), text);
}

void TestHomeText::writtenText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // The first MiB must not read as nothing written.
    QTest::newRow("nothing yet") << qint64(0) << "0.0 MB";
    QTest::newRow("200 KiB") << qint64(200 * 1024) << "0.2 MB";
    // Sizes round to one decimal, unlike the clock: 1048575 / 1048576 is 0.999999 and reads 1.0.
    QTest::newRow("1 MiB - 1") << qint64(1048576 - 1) << "1.0 MB";
    QTest::newRow("10 MiB") << qint64(10 * 1048576) << "10.0 MB";
    // The unit stays MB however large the figure: 1073741824 / 1048576 = 1024.0.
    QTest::newRow("1 GiB") << qint64(1073741824) << "1024.0 MB";
}

void TestHomeText::writtenText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(home::writtenText(bytes), text);
}

void TestHomeText::aiRow_data()
{
    QTest::addColumn<AiRowInputs>("in");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("actionText");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("alert");

    const QStringList three { "Claude Code", "Codex", "Cursor" };
    // Client names are set apart (U+2068 … U+2069) from the row's own words.
    AiRowInputs latched;
    latched.clients = three;
    // Scene, busy client and client list are all set as well, so this row fails if one of them is
    // checked before the latch.
    latched.emergencyLatched = true;
    latched.aiSceneAway = true;
    latched.busyClientName = "Codex";
    QTest::newRow("latch wins") << latched << "已急停" << "AI 录制需你确认后继续" << "继续" << 3 << true << true;
    AiRowInputs latchedAlone;
    latchedAlone.emergencyLatched = true;
    QTest::newRow("latch without clients") << latchedAlone << "已急停" << "AI 录制需你确认后继续" << "继续" << 3 << false << true;

    AiRowInputs away;
    away.aiSceneAway = true;
    away.aiClientName = "Codex";
    away.currentStep = 2;
    away.totalSteps = 5;
    // The client list is empty here, yet connected is expected to be true: a scene that is away
    // counts as a connection.
    QTest::newRow("scene away with a step") << away << isolatedText("Codex") << "正在录制教程 · 第 2 / 5 步" << "回到 AI 现场" << 2 << true << false;
    // Step 0 drops the count from the detail even though totalSteps is still 5, and the cleared
    // name falls back to a general one without isolation marks.
    away.currentStep = 0;
    away.aiClientName.clear();
    QTest::newRow("scene away without a step") << away << "AI 客户端" << "正在执行任务" << "回到 AI 现场" << 2 << true << false;

    AiRowInputs busy;
    busy.clients = three;
    // Cursor is last in the list but must become the title, ahead of Claude Code.
    busy.busyClientName = "Cursor";
    QTest::newRow("busy client outranks the list") << busy << isolatedText("Cursor") << "等你录完 · 停止后它会再试" << "复制示例指令" << 0 << true << false;

    QTest::newRow("no client") << AiRowInputs() << "还没有 AI 客户端连接" << "" << "接入 AI 客户端" << 1 << false << false;
    AiRowInputs one;
    one.clients = QStringList { "Codex" };
    QTest::newRow("one client") << one << isolatedText("Codex") << "已连接" << "复制示例指令" << 0 << true << false;
    AiRowInputs two;
    two.clients = QStringList { "Codex", "Cursor" };
    QTest::newRow("two clients") << two << isolatedText("Codex") << "已连接 · " + isolatedText("Cursor") + " 也在线" << "复制示例指令" << 0 << true << false;
    AiRowInputs hostile;
    // The override, the line break and the right-to-left mark must all vanish from the first name.
    // The second, 100 characters long, keeps 31 and gains "…", 32 in all.
    hostile.clients = QStringList { QString::fromUtf16(u"\u202eCodex\n\u200f"), QString(100, QLatin1Char('y')) };
    QTest::newRow("direction marks gone, a second name cut")
        << hostile << isolatedText("Codex") << "已连接 · " + isolatedText(QString(31, QLatin1Char('y')) + "…") + " 也在线"
        << "复制示例指令" << 0 << true << false;
    AiRowInputs many;
    // From three clients on, the others are counted instead of named: 3 - 1 = 2.
    many.clients = three;
    QTest::newRow("three clients") << many << isolatedText("Claude Code") << "已连接 · 另有 2 个在线" << "复制示例指令" << 0 << true << false;
}

void TestHomeText::aiRow()
{
    QFETCH(AiRowInputs, in);
    const AiRow row = home::aiRowFor(in);
    QTEST(row.title, "title");
    QTEST(row.detail, "detail");
    QTEST(row.actionText, "actionText");
    QTEST(row.action, "action");
    QTEST(row.connected, "connected");
    QTEST(row.alert, "alert");
}

QTEST_GUILESS_MAIN(TestHomeText)
#include "tst_home_text.moc"
