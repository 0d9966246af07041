/*
 * Fills a folder with SRT text from a generator with a fixed seed, so the same arguments give the
 * same bytes on every run.
 */
#include "SubtitleCorpus.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace orvanta::test
{

bool writeVariedSubtitles(const QString& dir, int files, qint64 bytesPerFile)
{
    if (!QDir().mkpath(dir))
        return false;
    // One generator serves all the files, so each continues the sequence and differs from the one
    // before.
    QRandomGenerator random(20240611);
    for (int f = 0; f < files; ++f) {
        QByteArray out;
        // Whole cues are added until the size is reached, so a file may overshoot by part of a
        // cue.
        for (int i = 0; out.size() < bytesPerFile; ++i) {
            QString text;
            for (int n = random.bounded(8, 40); n > 0; --n)
                text += QChar(0x4E00 + random.bounded(3000));
            // For i = 75 the cue is number 76, from 00:01:15,000 to 00:01:15,900.
            out += QStringLiteral("%1\n00:%2:%3,000 --> 00:%2:%3,900\n%4。\n\n")
                       .arg(i + 1)
                       .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(text)
                       .toUtf8();
        }
        QFile file(QStringLiteral("%1/%2.srt").arg(dir).arg(f));
        if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
            return false;
    }
    return true;
}

} // namespace orvanta::test
