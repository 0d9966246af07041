// The review page: the loading of a work (header, chapters or steps, subtitles, file card and step
// rows), its tutorial read off the GUI thread, and the file's own figures once they are known.
#include "ui/library/ReviewView.h"

#include "core/PeerText.h"
#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "fs/UserFileLater.h"
#include "platform/session/ShellIntegration.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/PictureFile.h"
#include "ui/kit/ToolTips.h"
#include "ui/library/PosterLabel.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/StepScrubber.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>

namespace orvanta
{

namespace
{

namespace library = services::library;
using services::tutorial::TutorialStore;

// A subtitle file beside the video is read up to this size; a 2-hour video's SRT is far below.
constexpr qint64 kMaxSrtBytes = 16 * 1024 * 1024;
// A thumbnail shown as the poster is never decoded larger than this.
const QSize kMaxPosterSize(1920, 1080);

// Each tab keeps room for its text at the checked (bold) weight.
void fitTab(QPushButton* tab)
{
    QFont bold = tab->font();
    bold.setWeight(QFont::Bold);
    tab->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(tab->text()) + 32);
}

} // namespace

ReviewView::ReviewView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reviewView"));
    copyToClipboard = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    revealPath = [](const QString& path) { platform::revealInFileManager(path); };
    setupUi();
    m_facts = new libraryui::FileFactsWatch(this);
    connect(m_facts, &libraryui::FileFactsWatch::factsChanged, this, &ReviewView::takeFileFacts);
}

// The header, the clock and the file card show what the file says, not what was stored when it
// was recorded: the file may have been replaced since.
void ReviewView::takeFileFacts(int workId, const libraryui::FileFacts& facts)
{
    if (workId != m_work.id)
        return;
    m_work.fileSizeBytes = facts.sizeBytes;
    m_work.durationMs = facts.durationMs;
    m_durationMs = facts.durationMs;
    showHeader();
    m_total->setText(QStringLiteral("/ %1").arg(library::formatClock(m_durationMs)));
    showCards();
    m_scrubber->durationMs = m_durationMs;
    m_scrubber->update();
    emit fileFactsChanged(workId);
}

// The player goes before its video surface: a surface that goes first is taken from a playing
// pipeline.
ReviewView::~ReviewView()
{
    delete std::exchange(m_player, nullptr);
}

QString ReviewView::tutorialsRoot() const
{
    return tutorialsRootFn ? tutorialsRootFn() : QString();
}

bool ReviewView::loadWork(int workId, bool autoPlay)
{
    // Without a tutorials folder: the tutorial is read below, off the GUI thread.
    WorkItem item;
    if (!library::loadWork(workId, QString(), &item))
        return false;

    stopPlayback();
    m_work = item;
    ++m_workSerial;
    m_tutorial.reset();
    m_tutorialPending = library::kindForSource(m_work.source) == 0 && !m_work.tutorialId.isEmpty();
    m_positionMs = 0;
    m_currentSegment = -1;
    m_currentCue = -1;
    m_durationMs = item.durationMs;

    loadSegments();
    loadCues();
    showHeader();
    m_total->setText(QStringLiteral("/ %1").arg(library::formatClock(m_durationMs)));

    m_posterCache.clear();
    m_lastPosterMs = -1;
    m_poster->image = QImage();
    m_poster->frameMs = -1;
    // The thumbnail is read and decoded on the pool, as the library's cards are; a frame shown
    // meanwhile, or another work, keeps it out.
    fs::readUserFileLater<QImage>(
        this, m_work.thumbnailPath, picture::kMaxPictureFileBytes,
        [](fs::UserFileRead read) {
            return read.ok() ? picture::decodePicture(read.bytes, kMaxPosterSize, Qt::KeepAspectRatio) : QImage();
        },
        [this, workId = m_work.id](QImage image) {
            if (m_work.id != workId || m_poster->frameMs >= 0 || !m_poster->image.isNull())
                return;
            m_poster->image = std::move(image);
            m_poster->update();
        });
    m_poster->notice.clear();
    // Over a picture the label draws no text, so it holds none.
    m_poster->setText(!m_work.fileExists ? tr("视频文件不在了")
            : m_poster->image.isNull()   ? tr("正在载入画面…")
                                         : QString());
    m_poster->update();
    m_stage->setCurrentIndex(0);

    const bool tutorialVideo = library::kindForSource(m_work.source) == 0;
    m_tabSteps->setText(tutorialVideo ? tr("按步骤看") : tr("按章节看"));
    fitTab(m_tabSteps);
    showCues();
    showStepsTab(true);

    showCards();
    m_scrubber->segments = m_segments;
    m_scrubber->durationMs = m_durationMs;
    m_scrubber->update();

    buildRows();
    showNotes({}, QString());
    readTutorial();
    m_facts->watch(m_work.id, m_work.fileExists ? m_work.filePath : QString(), m_work.fileSizeBytes, m_durationMs);
    requestPoster(m_segments.isEmpty() ? 0 : m_segments.first().startMs);
    refreshPositionUi();

    if (autoPlay && m_work.fileExists)
        togglePlay();
    return true;
}

void ReviewView::loadSegments()
{
    QList<library::ChapterSpan> chapters;
    for (const database::Chapter& chapter : database::Chapter::findByRecording(m_work.id))
        chapters << library::ChapterSpan { chapter.startMs, chapter.endMs, chapter.title };

    if (library::kindForSource(m_work.source) != 0) {
        if (!chapters.isEmpty()) {
            m_segments = library::segmentsFromChapters(chapters, m_durationMs);
        } else {
            QList<qint64> offsets;
            for (const database::RecordingMark& mark : database::RecordingMark::findByRecording(m_work.id)) {
                if (mark.kind == database::RecordingMark::Chapter)
                    offsets << mark.offsetMs;
            }
            m_segments = library::segmentsFromMarks(offsets, m_durationMs);
        }
        return;
    }

    m_segments = library::segmentsFromChapters(chapters, m_durationMs);
}

void ReviewView::readTutorial()
{
    if (!m_tutorialPending)
        return;
    const TutorialStore store(tutorialsRoot());
    const QString tutorialId = m_work.tutorialId;
    const int workId = m_work.id;
    const int serial = m_workSerial;
    // A page that has opened another work since leaves the answer; the page itself is the context.
    services::tutorial::runInTutorialOrder(this, tutorialId, [this, store, tutorialId, workId, serial] {
        TutorialFiles files = readTutorialFiles(store, tutorialId, workId);
        return std::function<void()>([this, serial, files = std::move(files)]() mutable {
            if (serial == m_workSerial)
                takeTutorial(std::move(files));
        });
    });
}

void ReviewView::takeTutorial(TutorialFiles files)
{
    m_tutorialPending = false;
    m_tutorial = std::move(files.tutorial);
    if (m_tutorial)
        takeSteps();
    showCards();
    buildRows();
    m_scrubber->segments = m_segments;
    m_scrubber->update();
    showNotes(files.notes, files.instruction);
    refreshPositionUi();
}

// The tutorial's steps name the chapters of its video, one step a chapter, in order.
void ReviewView::takeSteps()
{
    const QList<services::tutorial::TutorialStep>& steps = m_tutorial->steps;
    for (int i = 0; i < m_segments.size() && i < steps.size(); ++i) {
        const services::tutorial::TutorialStep& step = steps.at(i);
        ReviewSegment& segment = m_segments[i];
        segment.key = step.id;
        if (!step.title.isEmpty())
            segment.title = step.title;
        const library::StepDetail texts = library::stepDetail(step.narration, step.actionHint, 40);
        segment.summary = texts.summary;
        segment.detail = texts.detail;
        segment.voiceMs = step.voice ? step.voice->durationMs : -1;
        const QJsonObject take = services::tutorial::activeTake(step);
        if (!take.isEmpty())
            segment.takeMs = services::tutorial::takeContentMs(take);
    }
}

void ReviewView::loadCues()
{
    // The stored subtitles at once; a .srt beside the video takes their place once it has been
    // read and parsed off the GUI thread. A FIFO, a device or a folder by that name counts as
    // unreadable (without waiting on it), as does a file over the cap: the stored ones stay.
    m_cues.clear();
    const int serial = ++m_cueReadSerial;
    if (!m_work.filePath.isEmpty()) {
        const QFileInfo video(m_work.filePath);
        fs::readUserFileLater<QList<SubtitleCue>>(
            this, video.path() + QLatin1Char('/') + video.completeBaseName() + QStringLiteral(".srt"), kMaxSrtBytes,
            [](fs::UserFileRead srt) {
                return srt.ok() ? library::parseSrt(QString::fromUtf8(srt.bytes)) : QList<SubtitleCue>();
            },
            [this, serial](QList<SubtitleCue> cues) {
                if (serial != m_cueReadSerial || cues.isEmpty())
                    return;
                m_cues = std::move(cues);
                m_currentCue = -1;
                showCues();
                refreshPositionUi();
            });
    }
    int index = 0;
    for (const database::Subtitle& row : database::Subtitle::findByRecording(m_work.id)) {
        SubtitleCue cue;
        cue.index = ++index;
        cue.startMs = row.startMs;
        cue.endMs = row.endMs;
        cue.text = row.polishedText.isEmpty() ? row.rawText : row.polishedText;
        m_cues << cue;
    }
}

void ReviewView::showCues()
{
    m_tabSubs->setText(tr("字幕 %1 句").arg(m_cues.size()));
    fitTab(m_tabSubs);
    m_tabSubs->setVisible(!m_cues.isEmpty());
    m_subtitleToggle->setVisible(!m_cues.isEmpty());
    // All lines in one insertion: the view hears of one change, not of thousands.
    QStringList lines;
    lines.reserve(m_cues.size());
    for (const SubtitleCue& cue : m_cues)
        lines.append(QStringLiteral("%1   %2").arg(library::formatClock(cue.startMs), cue.text));
    m_subtitleList->clear();
    m_subtitleList->addItems(lines);
}

void ReviewView::showHeader()
{
    const bool tutorialVideo = library::kindForSource(m_work.source) == 0;
    const QString title = plainPeerName(m_work.title);
    m_title->setText(title);
    setPlainToolTip(m_title, title);
    const QStringList meta { library::workSourceLabel(m_work.source),
        (tutorialVideo ? tr("%1 步") : tr("%1 段")).arg(m_segments.size()), library::formatClock(m_durationMs),
        library::formatWorkTime(m_work.createdAt, QDateTime::currentDateTime()) };
    m_meta->setFullText(meta.join(QStringLiteral(" · ")));
    m_advancedCut->setVisible(!tutorialVideo);
}

void ReviewView::showCards()
{
    const bool tutorialVideo = library::kindForSource(m_work.source) == 0;
    m_notesCard->setVisible(tutorialVideo);
    m_fileInfoCard->setVisible(!tutorialVideo);
    const bool withTutorial = m_tutorial.has_value();
    for (QWidget* w :
        std::initializer_list<QWidget*> { m_copyInstruction, m_clearMarks, m_instructionBox, m_notesCount })
        w->setVisible(withTutorial);
    m_noTutorial->setVisible(tutorialVideo && !withTutorial && !m_tutorialPending);
    if (tutorialVideo)
        return;
    QStringList lines { tr("来源：%1").arg(library::workSourceLabel(m_work.source)),
        tr("大小：%1").arg(library::formatSize(m_work.fileSizeBytes)) };
    if (const std::optional<database::Recording> row = database::Recording::findById(m_work.id);
        row && !row->videoEncoder.isEmpty())
        lines << tr("编码：%1").arg(row->videoEncoder);
    if (m_segments.size() < 2)
        lines << tr("录制时按打点键分章节，审片按章节跳");
    m_fileInfoText->setText(lines.join(QLatin1Char('\n')));
    const QString path = tr("位置：%1").arg(QDir::toNativeSeparators(m_work.filePath));
    m_fileInfoPath->setFullText(path);
    setPlainToolTip(m_fileInfoPath, path);
}

void ReviewView::buildRows()
{
    for (ReviewStepRow* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    const bool markable = m_tutorial.has_value();
    for (int i = 0; i < m_segments.size(); ++i) {
        auto* row = new ReviewStepRow(m_segments.at(i), markable, this, m_rowsHost);
        if (i == m_currentSegment)
            row->setCurrent(true);
        m_rowsLayout->insertWidget(i, row);
        row->show();
        m_rows << row;
    }
}

} // namespace orvanta
