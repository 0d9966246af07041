// The cut review panel on a two-hour talk (2,400 lines, 20,000 words, 400 cuts): verdict keys on
// the decision list while the transcript page shows keep the GUI thread's heartbeat on time, and
// rows far down get their widgets when they come into view.
#include "CutReviewFixtures.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"
#include "support/XvfbTestMain.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"

#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "ui/kit/PageNotice.h"

#include <QApplication>
#include <QProcess>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace orvanta;
using namespace orvanta::test;

class TestCutReviewHeartbeat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void verdictKeysOnALongTalk();
    void deletionBeforeTheWordsAreDecoded();
    void verdictWhileAnotherProgramHoldsTheDatabase();

private:
    QTemporaryDir m_dir;
};

void TestCutReviewHeartbeat::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
    UiStyle::setMode(ThemeMode::Light);
    QVERIFY(openFreshDatabase(m_dir));
}

void TestCutReviewHeartbeat::verdictKeysOnALongTalk()
{
    const int id = storeReviewRecording(m_dir.filePath(QStringLiteral("talk.mp4")), kLongDurationMs);
    QVERIFY(id > 0);
    QVERIFY(seedLongTalk(id));
    CutReviewPanel panel;
    panel.resize(1280, 900);
    panel.setRecording(id, kLongDurationMs, m_dir.filePath(QStringLiteral("talk.mp4")));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("cutEditorViewTranscriptButton")), Qt::LeftButton);
    QCOMPARE(panel.findChild<QStackedWidget*>(QStringLiteral("cutEditorListStack"))->currentIndex(), 1);
    auto* decisions = panel.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QCOMPARE(decisions->count(), 400);
    decisions->setCurrentRow(1); // rejected: N accepts it
    QTest::qWait(200);

    GuiHeartbeat heartbeat;
    heartbeat.start();
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(decisions, Qt::Key_N);
        QTest::qWait(30);
    }
    QTest::qWait(100);
    heartbeat.stop();
    QCOMPARE(decisions->currentRow(), 6);
    for (int row = 1; row < 6; ++row)
        QCOMPARE(decisions->item(row)->checkState(), Qt::Checked);
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());

    // Rows far down have no widget until they come into view; a theme change skips them, and
    // scrolling to the end gives the last rows theirs.
    UiStyle::setMode(ThemeMode::Dark);
    UiStyle::setMode(ThemeMode::Light);
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("cutEditorViewListButton")), Qt::LeftButton);
    decisions->scrollToBottom();
    QTRY_VERIFY(decisions->itemWidget(decisions->item(399)) != nullptr);
}

// Text struck out while the 720,000 timed words of a long talk are still being decoded (here: the thread pool
// held busy until a second thread lets it go; the panel is hidden, since painting wants the pool
// too) keeps the GUI thread's heartbeat on time; the cut is stored, its edges placed by the
// words, once they are decoded.
void TestCutReviewHeartbeat::deletionBeforeTheWordsAreDecoded()
{
    const int id = storeReviewRecording(m_dir.filePath(QStringLiteral("words.mp4")), kLongDurationMs);
    QVERIFY(id > 0);
    QList<database::Subtitle::Item> lines;
    for (int i = 0; i < 2400; ++i) {
        const qint64 start = i * 3000LL;
        QList<Word> words;
        for (int k = 0; k < 300; ++k)
            words.append({ start + k * 10, start + k * 10 + 10, QStringLiteral("字"), QString() });
        lines.append({ start, start + 3000, QStringLiteral("字"), wordsJson(words) });
    }
    QVERIFY(database::Subtitle::replaceForRecording(id, lines, QStringLiteral("mock")).ok);
    QCOMPARE(CutDecision::replaceForRecording(
                 id, planOf({ cut(5000, 6500, QStringLiteral("silence"), 1.0, true) }, kLongDurationMs)),
        3);
    CutReviewPanel panel;
    panel.warn = [](const QString& title, const QString& text) { QFAIL(qPrintable(title + text)); };
    auto* decisions = panel.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));

    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore held;
    QSemaphore release;
    int threads = 0;
    while (pool->tryStart([&] {
        held.release();
        release.acquire();
    }))
        ++threads;
    held.acquire(threads);
    panel.setRecording(id, kLongDurationMs, m_dir.filePath(QStringLiteral("words.mp4")));
    QCOMPARE(decisions->count(), 1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        release.release(threads);
    });
    GuiHeartbeat heartbeat;
    heartbeat.start();
    // Line 1000 runs from 3 000 000 ms in words of 10 ms; the range starts and ends inside words.
    panel.onTranscriptDelete(3000105, 3000495);
    QTest::qWait(30);
    heartbeat.stop();
    releaser.join();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
    QTRY_COMPARE_WITH_TIMEOUT(decisions->count(), 2, 30000);
    const auto rows = CutDecision::findByRecording(id);
    const auto userCut = std::find_if(rows.cbegin(), rows.cend(), [](const CutDecision& d) {
        return d.decisionType == QLatin1String("cut") && d.startMs >= 2999000 && d.endMs <= 3001000;
    });
    QVERIFY(userCut != rows.cend());
    QVERIFY2(userCut->startMs != 3000105 || userCut->endMs != 3000495,
        qPrintable(QStringLiteral("%1-%2").arg(userCut->startMs).arg(userCut->endMs)));
}

// Another program (here the sqlite3 shell, as a backup or sync tool would) holds the database in
// a transaction of its own: verdicts keep the GUI thread's heartbeat on time, the notice says in
// words that they will be stored later, and they are in the database, the last one given for a
// decision winning, once the other program lets go.
void TestCutReviewHeartbeat::verdictWhileAnotherProgramHoldsTheDatabase()
{
    const QString video = m_dir.filePath(QStringLiteral("held.mp4"));
    const int id = storeReviewRecording(video, 90000);
    QVERIFY(id > 0);
    QVERIFY(seedExample(id));
    CutReviewPanel panel;
    panel.warn = [](const QString& title, const QString& text) { QFAIL(qPrintable(title + text)); };
    panel.resize(1280, 900);
    panel.setRecording(id, 90000, video);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* decisions = panel.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QCOMPARE(decisions->count(), 3);
    const QString verdicts = QStringLiteral("SELECT accepted FROM cut_decisions WHERE recording_id = %1 "
                                            "AND decision_type = 'cut' ORDER BY start_ms")
                                 .arg(id);
    QCOMPARE(sqlite(Singleton<database::DatabaseManager>::instance().databasePath(), verdicts),
        QStringLiteral("1\n1\n0"));

    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), { Singleton<database::DatabaseManager>::instance().databasePath() });
    QVERIFY(holder.waitForStarted());
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("held"), 10000);

    GuiHeartbeat heartbeat;
    heartbeat.start();
    decisions->setCurrentRow(0);
    QTest::keyClick(decisions, Qt::Key_Y); // rejects 0
    QTest::qWait(30);
    decisions->setCurrentRow(2);
    QTest::keyClick(decisions, Qt::Key_N); // accepts 2 ...
    QTest::qWait(30);
    decisions->setCurrentRow(2);
    QTest::keyClick(decisions, Qt::Key_Y); // ... and rejects it again
    QTest::qWait(30);
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("cutEditorSaveButton")), Qt::LeftButton);
    QTest::qWait(1200); // past the first tries again
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());

    PageNotice* notice = panel.notice();
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->title(), QStringLiteral("审核还没有保存"));
    for (const char* code : { "::", "见日志", "失败" })
        QVERIFY2(!notice->text().contains(QString::fromUtf8(code)), qPrintable(notice->text()));
    QVERIFY(!decisions->item(0)->checkState() && decisions->item(1)->checkState() && !decisions->item(2)->checkState());

    holder.write("COMMIT;\n");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(sqlite(Singleton<database::DatabaseManager>::instance().databasePath(), verdicts),
        QStringLiteral("0\n1\n0"), 20000);
    QTRY_COMPARE(notice->title(), QStringLiteral("审核已保存"));
}

ORVANTA_XVFB_TEST_MAIN(TestCutReviewHeartbeat)

#include "tst_cut_review_heartbeat.moc"
