// The cut review panel's widget tree: the header, the figures, the list panel with its filters and
// the transcript, the timeline, the detection strategy and the actions.
#include "ui/cut/CutReviewPanel.h"
#include "ui/cut/CutReviewTimeline.h"

#include "ui/kit/ElidingLabel.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/UiStyle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

namespace
{

// Colour and size come from the panel's sheet, by object name.
QLabel* makeMetricLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    return label;
}

} // namespace

QFrame* CutReviewPanel::makePanel(QWidget* parent, const QString& objectName)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setProperty("cutPanel", true);
    return frame;
}

QLabel* CutReviewPanel::makeMutedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("muted", true);
    return label;
}

QPushButton* CutReviewPanel::makeButton(
    const QString& text, const QString& objectName, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setToolTip(tip);
    return button;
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
    zoomLabel = new QLabel(tr("缩放：%1%").arg(100), timelinePanel);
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

QStringList CutReviewPanel::timelineLabels(qint64 durationMs)
{
    return CutReviewTimeline::labels(durationMs);
}

CutReviewTimeline* CutReviewPanel::createTimelineTrack(QWidget* parent)
{
    auto* track = new CutReviewTimeline(parent);
    track->onSegmentClicked = [this](int index) {
        if (decisionList && index >= 0 && index < decisions.size()) {
            decisionList->setCurrentRow(index);
            decisionList->scrollToItem(decisionList->currentItem());
        }
    };
    track->onSeek = [this](qint64 ms) { emit previewSeekRequested(ms); };
    return track;
}

void CutReviewPanel::updateTimeline()
{
    if (!timelineTrack)
        return;
    QList<CutReviewTimeline::Segment> segments;
    segments.reserve(decisions.size());
    for (int i = 0; i < decisions.size(); ++i)
        segments.append({ decisions[i].startMs, decisions[i].endMs, isAccepted(i) });
    timelineTrack->setSegments(segments, durationMs, decisionList ? decisionList->currentRow() : -1);
    if (timelineScroll)
        timelineTrack->fitTo(timelineScroll->viewport()->width());
}

void CutReviewPanel::markTimelineRow(int row)
{
    timelineTrack->markRow(row, row >= 0 && row < decisions.size() ? decisions[row].startMs : -1);
}

void CutReviewPanel::onTimelineZoomIn()
{
    const int zoom = timelineTrack->zoomIn();
    if (zoomLabel)
        zoomLabel->setText(tr("缩放：%1%").arg(zoom));
    updateTimeline();
}

void CutReviewPanel::onTimelineZoomOut()
{
    const int zoom = timelineTrack->zoomOut();
    if (zoomLabel)
        zoomLabel->setText(tr("缩放：%1%").arg(zoom));
    updateTimeline();
}

} // namespace orvanta
