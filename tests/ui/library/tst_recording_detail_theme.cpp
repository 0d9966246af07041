// The recording detail page restyles on a theme switch and builds nothing again: with the
// fixture playing, the cut tab selected, count badges on the tabs and text typed into the
// focused notes editor, every widget stays the one it was, nothing is lost, the player plays on
// into the same video surface, and the GUI thread is never held up.
#include "RecordingDetailFixture.h"

#include "database/CutDecision.h"
#include "database/DatabaseManager.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "ui/cut/SubtitleReviewPanel.h"
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/RecordingDetailWidgets.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QSignalSpy>
#include <QSqlQuery>
#include "ui/library/VideoFrameView.h"

using namespace orvanta;

namespace
{

// Whether the widget has painted since this was made.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        seen = seen || event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

class TestRecordingDetailTheme : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingDetailTheme(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void switchWhilePlayingKeepsEverything();
    void unsavedSubtitleEditsStay();
    void switchReadsNothingFromTheDatabase();

private:
    QString m_root;
    test::DetailData m_data;
};

void TestRecordingDetailTheme::initTestCase()
{
    QVERIFY(m_data.open(m_root));
}

void TestRecordingDetailTheme::switchWhilePlayingKeepsEverything()
{
    const QString file = m_root + QStringLiteral("/media/rec.mp4");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/media")));
    QString error;
    QVERIFY2(m_data.makeVideo(file, &error), qPrintable(error));
    const int id = m_data.seedRecording(file);
    QVERIFY(id > 0);
    QCOMPARE(database::Subtitle::insertBatch(id, { { 0, 900, QStringLiteral("第一句"), {} }, { 900, 1800, QStringLiteral("第二句"), {} } },
                 QStringLiteral("mock")),
        2);
    database::CutDecision::Item cut;
    cut.decisionType = QStringLiteral("cut");
    cut.startMs = 2000;
    cut.endMs = 2500;
    QCOMPARE(database::CutDecision::replaceForRecording(id, { cut }), 1);

    RecordingDetailView page;
    page.resize(1280, 860);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.activateWindow();
    QTRY_VERIFY(page.isActiveWindow());
    QVERIFY(page.loadRecording(id, true));
    page.setCurrentTab(RecordingDetailView::Tab::Cut);
    auto* player = page.findChild<QMediaPlayer*>();
    // Says where the player stands, should it never get there.
    QTRY_VERIFY2_WITH_TIMEOUT((player = page.findChild<QMediaPlayer*>()) && player->position() > 500,
        qPrintable(test::playerState(page.findChild<QMediaPlayer*>())), 15000);
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);

    QPointer<QTextEdit> notes = page.findChild<QTextEdit*>(QStringLiteral("recordingDetailNotesEdit"));
    notes->setFocus();
    QTRY_VERIFY(notes->hasFocus());
    QTest::keyClicks(notes, QStringLiteral("typed before the switch"));
    QPointer<VideoFrameView> video = page.findChild<VideoFrameView*>(QStringLiteral("recordingDetailVideoWidget"));
    QList<QPointer<QWidget>> widgets;
    for (QWidget* widget : page.findChildren<QWidget*>())
        widgets.append(widget);
    const auto badge = [&page](const char* tab) {
        auto* label = page.findChild<QLabel*>(QLatin1String(tab) + QStringLiteral("Count"));
        return label && label->isVisible() ? label->text() : QString();
    };
    QCOMPARE(badge("recordingDetailTabSubtitle"), QStringLiteral("2"));
    QCOMPARE(badge("recordingDetailTabCut"), QStringLiteral("1"));

    // Through the switch and the paint in the new theme that follows it in a later turn.
    PaintWatch painted(page.findChild<QLabel*>(QStringLiteral("recordingDetailTitleLabel")));
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    UiStyle::setMode(ThemeMode::Dark);
    QTRY_VERIFY(painted.seen);
    heartbeat.stop();
    qInfo("worst GUI delay through the switch: %lld ms", heartbeat.worstDelayMs());
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer everything runs several times slower: that build checks memory only.
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
#endif

    // The same widgets, restyled: none went.
    for (const QPointer<QWidget>& widget : std::as_const(widgets))
        QVERIFY(widget);
    QVERIFY(notes && notes->hasFocus());
    QCOMPARE(notes->toPlainText(), QStringLiteral("typed before the switch"));
    QVERIFY(page.findChild<QLabel*>(QStringLiteral("recordingDetailTitleLabel"))->styleSheet().contains(UiStyle::darkPalette().ink));
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("recordingDetailHead"))->styleSheet().contains(UiStyle::darkPalette().surface));
    const QString tabSheet = page.findChild<QPushButton*>(QStringLiteral("recordingDetailTabCut"))->styleSheet();
    QVERIFY2(tabSheet.contains(UiStyle::darkPalette().primary), qPrintable(tabSheet));
    QCOMPARE(badge("recordingDetailTabSubtitle"), QStringLiteral("2"));
    QCOMPARE(badge("recordingDetailTabCut"), QStringLiteral("1"));
    QCOMPARE(page.currentTab(), RecordingDetailView::Tab::Cut);
    QVERIFY(page.findChild<QPushButton*>(QStringLiteral("recordingDetailTabCut"))->isChecked());

    // The player plays on into the same surface.
    QCOMPARE(page.findChild<QMediaPlayer*>(), player);
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY(video);
    QCOMPARE(player->videoSink(), video->videoSink());
    QSignalSpy frames(video.data(), &VideoFrameView::picturePresented);
    QTRY_VERIFY2_WITH_TIMEOUT(frames.count() > 2,
        qPrintable(QStringLiteral("%1 frames, state %2 at %3 ms").arg(frames.count()).arg(player->playbackState()).arg(player->position())),
        15000);
    QCOMPARE(page.findChild<QPushButton*>(QStringLiteral("recordingDetailPlayButton"))->toolTip(), QStringLiteral("暂停"));
    // Only the surface and its parents are native windows, none of their siblings.
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        if (widget->internalWinId() && !widget->isWindow())
            QVERIFY2(widget->isAncestorOf(video) || video->isAncestorOf(widget) || widget == video,
                qPrintable(widget->objectName()));
    }
    QTest::keyClicks(notes, QStringLiteral(" and after"));
    notes->clearFocus();
    QTRY_COMPARE(m_data.column(id, QStringLiteral("notes")), QStringLiteral("typed before the switch and after"));
    UiStyle::setMode(ThemeMode::Light);
}

// An edited subtitle line that is not saved yet outlives a theme switch and a load of the same
// recording; another recording asks first whether to save it.
void TestRecordingDetailTheme::unsavedSubtitleEditsStay()
{
    const int id = m_data.seedRecording(m_root + QStringLiteral("/edits/rec.mp4"));
    const int other = m_data.seedRecording(m_root + QStringLiteral("/edits/other.mp4"), QStringLiteral("other.mp4"));
    QVERIFY(id > 0 && other > 0);
    QCOMPARE(database::Subtitle::insertBatch(id, { { 0, 900, QStringLiteral("第一句"), {} }, { 900, 1800, QStringLiteral("第二句"), {} } },
                 QStringLiteral("mock")),
        2);
    RecordingDetailView page;
    QStringList asked;
    bool answer = false;
    page.askQuestion = [&](const QString& title, const QString& text) {
        asked << title + QLatin1Char('|') + text;
        return answer;
    };
    page.resize(1280, 860);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.loadRecording(id, false));
    const auto table = [&page] { return page.findChild<QTableWidget*>(QStringLiteral("subtitleReviewTable")); };
    const auto panel = [&page] { return page.findChild<SubtitleReviewPanel*>(QStringLiteral("recordingDetailSubtitleReview")); };
    table()->item(0, 1)->setText(QStringLiteral("改过的第一句"));
    QVERIFY(panel()->isDirty());

    UiStyle::setMode(UiStyle::mode() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark);
    QVERIFY(panel() && panel()->isVisible());
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("改过的第一句"));
    QVERIFY(panel()->isDirty());
    // The kept panel wears the new palette.
    QVERIFY(panel()->styleSheet().contains(UiStyle::palette().canvas));
    QVERIFY(table()->styleSheet().contains(UiStyle::palette().surface));

    QVERIFY(page.loadRecording(id, false));
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("改过的第一句"));
    QVERIFY(asked.isEmpty());

    // "No" lets the edit go; "Yes" stores it before the other recording shows.
    answer = false;
    QVERIFY(page.loadRecording(other, false));
    QCOMPARE(asked, QStringList { QStringLiteral("字幕修改未保存|「\u2068rec.mp4\u2069」的字幕改动还没有保存，先保存吗？\n选“否”则放弃这些改动。") });
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(page.loadRecording(id, false));
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("第一句"));
    table()->item(1, 1)->setText(QStringLiteral("改过的第二句"));
    answer = true;
    QVERIFY(page.loadRecording(other, false));
    QCOMPARE(asked.size(), 2);
    QCOMPARE(database::Subtitle::findByRecording(id).at(1).polishedText, QStringLiteral("改过的第二句"));
    QVERIFY(!panel()->isDirty());
    UiStyle::setMode(ThemeMode::Light);
}

// The asset rows and the marks' ticks are drawn again from what the page counted when it loaded
// the recording: rows that went behind the page's back (as nothing on the page removes them) stay
// counted through a switch, since the switch reads nothing.
void TestRecordingDetailTheme::switchReadsNothingFromTheDatabase()
{
    const int id = m_data.seedRecording(m_root + QStringLiteral("/counts/rec.mp4"));
    QVERIFY(id > 0);
    QCOMPARE(database::Subtitle::insertBatch(id, { { 0, 900, QStringLiteral("第一句"), {} }, { 900, 1800, QStringLiteral("第二句"), {} } },
                 QStringLiteral("mock")),
        2);
    QCOMPARE(database::RecordingMark::insertBatch(id, QList<qint64> { 1200 }), 1);
    RecordingDetailView page;
    page.resize(1280, 860);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.loadRecording(id, false));
    auto* status = page.findChild<QLabel*>(QStringLiteral("recordingDetailAssetSubtitle"));
    auto* slider = page.findChild<detailview::SeekSlider*>(QStringLiteral("recordingDetailPositionSlider"));
    QVERIFY(status && slider);
    QCOMPARE(status->text(), QStringLiteral("2 句"));
    QCOMPARE(slider->ticks.size(), 1);
    const QColor lightTick = slider->ticks.first().color;

    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    QVERIFY(query.exec(QStringLiteral("DELETE FROM subtitles WHERE recording_id = %1").arg(id)));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM recording_marks WHERE recording_id = %1").arg(id)));
    UiStyle::setMode(UiStyle::mode() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark);
    QCOMPARE(status->text(), QStringLiteral("2 句"));
    QCOMPARE(slider->ticks.size(), 1);
    QVERIFY(slider->ticks.first().color != lightTick); // drawn again in the new theme's colour
    UiStyle::setMode(ThemeMode::Light);
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailTheme)

#include "tst_recording_detail_theme.moc"
