// The recording detail page's player on a real X server with a window manager and a private
// PulseAudio server, playing the 10 s fixture through Qt Multimedia's GStreamer back-end.
#include "RecordingDetailFixture.h"

#include "database/RecordingMark.h"
#include "support/GuiHeartbeat.h"
#include "support/ShapedVideos.h"
#include "support/TimeBound.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/RecordingDetailWidgets.h"

#include <QHelpEvent>
#include <QMediaPlayer>
#include <QPushButton>
#include <QThread>
#include <QScreen>
#include <QSignalSpy>
#include <QToolTip>
#include <QVideoFrame>
#include "ui/library/VideoFrameView.h"

using namespace orvanta;
using detailview::SeekSlider;

class TestRecordingDetailPlayer : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingDetailPlayer(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void autoplay();
    void segmentPreviews();
    void playCancelsTheSegmentEnd();
    void streamErrorAtStartReopensOnce();
    void missingFile();
    void picturesAsShown_data();
    void picturesAsShown();
    void ticksAndTooltips();
    void fullScreenAndBack();

private:
    QMediaPlayer* player() const { return m_page->findChild<QMediaPlayer*>(); }
    bool playing() const { return player() && player()->playbackState() == QMediaPlayer::PlayingState; }
    QPushButton* button(const char* name) const { return m_page->findChild<QPushButton*>(QString::fromLatin1(name)); }

    QString m_root;
    QString m_video;
    test::DetailData m_data;
    std::unique_ptr<RecordingDetailView> m_page;
    QStringList m_warnings;
    int m_id = 0;
};

void TestRecordingDetailPlayer::initTestCase()
{
    QVERIFY(m_data.open(m_root));
    m_video = m_root + QStringLiteral("/media/rec.mp4");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/media")));
    QString error;
    QVERIFY2(m_data.makeVideo(m_video, &error), qPrintable(error));
    m_id = m_data.seedRecording(m_video);
    QVERIFY(m_id > 0);
}

void TestRecordingDetailPlayer::init()
{
    m_warnings.clear();
    m_page = std::make_unique<RecordingDetailView>();
    m_page->showWarning = [this](const QString& title, const QString& text) { m_warnings << title + QLatin1Char('|') + text; };
    m_page->resize(1280, 860);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
}

void TestRecordingDetailPlayer::cleanup()
{
    m_page.reset();
}

void TestRecordingDetailPlayer::autoplay()
{
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_page->loadRecording(m_id, true));
    // Queued: the caller selects its tab before anything plays.
    QVERIFY(!player());
    // Waited for longer than the bound, so that a slow run says how slow it was.
    QTRY_VERIFY_WITH_TIMEOUT(playing() && player()->position() > 0, 15000);
    qInfo("autoplay playing with a position after %lld ms", clock.elapsed());
    ORVANTA_TIME_BOUND(clock.elapsed() < 3000, QString::number(clock.elapsed()));
    QCOMPARE(button("recordingDetailPlayButton")->toolTip(), QStringLiteral("暂停"));
    // The surface is shown, with frames.
    auto* video = m_page->findChild<VideoFrameView*>(QStringLiteral("recordingDetailVideoWidget"));
    QTRY_VERIFY_WITH_TIMEOUT(video->isVisible(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!video->picture().isNull(), 15000);
    // The first play of the process: the GUI thread's own work stays far below the 200 ms a play
    // may hold the window (an OpenGL video window spent several hundred ms on it, setting up its
    // drawing and compiling its shaders without a GPU).
    heartbeat.stop();
    qInfo("first play: worst GUI delay %lld ms, worst GUI work %lld ms", heartbeat.worstDelayMs(), heartbeat.worstBusyMs());
    ORVANTA_TIME_BOUND(heartbeat.worstBusyMs() < 200, QString::number(heartbeat.worstBusyMs()));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(player()->duration() - 10000) < 100, 15000);
    QCOMPARE(m_page->findChild<SeekSlider*>(QStringLiteral("recordingDetailPositionSlider"))->maximum(), int(player()->duration()));

    // Another recording stops and unloads the player and shows the poster again.
    QVERIFY(m_page->loadRecording(m_id, false));
    QCOMPARE(player()->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(player()->source().isEmpty());
    QVERIFY(m_page->findChild<QWidget*>(QStringLiteral("recordingDetailPreview"))->isVisible());
}

void TestRecordingDetailPlayer::segmentPreviews()
{
    QVERIFY(m_page->loadRecording(m_id, false));
    m_page->previewSegment(2000, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(player() && player()->playbackState() == QMediaPlayer::PausedState, 15000);
    QVERIFY2(player()->position() >= 3000, qPrintable(QString::number(player()->position())));
    QVERIFY(player()->position() < 5000);

    // A reversed span has no end: it plays on past it.
    m_page->previewSegment(3000, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(player()->position() > 4000, 15000);
    QVERIFY(playing());

    m_page->previewSeekTo(6000);
    QTRY_COMPARE_WITH_TIMEOUT(player()->playbackState(), QMediaPlayer::PausedState, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(player()->position(), 6000, 15000);

    // From a later point, with the GUI thread held (as by a slow first frame on a busy machine)
    // until the back-end has played past the end: the page may first see the old position,
    // then the landed seek already beyond the end. Judging the end before the seek to the start
    // was seen landing paused at once (and the seek then landed at the start, paused), or paused
    // past the end and had the seek made again to the start.
    m_page->previewSegment(2000, 3000);
    QElapsedTimer held;
    held.start();
    while (!(player()->position() > 3000 && player()->position() < 4000) && held.elapsed() < 10000)
        QThread::msleep(5);
    QTRY_COMPARE_WITH_TIMEOUT(player()->playbackState(), QMediaPlayer::PausedState, 15000);
    QTest::qWait(1500);
    QCOMPARE(player()->playbackState(), QMediaPlayer::PausedState);
    QVERIFY2(player()->position() >= 3000 && player()->position() < 5000, qPrintable(QString::number(player()->position())));
}

void TestRecordingDetailPlayer::playCancelsTheSegmentEnd()
{
    QVERIFY(m_page->loadRecording(m_id, false));
    m_page->previewSegment(1000, 2500);
    QTRY_VERIFY_WITH_TIMEOUT(playing(), 15000);
    QTest::mouseClick(button("recordingDetailPlayButton"), Qt::LeftButton);
    QCOMPARE(player()->playbackState(), QMediaPlayer::PausedState);
    QTest::mouseClick(button("recordingDetailPlayButton"), Qt::LeftButton);
    // Says where the player stands, should it never get there.
    QTRY_VERIFY2_WITH_TIMEOUT(player()->position() > 3000, qPrintable(test::playerState(player())), 15000);
    QVERIFY(playing());
}

// The back-end's stream error at the start of playback comes on a busy machine only now and
// then (after a pause and a play while it is still prerolling); it is raised here through the
// player's own signal, as the back-end raises it.
void TestRecordingDetailPlayer::streamErrorAtStartReopensOnce()
{
    const QString streamError = QStringLiteral("Internal data stream error.");
    QVERIFY(m_page->loadRecording(m_id, false));
    m_data.log->mark();
    m_page->previewSegment(6000, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(playing(), 15000);
    QSignalSpy positions(player(), &QMediaPlayer::positionChanged);
    // The back-end reports one failure more than once.
    emit player()->errorOccurred(QMediaPlayer::ResourceError, streamError);
    emit player()->errorOccurred(QMediaPlayer::ResourceError, streamError);
    // Opened again, paused where it stood until the seek there has landed, and played on to
    // the segment's end, which holds.
    QTRY_VERIFY2_WITH_TIMEOUT(player()->playbackState() == QMediaPlayer::PausedState && player()->position() >= 8000,
        qPrintable(test::playerState(player())), 15000);
    QVERIFY2(player()->position() < 9500, qPrintable(QString::number(player()->position())));
    for (const QList<QVariant>& reported : positions) {
        const qint64 at = reported.first().toLongLong();
        QVERIFY2(at < 500 || at > 5500, qPrintable(QStringLiteral("played from the start again: %1 ms").arg(at)));
    }
    QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(QLatin1Char('\n'))));
    QCOMPARE(m_data.log->count(QStringLiteral("WRN"), QStringLiteral("播放开始时出错，重新打开")), 1);

    // A second error of the same start is reported, and playback stops.
    m_page->previewSegment(2000, 4000);
    QTRY_VERIFY_WITH_TIMEOUT(playing(), 15000);
    QSignalSpy states(player(), &QMediaPlayer::playbackStateChanged);
    emit player()->errorOccurred(QMediaPlayer::ResourceError, streamError);
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && playing(), 15000);
    QVERIFY(m_warnings.isEmpty());
    emit player()->errorOccurred(QMediaPlayer::ResourceError, streamError);
    QVERIFY(m_warnings.isEmpty());
    PageNotice* notice = m_page->notice();
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->title(), QStringLiteral("播放失败"));
    QVERIFY2(notice->text().startsWith(QStringLiteral("无法播放该录制：\n") + streamError), qPrintable(notice->text()));
    QCOMPARE(player()->playbackState(), QMediaPlayer::StoppedState);
    QTest::qWait(200);
    QCOMPARE(player()->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(m_data.log->count(QStringLiteral("WRN"), QStringLiteral("播放开始时出错，重新打开")), 2);
}

void TestRecordingDetailPlayer::picturesAsShown_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("red");
    const QString folder = m_root + QStringLiteral("/shapes");
    QVERIFY(QDir().mkpath(folder));
    QList<test::ShapedVideo> videos;
    QString error;
    QVERIFY2(test::makeShapedVideos(folder, &videos, &error), qPrintable(error));
    for (const test::ShapedVideo& v : std::as_const(videos))
        QTest::newRow(qPrintable(v.name)) << v.path << v.shown << int(v.red);
}

// The player draws each picture as a phone's player shows it: turned and flipped by the display
// matrix and stretched by the sample aspect ratio, in the proportions it is shown at.
void TestRecordingDetailPlayer::picturesAsShown()
{
    QFETCH(QString, path);
    QFETCH(QSize, shown);
    QFETCH(int, red);
    const int id = m_data.seedRecording(path, QFileInfo(path).fileName());
    QVERIFY(id > 0);
    QVERIFY(m_page->loadRecording(id, true));
    auto* video = m_page->findChild<VideoFrameView*>(QStringLiteral("recordingDetailVideoWidget"));
    QTRY_VERIFY_WITH_TIMEOUT(!video->picture().isNull(), 15000);
    const QImage picture = video->picture();
    const QSize expected = shown.scaled(video->size() * video->devicePixelRatioF(), Qt::KeepAspectRatio);
    QVERIFY2(qAbs(picture.width() - expected.width()) <= 1 && qAbs(picture.height() - expected.height()) <= 1,
        qPrintable(QStringLiteral("%1x%2, not %3x%4")
                       .arg(picture.width())
                       .arg(picture.height())
                       .arg(expected.width())
                       .arg(expected.height())));
    QCOMPARE(test::cornerName(test::redCorner(picture)), test::cornerName(test::Corner(red)));
}

void TestRecordingDetailPlayer::missingFile()
{
    const QString gone = m_root + QStringLiteral("/gone/rec.mp4");
    const int id = m_data.seedRecording(gone);
    QVERIFY(m_page->loadRecording(id, false));
    QTest::mouseClick(button("recordingDetailPlayButton"), Qt::LeftButton);
    QCOMPARE(m_warnings, QStringList { QStringLiteral("播放|找不到录制文件：\n") + QDir::toNativeSeparators(gone) });
    // Previews and full screen say nothing and load nothing.
    m_page->previewSegment(0, 1000);
    QTest::mouseClick(button("recordingDetailFullScreenButton"), Qt::LeftButton);
    QVERIFY(!player());
    QVERIFY(!m_page->isVideoFullScreen());
    QCOMPARE(m_warnings.size(), 1);
}

void TestRecordingDetailPlayer::ticksAndTooltips()
{
    const QString path = m_root + QStringLiteral("/ticks/rec.mp4");
    const int id = m_data.seedRecording(path);
    QCOMPARE(database::RecordingMark::insertBatch(id,
                 { { 2000, database::RecordingMark::Cut, QStringLiteral("口误") }, { 2100, database::RecordingMark::Highlight, {} },
                     { 8000, database::RecordingMark::Chapter, {} } }),
        3);
    QVERIFY(m_page->loadRecording(id, false));
    auto* slider = m_page->findChild<SeekSlider*>(QStringLiteral("recordingDetailPositionSlider"));
    QCOMPARE(slider->maximum(), 0);
    const int w = slider->width();
    const auto xAt = [w](qint64 ms) { return 7.0 + double(ms) / 10000.0 * (w - 14); };

    const QImage picture = slider->grab().toImage();
    const int cy = slider->height() / 2;
    const Palette& p = UiStyle::palette();
    QCOMPARE(picture.pixelColor(int(xAt(8000)), cy), UiStyle::color(p.primary));
    // The highlight is painted over the cut, a few px to its right: the cut shows at its left
    // edge, the highlight at its right edge (whole pixels inside each 3 px tick).
    QCOMPARE(picture.pixelColor(int(std::ceil(xAt(2000) - 1.5)), cy), UiStyle::color(p.danger));
    QCOMPARE(picture.pixelColor(int(std::floor(xAt(2100) + 1.5)) - 1, cy), UiStyle::color(p.warning));

    // Within 5 px of both the cut and the highlight: the earlier one answers.
    const QPoint at(qRound(xAt(2100)), cy);
    QHelpEvent help(QEvent::ToolTip, at, slider->mapToGlobal(at));
    QApplication::sendEvent(slider, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("剪掉刚才 · 0:02 口误"));
    const QPoint nowhere(int(xAt(5000)), cy);
    QHelpEvent none(QEvent::ToolTip, nowhere, slider->mapToGlobal(nowhere));
    QApplication::sendEvent(slider, &none);
    QTRY_VERIFY(!QToolTip::isVisible());

    // A click on the track seeks once the player knows the duration.
    QVERIFY(m_page->loadRecording(m_id, false));
    m_page->previewSeekTo(0);
    QTRY_COMPARE_WITH_TIMEOUT(slider->maximum(), 10000, 15000);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(int(xAt(5000)), cy));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(player()->position() - 5000) < 200, 15000);
}

// The share of the pixels on screen under `widget` that are not black: what the X server shows,
// read from the screen.
static double litShare(QWidget* widget)
{
    if (!widget->isVisible() || widget->width() < 2 || widget->height() < 2)
        return 0;
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    const QImage image = widget->screen()->grabWindow(0, at.x(), at.y(), widget->width(), widget->height()).toImage();
    if (image.isNull())
        return 0;
    qint64 lit = 0;
    qint64 all = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            ++all;
            if (qGray(image.pixel(x, y)) > 24)
                ++lit;
        }
    }
    return double(lit) / double(all);
}

// Entering and leaving full screen, paused and playing: the full-screen window shows the
// player's one surface with its picture, the page shows it again after Esc, and the player
// keeps its state, its position and its output throughout (changing the output makes the
// back-end rebuild its pipeline, which on a busy machine ends in a stream error).
void TestRecordingDetailPlayer::fullScreenAndBack()
{
    QVERIFY(m_page->loadRecording(m_id, false));
    m_page->previewSeekTo(4000);
    QTRY_COMPARE_WITH_TIMEOUT(player()->position(), 4000, 15000);
    QCOMPARE(player()->playbackState(), QMediaPlayer::PausedState);
    auto* video = m_page->findChild<VideoFrameView*>(QStringLiteral("recordingDetailVideoWidget"));
    QTRY_VERIFY_WITH_TIMEOUT(!video->picture().isNull(), 15000);
    QCOMPARE(player()->videoSink(), video->videoSink());
    QTRY_VERIFY_WITH_TIMEOUT(litShare(video) > 0.3, 15000);

    // How long each way holds the GUI thread, for the record (up to the surface's first sign of
    // life there, before the screen is read, which takes the GUI thread itself).
    test::GuiHeartbeat heartbeat;
    const auto report = [&heartbeat](const char* what) { qInfo("%s: worst GUI delay %lld ms", what, heartbeat.worstDelayMs()); };
    heartbeat.start();
    QTest::mouseClick(button("recordingDetailFullScreenButton"), Qt::LeftButton);
    auto* host = m_page->findChild<QWidget*>(QStringLiteral("recordingDetailFullScreenHost"));
    QVERIFY(host);
    QVERIFY(QTest::qWaitForWindowExposed(host));
    QVERIFY(m_page->isVideoFullScreen());
    QCOMPARE(host->windowTitle(), QStringLiteral("rec.mp4"));
    QVERIFY(host->windowFlags() & Qt::FramelessWindowHint);
    QTRY_COMPARE(host->geometry(), m_page->screen()->geometry());
    QCOMPARE(video->window(), host);
    report("paused, into full screen");
    QTRY_VERIFY_WITH_TIMEOUT(litShare(video) > 0.3, 15000);
    QCOMPARE(player()->videoSink(), video->videoSink());
    QCOMPARE(player()->playbackState(), QMediaPlayer::PausedState);
    QCOMPARE(player()->position(), 4000);

    host->activateWindow();
    QTRY_VERIFY(host->isActiveWindow());
    heartbeat.start();
    QTest::keyClick(host, Qt::Key_Escape);
    QTRY_VERIFY(!host->isVisible());
    QVERIFY(!m_page->isVideoFullScreen());
    QCOMPARE(video->window(), m_page.get());
    QTRY_VERIFY_WITH_TIMEOUT(video->isVisible(), 15000);
    report("paused, back to the page");
    QTRY_VERIFY_WITH_TIMEOUT(litShare(video) > 0.3, 15000);
    QCOMPARE(player()->videoSink(), video->videoSink());
    QCOMPARE(player()->playbackState(), QMediaPlayer::PausedState);
    QCOMPARE(player()->position(), 4000);

    // Playing: frames go on reaching the surface on the way in and out, and the player plays on.
    m_page->previewSeekTo(500);
    QTRY_COMPARE_WITH_TIMEOUT(player()->position(), 500, 15000);
    QTest::mouseClick(button("recordingDetailPlayButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(playing() && player()->position() > 700, 15000);
    QSignalSpy frames(video, &VideoFrameView::picturePresented);
    heartbeat.start();
    QTest::mouseClick(button("recordingDetailFullScreenButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(host));
    QCOMPARE(video->window(), host);
    frames.clear();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 15000);
    report("playing, into full screen");
    QTRY_VERIFY_WITH_TIMEOUT(litShare(video) > 0.3, 15000);
    QVERIFY(playing());
    const qint64 before = player()->position();
    host->activateWindow();
    QTRY_VERIFY(host->isActiveWindow());
    heartbeat.start();
    QTest::keyClick(host, Qt::Key_Escape);
    QTRY_VERIFY(!host->isVisible());
    QCOMPARE(video->window(), m_page.get());
    frames.clear();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 15000);
    report("playing, back to the page");
    QTRY_VERIFY_WITH_TIMEOUT(litShare(video) > 0.3, 15000);
    QVERIFY(playing());
    QVERIFY(player()->position() > before);
    QCOMPARE(player()->videoSink(), video->videoSink());
    QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(QLatin1Char('\n'))));
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailPlayer)

#include "tst_recording_detail_player.moc"
