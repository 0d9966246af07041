// The player of the recording detail page: poster, in-page video, segment previews and the
// frameless full-screen window. The player is made on first use.
#include "ui/library/RecordingDetailView.h"

#include "ui/library/DeferredSeek.h"
#include "ui/library/RecordingDetailStyle.h"
#include "ui/library/RecordingDetailWidgets.h"
#include "ui/library/VideoFrameView.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoSink>
#include <utility>

#include <functional>

namespace orvanta
{

using namespace detailview;

namespace
{

// How often the position is looked at while playing (for a segment's end), and how long it
// may first stand still before the pipeline is sought where it stands to start its clock again.
constexpr int kPlayCheckMs = 40;
constexpr int kPlayStallMs = 2500;
// How long after playback was asked for (or began) a stream error counts as one of the
// stream's start.
constexpr int kStreamStartMs = 5000;

} // namespace

void RecordingDetailView::ensurePlayer()
{
    if (player)
        return;
    player = new QMediaPlayer(this);
    audioOutput = new QAudioOutput(this);
    player->setAudioOutput(audioOutput);
    videoWidget->follow(player);
    deferredSeek = new DeferredSeek(player);
    connect(deferredSeek, &DeferredSeek::settled, this, [this] {
        if (std::exchange(playWhenSeekSettles, false) && player->playbackState() == QMediaPlayer::PausedState)
            player->play();
    });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        if (positionSlider && !positionSlider->isSliderDown())
            positionSlider->setValue(int(position));
        if (positionLabel)
            positionLabel->setText(formatClockShort(position));
        checkPlayback();
    });
    // The back-end's position reports come from its own timer and thin out on a busy machine, so
    // while playing the position is also looked at here.
    playWatch = new QTimer(player);
    playWatch->setInterval(kPlayCheckMs);
    connect(playWatch, &QTimer::timeout, this, &RecordingDetailView::checkPlayback);
    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        if (positionSlider)
            positionSlider->setRange(0, int(duration));
        if (durationLabel && duration > 0)
            durationLabel->setText(formatClockShort(duration));
    });
    connect(player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        updatePlayButtonIcon();
        if (state == QMediaPlayer::StoppedState)
            showVideoSurface(false);
        if (state == QMediaPlayer::PlayingState) {
            streamAsked.start();
            playLastMs = -1;
            playStallMs = kPlayStallMs;
            playWatch->start();
        } else {
            playWatch->stop();
        }
    });
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& errorString) {
        // A failing stream can report more than once; those reports come before it is reopened.
        if (reopenPending || (error == QMediaPlayer::ResourceError && reopenAfterStreamError(errorString)))
            return;
        logWarning(QStringLiteral("RecordingDetailView: 播放失败 · ") + peerTextForLog(errorString));
        stopPlayback();
        m_notice->showNotice(PageNotice::Kind::Warning, tr("播放失败"),
            tr("无法播放该录制：\n%1\n\n可用「在文件管理器中显示」用外部播放器打开。").arg(errorString));
    });
}

void RecordingDetailView::showVideoSurface(bool video)
{
    if (!previewLabel || !videoWidget)
        return;
    // In full screen the surface is in the full-screen window and the box shows the poster.
    auto* stack = static_cast<QStackedLayout*>(previewLabel->parentWidget()->layout());
    if (stack->indexOf(videoWidget) < 0)
        return;
    stack->setCurrentWidget(video ? static_cast<QWidget*>(videoWidget) : previewLabel);
}

void RecordingDetailView::seekPlayer(qint64 ms)
{
    deferredSeek->seek(ms);
}

bool RecordingDetailView::preparePlayerSource()
{
    if (recording.filePath.isEmpty() || !QFileInfo::exists(recording.filePath))
        return false;
    ensurePlayer();
    streamAsked.start();
    streamReopened = false;
    playWhenSeekSettles = false;
    const QUrl source = QUrl::fromLocalFile(recording.filePath);
    if (player->source() != source)
        player->setSource(source);
    showVideoSurface(true);
    return true;
}

void RecordingDetailView::togglePlayback()
{
    if (recording.filePath.isEmpty())
        return;
    if (!QFileInfo::exists(recording.filePath)) {
        warn(tr("播放"), tr("找不到录制文件：\n%1").arg(QDir::toNativeSeparators(recording.filePath)));
        return;
    }
    ensurePlayer();
    segmentEndMs = -1;
    if (player->playbackState() == QMediaPlayer::PlayingState) {
        player->pause();
        return;
    }
    preparePlayerSource();
    player->play();
}

void RecordingDetailView::stopPlayback()
{
    segmentEndMs = -1;
    playWhenSeekSettles = false;
    if (!player)
        return;
    deferredSeek->cancel();
    exitVideoFullScreen();
    player->stop();
    player->setSource(QUrl());
    if (positionSlider)
        positionSlider->setValue(0);
    if (positionLabel)
        positionLabel->setText(QStringLiteral("0:00"));
    if (durationLabel)
        durationLabel->setText(formatClockShort(recording.durationMs));
    showVideoSurface(false);
    updatePlayButtonIcon();
}

void RecordingDetailView::updatePlayButtonIcon()
{
    if (!playButton)
        return;
    const bool playing = player && player->playbackState() == QMediaPlayer::PlayingState;
    playButton->setIcon(IconFactory::make(
        playing ? IconFactory::PauseFilled : IconFactory::PlayFilled, UiStyle::color(UiStyle::palette().primary), 17));
    playButton->setToolTip(playing ? tr("暂停") : tr("播放"));
    playButton->setAccessibleName(playButton->toolTip());
}

void RecordingDetailView::applyPosterPixmap()
{
    if (!previewLabel)
        return;
    if (posterPixmap.isNull()) {
        previewLabel->setPixmap(QPixmap());
        previewLabel->setText(tr("（无缩略图）点击播放"));
        return;
    }
    const qreal dpr = previewLabel->devicePixelRatioF();
    const QSize target(qRound(previewLabel->width() * dpr), qRound(previewLabel->height() * dpr));
    QPixmap scaled = posterPixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    previewLabel->setText(QString());
    previewLabel->setPixmap(scaled);
}

void RecordingDetailView::previewSeekTo(qint64 ms)
{
    if (!preparePlayerSource())
        return;
    segmentEndMs = -1;
    seekPlayer(ms);
    player->pause();
}

void RecordingDetailView::previewSegment(qint64 startMs, qint64 endMs)
{
    if (!preparePlayerSource())
        return;
    segmentEndMs = startMs < endMs ? endMs : -1;
    seekPlayer(startMs);
    player->play();
}

// Pauses a segment preview at its end. While the seek to the segment's start has not been seen
// landing, the position still belongs to where the player was before (the file's start, or a
// later point the player was paused at) and says nothing about the segment: judged on it, the
// preview would pause at once, or pause and then have the seek land behind the end.
// On a busy machine the back-end now and then says it plays while its clock stands still (after
// a seek made while it was changing state); the pipeline is then sought to where it stands,
// which starts the clock again. The wait doubles each time, so a pipeline that is only slow is
// not kept from ever getting there.
void RecordingDetailView::checkPlayback()
{
    if (player->playbackState() != QMediaPlayer::PlayingState)
        return;
    const qint64 position = player->position();
    if (segmentEndMs >= 0 && position >= segmentEndMs && !deferredSeek->inFlight()) {
        segmentEndMs = -1;
        player->pause();
        return;
    }
    const QMediaPlayer::MediaStatus status = player->mediaStatus();
    if (status == QMediaPlayer::EndOfMedia)
        return;
    if (position != playLastMs || status == QMediaPlayer::LoadingMedia) {
        playLastMs = position;
        playStill.start();
        return;
    }
    if (playStill.elapsed() >= playStallMs) {
        logWarning(QStringLiteral("RecordingDetailView: 播放停在 %1 ms，重新定位").arg(position));
        playStallMs *= 2;
        playStill.start();
        player->setPosition(position + 1);
    }
}

// The full-screen window shows the page's own video surface, moved into it and back. The
// player keeps its one output: changing it makes the playback back-end rebuild its pipeline
// while it holds the GUI thread, and its new sink then waits for the GUI thread to start the
// surface; on a busy machine that wait runs out and the stream stops with an error.
void RecordingDetailView::toggleVideoFullScreen()
{
    if (!videoWidget)
        return;
    if (isVideoFullScreen()) {
        exitVideoFullScreen();
        return;
    }
    if (!preparePlayerSource())
        return;
    if (!fullScreenWindow) {
        fullScreenWindow = new QWidget(this, Qt::Window | Qt::FramelessWindowHint);
        fullScreenWindow->setObjectName(QStringLiteral("recordingDetailFullScreenHost"));
        fullScreenWindow->setStyleSheet(QStringLiteral("QWidget#recordingDetailFullScreenHost { background:#000; }"));
        auto* layout = new QVBoxLayout(fullScreenWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        fullScreenWindow->installEventFilter(this);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), fullScreenWindow);
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &RecordingDetailView::exitVideoFullScreen);
        auto* space = new QShortcut(QKeySequence(Qt::Key_Space), fullScreenWindow);
        space->setContext(Qt::WindowShortcut);
        connect(space, &QShortcut::activated, this, &RecordingDetailView::togglePlayback);
    }
    fullScreenWindow->setWindowTitle(recording.fileName);
    auto* stack = static_cast<QStackedLayout*>(previewLabel->parentWidget()->layout());
    stack->removeWidget(videoWidget);
    stack->setCurrentWidget(previewLabel);
    fullScreenWindow->layout()->addWidget(videoWidget);
    videoWidget->show();
    if (QScreen* screen = this->screen())
        fullScreenWindow->setGeometry(screen->geometry());
    fullScreenWindow->showFullScreen();
    fullScreenWindow->raise();
    fullScreenWindow->activateWindow();
}

void RecordingDetailView::exitVideoFullScreen()
{
    if (!isVideoFullScreen())
        return;
    fullScreenWindow->hide();
    fullScreenWindow->layout()->removeWidget(videoWidget);
    static_cast<QStackedLayout*>(previewLabel->parentWidget()->layout())->addWidget(videoWidget);
    showVideoSurface(player && player->playbackState() != QMediaPlayer::StoppedState);
    activateWindow();
}

bool RecordingDetailView::isVideoFullScreen() const
{
    return fullScreenWindow && fullScreenWindow->isVisible();
}

// On a busy machine the playback back-end now and then fails a stream as it starts ("Internal
// data stream error", after a pause and a play while it was still prerolling, or with the GUI
// thread held as its video surface started). The file is fine: it is opened again, once per
// start, paused where it stood, and plays on from there once the seek has landed (played at
// once, it would first show the file's start), the segment end kept. The failing stream's
// further reports until then are the same failure. Only an error after that, or later in the
// playback, is reported. The reopen waits for the next turn: the back-end goes on handling its
// error after this signal and would mark the new load failed.
bool RecordingDetailView::reopenAfterStreamError(const QString& errorString)
{
    if (streamReopened || !streamAsked.isValid() || streamAsked.elapsed() > kStreamStartMs
        || !QFileInfo::exists(recording.filePath))
        return false;
    streamReopened = true;
    reopenPending = true;
    const QUrl source = player->source();
    const qint64 at = deferredSeek->inFlight() ? deferredSeek->target() : player->position();
    const bool paused = player->playbackState() == QMediaPlayer::PausedState;
    const qint64 segmentEnd = segmentEndMs;
    logWarning(QStringLiteral("RecordingDetailView: 播放开始时出错，重新打开 · %1 ms · %2")
                   .arg(at)
                   .arg(peerTextForLog(errorString)));
    QTimer::singleShot(0, this, [this, source, at, paused, segmentEnd] {
        reopenPending = false;
        if (player->source() != source)
            return;
        player->setSource(QUrl());
        player->setSource(source);
        seekPlayer(at);
        player->pause();
        playWhenSeekSettles = !paused;
        segmentEndMs = segmentEnd;
        showVideoSurface(true);
    });
    return true;
}

} // namespace orvanta
