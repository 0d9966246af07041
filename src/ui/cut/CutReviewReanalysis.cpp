// The cut review panel's re-analysis: its own cut plan service, run with the panel's two silence
// sliders and the "cut/" settings, replaces the recording's whole plan; the panel shows the run
// on its buttons, reloads afterwards with an empty history and tells the outcome in its notice.
#include "ui/cut/CutReviewPanel.h"

#include "cut/CutPlanService.h"
#include "cut/CutPlanSettings.h"
#include "database/Recording.h"
#include "ui/kit/PageNotice.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTextDocument>
#include <QUndoStack>

#include <algorithm>

namespace orvanta
{

using services::cut::CutPlanService;

QMessageBox* CutReviewPanel::createReanalyzeQuestion()
{
    auto* box = new QMessageBox(QMessageBox::Question, tr("重新分析"),
        tr("重新分析会覆盖当前录制已有剪辑点和审核勾选状态，确定继续吗？"), QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("cutEditorReanalyzeQuestion"));
    box->setDefaultButton(QMessageBox::No);
    return box;
}

void CutReviewPanel::ensureCutPlanService()
{
    if (cutPlanService)
        return;
    cutPlanService = new CutPlanService(this);
    connect(cutPlanService, &CutPlanService::started, this, [this](int id) {
        reanalysisRecordingId = id;
        syncRunButtons();
    });
    connect(cutPlanService, &CutPlanService::planReady, this, [this](int id, int segmentCount) {
        if (id != recordingId) {
            syncRunButtons();
            return;
        }
        undoStack->clear();
        loadDecisions(); // also sets the buttons from the finished run
        m_notice->showNotice(PageNotice::Kind::Information, tr("重新分析完成"),
            tr("已生成 %1 个 EDL 段，其中 %2 个剪辑点可审核。").arg(segmentCount).arg(decisions.size()));
    });
    connect(cutPlanService, &CutPlanService::failed, this, [this](int id, const QString& message) {
        syncRunButtons();
        if (id != recordingId)
            return;
        updateStats();
        m_notice->showNotice(PageNotice::Kind::Warning, tr("重新分析失败"), message);
    });
}

void CutReviewPanel::syncRunButtons()
{
    // One run at a time: while another recording's run goes on, this one cannot start and says why.
    const bool busy = cutPlanService && cutPlanService->isBusy();
    const bool running = busy && reanalysisRecordingId == recordingId;
    const bool any = !decisions.isEmpty();
    const QString none = tr("当前录制没有 AI 剪辑点，请先在「AI 剪辑」里点「生成方案」");
    reanalyzeButton->setEnabled(!busy);
    reanalyzeButton->setText(running ? tr("分析中...") : tr("重新分析"));
    if (running)
        reanalyzeButton->setToolTip(tr("正在重新生成剪辑点，请等待分析完成"));
    else if (busy)
        reanalyzeButton->setToolTip(otherRunTip());
    else
        reanalyzeButton->setToolTip(tr("按当前检测策略重新生成剪辑点，会覆盖本录制现有 EDL。"));
    exportButton->setEnabled(any && !running);
    exportButton->setToolTip(running ? tr("重新分析期间暂不可导出剪后视频")
                                     : (any ? tr("保存审核结果，并导出剪除已接受片段的新视频") : none));
    saveButton->setEnabled(any && !running);
    saveButton->setToolTip(
        running ? tr("重新分析期间暂不可保存剪辑审核结果") : (any ? tr("保存当前剪辑审核结果") : none));
}

QString CutReviewPanel::otherRunTip() const
{
    const std::optional<database::Recording> other = database::Recording::findById(reanalysisRecordingId);
    const QString title = other ? elidePlainText(other->title) : QString();
    const QString tip = title.isEmpty()
        ? tr("录制 #%1 正在重新分析，完成后才能重新分析这条录制").arg(reanalysisRecordingId)
        : tr("「%1」正在重新分析，完成后才能重新分析这条录制").arg(title);
    // A tooltip would render markup in the user's title: it goes as plain text.
    return Qt::convertFromPlainText(tip);
}

void CutReviewPanel::onReanalyze()
{
    ensureCutPlanService();
    if (cutPlanService->isBusy())
        return;
    if (reanalyzeAsking) { // asked already
        if (reanalyzeQuestion) {
            reanalyzeQuestion->raise();
            reanalyzeQuestion->activateWindow();
        }
        return;
    }
    if (!videoPresent())
        return;
    // The answer acts on the recording asked about, and only while its question stands.
    const quint64 asked = ++reanalyzeAsked;
    reanalyzeAsking = true;
    QDialog* question = confirmReanalyze([this, panel = QPointer<CutReviewPanel>(this), asked](bool yes) {
        if (!panel || asked != reanalyzeAsked || !reanalyzeAsking)
            return; // withdrawn
        reanalyzeAsking = false;
        reanalyzeQuestion.clear();
        if (yes)
            startReanalysis();
    });
    if (reanalyzeAsking && asked == reanalyzeAsked)
        reanalyzeQuestion = question;
}

bool CutReviewPanel::videoPresent()
{
    if (!videoPath.trimmed().isEmpty() && QFileInfo::exists(videoPath))
        return true;
    warn(tr("重新分析失败"), tr("原视频文件不存在，无法重新分析。"));
    return false;
}

void CutReviewPanel::startReanalysis()
{
    if (cutPlanService->isBusy() || !videoPresent())
        return;
    // The panel's two sliders stand in for the threshold and minimum-silence settings.
    services::cut::CutPlanChoices choices;
    choices.thresholdDb = silenceThresholdSlider ? double(silenceThresholdSlider->value()) : -45.0;
    choices.minSilenceMs = minDurationSlider ? minDurationSlider->value() : 800;
    services::cut::applyCutPlanSettings(*cutPlanService, choices);
    cutPlanService->generatePlan(
        recordingId, videoPath, durationMs, CutPlanService::subtitleLinesForRecording(recordingId));
}

void CutReviewPanel::withdrawQuestions()
{
    reanalyzeAsking = false;
    ++reanalyzeAsked;
    for (QPointer<QDialog>* standing : { &reanalyzeQuestion, &boundaryDialog }) {
        if (QDialog* dialog = standing->data()) {
            standing->clear();
            dialog->close();
        }
    }
}

} // namespace orvanta
