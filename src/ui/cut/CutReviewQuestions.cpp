// The cut review panel's default question hooks: a warning as a message notice over the panel,
// and the re-analysis question opened without waiting, its answer handed back once it is given.
#include "ui/cut/CutReviewPanel.h"

#include "ui/kit/MessageNotice.h"

#include <QMessageBox>

namespace orvanta
{

void CutReviewPanel::installQuestionHooks()
{
    warn = [this](const QString& title, const QString& text) { openMessageNotice(this, QMessageBox::Warning, title, text); };
    confirmReanalyze = [this](std::function<void(bool)> answered) -> QDialog* {
        QMessageBox* box = createReanalyzeQuestion();
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QDialog::finished, this,
            [box, answered] { answered(box->clickedButton() == box->button(QMessageBox::Yes)); });
        box->open();
        return box;
    };
}

} // namespace orvanta
