#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvanta::test
{

// Fills the volume of `dir` to the last byte (a file "filler" in it); the bytes written, or -1.
inline qint64 fillVolumeOf(const QString& dir)
{
    QFile filler(dir + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return -1;
    qint64 written = 0;
    for (const int size : { 1 << 20, 4096, 1 }) {
        const QByteArray chunk(size, 'x');
        for (qint64 n = 0; (n = filler.write(chunk)) > 0;)
            written += n;
    }
    return written;
}

} // namespace orvanta::test
