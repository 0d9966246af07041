// Bringing an existing video file into the library.
#include "ui/main/ImportController.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "fs/PoolJob.h"
#include "ui/library/WorkWrites.h"
#include "ui/main/VideoImport.h"

#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace orvanta {

ImportController::ImportController(Deps deps, QObject* parent)
    : QObject(parent)
    , deps(std::move(deps))
{
}

void ImportController::chooseAndImport()
{
    if (!deps.chooseFile)
        return;
    const QPointer<ImportController> self(this);
    deps.chooseFile([self](const QString& chosen) {
        if (self && !chosen.isEmpty())
            self->importFile(chosen);
    });
}

void ImportController::importFile(const QString& chosen)
{
    const QFileInfo file(chosen);
    // Opening and reading the streams of a large or odd file takes its time: off the GUI thread,
    // which also refuses what is no regular file, naming why.
    const QString path = file.absoluteFilePath();
    fs::runOnPool(
        this, [path] { return probeImportedVideo(path); },
        [this, file](const ImportProbe& probe) {
            // Only what can be played and cut becomes a work: nothing is stored for anything else.
            if (!probe.ok) {
                deps.warn(tr("导入失败"), probe.reason);
                return;
            }
            store(file, probe.durationMs);
        });
}

void ImportController::store(const QFileInfo& file, qint64 durationMs)
{
    auto row = std::make_shared<database::Recording>(importedRecording(file, durationMs));
    const QString name = shownPeerName(file.fileName(), 60);
    const QString already = tr("「%1」已经在作品库里（也可能在回收站里），没有再导入一次。").arg(name);
    // A file stored before is said as such; a read the database refuses leaves it to the write.
    if (database::Recording::hasFile(row->filePath).value_or(false)) {
        deps.warn(tr("没有导入"), already);
        return;
    }
    const QPointer<ImportController> self(this);
    const auto imported = [self, row, name] {
        if (!self)
            return;
        self->deps.imported(tr("「%1」已导入作品库").arg(name));
        logInfo(QStringLiteral("MainWindow: 导入视频到录制库 · id=%1 · %2").arg(row->id).arg(boundedPeerText(row->filePath, 4096)));
    };
    const auto attempt = [row] {
        if (row->store())
            return RetriedWrites::Result::Stored;
        // Stored meanwhile by someone else (an AI client, a second import): nothing left to do.
        return database::Recording::hasFile(row->filePath).value_or(false) ? RetriedWrites::Result::Gone
                                                                           : libraryui::refusal();
    };
    const QString notImported = tr("「%1」没有导入：%2。").arg(name, libraryui::failedReason());
    switch (libraryui::workWrites().submit({ QStringLiteral("import:") + row->filePath, tr("导入「%1」").arg(name), attempt,
        imported,
        [self, already] {
            if (self)
                self->deps.warn(tr("没有导入"), already);
        },
        [self, notImported] {
            if (self)
                self->deps.warn(tr("没有导入"), notImported);
        } })) {
    case RetriedWrites::Result::Stored:
        imported();
        return;
    case RetriedWrites::Result::Gone:
        deps.warn(tr("没有导入"), already);
        return;
    case RetriedWrites::Result::Failed:
        deps.warn(tr("没有导入"), notImported);
        return;
    case RetriedWrites::Result::Refused:
        deps.warn(tr("还没有导入"),
            tr("「%1」还没有加入作品库：作品库暂时写不进去（正被其他程序占用）。程序会自动再试，加入后状态栏会告诉你。").arg(name));
        return;
    }
}

} // namespace orvanta
