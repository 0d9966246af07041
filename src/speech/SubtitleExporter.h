#pragma once

#include "database/Subtitle.h"

#include <QList>
#include <QString>

namespace orvanta::services::subtitle
{

// Subtitle rows as SubRip (SRT) text and files. Stateless; any thread (exportRecording uses
// the calling thread's database connection).
//
// Format, the one the whole program reads and writes: for each row whose chosen text is not
// empty, the cue number (counting written cues from 1), "\n", "HH:MM:SS,mmm --> HH:MM:SS,mmm",
// "\n", the trimmed text (inner line breaks kept), "\n\n". UTF-8 without a byte-order mark,
// "\n" line ends.
class SubtitleExporter
{
public:
    // "%02lld:%02lld:%02lld,%03lld"; negative times count as 0; hours are not wrapped
    // (100 hours and more take three digits).
    static QString formatTimestamp(qint64 ms);
    // The trimmed polished text when it is not blank, else the trimmed recognised text.
    static QString chosenText(const database::Subtitle& row);
    // Empty when no row has text.
    static QString toSrt(const QList<database::Subtitle>& rows);
    // Writes toSrt(rows) to `path` through an atomic save. Fails with "无字幕" (nothing with
    // text; no file touched), "无法打开文件: ...", "写入失败: ..." or "提交失败: ..."; a failed
    // write leaves the old file as it was. `error` may be null; it is cleared on success.
    static bool writeSrtFile(const QList<database::Subtitle>& rows, const QString& path, QString* error);
    // The video's absolute folder, "/", its name without the last extension, ".srt".
    static QString defaultSrtPath(const QString& videoPath);
    // The recording's subtitle rows written to `path`.
    static bool exportRecording(int recordingId, const QString& path, QString* error);
};

} // namespace orvanta::services::subtitle
