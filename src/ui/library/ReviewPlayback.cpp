// The review page's playback: the media player, play and pause, stop, seeking, speed, the caption
// switch, following the position, and the poster frames the stage shows while nothing plays.
#include "ui/library/ReviewView.h"

#include "fs/PoolJob.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/PictureFile.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/BeatChip.h"
#include "ui/library/DeferredSeek.h"
#include "ui/library/PosterLabel.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/StepScrubber.h"
#include "ui/library/VideoFrameView.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QStackedLayout>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace orvanta
{

namespace library = services::library;

namespace
{
// A player's error text comes from the file's decoder: a long one is cut.
constexpr int kMaxErrorChars = 200;
// A poster is never decoded larger than this: the stage shows it no larger than the screen.
constexpr QSize kPosterBox(1920, 1080);
} // namespace

// Creates the player on the first play and returns at once on later calls. Until then m_player is
// null, which is why seekTo, setSpeed and stopPlayback test it first.
void ReviewView::ensurePlayer()
{
    if (m_player)
        return;
    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);
    m_player->setAudioOutput(m_audio);
    m_video->follow(m_player);
    // Created together with the player, so a test of m_player covers m_seek as well.
    m_seek = new DeferredSeek(m_player);
    // A speed picked before the first play holds for the new player too.
    m_player->setPlaybackRate(checkedRate());
    // Stores the position directly instead of through seekTo, which would send the player's own
    // progress back to it as a new seek.
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        m_positionMs = ms;
        refreshPositionUi();
    });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        // A player without loaded media reports 0. Ignoring that keeps the last known length,
        // which seekTo uses as its limit.
        if (ms <= 0)
            return;
        m_durationMs = ms;
        m_total->setText(QStringLiteral("/ %1").arg(library::formatClock(ms)));
        m_scrubber->segments = m_segments;
        m_scrubber->durationMs = ms;
        m_scrubber->update();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        m_playing = state == QMediaPlayer::PlayingState;
        updatePlayIcon(m_playing);
    });
    // Queued: the player is stopped and unloaded outside its own signal; an error of a file the
    // page has let go of since is not this work's.
    connect(
        m_player, &QMediaPlayer::errorOccurred, this,
        [this](QMediaPlayer::Error, const QString& error) {
            // showStageFailure empties the source through stopPlayback, so a second queued error
            // of the same file no longer matches and is not shown again.
            if (m_player->source() == QUrl::fromLocalFile(m_work.filePath))
                showStageFailure(tr("播放失败：%1").arg(error.left(kMaxErrorChars)));
        },
        Qt::QueuedConnection);
}

void ReviewView::showStageFailure(const QString& text)
{
    // Stopping comes first: it turns the stage back to the poster, where the text is then set.
    stopPlayback();
    m_poster->setText(text);
    m_poster->notice = text;
    m_poster->update();
    emit statusMessage(text);
}

void ReviewView::togglePlay()
{
    // Tested on each press, pausing included: if the file vanished during playback, the press
    // stops the player and shows the notice.
    if (!QFileInfo::exists(m_work.filePath)) {
        showStageFailure(tr("视频文件不在了"));
        return;
    }
    m_poster->notice.clear();
    ensurePlayer();
    const QUrl source = QUrl::fromLocalFile(m_work.filePath);
    // The source is set only when it differs, so resuming after a pause doesn't load the file
    // again. A seek made before the first play only stored m_positionMs; it reaches the player
    // here.
    if (m_player->source() != source) {
        m_player->setSource(source);
        m_seek->seek(m_positionMs);
    }
    if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_player->pause();
    } else {
        // Page 1 of the stage is the video, page 0 the poster. Pausing doesn't change the page, so
        // the paused picture stays in view.
        m_stage->setCurrentIndex(1);
        m_player->play();
    }
}

void ReviewView::stopPlayback()
{
    if (!m_player)
        return;
    // Cancelled before the source is emptied, so that a waiting seek doesn't reach a player
    // without media.
    m_seek->cancel();
    m_player->stop();
    // The empty source lets go of the file and makes togglePlay load it again on the next play.
    m_player->setSource(QUrl());
    m_playing = false;
    updatePlayIcon(false);
    m_stage->setCurrentIndex(0);
    // The index may be -1 when no segment is current, or lie past the end of the list; then the
    // poster stays as it is.
    if (m_currentSegment >= 0 && m_currentSegment < m_segments.size())
        requestPoster(m_segments.at(m_currentSegment).startMs);
}

// Keeps the position between 0 and the player's length or, while that is unknown, the end of the
// last segment. With no length and a last segment ending at 95000, a seek to 120000 lands on
// 95000; with no segments either, it lands on 0.
void ReviewView::seekTo(qint64 ms)
{
    qint64 limit = 0;
    if (m_durationMs > 0)
        limit = m_durationMs;
    else if (!m_segments.isEmpty())
        limit = std::max<qint64>(0, m_segments.last().endMs);
    m_positionMs = std::clamp<qint64>(ms, 0, limit);
    if (m_player)
        m_seek->seek(m_positionMs);
    // Called directly because without a player no positionChanged signal would update the page.
    refreshPositionUi();
}

void ReviewView::seekToSegment(int index)
{
    if (index >= 0 && index < m_segments.size())
        seekTo(m_segments.at(index).startMs);
}

double ReviewView::checkedRate() const
{
    for (QPushButton* button : m_speedButtons) {
        if (button->isChecked())
            return button->property("rate").toDouble();
    }
    return 1.0;
}

void ReviewView::setSpeed(double rate)
{
    if (m_player)
        m_player->setPlaybackRate(rate);
    // The buttons are matched by their text, so it must be written as arg() formats the number:
    // 1.5 gives "1.5×", 2.0 gives "2×".
    const QString text = QStringLiteral("%1×").arg(rate);
    for (QPushButton* button : std::as_const(m_speedButtons))
        button->setChecked(button->text() == text);
}

void ReviewView::setSubtitlesVisible(bool visible)
{
    m_subtitlesVisible = visible;
    m_subtitleToggle->setText(visible ? tr("字幕 开") : tr("字幕 关"));
    refreshPositionUi();
}

void ReviewView::updatePlayIcon(bool playing)
{
    m_play->setIcon(IconFactory::make(
        playing ? IconFactory::PauseFilled : IconFactory::PlayFilled, UiStyle::color(UiStyle::palette().surface), 16));
}

// Brings rows, beat label, scrubber and caption in line with m_positionMs. It runs on each
// position signal, so rows and subtitle selection are touched only when the current segment or cue
// changes.
void ReviewView::refreshPositionUi()
{
    m_clock->setText(library::formatClock(m_positionMs));

    const int s = library::segmentIndexAt(m_segments, m_positionMs);
    if (s != m_currentSegment) {
        m_currentSegment = s;
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows.at(i)->isCurrent() != (i == s))
                m_rows.at(i)->setCurrent(i == s);
        }
        // While the video plays it covers the poster, so a new one is requested only when nothing
        // plays. Outside all segments the last poster stays.
        if (!m_playing && s >= 0)
            requestPoster(m_segments.at(s).startMs);
    }

    if (s < 0) {
        m_beat->hide();
    } else {
        const ReviewSegment& segment = m_segments.at(s);
        m_beat->count = segment.number;
        // A negative voiceMs or takeMs means there is no such length. Without a voice length the
        // label shows start and duration instead: a segment from 65000 to 80000 has a duration of
        // 15000, and one that ends before it starts gets 0.
        if (segment.voiceMs >= 0) {
            m_beat->label = tr("配音 %1").arg(library::formatSeconds(segment.voiceMs));
            if (segment.takeMs >= 0)
                m_beat->label += tr(" · 画面 %1").arg(library::formatSeconds(segment.takeMs));
        } else {
            m_beat->label = tr("%1 起 · 时长 %2")
                                .arg(library::formatClock(segment.startMs),
                                    library::formatClock(std::max<qint64>(0, segment.endMs - segment.startMs)));
        }
        m_beat->updateGeometry();
        m_beat->update();
        m_beat->show();
        fitHeaderAndControls(); // a longer label may no longer fit beside the time
    }

    m_scrubber->positionMs = m_positionMs;
    m_scrubber->currentIndex = s;
    m_scrubber->update();

    const int c = library::cueIndexAt(m_cues, m_positionMs);
    if (c != m_currentCue) {
        m_currentCue = c;
        // Between two cues c is -1: the list keeps the last line selected while the caption below
        // goes empty.
        if (c >= 0)
            m_subtitleList->setCurrentRow(c);
    }
    m_caption->setText(m_subtitlesVisible && c >= 0 ? m_cues.at(c).text : QString());
}

void ReviewView::requestPoster(qint64 ms)
{
    if (!m_work.fileExists || m_work.filePath.isEmpty() || ms == m_lastPosterMs)
        return;
    // Set before the frame is there, so asking for the same time again does nothing and
    // showPosterFrame can tell a late answer.
    m_lastPosterMs = ms;
    const auto cached = m_posterCache.constFind(ms);
    if (cached != m_posterCache.cend()) {
        m_poster->image = *cached;
        // -1 marks a stage without a picture.
        m_poster->frameMs = cached->isNull() ? -1 : ms;
        m_poster->update();
    } else if (posterRequester) {
        posterRequester(m_work.id, m_work.filePath, ms);
    }
}

void ReviewView::onPosterFrame(int workId, qint64 ms, const QString& jpgPath)
{
    // Tested here to spare the decoding and again in showPosterFrame, because the page may change
    // work while the pool decodes.
    if (workId != m_work.id)
        return;
    // Read and decoded on the pool within a box: a frame of a very large video must not hold the
    // window while the page opens.
    fs::runOnPool(this, [this, workId, ms, jpgPath]() -> std::function<void()> {
        auto image = std::make_shared<QImage>(picture::readPictureFile(jpgPath, kPosterBox, Qt::KeepAspectRatio));
        return [this, workId, ms, image] { showPosterFrame(workId, ms, *image); };
    });
}

// A frame that can't be read is dropped and the old poster stays. A late one is cached but not
// shown: if 1000 was requested and then 5000, the frame for 1000 only waits in the cache for the
// next request.
void ReviewView::showPosterFrame(int workId, qint64 ms, const QImage& image)
{
    if (workId != m_work.id || image.isNull())
        return;
    m_posterCache.insert(ms, image);
    if (ms == m_lastPosterMs) {
        m_poster->image = image;
        m_poster->frameMs = ms;
        m_poster->update();
    }
}

qint64 ReviewView::posterFrameMs() const
{
    return m_poster->frameMs;
}

QImage ReviewView::posterFrame() const
{
    return m_poster->image;
}

} // namespace orvanta
