// Bringing an existing video file into the library.
#include "ui/main/MainWindow.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryView.h"
#include "ui/main/VideoImport.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QPointer>
#include <QtConcurrent>

namespace orvanta {

void MainWindow::onImportVideo()
{
    if (!chooseImportFile)
        return;
    const QPointer<MainWindow> self(this);
    chooseImportFile([self](const QString& chosen) {
        if (self && !chosen.isEmpty())
            self->importVideoFile(chosen);
    });
}

void MainWindow::importVideoFile(const QString& chosen)
{
    const QFileInfo file(chosen);
    // Opening and reading the streams of a large or odd file takes its time: off the GUI thread,
    // which also refuses what is no regular file, naming why.
    const QString path = file.absoluteFilePath();
    auto* watcher = new QFutureWatcher<ImportProbe>(this);
    connect(watcher, &QFutureWatcher<ImportProbe>::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        const ImportProbe probe = watcher->result();
        // Only what can be played and cut becomes a work: nothing is stored for anything else.
        if (!probe.ok) {
            showWarning(tr("导入失败"), probe.reason);
            return;
        }
        database::Recording row = importedRecording(file, probe.durationMs);
        if (!row.store()) {
            showWarning(tr("导入失败"), tr("无法加入录制库。可能该文件已经导入，或数据库写入失败。"));
            return;
        }
        if (libraryView)
            libraryView->reload();
        refreshRecentWorks();
        if (statusStateLabel) {
            statusStateLabel->setText(tr("● 已导入"));
            UiStyle::bindStyleSheet(statusStateLabel, [] { return statusLabelStyle(QStringLiteral("#10B981")); });
        }
        logInfo(QStringLiteral("MainWindow: 导入视频到录制库 · id=%1 · %2").arg(row.id).arg(boundedPeerText(row.filePath, 4096)));
    });
    watcher->setFuture(QtConcurrent::run([path] { return probeImportedVideo(path); }));
}

} // namespace orvanta
