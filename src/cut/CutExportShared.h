#pragma once

// What the files of CutExportService share: the running ffmpeg child and the log's helpers.

#include "cut/CutExportService.h"

#include <QByteArray>
#include <QString>

namespace orvanta::services::cutexport
{

struct CutExportService::Step {
    int index = -1;
    QProcess* process = nullptr; // owned by the service
    ProgressState progress;
    QByteArray stdoutBuffer;
    QByteArray stderrTail;
};

inline const QString kLogPrefix = QStringLiteral("CutExportService: ");

// Text from ffmpeg or a path, made safe for one log line: control characters escaped, capped.
QString loggable(const QString& text);
// How many segment children may run side by side: one per processor thread, at most four.
int laneBudget();
// A span in seconds with two decimals, for the messages of a short run or file.
QString secondsText(qint64 us);
// The pool order of the file work of one work folder: the sweep before it is made, the written
// file put in place, then its removal.
QString workFolderOrder(const QString& workDir);
// What is wrong with the written file (user text), read back as a player shows it: the pictures
// the plan wrote, the first of them decoding; empty when nothing is. Any thread; reads the file.
QString writtenPicturesFault(const QString& path, qint64 plannedPictures);
// Removes a work folder whole, never through a link, with a warning when some of it stays. Any thread.
void removeWorkFolder(const QString& workDir);
// The call that makes a file's or folder's bytes durable when the written film is put in place
// (fsync; null puts it back). Tests put a failing one here.
void setSyncForTesting(int (*sync)(int fd));

} // namespace orvanta::services::cutexport
