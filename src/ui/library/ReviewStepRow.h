#pragma once

#include "compose/tools/ReviewNotes.h"
#include "library/ReviewModel.h"

#include <QFrame>
#include <QHash>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace orvanta
{

class ElidingLabel;
class ReviewView;

// One step (tutorial video) or chapter (any other work) in the review page's list: title,
// number and length, start time, a detail line and, on markable rows, the retake controls (mark
// and unmark, three reasons, a note). A click seeks the page to the step. The row only asks the
// page; what it shows of a mark changes when the page applies the stored marks (applyMark).
class ReviewStepRow : public QFrame
{
public:
    using ReviewReason = services::compose::ReviewReason;

    ReviewStepRow(const services::library::ReviewSegment& segment, bool markable, ReviewView* view, QWidget* parent);

    const QString& key() const { return m_key; }
    // Shows a stored mark (or none): the unmark page, the reasons with `reason` checked and the
    // note (unless the note field is being edited), and the "marked" style.
    void applyMark(bool isMarked, ReviewReason markReason, const QString& noteText);
    // A mark or unmark that failed, shown under the row until the next stored marks apply.
    void showFailure(const QString& text);
    // The "current" look of the row and its title.
    void setCurrent(bool current);
    bool isCurrent() const;

    ElidingLabel* titleLabel() const { return m_title; }
    QStackedWidget* actions() const { return m_actions; }
    QWidget* reasonsPanel() const { return m_reasons; }
    QPushButton* reasonButton(ReviewReason r) const { return m_reasonButtons.value(r); }
    QLineEdit* noteEdit() const { return m_note; }

    ReviewReason reason = ReviewReason::Pic; // meaningful only while `marked`
    bool marked = false;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_key;
    ReviewView* m_view;
    ElidingLabel* m_title = nullptr;
    QStackedWidget* m_actions = nullptr;
    QPushButton* m_markButton = nullptr;
    QPushButton* m_unmarkButton = nullptr;
    QWidget* m_reasons = nullptr;
    QHash<ReviewReason, QPushButton*> m_reasonButtons;
    QLineEdit* m_note = nullptr;
    QLabel* m_failure = nullptr;
};

} // namespace orvanta
