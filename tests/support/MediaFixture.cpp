#include "support/MediaFixture.h"

#include <QProcess>

namespace orvanta::test
{

bool makeMedia(const QStringList& args, const QString& outPath, QString* error)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y") } + args
                     + QStringList { outPath });
    const bool ok = ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
                    && ffmpeg.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return ok;
}

bool makeLavfiAudio(const QString& source, const QString& outPath, const QStringList& outputArgs)
{
    return makeMedia(QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source }
                         + outputArgs,
                     outPath);
}

} // namespace orvanta::test
