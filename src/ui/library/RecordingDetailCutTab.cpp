// The recording detail page's cut tab: the "AI 剪辑" card that starts the page's own cut plan
// from the "cut/" settings, and the cut review panel once the recording has a cut. The panel is
// rebound after each of its edits by a queued call, never from inside its own history's step.
#include "ui/library/RecordingDetailView.h"

#include "ui/library/RecordingDetailStyle.h"

#include "cut/CutPlanService.h"
#include "cut/CutPlanSettings.h"
#include "database/CutDecision.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/kit/FocusChain.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/MessageNotice.h"
#include "ui/kit/UiStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

using namespace detailview;
using services::cut::CutPlanService;

void RecordingDetailView::inform(const QString& title, const QString& text)
{
    if (showInformation)
        showInformation(title, text);
    else
        openMessageNotice(this, QMessageBox::Information, title, text);
}

QWidget* RecordingDetailView::buildCutTab()
{
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("recordingDetailCutTab"));
    tab->setAttribute(Qt::WA_StyledBackground);
    bindSheet(tab, [](const Palette& p) {
        return QStringLiteral("QWidget#recordingDetailCutTab { background:%1; }").arg(p.canvas);
    });
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(26, 20, 26, 22);
    layout->setSpacing(12);
    layout->addWidget(makeGroupLabel(tr("剪辑方案"), tab));

    const QString buttonName = QStringLiteral("recordingDetailAiCutButton");
    aiCutCard = new QFrame(tab);
    aiCutCard->setObjectName(buttonName + QStringLiteral("Card"));
    bindSheet(aiCutCard, [=](const Palette& p) {
        return QStringLiteral("QFrame#%1Card { background:%2; border:1px solid %3; border-radius:12px; }"
                              "QLabel { background:transparent; border:none; }")
            .arg(buttonName, p.surface, p.border);
    });
    auto* row = new QHBoxLayout(aiCutCard);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    auto* icon = new QLabel(aiCutCard);
    icon->setFixedSize(18, 18);
    bindTokenPixmap(icon, IconFactory::Scissors, &Palette::muted, 17);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(tr("AI 剪辑"), aiCutCard);
    bindSheet(
        title, [](const Palette& p) { return QStringLiteral("QLabel { color:%1; font-size:13px; }").arg(p.ink); });
    auto* description = new QLabel(tr("去气口、口癖、NG 片段；只生成方案，需人工审核"), aiCutCard);
    bindSheet(description,
        [](const Palette& p) { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(p.faint); });
    texts->addWidget(title);
    texts->addWidget(description);
    row->addLayout(texts, 1);
    aiCutButton = new QPushButton(aiCutCard);
    aiCutButton->setObjectName(buttonName);
    aiCutButton->setCursor(Qt::PointingHandCursor);
    UiStyle::bindStyleSheet(aiCutButton, ghostButtonQss);
    aiCutButton->setToolTip(tr("生成或审核当前录制的 AI 剪辑方案"));
    aiCutButton->setText(tr("生成方案"));
    connect(aiCutButton, &QPushButton::clicked, this, &RecordingDetailView::onAiCut);
    row->addWidget(aiCutButton);
    layout->addWidget(aiCutCard);

    // The review panel comes when a recording first has a cut (reloadCutPlan).
    layout->addStretch();
    return tab;
}

void RecordingDetailView::ensureCutReviewPanel()
{
    if (cutReviewPanel || !aiCutCard)
        return;
    QWidget* tab = aiCutCard->parentWidget();
    cutReviewPanel = new CutReviewPanel(tab);
    cutReviewPanel->setObjectName(QStringLiteral("recordingDetailCutReview"));
    cutReviewPanel->hide();
    // The panel's boxes go through the page's hooks.
    cutReviewPanel->warn = [this](const QString& title, const QString& text) { warn(title, text); };
    const auto askPanel = cutReviewPanel->confirmReanalyze;
    cutReviewPanel->confirmReanalyze = [this, askPanel](std::function<void(bool)> answered) -> QDialog* {
        if (!askQuestion)
            return askPanel(std::move(answered));
        answered(askQuestion(CutReviewPanel::tr("重新分析"),
            CutReviewPanel::tr("重新分析会覆盖当前录制已有剪辑点和审核勾选状态，确定继续吗？")));
        return nullptr;
    };
    connect(cutReviewPanel, &CutReviewPanel::editDecided, this, [this](int) {
        // The signal may come from inside a step of the panel's history: rebinding there would
        // reload under the running step. One queued rebind serves a burst of edits.
        if (cutRebindQueued)
            return;
        cutRebindQueued = true;
        QTimer::singleShot(0, this, [this] {
            cutRebindQueued = false;
            reloadCutPlan();
            reloadAiAssets();
            if (recording.id > 0)
                emit recordingUpdated(recording.id);
        });
    });
    // A stored verdict changes the page's figures and the library's, not the rows: one queued
    // refresh serves a burst of verdicts (keys held, a group undone).
    auto* verdictsRefresh = new QTimer(this);
    verdictsRefresh->setSingleShot(true);
    verdictsRefresh->setInterval(0);
    connect(verdictsRefresh, &QTimer::timeout, this, [this] {
        reloadAiAssets();
        if (recording.id > 0)
            emit recordingUpdated(recording.id);
    });
    connect(cutReviewPanel, &CutReviewPanel::verdictsStored, verdictsRefresh, qOverload<>(&QTimer::start));
    connect(cutReviewPanel, &CutReviewPanel::previewSeekRequested, this, &RecordingDetailView::previewSeekTo);
    connect(cutReviewPanel, &CutReviewPanel::previewSegmentRequested, this, &RecordingDetailView::previewSegment);
    // Between the card and the tab's trailing stretch.
    static_cast<QVBoxLayout*>(tab->layout())->insertWidget(2, cutReviewPanel, 1);
    // Made after the page, the panel's controls would come last in the Tab order, behind the
    // left column: they go where the tab is.
    placeInTabOrder(aiCutButton, cutReviewPanel);
}

void RecordingDetailView::onAiCut()
{
    const QList<database::CutDecision> stored = database::CutDecision::findByRecording(recording.id);
    if (!stored.isEmpty()) {
        reloadCutPlan();
        reloadAiAssets();
        return;
    }
    if (!cutPlanService) {
        cutPlanService = new CutPlanService(this);
        connect(cutPlanService, &CutPlanService::started, this, [this](int) {
            if (aiCutButton) {
                aiCutButton->setEnabled(false);
                aiCutButton->setText(tr("分析中..."));
            }
        });
        // The plan may be of a recording the user has left: it is stored and announced, but the
        // tab shown and its notice are the shown recording's.
        connect(cutPlanService, &CutPlanService::planReady, this, [this](int recordingId, int count) {
            if (aiCutButton) {
                aiCutButton->setEnabled(true);
                aiCutButton->setText(tr("生成方案"));
            }
            if (count > 0)
                emit recordingUpdated(recordingId);
            if (recordingId != recording.id)
                return;
            if (count > 0) {
                reloadCutPlan();
                reloadAiAssets();
            } else {
                tell(recordingId, PageNotice::Kind::Information, tr("AI 剪辑"), tr("未检出可剪辑的气口/口癖/NG。"));
            }
        });
        connect(cutPlanService, &CutPlanService::failed, this, [this](int recordingId, const QString& message) {
            if (aiCutButton) {
                aiCutButton->setEnabled(true);
                aiCutButton->setText(tr("生成方案"));
            }
            tell(recordingId, PageNotice::Kind::Warning, tr("AI 剪辑失败"), message);
        });
    }
    if (cutPlanService->isBusy())
        return;
    services::cut::applyCutPlanSettings(*cutPlanService);
    cutPlanService->generatePlan(recording.id, recording.filePath, recording.durationMs,
        CutPlanService::subtitleLinesForRecording(recording.id));
}

void RecordingDetailView::reloadCutPlan()
{
    if (!aiCutCard)
        return;
    const QList<database::CutDecision> stored = database::CutDecision::findByRecording(recording.id);
    const bool hasCut = std::any_of(stored.cbegin(), stored.cend(),
        [](const database::CutDecision& d) { return d.decisionType == QLatin1String("cut"); });
    if (hasCut)
        ensureCutReviewPanel();
    if (!cutReviewPanel) {
        aiCutCard->setVisible(true);
        return;
    }
    if (hasCut) {
        cutReviewPanel->setRecording(recording.id, recording.durationMs, recording.filePath);
        cutReviewPanel->show();
    } else {
        cutReviewPanel->hide();
    }
    aiCutCard->setVisible(!hasCut);
}

} // namespace orvanta
