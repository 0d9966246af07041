/*
 * Turns a composed video's details into a recording row, then writes its chapters under the id
 * that the stored row carries. A failed row ends the work; failed chapters still return the id.
 */
#include "mcp/tools/TutorialWorks.h"

#include "database/Chapter.h"
#include "database/Recording.h"

#include <QDir>
#include <QFileInfo>

namespace orvanta::mcp
{

std::optional<int> registerTutorialWork(const TutorialWorkInfo& info, QString* error)
{
    const QFileInfo file(info.path);
    database::Recording row;
    row.filePath = QDir::fromNativeSeparators(file.absoluteFilePath());
    row.fileName = file.fileName();
    // A missing file is stored with size 0 rather than refused.
    row.fileSize = file.exists() ? file.size() : 0;
    row.durationMs = info.durationMs;
    row.captureMode = QStringLiteral("tutorial");
    row.audioSource = QStringLiteral("tts");
    row.videoEncoder = info.encoder;
    row.container = QStringLiteral("mp4");
    row.title = info.title;
    if (!row.store()) {
        if (error)
            *error = QStringLiteral("写录制库失败");
        return std::nullopt;
    }
    QList<database::Chapter::Item> items;
    for (const TutorialWorkChapter& c : info.chapters)
        items.append({ c.startMs, c.endMs, c.title });
    // `error` is tested last, so the chapters are written even when it is null.
    if (!items.isEmpty()
        && database::Chapter::replaceForRecording(row.id, items, QStringLiteral("tutorial")) != items.size() && error)
        *error = QStringLiteral("写章节失败");
    return row.id;
}

} // namespace orvanta::mcp
