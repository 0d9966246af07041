// The cut review panel's data side: loading the decisions, verdicts and their keys, the undo
// history, the edit list, saving and export.
#include "ui/cut/CutReviewPanel.h"

#include "core/Logger.h"
#include "ui/cut/ExportDialog.h"
#include "ui/cut/VerdictWriter.h"
#include "ui/kit/PageNotice.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <functional>
#include <utility>

namespace orvanta
{

using database::CutDecision;

namespace
{

// One step of verdicts: one decision, or several given the same verdict at once (all accepted,
// all rejected, struck text restored). It names its decisions by id and time span rather than by
// row, so after the rows were rebuilt it acts on the same decisions, or on none that are gone.
// The verdicts are stored before the step is pushed, so its first redo only shows them; later
// steps store them again, and a write the database refused leaves them as they were (the stack
// still moves its index, so the step skips the call that moves it back, as an edit list does).
class VerdictCommand : public QUndoCommand
{
public:
    using Apply = std::function<bool(const QList<CutReviewPanel::DecisionRef>&, bool accepted, bool written)>;

    VerdictCommand(const QString& text, QList<CutReviewPanel::DecisionRef> targets, bool accepted, Apply apply)
        : QUndoCommand(text)
        , targets(std::move(targets))
        , accepted(accepted)
        , apply(std::move(apply))
    {
    }

    void redo() override
    {
        if (!std::exchange(skipNext, false))
            skipNext = !apply(targets, accepted, std::exchange(firstRedo, false));
    }
    void undo() override
    {
        if (!std::exchange(skipNext, false))
            skipNext = !apply(targets, !accepted, false);
    }

private:
    QList<CutReviewPanel::DecisionRef> targets;
    bool accepted;
    Apply apply;
    bool firstRedo = true;
    bool skipNext = false;
};

// A whole edit list written at once; undo writes the one from before. It is pushed once its
// list is stored, so its first redo only shows it. A write the database refused leaves the list
// stored as it was: the stack still moves its index, so the step skips the call that moves it
// back (CutReviewPanel::stepHistory).
class ReplaceEdlCommand : public QUndoCommand
{
public:
    using Apply = std::function<bool(const QList<CutDecision::Item>&, qint64 focusMs, bool written)>;

    ReplaceEdlCommand(const QString& text, QList<CutDecision::Item> before, QList<CutDecision::Item> after,
        qint64 focusMs, Apply apply)
        : QUndoCommand(text)
        , before(std::move(before))
        , after(std::move(after))
        , focusMs(focusMs)
        , apply(std::move(apply))
    {
    }

    void redo() override
    {
        if (!std::exchange(skipNext, false))
            skipNext = !apply(after, focusMs, std::exchange(firstRedo, false));
    }
    void undo() override
    {
        if (!std::exchange(skipNext, false))
            skipNext = !apply(before, focusMs, false);
    }

private:
    QList<CutDecision::Item> before;
    QList<CutDecision::Item> after;
    qint64 focusMs;
    Apply apply;
    bool firstRedo = true;
    bool skipNext = false;
};

} // namespace

void CutReviewPanel::setRecording(int id, qint64 duration, const QString& path)
{
    // The same recording again (a host rebinding after editDecided, maybe from inside one of
    // the history's own steps): the steps stay, and none is deleted while it runs.
    const bool sameRecording = id == recordingId && id > 0;
    recordingId = id;
    durationMs = duration;
    videoPath = path;
    if (!sameRecording) {
        withdrawQuestions();
        undoStack->clear();
    }
    filterTypeKey.clear();
    lowConfidenceOnly = false;
    loadDecisions();
    if (!sameRecording) {
        revealPending = true;
        QTimer::singleShot(0, this, &CutReviewPanel::revealFirstRows);
    }
}

void CutReviewPanel::reload()
{
    loadDecisions();
}

void CutReviewPanel::loadDecisions(bool withSubtitles)
{
    updatingRows = true;
    decisionList->clear();
    decisions.clear();
    if (withSubtitles) {
        subtitles = database::Subtitle::findByRecording(recordingId);
        std::stable_sort(subtitles.begin(), subtitles.end(),
            [](const database::Subtitle& a, const database::Subtitle& b) { return a.startMs < b.startMs; });
        decodeTimedWords();
    }
    for (CutDecision decision : CutDecision::findByRecording(recordingId)) {
        if (decision.decisionType != QLatin1String("cut"))
            continue;
        // A verdict given and not yet stored is the one shown.
        decision.accepted = verdictWriter->waitingVerdict(decision.id).value_or(decision.accepted);
        decisions.append(decision);
    }
    // The items now, their row widgets as they come into view (ensureRowWidgets): a long plan
    // would otherwise build thousands of widgets nobody sees yet.
    for (int i = 0; i < decisions.size(); ++i) {
        auto* item = new QListWidgetItem(decisionList);
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setCheckState(decisions[i].accepted ? Qt::Checked : Qt::Unchecked);
        refreshDecisionItem(i);
    }
    const bool any = !decisions.isEmpty();
    const QString none = tr("当前录制没有 AI 剪辑点，请先在「AI 剪辑」里点「生成方案」");
    const QList<std::pair<QPushButton*, QString>> actions { { acceptAllButton, tr("接受列表中的全部剪辑建议") },
        { rejectAllButton, tr("拒绝列表中的全部剪辑建议") },
        { acceptSelectedButton, tr("接受当前选中的剪辑建议，导出时剪除该片段") },
        { rejectSelectedButton, tr("拒绝当前选中的剪辑建议，导出时保留该片段") },
        { exportButton, tr("保存审核结果，并导出剪除已接受片段的新视频") },
        { saveButton, tr("保存当前剪辑审核结果") } };
    for (const auto& [button, tip] : actions) {
        button->setEnabled(any);
        button->setToolTip(any ? tip : none);
    }
    syncRunButtons();
    if (!any) {
        auto* placeholder = new QListWidgetItem(tr("（无剪辑点；先在「AI 剪辑」里点「生成方案」）"), decisionList);
        placeholder->setFlags(Qt::NoItemFlags);
    }
    updatingRows = false;
    ensureRowWidgets();
    if (transcriptView && withSubtitles)
        transcriptView->setContent(subtitles, transcriptSpans());
    else if (transcriptView)
        transcriptView->setCuts(transcriptSpans());
    rebuildFilterChips();
    applyDecisionFilter();
    if (any)
        decisionList->setCurrentRow(0);
    updateStats();
    syncDecisionHeaderIndent();
}

bool CutReviewPanel::isAccepted(int row) const
{
    const QListWidgetItem* item = decisionList ? decisionList->item(row) : nullptr;
    return item && item->checkState() == Qt::Checked;
}

// The row of a decision named by its id and span: the same span (a rewritten list gives its
// rows new ids), else the same id (ids are never reused; a boundary move keeps the id).
int CutReviewPanel::rowOfDecision(int id, qint64 startMs, qint64 endMs) const
{
    int sameSpan = -1;
    int sameId = -1;
    for (int i = 0; i < decisions.size(); ++i) {
        const bool span = decisions[i].startMs == startMs && decisions[i].endMs == endMs;
        if (span && decisions[i].id == id)
            return i;
        if (span && sameSpan < 0)
            sameSpan = i;
        if (decisions[i].id == id && id > 0 && sameId < 0)
            sameId = i;
    }
    return sameSpan >= 0 ? sameSpan : sameId;
}

void CutReviewPanel::setItemAccepted(int row, bool accepted)
{
    if (row < 0 || row >= decisions.size())
        return;
    if (QListWidgetItem* item = decisionList->item(row)) {
        updatingRows = true;
        item->setCheckState(accepted ? Qt::Checked : Qt::Unchecked);
        updatingRows = false;
    }
    refreshDecisionItem(row);
    if (holdStats == 0)
        updateStats();
}

// Stores the verdict of `rows` and, once stored, makes it one step of the history named `text`.
// A refused write is told and the rows show the stored verdicts again; false then, with no step.
bool CutReviewPanel::pushVerdicts(const QList<int>& rows, bool accepted, const QString& text)
{
    QList<DecisionRef> targets;
    for (const int row : rows) {
        if (row >= 0 && row < decisions.size())
            targets.append({ decisions[row].id, decisions[row].startMs, decisions[row].endMs });
    }
    if (const QString refused = storeVerdicts(targets, accepted); !refused.isEmpty()) {
        // Told on the panel's notice: a verdict may come from inside the list's own signal, where
        // no modal box may run.
        m_notice->showNotice(PageNotice::Kind::Warning, tr("保存失败"), refused);
        // What the row shows goes back to what is stored (a plan changed underneath was read
        // again already).
        ++holdStats;
        for (const DecisionRef& target : std::as_const(targets)) {
            const int row = rowOfDecision(target.id, target.startMs, target.endMs);
            if (row >= 0)
                setItemAccepted(row, decisions[row].accepted);
        }
        --holdStats;
        updateStats();
        return false;
    }
    undoStack->push(new VerdictCommand(text, targets, accepted,
        [this](const QList<DecisionRef>& list, bool verdict, bool written) {
            return applyVerdicts(list, verdict, written);
        }));
    return true;
}

// Writes the verdict of the decisions in one transaction: all of them or none; empty when stored
// or kept to be stored as soon as the database takes it (told on the notice), else what went
// wrong. A decision gone from the plan (a new plan, an AI client) fails the write; the plan is
// read again, after the signal that may have brought the verdict (its rows go).
QString CutReviewPanel::storeVerdicts(const QList<DecisionRef>& targets, bool accepted)
{
    QList<std::pair<int, bool>> pairs;
    for (const DecisionRef& target : targets) {
        if (const int row = rowOfDecision(target.id, target.startMs, target.endMs); row >= 0)
            pairs.append({ decisions[row].id, accepted });
    }
    if (pairs.isEmpty())
        return {};
    const VerdictWriter::Result result = verdictWriter->store(recordingId, pairs);
    if (result.outcome == VerdictWriter::Outcome::Gone) {
        const QList<int>& goneIds = result.goneIds;
        QStringList gone;
        for (const CutDecision& decision : std::as_const(decisions)) {
            if (goneIds.contains(decision.id))
                gone.append(QStringLiteral("%1–%2").arg(fmtDuration(decision.startMs), fmtDuration(decision.endMs)));
        }
        QTimer::singleShot(0, this, [this] {
            const int current = decisionList->currentRow();
            loadDecisions(false);
            if (current >= 0 && current < decisions.size())
                decisionList->setCurrentRow(current);
        });
        return tr("%1 个剪辑点已不在剪辑方案里（方案可能已重新生成），这次的审核没有保存。已去掉：%2。")
            .arg(gone.size())
            .arg(gone.join(tr("、")));
    }
    for (const auto& [id, verdict] : std::as_const(pairs)) {
        for (CutDecision& decision : decisions) {
            if (decision.id == id)
                decision.accepted = verdict;
        }
    }
    if (result.outcome == VerdictWriter::Outcome::Waiting)
        tellVerdictsWaiting();
    else
        emit verdictsStored(recordingId);
    return {};
}

void CutReviewPanel::setupVerdictWriter()
{
    verdictWriter = new VerdictWriter(this);
    verdictWriter->setObjectName(QStringLiteral("cutEditorVerdictWriter"));
    connect(verdictWriter, &VerdictWriter::waitingStored, this, [this](const QList<int>& recordingIds) {
        m_notice->showNotice(PageNotice::Kind::Information, tr("审核已保存"),
            tr("录制库又能写入了，先前没写进去的剪辑审核都已保存。"));
        for (const int id : recordingIds)
            emit verdictsStored(id);
    });
    connect(verdictWriter, &VerdictWriter::waitingGone, this, [this](int id, const QList<int>& decisionIds) {
        if (id != recordingId)
            return;
        m_notice->showNotice(PageNotice::Kind::Warning, tr("有审核没有保存"),
            tr("%1 个剪辑点在审核写进录制库之前已不在剪辑方案里（方案可能已重新生成），它们的审核没有保存；"
               "其余的审核会继续保存。")
                .arg(decisionIds.size()));
        const int current = decisionList->currentRow();
        loadDecisions(false);
        if (current >= 0 && current < decisions.size())
            decisionList->setCurrentRow(current);
    });
}

void CutReviewPanel::tellVerdictsWaiting()
{
    m_notice->showNotice(PageNotice::Kind::Warning, tr("审核还没有保存"),
        tr("录制库暂时写不进去（可能正被其他程序占用），%1 个剪辑点的审核还没有保存。程序会自动再试，"
           "保存后这里会告诉你；屏幕上的选择不会丢。")
            .arg(verdictWriter->waitingCount()));
}

void CutReviewPanel::keepWaitingVerdicts()
{
    if (!verdictWriter || verdictWriter->waitingCount() == 0 || !QCoreApplication::instance())
        return;
    VerdictWriter* writer = verdictWriter;
    writer->setParent(QCoreApplication::instance());
    connect(writer, &VerdictWriter::waitingStored, writer, &QObject::deleteLater);
}

// A step of the history: stores the verdict (unless `written`) and shows it; false, with
// refusedStep set and the rows as they were, when it was not stored.
bool CutReviewPanel::applyVerdicts(const QList<DecisionRef>& targets, bool accepted, bool written)
{
    if (!written && !storeVerdicts(targets, accepted).isEmpty()) {
        refusedStep = true;
        return false;
    }
    ++holdStats;
    for (const DecisionRef& target : targets)
        setItemAccepted(rowOfDecision(target.id, target.startMs, target.endMs), accepted);
    --holdStats;
    updateStats();
    return true;
}

void CutReviewPanel::onItemChanged(QListWidgetItem* item)
{
    if (updatingRows || !item)
        return;
    const int row = decisionList->row(item);
    if (row < 0 || row >= decisions.size())
        return;
    const bool accepted = item->checkState() == Qt::Checked;
    // The step's first redo refreshes the row and the figures.
    pushVerdicts({ row }, accepted, tr("切换剪辑点 %1").arg(row + 1));
}

void CutReviewPanel::decide(int row, bool cut)
{
    QListWidgetItem* item = row >= 0 && row < decisions.size() ? decisionList->item(row) : nullptr;
    if (!item || isAccepted(row) == cut)
        return;
    item->setCheckState(cut ? Qt::Checked : Qt::Unchecked);
}

void CutReviewPanel::onAcceptSelected()
{
    const int row = decisionList->currentRow();
    if (row < 0 || row >= decisions.size() || isAccepted(row))
        return;
    pushVerdicts({ row }, true, tr("切换剪辑点 %1").arg(row + 1));
}

void CutReviewPanel::onRejectSelected()
{
    const int row = decisionList->currentRow();
    if (row < 0 || row >= decisions.size() || !isAccepted(row))
        return;
    pushVerdicts({ row }, false, tr("切换剪辑点 %1").arg(row + 1));
}

void CutReviewPanel::onAcceptAll()
{
    setEveryVerdict(true, tr("全部接受"));
}

void CutReviewPanel::onRejectAll()
{
    setEveryVerdict(false, tr("全部拒绝"));
}

// One step that gives every decision the verdict; decisions that have it already are left out.
void CutReviewPanel::setEveryVerdict(bool accepted, const QString& label)
{
    QList<int> rows;
    for (int i = 0; i < decisions.size(); ++i) {
        if (isAccepted(i) != accepted)
            rows.append(i);
    }
    pushVerdicts(rows, accepted, label);
}

bool CutReviewPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The page's body laid out anew: the first decisions go into view if they are still to.
    if (revealPending && watched == bodyScroll->widget() && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &CutReviewPanel::revealFirstRows);
    if (watched != decisionList || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int row = decisionList->currentRow();
    const bool valid = row >= 0 && row < decisions.size();
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Space:
        if (valid)
            emit previewSegmentRequested(decisions[row].startMs, decisions[row].endMs);
        return true;
    case Qt::Key_N:
    case Qt::Key_Delete:
        if (valid) {
            decisionList->item(row)->setCheckState(Qt::Checked);
            advanceSelection(1);
        }
        return true;
    case Qt::Key_Y:
        if (valid) {
            decisionList->item(row)->setCheckState(Qt::Unchecked);
            advanceSelection(1);
        }
        return true;
    case Qt::Key_Left:
        advanceSelection(-1);
        return true;
    case Qt::Key_Right:
        advanceSelection(1);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void CutReviewPanel::advanceSelection(int delta)
{
    if (!decisionList || decisions.isEmpty())
        return;
    QList<int> visible;
    for (int i = 0; i < decisions.size(); ++i) {
        if (!decisionList->isRowHidden(i))
            visible.append(i);
    }
    if (visible.isEmpty())
        return;
    const int n = int(visible.size());
    const int k = int(visible.indexOf(decisionList->currentRow()));
    const int target = k < 0 ? visible[0] : visible[((k + delta) % n + n) % n];
    decisionList->setCurrentRow(target);
    decisionList->scrollToItem(decisionList->currentItem());
}

void CutReviewPanel::onCurrentRowChanged(int row)
{
    const bool valid = row >= 0 && row < decisions.size();
    updateReviewHint();
    updateSeamPreview(row);
    markTimelineRow(row);
    if (valid)
        emit previewSeekRequested(decisions[row].startMs);
    updateDetail(row);
}

void CutReviewPanel::requestPreviewOfRow(int row)
{
    if (row >= 0 && row < decisions.size())
        emit previewSegmentRequested(decisions[row].startMs, decisions[row].endMs);
}

QList<TranscriptCutSpan> CutReviewPanel::transcriptSpans() const
{
    QList<TranscriptCutSpan> spans;
    spans.reserve(decisions.size());
    for (int i = 0; i < decisions.size(); ++i)
        spans.append({ decisions[i].startMs, decisions[i].endMs, isAccepted(i) });
    return spans;
}

QList<CutDecision::Item> CutReviewPanel::currentEdlItems() const
{
    QHash<int, bool> verdicts;
    for (int i = 0; i < decisions.size(); ++i) {
        if (decisionList && decisionList->item(i))
            verdicts.insert(decisions[i].id, isAccepted(i));
    }
    QList<CutDecision::Item> items;
    for (const CutDecision& d : CutDecision::findByRecording(recordingId)) {
        items.append(
            { d.seq, d.decisionType, d.startMs, d.endMs, d.reason, d.confidence, verdicts.value(d.id, d.accepted) });
    }
    std::stable_sort(items.begin(), items.end(),
        [](const CutDecision::Item& a, const CutDecision::Item& b) { return a.startMs < b.startMs; });
    return items;
}

bool CutReviewPanel::applyEdl(const QList<CutDecision::Item>& items, qint64 focusMs, bool written)
{
    // A refused write is rolled back whole: the rows on screen are still the stored ones.
    if (!written && CutDecision::replaceForRecording(recordingId, items) != items.size()) {
        refusedStep = true;
        return false;
    }
    if (!written)
        verdictWriter->forgetRecording(recordingId);
    loadDecisions(false);
    for (int i = 0; i < decisions.size(); ++i) {
        if (decisions[i].startMs <= focusMs && focusMs < decisions[i].endMs) {
            decisionList->setCurrentRow(i);
            break;
        }
    }
    emit editDecided(recordingId);
    showSavedHint();
    return true;
}

bool CutReviewPanel::pushEditList(const QString& text, const QList<CutDecision::Item>& items, qint64 focusMs)
{
    const QList<CutDecision::Item> before = currentEdlItems();
    if (CutDecision::replaceForRecording(recordingId, items) != items.size()) {
        warn(tr("删除失败"), tr("剪辑方案没有写进录制库（它可能正被其他程序占用），方案仍是原来的。请稍后再试。"));
        return false;
    }
    // The list written carries every verdict on screen, those still waiting included.
    verdictWriter->forgetRecording(recordingId);
    undoStack->push(new ReplaceEdlCommand(
        text, before, items, focusMs, [this](const QList<CutDecision::Item>& list, qint64 focus, bool written) {
            return applyEdl(list, focus, written);
        }));
    return true;
}

void CutReviewPanel::stepHistory(bool back)
{
    refusedStep = false;
    back ? undoStack->undo() : undoStack->redo();
    if (!std::exchange(refusedStep, false))
        return;
    // The refused step skips this call, which only puts the stack's index back where it was.
    back ? undoStack->redo() : undoStack->undo();
    warn(back ? tr("撤销失败") : tr("重做失败"),
        tr("剪辑方案没有写进录制库（它可能正被其他程序占用），方案仍是原来的。请稍后再试。"));
}

bool CutReviewPanel::saveAccepted()
{
    QList<std::pair<int, bool>> pairs;
    pairs.reserve(decisions.size());
    for (int i = 0; i < decisions.size(); ++i)
        pairs.append({ decisions[i].id, isAccepted(i) });
    const VerdictWriter::Result result = verdictWriter->store(recordingId, pairs);
    logInfo(QStringLiteral("CutReviewPanel: 保存审核 %1 个剪辑点 · id=%2 · %3")
                .arg(pairs.size())
                .arg(recordingId)
                .arg(result.outcome == VerdictWriter::Outcome::Stored ? QStringLiteral("已写入")
                                                                      : QStringLiteral("未写入")));
    if (result.outcome == VerdictWriter::Outcome::Gone) {
        forgetGoneDecisions(pairs, result.goneIds);
        return false;
    }
    for (int i = 0; i < decisions.size(); ++i)
        decisions[i].accepted = pairs[i].second;
    if (result.outcome == VerdictWriter::Outcome::Waiting) {
        tellVerdictsWaiting();
        return false;
    }
    return true;
}

// Cut points removed underneath (a new plan, an AI client) fail the save whole: the plan is read
// again, the points still in it keep the user's verdicts and are stored, and the warning names
// the ones that went and says what the database now holds.
void CutReviewPanel::forgetGoneDecisions(const QList<std::pair<int, bool>>& verdicts, const QList<int>& goneIds)
{
    QStringList gone;
    for (const CutDecision& decision : std::as_const(decisions)) {
        if (goneIds.contains(decision.id))
            gone.append(QStringLiteral("%1–%2").arg(fmtDuration(decision.startMs), fmtDuration(decision.endMs)));
    }
    const int current = decisionList->currentRow();
    loadDecisions(false);
    QList<std::pair<int, bool>> rest;
    ++holdStats;
    for (const auto& [id, accepted] : verdicts) {
        for (int row = 0; row < decisions.size(); ++row) {
            if (decisions[row].id == id) {
                setItemAccepted(row, accepted);
                rest.append({ id, accepted });
            }
        }
    }
    --holdStats;
    updateStats();
    if (transcriptView)
        transcriptView->setCuts(transcriptSpans());
    if (current >= 0 && current < decisions.size())
        decisionList->setCurrentRow(current);
    // The points still in the plan are stored now, so that the text can say what the database holds.
    QString stored;
    switch (rest.isEmpty() ? VerdictWriter::Outcome::Gone : verdictWriter->store(recordingId, rest).outcome) {
    case VerdictWriter::Outcome::Stored:
        for (const auto& [id, accepted] : std::as_const(rest)) {
            for (CutDecision& decision : decisions) {
                if (decision.id == id)
                    decision.accepted = accepted;
            }
        }
        stored = tr("其余 %1 个剪辑点的审核都已保存。").arg(rest.size());
        emit verdictsStored(recordingId);
        break;
    case VerdictWriter::Outcome::Waiting:
        stored = tr("其余 %1 个剪辑点的审核还没写进录制库（它正被其他程序占用），程序会自动再试。").arg(rest.size());
        break;
    case VerdictWriter::Outcome::Gone:
        stored = rest.isEmpty() ? tr("没有别的剪辑点需要保存。") : tr("剪辑方案又变了，其余剪辑点的审核这次没有保存，请看过后再保存一次。");
        break;
    }
    warn(tr("剪辑方案已变"),
        tr("%1 个剪辑点已不在剪辑方案里（方案可能已重新生成），已去掉：%2。")
                .arg(gone.size())
                .arg(gone.join(tr("、")))
            + stored);
}

void CutReviewPanel::onSave()
{
    // A save that stored fewer verdicts than it was given keeps everything on screen as it is:
    // the host would otherwise reload the stored verdicts over the user's.
    if (!saveAccepted())
        return;
    emit editDecided(recordingId);
    showSavedHint();
}

void CutReviewPanel::onExportCut()
{
    // The export takes the stored verdicts: without a save it would cut what the user rejected.
    if (!saveAccepted())
        return;
    emit editDecided(recordingId);
    // On the main window, so that a host rebuilding its widgets takes no running export with it.
    ExportDialog::openFor(recordingId, videoPath, this);
}

} // namespace orvanta
