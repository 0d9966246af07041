#pragma once

#include "database/Recording.h"
#include "ui/library/FileFacts.h"
#include "ui/kit/PageNotice.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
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
class ElidingLabel;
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
// window builds exactly one page and opens recordings with loadRecording. Its widgets are built
// once and restyle themselves on a theme change.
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

    // The id of the recording shown; 0 before the first.
    int recordingId() const { return recording.id; }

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

    // Whether batch subtitle recognition can run now, and why not; handed to the subtitle tab.
    void setSubtitleRecognitionAvailability(bool available, const QString& reason);
    // After batch recognition wrote a recording's subtitles (`replaced`: earlier ones were
    // replaced, so its summary and chapters are out of date).
    void onSubtitlesRecognized(int recordingId, bool replaced);

    // What the user changed on the page and is not stored yet, in words for a question ("字幕修改",
    // "备注", "标题"); empty when everything is stored. The subtitle table is saved with its own
    // button; the notes while their field has the focus and the title while its editor is open.
    QStringList unsavedEdits() const;
    // The shown recording's title for the user's eyes: plain text of one line (anyone may have
    // named the file); inside a sentence also cut and set apart.
    QString shownTitle() const;
    QString titleInSentence() const;
    // Stores them; false when something could not be stored (the page says what), which stays
    // unsaved.
    bool saveUnsavedEdits();
    // Gives them up: the page shows what is stored again.
    void discardUnsavedEdits();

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
    // --- page shell and tabs (RecordingDetailView.cpp)
    void setupUi();
    void buildContent();
    void addLeftColumn();
    QFrame* buildHeader();
    QWidget* buildTabSide();
    QWidget* buildSubtitleTab();
    QWidget* buildCutTab();
    QWidget* buildSummaryTab();
    void loadFromRecording();
    void showFileFigures();
    void setTabCount(Tab tab, int count);
    void warn(const QString& title, const QString& text);
    // The notice, only while `recordingId` is the one shown: a result that belongs to a recording
    // the user has left is not told on another.
    void tell(int recordingId, PageNotice::Kind kind, const QString& title, const QString& text);

    // --- theme switch (RecordingDetailTheme.cpp)
    void applyTheme();

    // --- left column (RecordingDetailLeft.cpp)
    QScrollArea* buildLeftPanel();
    void buildPlayer(QVBoxLayout* column);
    void addVideoSurface();
    void buildAssetRows(QVBoxLayout* column);
    void buildFileAndInfo(QVBoxLayout* column);
    void fillInfoGrid();
    void fillMarks();
    void paintMarkTicks();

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
    bool reopenAfterStreamError(const QString& errorString);
    void checkPlayback();

    // --- the AI asset rows (RecordingDetailAssets.cpp)
    void reloadAiAssets();
    void paintAiAssets();

    // --- the subtitle tab (RecordingDetailSubtitles.cpp)
    void reloadSubtitles();
    // Before another recording replaces the shown one: asks whether unsaved subtitle edits are
    // saved first; false when they should have been and could not be.
    bool keepSubtitleEdits(int nextRecordingId);
    // Yes or no, through askQuestion where a test set it; the question is shown as plain text.
    bool confirm(const QString& title, const QString& question);
    // The work's title as stored (its file's name when it has none), what the title editor edits.
    QString storedTitle() const;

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
    // A keyframe decoded on the pool arrives (null: it could not be read).
    void showKeyframe(int recordingId, qint64 ms, const QImage& image);
    void onKeyframeFailed(int recordingId, qint64 ms, const QString& error);
    void seekFromItem(QListWidgetItem* item);

    database::Recording recording;
    libraryui::FileFactsWatch* fileFacts = nullptr;
    PageNotice* m_notice = nullptr;
    bool recognitionAvailable = true;
    QString recognitionUnavailableReason;
    int staleDerivedRecordingId = 0;
    bool loading = false;
    // Holds every widget of the page.
    QPointer<QWidget> content;

    QPointer<QLabel> titleLabel;
    QPointer<QLineEdit> titleEdit;
    QPointer<QWidget> titleView;
    QPointer<QLabel> metaLabel;
    QPointer<QLabel> savedHintLabel;
    // Above the tabs: how the shown tab keeps its changes.
    QPointer<ElidingLabel> saveModeHint;
    QPointer<QPushButton> favoriteButton;

    QPointer<QLabel> previewLabel;
    QPixmap posterPixmap;
    QPointer<VideoFrameView> videoWidget;
    QPointer<QWidget> fullScreenWindow;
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
    QPointer<QPushButton> playButton;
    QPointer<QPushButton> fullScreenButton;
    QPointer<detailview::SeekSlider> positionSlider;
    QPointer<QLabel> positionLabel;
    QPointer<QLabel> durationLabel;

    QPointer<QLabel> pathLabel;
    QPointer<QWidget> infoGrid;
    QPointer<QListWidget> marksList;
    // What the asset rows and the cut tab's badge show, as last counted.
    struct AssetCounts {
        int subtitles = 0;
        int chapters = 0;
        int plannedCuts = 0;
        int acceptedCuts = 0;
    } assetCounts;
    QPointer<QStackedWidget> tabStack;
    QList<QPushButton*> tabButtons;
    std::optional<QString> pendingTitle;
    // Title, tags and notes the database did not take (another program held it), tried again
    // from a timer, at growing waits, until stored, whichever recording the page shows by then;
    // asked about at quit.
    struct UnsavedMetadata {
        int recordingId = 0;
        QString title;
        QString tags;
        QString notes;
        // The work's title inside a sentence and what of it changed ("标题", "标签", "备注"),
        // for the quit question.
        QString sentenceTitle;
        QStringList what;
    };
    static constexpr int kMetadataRetryFirstMs = 1000;
    static constexpr int kMetadataRetryLongestMs = 30000;
    QList<UnsavedMetadata> unsavedMetadata; // one per recording, in the order made
    UnsavedMetadata* waitingMetadataFor(int recordingId);
    const UnsavedMetadata* waitingMetadataFor(int recordingId) const;
    QTimer* metadataRetry = nullptr;
    void storeUnsavedMetadata();
    // The editors show the waiting title, tags and notes of the shown recording, else what the
    // database holds.
    void showMetadataInEditors();
    // Everything of the page the quit asks about (WaitingWrites): unsaved edits and writes the
    // database did not take, in words; stored now, or given up.
    QStringList waitingWork() const;
    void storeWaitingWork();
    void dropWaitingWork();
    // Favourites the database did not take yet, by recording: the state the user chose.
    QHash<int, bool> favouriteWanted;
    QPointer<detailview::TagEditor> tagEditor;
    QPointer<QTextEdit> notesEdit;
    QPointer<QLabel> subtitleAssetStatus;
    QPointer<SubtitleReviewPanel> subtitlePanel;
    QPointer<QLabel> insightAssetStatus;
    QPointer<QLabel> cutAssetStatus;
    QPointer<QLabel> subtitleAssetIcon;
    QPointer<QLabel> insightAssetIcon;
    QPointer<QLabel> cutAssetIcon;
    QPointer<QPushButton> shareButton;

    // Cut tab; the review panel is made with the first cut, the service lives as long as the page.
    services::cut::CutPlanService* cutPlanService = nullptr;
    QPointer<QPushButton> aiCutButton;
    QPointer<QFrame> aiCutCard;
    QPointer<CutReviewPanel> cutReviewPanel;
    bool cutRebindQueued = false;

    // Summary tab; the services live as long as the page.
    services::insight::InsightService* insightService = nullptr;
    services::history::ThumbnailService* frameService = nullptr;
    QPointer<QComboBox> summaryLevelCombo;
    QPointer<QPushButton> summaryButton;
    QPointer<QPushButton> copySummaryButton;
    QPointer<QTextEdit> summaryView;
    QPointer<QPushButton> chaptersButton;
    QPointer<QListWidget> chaptersList;
    QPointer<QListWidget> keyframesList;
};

} // namespace orvanta
