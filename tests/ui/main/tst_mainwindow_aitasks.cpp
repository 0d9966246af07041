// The AI tasks after a user recording, on a private X server with openbox and PulseAudio and the
// real facade, history, insight, cut plan and alignment services: the chain's log lines in order,
// the cut plan rows, the saved notice and the new-work mark, the task-status record, the GUI
// staying responsive while the chain runs, the alignment without an outline, and how failures of
// the insight service are booked.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "cut/CutPlanService.h"
#include "database/DatabaseTestSupport.h"
#include "library/InsightService.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "support/ChildProcess.h"
#include "support/GuiHeartbeat.h"
#include "support/LogCapture.h"
#include "support/PulseServer.h"
#include "support/RecordingDesktopMain.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "support/XvfbServer.h"
#include "ui/kit/PageNotice.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;
using services::RecordingState;
using Status = AiTaskController::Status;

namespace {

const int kAiTasksWait = 60000; // generous: the machine is busy

// Index of the first log line containing `text` at or after `from`; -1 when none.
int lineIndex(const QStringList& lines, const QString& text, int from = 0)
{
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i).contains(text))
            return i;
    }
    return -1;
}

} // namespace

class TestMainWindowAiTasks : public QObject {
    Q_OBJECT
public:
    explicit TestMainWindowAiTasks(bool haveDesktop) : m_haveDesktop(haveDesktop) {}

private slots:
    void initTestCase();
    void statusTexts();
    void userRecordingRunsTheChainAndTheGuiStaysResponsive();
    void alignmentWithoutOutlineAndInsightFailures();
    void failedAlignmentSaysWhyInTheWindow();

private:
    // Records from the home page for at least `ms` of recorded time; the new row's id (0 on failure).
    int recordFromHome(MainWindow& window, qint64 ms);
    QString sql(const QString& query) const { return test::runProgram(QStringLiteral("sqlite3"), { m_dbPath, query }); }

    bool m_haveDesktop;
    QTemporaryDir m_dir;
    QString m_recordings;
    QString m_dbPath;
    std::unique_ptr<test::LogCapture> m_log;
};

void TestMainWindowAiTasks::initTestCase()
{
    if (!m_haveDesktop)
        QSKIP("Xvfb, openbox, pulseaudio, sqlite3 or trayer is not installed");
    QVERIFY(m_dir.isValid());
    m_recordings = m_dir.filePath(QStringLiteral("recordings"));
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    qputenv("ORVANTA_DEV", "1");
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("orvanta.db")));
    m_dbPath = m_dir.filePath(QStringLiteral("orvanta.db"));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("storage/outputDir"), m_recordings);
    config.setValue(services::prefkeys::kCountdownSeconds, 0);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
}

void TestMainWindowAiTasks::statusTexts()
{
    MainWindow window;
    const QList<QPair<int, QString>> table { { 0, "未启用" }, { 1, "等待执行" }, { 2, "执行中" }, { 3, "已完成" },
                                              { 4, "失败" },   { 5, "已跳过" },   { 6, "未启用" }, { -1, "未启用" } };
    for (const auto& [value, expected] : table)
        QCOMPARE(window.autoTasks()->statusText(Status(value)), expected);
    // Only the four task keys are stored.
    window.autoTasks()->setStatus(QStringLiteral("Summary"), Status::Done, QStringLiteral("x"));
    QCOMPARE(window.autoTasks()->status(QStringLiteral("Summary")), Status::Disabled);
    window.autoTasks()->setStatus(QStringLiteral("cut"), Status::Done, QStringLiteral("3 段"));
    QCOMPARE(window.autoTasks()->detail(QStringLiteral("cut")), QStringLiteral("3 段"));
    window.autoTasks()->reset();
    QCOMPARE(window.autoTasks()->status(QStringLiteral("cut")), Status::Disabled);
    QCOMPARE(window.autoTasks()->detail(QStringLiteral("cut")), QString());
}

int TestMainWindowAiTasks::recordFromHome(MainWindow& window, qint64 ms)
{
    services::RecordingFacade* facade = window.recordingFacade();
    if (!facade || !facade->isAvailable())
        return 0;
    auto* start = window.findChild<QAbstractButton*>(QStringLiteral("homeStartButton"));
    if (!start)
        return 0;
    const QString before = sql(QStringLiteral("SELECT coalesce(max(id), 0) FROM recordings"));
    QTest::mouseClick(start, Qt::LeftButton);
    if (!QTest::qWaitFor([facade] { return facade->state() == RecordingState::Recording; }, kAiTasksWait))
        return 0;
    if (!QTest::qWaitFor([facade, ms] { return facade->service()->effectiveElapsedMs() >= ms; }, kAiTasksWait))
        return 0;
    if (!facade->stop())
        return 0;
    QString after;
    (void)QTest::qWaitFor(
        [&] {
            after = sql(QStringLiteral("SELECT coalesce(max(id), 0) FROM recordings"));
            return after != before;
        },
        kAiTasksWait);
    return after.toInt() > before.toInt() ? after.toInt() : 0;
}

void TestMainWindowAiTasks::userRecordingRunsTheChainAndTheGuiStaysResponsive()
{
    m_log->mark();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kAiTasksWait));

    test::GuiHeartbeat heartbeat;
    services::RecordingFacade* facade = window.recordingFacade();
    QVERIFY(facade);
    // The beat is measured from the moment the stop has returned: the chain runs from there on.
    connect(facade, &services::RecordingFacade::stateChanged, &heartbeat,
            [&heartbeat](RecordingState state) {
                if (state == RecordingState::Idle)
                    QTimer::singleShot(0, &heartbeat, [&heartbeat] { heartbeat.start(); });
            });
    const int id = recordFromHome(window, 10000);
    QVERIFY(id > 0);
    const QString path = sql(QStringLiteral("SELECT file_path FROM recordings WHERE id = %1").arg(id));
    QTRY_VERIFY_WITH_TIMEOUT(window.autoTasks()->status(QStringLiteral("cut")) == Status::Done
                                 || window.autoTasks()->status(QStringLiteral("cut")) == Status::Failed,
                             kAiTasksWait);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());

    const QStringList lines = m_log->lines();
    const QString idText = QStringLiteral("id=%1 · ").arg(id);
    const int added = lineIndex(lines, QStringLiteral("MainWindow: 历史库新增录制 · %1%2").arg(idText, path));
    const int summary = lineIndex(lines, QStringLiteral("MainWindow: 自动摘要完成 · %1chars=").arg(idText), added);
    const int chapters = lineIndex(lines, QStringLiteral("MainWindow: 自动章节完成 · %1").arg(idText), summary);
    const int cut = lineIndex(lines, QStringLiteral("MainWindow: 自动剪辑计划完成 · %1segments=").arg(idText), chapters);
    QVERIFY2(added >= 0 && summary > added && chapters > summary && cut > chapters, qPrintable(lines.join('\n')));
    QVERIFY(QRegularExpression(QStringLiteral("chars=\\d+ · fallback=0$")).match(lines.at(summary)).hasMatch());
    QVERIFY(sql(QStringLiteral("SELECT count(*) FROM cut_decisions WHERE recording_id = %1").arg(id)).toInt() > 0);

    QCOMPARE(window.autoTasks()->status(QStringLiteral("summary")), Status::Done);
    QCOMPARE(window.autoTasks()->status(QStringLiteral("chapters")), Status::Done);
    QVERIFY(window.autoTasks()->detail(QStringLiteral("cut")).endsWith(QStringLiteral(" 段")));
    QCOMPARE(window.autoTasks()->status(QStringLiteral("align")), Status::Skipped);
    QCOMPARE(window.autoTasks()->detail(QStringLiteral("align")), QStringLiteral("未启用"));

    // The home page says it is saved and offers the review; the library marks the work new.
    QVERIFY2(test::widgetText(window, "homeToastText").startsWith(QStringLiteral("已保存 00:1")), qPrintable(test::widgetText(window, "homeToastText")));
    QCOMPARE(test::widgetText(window, "homeToastAction"), QStringLiteral("去审片"));
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    QVERIFY(stack);
    stack->setCurrentIndex(0);
    QWidget* library = stack->widget(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        [library] {
            for (const QLabel* label : library->findChildren<QLabel*>())
                if (label->text() == QStringLiteral("新") && label->isVisible())
                    return true;
            return false;
        }(),
        kAiTasksWait);
}

void TestMainWindowAiTasks::alignmentWithoutOutlineAndInsightFailures()
{
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(services::prefkeys::kScriptAlignment, true);
    config.setValue(services::prefkeys::kScriptOutlinePath, QString());
    // Blanks around the commas and an empty piece; a full-width comma does not split. The
    // settings page's minimum silence is not the post-recording plan's.
    config.setValue(QStringLiteral("cut/fillerWords"), QStringLiteral(" 嗯 , ,那个，这个 ,啊"));
    config.setValue(QStringLiteral("cut/gapMinMs"), 2000);
    m_log->mark();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kAiTasksWait));
    const int id = recordFromHome(window, 1000);
    config.setValue(services::prefkeys::kScriptAlignment, false);
    QVERIFY(id > 0);
    QTRY_COMPARE_WITH_TIMEOUT(window.autoTasks()->status(QStringLiteral("align")), Status::Skipped, kAiTasksWait);
    QCOMPARE(window.autoTasks()->detail(QStringLiteral("align")), QStringLiteral("未选择讲稿大纲"));
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("MainWindow: 脚本对齐跳过,讲稿路径无效 · id=%1 · ").arg(id)), 1);
    QTRY_COMPARE_WITH_TIMEOUT(window.autoTasks()->status(QStringLiteral("chapters")), Status::Done, kAiTasksWait);
    QTRY_VERIFY_WITH_TIMEOUT(window.autoTasks()->status(QStringLiteral("cut")) != Status::Running
                                 && window.autoTasks()->status(QStringLiteral("cut")) != Status::Pending,
                             kAiTasksWait);
    auto* cutPlan = window.findChild<services::cut::CutPlanService*>();
    QVERIFY(cutPlan);
    QCOMPARE(cutPlan->subtitleOptions.fillers, (QStringList { "嗯", "那个，这个", "啊" }));
    QCOMPARE(cutPlan->silenceOptions.minSilenceMs, 800);
    config.remove(QStringLiteral("cut/fillerWords"));
    config.remove(QStringLiteral("cut/gapMinMs"));

    // The insight service does not say which task failed: a failure while the chapters run is
    // theirs, and the finished summary stays finished. The message is logged without its token.
    auto* insight = window.findChild<services::insight::InsightService*>();
    QVERIFY(insight);
    window.autoTasks()->setStatus(QStringLiteral("chapters"), Status::Running, QString());
    emit insight->failed(id, QStringLiteral("HTTP 401 · Authorization: Bearer abcdefghijkl"));
    QCOMPARE(window.autoTasks()->status(QStringLiteral("summary")), Status::Done);
    QCOMPARE(window.autoTasks()->status(QStringLiteral("chapters")), Status::Failed);
    QCOMPARE(window.autoTasks()->detail(QStringLiteral("chapters")), QStringLiteral("HTTP 401 · Authorization: Bearer abcd***(12)"));
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                          QStringLiteral("MainWindow: 自动摘要/章节失败 · id=%1 · HTTP 401 · Authorization: Bearer abcd***(12)").arg(id)),
             1);
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("abcdefghijkl")), 0);

    // A failure of an older recording's task leaves the latest record alone.
    window.autoTasks()->setStatus(QStringLiteral("summary"), Status::Running, QString());
    window.autoTasks()->setStatus(QStringLiteral("chapters"), Status::Pending, QString());
    emit insight->failed(id - 1, QStringLiteral("旧的失败"));
    QCOMPARE(window.autoTasks()->status(QStringLiteral("summary")), Status::Running);
    QCOMPARE(window.autoTasks()->status(QStringLiteral("chapters")), Status::Pending);

    // A failure while the summary runs is the summary's; the chapters waiting for it are skipped.
    emit insight->failed(id, QStringLiteral("摘要失败了"));
    QCOMPARE(window.autoTasks()->status(QStringLiteral("summary")), Status::Failed);
    QCOMPARE(window.autoTasks()->detail(QStringLiteral("summary")), QStringLiteral("摘要失败了"));
    QCOMPARE(window.autoTasks()->status(QStringLiteral("chapters")), Status::Skipped);
    QCOMPARE(window.autoTasks()->detail(QStringLiteral("chapters")), QStringLiteral("摘要失败"));
}

// An automatic alignment whose outline is a FIFO fails with the reason the service gives: the
// status strip says it, naming the task, and 查看 opens the recording's page, which says it too.
void TestMainWindowAiTasks::failedAlignmentSaysWhyInTheWindow()
{
    const QString fifo = m_dir.filePath(QStringLiteral("outline-pipe.md"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(services::prefkeys::kScriptAlignment, true);
    config.setValue(services::prefkeys::kScriptOutlinePath, fifo);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kAiTasksWait));
    const int id = recordFromHome(window, 1000);
    config.setValue(services::prefkeys::kScriptAlignment, false);
    config.setValue(services::prefkeys::kScriptOutlinePath, QString());
    QVERIFY(id > 0);
    QTRY_COMPARE_WITH_TIMEOUT(window.autoTasks()->status(QStringLiteral("align")), Status::Failed, kAiTasksWait);
    const QString reason = window.autoTasks()->detail(QStringLiteral("align"));
    QVERIFY2(reason.contains(QStringLiteral("不是普通文件")), qPrintable(reason));
    // In the strip, in words, with the task named.
    QTRY_VERIFY(!window.autoTasks()->noticeText().isEmpty());
    const QString notice = window.autoTasks()->noticeText();
    QVERIFY2(notice.contains(QStringLiteral("讲稿对齐失败：") + reason), qPrintable(notice));
    auto* strip = window.findChild<QWidget*>(QStringLiteral("autoTaskNotice"));
    QVERIFY(strip && strip->isVisible());
    // 查看 opens the recording, whose page says it where its alignment would be.
    auto* open = window.findChild<QAbstractButton*>(QStringLiteral("autoTaskNoticeAction"));
    QVERIFY(open && open->isVisible());
    QTest::mouseClick(open, Qt::LeftButton);
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    QTRY_COMPARE(stack->currentWidget(), window.recordingDetail());
    QCOMPARE(window.recordingDetail()->recordingId(), id);
    PageNotice* page = window.recordingDetail()->notice();
    QTRY_VERIFY(page->isVisible());
    QCOMPARE(page->title(), QStringLiteral("录制后的自动任务没有全部完成"));
    QVERIFY2(page->text().contains(reason), qPrintable(page->text()));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "sqlite3", "pulseaudio" },
        [](test::TrayDesktop*, bool haveX) { return std::make_unique<TestMainWindowAiTasks>(haveX); });
}

#include "tst_mainwindow_aitasks.moc"
