// The review page's retake marks on tutorial steps and the revision instruction for the AI client.
#include "ui/library/ReviewView.h"

#include "tutorial/TutorialStore.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/StepScrubber.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>

namespace orvanta
{

namespace compose = services::compose;
using services::tutorial::TutorialStore;

bool ReviewView::markStep(const QString& key, ReviewReason reason, const QString& note)
{
    if (!m_tutorial)
        return false;
    QString error;
    if (!compose::markStepForRetake(
            TutorialStore(tutorialsRoot()), m_tutorial->id, m_work.id, key, reason, note, &error)) {
        showMarkFailure(key, tr("标记失败：%1").arg(error));
        return false;
    }
    reloadNotes(true);
    return true;
}

bool ReviewView::unmarkStep(const QString& key)
{
    if (!m_tutorial)
        return false;
    QString error;
    if (!compose::clearStepMark(TutorialStore(tutorialsRoot()), m_tutorial->id, m_work.id, key, &error)) {
        showMarkFailure(key, tr("取消标记失败：%1").arg(error));
        return false;
    }
    reloadNotes(true);
    return true;
}

// Beside the step whose mark failed, and as a status message.
void ReviewView::showMarkFailure(const QString& key, const QString& text)
{
    for (ReviewStepRow* row : std::as_const(m_rows)) {
        if (row->key() == key)
            row->showFailure(text);
    }
    emit statusMessage(text);
}

void ReviewView::clearMarks()
{
    if (!m_tutorial || m_notes.marks.isEmpty())
        return;
    const TutorialStore store(tutorialsRoot());
    const QList<compose::ReviewMark> marks = m_notes.marks;
    for (const compose::ReviewMark& mark : marks)
        compose::clearStepMark(store, m_tutorial->id, m_work.id, mark.step); // a failed one stays listed
    reloadNotes(true);
}

void ReviewView::reloadNotes(bool announce)
{
    if (m_tutorial) {
        const TutorialStore store(tutorialsRoot());
        if (std::optional<services::tutorial::Tutorial> fresh = store.load(m_tutorial->id))
            m_tutorial = std::move(fresh);
        m_notes = compose::loadReviewNotes(store.dirFor(m_tutorial->id), m_work.id);
        m_instruction = compose::instructionText(*m_tutorial, m_work.id, m_notes);
    } else {
        m_notes = {};
        m_instruction.clear();
    }

    QSet<int> markedRows;
    for (int i = 0; i < m_rows.size(); ++i) {
        ReviewStepRow* row = m_rows.at(i);
        const compose::ReviewMark* found = nullptr;
        for (const compose::ReviewMark& mark : std::as_const(m_notes.marks)) {
            if (mark.step == row->key())
                found = &mark; // the last one wins
        }
        row->applyMark(found != nullptr, found ? found->reason : ReviewReason::Pic, found ? found->note : QString());
        if (found)
            markedRows.insert(i);
    }
    m_scrubber->markedSegments = markedRows;
    m_scrubber->update();

    m_instructionBox->setPlainText(m_instruction);
    const qsizetype count = m_notes.marks.size() + m_notes.subtitleEdits.size();
    m_notesCount->setText(count > 0 ? tr("%1 处").arg(count) : QString());
    m_copyInstruction->setEnabled(!m_instruction.isEmpty());
    m_clearMarks->setEnabled(!m_notes.marks.isEmpty());

    if (announce && m_tutorial)
        emit reviewNotesChanged(m_work.id, m_tutorial->id);
}

void ReviewView::copyInstruction()
{
    if (m_instruction.isEmpty())
        return;
    copyToClipboard(m_instruction);
    m_copyInstruction->setText(tr("✓ 已复制"));
    QTimer::singleShot(2000, m_copyInstruction, [button = m_copyInstruction] { button->setText(tr("复制给 AI")); });
    emit statusMessage(tr("修改意见已复制，粘给 AI 客户端即可"));
}

} // namespace orvanta
