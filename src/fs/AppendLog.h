#pragma once

#include <QString>

class QFile;

namespace orvanta::fs
{

// Opens the log file at `path` for appending into `file`: created owner-only, never through a link
// at the name, never waiting (a FIFO there is refused at once), and kept only when it is a regular
// file. False with the reason in `*reason` otherwise; the program then goes on without its log
// file. Any thread.
bool openAppendLog(QFile& file, const QString& path, QString* reason = nullptr);

} // namespace orvanta::fs
