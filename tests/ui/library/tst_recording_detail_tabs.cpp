// The recording detail page's cut and summary tabs on a real X server and sound server: the cut
// plan of the 10 s fixture (silent from 3 to 5 s) decoded for real, the review panel taking the
// card's place, the keyframe cards grabbed by the real thumbnail service into the data folder,
// summaries by the local rules and by the cloud model answering 500 (keyring on a private D-Bus,
// loopback mock), and the GUI heartbeat while the cards load.
#include "RecordingDetailFixture.h"

#include "database/Chapter.h"
#include "database/CutDecision.h"
#include "database/Subtitle.h"
#include "library/ThumbnailService.h"
#include "speech/CryptoService.h"
#include "support/DbusSession.h"
#include "support/GuiHeartbeat.h"
#include "support/MockHttpServer.h"
#include "support/TimeBound.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/library/RecordingDetailView.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

using namespace orvanta;

// Drives the page's cut and summary tabs by mouse clicks and compares what the widgets show with
// the database and the files on disk. Each case makes its own recording with seedWithVideo, stores
// any chapters or cut rows it needs, and only then calls openPage, which builds and loads the
// page. The page's warnings and information messages go to m_messages, so a case can require that
// none appeared. Work started by a click or a load ends later, so the cases poll a button, a
// notice or item data before they read results. The cloud case also changes environment variables
// and settings that hold for the whole process.
class TestRecordingDetailTabs : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingDetailTabs(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void init();
    void keyframeCards();
    void cutPlanFromTheCard();
    void storedRowsOnlyReload();
    void summaries();
    void cloudSummaryFallsBack();

private:
    void openPage(int id);
    int seedWithVideo();

    QString m_root;
    QString m_video;
    test::DetailData m_data;
    // Started only by the cloud case; the other cases run without it.
    test::DbusSession m_bus;
    std::unique_ptr<RecordingDetailView> m_page;
    // One "title|text" entry per message, in the order they were raised.
    QStringList m_messages;
};

void TestRecordingDetailTabs::initTestCase()
{
    QVERIFY(m_data.open(m_root));
    // Set once, before any case can ask for a cut plan.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("cut/retakeLlmEnabled"), false);
    m_video = m_root + QStringLiteral("/media/rec.mp4");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/media")));
    QString error;
    QVERIFY2(test::makeTalkWithPause(m_video, &error), qPrintable(error));
}

// Only clears up after the previous case. The new page is left to openPage, because a case may
// have to store rows before the recording is loaded.
void TestRecordingDetailTabs::init()
{
    m_messages.clear();
    m_page.reset();
}

void TestRecordingDetailTabs::openPage(int id)
{
    m_page = std::make_unique<RecordingDetailView>();
    const auto record = [this](const QString& title, const QString& text) { m_messages << title + QLatin1Char('|') + text; };
    // Warnings and information share one recorder, so an empty list means that neither was raised.
    // Both are set before the load, so messages from loading are caught too.
    m_page->showWarning = record;
    m_page->showInformation = record;
    m_page->resize(1280, 860);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    QVERIFY(m_page->loadRecording(id, false));
}

// A recording of its own copy of the fixture (file paths are unique among recordings).
int TestRecordingDetailTabs::seedWithVideo()
{
    // Counts on across all cases, giving rec-1.mp4, rec-2.mp4 and so on. A repeated name would
    // make QFile::copy fail, and the function would return 0.
    static int copies = 0;
    const QString path = m_root + QStringLiteral("/media/rec-%1.mp4").arg(++copies);
    if (!QFile::copy(m_video, path))
        return 0;
    const int id = m_data.seedRecording(path, QFileInfo(path).fileName());
    QList<database::Subtitle::Item> lines;
    // Six lines from 0 to 8700 ms, each 1200 long with a 300 gap, so they fit in the 10 s video.
    // They run on through its silent part: the third one covers 3000 to 4200.
    for (int i = 0; i < 6; ++i)
        lines.append({ i * 1500LL, i * 1500LL + 1200, QStringLiteral("第 %1 句讲的是安装步骤和配置的细节").arg(i + 1), {} });
    database::Subtitle::replaceForRecording(id, lines, QStringLiteral("mock"));
    return id;
}

// A chapter at 200 ms and an accepted cut at 300 ms share the frame at 500 ms: one file, two
// cards that show it; a cut with a blank reason is "剪辑点"; the page's heartbeat stays on time.
void TestRecordingDetailTabs::keyframeCards()
{
    const int id = seedWithVideo();
    QVERIFY(id > 0);
    QCOMPARE(database::Chapter::replaceForRecording(id, { { 200, 4000, QStringLiteral("开场") } }, QStringLiteral("local")), 1);
    // The three rows cover the whole recording without a gap. Keep rows get no card, so one
    // chapter and one cut make the two cards expected below.
    QCOMPARE(database::CutDecision::replaceForRecording(id,
                 { { 0, QStringLiteral("keep"), 0, 300, QStringLiteral("开场"), 1.0, true },
                     { 1, QStringLiteral("cut"), 300, 900, QString(), 1.0, true },
                     { 2, QStringLiteral("keep"), 900, 10000, QStringLiteral("正文"), 1.0, true } }),
        3);
    const QString kf = services::history::ThumbnailService::thumbnailDir() + QStringLiteral("/kf");
    openPage(id);
    m_page->setCurrentTab(RecordingDetailView::Tab::Summary);
    auto* cards = m_page->findChild<QListWidget*>(QStringLiteral("recordingDetailKeyframesList"));
    QVERIFY(cards);
    QCOMPARE(cards->count(), 2);
    // The item data holds the position in milliseconds in UserRole, a flag that becomes 1 once the
    // frame is there in UserRole + 1, and the label in UserRole + 2. Frames arrive after the load
    // returns, hence the polling.
    QTRY_VERIFY_WITH_TIMEOUT(cards->item(0)->data(Qt::UserRole + 1).toInt() == 1
            && cards->item(1)->data(Qt::UserRole + 1).toInt() == 1,
        30000);
    // Files are named by recording id and frame time. Exactly one match proves that the two cards
    // share a file instead of grabbing the frame twice.
    QCOMPARE(QDir(kf).entryList({ QStringLiteral("%1_*").arg(id) }, QDir::Files), QStringList { QStringLiteral("%1_500.jpg").arg(id) });
    // The card keeps the chapter's own position of 200, not the 500 of the frame it shows.
    QCOMPARE(cards->item(0)->data(Qt::UserRole).toLongLong(), 200);
    QCOMPARE(cards->item(1)->data(Qt::UserRole + 2).toString(), QStringLiteral("剪辑点"));
    // The cut starts at 300 ms, which the tooltip shows in whole seconds as 0:00.
    QCOMPARE(cards->item(1)->toolTip(), QStringLiteral("0:00 · 剪辑点 · 点击定位到此处"));
    QCOMPARE(cards->iconSize(), QSize(120, 68));
    // actualSize() never exceeds the size asked for but can be smaller, so equality shows that the
    // picture fills the card.
    QCOMPARE(cards->item(0)->icon().actualSize(QSize(120, 68)), QSize(120, 68));
    // The frame is painted: the card's middle is not the empty surface of the placeholder.
    const QImage card = cards->item(0)->icon().pixmap(QSize(120, 68)).toImage();
    QVERIFY(card.pixelColor(20, 20) != UiStyle::color(UiStyle::palette().surface));

    // The chapter list seeks like the cards.
    auto* chapters = m_page->findChild<QListWidget*>(QStringLiteral("recordingDetailChaptersList"));
    QCOMPARE(chapters->item(0)->text(), QStringLiteral("[0:00] 开场"));

    // Ten chapters: the eight earliest get cards, grabbed off the GUI thread.
    const int many = seedWithVideo();
    // Stored latest first: i = 0 starts at 9000 and is chapter 10, i = 9 starts at 900 and is
    // chapter 1. Taking the first eight rows as stored would pick the wrong chapters.
    QList<database::Chapter::Item> ten;
    for (int i = 0; i < 10; ++i)
        ten.append({ 9000 - i * 900LL, 9000 - i * 900LL + 800, QStringLiteral("第 %1 章").arg(10 - i) });
    QCOMPARE(database::Chapter::replaceForRecording(many, ten, QStringLiteral("local")), 10);
    QTest::qWait(500); // the page's first showing settles
    QVERIFY(m_page->loadRecording(many, false));
    // Started after loadRecording has returned, so it watches the frames coming in and not the
    // load itself.
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QCOMPARE(cards->count(), 8);
    // An empty list would count as complete here, which is why the number of cards is checked
    // first.
    const auto allShown = [cards] {
        for (int i = 0; i < cards->count(); ++i) {
            if (cards->item(i)->data(Qt::UserRole + 1).toInt() != 1)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allShown(), 30000);
    // Keeps the event loop running a little longer, so the time just after the last card is
    // watched as well.
    QTest::qWait(100);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
    // The starts are 900, 1800 and so on up to 9000; the eighth is 8 * 900 = 7200, and 8100 and
    // 9000 get no card.
    QCOMPARE(cards->item(7)->data(Qt::UserRole).toLongLong(), 7200);
}

// The card's button reads "分析中..." while the plan runs, then "生成方案"; the stored plan has
// the silence, the panel takes the card's place, the badge and the asset row count the cuts.
void TestRecordingDetailTabs::cutPlanFromTheCard()
{
    const int id = seedWithVideo();
    openPage(id);
    m_page->setCurrentTab(RecordingDetailView::Tab::Cut);
    auto* button = m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailAiCutButton"));
    auto* card = m_page->findChild<QFrame*>(QStringLiteral("recordingDetailAiCutButtonCard"));
    QVERIFY(button && card);
    QVERIFY(card->isVisible());
    // The review panel does not exist yet at this point; it is looked up again once the plan is
    // done.
    QVERIFY(!m_page->findChild<CutReviewPanel*>(QStringLiteral("recordingDetailCutReview")));
    QCOMPARE(button->text(), QStringLiteral("生成方案"));
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::mouseClick(button, Qt::LeftButton);
    // Read straight after the click, so the page has to change the button while it handles the
    // click. The button becoming enabled again then marks the end of the plan.
    QCOMPARE(button->text(), QStringLiteral("分析中..."));
    QVERIFY(!button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 60000);
    heartbeat.stop();
    QCOMPARE(button->text(), QStringLiteral("生成方案"));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
    // The two comparisons match any cut that overlaps 3000 to 5000, so the detected edges need not
    // be exact: 3200 to 4800 passes. Exactly one such row is allowed, so a pause split into two
    // cuts fails.
    QCOMPARE(test::sqlite(m_data.dbPath,
                 QStringLiteral("select count(*) from cut_decisions where recording_id=%1 and decision_type='cut' "
                                "and reason='silence' and start_ms < 5000 and end_ms > 3000")
                     .arg(id)),
        QStringLiteral("1"));
    auto* panel = m_page->findChild<CutReviewPanel*>(QStringLiteral("recordingDetailCutReview"));
    QVERIFY(panel && panel->isVisible() && !card->isVisible());
    // The two labels count different things: the tab's badge has every cut, the asset row only the
    // accepted ones. With three cuts of which two are accepted they read "3" and "待剪 2 项".
    const QString accepted = test::sqlite(m_data.dbPath,
        QStringLiteral("select count(*) from cut_decisions where recording_id=%1 and decision_type='cut' and accepted=1").arg(id));
    const QString planned = test::sqlite(m_data.dbPath,
        QStringLiteral("select count(*) from cut_decisions where recording_id=%1 and decision_type='cut'").arg(id));
    QCOMPARE(m_page->findChild<QLabel*>(QStringLiteral("recordingDetailTabCutCount"))->text(), planned);
    QCOMPARE(m_page->findChild<QLabel*>(QStringLiteral("recordingDetailAssetCut"))->text(), QStringLiteral("待剪 %1 项").arg(accepted));
}

// Keep rows only: the card stays, and its button reloads without starting a plan.
void TestRecordingDetailTabs::storedRowsOnlyReload()
{
    const int id = seedWithVideo();
    // One keep row over the full length: there are stored decisions, but no cut to review.
    QCOMPARE(database::CutDecision::replaceForRecording(
                 id, { { 0, QStringLiteral("keep"), 0, 10000, QStringLiteral("开场"), 1.0, true } }),
        1);
    openPage(id);
    m_page->setCurrentTab(RecordingDetailView::Tab::Cut);
    auto* button = m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailAiCutButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    // A started plan would show the busy text and a disabled button at once, as in
    // cutPlanFromTheCard, so these checks need no wait.
    QCOMPARE(button->text(), QStringLiteral("生成方案"));
    QVERIFY(button->isEnabled());
    // Gives a plan started by mistake some time to write its rows before the table is read.
    QTest::qWait(300);
    QCOMPARE(test::sqlite(m_data.dbPath, QStringLiteral("select decision_type from cut_decisions where recording_id=%1").arg(id)),
        QStringLiteral("keep"));
    QVERIFY(m_page->findChild<QFrame*>(QStringLiteral("recordingDetailAiCutButtonCard"))->isVisible());
}

void TestRecordingDetailTabs::summaries()
{
    const int id = seedWithVideo();
    openPage(id);
    m_page->setCurrentTab(RecordingDetailView::Tab::Summary);
    // Copying before any summary exists must end in a message that tells the user what to do
    // first.
    QTest::mouseClick(m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailCopySummaryButton")), Qt::LeftButton);
    QCOMPARE(m_messages, QStringList { QStringLiteral("复制摘要|还没有摘要，先点「生成摘要」。") });
    // Emptied so that the later check speaks only for the generation.
    m_messages.clear();

    auto* level = m_page->findChild<QComboBox*>(QStringLiteral("recordingDetailSummaryLevelCombo"));
    // Chosen by its text and not by a fixed index, so the order of the entries does not matter.
    // This entry is stored as "medium", as checked below.
    level->setCurrentIndex(level->findText(QStringLiteral("三段式")));
    auto* generate = m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailSummaryButton"));
    QTest::mouseClick(generate, Qt::LeftButton);
    // The idle label coming back marks the end of the run; the summary is read from the database
    // only after that.
    QTRY_COMPARE_WITH_TIMEOUT(generate->text(), QStringLiteral("生成摘要"), 30000);
    QVERIFY(generate->isEnabled());
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
    QCOMPARE(m_data.column(id, QStringLiteral("summary_level")), QStringLiteral("medium"));
    const QString stored = m_data.column(id, QStringLiteral("summary"));
    QVERIFY(!stored.isEmpty());
    // The view must show the stored text itself, so what the user reads and what was saved cannot
    // differ.
    QCOMPARE(m_page->findChild<QTextEdit*>(QStringLiteral("recordingDetailSummaryView"))->toPlainText(), stored);
    QVERIFY(m_page->findChild<QLabel*>(QStringLiteral("recordingDetailAssetInsight"))->text().startsWith(QStringLiteral("已有摘要")));
}

void TestRecordingDetailTabs::cloudSummaryFallsBack()
{
    // Checked before the bus is started, so a machine without these programs skips the case
    // instead of failing it.
    if (!test::DbusSession::missingPrograms(true).isEmpty())
        QSKIP("no D-Bus keyring programs");
    QString error;
    // The order counts: the keyring runs on the private bus, and the key can be stored only once
    // both are up.
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    qputenv("ORVANTA_DEV", "1"); // before the key is stored: development mode has keyring items of its own
    QVERIFY(Singleton<services::security::CryptoService>::instance().store(QStringLiteral("dashscope/api_key"), QStringLiteral("sk-test")));
    test::MockHttpServer server;
    QVERIFY(server.listen());
    // Answers every request with status 500, whatever its path or body, so the cloud summary
    // cannot succeed.
    server.setHandler([](const test::MockHttpServer::Request&) {
        return test::MockHttpServer::chatCompletionReply(QStringLiteral("busy"), 500);
    });
    // Set after listen(), when the server has the address that is passed on here.
    qputenv("ORVANTA_CLOUD_OVERRIDE", server.baseUrl().toUtf8());
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));

    const int id = seedWithVideo();
    openPage(id);
    auto* generate = m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailSummaryButton"));
    QTest::mouseClick(generate, Qt::LeftButton);
    PageNotice* notice = m_page->notice();
    // The fallback is reported by the page's own notice and not as a warning, so the notice marks
    // the end of the run and m_messages has to stay empty.
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 60000);
    QCOMPARE(notice->title() + QLatin1Char('|') + notice->text(), QStringLiteral("摘要完成|云端摘要失败，已回退本地提取式摘要。"));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
    // Shows that the cloud model was really asked; the check after it shows that the local summary
    // was stored despite the error.
    QVERIFY(!server.requests().isEmpty());
    QVERIFY(!m_data.column(id, QStringLiteral("summary")).isEmpty());
    // The provider goes back to local, and the override is dropped because the server is a local
    // variable and ends with this function.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("insight/provider"), QStringLiteral("local"));
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailTabs)

#include "tst_recording_detail_tabs.moc"
