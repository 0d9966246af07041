// The recording detail page rebuilds every widget on a theme switch: with the fixture playing,
// the cut tab selected and text typed into the focused notes editor, nothing is lost, the player
// plays on into its video surface, which moves to the new player box, and the GUI thread is
// never held up. Also built and run with
// AddressSanitizer (scripts/sanitize-tests.sh): the old widgets must not be touched while they
// are destroyed.
#include "RecordingDetailFixture.h"

#include "support/GuiHeartbeat.h"
#include "ui/library/RecordingDetailView.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTextEdit>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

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
    QTRY_VERIFY_WITH_TIMEOUT((player = page.findChild<QMediaPlayer*>()) && player->position() > 500, 15000);
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);

    QPointer<QTextEdit> notes = page.findChild<QTextEdit*>(QStringLiteral("recordingDetailNotesEdit"));
    notes->setFocus();
    QTRY_VERIFY(notes->hasFocus());
    QTest::keyClicks(notes, QStringLiteral("typed before the switch"));
    QPointer<QVideoWidget> oldVideo = page.findChild<QVideoWidget*>(QStringLiteral("recordingDetailVideoWidget"));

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
    auto* video = page.findChild<QVideoWidget*>(QStringLiteral("recordingDetailVideoWidget"));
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
    QSignalSpy frames(video->videoSink(), &QVideoSink::videoFrameChanged);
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
    QVERIFY2(heartbeat.worstDelayMs() < 100, qPrintable(QString::number(heartbeat.worstDelayMs())));
#endif

    QCOMPARE(m_data.column(id, QStringLiteral("notes")), QStringLiteral("typed before the switch"));
    QCOMPARE(page.findChild<QTextEdit*>(QStringLiteral("recordingDetailNotesEdit"))->toPlainText(),
        QStringLiteral("typed before the switch"));
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("recordingDetailTitleLabel"))->text(), QStringLiteral("rec.mp4"));
    QCOMPARE(page.currentTab(), RecordingDetailView::Tab::Cut);
    QVERIFY(page.findChild<QPushButton*>(QStringLiteral("recordingDetailTabCut"))->isChecked());
    QCOMPARE(page.findChild<QMediaPlayer*>(), player);
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(player->videoOutput(), static_cast<QObject*>(video));
    QVERIFY(video->isVisible());
    QCOMPARE(page.findChild<QPushButton*>(QStringLiteral("recordingDetailPlayButton"))->toolTip(), QStringLiteral("暂停"));
    // The new widgets wear the dark palette.
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("recordingDetailHead"))->styleSheet().contains(UiStyle::darkPalette().surface));
    UiStyle::setMode(ThemeMode::Light);
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailTheme)

#include "tst_recording_detail_theme.moc"
