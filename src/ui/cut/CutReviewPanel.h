#pragma once

#include "cut/CutTypes.h"
#include "database/CutDecision.h"
#include "database/Subtitle.h"
#include "ui/cut/TranscriptCutView.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <utility>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QFrame;
class QHBoxLayout;
class QMessageBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QUndoStack;
class QVBoxLayout;

namespace orvanta
{

class CutReviewTimeline;
class PageNotice;
class VerdictWriter;

namespace services::cut
{
class CutPlanService;
}

// The review of one recording's automatic cut plan: one row per "cut" decision, accepted (cut out
// on export) or rejected (kept), with the timeline, the detail card and seam preview, the
// struck-through transcript, filters and figures. A verdict shows in the check state of its list
// item and is stored the moment it changes (a change the database cannot take now, because
// another program holds it, is told and kept to be stored as soon as it can); every change is a step of the panel's undo history (Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y),
// whose undo and redo store again. The steps name their decisions by time, so they act on the
// same decisions after the rows were rebuilt. The panel follows theme changes and survives being
// moved to another parent with its verdicts and history. GUI thread only; database calls are
// synchronous and never wait for a held database.
class CutReviewPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CutReviewPanel(QWidget* parent = nullptr);
    CutReviewPanel(int recordingId, qint64 durationMs, const QString& videoPath, QWidget* parent = nullptr);
    ~CutReviewPanel() override;

    // The width of a row's verdict column, with every column and in a narrow list.
    static constexpr int kVerdictWidth = 74;
    static constexpr int kCompactVerdictWidth = 60;

    // A decision as a step of the history names it: its id and span.
    struct DecisionRef {
        int id = 0;
        qint64 startMs = 0;
        qint64 endMs = 0;
    };

    // Binds a recording: drops the filter and loads it. Binding another recording also drops the
    // history and closes a standing question (re-analysis, boundary) unanswered; binding the one
    // shown again keeps them (the steps name their decisions), so a host may rebind after every
    // editDecided.
    void setRecording(int recordingId, qint64 durationMs, const QString& videoPath);
    // Reads the bound recording's decisions again, keeping the filter and the history.
    void reload();
    // Writes a whole edit list (every decision of the recording, "keep" rows included) as one
    // step of the history, named `text`; undoing it writes the list from before. False, with no
    // step, nothing emitted and the stored rows as they were, when the list was not stored whole.
    bool pushEditList(const QString& text, const QList<database::CutDecision::Item>& items, qint64 focusMs);

    // The boundary dialog of a row, child of the panel, not yet shown (null for no valid row).
    QDialog* createBoundaryDialog(int row);
    // The question before a re-analysis, child of the panel, not yet shown.
    QMessageBox* createReanalyzeQuestion();

    void setDecisionFilter(const QString& filterTypeKey, bool lowConfidenceOnly);
    void updateFilterOptions();
    void updateStats();
    void updateReviewHint();

    QString decisionTypeLabel(const database::CutDecision& decision) const;
    // The reason as a person reads it: the planner's keys ("silence", "ng:…") in words, any
    // other text as it is.
    static QString reasonText(const database::CutDecision& decision);
    QString detectionMethodLabel(const database::CutDecision& decision) const;
    QString triggerConditionLabel(const database::CutDecision& decision) const;
    QString actualMetricLabel(const database::CutDecision& decision, qint64 lengthMs) const;
    // Strong and soft colour of a type label's tone, from the current palette.
    static std::pair<QString, QString> typeTone(const QString& typeLabel);
    // Whole minutes (not wrapped into hours) and seconds: "62:05"; "00:00" under one second.
    static QString fmtDuration(qint64 ms);
    // A cut's length: as fmtDuration from one second, tenths in seconds below it ("0.6 秒",
    // at least "0.1 秒"), where whole seconds would read 00:00.
    static QString fmtLength(qint64 ms);
    // A cut's start and end: as fmtDuration, with tenths cut down ("00:21.2") when the span is
    // under a second, where whole seconds would hide it.
    static std::pair<QString, QString> fmtSpan(qint64 startMs, qint64 endMs);
    // The six time labels under the timeline: 0/5 to 5/5 of the duration, minutes and seconds.
    static QStringList timelineLabels(qint64 durationMs);
    // White space simplified; beyond 60 UTF-16 units the first 57 and "...".
    static QString elidePlainText(const QString& text);

    // Shows a warning; by default a message box over the panel. Tests answer it without a modal loop.
    std::function<void(const QString& title, const QString& text)> warn;
    // The outcome of a re-analysis, told without a modal box.
    PageNotice* notice() const { return m_notice; }
    // Asks before a re-analysis without waiting: calls `answered` (true for Yes) once, now or
    // later, and returns the question while it stands (null once answered). By default the box of
    // createReanalyzeQuestion, opened window-modal. A question still standing when another
    // recording is bound is withdrawn: its answer is ignored.
    std::function<QDialog*(std::function<void(bool)> answered)> confirmReanalyze;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void editDecided(int recordingId);
    // Verdicts of the recording were stored (the rows stay as they are).
    void verdictsStored(int recordingId);
    void previewSeekRequested(qint64 ms);
    void previewSegmentRequested(qint64 startMs, qint64 endMs);

public slots:
    void onAcceptAll();
    void onRejectAll();
    void onSave();
    void onExportCut();
    void onItemChanged(QListWidgetItem* item);
    void onCurrentRowChanged(int row);
    void onAcceptSelected();
    void onRejectSelected();
    void onTimelineZoomIn();
    void onTimelineZoomOut();
    void onFilterChanged();
    void onReanalyze();
    void onAdjustBoundary();
    void onTranscriptDelete(qint64 startMs, qint64 endMs);
    void onTranscriptRestore(const QList<int>& cutIndices);
    void onTranscriptActivated(qint64 posMs, int cutIndex);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A decision row's height.
    static constexpr int kDecisionRowHeight = 40;
    // The width of the page beside which the list keeps every column next to the detail area.
    static constexpr int kSideBySideWidth = 900;
    // The decision list's least width with every column of its rows.
    static constexpr int kWideListWidth = 620;
    // The panel's height below which it keeps its first decisions in view: the header loses its
    // texts, the figures take one line where they fit and the actions scroll with the page.
    static constexpr int kShortPageHeight = 440;
    void setEveryVerdict(bool accepted, const QString& label);
    // Constructors, wiring, view switch, saved hint and style variants (CutReviewPanel.cpp)
    void connectControls();
    void setTranscriptMode(bool transcript);
    void showSavedHint();
    // Sets a style variant property and restyles the widget when it was styled already.
    static void setVariant(QWidget* widget, const char* name, const QVariant& value);
    // The default warn and confirmReanalyze hooks (CutReviewQuestions.cpp)
    void installQuestionHooks();
    // The style sheet (CutReviewStyle.cpp)
    static QString panelQss();
    // Layout (CutReviewLayout.cpp; the detail area in CutReviewDetailLayout.cpp)
    void setupUi();
    QBoxLayout* buildHeader();
    QFrame* buildMetrics();
    QFrame* buildListPanel();
    QWidget* buildListPage();
    QScrollArea* buildDetailArea();
    QFrame* buildPreviewCard(QWidget* detail);
    void buildSeam(QWidget* detail, QVBoxLayout* detailLayout);
    QFrame* buildTimeline();
    QFrame* buildStrategy();
    QBoxLayout* buildActions();
    static QFrame* makePanel(QWidget* parent, const QString& objectName);
    static QLabel* makeMutedLabel(const QString& text, QWidget* parent);
    static QPushButton* makeButton(const QString& text, const QString& objectName, const QString& tip, QWidget* parent);
    // Fitting to the panel's size (CutReviewFit.cpp)
    void syncDecisionHeaderIndent();
    void fitMainRow();
    // Rows without their type, length and confidence columns, for a narrow page.
    void setCompactRows(bool compact);
    // The short window's layout (see kShortPageHeight), or the full one.
    void setShortPage(bool shortNow);
    static int oneLineWidth(QBoxLayout* row);
    // On a short page, scrolls the page just far enough that the first shown decision is whole
    // in view; done on arrival (revealPending), once the page has its layout.
    void revealFirstRows();
    // The theme follow-up (CutReviewTheme.cpp)
    void restyle();
    void setPanelIcons();
    // Decision rows (CutReviewRows.cpp, where their classes live)
    QListWidget* createDecisionList(QWidget* parent);
    // Gives the rows in view their widgets; rows further down get theirs when they come into view.
    void ensureRowWidgets();
    static void setRowCompact(QWidget* row, bool compact);
    void setRowIcons(QWidget* row);
    void installDecisionRow(int row, QListWidgetItem* item);
    void refreshDecisionItem(int row);
    // The timeline's ties to the panel (CutReviewLayout.cpp; the track is CutReviewTimeline)
    CutReviewTimeline* createTimelineTrack(QWidget* parent);
    void updateTimeline();
    void markTimelineRow(int row);
    // Decisions, verdicts, history, saving (CutReviewDecisions.cpp)
    // Reads the decisions and shows them; with `withSubtitles` also the subtitles, and the
    // transcript is laid out anew (an edit list changes only which words are struck).
    void loadDecisions(bool withSubtitles = true);
    // The timed words of `subtitles`, decoded on the thread pool as soon as they are read; a
    // deletion before they are waits on the event loop for them (runPendingDeletions).
    void decodeTimedWords();
    // Whether the words are decoded (in subtitleWords then); never waits.
    bool timedWordsReady() const;
    void runPendingDeletions();
    // Struck text as a user cut, its edges placed by the decoded words.
    void deleteText(qint64 startMs, qint64 endMs);
    void setItemAccepted(int row, bool accepted);
    bool isAccepted(int row) const;
    int rowOfDecision(int id, qint64 startMs, qint64 endMs) const;
    bool pushVerdicts(const QList<int>& rows, bool accepted, const QString& text);
    QString storeVerdicts(const QList<DecisionRef>& targets, bool accepted);
    bool applyVerdicts(const QList<DecisionRef>& targets, bool accepted, bool written);
    void decide(int row, bool cut);
    void advanceSelection(int delta);
    void requestPreviewOfRow(int row);
    QList<TranscriptCutSpan> transcriptSpans() const;
    QList<database::CutDecision::Item> currentEdlItems() const;
    // Writes the list (unless `written`), reloads, selects the row at focusMs and announces it;
    // false, with refusedStep set and nothing announced, when the list was not stored whole.
    bool applyEdl(const QList<database::CutDecision::Item>& items, qint64 focusMs, bool written = false);
    // Undoes (`back`) or redoes one step; a step whose write was refused stays where it was in
    // the history, and a box says so.
    void stepHistory(bool back);
    bool saveAccepted();
    void forgetGoneDecisions(const QList<std::pair<int, bool>>& verdicts, const QList<int>& goneIds);
    // The writer of verdicts and what the panel tells of verdicts it keeps waiting.
    void setupVerdictWriter();
    void tellVerdictsWaiting();
    // Verdicts still waiting outlive the panel: the writer goes on trying until they are stored.
    void keepWaitingVerdicts();
    // Labels, filter, figures (CutReviewStats.cpp)
    void rebuildFilterChips();
    void applyDecisionFilter();
    bool needsReview(int row) const;
    // "silence", "warning", "danger" or "info": the tone of a type label, for the row's sheet.
    static QString toneKey(const QString& typeLabel);
    // Detail card and seam preview (CutReviewDetail.cpp)
    void updateDetail(int row);
    void updateSeamPreview(int row);
    void setSeamMode(bool afterCut);
    // Re-analysis (CutReviewReanalysis.cpp)
    void ensureCutPlanService();
    // False, after a warning, when the recording's video is gone.
    bool videoPresent();
    void startReanalysis();
    // Closes the standing questions unanswered: the recording they named is no longer bound.
    void withdrawQuestions();
    // Stores the boundary the dialog answered for `named`, found again by its id and span.
    void applyBoundary(const database::CutDecision& named, qint64 startMs, qint64 endMs);
    // The re-analysis, save and export buttons from the service's run and the loaded decisions.
    void syncRunButtons();
    // The re-analysis button's tooltip while another recording's run goes on, naming it.
    QString otherRunTip() const;

    int recordingId = 0;
    qint64 durationMs = 0;
    QString videoPath;
    bool updatingRows = false;
    QList<database::CutDecision> decisions;
    QLabel* sourceDurationLabel = nullptr;
    QLabel* finalDurationLabel = nullptr;
    QLabel* compressionLabel = nullptr;
    QLabel* pendingLabel = nullptr;
    CutReviewTimeline* timelineTrack = nullptr;
    QScrollArea* timelineScroll = nullptr;
    QLabel* zoomLabel = nullptr;
    QLabel* previewBadge = nullptr;
    QLabel* previewRange = nullptr;
    QLabel* previewAction = nullptr;
    QLabel* previewSource = nullptr;
    QLabel* detailTitle = nullptr;
    QLabel* detailMeta = nullptr;
    QLabel* detailMetric = nullptr;
    QLabel* detailReason = nullptr;
    QLabel* seamBefore = nullptr;
    QLabel* seamMark = nullptr;
    QLabel* seamAfter = nullptr;
    QPushButton* seamAfterModeButton = nullptr;
    QPushButton* seamOriginalModeButton = nullptr;
    bool seamMode = true;
    QList<database::Subtitle> subtitles;
    bool subtitleWordsPending = false;
    int subtitleWordsGeneration = 0;
    QList<services::cut::WordSpan> subtitleWords;
    struct PendingDeletion {
        int recordingId = 0;
        qint64 startMs = 0;
        qint64 endMs = 0;
    };
    QList<PendingDeletion> pendingDeletions;
    QLabel* filterCountLabel = nullptr;
    QLabel* reviewHintLabel = nullptr;
    QWidget* filterChipBar = nullptr;
    QString filterTypeKey;
    bool lowConfidenceOnly = false;
    QCheckBox* showAcceptedCheck = nullptr;
    QCheckBox* showRejectedCheck = nullptr;
    QSlider* silenceThresholdSlider = nullptr;
    QSlider* minDurationSlider = nullptr;
    QSlider* confidenceSlider = nullptr;
    QListWidget* decisionList = nullptr;
    QScrollArea* bodyScroll = nullptr;
    QBoxLayout* mainRow = nullptr;
    QBoxLayout* headerRow = nullptr;
    QBoxLayout* metricsRow = nullptr;
    QBoxLayout* strategyRow = nullptr;
    QBoxLayout* filterRow = nullptr;
    // The verdicts for all and the history with saving: one line, or one group over the other.
    QBoxLayout* actionsRow = nullptr;
    QHBoxLayout* verdictActions = nullptr;
    QHBoxLayout* historyActions = nullptr;
    QLayout* listPanelLayout = nullptr;
    bool compactRows = false;
    bool shortPage = false;
    bool revealPending = false;
    bool revealing = false;
    QVBoxLayout* bodyLayout = nullptr;
    QWidget* actionsHost = nullptr;
    QWidget* headerTexts = nullptr;
    QScrollArea* detailScroll = nullptr;
    QStackedWidget* listStack = nullptr;
    TranscriptCutView* transcriptView = nullptr;
    QPushButton* viewListButton = nullptr;
    QPushButton* viewTranscriptButton = nullptr;
    QPushButton* acceptAllButton = nullptr;
    QPushButton* rejectAllButton = nullptr;
    QPushButton* acceptSelectedButton = nullptr;
    QPushButton* rejectSelectedButton = nullptr;
    QPushButton* adjustBoundaryButton = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* redoButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* reanalyzeButton = nullptr;
    QPushButton* previewSegmentButton = nullptr;
    QPushButton* saveButton = nullptr;
    QLabel* savedHintLabel = nullptr;
    QUndoStack* undoStack = nullptr;
    services::cut::CutPlanService* cutPlanService = nullptr;
    // The recording whose re-analysis the service runs (0: none started).
    int reanalysisRecordingId = 0;
    // The re-analysis question while it stands: its number (a withdrawn one's answer is ignored)
    // and its box, when it has one.
    bool reanalyzeAsking = false;
    quint64 reanalyzeAsked = 0;
    QPointer<QDialog> reanalyzeQuestion;
    // The boundary dialog while it stands.
    QPointer<QDialog> boundaryDialog;
    PageNotice* m_notice = nullptr;
    VerdictWriter* verdictWriter = nullptr;
    // Set while a group of verdicts changes at once: the figures are refreshed once at its end.
    int holdStats = 0;
    // Set by a history step whose edit list the database refused.
    bool refusedStep = false;
};

} // namespace orvanta
