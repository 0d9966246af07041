#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta::test
{

// What ffmpeg says while it decodes the whole file; empty when it plays to its end.
QString decodeComplaints(const QString& path);

// The end of the file's last packet, any stream, in ms; -1 when ffprobe cannot read it.
qint64 fileLengthMs(const QString& path);

// The SHA-256 of the file's bytes; empty when it cannot be read.
QByteArray fileSha256(const QString& path);

} // namespace orvanta::test
