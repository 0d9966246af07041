// The review page over a real database, real videos made by ffmpeg, a subtitle file beside one of
// them, Qt Multimedia's GStreamer back-end playing into a private PulseAudio server under Xvfb,
// and the real thumbnail service behind the poster hook.
#include "ReviewFixtures.h"

#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "library/ThumbnailService.h"
#include "library/WorksCatalog.h"
#include "support/AccessibleToggle.h"
#include "support/GuiHeartbeat.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/BeatChip.h"
#include "ui/library/PosterLabel.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/ReviewView.h"
#include "ui/library/StepScrubber.h"
#include "ui/library/VideoFrameView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

using namespace orvanta;
using services::library::formatClock;

namespace
{

struct PosterCall {
    int id;
    QString path;
    qint64 ms;
};

template <typename T> T* viewChild(QWidget* page, const char* name)
{
    return page->findChild<T*>(QString::fromLatin1(name));
}

bool showsVideo(ReviewView& view)
{
    auto* stage = viewChild<QWidget>(&view, "reviewPoster")->parentWidget();
    return static_cast<QStackedLayout*>(stage->layout())->currentIndex() == 1;
}

} // namespace

class TestReviewView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void recordingShowsChaptersAndSubtitles();
    void spacePlaysAndTheClockFollows();
    void leavingWhilePlayingHoldsNothing();
    void speedPickedBeforeThePlayerHolds();
    void seekingClampsAndTheScrubberSeeks();
    void missingFileShowsNoticeAndRequestsNoPoster();
    void playbackFailuresShowOnTheStage_data();
    void playbackFailuresShowOnTheStage();
    void postersComeThroughTheHook();
    void bigPosterKeepsTheWindow();
    void outsideTextIsShownAsItIs();
    void longTranscriptLoadsAndFollows();
    void subtitleFileThatIsNoFileGivesStoredCues();
    void aReplacedFileShowsItsOwnFigures();

private:
    // A manual recording of the talk video with two chapters.
    int addTalk();

    QTemporaryDir m_dir;
    QString m_talk; // 6 s, "talk.srt" beside it
    QString m_silent; // 6 s without the subtitle file
    int m_dbCount = 0;
};

void TestReviewView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir(m_dir.path()).mkpath("rec");
    m_talk = m_dir.filePath("rec/talk.mp4");
    m_silent = m_dir.filePath("rec/other.mp4");
    QString error;
    QVERIFY2(test::makeReviewVideo(m_talk, 6, &error), qPrintable(error));
    QVERIFY(QFile::copy(m_talk, m_silent));
    QVERIFY(test::writeFile(m_dir.filePath("rec/talk.srt"),
        test::srtText({ { 0, 2000, QStringLiteral("第一句") }, { 2500, 4500, QStringLiteral("第二句") } })));
}

void TestReviewView::init()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db%1.db").arg(++m_dbCount)));
}

int TestReviewView::addTalk()
{
    const int id = test::addWorkRow(m_talk, "fullscreen", 6000, QStringLiteral("周会录屏"));
    database::Chapter::replaceForRecording(
        id, { { 0, 3000, QStringLiteral("开场") }, { 3000, 6000, QStringLiteral("讨论") } }, "rules");
    return id;
}

void TestReviewView::recordingShowsChaptersAndSubtitles()
{
    const int id = addTalk();
    // Marks lose to chapters.
    database::RecordingMark::insertBatch(id, QList<qint64> { 1000, 2000, 4000 });
    ReviewView view;
    QVERIFY(!view.loadWork(id + 100, false));
    QVERIFY(view.loadWork(id, false));

    QCOMPARE(viewChild<QPushButton>(&view, "reviewTabSteps")->text(), QStringLiteral("按章节看"));
    auto* subsTab = viewChild<QPushButton>(&view, "reviewTabSubs");
    // The .srt beside the video is read off the GUI thread.
    QTRY_COMPARE(subsTab->text(), QStringLiteral("字幕 2 句"));
    QVERIFY(!subsTab->isHidden());
    // A screen reader's toggle switches the side as a click does; the shown tab stays checked.
    auto* sideStack = viewChild<QStackedWidget>(&view, "reviewSideStack");
    QCOMPARE(sideStack->currentIndex(), 0);
    QVERIFY(orvanta::test::toggleAccessibly(subsTab));
    QCOMPARE(sideStack->currentIndex(), 1);
    QVERIFY(!viewChild<QPushButton>(&view, "reviewTabSteps")->isChecked());
    QVERIFY(orvanta::test::toggleAccessibly(subsTab));
    QVERIFY(subsTab->isChecked());
    QCOMPARE(sideStack->currentIndex(), 1);
    QVERIFY(orvanta::test::toggleAccessibly(viewChild<QPushButton>(&view, "reviewTabSteps")));
    QCOMPARE(sideStack->currentIndex(), 0);
    auto* list = viewChild<QListWidget>(&view, "reviewSubtitleList");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("00:00   第一句"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("00:02   第二句"));
    QVERIFY(viewChild<QLabel>(&view, "reviewMeta")->text().startsWith(QStringLiteral("手动录制 · 2 段 · 00:06 · ")));
    QCOMPARE(viewChild<QLabel>(&view, "reviewTotal")->text(), QStringLiteral("/ 00:06"));
    QCOMPARE(viewChild<QLabel>(&view, "reviewFileInfoText")->text(),
        QStringLiteral("来源：手动录制\n大小：%1\n编码：openh264").arg(services::library::formatSize(QFileInfo(m_talk).size())));
    QVERIFY(viewChild<QWidget>(&view, "reviewNotes")->isHidden());
    QVERIFY(!viewChild<QWidget>(&view, "reviewAdvancedCut")->isHidden());

    // Chapter rows: no marking, their length on the chip.
    QCOMPARE(view.rows().size(), 2);
    QCOMPARE(view.rows().at(0)->key(), QStringLiteral("c1"));
    QVERIFY(!view.rows().at(0)->findChild<QPushButton*>("reviewMark"));
    QCOMPARE(view.rows().at(1)->findChild<BeatChip*>("reviewStepBeat")->label, QStringLiteral("00:03"));
    QVERIFY(view.rows().at(0)->property("current").toBool());

    // The position moves the row, the chip, the list and the caption.
    auto* caption = viewChild<QLabel>(&view, "reviewCaption");
    QCOMPARE(caption->text(), QStringLiteral("第一句"));
    view.seekTo(2200); // between the cues
    QCOMPARE(caption->text(), QString());
    QTest::mouseClick(view.rows().at(1), Qt::LeftButton, {}, QPoint(4, 4)); // seeks to its start
    QCOMPARE(view.positionMs(), qint64(3000));
    QCOMPARE(view.currentSegment(), 1);
    QVERIFY(!view.rows().at(0)->property("current").toBool());
    QVERIFY(view.rows().at(1)->property("current").toBool());
    QCOMPARE(caption->text(), QStringLiteral("第二句"));
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(viewChild<QLabel>(&view, "reviewTime")->text(), QStringLiteral("00:03"));
    auto* beat = viewChild<BeatChip>(&view, "reviewCurrentBeat");
    QCOMPARE(beat->count, 2);
    QCOMPARE(beat->label, QStringLiteral("00:03 起 · 时长 00:03"));

    // The caption switch empties and refills the caption at once.
    auto* toggle = viewChild<QPushButton>(&view, "reviewSubtitleToggle");
    toggle->click();
    QCOMPARE(toggle->text(), QStringLiteral("字幕 关"));
    QCOMPARE(caption->text(), QString());
    toggle->click();
    QCOMPARE(caption->text(), QStringLiteral("第二句"));

    // A click on a subtitle line seeks to its cue.
    view.seekTo(5000);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QCOMPARE(view.positionMs(), qint64(0));

    // Without chapters or chapter marks: one segment over the whole video, the hint in the file card.
    const int bare = test::addWorkRow(m_silent, "region", 6000);
    database::RecordingMark::insertBatch(
        bare, QList<database::RecordingMark::Item> { { 2000, database::RecordingMark::Cut, {} } });
    QVERIFY(view.loadWork(bare, false));
    QCOMPARE(view.segments().size(), 1);
    QVERIFY(viewChild<QLabel>(&view, "reviewMeta")->text().contains(QStringLiteral(" · 1 段 · ")));
    QVERIFY(viewChild<QLabel>(&view, "reviewFileInfoText")
                ->text()
                .endsWith(QStringLiteral("录制时按打点键分章节，审片按章节跳")));
    QVERIFY(subsTab->isHidden());
    QCOMPARE(list->count(), 0);
}

void TestReviewView::spacePlaysAndTheClockFollows()
{
    const int id = addTalk();
    ReviewView view;
    view.resize(1200, 800);
    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QVERIFY(view.loadWork(id, false));
    QVERIFY(!view.player());
    QVERIFY(!showsVideo(view));

    // The first play of the process: the GUI thread's own work stays far below the 200 ms a
    // play may hold the window (an OpenGL video window spent several hundred ms on it, setting
    // up its drawing and compiling its shaders without a GPU).
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::keyClick(&view, Qt::Key_Space); // the play button's shortcut: an animated click
    QTRY_VERIFY(view.player());
    QTRY_COMPARE_WITH_TIMEOUT(view.player()->playbackState(), QMediaPlayer::PlayingState, 20000);
    QVERIFY(showsVideo(view));
    QTRY_VERIFY_WITH_TIMEOUT(view.positionMs() >= 1000, 20000);
    auto* video = viewChild<VideoFrameView>(&view, "reviewVideo");
    QTRY_VERIFY_WITH_TIMEOUT(!video->picture().isNull(), 20000);
    heartbeat.stop();
    qInfo("first play: worst GUI delay %lld ms, worst GUI work %lld ms", heartbeat.worstDelayMs(), heartbeat.worstBusyMs());
    ORVANTA_TIME_BOUND(heartbeat.worstBusyMs() < 200, QString::number(heartbeat.worstBusyMs()));
    QCOMPARE(viewChild<QLabel>(&view, "reviewTime")->text(), formatClock(view.positionMs()));

    QTest::keyClick(&view, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(view.player()->playbackState(), QMediaPlayer::PausedState, 10000);
    QVERIFY(showsVideo(view));

    view.stopPlayback();
    QCOMPARE(view.player()->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(view.player()->source().isEmpty());
    QVERIFY(!showsVideo(view));
}

// Stopping a playing player, or deleting it with its page, takes its pipeline down from the GUI
// thread. Its video sink took each frame on the GUI thread: that wait ran out only after 300 ms
// of a window standing still.
void TestReviewView::leavingWhilePlayingHoldsNothing()
{
    const int id = addTalk();
    auto view = std::make_unique<ReviewView>();
    view->resize(1200, 800);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(view->loadWork(id, false));
    auto* video = viewChild<VideoFrameView>(view.get(), "reviewVideo");
    const auto playAWhile = [&] {
        const qint64 from = view->positionMs();
        QTest::mouseClick(viewChild<QPushButton>(view.get(), "reviewPlay"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->isPlaying() && view->positionMs() >= from + 500, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!video->picture().isNull(), 20000);
    };
    test::GuiHeartbeat heartbeat;

    playAWhile();
    if (QTest::currentTestFailed())
        return;
    heartbeat.start();
    view->stopPlayback();
    QCOMPARE(view->player()->playbackState(), QMediaPlayer::StoppedState);
    QTest::qWait(3 * test::GuiHeartbeat::kIntervalMs);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 250), QStringLiteral("stop: ") + heartbeat.figures());

    playAWhile();
    if (QTest::currentTestFailed())
        return;
    heartbeat.start();
    view.reset();
    QTest::qWait(3 * test::GuiHeartbeat::kIntervalMs);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 250), QStringLiteral("close: ") + heartbeat.figures());
}

void TestReviewView::speedPickedBeforeThePlayerHolds()
{
    const int id = addTalk();
    ReviewView view;
    view.resize(1200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.loadWork(id, false));
    auto* fast = viewChild<QPushButton>(&view, "reviewSpeed15");
    QCOMPARE(fast->text(), QStringLiteral("1.5×"));
    QCOMPARE(viewChild<QPushButton>(&view, "reviewSpeed075")->text(), QStringLiteral("0.75×"));
    QTest::mouseClick(fast, Qt::LeftButton);
    for (const char* name : { "reviewSpeed075", "reviewSpeed1", "reviewSpeed15" })
        QCOMPARE(viewChild<QPushButton>(&view, name)->isChecked(), qstrcmp(name, "reviewSpeed15") == 0);

    QTest::mouseClick(viewChild<QPushButton>(&view, "reviewPlay"), Qt::LeftButton);
    QVERIFY(view.player());
    QCOMPARE(view.player()->playbackRate(), 1.5);
    QTRY_COMPARE_WITH_TIMEOUT(view.player()->playbackState(), QMediaPlayer::PlayingState, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(view.positionMs() >= 1000, 20000);
    QCOMPARE(view.player()->playbackRate(), 1.5);

    // Back to 1× on the running player.
    QTest::mouseClick(viewChild<QPushButton>(&view, "reviewSpeed1"), Qt::LeftButton);
    QCOMPARE(view.player()->playbackRate(), 1.0);
    QVERIFY(!fast->isChecked());
    // A screen reader's toggle picks a speed as a click does.
    QVERIFY(orvanta::test::toggleAccessibly(viewChild<QPushButton>(&view, "reviewSpeed075")));
    QCOMPARE(view.player()->playbackRate(), 0.75);
    QVERIFY(!viewChild<QPushButton>(&view, "reviewSpeed1")->isChecked());
}

void TestReviewView::seekingClampsAndTheScrubberSeeks()
{
    const int id = addTalk();
    ReviewView view;
    view.resize(1200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.loadWork(id, false));

    view.seekTo(60000);
    QCOMPARE(view.positionMs(), qint64(6000));
    QCOMPARE(view.currentSegment(), 1); // the last segment after the end
    view.seekTo(-5);
    QCOMPARE(view.positionMs(), qint64(0));
    view.seekToSegment(5); // ignored
    QCOMPARE(view.positionMs(), qint64(0));
    view.seekToSegment(1);
    QCOMPARE(view.positionMs(), qint64(3000));

    auto* scrubber = viewChild<StepScrubber>(&view, "reviewScrubber");
    QVERIFY(scrubber->width() > 100);
    QTest::mouseClick(scrubber, Qt::LeftButton, {}, QPoint(scrubber->width() / 2, 10));
    QCOMPARE(view.positionMs(), qint64(3000));
    QTest::mouseClick(scrubber, Qt::LeftButton, {}, QPoint(0, 10));
    QCOMPARE(view.positionMs(), qint64(0));
    QTest::mouseClick(scrubber, Qt::RightButton, {}, QPoint(scrubber->width() / 2, 10));
    QCOMPARE(view.positionMs(), qint64(0));

    // While the player plays, a seek moves the player too.
    QTest::mouseClick(viewChild<QPushButton>(&view, "reviewPlay"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view.player()->playbackState(), QMediaPlayer::PlayingState, 20000);
    view.seekTo(4000);
    QTRY_VERIFY2_WITH_TIMEOUT(view.player()->position() >= 4000, qPrintable(QString::number(view.player()->position())), 30000);

    // Duration unknown (0): the end of the last chapter is the limit.
    const int unknown = test::addWorkRow(m_silent, "fullscreen", 0);
    database::Chapter::replaceForRecording(unknown, { { 0, 1500, "a" }, { 1500, 2500, "b" } }, "rules");
    QVERIFY(view.loadWork(unknown, false));
    QCOMPARE(view.player()->playbackState(), QMediaPlayer::StoppedState);
    view.seekTo(9000);
    QCOMPARE(view.positionMs(), qint64(2500));
}

void TestReviewView::missingFileShowsNoticeAndRequestsNoPoster()
{
    const int id = test::addWorkRow(m_dir.filePath("rec/gone.mp4"), "fullscreen", 6000);
    ReviewView view;
    QList<PosterCall> calls;
    view.posterRequester = [&](int workId, const QString& path, qint64 ms) { calls.append({ workId, path, ms }); };
    QSignalSpy status(&view, &ReviewView::statusMessage);
    QVERIFY(view.loadWork(id, true));
    QCOMPARE(viewChild<QLabel>(&view, "reviewPoster")->text(), QStringLiteral("视频文件不在了"));
    QVERIFY(calls.isEmpty());
    QVERIFY(!view.player());
    view.seekTo(4000);
    QVERIFY(calls.isEmpty());
    QTest::mouseClick(viewChild<QPushButton>(&view, "reviewPlay"), Qt::LeftButton);
    QVERIFY(!view.player());
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("视频文件不在了"));
}

void TestReviewView::playbackFailuresShowOnTheStage_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("damaged file") << QStringLiteral("damaged");
    QTest::newRow("file gone after loading") << QStringLiteral("gone");
}

// A file the player cannot play, or one gone since the page was loaded: the stage shows why,
// with the poster and the play icon back.
void TestReviewView::playbackFailuresShowOnTheStage()
{
    QFETCH(QString, failure);
    const QString path = m_dir.filePath(QStringLiteral("rec/%1.mp4").arg(failure));
    QVERIFY(test::writeFile(path, QByteArray(64 * 1024, 'x')));
    const int id = test::addWorkRow(path, "fullscreen", 6000);
    ReviewView view;
    view.resize(1200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.loadWork(id, false));
    if (failure == QLatin1String("gone"))
        QVERIFY(QFile::remove(path));
    auto* poster = viewChild<QLabel>(&view, "reviewPoster");
    QTest::mouseClick(viewChild<QPushButton>(&view, "reviewPlay"), Qt::LeftButton);
    if (failure == QLatin1String("gone")) {
        QCOMPARE(poster->text(), QStringLiteral("视频文件不在了"));
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(poster->text().startsWith(QStringLiteral("播放失败：")), qPrintable(poster->text()), 20000);
        QCOMPARE(view.player()->playbackState(), QMediaPlayer::StoppedState);
    }
    QVERIFY(!showsVideo(view));
    QVERIFY(!view.isPlaying());
    const QImage playIcon = IconFactory::make(IconFactory::PlayFilled, UiStyle::color(UiStyle::palette().surface), 16)
                                .pixmap(16)
                                .toImage();
    QCOMPARE(viewChild<QPushButton>(&view, "reviewPlay")->icon().pixmap(16).toImage(), playIcon);
}

void TestReviewView::postersComeThroughTheHook()
{
    const int id = addTalk();
    services::history::ThumbnailService thumbnails;
    ReviewView view;
    QList<PosterCall> calls;
    view.posterRequester = [&](int workId, const QString& path, qint64 ms) {
        calls.append({ workId, path, ms });
        thumbnails.extractFrameAtAsync(workId, path, ms, 960);
    };
    connect(&thumbnails, &services::history::ThumbnailService::frameReady, &view, &ReviewView::onPosterFrame);
    QVERIFY(view.loadWork(id, false));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).id, id);
    QCOMPARE(calls.at(0).path, m_talk);
    QCOMPARE(calls.at(0).ms, qint64(0));
    QCOMPARE(view.posterFrameMs(), qint64(-1));
    QTRY_COMPARE_WITH_TIMEOUT(view.posterFrameMs(), qint64(0), 20000);
    QCOMPARE(view.posterFrame().size(), QSize(640, 360)); // never enlarged to 960

    // The next chapter while stopped asks for its poster; a repeat of the last request asks nothing.
    view.seekTo(3500);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(1).ms, qint64(3000));
    view.seekTo(3600);
    QCOMPARE(calls.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(view.posterFrameMs(), qint64(3000), 20000);

    // Back to the first chapter: the cached frame shows at once, without a request.
    view.seekTo(100);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(view.posterFrameMs(), qint64(0));

    // Frames of another work are ignored at once; an unreadable one is dropped; a frame of the
    // shown position replaces the poster once it is decoded.
    QImage red(64, 36, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString redPath = m_dir.filePath("red.jpg");
    QVERIFY(red.save(redPath));
    view.onPosterFrame(id + 1, 0, redPath);
    QCOMPARE(view.posterFrame().size(), QSize(640, 360));
    view.onPosterFrame(id, 0, m_dir.filePath("nothing.jpg"));
    view.onPosterFrame(id, 0, redPath);
    QTRY_COMPARE(view.posterFrame().size(), QSize(64, 36));
    QCOMPARE(view.posterFrameMs(), qint64(0));
}

// A poster frame of 5600×5600 pixels (a very large video's) is read and decoded on the pool, no
// larger than the stage can show: the window keeps its heartbeat while the page opens.
void TestReviewView::bigPosterKeepsTheWindow()
{
    QImage big(5600, 5600, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            line[x] = qRgb(x * 7 + y, x ^ y, y * 3); // detail, so that the JPEG is big to decode
    }
    const QString bigPath = m_dir.filePath("big.jpg");
    QVERIFY(big.save(bigPath, "JPG", 95));
    big = QImage();
    const int id = addTalk();
    ReviewView view;
    view.posterRequester = [&view, bigPath](int workId, const QString&, qint64 ms) {
        QMetaObject::invokeMethod(&view, [&view, workId, ms, bigPath] { view.onPosterFrame(workId, ms, bigPath); }, Qt::QueuedConnection);
    };
    view.resize(1200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QVERIFY(view.loadWork(id, false));
    QTRY_COMPARE_WITH_TIMEOUT(view.posterFrameMs(), qint64(0), 20000);
    QTest::qWait(3 * test::GuiHeartbeat::kIntervalMs);
    heartbeat.stop();
    QCOMPARE(view.posterFrame().size(), QSize(1080, 1080));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

void TestReviewView::outsideTextIsShownAsItIs()
{
    // Markup, and an override that would turn what stands after it around: shown plain.
    const QString title = QStringLiteral("<b>粗</b> & <img src=x>");
    const int id = test::addWorkRow(m_silent, "fullscreen", 6000, QStringLiteral("\u202E") + title);
    database::Chapter::replaceForRecording(id, { { 0, 6000, QStringLiteral("<i>章</i>") } }, "rules");
    ReviewView view;
    QVERIFY(view.loadWork(id, false));
    auto* label = viewChild<QLabel>(&view, "reviewTitle");
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), title);
    QVERIFY(label->toolTip().contains(QStringLiteral("&lt;b&gt;粗&lt;/b&gt; &amp; &lt;img src=x&gt;")));
    QVERIFY(!label->toolTip().contains(QStringLiteral("<b>")));
    auto* rowTitle = view.rows().at(0)->findChild<QLabel*>("reviewStepTitle");
    QCOMPARE(rowTitle->textFormat(), Qt::PlainText);
    QVERIFY(rowTitle->toolTip().contains(QStringLiteral("&lt;i&gt;章&lt;/i&gt;")));
    QCOMPARE(viewChild<QLabel>(&view, "reviewFileInfoPath")->textFormat(), Qt::PlainText);
    QCOMPARE(viewChild<QLabel>(&view, "reviewCaption")->textFormat(), Qt::PlainText);
}

void TestReviewView::longTranscriptLoadsAndFollows()
{
    // A 2-hour video with 2,000 cues beside it: the load and a position update stay cheap.
    const QString dir = m_dir.filePath("long");
    QDir().mkpath(dir);
    QList<std::tuple<qint64, qint64, QString>> cues;
    for (int i = 0; i < 2000; ++i)
        cues.append({ i * 3600LL, i * 3600LL + 3000, QStringLiteral("第 %1 句，讲到哪里算哪里。").arg(i + 1) });
    QVERIFY(test::writeFile(dir + "/long.srt", test::srtText(cues)));
    // It stands for a two-hour video: no container the page could read another length from.
    QVERIFY(test::writeFile(dir + "/long.mp4", QByteArray(4096, '\0')));
    const int id = test::addWorkRow(dir + "/long.mp4", "fullscreen", 7200000);
    QList<database::Chapter::Item> chapters;
    for (int i = 0; i < 24; ++i)
        chapters.append({ i * 300000LL, (i + 1) * 300000LL, QStringLiteral("第 %1 章").arg(i + 1) });
    database::Chapter::replaceForRecording(id, chapters, "rules");

    ReviewView view;
    view.resize(1200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(view.loadWork(id, false));
    const qint64 loadMs = clock.elapsed();
    QTRY_COMPARE(view.cues().size(), 2000);
    QCOMPARE(viewChild<QListWidget>(&view, "reviewSubtitleList")->count(), 2000);

    clock.restart();
    constexpr int kUpdates = 200;
    for (int i = 0; i < kUpdates; ++i)
        view.seekTo(7200000LL * i / kUpdates);
    const double updateMs = double(clock.nsecsElapsed()) / 1e6 / kUpdates;
    qInfo("loadWork of 2,000 cues: %lld ms; one position update: %.3f ms", loadMs, updateMs);

    view.seekTo(1999 * 3600LL + 10);
    QCOMPARE(view.currentCue(), 1999);
    QCOMPARE(view.currentSegment(), 23);
    QCOMPARE(viewChild<QListWidget>(&view, "reviewSubtitleList")->currentRow(), 1999);
    QCOMPARE(viewChild<QLabel>(&view, "reviewCaption")->text(), QStringLiteral("第 2000 句，讲到哪里算哪里。"));
}

// A FIFO named like the video's subtitle file (its open would wait for a writer for ever) counts
// as unreadable: the page opens with the stored subtitles. A readable one takes their place once
// read.
void TestReviewView::subtitleFileThatIsNoFileGivesStoredCues()
{
    const QString video = m_dir.filePath("rec/piped.mp4");
    QVERIFY(QFile::exists(video) || QFile::copy(m_silent, video));
    const QString srt = m_dir.filePath("rec/piped.srt");
    QVERIFY(!QFile::exists(srt) || QFile::remove(srt));
    QCOMPARE(::mkfifo(QFile::encodeName(srt).constData(), 0600), 0);
    const int id = test::addWorkRow(video, "fullscreen", 6000);
    QCOMPARE(database::Subtitle::insertBatch(id, { { 0, 1500, QStringLiteral("库里的字幕"), {} } }, "mock"), 1);
    ReviewView view;
    QVERIFY(view.loadWork(id, false));
    auto* list = viewChild<QListWidget>(&view, "reviewSubtitleList");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("00:00   库里的字幕"));

    const int talk = addTalk();
    QCOMPARE(database::Subtitle::insertBatch(talk, { { 0, 1500, QStringLiteral("库里的字幕"), {} } }, "mock"), 1);
    QVERIFY(view.loadWork(talk, false));
    QCOMPARE(list->item(0)->text(), QStringLiteral("00:00   库里的字幕"));
    QTRY_COMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("00:00   第一句"));
    QVERIFY(view.loadWork(id, false));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("00:00   库里的字幕"));
}

// The header, the clock and the file card show what the file says: the stored row is stale
// when the page opens (another file was put in place while the program was away), and the file
// is replaced again while the page shows it. The row takes the new figures too.
void TestReviewView::aReplacedFileShowsItsOwnFigures()
{
    const QString path = m_dir.filePath("rec/replaced.mp4");
    const QString nine = m_dir.filePath("rec/nine.mp4");
    const QString twelve = m_dir.filePath("rec/twelve.mp4");
    QString error;
    QVERIFY2(test::makeReviewVideo(nine, 9, &error), qPrintable(error));
    QVERIFY2(test::makeReviewVideo(twelve, 12, &error), qPrintable(error));
    QVERIFY(QFile::copy(nine, path));
    const int id = test::addWorkRow(path, "fullscreen", 5000, QStringLiteral("换过的"));
    QVERIFY(database::Recording::updateFileFacts(id, 181000, 5000));
    ReviewView view;
    QSignalSpy changed(&view, &ReviewView::fileFactsChanged);
    QVERIFY(view.loadWork(id, false));
    const auto shows = [&view](const QString& clock, qint64 bytes) {
        const QString card = viewChild<QLabel>(&view, "reviewFileInfoText")->text();
        return viewChild<QLabel>(&view, "reviewTotal")->text() == QStringLiteral("/ ") + clock
            && viewChild<QLabel>(&view, "reviewMeta")->text().contains(QStringLiteral(" · %1 · ").arg(clock))
            && card.contains(QStringLiteral("大小：") + services::library::formatSize(bytes));
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("00:09"), QFileInfo(nine).size()), 20000);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(database::Recording::findById(id)->durationMs / 1000, 9);
    QCOMPARE(database::Recording::findById(id)->fileSize, QFileInfo(nine).size());

    // Replaced while shown, as a save puts a new file in place: renamed over the old one.
    QVERIFY(std::rename(QFile::encodeName(twelve).constData(), QFile::encodeName(path).constData()) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("00:12"), QFileInfo(path).size()), 20000);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(database::Recording::findById(id)->durationMs / 1000, 12);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    test::TestEnv env;
    test::XvfbServer xvfb;
    test::PulseServer pulse(env.root() + QStringLiteral("/pulse"));
    QString error;
    if (!env.isValid() || !xvfb.start(&error) || !pulse.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestReviewView test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_review_view.moc"
