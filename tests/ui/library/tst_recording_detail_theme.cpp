// The recording detail page rebuilds every widget on a theme switch: with the fixture playing,
// the cut tab selected and text typed into the focused notes editor, nothing is lost, the player
// plays on into its video surface, which moves to the new player box, and the GUI thread is
// never held up. Also built and run with
// AddressSanitizer (scripts/sanitize-tests.sh): the old widgets must not be touched while they
// are destroyed.
#include "RecordingDetailFixture.h"

#include "database/Chapter.h"
#include "database/Subtitle.h"
#include "ui/cut/SubtitleReviewPanel.h"
#include "library/ThumbnailService.h"
#include "support/GuiHeartbeat.h"
#include "ui/library/RecordingDetailView.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QVideoFrame>
#include "ui/library/VideoFrameView.h"

using namespace orvanta;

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
    void answersBetweenTheOldTabsAndTheNewFindNoWidget();
    void unsavedSubtitleEditsStay();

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
    QPointer<VideoFrameView> oldVideo = page.findChild<VideoFrameView*>(QStringLiteral("recordingDetailVideoWidget"));

    // The whole switch, and the page's rebuild once the application's sheet has changed.
    test::GuiHeartbeat heartbeat;
    test::GuiHeartbeat rebuildHeartbeat;
    heartbeat.start();
    UiStyle::setMode(ThemeMode::Dark);
    // The old widgets went before the sheet changed.
    QVERIFY(notes.isNull());
    rebuildHeartbeat.start();
    QTRY_VERIFY(page.findChild<QTextEdit*>(QStringLiteral("recordingDetailNotesEdit"))
        && page.findChild<QTextEdit*>(QStringLiteral("recordingDetailNotesEdit"))->isVisible()
        && !page.findChild<QWidget*>(QStringLiteral("recordingDetailStandIn")));
    // The switch is over once the new page stands and the old widgets and their still picture
    // are gone; the player then plays on.
    heartbeat.stop();
    rebuildHeartbeat.stop();
    auto* video = page.findChild<VideoFrameView*>(QStringLiteral("recordingDetailVideoWidget"));
    QVERIFY(video);
    // The surface moved to the new player box: the player never had to change its output.
    QCOMPARE(video, oldVideo.data());
    // Only the surface and its parents are native windows, none of their siblings: each native
    // window is one more for the rebuild to create, map and paint while it waits on the X server.
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        if (widget->internalWinId() && !widget->isWindow())
            QVERIFY2(widget->isAncestorOf(video) || video->isAncestorOf(widget) || widget == video,
                qPrintable(widget->objectName()));
    }
    QSignalSpy frames(video, &VideoFrameView::picturePresented);
    QTRY_VERIFY2_WITH_TIMEOUT(frames.count() > 2,
        qPrintable(QStringLiteral("%1 frames, state %2 at %3 ms").arg(frames.count()).arg(player->playbackState()).arg(player->position())),
        15000);
    qInfo("worst GUI delay: %lld ms through the switch, %lld ms through the rebuild", heartbeat.worstDelayMs(),
        rebuildHeartbeat.worstDelayMs());
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer everything runs several times slower: that build checks memory only.
    // The page lets go of its old widgets before the application's sheet changes, so the sheet
    // restyles none of them, and builds the new ones in short turns: no turn of the whole switch
    // may hold the GUI thread for 100 ms, even on a loaded machine.
    QVERIFY2(heartbeat.heldWithin(100, 1000), qPrintable(heartbeat.figures()));
#endif

    QCOMPARE(m_data.column(id, QStringLiteral("notes")), QStringLiteral("typed before the switch"));
    QCOMPARE(page.findChild<QTextEdit*>(QStringLiteral("recordingDetailNotesEdit"))->toPlainText(),
        QStringLiteral("typed before the switch"));
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("recordingDetailTitleLabel"))->text(), QStringLiteral("rec.mp4"));
    QCOMPARE(page.currentTab(), RecordingDetailView::Tab::Cut);
    QVERIFY(page.findChild<QPushButton*>(QStringLiteral("recordingDetailTabCut"))->isChecked());
    QCOMPARE(page.findChild<QMediaPlayer*>(), player);
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(player->videoSink(), video->videoSink());
    QVERIFY(video->isVisible());
    QCOMPARE(page.findChild<QPushButton*>(QStringLiteral("recordingDetailPlayButton"))->toolTip(), QStringLiteral("暂停"));
    // The new widgets wear the dark palette.
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("recordingDetailHead"))->styleSheet().contains(UiStyle::darkPalette().surface));
    UiStyle::setMode(ThemeMode::Light);
}

// The old widgets go as the theme is about to change, the new ones are built a turn later: a
// keyframe the thumbnail service hands back in between must find no list (the old one is gone),
// and the new summary tab asks for its frames again and shows them.
void TestRecordingDetailTheme::answersBetweenTheOldTabsAndTheNewFindNoWidget()
{
    const QString file = m_root + QStringLiteral("/media/keyframes.mp4");
    QString error;
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/media")));
    QVERIFY2(m_data.makeVideo(file, &error), qPrintable(error));
    const int id = m_data.seedRecording(file);
    QVERIFY(id > 0);
    QCOMPARE(database::Chapter::replaceForRecording(id, { { 200, 4000, QStringLiteral("开场") } }, QStringLiteral("local")), 1);
    const QString jpg = m_root + QStringLiteral("/frame.jpg");
    QImage frame(160, 90, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    QVERIFY(frame.save(jpg));

    RecordingDetailView page;
    page.resize(1280, 860);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.loadRecording(id, false));
    page.setCurrentTab(RecordingDetailView::Tab::Summary);
    auto* frames = page.findChild<services::history::ThumbnailService*>();
    QVERIFY(frames);

    int answered = 0;
    const QMetaObject::Connection between = connect(ThemeEvents::instance(), &ThemeEvents::changed, &page, [&] {
        emit frames->frameReady(id, 500, jpg);
        emit frames->frameFailed(id, 500, QStringLiteral("gone"));
        ++answered;
    });
    UiStyle::setMode(UiStyle::mode() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark);
    disconnect(between);
    QCOMPARE(answered, 1);
    QTRY_VERIFY(!page.findChild<QWidget*>(QStringLiteral("recordingDetailStandIn"))
        && page.findChild<QListWidget*>(QStringLiteral("recordingDetailKeyframesList")));
    auto* cards = page.findChild<QListWidget*>(QStringLiteral("recordingDetailKeyframesList"));
    QCOMPARE(cards->count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cards->item(0)->data(Qt::UserRole + 1).toInt() == 1, 30000);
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
    QTRY_VERIFY(!page.findChild<QWidget*>(QStringLiteral("recordingDetailStandIn")) && panel() && panel()->isVisible());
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
    QCOMPARE(asked, QStringList { QStringLiteral("字幕修改未保存|「rec.mp4」的字幕改动还没有保存，先保存吗？\n选“否”则放弃这些改动。") });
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

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailTheme)

#include "tst_recording_detail_theme.moc"
