// The program's end with the user's work in mind: 关闭 (when it ends the program), the tray's 退出
// and a log-out ask about what the pages hold unsaved before anything ends.
#include "ui/main/MainWindow.h"

#include "core/Logger.h"
#include "ui/library/RecordingDetailView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>

namespace orvanta
{

QStringList MainWindow::unsavedWork() const
{
    QStringList work;
    if (detailView) {
        const QString title = detailView->titleInSentence();
        for (const QString& edit : detailView->unsavedEdits())
            work << tr("「%1」的%2").arg(title, edit);
    }
    return work;
}

bool MainWindow::askAboutUnsavedWork(std::function<void()> proceed)
{
    if (unsavedQuestion) {
        unsavedQuestion->raise();
        unsavedQuestion->activateWindow();
        return true;
    }
    const QStringList work = unsavedWork();
    if (work.isEmpty())
        return false;
    // A window in the tray is brought back, so that the question is seen over it.
    if (!isVisible() || isMinimized())
        bringToFront();
    auto* box = new QMessageBox(QMessageBox::Question, tr("有未保存的修改"),
        tr("%1还没有保存。退出前先保存吗？").arg(work.join(tr("、"))),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("quitUnsavedQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Save)->setText(tr("保存"));
    box->button(QMessageBox::Discard)->setText(tr("放弃"));
    box->button(QMessageBox::Cancel)->setText(tr("取消"));
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    unsavedQuestion = box;
    connect(box, &QDialog::finished, this, [this, box, proceed = std::move(proceed)] {
        const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
        if (answer == QMessageBox::Save) {
            // A page that could not store something has said so; the program stays.
            if (detailView && !detailView->saveUnsavedEdits()) {
                logWarning(QStringLiteral("MainWindow: 退出前保存未完成，不退出"));
                return;
            }
        } else if (answer == QMessageBox::Discard) {
            logInfo(QStringLiteral("MainWindow: 退出前放弃未保存的修改"));
            if (detailView)
                detailView->discardUnsavedEdits();
        } else {
            return;
        }
        proceed();
    });
    box->open();
    return true;
}

void MainWindow::quitFromTray()
{
    const auto quit = [this] {
        quitting = true;
        if (quitProgram)
            quitProgram();
    };
    if (!askAboutUnsavedWork(quit))
        quit();
}

void MainWindow::onCommitDataRequested(QSessionManager& manager)
{
    if (unsavedWork().isEmpty())
        return;
    // The session manager waits for this handler, which must not wait for the user: the log-out
    // is called off, and the question is asked from a turn of its own. After 保存 or 放弃 the
    // program ends, so that the next log-out goes through.
    logInfo(QStringLiteral("MainWindow: 注销时有未保存的修改，取消这次注销并询问"));
    manager.cancel();
    QTimer::singleShot(0, this, [this] { askAboutUnsavedWork([this] {
        quitting = true;
        if (quitProgram)
            quitProgram();
    }); });
}

} // namespace orvanta
