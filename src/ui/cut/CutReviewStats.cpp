// The cut review panel's vocabulary and figures: type labels and tones, the filter chips and the
// row filter, the metrics and the review hint.
#include "ui/cut/CutReviewPanel.h"

#include "ui/kit/UiStyle.h"
#include "ui/overlays/HudKeys.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <map>

namespace orvanta
{

namespace
{

// Turns the decisions and their verdicts into the panel's wording, filters and totals. The type
// label derived from a decision's reason is the key that the chips, the row filter, the tones and
// the detail texts share. A chip stores its choice in filterTypeKey and lowConfidenceOnly, then
// the chips are rebuilt and the rows filtered. updateStats is the wider refresh: it sums the
// accepted cuts, then brings the timeline, filter, detail and transcript up to date.
QString keyBadge(const QString& key)
{
    return QStringLiteral("<span style='background:%1; font-family:monospace;'>&nbsp;%2&nbsp;</span>")
        .arg(UiStyle::palette().surface2, key.toHtmlEscaped());
}

} // namespace

// Whole seconds, cut off and not rounded. Minutes run on past 59, as there is no hour field:
// 3,725,000 ms gives 62:05. Anything below one second, negative values included, gives 00:00.
QString CutReviewPanel::fmtDuration(qint64 ms)
{
    if (ms < 1000)
        return QStringLiteral("00:00");
    const qint64 seconds = ms / 1000;
    return QString::asprintf(
        "%02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString CutReviewPanel::fmtLength(qint64 ms)
{
    if (ms >= 1000)
        return fmtDuration(ms);
    // Adding 50 before the division rounds to the nearest tenth, and the outer limit keeps a tiny
    // cut from reading as zero: 749 ms gives 0.7, 960 ms gives 1.0, and 20 ms gives 0.1.
    const qint64 tenths = std::max<qint64>(1, (std::max<qint64>(0, ms) + 50) / 100);
    return tr("%1 秒").arg(QString::number(double(tenths) / 10.0, 'f', 1));
}

// A span under one second gets tenths, since both ends could otherwise read the same: 61,240 to
// 61,870 ms gives 01:01.2 and 01:01.8 instead of 01:01 twice.
std::pair<QString, QString> CutReviewPanel::fmtSpan(qint64 startMs, qint64 endMs)
{
    if (endMs - startMs >= 1000)
        return { fmtDuration(startMs), fmtDuration(endMs) };
    const auto withTenths = [](qint64 ms) {
        const qint64 tenths = std::max<qint64>(0, ms) / 100;
        return QString::asprintf("%02lld:%02lld.%lld", static_cast<long long>(tenths / 600),
            static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    };
    return { withTenths(startMs), withTenths(endMs) };
}

// The first match wins, so the order of the tests is part of the result. The returned label is
// also compared with filterTypeKey and counted per chip, so a changed wording changes the grouping
// too.
QString CutReviewPanel::decisionTypeLabel(const database::CutDecision& decision) const
{
    const QString reason = decision.reason.toLower();
    // Tested first, so a manual mark whose text also mentions a 停顿 stays a manual mark.
    if (reason.startsWith(QStringLiteral("手动标记")))
        return tr("手动标记");
    // A stutter repeats a word, as a filler word does; a retake the language model found is an
    // NG take; "pause" is the planner's key for a long silence.
    if (reason.contains(QLatin1String("filler")) || reason.contains(QStringLiteral("口癖"))
        || reason.startsWith(QLatin1String("stutter:")))
        return tr("口癖");
    if (reason.contains(QLatin1String("ng")) || reason.contains(QStringLiteral("重来"))
        || reason.contains(QStringLiteral("重新")) || reason.startsWith(QLatin1String("retake:")))
        return tr("NG 重录");
    if (reason.contains(QLatin1String("silence")) || reason.contains(QStringLiteral("静音"))
        || reason.contains(QStringLiteral("停顿")) || reason == QLatin1String("pause"))
        return tr("静音/停顿");
    // The stored key "cut" is no word to show.
    const QString type = decision.decisionType.trimmed();
    return type.isEmpty() || type.compare(QLatin1String("cut"), Qt::CaseInsensitive) == 0 ? tr("剪切") : type;
}

QString CutReviewPanel::reasonText(const database::CutDecision& decision)
{
    const QString reason = decision.reason.trimmed();
    if (reason.isEmpty())
        return tr("无额外说明");
    if (reason == QLatin1String("silence"))
        return tr("静音");
    if (reason == QLatin1String("pause"))
        return tr("长停顿");
    // The planner's keys before what its rule found: the word, the phrase, what was repeated.
    const std::pair<QLatin1String, QString> prefixes[] = {
        { QLatin1String("ng:"), tr("NG 触发词：%1") },
        { QLatin1String("filler:"), tr("口癖词：%1") },
        { QLatin1String("stutter:"), tr("重复：%1") },
        { QLatin1String("retake:"), tr("重录：%1") },
    };
    // The key is matched in either case and cut off by its length: "filler: 嗯" loses seven
    // characters, is trimmed, and reads 口癖词：嗯. A reason that fits no key is shown as it is.
    for (const auto& [key, text] : prefixes) {
        if (reason.startsWith(key, Qt::CaseInsensitive))
            return text.arg(reason.mid(key.size()).trimmed());
    }
    return reason;
}

// Works from the type label and not from the raw reason, so the detail agrees with the type shown
// in the row.
QString CutReviewPanel::detectionMethodLabel(const database::CutDecision& decision) const
{
    const QString label = decisionTypeLabel(decision);
    if (label.contains(tr("口癖")))
        return tr("ASR 关键词 + 重复检测");
    if (label.contains(QLatin1String("NG")))
        return tr("ASR 触发词");
    if (label.contains(tr("静音")))
        return tr("音量阈值 + VAD");
    if (label == tr("手动标记"))
        return tr("录制时按 %1「剪掉刚才」+ 字幕句对齐").arg(hudkeys::active(hudkeys::kCut));
    return tr("AI 剪辑规则");
}

QString CutReviewPanel::triggerConditionLabel(const database::CutDecision& decision) const
{
    const QString label = decisionTypeLabel(decision);
    if (label.contains(tr("口癖")))
        return tr("重复词/口头禅命中");
    if (label.contains(QLatin1String("NG")))
        return tr("检测到重录触发词");
    // The figures are fixed wording, not read from a setting here.
    if (label.contains(tr("静音")))
        return tr("< -45 dB · > 800 ms");
    return tr("命中剪辑建议规则");
}

QString CutReviewPanel::actualMetricLabel(const database::CutDecision& decision, qint64 lengthMs) const
{
    const QString label = decisionTypeLabel(decision);
    const QString length = fmtLength(lengthMs);
    if (label.contains(tr("静音")))
        return tr("静音段约 %1").arg(length);
    if (label.contains(tr("口癖")))
        return tr("疑似重复段约 %1").arg(length);
    if (label.contains(QLatin1String("NG")))
        return tr("重录段约 %1").arg(length);
    return tr("建议剪除约 %1").arg(length);
}

// Takes the label from decisionTypeLabel and returns an untranslated key, which
// refreshDecisionItem sets on the row's type label and typeTone turns into colours.
QString CutReviewPanel::toneKey(const QString& typeLabel)
{
    if (typeLabel.contains(tr("静音")) || typeLabel.contains(tr("停顿")))
        return QStringLiteral("silence");
    if (typeLabel.contains(tr("口癖")))
        return QStringLiteral("warning");
    if (typeLabel.contains(QLatin1String("NG")))
        return QStringLiteral("danger");
    return QStringLiteral("info");
}

// A strong colour and its soft partner for the label's tone. Silence and the plain info tone share
// the first colour and differ in the second.
std::pair<QString, QString> CutReviewPanel::typeTone(const QString& typeLabel)
{
    const Palette& p = UiStyle::palette();
    const QString key = toneKey(typeLabel);
    if (key == QLatin1String("silence"))
        return { p.info, p.accentSoft };
    if (key == QLatin1String("warning"))
        return { p.warning, p.warningSoft };
    if (key == QLatin1String("danger"))
        return { p.danger, p.dangerSoft };
    return { p.info, p.infoSoft };
}

// The row must be a valid index, as it is not checked. The percentage is rounded before the
// comparison, so 0.846 counts as 85 and needs no review.
bool CutReviewPanel::needsReview(int row) const
{
    return qRound(decisions[row].confidence * 100) < 85;
}

void CutReviewPanel::rebuildFilterChips()
{
    QLayout* layout = filterChipBar ? filterChipBar->layout() : nullptr;
    if (!layout)
        return;
    // A chip may be rebuilt from its own toggle: it goes later, and out of sight now.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item over to the caller, and deleting it does not delete the
        // widget it held.
        delete item;
    }
    // The map is sorted by label, so the type chips keep their order from one rebuild to the next.
    std::map<QString, int> perType;
    int review = 0;
    for (int i = 0; i < decisions.size(); ++i) {
        ++perType[decisionTypeLabel(decisions[i])];
        if (needsReview(i))
            ++review;
    }
    const auto addChip = [&](const QString& text, const QString& type, bool reviewOnly, const QString& tone) {
        auto* chip = new QPushButton(text, filterChipBar);
        chip->setObjectName(QStringLiteral("cutEditorFilterChip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("filterType", type);
        chip->setProperty("reviewOnly", reviewOnly);
        chip->setProperty("tone", tone);
        // Checked before the signal is connected; the other way round, restoring the state would
        // call setDecisionFilter, which rebuilds the chips again without end. While
        // lowConfidenceOnly is set just the review chip matches, and the 全部 chip stays unchecked
        // although its type is empty as well.
        chip->setChecked(reviewOnly == lowConfidenceOnly && (reviewOnly || type == filterTypeKey));
        // Any toggle (a click, or a screen reader's toggle) chooses this chip; the rebuild checks it again.
        connect(chip, &QPushButton::toggled, this, [this, type, reviewOnly] { setDecisionFilter(type, reviewOnly); });
        layout->addWidget(chip);
    };
    addChip(tr("全部 %1").arg(decisions.size()), QString(), false, QStringLiteral("primary"));
    if (review > 0)
        addChip(tr("待确认 %1").arg(review), QString(), true, QStringLiteral("warning"));
    for (const auto& [label, count] : perType)
        addChip(tr("%1 %2").arg(label).arg(count), label, false, QStringLiteral("primary"));
}

// Hides the rows that fail the type, verdict or confidence test, then makes sure that the current
// row is a visible one.
void CutReviewPanel::applyDecisionFilter()
{
    if (!decisionList)
        return;
    // A check box that does not exist counts as ticked and hides nothing.
    const bool showAccepted = !showAcceptedCheck || showAcceptedCheck->isChecked();
    const bool showRejected = !showRejectedCheck || showRejectedCheck->isChecked();
    int visible = 0;
    int visibleAccepted = 0;
    int firstVisible = -1;
    for (int i = 0; i < decisions.size(); ++i) {
        const bool accepted = isAccepted(i);
        const bool show = (filterTypeKey.isEmpty() || filterTypeKey == decisionTypeLabel(decisions[i]))
            && (accepted ? showAccepted : showRejected) && (!lowConfidenceOnly || needsReview(i));
        // Only a change reaches the view: each call lays the list out again.
        if (decisionList->isRowHidden(i) == show)
            decisionList->setRowHidden(i, !show);
        if (show) {
            ++visible;
            visibleAccepted += accepted ? 1 : 0;
            if (firstVisible < 0)
                firstVisible = i;
        }
    }
    if (filterCountLabel)
        filterCountLabel->setText(
            tr("显示 %1 / %2 · 已接受 %3").arg(visible).arg(decisions.size()).arg(visibleAccepted));
    // Must follow the loop, because the hint counts the rows that are not hidden.
    updateReviewHint();
    const int current = decisionList->currentRow();
    // A current row that is still visible stays current, so changing a filter does not move the
    // user without need.
    if (current >= 0 && current < decisions.size() && !decisionList->isRowHidden(current))
        return;
    if (firstVisible >= 0) {
        decisionList->setCurrentRow(firstVisible);
    } else {
        decisionList->setCurrentRow(-1);
        // Cleared directly as well, because setCurrentRow reports no change when there was no
        // current row before.
        updateDetail(-1);
    }
}

void CutReviewPanel::onFilterChanged()
{
    applyDecisionFilter();
}

// Both values have to be stored before the rebuild, which reads them to decide which chip is
// checked.
void CutReviewPanel::setDecisionFilter(const QString& typeKey, bool reviewOnly)
{
    filterTypeKey = typeKey;
    lowConfidenceOnly = reviewOnly;
    rebuildFilterChips();
    applyDecisionFilter();
}

// Recounts the chips and filters the rows again while the chosen filter stays as it is.
void CutReviewPanel::updateFilterOptions()
{
    rebuildFilterChips();
    applyDecisionFilter();
}

void CutReviewPanel::updateStats()
{
    int accepted = 0;
    qint64 cutMs = 0;
    for (int i = 0; i < decisions.size(); ++i) {
        if (isAccepted(i)) {
            ++accepted;
            cutMs += decisions[i].endMs - decisions[i].startMs;
        }
    }
    const qint64 total = durationMs > 0 ? durationMs : 0;
    // An unknown duration gives zeros and no division. With 600,000 ms of recording and 90,000 ms
    // of accepted cuts, the final length is 08:30 and the compression 15.0%. Cuts that add up to
    // more than the recording leave 0, not a negative length.
    const qint64 finalMs = durationMs > 0 ? std::max<qint64>(0, durationMs - cutMs) : 0;
    const double compression = durationMs > 0 ? double(cutMs) * 100.0 / double(durationMs) : 0.0;
    if (sourceDurationLabel)
        sourceDurationLabel->setText(fmtDuration(total));
    if (finalDurationLabel)
        finalDurationLabel->setText(fmtDuration(finalMs));
    if (compressionLabel)
        compressionLabel->setText(QStringLiteral("%1%").arg(compression, 0, 'f', 1));
    if (pendingLabel)
        pendingLabel->setText(tr("%1 / %2").arg(accepted).arg(decisions.size()));
    updateTimeline();
    applyDecisionFilter();
    // Read after applyDecisionFilter, which may have moved the current row.
    updateDetail(decisionList ? decisionList->currentRow() : -1);
    if (transcriptView)
        transcriptView->setCuts(transcriptSpans());
}

// The position counts visible rows from 1: with rows 0, 2 and 4 visible and row 4 current, the
// hint shows 3 / 3. It is 0 when there is no current row or that row is hidden.
void CutReviewPanel::updateReviewHint()
{
    if (!reviewHintLabel || !decisionList)
        return;
    int visible = 0;
    int position = 0;
    const int current = decisionList->currentRow();
    for (int i = 0; i < decisions.size(); ++i) {
        if (decisionList->isRowHidden(i))
            continue;
        ++visible;
        if (i == current)
            position = visible;
    }
    // Each arg call fills the lowest markers left, so the calls have to follow the numbers. Y
    // keeps and N cuts, as in DecisionItemAccessible::keyBindingsForAction.
    reviewHintLabel->setText(
        tr("<span style='color:%1; font-weight:700;'>评审 %2 / %3</span>&nbsp;&nbsp;·&nbsp;&nbsp;"
           "%4%5 切换 · %6 保留 · %7 删除 · %8 撤销")
            .arg(UiStyle::palette().primary)
            .arg(position)
            .arg(visible)
            .arg(keyBadge(QStringLiteral("←")), keyBadge(QStringLiteral("→")), keyBadge(QStringLiteral("Y")),
                keyBadge(QStringLiteral("N")), keyBadge(QStringLiteral("Ctrl+Z"))));
}

} // namespace orvanta
