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

bool makeTalkWithPause(const QString& outPath, QString* error)
{
    return makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=size=320x180:rate=25:duration=10"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10"), QStringLiteral("-af"),
                         QStringLiteral("volume=enable='between(t,3,5)':volume=0"), QStringLiteral("-c:v"),
                         QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                         QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                         QStringLiteral("-shortest") },
        outPath, error);
}

} // namespace orvanta::test
