#pragma once

#include "compose/tools/ReviewNotes.h"
#include "library/ReviewModel.h"
#include "library/WorksCatalog.h"
#include "tutorial/TutorialModel.h"
#include "ui/library/FileFacts.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAudioOutput;
class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QMediaPlayer;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;
class QVBoxLayout;

namespace orvanta
{

class BeatChip;
class DeferredSeek;
class ElidingLabel;
class PosterLabel;
class ReviewStepRow;
class StepScrubber;
class VideoFrameView;

// The review page of one finished work (a recording, an imported video or a composed tutorial
// video): the video or a poster frame of the current step, the clock, the speed and caption
// switches, a scrubber of the steps or chapters, and beside it the list of steps (with retake
// marks on tutorial videos), the subtitle lines and the revision instruction for the AI client.
// Everything follows the player position. GUI thread only; loadWork reads the database at once,
// the subtitle file, the thumbnail and the tutorial's files off the GUI thread. A tutorial video's
// "tutorial.json" and "review.json" are read, and its marks written, in the tutorial's order
// (runInTutorialOrder); until the tutorial has been read the rows are the video's chapters.
//
// The page is split over files by job: the loading of a work (ReviewView.cpp), the layout
// (ReviewLayout.cpp), the side column (ReviewSide.cpp), the style sheet (ReviewStyle.cpp), the
// retake marks and the instruction (ReviewMarks.cpp), and playback, position follow-up and posters
// (ReviewPlayback.cpp).
class ReviewView : public QWidget
{
    Q_OBJECT
public:
    using WorkItem = services::library::WorkItem;
    using ReviewSegment = services::library::ReviewSegment;
    using SubtitleCue = services::library::SubtitleCue;
    using ReviewReason = services::compose::ReviewReason;

    explicit ReviewView(QWidget* parent = nullptr);
    ~ReviewView() override;

    // The tutorials root folder (the recordings folder + "/tutorials"); empty root while unset.
    std::function<QString()> tutorialsRootFn;
    // Asks for a poster frame of (work id, video path, position in ms); the frame comes back
    // through onPosterFrame. May be empty: posters then come only from the cache and thumbnail.
    std::function<void(int, const QString&, qint64)> posterRequester;
    // Clipboard and file-manager hooks; always callable (the constructor fills the defaults).
    std::function<void(const QString&)> copyToClipboard;
    std::function<void(const QString&)> revealPath;

    // Shows the work; starts playing when `autoPlay` and the file exists. False (and nothing
    // changes) when the library has no such work.
    bool loadWork(int workId, bool autoPlay);
    void stopPlayback();
    // Whether the video is playing now.
    bool isPlaying() const { return m_playing; }
    void seekTo(qint64 ms);
    void seekToSegment(int index);
    void onPosterFrame(int workId, qint64 ms, const QString& jpgPath);
    // Retake marks on the tutorial's steps, written in the tutorial's order: the page shows the
    // stored marks (and reviewNotesChanged follows) or the failure once the write is done. False,
    // and nothing written, while the page has no tutorial.
    bool markStep(const QString& key, ReviewReason reason, const QString& note);
    bool unmarkStep(const QString& key);

    PosterLabel* posterLabel() const { return m_poster; }
    qint64 posterFrameMs() const;
    QImage posterFrame() const;

    // What the page shows, for the step rows and for tests.
    const QList<ReviewSegment>& segments() const { return m_segments; }
    const QList<SubtitleCue>& cues() const { return m_cues; }
    const WorkItem& work() const { return m_work; }
    qint64 positionMs() const { return m_positionMs; }
    qint64 durationMs() const { return m_durationMs; }
    int currentSegment() const { return m_currentSegment; }
    int currentCue() const { return m_currentCue; }
    const QString& instruction() const { return m_instruction; }
    // Whether the tutorial of the work is still being read (its steps and marks not shown yet).
    bool readingTutorial() const { return m_tutorialPending; }
    const QList<ReviewStepRow*>& rows() const { return m_rows; }
    // Null until the first play of a work whose file exists.
    QMediaPlayer* player() const { return m_player; }

signals:
    void backRequested();
    void advancedCutRequested(int workId);
    void statusMessage(const QString& text);
    void reviewNotesChanged(int workId, const QString& tutorialId);
    // The work's file turned out another size or length than stored; the row has the new ones.
    void fileFactsChanged(int workId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a read of a tutorial's files brings back to the page.
    struct TutorialFiles {
        std::optional<services::tutorial::Tutorial> tutorial; // none when it is gone or unreadable
        services::compose::ReviewNotes notes;
        QString instruction;
    };

    // The style sheet (ReviewStyle.cpp)
    static QString reviewStyleSheet();

    // Layout (ReviewLayout.cpp)
    void setupUi();
    QWidget* buildLeft();
    void fitHeaderAndControls();
    static void moveBetweenRows(
        QWidget* widget, QBoxLayout* from, QBoxLayout* to, int index, int stretch, Qt::Alignment alignment);
    // A label that shows its text as plain text: titles, paths and subtitles come from outside.
    static QLabel* plainLabel(const QString& name, QWidget* parent);

    // The side column (ReviewSide.cpp)
    QFrame* buildSide();
    void showStepsTab(bool steps);

    // Loading (ReviewView.cpp)
    void takeFileFacts(int workId, const libraryui::FileFacts& facts);
    void buildRows();
    QString tutorialsRoot() const;
    void loadSegments();
    void loadCues();
    // The subtitle tab and list from the cues.
    void showCues();
    void showHeader();
    void showCards();

    // The tutorial read off the GUI thread (ReviewView.cpp): its steps over the chapters, the
    // rows made again, its marks shown.
    void readTutorial();
    void takeTutorial(TutorialFiles files);
    void takeSteps();

    // Marks and the instruction (ReviewMarks.cpp)
    using MarkWrite = std::function<bool(
        const services::tutorial::TutorialStore& store, const QString& tutorialId, int workId, QString* error)>;
    // Reads the tutorial, the work's notes and the instruction from them; any thread.
    static TutorialFiles readTutorialFiles(
        const services::tutorial::TutorialStore& store, const QString& tutorialId, int workId);
    // Runs `write` in the tutorial's order, reads the files again in the same job and shows them;
    // a failure is "failure" filled with the reason, beside the row `key` while the page still
    // shows the work.
    void writeMarks(const QString& key, const QString& failure, MarkWrite write);
    void showNotes(const services::compose::ReviewNotes& notes, const QString& instruction);
    void showMarkFailure(const QString& key, const QString& text, bool besideRow);
    void clearMarks();
    void copyInstruction();

    // Playback, position follow-up and posters (ReviewPlayback.cpp)
    void ensurePlayer();
    void togglePlay();
    void setSpeed(double rate);
    void setSubtitlesVisible(bool visible);
    void updatePlayIcon(bool playing);
    void refreshPositionUi();
    // Stops playback and shows `text` on the stage's poster, the play icon back.
    void showStageFailure(const QString& text);
    void requestPoster(qint64 ms);
    // A poster decoded on the pool arrives: cached, and shown when it is the one last asked for.
    void showPosterFrame(int workId, qint64 ms, const QImage& image);
    double checkedRate() const;

    WorkItem m_work;
    std::optional<services::tutorial::Tutorial> m_tutorial;
    services::compose::ReviewNotes m_notes;
    QString m_instruction;
    QList<ReviewSegment> m_segments;
    QList<SubtitleCue> m_cues;
    int m_cueReadSerial = 0; // the work's .srt read now under way; an older answer is dropped
    // Which opening of a work the page shows: a tutorial read or a mark write queued for an
    // earlier one changes nothing on the page when it answers.
    int m_workSerial = 0;
    bool m_tutorialPending = false; // the tutorial's files are being read
    qint64 m_positionMs = 0;
    qint64 m_durationMs = 0;
    int m_currentSegment = -1;
    int m_currentCue = -1;
    bool m_subtitlesVisible = true;
    bool m_playing = false;

    QLabel* m_title = nullptr;
    ElidingLabel* m_meta = nullptr;
    QHBoxLayout* m_headerRow = nullptr;
    QHBoxLayout* m_headerWrapRow = nullptr;
    QWidget* m_headerActions = nullptr;
    QHBoxLayout* m_controlsRow = nullptr;
    QHBoxLayout* m_controlsWrapRow = nullptr;
    QWidget* m_controlsTail = nullptr;
    QPushButton* m_advancedCut = nullptr;
    QStackedLayout* m_stage = nullptr;
    PosterLabel* m_poster = nullptr;
    VideoFrameView* m_video = nullptr;
    QLabel* m_caption = nullptr;
    QPushButton* m_play = nullptr;
    QLabel* m_clock = nullptr;
    QLabel* m_total = nullptr;
    libraryui::FileFactsWatch* m_facts = nullptr;
    BeatChip* m_beat = nullptr;
    QPushButton* m_subtitleToggle = nullptr;
    StepScrubber* m_scrubber = nullptr;
    QMediaPlayer* m_player = nullptr;
    DeferredSeek* m_seek = nullptr;
    QAudioOutput* m_audio = nullptr;
    QPushButton* m_tabSteps = nullptr;
    QPushButton* m_tabSubs = nullptr;
    QStackedWidget* m_sideStack = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QListWidget* m_subtitleList = nullptr;
    QFrame* m_notesCard = nullptr;
    QLabel* m_notesCount = nullptr;
    QPlainTextEdit* m_instructionBox = nullptr;
    QPushButton* m_copyInstruction = nullptr;
    QPushButton* m_clearMarks = nullptr;
    QLabel* m_noTutorial = nullptr;
    QFrame* m_fileInfoCard = nullptr;
    QLabel* m_fileInfoText = nullptr;
    ElidingLabel* m_fileInfoPath = nullptr;
    QList<QPushButton*> m_speedButtons;
    QList<ReviewStepRow*> m_rows;

    QHash<qint64, QImage> m_posterCache;
    qint64 m_lastPosterMs = -1;
};

} // namespace orvanta
