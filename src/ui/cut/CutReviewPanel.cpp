// The cut review panel's making: its constructors, every control connected to what it does, the
// view switch between the list and the transcript, the saved hint, and the style variants the
// panel's parts are drawn by.
#include "ui/cut/CutReviewPanel.h"

#include "ui/kit/PageNotice.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUndoStack>

namespace orvanta
{

CutReviewPanel::CutReviewPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cutEditorDialog"));
    installQuestionHooks();
    undoStack = new QUndoStack(this);
    setupUi();
    m_notice = new PageNotice(QStringLiteral("cutEditorNotice"), this);
    setupVerdictWriter();
    loadDecisions();
}

CutReviewPanel::CutReviewPanel(int recordingId, qint64 durationMs, const QString& videoPath, QWidget* parent)
    : CutReviewPanel(parent)
{
    setRecording(recordingId, durationMs, videoPath);
}

CutReviewPanel::~CutReviewPanel()
{
    // The undo stack is a child, deleted after this panel's own part is gone; clearing itself it
    // still reports canUndoChanged, which must not reach the lambdas bound to this panel.
    undoStack->disconnect(this);
    keepWaitingVerdicts();
}

// Every control to what it does, the history to its buttons and keys.
void CutReviewPanel::connectControls()
{
    connect(exportButton, &QPushButton::clicked, this, &CutReviewPanel::onExportCut);
    // The two-way switches act on their checked state, so a screen reader's toggle acts as a click.
    const auto exclusivePair = [this](QPushButton* a, QPushButton* b) {
        auto* group = new QButtonGroup(this);
        group->addButton(a);
        group->addButton(b);
    };
    exclusivePair(viewListButton, viewTranscriptButton);
    exclusivePair(seamAfterModeButton, seamOriginalModeButton);
    connect(viewListButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            setTranscriptMode(false);
    });
    connect(viewTranscriptButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            setTranscriptMode(true);
    });
    connect(showAcceptedCheck, &QCheckBox::toggled, this, &CutReviewPanel::onFilterChanged);
    connect(showRejectedCheck, &QCheckBox::toggled, this, &CutReviewPanel::onFilterChanged);
    connect(decisionList, &QListWidget::itemChanged, this, &CutReviewPanel::onItemChanged);
    connect(decisionList, &QListWidget::currentRowChanged, this, &CutReviewPanel::onCurrentRowChanged);
    connect(
        previewSegmentButton, &QPushButton::clicked, this, [this] { requestPreviewOfRow(decisionList->currentRow()); });
    connect(seamAfterModeButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            setSeamMode(true);
    });
    connect(seamOriginalModeButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            setSeamMode(false);
    });
    connect(transcriptView, &TranscriptCutView::deleteRequested, this, &CutReviewPanel::onTranscriptDelete);
    connect(transcriptView, &TranscriptCutView::restoreRequested, this, &CutReviewPanel::onTranscriptRestore);
    connect(transcriptView, &TranscriptCutView::activated, this, &CutReviewPanel::onTranscriptActivated);
    connect(adjustBoundaryButton, &QPushButton::clicked, this, &CutReviewPanel::onAdjustBoundary);
    connect(reanalyzeButton, &QPushButton::clicked, this, &CutReviewPanel::onReanalyze);
    connect(acceptSelectedButton, &QPushButton::clicked, this, &CutReviewPanel::onAcceptSelected);
    connect(rejectSelectedButton, &QPushButton::clicked, this, &CutReviewPanel::onRejectSelected);
    connect(acceptAllButton, &QPushButton::clicked, this, &CutReviewPanel::onAcceptAll);
    connect(rejectAllButton, &QPushButton::clicked, this, &CutReviewPanel::onRejectAll);
    connect(undoButton, &QPushButton::clicked, this, [this] { stepHistory(true); });
    connect(redoButton, &QPushButton::clicked, this, [this] { stepHistory(false); });
    connect(undoStack, &QUndoStack::canUndoChanged, this, [this](bool can) {
        undoButton->setEnabled(can);
        undoButton->setToolTip(can ? tr("撤销上一项剪辑审核操作") : tr("暂无可撤销的审核操作"));
    });
    connect(undoStack, &QUndoStack::canRedoChanged, this, [this](bool can) {
        redoButton->setEnabled(can);
        redoButton->setToolTip(can ? tr("重做上一项被撤销的审核操作") : tr("暂无可重做的审核操作"));
    });
    connect(saveButton, &QPushButton::clicked, this, &CutReviewPanel::onSave);
    // The review hint names Ctrl+Z; the usual redo keys go with it.
    const auto bindKey = [this](const QKeySequence& keys, bool back) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, back] { stepHistory(back); });
    };
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_Z), true);
    bindKey(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), false);
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_Y), false);
}

void CutReviewPanel::setTranscriptMode(bool transcript)
{
    if (listStack)
        listStack->setCurrentIndex(transcript ? 1 : 0);
    viewListButton->setChecked(!transcript);
    viewTranscriptButton->setChecked(transcript);
    setVariant(viewListButton, "active", !transcript);
    setVariant(viewTranscriptButton, "active", transcript);
}

void CutReviewPanel::showSavedHint()
{
    if (!savedHintLabel)
        return;
    savedHintLabel->setText(tr("已保存"));
    QTimer::singleShot(2500, Qt::CoarseTimer, savedHintLabel, [label = savedHintLabel] { label->clear(); });
}

void CutReviewPanel::setVariant(QWidget* widget, const char* name, const QVariant& value)
{
    if (!widget || widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

} // namespace orvanta
