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

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

class TestCutReviewHeartbeat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void verdictKeysOnALongTalk();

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

ORVANTA_XVFB_TEST_MAIN(TestCutReviewHeartbeat)

#include "tst_cut_review_heartbeat.moc"
