// The cut review panel's edits beyond verdicts: text struck out in the transcript becomes a user
// cut written into the stored plan (one step of the history), struck text restored, clicks on
// the text, and the boundary dialog that moves one cut by hand.
#include "ui/cut/CutReviewPanel.h"

#include "core/Logger.h"
#include "cut/CutPlanService.h"
#include "cut/CutRefiner.h"
#include "fs/PoolJob.h"
#include "speech/AsrTypes.h"
#include "ui/kit/UiStyle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace orvanta
{

using database::CutDecision;
using services::cut::CutPlanService;
using services::cut::CutRefiner;
using services::cut::RawCut;
using services::cut::WordSpan;

void CutReviewPanel::onTranscriptDelete(qint64 startMs, qint64 endMs)
{
    if (recordingId < 1 || endMs <= startMs)
        return;
    // The edges go by the words: until they are decoded the deletion waits for them, in turn with
    // any other, on the event loop.
    if (!timedWordsReady() || !pendingDeletions.isEmpty()) {
        pendingDeletions.append({ recordingId, startMs, endMs });
        return;
    }
    deleteText(startMs, endMs);
}

// The deletions that waited for the words, in the order they came; those of a recording no longer
// shown have no text left to go to.
void CutReviewPanel::runPendingDeletions()
{
    if (!timedWordsReady())
        return;
    const QList<PendingDeletion> pending = std::exchange(pendingDeletions, {});
    for (const PendingDeletion& deletion : pending) {
        if (deletion.recordingId == recordingId)
            deleteText(deletion.startMs, deletion.endMs);
    }
}

void CutReviewPanel::deleteText(qint64 startMs, qint64 endMs)
{
    // The refiner places the edges by the words around them: the words near the range, and of
    // those farther off only the one ending last before it and the one starting first after
    // it, give the same edges as all 20,000 words of a long talk, at a fraction of the work.
    constexpr qint64 kNearMs = 10000;
    QList<WordSpan> near;
    const WordSpan* lastBefore = nullptr;
    const WordSpan* firstAfter = nullptr;
    for (const WordSpan& word : std::as_const(subtitleWords)) {
        if (word.startMs >= word.endMs)
            continue; // the refiner leaves out empty words
        if (word.endMs < startMs - kNearMs) {
            if (!lastBefore || word.endMs > lastBefore->endMs)
                lastBefore = &word;
        } else if (word.startMs > endMs + kNearMs) {
            if (!firstAfter || word.startMs < firstAfter->startMs)
                firstAfter = &word;
        } else {
            near.append(word);
        }
    }
    for (const WordSpan* word : { lastBefore, firstAfter }) {
        if (word)
            near.append(*word);
    }
    const RawCut request { startMs, endMs, CutPlanService::textCutReason(), 1.0, true, false };
    const QList<RawCut> refined = CutRefiner::refine({ request }, near, {});
    if (refined.size() == 1 && refined.first().startMs < refined.first().endMs) {
        startMs = refined.first().startMs;
        endMs = refined.first().endMs;
    }
    const QList<CutDecision::Item> after = CutPlanService::insertUserCut(currentEdlItems(), startMs, endMs, durationMs);
    pushEditList(tr("删除文字"), after, (startMs + endMs) / 2);
}

void CutReviewPanel::decodeTimedWords()
{
    QStringList lines;
    lines.reserve(subtitles.size());
    for (const database::Subtitle& line : subtitles)
        lines.append(line.wordsJson);
    subtitleWords.clear();
    subtitleWordsPending = true;
    // Only the newest decoding is kept and lets the waiting deletions go.
    const int generation = ++subtitleWordsGeneration;
    fs::runOnPool(
        this,
        [lines] {
            QList<WordSpan> words;
            for (const QString& json : lines) {
                for (const services::asr::AsrWord& word : services::asr::decodeAsrWords(json))
                    words.append({ word.startMs, word.endMs, word.text, word.punctuation });
            }
            return words;
        },
        [this, generation](const QList<WordSpan>& words) {
            if (generation != subtitleWordsGeneration)
                return;
            subtitleWords = words;
            subtitleWordsPending = false;
            runPendingDeletions();
        });
}

bool CutReviewPanel::timedWordsReady() const
{
    return !subtitleWordsPending;
}

void CutReviewPanel::onTranscriptRestore(const QList<int>& cutIndices)
{
    QList<int> rows;
    for (const int index : cutIndices) {
        if (index >= 0 && index < decisions.size() && isAccepted(index) && !rows.contains(index))
            rows.append(index);
    }
    pushVerdicts(rows, false, tr("恢复文字"));
}

void CutReviewPanel::onTranscriptActivated(qint64 posMs, int cutIndex)
{
    if (cutIndex >= 0 && cutIndex < decisions.size()) {
        if (decisionList->currentRow() != cutIndex)
            decisionList->setCurrentRow(cutIndex);
        return;
    }
    emit previewSeekRequested(posMs);
}

QDialog* CutReviewPanel::createBoundaryDialog(int row)
{
    if (!decisionList || row < 0 || row >= decisions.size())
        return nullptr;
    const CutDecision& decision = decisions[row];
    const qint64 limit
        = std::min<qint64>(durationMs > 0 ? durationMs : decision.endMs + 60000, std::numeric_limits<int>::max());

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("cutEditorBoundaryDialog"));
    dialog->setWindowTitle(tr("调整剪切边界"));
    auto* layout = new QVBoxLayout(dialog);
    auto* intro = new QLabel(tr("微调当前剪辑点的起止时间。保存后只更新此剪辑点，原视频不会被覆盖。"), dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout();
    const auto spin = [&](const QString& objectName, qint64 value) {
        auto* box = new QSpinBox(dialog);
        box->setObjectName(objectName);
        box->setRange(0, int(limit));
        box->setSingleStep(100);
        box->setSuffix(QStringLiteral(" ms"));
        box->setValue(int(std::clamp<qint64>(value, 0, limit)));
        return box;
    };
    QSpinBox* start = spin(QStringLiteral("cutEditorBoundaryStart"), decision.startMs);
    QSpinBox* end = spin(QStringLiteral("cutEditorBoundaryEnd"), decision.endMs);
    form->addRow(tr("开始："), start);
    form->addRow(tr("结束："), end);
    layout->addLayout(form);
    auto* summary = new QLabel(dialog);
    summary->setObjectName(QStringLiteral("cutEditorBoundarySummary"));
    summary->setTextFormat(Qt::PlainText);
    UiStyle::bindStyleSheet(summary,
        [] { return QStringLiteral("QLabel { color:%1; font-family:monospace; }").arg(UiStyle::palette().muted); });
    layout->addWidget(summary);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    const auto refresh = [start, end, summary, save = buttons->button(QDialogButtonBox::Save)] {
        const qint64 from = start->value();
        const qint64 to = end->value();
        const auto [fromText, toText] = fmtSpan(from, to);
        summary->setText(tr("%1 → %2  ·  时长 %3").arg(fromText, toText, fmtLength(to - from)));
        save->setEnabled(from < to);
    };
    refresh();
    connect(start, &QSpinBox::valueChanged, dialog, refresh);
    connect(end, &QSpinBox::valueChanged, dialog, refresh);
    return dialog;
}

void CutReviewPanel::onAdjustBoundary()
{
    if (boundaryDialog) { // open already
        boundaryDialog->raise();
        boundaryDialog->activateWindow();
        return;
    }
    const int row = decisionList ? decisionList->currentRow() : -1;
    QDialog* dialog = createBoundaryDialog(row);
    if (!dialog)
        return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    boundaryDialog = dialog;
    // The decision as the dialog names it: the rows may be rebuilt before the answer.
    connect(dialog, &QDialog::finished, this, [this, dialog, decision = decisions[row]](int result) {
        if (boundaryDialog != dialog)
            return; // withdrawn
        boundaryDialog.clear();
        if (result != QDialog::Accepted)
            return;
        applyBoundary(decision, dialog->findChild<QSpinBox*>(QStringLiteral("cutEditorBoundaryStart"))->value(),
            dialog->findChild<QSpinBox*>(QStringLiteral("cutEditorBoundaryEnd"))->value());
    });
    dialog->open();
}

void CutReviewPanel::applyBoundary(const CutDecision& named, qint64 startValue, qint64 endValue)
{
    // Rows rebuilt meanwhile (new ids) still hold it at the span it had.
    const int at = rowOfDecision(named.id, named.startMs, named.endMs);
    if (at < 0 || startValue >= endValue)
        return;
    CutDecision decision = decisions[at];
    decision.startMs = startValue;
    decision.endMs = endValue;
    decision.accepted = isAccepted(at);
    if (!decision.store()) {
        warn(tr("调整失败"), tr("保存剪辑边界失败，请查看日志。"));
        return;
    }
    decisions[at] = decision;
    updatingRows = true;
    refreshDecisionItem(at);
    updatingRows = false;
    updateStats();
    updateDetail(at);
    logInfo(QStringLiteral("CutReviewPanel: 调整剪辑边界 #%1 %2-%3 · recording=%4")
                .arg(decision.id)
                .arg(decision.startMs)
                .arg(decision.endMs)
                .arg(recordingId));
}

} // namespace orvanta
