// The cut review panel's widget tree and its sheet, and the operations on the layout: the view
// switch, the saved hint, the list header's alignment with the rows and the theme follow-up.
#include "ui/cut/CutReviewPanel.h"

#include "ui/kit/ElidingLabel.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/MessageNotice.h"
#include "ui/kit/PageNotice.h"
#include "ui/kit/UiStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

namespace
{

QFrame* makePanel(QWidget* parent, const QString& objectName)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setProperty("cutPanel", true);
    return frame;
}

// Colour and size come from the panel's sheet, by object name.
QLabel* makeMetricLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    return label;
}

QLabel* makeMutedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("muted", true);
    return label;
}

QLabel* plainLabel(const QString& objectName, QWidget* parent, bool wrap = false)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

QPushButton* makeButton(const QString& text, const QString& objectName, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setToolTip(tip);
    return button;
}

QString panelQss()
{
    const Palette& p = UiStyle::palette();
    QString qss = QStringLiteral(
        "QWidget#cutEditorDialog { background:%canvas%; color:%ink%; }"
        "QLabel { background:transparent; border:none; }"
        "QLabel[muted=\"true\"] { color:%muted%; }"
        "QFrame[cutPanel=\"true\"] { background:%surface%; border:1px solid %border%; border-radius:8px; }"
        "QListWidget { background:%surface%; border:1px solid %border%; border-radius:8px; padding:6px; outline:0; }"
        "QListWidget::item { border-bottom:1px solid %border%; padding:0px; border-left:3px solid transparent; }"
        "QListWidget::item:selected { background:%primarySoft%; color:%ink%; border-left:3px solid %primary%; }"
        "QPushButton { background:%surface2%; color:%ink%; border:1px solid %borderStrong%; border-radius:6px; "
        "padding:7px 12px; }"
        "QPushButton:hover { border-color:%primary%; background:%primarySoft%; }"
        "QPushButton:disabled { color:%faint%; border-color:%border%; }"
        "QSlider::groove:horizontal { height:4px; background:%border%; border-radius:2px; }"
        "QSlider::sub-page:horizontal { background:%primary%; border-radius:2px; }"
        "QSlider::handle:horizontal { background:%primary%; width:14px; margin:-5px 0; border-radius:7px; }"
        "QSlider::handle:horizontal:hover { background:%primaryStrong%; }"
        "QDialogButtonBox QPushButton { min-width:80px; }"
        // header and metrics
        "QLabel#cutEditorTitle { color:%ink%; font-size:20px; font-weight:700; }"
        "QLabel#cutEditorDescription { color:%muted%; }"
        "QPushButton#cutEditorExportButton { color:%onBrand%; border:none; font-weight:400; padding:9px 12px; "
        "border-radius:8px; background:qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %primary%, stop:1 %info%); }"
        "QPushButton#cutEditorExportButton:hover { background:qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 %primaryStrong%, stop:1 %info%); }"
        "QLabel#cutEditorOriginalCaption, QLabel#cutEditorFinalCaption, QLabel#cutEditorMetricCaption "
        "{ color:%muted%; font-size:12px; font-weight:700; }"
        "QLabel#cutEditorMetricArrow { color:%faint%; font-size:16px; }"
        "QLabel#cutEditorOriginalDuration { color:%ink%; font-size:20px; font-weight:700; font-family:monospace; }"
        "QLabel#cutEditorFinalDuration { color:%success%; font-size:20px; font-weight:700; font-family:monospace; }"
        "QLabel#cutEditorCompression { color:%primary%; font-size:13px; font-weight:700; font-family:monospace; }"
        "QLabel#cutEditorPendingDecisions { color:%danger%; font-size:13px; font-weight:700; font-family:monospace; }"
        "QFrame#cutEditorCompressionStat, QFrame#cutEditorPendingStat { background:%surface2%; "
        "border:1px solid %border%; border-radius:8px; }"
        // list page
        "QStackedWidget#cutEditorListStack, QWidget#cutEditorListPage, QWidget#cutEditorFilterChipBar "
        "{ background:transparent; }"
        "QCheckBox#cutEditorShowAcceptedCheck, QCheckBox#cutEditorShowRejectedCheck { background:transparent; "
        "color:%muted%; border:1px solid %borderStrong%; border-radius:11px; padding:3px 11px; font-size:12px; "
        "spacing:0px; }"
        "QCheckBox#cutEditorShowAcceptedCheck::indicator, QCheckBox#cutEditorShowRejectedCheck::indicator "
        "{ width:0px; height:0px; image:none; }"
        "QCheckBox#cutEditorShowAcceptedCheck:hover, QCheckBox#cutEditorShowRejectedCheck:hover "
        "{ color:%primary%; border-color:%primary%; }"
        "QCheckBox#cutEditorShowAcceptedCheck:checked, QCheckBox#cutEditorShowRejectedCheck:checked "
        "{ background:%primarySoft%; color:%primary%; border-color:%primary%; }"
        "QPushButton#cutEditorFilterChip { background:transparent; color:%muted%; border:1px solid %borderStrong%; "
        "border-radius:11px; padding:3px 11px; font-size:12px; font-weight:400; }"
        "QPushButton#cutEditorFilterChip:hover { color:%primary%; border-color:%primary%; background:transparent; }"
        "QPushButton#cutEditorFilterChip[tone=\"warning\"]:hover { color:%warning%; border-color:%warning%; }"
        "QPushButton#cutEditorFilterChip:checked { background:%primarySoft%; color:%primary%; "
        "border-color:%primary%; font-weight:700; }"
        "QPushButton#cutEditorFilterChip[tone=\"warning\"]:checked { background:%warningSoft%; color:%warning%; "
        "border-color:%warning%; }"
        "QLabel#cutEditorFilterCount { color:%muted%; }"
        "QLabel#cutEditorReviewHint { color:%muted%; font-size:12px; }"
        "QFrame#cutEditorListHeader { background:%surface2%; border:none; border-bottom:1px solid %border%; "
        "border-radius:0px; }"
        "QFrame#cutEditorListHeader QLabel { color:%muted%; font-size:12px; font-weight:700; }"
        "QPushButton[viewSwitch=\"true\"] { background:transparent; color:%muted%; border:1px solid %borderStrong%; "
        "border-radius:6px; padding:3px 12px; font-size:12px; }"
        "QPushButton[viewSwitch=\"true\"]:hover { color:%primary%; border-color:%primary%; }"
        "QPushButton[viewSwitch=\"true\"][active=\"true\"] { background:%primarySoft%; color:%primary%; "
        "border:1px solid %primary%; }"
        // decision rows
        "QWidget#cutDecisionRow, QWidget#cutDecisionTypeCell { background:transparent; }"
        "QFrame#cutDecisionSegment { border:1px solid %borderStrong%; border-radius:6px; background:transparent; }"
        "QLabel#cutDecisionRange { color:%ink%; font-family:monospace; font-size:12px; }"
        "QLabel#cutDecisionRange[accepted=\"false\"] { color:%faint%; text-decoration:line-through; }"
        "QLabel#cutDecisionDuration { color:%danger%; font-family:monospace; font-size:12px; font-weight:700; }"
        "QLabel#cutDecisionDuration[accepted=\"false\"] { color:%faint%; }"
        "QLabel#cutDecisionReason { color:%muted%; font-size:12px; }"
        "QLabel#cutDecisionConfidence { color:%faint%; font-family:monospace; font-size:12px; font-weight:700; }"
        "QLabel#cutDecisionConfidence[level=\"high\"] { color:%success%; }"
        "QLabel#cutDecisionConfidence[level=\"mid\"] { color:%warning%; }"
        "QLabel#cutDecisionType { border-radius:9px; padding:2px 8px; font-size:12px; font-weight:700; "
        "color:%info%; background:%infoSoft%; }"
        "QLabel#cutDecisionType[tone=\"warning\"] { color:%warning%; background:%warningSoft%; }"
        "QLabel#cutDecisionType[tone=\"danger\"] { color:%danger%; background:%dangerSoft%; }"
        "QLabel#cutDecisionType[tone=\"silence\"] { color:%info%; background:%accentSoft%; }"
        "QPushButton#cutDecisionCutButton, QPushButton#cutDecisionKeepButton { background:transparent; "
        "color:%muted%; border:0px; border-radius:0px; padding:3px 6px; font-size:12px; font-weight:700; }"
        "QPushButton#cutDecisionCutButton:hover, QPushButton#cutDecisionKeepButton:hover { color:%ink%; "
        "background:transparent; }"
        "QPushButton#cutDecisionCutButton[on=\"true\"] { background:%danger%; color:%onBrand%; }"
        "QPushButton#cutDecisionKeepButton[on=\"true\"] { background:%success%; color:%onBrand%; }"
        "QPushButton#cutDecisionPlayButton { background:transparent; border:none; border-radius:6px; padding:0px; }"
        "QPushButton#cutDecisionPlayButton:hover { background:%surface2%; }"
        // detail area
        "QScrollArea#cutEditorBodyScroll { background:transparent; border:none; }"
        "QWidget#cutEditorBody, QWidget#cutEditorActions, QWidget#cutEditorHeaderTexts { background:transparent; }"
        "QScrollArea#cutEditorDetailScroll { background:transparent; border:none; }"
        "QScrollArea#cutEditorDetailScroll > QWidget > QWidget { background:transparent; }"
        "QScrollArea#cutEditorDetailScroll QScrollBar:vertical { width:8px; background:%surface%; margin:0px; }"
        "QScrollArea#cutEditorDetailScroll QScrollBar::handle:vertical { background:%scrollThumb%; "
        "border-radius:4px; min-height:24px; }"
        "QScrollArea#cutEditorDetailScroll QScrollBar::add-line:vertical, "
        "QScrollArea#cutEditorDetailScroll QScrollBar::sub-line:vertical { height:0px; }"
        "QFrame#cutEditorPreviewCard { background:%canvas%; border:1px solid %border%; border-radius:6px; }"
        "QLabel#cutEditorPreviewBadge { color:%onBrand%; background:%warning%; border-radius:12px; padding:4px 8px; "
        "font-size:12px; font-weight:400; }"
        "QLabel#cutEditorPreviewBadge[verdict=\"cut\"] { background:%danger%; }"
        "QLabel#cutEditorPreviewBadge[verdict=\"keep\"] { background:%muted%; }"
        "QLabel#cutEditorPreviewRange { color:%ink%; font-size:24px; font-weight:400; font-family:monospace; }"
        "QLabel#cutEditorPreviewAction { color:%muted%; }"
        "QLabel#cutEditorPreviewSource { color:%faint%; font-size:12px; }"
        "QPushButton#cutEditorPreviewSegmentButton { background:%primarySoft%; color:%primary%; "
        "border:1px solid %primary%; }"
        "QWidget#cutEditorSeamHead { background:transparent; }"
        "QPushButton[seamMode=\"true\"] { background:transparent; color:%muted%; border:1px solid %borderStrong%; "
        "border-radius:6px; padding:2px 9px; font-size:12px; }"
        "QPushButton[seamMode=\"true\"]:hover { color:%primary%; border-color:%primary%; }"
        "QPushButton[seamMode=\"true\"][active=\"true\"] { background:%primarySoft%; color:%primary%; "
        "border:1px solid %primary%; font-weight:700; }"
        "QFrame#cutEditorSeam { background:%canvas%; border:1px solid %border%; border-radius:6px; }"
        "QLabel#cutEditorSeamBefore, QLabel#cutEditorSeamAfter { color:%muted%; font-size:12px; }"
        "QLabel#cutEditorDetailTitle { color:%danger%; font-size:16px; font-weight:400; }"
        "QLabel#cutEditorDetailMeta { color:%muted%; background:%surface2%; border:1px solid %border%; "
        "border-radius:6px; padding:10px; font-family:monospace; }"
        "QLabel#cutEditorDetailMetric { color:%muted%; background:%canvas%; border:1px solid %border%; "
        "border-radius:6px; padding:10px; font-family:monospace; }"
        "QLabel#cutEditorDetailReason { color:%muted%; background:%canvas%; border:1px solid %border%; "
        "border-radius:6px; padding:10px; }"
        "QPushButton#cutEditorAcceptSelectedButton { background:%successSoft%; color:%success%; "
        "border:1px solid %success%; }"
        "QPushButton#cutEditorAdjustBoundaryButton { background:transparent; color:%muted%; "
        "border:1px dashed %borderStrong%; }"
        // timeline, strategy, actions
        "QLabel#cutEditorTimelineHeader { color:%muted%; font-size:12px; }"
        "QPushButton#cutEditorTimelineZoomOutButton, QPushButton#cutEditorTimelineZoomInButton "
        "{ background:transparent; border:1px solid %border%; border-radius:8px; padding:0px; }"
        "QPushButton#cutEditorTimelineZoomOutButton:hover, QPushButton#cutEditorTimelineZoomInButton:hover "
        "{ background:%surface2%; }"
        "QLabel#cutEditorTimelineZoomLabel { color:%muted%; font-size:12px; }"
        "QScrollArea#cutEditorTimelineScroll { background:transparent; border:none; }"
        "QScrollArea#cutEditorTimelineScroll > QWidget > QWidget { background:transparent; }"
        "QScrollArea#cutEditorTimelineScroll QScrollBar:horizontal { height:8px; background:%surface2%; margin:0px; }"
        "QScrollArea#cutEditorTimelineScroll QScrollBar::handle:horizontal { background:%scrollThumb%; "
        "border-radius:4px; min-width:24px; }"
        "QScrollArea#cutEditorTimelineScroll QScrollBar::add-line:horizontal, "
        "QScrollArea#cutEditorTimelineScroll QScrollBar::sub-line:horizontal { width:0px; }"
        "QLabel#cutEditorStrategyTitle { color:%muted%; font-size:12px; font-weight:400; }"
        "QLabel#cutEditorStrategyValue { color:%ink%; font-family:monospace; font-size:12px; }"
        "QLabel#cutEditorSavedHint { color:%success%; font-size:12px; }");
    replacePaletteTokens(qss, p, p.primary, p.primaryStrong);
    return qss;
}

} // namespace

CutReviewPanel::CutReviewPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cutEditorDialog"));
    warn = [this](const QString& title, const QString& text) { openMessageNotice(this, QMessageBox::Warning, title, text); };
    confirmReanalyze = [this](std::function<void(bool)> answered) -> QDialog* {
        QMessageBox* box = createReanalyzeQuestion();
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QDialog::finished, this,
            [box, answered] { answered(box->clickedButton() == box->button(QMessageBox::Yes)); });
        box->open();
        return box;
    };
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

void CutReviewPanel::setupUi()
{
    setAttribute(Qt::WA_StyledBackground);
    UiStyle::bindStyleSheet(this, panelQss);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 12);
    root->setSpacing(12);
    // What does not fit the panel's height scrolls, the actions stay in view: a short window
    // never squeezes the list or a text below what it needs.
    bodyScroll = new QScrollArea(this);
    bodyScroll->setObjectName(QStringLiteral("cutEditorBodyScroll"));
    bodyScroll->setWidgetResizable(true);
    bodyScroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(bodyScroll);
    body->setObjectName(QStringLiteral("cutEditorBody"));
    bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(12);
    bodyLayout->addLayout(buildHeader());
    bodyLayout->addWidget(buildMetrics());
    mainRow = new QBoxLayout(QBoxLayout::LeftToRight);
    mainRow->setSpacing(12);
    mainRow->addWidget(buildListPanel(), 1);
    mainRow->addWidget(buildDetailArea());
    bodyLayout->addLayout(mainRow, 1);
    bodyLayout->addWidget(buildTimeline());
    bodyLayout->addWidget(buildStrategy());
    bodyScroll->setWidget(body);
    body->installEventFilter(this);
    // Once the page moves otherwise (the wheel, the bar, a focused control), it stays where it is.
    connect(bodyScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!revealing)
            revealPending = false;
    });
    root->addWidget(bodyScroll, 1);
    // The actions keep their size: in a window too narrow for one line the history and saving go
    // under the verdicts (fitMainRow).
    actionsHost = new QWidget(this);
    actionsHost->setObjectName(QStringLiteral("cutEditorActions"));
    QBoxLayout* actions = buildActions();
    actions->setContentsMargins(0, 0, 0, 0);
    actionsHost->setLayout(actions);
    // Its least width is that of its widest line once stacked (fitMainRow), not of one line.
    actionsHost->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    root->addWidget(actionsHost);
    connectControls();

    UiStyle::onThemeChanged(this, [this] { restyle(); });
    setPanelIcons();
    setSeamMode(true);
    setTranscriptMode(false);
}

// The title, what a verdict means, and the export button.
QBoxLayout* CutReviewPanel::buildHeader()
{
    auto* header = new QBoxLayout(QBoxLayout::LeftToRight);
    headerRow = header;
    header->setSpacing(12);
    // The switch between the decision list and the transcript, beside the title where it takes
    // no line of its own.
    auto* viewSwitch = new QHBoxLayout();
    viewSwitch->setSpacing(6);
    viewListButton
        = makeButton(tr("剪辑点"), QStringLiteral("cutEditorViewListButton"), tr("逐条审核 AI 生成的剪辑点"), this);
    viewTranscriptButton = makeButton(
        tr("文稿"), QStringLiteral("cutEditorViewTranscriptButton"), tr("在文字上选中要删的话，直接剪掉对应的视频"), this);
    for (QPushButton* button : { viewListButton, viewTranscriptButton }) {
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("viewSwitch", true);
        viewSwitch->addWidget(button, 0, Qt::AlignVCenter);
    }
    // The title and what a verdict means; a short page goes without them (setShortPage).
    headerTexts = new QWidget(this);
    headerTexts->setObjectName(QStringLiteral("cutEditorHeaderTexts"));
    auto* titles = new QVBoxLayout(headerTexts);
    titles->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("AI 剪辑审核"), headerTexts);
    title->setObjectName(QStringLiteral("cutEditorTitle"));
    auto* description = new QLabel(tr("勾选 = 接受剪切，取消 = 保留原片；保存和导出均不会覆盖原视频。"), headerTexts);
    description->setObjectName(QStringLiteral("cutEditorDescription"));
    description->setWordWrap(true);
    description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(title);
    titles->addWidget(description);
    header->addWidget(headerTexts, 1);
    header->addLayout(viewSwitch, 0);
    exportButton = makeButton(tr("保存并导出剪后视频..."), QStringLiteral("cutEditorExportButton"),
        tr("保存审核结果，并导出剪除已接受片段的新视频"), this);
    exportButton->setMinimumWidth(0);
    header->addWidget(exportButton);
    return header;
}

// Source and final length, compression and the decisions still to review.
QFrame* CutReviewPanel::buildMetrics()
{
    QFrame* metrics = makePanel(this, QStringLiteral("cutEditorMetricsPanel"));
    // The lengths and the two chips: side by side, or the chips under the lengths when narrow.
    metricsRow = new QBoxLayout(QBoxLayout::LeftToRight, metrics);
    metricsRow->setContentsMargins(16, 8, 16, 8);
    metricsRow->setSpacing(8);
    auto* metricsLayout = new QHBoxLayout();
    metricsLayout->setSpacing(8);
    auto* chipsLayout = new QHBoxLayout();
    chipsLayout->setSpacing(8);
    // The chips take the room the lengths leave, starting right after them.
    metricsRow->addLayout(metricsLayout, 0);
    metricsRow->addLayout(chipsLayout, 1);
    auto* originalCaption = new QLabel(tr("原片"), metrics);
    originalCaption->setObjectName(QStringLiteral("cutEditorOriginalCaption"));
    metricsLayout->addWidget(originalCaption);
    sourceDurationLabel = makeMetricLabel(metrics, QStringLiteral("cutEditorOriginalDuration"));
    metricsLayout->addWidget(sourceDurationLabel);
    auto* arrow = new QLabel(QStringLiteral("→"), metrics);
    arrow->setObjectName(QStringLiteral("cutEditorMetricArrow"));
    metricsLayout->addWidget(arrow);
    auto* finalCaption = new QLabel(tr("成片"), metrics);
    finalCaption->setObjectName(QStringLiteral("cutEditorFinalCaption"));
    metricsLayout->addWidget(finalCaption);
    finalDurationLabel = makeMetricLabel(metrics, QStringLiteral("cutEditorFinalDuration"));
    metricsLayout->addWidget(finalDurationLabel);
    metricsLayout->addStretch(1);
    const auto chip = [&](const QString& caption, const QString& objectName, QLabel* value) {
        auto* frame = new QFrame(metrics);
        frame->setObjectName(objectName);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* chipLayout = new QHBoxLayout(frame);
        chipLayout->setContentsMargins(10, 4, 10, 4);
        chipLayout->setSpacing(6);
        auto* captionLabel = new QLabel(caption, frame);
        captionLabel->setObjectName(QStringLiteral("cutEditorMetricCaption"));
        chipLayout->addWidget(captionLabel);
        value->setParent(frame);
        chipLayout->addWidget(value);
        chipsLayout->addWidget(frame);
    };
    compressionLabel = makeMetricLabel(metrics, QStringLiteral("cutEditorCompression"));
    chip(tr("压缩"), QStringLiteral("cutEditorCompressionStat"), compressionLabel);
    pendingLabel = makeMetricLabel(metrics, QStringLiteral("cutEditorPendingDecisions"));
    chip(tr("待审"), QStringLiteral("cutEditorPendingStat"), pendingLabel);
    chipsLayout->addStretch(1);
    return metrics;
}

// The view switch over the decision list and the transcript.
QFrame* CutReviewPanel::buildListPanel()
{
    QFrame* listPanel = makePanel(this, QStringLiteral("cutEditorListPanel"));
    auto* listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(10, 10, 10, 10);
    listPanelLayout = listLayout;
    listLayout->setSpacing(8);
    listStack = new QStackedWidget(listPanel);
    listStack->setObjectName(QStringLiteral("cutEditorListStack"));
    listStack->addWidget(buildListPage());
    transcriptView = new TranscriptCutView(listStack);
    listStack->addWidget(transcriptView);
    listLayout->addWidget(listStack, 1);
    return listPanel;
}

// The filters, the review hint, the column header and the decision list.
QWidget* CutReviewPanel::buildListPage()
{
    auto* listPage = new QWidget(listStack);
    listPage->setObjectName(QStringLiteral("cutEditorListPage"));
    auto* pageLayout = new QVBoxLayout(listPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(8);
    // The chips keep their size; more of them than the line holds go on to the next line.
    filterChipBar = new QWidget(listPage);
    filterChipBar->setObjectName(QStringLiteral("cutEditorFilterChipBar"));
    auto* chipLayout = new FlowLayout(filterChipBar, 6);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(filterChipBar);
    // The hint beside the state filters, or above them when narrow.
    filterRow = new QBoxLayout(QBoxLayout::LeftToRight);
    filterRow->setSpacing(6);
    auto* stateRow = new QHBoxLayout();
    stateRow->setSpacing(6);
    reviewHintLabel = new QLabel(listPage);
    reviewHintLabel->setObjectName(QStringLiteral("cutEditorReviewHint"));
    reviewHintLabel->setTextFormat(Qt::RichText);
    reviewHintLabel->setWordWrap(true);
    filterRow->addWidget(reviewHintLabel, 1);
    showAcceptedCheck = new QCheckBox(tr("已接受"), listPage);
    showAcceptedCheck->setObjectName(QStringLiteral("cutEditorShowAcceptedCheck"));
    showAcceptedCheck->setToolTip(tr("显示已接受（将剪除）的决策；点一下隐藏"));
    showRejectedCheck = new QCheckBox(tr("已拒绝"), listPage);
    showRejectedCheck->setObjectName(QStringLiteral("cutEditorShowRejectedCheck"));
    showRejectedCheck->setToolTip(tr("显示已拒绝（保留原片）的决策；点一下隐藏"));
    for (QCheckBox* check : { showAcceptedCheck, showRejectedCheck }) {
        check->setChecked(true);
        check->setCursor(Qt::PointingHandCursor);
        stateRow->addWidget(check);
    }
    filterCountLabel = makeMutedLabel(QString(), listPage);
    filterCountLabel->setObjectName(QStringLiteral("cutEditorFilterCount"));
    stateRow->addStretch(1);
    stateRow->addWidget(filterCountLabel);
    filterRow->addLayout(stateRow);
    pageLayout->addLayout(filterRow);

    auto* listHeader = new QFrame(listPage);
    listHeader->setObjectName(QStringLiteral("cutEditorListHeader"));
    listHeader->setFrameShape(QFrame::NoFrame);
    auto* headerLayout = new QHBoxLayout(listHeader);
    headerLayout->setContentsMargins(16, 6, 16, 6);
    headerLayout->setSpacing(10);
    const QList<std::pair<QString, int>> columns { { tr("决定"), kVerdictWidth }, { tr("时间段"), 132 }, { tr("类型"), 92 },
        { tr("时长"), 56 }, { tr("理由"), 0 }, { tr("置信"), 46 }, { QString(), 28 } };
    for (const auto& [text, width] : columns) {
        auto* label = new QLabel(text, listHeader);
        // The type, length, confidence and play columns go when the list is narrow (setCompactRows).
        label->setProperty("wideOnly", text == tr("类型") || text == tr("时长") || text == tr("置信") || text.isEmpty());
        if (width >= 1) {
            label->setFixedWidth(width);
            headerLayout->addWidget(label);
        } else {
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            headerLayout->addWidget(label, 1);
        }
        if (text == tr("置信"))
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    pageLayout->addWidget(listHeader);
    decisionList = createDecisionList(listPage);
    decisionList->setObjectName(QStringLiteral("cutEditorDecisionList"));
    decisionList->installEventFilter(this);
    // However short the window, three rows stay in view.
    decisionList->setMinimumHeight(3 * kDecisionRowHeight + 2 * 6 + 2 * decisionList->frameWidth() + 2);
    // Every column of a row, a little of the reason, the list's padding and scroll bar; narrower,
    // the rows keep their verdict, span, reason and play button (setCompactRows).
    decisionList->setMinimumWidth(kWideListWidth);
    pageLayout->addWidget(decisionList, 1);
    return listPage;
}

// The current decision: its preview card, the seam, its facts and the verdict buttons.
QScrollArea* CutReviewPanel::buildDetailArea()
{
    detailScroll = new QScrollArea(this);
    detailScroll->setObjectName(QStringLiteral("cutEditorDetailScroll"));
    detailScroll->setWidgetResizable(true);
    detailScroll->setMinimumWidth(260);
    detailScroll->setMaximumWidth(320);
    detailScroll->setFrameShape(QFrame::NoFrame);
    detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFrame* detail = makePanel(detailScroll, QStringLiteral("cutEditorDetailPanel"));
    detail->setMinimumWidth(240);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(16, 16, 16, 16);
    detailLayout->setSpacing(12);
    detailLayout->addWidget(buildPreviewCard(detail));
    previewSegmentButton = makeButton(
        tr("试听此段"), QStringLiteral("cutEditorPreviewSegmentButton"), tr("在左侧预览里播放这一段（空格）"), detail);
    previewSegmentButton->setIconSize(QSize(15, 15));
    detailLayout->addWidget(previewSegmentButton);
    buildSeam(detail, detailLayout);
    detailLayout->addWidget(makeMutedLabel(tr("当前选中决策"), detail));
    detailTitle = plainLabel(QStringLiteral("cutEditorDetailTitle"), detail, true);
    detailLayout->addWidget(detailTitle);
    detailMeta = plainLabel(QStringLiteral("cutEditorDetailMeta"), detail, true);
    detailLayout->addWidget(detailMeta);
    detailLayout->addWidget(makeMutedLabel(tr("检测指标"), detail));
    detailMetric = plainLabel(QStringLiteral("cutEditorDetailMetric"), detail, true);
    detailLayout->addWidget(detailMetric);
    detailLayout->addWidget(makeMutedLabel(tr("AI 理由"), detail));
    detailReason = plainLabel(QStringLiteral("cutEditorDetailReason"), detail, true);
    detailLayout->addWidget(detailReason);
    detailLayout->addStretch(1);
    acceptSelectedButton = makeButton(tr("接受此剪切"), QStringLiteral("cutEditorAcceptSelectedButton"),
        tr("接受当前选中的剪辑建议，导出时剪除该片段"), detail);
    rejectSelectedButton = makeButton(tr("拒绝此剪切"), QStringLiteral("cutEditorRejectSelectedButton"),
        tr("拒绝当前选中的剪辑建议，导出时保留该片段"), detail);
    adjustBoundaryButton = makeButton(tr("调整剪切边界"), QStringLiteral("cutEditorAdjustBoundaryButton"),
        tr("选择剪辑点后可微调起止边界。"), detail);
    adjustBoundaryButton->setEnabled(false);
    detailLayout->addWidget(acceptSelectedButton);
    detailLayout->addWidget(rejectSelectedButton);
    detailLayout->addWidget(adjustBoundaryButton);
    detailScroll->setWidget(detail);
    return detailScroll;
}

// The badge, range, action and source of the current decision.
QFrame* CutReviewPanel::buildPreviewCard(QWidget* detail)
{
    auto* card = new QFrame(detail);
    card->setObjectName(QStringLiteral("cutEditorPreviewCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setMinimumHeight(132);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    cardLayout->setSpacing(8);
    previewBadge = plainLabel(QStringLiteral("cutEditorPreviewBadge"), card);
    previewBadge->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(previewBadge, 0, Qt::AlignLeft);
    previewRange = plainLabel(QStringLiteral("cutEditorPreviewRange"), card, true);
    previewAction = plainLabel(QStringLiteral("cutEditorPreviewAction"), card, true);
    previewSource = plainLabel(QStringLiteral("cutEditorPreviewSource"), card, true);
    for (QLabel* label : { previewRange, previewAction, previewSource }) {
        label->setAlignment(Qt::AlignCenter);
        cardLayout->addWidget(label);
    }
    return card;
}

// The seam preview with its two modes: the sentences around the cut.
void CutReviewPanel::buildSeam(QWidget* detail, QVBoxLayout* detailLayout)
{
    auto* seamHead = new QWidget(detail);
    seamHead->setObjectName(QStringLiteral("cutEditorSeamHead"));
    auto* seamHeadLayout = new QHBoxLayout(seamHead);
    seamHeadLayout->setContentsMargins(0, 0, 0, 0);
    seamHeadLayout->setSpacing(6);
    seamHeadLayout->addWidget(makeMutedLabel(tr("衔接预览"), seamHead));
    seamHeadLayout->addStretch(1);
    seamAfterModeButton = makeButton(tr("剪掉后"), QStringLiteral("cutEditorSeamAfterModeButton"),
        tr("预览这一段被剪掉之后，前后两句如何相接"), seamHead);
    seamOriginalModeButton = makeButton(
        tr("保留原段"), QStringLiteral("cutEditorSeamOriginalModeButton"), tr("预览保留这一段时的原始顺序"), seamHead);
    for (QPushButton* button : { seamAfterModeButton, seamOriginalModeButton }) {
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("seamMode", true);
        seamHeadLayout->addWidget(button);
    }
    detailLayout->addWidget(seamHead);
    auto* seam = new QFrame(detail);
    seam->setObjectName(QStringLiteral("cutEditorSeam"));
    auto* seamLayout = new QVBoxLayout(seam);
    seamLayout->setContentsMargins(10, 8, 10, 8);
    seamLayout->setSpacing(6);
    // Plain texts, except the mark, whose span is built from escaped parts.
    seamBefore = plainLabel(QStringLiteral("cutEditorSeamBefore"), seam, true);
    seamMark = new QLabel(seam);
    seamMark->setObjectName(QStringLiteral("cutEditorSeamMark"));
    seamMark->setTextFormat(Qt::RichText);
    seamMark->setAlignment(Qt::AlignCenter);
    seamAfter = plainLabel(QStringLiteral("cutEditorSeamAfter"), seam, true);
    seamLayout->addWidget(seamBefore);
    seamLayout->addWidget(seamMark);
    seamLayout->addWidget(seamAfter);
    detailLayout->addWidget(seam);
}

// The timeline track with its zoom.
QFrame* CutReviewPanel::buildTimeline()
{
    QFrame* timelinePanel = makePanel(this, QStringLiteral("cutEditorTimelinePanel"));
    auto* timelineLayout = new QVBoxLayout(timelinePanel);
    timelineLayout->setContentsMargins(14, 12, 14, 12);
    auto* timelineHead = new QHBoxLayout();
    auto* timelineTitle = new ElidingLabel(timelinePanel);
    timelineTitle->setFullText(tr("时间轴预览 · 绿色=保留 · 红色=将剪除 · 灰色=已拒绝"));
    timelineTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    timelineTitle->setObjectName(QStringLiteral("cutEditorTimelineHeader"));
    timelineHead->addWidget(timelineTitle, 1);
    auto* zoomOut
        = makeButton(QString(), QStringLiteral("cutEditorTimelineZoomOutButton"), tr("缩小时间轴"), timelinePanel);
    zoomLabel = new QLabel(tr("缩放：%1%").arg(timelineZoomPercent), timelinePanel);
    zoomLabel->setObjectName(QStringLiteral("cutEditorTimelineZoomLabel"));
    zoomLabel->setAlignment(Qt::AlignCenter);
    zoomLabel->setMinimumWidth(82);
    auto* zoomIn
        = makeButton(QString(), QStringLiteral("cutEditorTimelineZoomInButton"), tr("放大时间轴"), timelinePanel);
    for (QPushButton* button : { zoomOut, zoomIn }) {
        button->setAccessibleName(button->toolTip());
        button->setIconSize(QSize(14, 14));
        button->setFixedSize(28, 28);
    }
    connect(zoomOut, &QPushButton::clicked, this, &CutReviewPanel::onTimelineZoomOut);
    connect(zoomIn, &QPushButton::clicked, this, &CutReviewPanel::onTimelineZoomIn);
    timelineHead->addWidget(zoomOut);
    timelineHead->addWidget(zoomLabel);
    timelineHead->addWidget(zoomIn);
    timelineLayout->addLayout(timelineHead);
    timelineScroll = new QScrollArea(timelinePanel);
    timelineScroll->setObjectName(QStringLiteral("cutEditorTimelineScroll"));
    timelineScroll->setWidgetResizable(true);
    timelineScroll->setFrameShape(QFrame::NoFrame);
    timelineScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timelineScroll->setFixedHeight(78);
    timelineTrack = createTimelineTrack(timelineScroll);
    timelineScroll->setWidget(timelineTrack);
    timelineLayout->addWidget(timelineScroll);
    return timelinePanel;
}

// The detection strategy of a re-analysis: its sliders and the button.
QFrame* CutReviewPanel::buildStrategy()
{
    QFrame* strategy = makePanel(this, QStringLiteral("cutEditorStrategyPanel"));
    // In a row, or one slider under the other when narrow.
    auto* strategyLayout = new QBoxLayout(QBoxLayout::LeftToRight, strategy);
    strategyRow = strategyLayout;
    strategyLayout->setContentsMargins(14, 10, 14, 10);
    strategyLayout->setSpacing(14);
    auto* strategyTitle = new QLabel(tr("检测策略"), strategy);
    strategyTitle->setObjectName(QStringLiteral("cutEditorStrategyTitle"));
    strategyLayout->addWidget(strategyTitle);
    const auto sliderRow
        = [&](const QString& label, const QString& objectName, int min, int max, int value, const QString& unit) {
              auto* row = new QHBoxLayout();
              row->setSpacing(6);
              auto* caption = makeMutedLabel(label, strategy);
              caption->setMinimumWidth(54);
              auto* slider = new QSlider(Qt::Horizontal, strategy);
              slider->setObjectName(objectName);
              slider->setAccessibleName(label);
              slider->setRange(min, max);
              slider->setValue(value);
              // Narrower where the page is: the strategy never widens it past the list.
              slider->setMinimumWidth(60);
              slider->setMaximumWidth(110);
              auto* valueLabel = new QLabel(QStringLiteral("%1 %2").arg(value).arg(unit), strategy);
              valueLabel->setObjectName(QStringLiteral("cutEditorStrategyValue"));
              // As wide as the widest value, in the sheet's font, so none reaches under the knob.
              valueLabel->ensurePolished();
              const QFontMetrics metrics(valueLabel->font());
              int widest = 58;
              for (const int v : { min, max, value })
                  widest = std::max(widest, metrics.horizontalAdvance(QStringLiteral("%1 %2").arg(v).arg(unit)) + 4);
              valueLabel->setMinimumWidth(widest);
              connect(slider, &QSlider::valueChanged, valueLabel,
                  [valueLabel, unit](int v) { valueLabel->setText(QStringLiteral("%1 %2").arg(v).arg(unit)); });
              row->addWidget(caption);
              row->addWidget(slider);
              row->addWidget(valueLabel);
              strategyLayout->addLayout(row);
              return slider;
          };
    silenceThresholdSlider = sliderRow(
        tr("静音阈值"), QStringLiteral("cutEditorSilenceThresholdSlider"), -80, -10, -45, QStringLiteral("dB"));
    minDurationSlider
        = sliderRow(tr("最小时长"), QStringLiteral("cutEditorMinDurationSlider"), 200, 5000, 800, QStringLiteral("ms"));
    confidenceSlider
        = sliderRow(tr("置信度"), QStringLiteral("cutEditorConfidenceSlider"), 50, 100, 80, QStringLiteral("%"));
    strategyLayout->addStretch(1);
    return strategy;
}

// Every verdict at once, the history and saving.
QBoxLayout* CutReviewPanel::buildActions()
{
    actionsRow = new QBoxLayout(QBoxLayout::LeftToRight);
    actionsRow->setSpacing(8);
    verdictActions = new QHBoxLayout();
    historyActions = new QHBoxLayout();
    acceptAllButton
        = makeButton(tr("全部接受"), QStringLiteral("cutEditorAcceptAllButton"), tr("接受列表中的全部剪辑建议"), this);
    rejectAllButton
        = makeButton(tr("全部拒绝"), QStringLiteral("cutEditorRejectAllButton"), tr("拒绝列表中的全部剪辑建议"), this);
    undoButton = makeButton(tr("撤销"), QStringLiteral("cutEditorUndoButton"), tr("暂无可撤销的审核操作"), this);
    redoButton = makeButton(tr("重做"), QStringLiteral("cutEditorRedoButton"), tr("暂无可重做的审核操作"), this);
    undoButton->setEnabled(false);
    redoButton->setEnabled(false);
    saveButton
        = makeButton(tr("保存剪辑方案"), QStringLiteral("cutEditorSaveButton"), tr("保存当前剪辑审核结果"), this);
    UiStyle::bindStyleSheet(saveButton, [] { return UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Regular); });
    savedHintLabel = new QLabel(this);
    savedHintLabel->setObjectName(QStringLiteral("cutEditorSavedHint"));
    // With the actions, always in view: the strategy above it scrolls with the page.
    reanalyzeButton = makeButton(tr("重新分析"), QStringLiteral("cutEditorReanalyzeButton"),
        tr("按当前检测策略重新生成剪辑点，会覆盖本录制现有 EDL。"), this);
    verdictActions->addWidget(acceptAllButton);
    verdictActions->addWidget(rejectAllButton);
    verdictActions->addStretch(1);
    historyActions->addStretch(1);
    historyActions->addWidget(reanalyzeButton);
    historyActions->addWidget(undoButton);
    historyActions->addWidget(redoButton);
    historyActions->addWidget(saveButton);
    historyActions->addWidget(savedHintLabel);
    actionsRow->addLayout(verdictActions);
    actionsRow->addLayout(historyActions, 1);
    return actionsRow;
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

// Sheets follow the palette through their bindings; what is painted or written with colours of
// the moment is written again.
void CutReviewPanel::restyle()
{
    setPanelIcons();
    for (int i = 0; i < decisionList->count(); ++i) {
        if (QWidget* row = decisionList->itemWidget(decisionList->item(i)))
            setRowIcons(row);
    }
    setSeamMode(seamMode);
    updateReviewHint();
    updateDetail(decisionList->currentRow());
    timelineTrack->update();
}

void CutReviewPanel::setPanelIcons()
{
    const QColor muted = UiStyle::color(UiStyle::palette().muted);
    previewSegmentButton->setIcon(
        IconFactory::make(IconFactory::PlayFilled, UiStyle::color(UiStyle::palette().primary), 15));
    if (auto* out = findChild<QPushButton*>(QStringLiteral("cutEditorTimelineZoomOutButton")))
        out->setIcon(IconFactory::make(IconFactory::Minus, muted, 14));
    if (auto* in = findChild<QPushButton*>(QStringLiteral("cutEditorTimelineZoomInButton")))
        in->setIcon(IconFactory::make(IconFactory::Plus, muted, 14));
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

void CutReviewPanel::syncDecisionHeaderIndent()
{
    if (!decisionList || decisionList->count() == 0)
        return;
    auto* header = findChild<QFrame*>(QStringLiteral("cutEditorListHeader"));
    if (!header || !header->layout())
        return;
    QWidget* row = decisionList->itemWidget(decisionList->item(0));
    QWidget* reference = header->parentWidget();
    if (!row || !reference)
        return;
    const int rowLeft = row->mapTo(reference, QPoint(0, 0)).x();
    const int rowRight = rowLeft + row->width() - 1;
    const int headerLeft = header->mapTo(reference, QPoint(0, 0)).x();
    const int headerRight = headerLeft + header->width() - 1;
    // The row's own margin, as its layout has it now.
    const int inset = row->layout() ? row->layout()->contentsMargins().left() : 10;
    const int left = rowLeft - headerLeft < 0 ? inset : rowLeft - headerLeft + inset;
    const int right = headerRight - rowRight < 0 ? inset : headerRight - rowRight + inset;
    const QMargins margins = header->layout()->contentsMargins();
    if (margins.left() == left && margins.right() == right)
        return;
    header->layout()->setContentsMargins(left, margins.top(), right, margins.bottom());
}

// Side by side while the list keeps room for every column beside the detail area; else the
// detail area goes below the list at its full height, and the page scrolls.
void CutReviewPanel::fitMainRow()
{
    setShortPage(height() < kShortPageHeight);
    const int room = bodyScroll->viewport()->width();
    const bool sideBySide = room >= kSideBySideWidth;
    const auto direction = sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (mainRow->direction() != direction)
        mainRow->setDirection(direction);
    detailScroll->setMaximumWidth(sideBySide ? 320 : QWIDGETSIZE_MAX);
    detailScroll->setMinimumHeight(sideBySide ? 0 : detailScroll->widget()->minimumSizeHint().height());
    // Narrower than a row with every column: the parts stack and the rows keep their main
    // columns, so the page never scrolls sideways.
    const bool narrow = room < kWideListWidth + 60;
    const auto stacked = narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    for (QBoxLayout* row : { filterRow, strategyRow }) {
        if (row->direction() != stacked)
            row->setDirection(stacked);
    }
    // On a short page the header and the figures keep to one line wherever it holds them.
    for (QBoxLayout* row : { headerRow, metricsRow }) {
        const auto direction
            = narrow && !(shortPage && oneLineWidth(row) <= room) ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (row->direction() != direction)
            row->setDirection(direction);
    }
    // The actions on one line while it holds them all (the saved hint included once shown).
    const int oneLine = verdictActions->sizeHint().width() + actionsRow->spacing() + historyActions->sizeHint().width()
        + savedHintLabel->fontMetrics().horizontalAdvance(tr("已保存"));
    const QMargins margins = layout()->contentsMargins();
    const auto actionsDirection
        = width() - margins.left() - margins.right() < oneLine ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    const auto lineWidth = [this](std::initializer_list<QWidget*> parts, int extra) {
        int sum = extra + int(parts.size() - 1) * verdictActions->spacing();
        for (QWidget* part : parts)
            sum += part->sizeHint().width();
        return sum;
    };
    const int widestLine = std::max(lineWidth({ acceptAllButton, rejectAllButton, reanalyzeButton }, 0),
        lineWidth(
            { undoButton, redoButton, saveButton }, savedHintLabel->fontMetrics().horizontalAdvance(tr("已保存"))));
    if (QWidget* host = actionsRow->parentWidget(); host && host->minimumWidth() != widestLine)
        host->setMinimumWidth(widestLine);
    if (actionsRow->direction() != actionsDirection) {
        actionsRow->setDirection(actionsDirection);
        // Stacked, the re-analysis goes with the verdicts, so that neither line outgrows the panel.
        const bool stackedActions = actionsDirection == QBoxLayout::TopToBottom;
        (stackedActions ? historyActions : verdictActions)->removeWidget(reanalyzeButton);
        if (stackedActions)
            verdictActions->insertWidget(2, reanalyzeButton);
        else
            historyActions->insertWidget(1, reanalyzeButton);
    }
    setCompactRows(narrow);
}

// The width `row` needs with its shown parts side by side.
int CutReviewPanel::oneLineWidth(QBoxLayout* row)
{
    const QMargins margins = row->contentsMargins();
    int width = margins.left() + margins.right();
    int parts = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        ++parts;
    }
    return width + std::max(0, parts - 1) * row->spacing();
}

// A page too short for its header, figures, list and actions one over the other: the header goes
// without its title and description (the tab names the page), the figures take less room, and the
// actions scroll with the page right under the list, so the first decisions are in view on arrival.
void CutReviewPanel::setShortPage(bool shortNow)
{
    if (shortPage == shortNow)
        return;
    shortPage = shortNow;
    headerTexts->setVisible(!shortPage);
    layout()->setContentsMargins(shortPage ? QMargins(12, 8, 12, 8) : QMargins(16, 16, 16, 12));
    bodyLayout->setSpacing(shortPage ? 8 : 12);
    metricsRow->setContentsMargins(shortPage ? QMargins(12, 4, 12, 4) : QMargins(16, 8, 16, 8));
    auto* root = static_cast<QVBoxLayout*>(layout());
    if (shortPage) {
        root->removeWidget(actionsHost);
        bodyLayout->insertWidget(bodyLayout->indexOf(mainRow) + 1, actionsHost);
    } else {
        bodyLayout->removeWidget(actionsHost);
        root->addWidget(actionsHost);
    }
}

void CutReviewPanel::revealFirstRows()
{
    if (!revealPending || !shortPage || !isVisible() || listStack->currentIndex() != 0)
        return;
    QWidget* body = bodyScroll->widget();
    for (int i = 0; i < decisionList->count(); ++i) {
        QListWidgetItem* item = decisionList->item(i);
        if (item->isHidden())
            continue;
        const QRect row
            = decisionList->visualItemRect(item).translated(decisionList->viewport()->mapTo(body, QPoint(0, 0)));
        QScrollBar* bar = bodyScroll->verticalScrollBar();
        const int shownBottom = bar->value() + bodyScroll->viewport()->height() - 1;
        if (row.bottom() > shownBottom) {
            revealing = true;
            bar->setValue(bar->value() + row.bottom() - shownBottom + listPanelLayout->contentsMargins().bottom());
            revealing = false;
        }
        return;
    }
}

void CutReviewPanel::setCompactRows(bool compact)
{
    if (compactRows == compact)
        return;
    compactRows = compact;
    decisionList->setMinimumWidth(compact ? 0 : kWideListWidth);
    const int margin = compact ? 6 : 10;
    listPanelLayout->setContentsMargins(margin, margin, margin, margin);
    if (auto* header = findChild<QFrame*>(QStringLiteral("cutEditorListHeader"))) {
        header->layout()->setSpacing(compact ? 6 : 10);
        for (QLabel* label : header->findChildren<QLabel*>()) {
            if (label->property("wideOnly").toBool())
                label->setVisible(!compact);
            if (label->text() == tr("决定")) {
                label->setFixedWidth(compact ? kCompactVerdictWidth : kVerdictWidth);
                // A label keeps the size hint of its old least width until its text is set again.
                label->clear();
                label->setText(tr("决定"));
            }
        }
    }
    for (int i = 0; i < decisionList->count(); ++i) {
        if (QWidget* row = decisionList->itemWidget(decisionList->item(i)))
            setRowCompact(row, compact);
    }
    syncDecisionHeaderIndent();
}

void CutReviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitMainRow();
    syncDecisionHeaderIndent();
    updateTimeline();
    if (revealPending)
        QTimer::singleShot(0, this, &CutReviewPanel::revealFirstRows);
}

void CutReviewPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitMainRow();
    syncDecisionHeaderIndent();
    if (revealPending)
        QTimer::singleShot(0, this, &CutReviewPanel::revealFirstRows);
}

} // namespace orvanta
