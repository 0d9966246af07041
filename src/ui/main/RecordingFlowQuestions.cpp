// The questions of a running recording, the one a close asks while a recording runs, and the
// facts the "saved" notice waits with for the library's store.
#include "ui/main/RecordingFlow.h"
#include "ui/main/LiveSubtitles.h"

#include "core/Logger.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "ui/main/home/HomeView.h"

#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QWidget>

namespace orvanta {

using services::RecordingState;

void RecordingFlow::openRecordingQuestion(QDialog* dialog)
{
    withdrawRecordingQuestion();
    recordingQuestion = dialog;
    dialog->open();
}

void RecordingFlow::withdrawRecordingQuestion()
{
    if (!recordingQuestion)
        return;
    logInfo(QStringLiteral("MainWindow: 录制已结束,收回未答的「%1」").arg(recordingQuestion->windowTitle()));
    // Its answer no longer reaches anything.
    disconnect(recordingQuestion, nullptr, this, nullptr);
    disconnect(recordingQuestion, nullptr, liveSubtitles, nullptr);
    recordingQuestion->close();
    recordingQuestion.clear();
}

bool RecordingFlow::sameRecordingRuns(const QString& outputPath) const
{
    if (!deps.facade || !service)
        return false;
    const RecordingState state = deps.facade->state();
    return (state == RecordingState::Recording || state == RecordingState::Paused)
        && service->currentOutputPath() == outputPath;
}

bool RecordingFlow::askBeforeClose()
{
    if (closeConfirmed || !deps.facade || deps.facade->state() == RecordingState::Idle)
        return false;
    if (closeQuestion) {
        closeQuestion->raise();
        closeQuestion->activateWindow();
        return true;
    }
    const QString outputPath = service ? service->currentOutputPath() : QString();
    auto* box = new QMessageBox(QMessageBox::Question, tr("正在录制"),
        tr("当前正在录制中。关闭窗口将先停止录制并保存文件，确定继续吗？"), QMessageBox::Yes | QMessageBox::No, deps.window);
    box->setObjectName(QStringLiteral("closeWhileRecordingQuestion"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    closeQuestion = box;
    // The recording it speaks of ends (the bar, a hotkey, an AI client, an error): the question
    // goes with it, unanswered.
    if (service) {
        connect(service, &services::RecordingService::stateChanged, box, [this, box](RecordingState state) {
            if (state != RecordingState::Idle && state != RecordingState::Stopping)
                return;
            logInfo(QStringLiteral("MainWindow: 录制已结束,收回未答的「%1」").arg(box->windowTitle()));
            disconnect(service, nullptr, box, nullptr);
            disconnect(box, nullptr, this, nullptr);
            box->close();
        });
    }
    connect(box, &QDialog::finished, this, [this, outputPath](int answer) {
        if (answer != QMessageBox::Yes || !deps.facade)
            return;
        // Checked again now: only the recording the question named is stopped; one that has
        // ended leaves an ordinary close, and one started since is not the user's to lose here.
        if (sameRecordingRuns(outputPath)) {
            deps.facade->stop();
        } else if (deps.facade->state() != RecordingState::Idle) {
            logInfo(QStringLiteral("MainWindow: 关闭窗口的确认所说的录制已结束,另一条录制正在进行,不关闭"));
            return;
        }
        closeConfirmed = true;
        deps.window->close();
        closeConfirmed = false;
    });
    box->open();
    return true;
}

void RecordingFlow::noteStored(int recordingId, const QString& path)
{
    if (deps.home && !pendingSavedPath.isEmpty() && QDir::cleanPath(pendingSavedPath) == QDir::cleanPath(path))
        deps.home->notifySaved(recordingId, pendingDurationMs, pendingMarkCount);
    pendingSavedPath.clear();
}

} // namespace orvanta
