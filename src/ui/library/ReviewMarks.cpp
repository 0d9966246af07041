// The review page's retake marks on tutorial steps and the revision instruction for the AI client.
#include "ui/library/ReviewView.h"

#include "tutorial/TutorialOrder.h"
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

// Returns false when no tutorial is loaded. True means only that the write was handed to
// writeMarks, not that it succeeded: success shows later through showNotes, failure through
// showMarkFailure on the row with this key.
bool ReviewView::markStep(const QString& key, ReviewReason reason, const QString& note)
{
    if (!m_tutorial)
        return false;
    writeMarks(key, tr("标记失败：%1"),
        [key, reason, note](const TutorialStore& store, const QString& tutorialId, int workId, QString* error) {
            return compose::markStepForRetake(store, tutorialId, workId, key, reason, note, error);
        });
    return true;
}

// Takes the same path as markStep, with the same meaning of the return value; only the store call
// and the failure text differ.
bool ReviewView::unmarkStep(const QString& key)
{
    if (!m_tutorial)
        return false;
    writeMarks(key, tr("取消标记失败：%1"),
        [key](const TutorialStore& store, const QString& tutorialId, int workId, QString* error) {
            return compose::clearStepMark(store, tutorialId, workId, key, error);
        });
    return true;
}

void ReviewView::clearMarks()
{
    if (!m_tutorial || m_notes.marks.isEmpty())
        return;
    // The marks are copied into the job, since showNotes may replace m_notes before it runs. Key
    // and failure text stay empty because this write never reports a failure.
    writeMarks(QString(), QString(),
        [marks = m_notes.marks](const TutorialStore& store, const QString& tutorialId, int workId, QString*) {
            for (const compose::ReviewMark& mark : marks)
                compose::clearStepMark(store, tutorialId, workId, mark.step); // a failed one stays listed
            // True even when a single clear failed, so writeMarks goes on to read the files again
            // and the page lists the marks that are really left.
            return true;
        });
}

// Works from its arguments alone and touches no page state, so the queued job can call it. If the
// tutorial can't be loaded, notes and instruction stay empty and the caller must test
// files.tutorial before showing them.
ReviewView::TutorialFiles ReviewView::readTutorialFiles(
    const TutorialStore& store, const QString& tutorialId, int workId)
{
    TutorialFiles files;
    files.tutorial = store.load(tutorialId);
    if (files.tutorial) {
        files.notes = compose::loadReviewNotes(store.dirFor(tutorialId), workId);
        files.instruction = compose::instructionText(*files.tutorial, workId, files.notes);
    }
    return files;
}

void ReviewView::writeMarks(const QString& key, const QString& failure, MarkWrite write)
{
    const TutorialStore store(tutorialsRoot());
    const QString tutorialId = m_tutorial->id;
    const int workId = m_work.id;
    // Remembered to tell whether the page still shows the same work when the result comes back: if
    // it was 4 here and is 5 by then, the files read are not shown.
    const int serial = m_workSerial;
    // The write and the read after it in one job: a write of another page or client queued
    // meanwhile comes before or after both, never between.
    services::tutorial::runInTutorialOrder(this, tutorialId,
        [this, store, tutorialId, workId, serial, key, failure, write = std::move(write)]() -> std::function<void()> {
            QString error;
            // A failed write skips the reading, so the marks on the page stay as they were.
            if (!write(store, tutorialId, workId, &error))
                return [this, serial, key, text = failure.arg(error)] {
                    showMarkFailure(key, text, serial == m_workSerial);
                };
            TutorialFiles files = readTutorialFiles(store, tutorialId, workId);
            // Mutable because the tutorial is moved out of the captured files.
            return [this, serial, workId, tutorialId, files = std::move(files)]() mutable {
                if (serial == m_workSerial && files.tutorial) {
                    m_tutorial = std::move(files.tutorial);
                    showNotes(files.notes, files.instruction);
                }
                // Sent after each successful write, even if the page has moved on to another work:
                // the stored notes changed all the same.
                emit reviewNotesChanged(workId, tutorialId);
            };
        });
}

// Beside the step whose mark failed while the page shows its work, and as a status message.
void ReviewView::showMarkFailure(const QString& key, const QString& text, bool besideRow)
{
    // With besideRow false no row is touched and the status message alone carries the text.
    for (ReviewStepRow* row : std::as_const(m_rows)) {
        if (besideRow && row->key() == key)
            row->showFailure(text);
    }
    emit statusMessage(text);
}

// Makes the whole page match the given notes. Each row gets applyMark, marked or not, so a mark
// that is gone from the notes also disappears from its row.
void ReviewView::showNotes(const compose::ReviewNotes& notes, const QString& instruction)
{
    m_notes = notes;
    m_instruction = instruction;

    QSet<int> markedRows;
    for (int i = 0; i < m_rows.size(); ++i) {
        ReviewStepRow* row = m_rows.at(i);
        // Points into m_notes.marks, which must not change while the loop runs.
        const compose::ReviewMark* found = nullptr;
        for (const compose::ReviewMark& mark : std::as_const(m_notes.marks)) {
            if (mark.step == row->key())
                found = &mark; // the last one wins
        }
        row->applyMark(found != nullptr, found ? found->reason : ReviewReason::Pic, found ? found->note : QString());
        if (found)
            markedRows.insert(i);
    }
    // Row numbers serve as segment numbers here, so rows and scrubber segments must keep the same
    // order.
    m_scrubber->markedSegments = markedRows;
    m_scrubber->update();

    m_instructionBox->setPlainText(m_instruction);
    // Marks and subtitle edits count together: 2 marks and 1 edit show as 3. Zero leaves the label
    // empty.
    const qsizetype count = m_notes.marks.size() + m_notes.subtitleEdits.size();
    m_notesCount->setText(count > 0 ? tr("%1 处").arg(count) : QString());
    m_copyInstruction->setEnabled(!m_instruction.isEmpty());
    // Looks at the marks alone, since clearMarks leaves subtitle edits as they are: with edits
    // only, the count shows but this button is disabled.
    m_clearMarks->setEnabled(!m_notes.marks.isEmpty());
}

void ReviewView::copyInstruction()
{
    if (m_instruction.isEmpty())
        return;
    copyToClipboard(m_instruction);
    m_copyInstruction->setText(tr("✓ 已复制"));
    // The button is the timer's context object, so the call is dropped if the button is destroyed
    // within the 2 seconds.
    QTimer::singleShot(2000, m_copyInstruction, [button = m_copyInstruction] { button->setText(tr("复制给 AI")); });
    emit statusMessage(tr("修改意见已复制，粘给 AI 客户端即可"));
}

} // namespace orvanta
