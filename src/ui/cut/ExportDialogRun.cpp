// The export dialog's run: the overwrite question, progress, cancelling and closing, and the
// result page.
#include "ui/cut/ExportDialog.h"

#include "core/Logger.h"
#include "cut/ExportPlanner.h"
#include "ui/cut/ExportBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace orvanta
{

using namespace services::cutexport;

namespace
{

// The files a request writes: the video, and the .srt beside it when one is asked for.
QList<QString> exportTargets(const ExportRequest& request)
{
    // The order carries meaning: askOverwrite compares this list as a whole to tell whether the
    // request still writes the same files.
    QList<QString> targets { request.outputPath };
    if (request.sidecarSrt)
        targets << ExportPlanner::sidecarPath(request);
    return targets;
}

// Looks at the disk on each call, so a second call can find files that appeared since the first. A
// folder of that name counts too.
QList<QString> existingOf(const QList<QString>& paths)
{
    QList<QString> existing;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            existing << path;
    }
    return existing;
}

} // namespace

void ExportDialog::onStartClicked()
{
    if (running || !backend)
        return;
    if (overwriteQuestion) { // asked already
        overwriteQuestion->raise();
        overwriteQuestion->activateWindow();
        return;
    }
    const QList<QString> targets = exportTargets(currentRequest());
    const QList<QString> existing = existingOf(targets);
    if (existing.isEmpty()) {
        startExport();
        return;
    }
    askOverwrite(targets, existing);
}

// Returns at once; the answer arrives through finished. The lists are captured by value because
// they must outlive this call.
void ExportDialog::askOverwrite(const QList<QString>& targets, const QList<QString>& existing)
{
    QMessageBox* box = makeOverwriteQuestion(existing, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    overwriteQuestion = box;
    connect(box, &QDialog::finished, this, [this, box, targets, existing] {
        // withdrawOverwriteQuestion clears the pointer before closing the box, so its finished
        // signal ends here and starts nothing.
        if (overwriteQuestion != box)
            return; // withdrawn
        // Cleared before startExport, whose own withdrawal would otherwise close this box again
        // while it is finishing.
        overwriteQuestion.clear();
        const QAbstractButton* clicked = box->clickedButton();
        if (!clicked || clicked->objectName() != QLatin1String("exportOverwriteButton"))
            return;
        // The yes covers these files of this request alone: another target, or a file that
        // appeared meanwhile, waits for the next Start.
        const QList<QString> now = exportTargets(currentRequest());
        const QList<QString> present = existingOf(now);
        // If the question named a.mp4 and a.srt has appeared since, a.srt is not in existing and
        // nothing starts. A named file that has vanished does no harm.
        const bool named = std::all_of(
            present.cbegin(), present.cend(), [&existing](const QString& path) { return existing.contains(path); });
        if (running || !backend || now != targets || !named)
            return;
        startExport();
    });
    box->open();
}

void ExportDialog::withdrawOverwriteQuestion()
{
    if (QMessageBox* box = overwriteQuestion.data()) {
        // Must come before close, which raises finished and has askOverwrite's handler compare the
        // pointer.
        overwriteQuestion.clear();
        box->close();
    }
}

// Callers must have checked backend and running. running is set and the progress page shown before
// backend->start, so a report made during that call is accepted and its page is not covered again.
void ExportDialog::startExport()
{
    withdrawOverwriteQuestion();
    const ExportRequest request = currentRequest();
    running = true;
    notice->setProperty("tone", QString());
    stageLabel->setText(tr("正在准备…"));
    stageDetailLabel->setText(tr("检查 ffmpeg 与原片"));
    progressBar->setValue(0);
    percentLabel->setText(QStringLiteral("0%"));
    cancelButton->setText(tr("取消"));
    cancelButton->setEnabled(true);
    optionsBox->setEnabled(false);
    chooseButton->setEnabled(false);
    startButton->setEnabled(false);
    showPage(Page::Progress);
    logInfo(QStringLiteral("ExportDialog: 开始导出 → %1").arg(request.outputPath));
    backend->start(request);
}

QMessageBox* ExportDialog::makeOverwriteQuestion(const QList<QString>& paths, QWidget* parent)
{
    QStringList native;
    for (const QString& path : paths)
        native << QDir::toNativeSeparators(path);
    auto* box = new QMessageBox(QMessageBox::Warning, tr("文件已存在"),
        tr("以下文件已存在，继续导出会替换它们：\n%1\n\n要覆盖吗？").arg(native.join(QLatin1Char('\n'))),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("exportOverwriteConfirm"));
    // File names go into the text, so markup in one is shown as typed.
    box->setTextFormat(Qt::PlainText);
    QPushButton* overwrite = box->addButton(tr("覆盖"), QMessageBox::AcceptRole);
    overwrite->setObjectName(QStringLiteral("exportOverwriteButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Enter and Escape both land on Cancel, so neither key replaces a file by accident.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

void ExportDialog::onProgress(const ExportProgress& progress)
{
    if (!running)
        return;
    const double f = qBound(0.0, progress.fraction, 1.0);
    // The bar counts in thousandths and the text rounds down: 0.996 gives 996 and 99%, so 100%
    // appears only at the full fraction.
    progressBar->setValue(int(std::lround(f * 1000)));
    percentLabel->setText(QStringLiteral("%1%").arg(int(std::floor(f * 100))));
    // Without the first test, 0 of 0 segments would read as joining; 3 of 3 does.
    if (progress.segmentCount >= 1 && progress.segmentNumber >= progress.segmentCount)
        stageLabel->setText(tr("正在拼接成片…"));
    else
        stageLabel->setText(precision() == 0 ? tr("正在无损切片…") : tr("正在切片…"));
    stageDetailLabel->setText(progress.phaseText);
}

// running stays true until the backend's answer reaches onCancelled, onFinished or onFailed, so
// the disabled button keeps a second request out.
void ExportDialog::onCancelClicked()
{
    if (!running || !backend)
        return;
    cancelButton->setEnabled(false);
    cancelButton->setText(tr("正在取消…"));
    backend->cancel();
}

void ExportDialog::reject()
{
    if (running && backend) {
        logInfo(QStringLiteral("ExportDialog: 导出中关闭窗口 → 取消导出"));
        backend->cancel();
    }
    // QDialog::reject goes through the virtual done, which withdraws the question and stops the
    // probes.
    QDialog::reject();
}

void ExportDialog::done(int result)
{
    withdrawOverwriteQuestion(); // it asked about this dialog's export
    // Reading a large source whole takes long; nobody waits for it once the dialog is closed.
    if (backend)
        backend->stopProbes();
    QDialog::done(result);
}

void ExportDialog::onCancelled()
{
    // Cleared before refreshForm, which enables the options, chooser and Start only when nothing
    // runs. The notice is set afterwards, because the refresh would hide it.
    running = false;
    showPage(Page::Form);
    refreshForm();
    notice->setProperty("tone", QStringLiteral("cancelled"));
    notice->setText(tr("已取消导出，原片未改动，也没有留下半成品文件。"));
    notice->show();
    restyle(notice);
}

void ExportDialog::onFinished(const ExportResult& result)
{
    running = false;
    resultOk = true;
    resultPath = result.outputPath;
    resultTitle->setText(tr("成片已导出"));
    QString detail
        = QStringLiteral("%1 · %2 · %3")
              .arg(fmtSize(result.fileSize), fmtDuration(result.durationMs), QFileInfo(result.outputPath).fileName());
    if (!result.sidecarPath.isEmpty())
        detail += QLatin1Char('\n') + tr("字幕：%1").arg(QFileInfo(result.sidecarPath).fileName());
    resultDetail->setText(detail);
    resultDetail->setToolTip(QDir::toNativeSeparators(result.outputPath));
    if (!result.warnings.isEmpty()) {
        QStringList lines;
        for (const QString& warning : result.warnings)
            lines << QStringLiteral("· ") + warning;
        warningsLabel->setText(tr("请留意：") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
        warningsLabel->show();
    } else {
        warningsLabel->clear();
        warningsLabel->hide();
    }
    // The page is shared with onFailed, so what a failed run showed is hidden again, and the
    // reverse there.
    errorLabel->hide();
    revealButton->show();
    backButton->hide();
    doneButton->setText(tr("完成"));
    applyResultIcon();
    showPage(Page::Result);
    doneButton->setFocus();
}

void ExportDialog::onFailed(const QString& message)
{
    running = false;
    resultOk = false;
    // Without a path onRevealClicked does nothing, so an earlier success cannot be revealed after
    // a failure.
    resultPath.clear();
    resultTitle->setText(tr("导出失败"));
    resultDetail->setText(tr("原片未改动。可以返回修改选项后重试。"));
    resultDetail->setToolTip(QString());
    warningsLabel->hide();
    errorLabel->setText(message);
    errorLabel->show();
    revealButton->hide();
    backButton->show();
    doneButton->setText(tr("关闭"));
    applyResultIcon();
    showPage(Page::Result);
}

void ExportDialog::onRevealClicked()
{
    if (!resultPath.isEmpty() && revealHandler)
        revealHandler(resultPath);
}

void ExportDialog::onBackClicked()
{
    // The page changes first because refreshForm fits the height only on the form; the refresh
    // then enables what startExport disabled.
    showPage(Page::Form);
    refreshForm();
}

} // namespace orvanta
