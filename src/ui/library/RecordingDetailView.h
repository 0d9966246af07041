#pragma once

#include "database/Recording.h"
#include "ui/kit/PageNotice.h"

#include <QElapsedTimer>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAudioOutput;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMediaPlayer;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace orvanta
{

class DeferredSeek;
class VideoFrameView;

class CutReviewPanel;
class SubtitleReviewPanel;

namespace services::cut
{
class CutPlanService;
}
namespace services::insight
{
class InsightService;
}
namespace services::history
{
class ThumbnailService;
}

namespace detailview
{
class SeekSlider;
class TagEditor;
} // namespace detailview

// The page of one finished recording: a header (title, meta line, favourite, share, export),
// a fixed-width left column (player with its seek slider, timeline marks, tags, notes, the AI
// products, the file, the recording information, the move to the trash) and three tabs on the
// right (subtitles, cut, summary). Every edit is written to the database at once. The main
// window builds exactly one page and opens recordings with loadRecording. A theme change
// rebuilds every widget of the page; the recording, the tab and the player stay.
// GUI thread only.
class RecordingDetailView : public QWidget
{
    Q_OBJECT
public:
    // Also the index of the tab's page and button.
    enum class Tab { Subtitles = 0, Cut = 1, Summary = 2 };
    Q_ENUM(Tab)

    explicit RecordingDetailView(QWidget* parent = nullptr);
    ~RecordingDetailView() override;

    // The number of pages alive.
    static int liveInstanceCount();

    // Shows the recording; false, with nothing changed, when the id has no row or when unsaved
    // subtitle edits of another recording could not be saved (the user is asked first). The same
    // recording again keeps such edits. Always returns to the subtitles tab; with `autoplay`
    // playback starts on the next turn of the event loop.
    bool loadRecording(int recordingId, bool autoplay);
    void setCurrentTab(Tab tab);
    Tab currentTab() const;

    // Stops and unloads the player (the file is released) and shows the poster again.
    void stopPlayback();
    // Shows the frame at `ms` without playing.
    void previewSeekTo(qint64 ms);
    // Plays from `startMs` and pauses at `endMs`; an empty or reversed span plays on.
    void previewSegment(qint64 startMs, qint64 endMs);
    bool isVideoFullScreen() const;

    // Whether batch subtitle recognition can run now, and why not; kept across theme rebuilds
    // and handed to the subtitle tab.
    void setSubtitleRecognitionAvailability(bool available, const QString& reason);
    // After batch recognition wrote a recording's subtitles (`replaced`: earlier ones were
    // replaced, so its summary and chapters are out of date).
    void onSubtitlesRecognized(int recordingId, bool replaced);

    // The outcome of the page's background work (an analysis, a plan, the player's failure),
    // told without a modal box; it stays with the page across theme changes.
    PageNotice* notice() const { return m_notice; }

    // The message boxes of what the user asked for with a click. A question answers true for
    // Yes. Empty hooks show a QMessageBox; tests answer them without a modal loop.
    std::function<bool(const QString& title, const QString& text)> askQuestion;
    std::function<void(const QString& title, const QString& text)> showWarning;
    std::function<void(const QString& title, const QString& text)> showInformation;

signals:
    void backRequested();
    // After any stored change of the recording, its subtitles or its AI products.
    void recordingUpdated(int recordingId);
    // The page's recording went to the trash (after recordingUpdated); the page has nothing left
    // to show.
    void recordingTrashed(int recordingId);
    void exportRequested(int recordingId);
    void subtitleRecognitionRequested(int recordingId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // --- page shell, tabs and theme rebuild (RecordingDetailView.cpp)
    void setupUi();
    void buildContent();
    void addLeftColumn();
    QFrame* buildHeader();
    QWidget* buildTabSide();
    QWidget* buildSubtitleTab();
    QWidget* buildCutTab();
    QWidget* buildSummaryTab();
    void loadFromRecording();
    void setTabCount(Tab tab, int count);
    void warn(const QString& title, const QString& text);
    // The notice, only while `recordingId` is the one shown: a result that belongs to a recording
    // the user has left is not told on another.
    void tell(int recordingId, PageNotice::Kind kind, const QString& title, const QString& text);

    // --- theme rebuild (RecordingDetailTheme.cpp)
    void applyTheme();
    void retireContent();
    void rebuild();

    // --- left column (RecordingDetailLeft.cpp)
    QScrollArea* buildLeftPanel();
    void buildPlayer(QVBoxLayout* column);
    void addVideoSurface(VideoFrameView* kept);
    void buildAssetRows(QVBoxLayout* column);
    void buildFileAndInfo(QVBoxLayout* column);
    void fillInfoGrid();
    void fillMarks();

    // --- metadata editing (RecordingDetailMetadata.cpp)
    void beginTitleEdit();
    void commitTitleEdit();
    void cancelTitleEdit();
    void saveMetadata();
    void showSavedHint();
    void updateFavoriteButton();
    void toggleFavorite();
    void onShareLink();
    void copyPath();
    void revealFile();
    void moveToTrash();
    void jumpToMark(QListWidgetItem* item);

    // --- player, poster and full screen (RecordingDetailPlayer.cpp)
    void ensurePlayer();
    bool preparePlayerSource();
    void seekPlayer(qint64 ms);
    void togglePlayback();
    void updatePlayButtonIcon();
    void applyPosterPixmap();
    void showVideoSurface(bool video);
    void toggleVideoFullScreen();
    void exitVideoFullScreen();
    void restorePlayerView();
    void watchForFirstFrame();
    bool reopenAfterStreamError(const QString& errorString);
    // `triesLeft` < 0: the full number of tries.
    void redrawPausedFrame(int triesLeft = -1);
    void checkPlayback();

    // --- the AI asset rows (RecordingDetailAssets.cpp)
    void reloadAiAssets();

    // --- the subtitle tab (RecordingDetailSubtitles.cpp)
    void reloadSubtitles();
    // Before another recording replaces the shown one: asks whether unsaved subtitle edits are
    // saved first; false when they should have been and could not be.
    bool keepSubtitleEdits(int nextRecordingId);
    // Yes or no, through askQuestion where a test set it; the question is shown as plain text.
    bool confirm(const QString& title, const QString& question);

    // --- the cut tab (RecordingDetailCutTab.cpp)
    void inform(const QString& title, const QString& text);
    void onAiCut();
    void reloadCutPlan();
    void ensureCutReviewPanel();

    // --- the summary tab (RecordingDetailSummaryTab.cpp)
    void reloadSummary();
    void reloadChapters();
    void reloadKeyframes();
    void onGenerateSummary();
    void onGenerateChapters();
    void onCopySummary();
    void ensureInsightService();
    void ensureFrameService();
    void onKeyframeReady(int recordingId, qint64 ms, const QString& jpgPath);
    void onKeyframeFailed(int recordingId, qint64 ms, const QString& error);
    void seekFromItem(QListWidgetItem* item);

    database::Recording recording;
    PageNotice* m_notice = nullptr;
    bool recognitionAvailable = true;
    QString recognitionUnavailableReason;
    int staleDerivedRecordingId = 0;
    bool loading = false;
    // From a theme change until the rebuilt widgets stand; `rebuildAgain`: another theme change
    // came meanwhile.
    bool rebuilding = false;
    bool rebuildAgain = false;

    // Holds every widget of the page; replaced whole by a theme rebuild.
    QWidget* content = nullptr;
    // Between a theme rebuild's letting go of the old widgets and the new ones standing: a still
    // picture of the page in their place, the tab and an open title editor's text they showed,
    // and the video surface, which stays and is shown over the picture.
    QWidget* standIn = nullptr;
    Tab retiredTab = Tab::Subtitles;
    std::optional<QString> retiredTitleEdit;
    VideoFrameView* keptVideo = nullptr;

    QLabel* titleLabel = nullptr;
    QLineEdit* titleEdit = nullptr;
    QWidget* titleView = nullptr;
    QLabel* metaLabel = nullptr;
    QLabel* savedHintLabel = nullptr;
    QPushButton* favoriteButton = nullptr;

    QLabel* previewLabel = nullptr;
    QPixmap posterPixmap;
    VideoFrameView* videoWidget = nullptr;
    QWidget* fullScreenWindow = nullptr;
    QMediaPlayer* player = nullptr;
    QAudioOutput* audioOutput = nullptr;
    qint64 segmentEndMs = -1;
    QTimer* playWatch = nullptr;
    qint64 playLastMs = -1;
    qint64 playStallMs = 0;
    QElapsedTimer playStill;
    // Since playback was last asked for (a play, a preview or a seek) or began playing, and
    // whether a stream error since it was asked for has already had the file opened again.
    QElapsedTimer streamAsked;
    bool streamReopened = false;
    bool reopenPending = false;
    // A file opened again after such an error stands paused until the seek to where it stood
    // has landed, then plays on.
    bool playWhenSeekSettles = false;
    DeferredSeek* deferredSeek = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* fullScreenButton = nullptr;
    detailview::SeekSlider* positionSlider = nullptr;
    QLabel* positionLabel = nullptr;
    QLabel* durationLabel = nullptr;

    QLabel* pathLabel = nullptr;
    QWidget* infoGrid = nullptr;
    QListWidget* marksList = nullptr;
    QStackedWidget* tabStack = nullptr;
    QList<QPushButton*> tabButtons;
    std::optional<QString> pendingTitle;
    detailview::TagEditor* tagEditor = nullptr;
    QTextEdit* notesEdit = nullptr;
    QLabel* subtitleAssetStatus = nullptr;
    // Outlives a theme rebuild, like the cut review panel.
    SubtitleReviewPanel* subtitlePanel = nullptr;
    QLabel* insightAssetStatus = nullptr;
    QLabel* cutAssetStatus = nullptr;
    QLabel* subtitleAssetIcon = nullptr;
    QLabel* insightAssetIcon = nullptr;
    QLabel* cutAssetIcon = nullptr;
    QPushButton* shareButton = nullptr;

    // Cut tab. The review panel outlives a theme rebuild (it keeps its history); the service
    // lives as long as the page.
    services::cut::CutPlanService* cutPlanService = nullptr;
    QPushButton* aiCutButton = nullptr;
    QFrame* aiCutCard = nullptr;
    CutReviewPanel* cutReviewPanel = nullptr;
    bool cutRebindQueued = false;

    // Summary tab; the services live as long as the page.
    services::insight::InsightService* insightService = nullptr;
    services::history::ThumbnailService* frameService = nullptr;
    QComboBox* summaryLevelCombo = nullptr;
    QPushButton* summaryButton = nullptr;
    QPushButton* copySummaryButton = nullptr;
    QTextEdit* summaryView = nullptr;
    QPushButton* chaptersButton = nullptr;
    QListWidget* chaptersList = nullptr;
    QListWidget* keyframesList = nullptr;
};

} // namespace orvanta
