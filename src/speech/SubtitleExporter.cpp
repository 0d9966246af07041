/*
 * Turns a recording's subtitle rows into SRT text and writes it to disk. exportRecording loads the
 * rows and hands them to writeSrtFile, which has toSrt build the whole text in memory before the
 * file is written. Failures come back as false, with a message for the user if the caller passed
 * an error pointer.
 */
#include "speech/SubtitleExporter.h"
#include "platform/fs/AtomicFile.h"

#include "core/Logger.h"

#include <QFileInfo>

namespace orvanta::services::subtitle
{

QString SubtitleExporter::formatTimestamp(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    // For example, 3661005 ms becomes 01:01:01,005. Hours are not wrapped, so from 100 hours on
    // the field grows wider.
    const qint64 totalSeconds = ms / 1000;
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", static_cast<long long>(totalSeconds / 3600),
        static_cast<long long>((totalSeconds % 3600) / 60), static_cast<long long>(totalSeconds % 60),
        static_cast<long long>(ms % 1000));
}

// The polished text wins unless it is empty or only white space; then the raw text is used. The
// result is trimmed and may still be empty.
QString SubtitleExporter::chosenText(const database::Subtitle& row)
{
    const QString polished = row.polishedText.trimmed();
    return polished.isEmpty() ? row.rawText.trimmed() : polished;
}

QString SubtitleExporter::toSrt(const QList<database::Subtitle>& rows)
{
    QString out;
    int cue = 0;
    for (const database::Subtitle& row : rows) {
        const QString text = chosenText(row);
        if (text.isEmpty())
            continue;
        // The number rises only for cues that are written, so skipped rows leave no gap in the
        // numbering. The blank line ends the cue.
        out += QString::number(++cue) + QLatin1Char('\n') + formatTimestamp(row.startMs) + QStringLiteral(" --> ")
            + formatTimestamp(row.endMs) + QLatin1Char('\n') + text + QStringLiteral("\n\n");
    }
    return out;
}

bool SubtitleExporter::writeSrtFile(const QList<database::Subtitle>& rows, const QString& path, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString text = toSrt(rows);
    // Returning before the write leaves a file already at path untouched when no row has text.
    if (text.isEmpty())
        return fail(QStringLiteral("无字幕"));
    platform::AtomicWriteFailure failure;
    if (!platform::writeFileAtomic(path, text.toUtf8(), nullptr, {}, &failure)) {
        switch (failure.stage) {
        case platform::AtomicWriteFailure::Stage::Open:
            return fail(QStringLiteral("无法打开文件: ") + failure.reason);
        case platform::AtomicWriteFailure::Stage::Write:
            return fail(QStringLiteral("写入失败: ") + failure.reason);
        case platform::AtomicWriteFailure::Stage::Commit:
            return fail(QStringLiteral("提交失败: ") + failure.reason);
        }
    }
    if (error)
        error->clear();
    return true;
}

QString SubtitleExporter::defaultSrtPath(const QString& videoPath)
{
    const QFileInfo info(videoPath);
    // Only the last suffix is replaced: talk.part1.mp4 gives talk.part1.srt in the same folder.
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".srt");
}

bool SubtitleExporter::exportRecording(int recordingId, const QString& path, QString* error)
{
    const QList<database::Subtitle> rows = database::Subtitle::findByRecording(recordingId);
    const bool ok = writeSrtFile(rows, path, error);
    if (ok)
        logInfo(QStringLiteral("SubtitleExporter: 已导出 %1 条字幕 → %2").arg(rows.size()).arg(path));
    return ok;
}

} // namespace orvanta::services::subtitle
