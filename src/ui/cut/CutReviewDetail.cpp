// The cut review panel's detail area: the preview card, the fact sheet and the seam preview of
// the current decision. Texts from the database are plain text; the seam mark's rich text
// escapes what it takes from them.
#include "ui/cut/CutReviewPanel.h"

#include "ui/kit/UiStyle.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace orvanta
{

// Line breaks and runs of spaces collapse to one space before the length is measured, so a
// multi-line subtitle fits on one line of the seam. Up to 60 characters pass unchanged. From 61
// on, the first 57 and three dots are kept, which gives 60 again.
QString CutReviewPanel::elidePlainText(const QString& text)
{
    const QString simple = text.simplified();
    return simple.size() > 60 ? simple.left(57) + QStringLiteral("...") : simple;
}

// Fills the preview card and the fact sheet for one row of decisions. A row outside the list, such
// as the -1 of an empty selection, shows placeholders and disables the three decision buttons.
// Each widget is tested for null before use. The seam is not touched here, as updateSeamPreview
// draws it.
void CutReviewPanel::updateDetail(int row)
{
    const bool valid = row >= 0 && row < decisions.size();
    for (QPushButton* button : { acceptSelectedButton, rejectSelectedButton, adjustBoundaryButton }) {
        if (button)
            button->setEnabled(valid);
    }
    const QString fileName = videoPath.isEmpty() ? QString() : QFileInfo(videoPath).fileName();
    if (!valid) {
        if (adjustBoundaryButton)
            adjustBoundaryButton->setToolTip(tr("从左侧选择一条剪辑点。"));
        if (previewBadge)
            previewBadge->setText(tr("未选择"));
        if (previewRange)
            previewRange->setText(QStringLiteral("--:-- → --:--"));
        if (previewAction)
            previewAction->setText(tr("从左侧选择一条剪辑点。"));
        if (previewSource)
            previewSource->setText(fileName);
        if (detailTitle)
            detailTitle->setText(tr("未选择剪辑决策"));
        if (detailMeta)
            detailMeta->setText(tr("从左侧列表选择一条 AI 决策。"));
        if (detailMetric)
            detailMetric->setText(tr("暂无检测指标。"));
        if (detailReason)
            detailReason->clear();
        return;
    }
    // Safe to index only because the invalid rows have returned above.
    const database::CutDecision& d = decisions[row];
    const qint64 length = d.endMs - d.startMs;
    // The verdict is asked of isAccepted and not read from d.accepted. applyBoundary does the same
    // and copies the answer into the decision before it stores it.
    const bool accepted = isAccepted(row);
    const QString type = decisionTypeLabel(d);
    const auto [start, end] = fmtSpan(d.startMs, d.endMs);
    // Confidence is a fraction, shown as a whole percentage: 0.876 becomes 88. Both fact texts
    // below use this one value, so they can't disagree.
    const int percent = qRound(d.confidence * 100);
    if (previewBadge) {
        previewBadge->setText(type);
        // The badge's text names the type of the decision, while its variant carries the verdict.
        // The variant therefore has to be set again whenever a decision is shown.
        setVariant(previewBadge, "verdict", accepted ? QStringLiteral("cut") : QStringLiteral("keep"));
    }
    if (previewRange)
        previewRange->setText(tr("%1 → %2").arg(start, end));
    if (previewAction)
        previewAction->setText(
            accepted ? tr("导出时将剪除这段，原视频保持不变。") : tr("已拒绝此建议，导出时保留这段。"));
    if (previewSource)
        previewSource->setText(fileName.isEmpty() ? tr("源文件未记录") : tr("源文件：%1").arg(fileName));
    if (adjustBoundaryButton)
        adjustBoundaryButton->setToolTip(tr("当前边界：%1 → %2。点击可微调起止时间。").arg(start, end));
    if (detailTitle)
        detailTitle->setText(tr("%1 · %2").arg(type, fmtLength(length)));
    if (detailMeta) {
        // The first arg call fills %1 to %3 in one pass. Each later call fills the lowest marker
        // left, so percent must come before the id. The percent sign after %4 is literal text: 88
        // gives "88%".
        detailMeta->setText(tr("时间段  %1 → %2\n状态    %3\n置信度  %4%\n数据库  decision #%5")
                                .arg(start, end, accepted ? tr("将剪除") : tr("已拒绝，保留原片"))
                                .arg(percent)
                                .arg(d.id));
    }
    if (detailMetric) {
        detailMetric->setText(tr("检测方式  %1\n触发条件  %2\n实际指标  %3\n置信度    %4%")
                                  .arg(detectionMethodLabel(d), triggerConditionLabel(d), actualMetricLabel(d, length))
                                  .arg(percent));
    }
    if (detailReason)
        detailReason->setText(reasonText(d));
}

// Shows the subtitle before the cut, a mark, and the subtitle after it. The wording of the mark
// and the ellipses depend on seamMode, so setSeamMode calls this again after each change of mode.
void CutReviewPanel::updateSeamPreview(int row)
{
    // buildSeam creates the three labels together. Once they are known to exist, the rest of the
    // method uses them unchecked.
    if (!seamBefore || !seamMark || !seamAfter)
        return;
    const Palette& p = UiStyle::palette();
    if (row < 0 || row >= decisions.size()) {
        seamBefore->clear();
        seamAfter->clear();
        seamMark->setText(QStringLiteral("<span style='color:%1;font-size:12px;'>%2</span>")
                              .arg(p.faint, tr("未选中剪辑点").toHtmlEscaped()));
        return;
    }
    const database::CutDecision& d = decisions[row];
    QString before;
    QString after;
    for (const database::Subtitle& line : subtitles) {
        // The polished text wins, and the raw text stands in where there is none.
        const QString text = line.polishedText.isEmpty() ? line.rawText : line.polishedText;
        if (d.startMs >= line.endMs)
            before = text;
        if (after.isEmpty() && line.startMs >= d.endMs)
            after = text;
    }
    if (before.isEmpty())
        before = tr("（本段之前没有台词）");
    if (after.isEmpty())
        after = tr("（本段之后没有台词）");
    const qint64 length = d.endMs - d.startMs;
    const QString label = decisionTypeLabel(d);
    if (seamMode) {
        // The ellipses sit on the outer ends only, so the two sentences read as meeting at the
        // mark. They are added after the shortening and don't count towards its 60 characters.
        seamBefore->setText(QStringLiteral("…") + elidePlainText(before));
        seamAfter->setText(elidePlainText(after) + QStringLiteral("…"));
        // Only the filled-in label is escaped. The scissors entity and the spaces belong to the
        // markup around it and would show up as literal text if they were escaped too.
        seamMark->setText(QStringLiteral("<span style='color:%1;background:%2;font-size:12px;font-weight:700;'>"
                                         "&nbsp;&#9986; %3&nbsp;</span>")
                              .arg(p.danger, p.dangerSoft, tr("剪掉 %1").arg(fmtLength(length)).toHtmlEscaped()));
    } else {
        // The colours follow the type label: the first serves as text colour, the second as
        // background.
        const auto [strong, soft] = typeTone(label);
        seamBefore->setText(elidePlainText(before));
        seamAfter->setText(elidePlainText(after));
        seamMark->setText(QStringLiteral("<span style='color:%1;background:%2;font-size:12px;font-weight:700;'>"
                                         "&nbsp;%3&nbsp;</span>")
                              .arg(strong, soft, tr("〔%1 · %2〕").arg(label, fmtLength(length)).toHtmlEscaped()));
    }
}

// Stores the mode first, because updateSeamPreview reads it from the field. Both buttons are then
// set outright: they are checkable, so a click on the one already active would otherwise leave it
// unchecked.
void CutReviewPanel::setSeamMode(bool afterCut)
{
    seamMode = afterCut;
    if (seamAfterModeButton) {
        seamAfterModeButton->setChecked(afterCut);
        setVariant(seamAfterModeButton, "active", afterCut);
    }
    if (seamOriginalModeButton) {
        seamOriginalModeButton->setChecked(!afterCut);
        setVariant(seamOriginalModeButton, "active", !afterCut);
    }
    // Without a list the row is -1, which updateSeamPreview answers with its placeholder.
    updateSeamPreview(decisionList ? decisionList->currentRow() : -1);
}

} // namespace orvanta
