/*
 * Makes small test videos through makeMedia() and finds out from a rendered picture which corner
 * the red box landed in. The upright video comes first because the turned ones are stream copies
 * of it; the flipped one is encoded anew and then patched in its MP4 header. Each entry is
 * appended once its file is complete, so after a failure the list still holds the videos made
 * before it. redCorner() reads a picture back to a Corner that can be compared with the entry's
 * red field.
 */
#include "support/ShapedVideos.h"

#include "support/MediaFixture.h"

#include <QColor>
#include <QFile>
#include <QtEndian>

namespace orvanta::test
{

namespace
{

// Blue, with a red box over the top-left quarter of each side.
QStringList boxedSource(int width, int height, const QString& more = QString())
{
    // The text in more is joined straight onto the filter chain, so it has to begin with a comma.
    // At 320x240 the box is 80x60.
    return { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=blue:s=%1x%2:r=10:d=1,drawbox=x=0:y=0:w=%3:h=%4:color=red:t=fill%5")
            .arg(width)
            .arg(height)
            .arg(width / 4)
            .arg(height / 4)
            .arg(more),
        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p") };
}

// Replaces the matrix of the MP4's (only) track header by a left-to-right flip.
bool writeFlipMatrix(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // ffmpeg writes the index after the pictures; "tkhd" is searched for only in it.
    const qsizetype moov = bytes.lastIndexOf("moov");
    const qsizetype tkhd = moov < 0 ? -1 : bytes.indexOf("tkhd", moov);
    // The bound fits the longer version 1 header up to the end of its width field: the matrix
    // starts 56 bytes after the start of the tag, and 56 + 36 + 4 = 96.
    if (tkhd < 0 || tkhd + 4 + 92 > bytes.size())
        return false;
    // The wider times move the matrix from 44 to 56 bytes after the start of the tag.
    const bool wide = bytes.at(tkhd + 4) == 1; // version 1: 64-bit times
    // After version and flags: times, track id, reserved, duration, reserved, layer, group,
    // volume, reserved.
    const qsizetype matrix = tkhd + 4 + 4 + (wide ? 8 + 8 + 4 + 4 + 8 : 4 + 4 + 4 + 4 + 4) + 8 + 2 + 2 + 2 + 2;
    // The width follows the nine 4-byte matrix values as 16.16 fixed point, so the shift leaves
    // whole pixels.
    const quint32 width = qFromBigEndian<quint32>(bytes.constData() + matrix + 36) >> 16;
    // In 16.16 fixed point this is x' = width - x and y' = y; the last value is 1 in 2.30. For 320
    // pixels, x = 0 goes to 320 and x = 320 to 0. Without the shift by the width the mirrored
    // picture would lie left of the origin.
    const qint32 values[9] = { -65536, 0, 0, 0, 65536, 0, qint32(width << 16), 0, 1 << 30 };
    for (int i = 0; i < 9; ++i)
        qToBigEndian<qint32>(values[i], bytes.data() + matrix + 4 * i);
    // The length is unchanged, so writing over the file in place keeps its box sizes and offsets
    // valid.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

bool isRed(const QColor& c)
{
    // The limits are loose because YUV conversion, compression and scaling move the colour away
    // from pure red.
    return c.red() > 180 && c.green() < 90 && c.blue() < 90;
}

} // namespace

bool makeShapedVideos(const QString& folder, QList<ShapedVideo>* videos, QString* error)
{
    const QString upright = folder + QStringLiteral("/upright.mp4");
    if (!makeMedia(boxedSource(320, 240), upright, error))
        return false;
    auto turned = [&](const char* name, const char* rotate, QSize shown, Corner red) {
        const QString path = folder + QStringLiteral("/%1.mp4").arg(QLatin1String(name));
        // Only the rotation tag changes; the coded picture keeps its red box at the top left.
        if (!makeMedia({ QStringLiteral("-i"), upright, QStringLiteral("-c"), QStringLiteral("copy"),
                           QStringLiteral("-metadata:s:v"), QStringLiteral("rotate=%1").arg(QLatin1String(rotate)) },
                path, error))
            return false;
        videos->append({ QLatin1String(name), path, shown, red });
        return true;
    };
    videos->append({ QStringLiteral("upright"), upright, QSize(320, 240), Corner::TopLeft });
    if (!turned("portrait", "-90", QSize(240, 320), Corner::TopRight)
        || !turned("rot180", "180", QSize(320, 240), Corner::BottomRight))
        return false;
    const QString flipped = folder + QStringLiteral("/hflip.mp4");
    if (!makeMedia(boxedSource(320, 240), flipped, error))
        return false;
    if (!writeFlipMatrix(flipped)) {
        if (error)
            *error = QStringLiteral("no track header to flip in ") + flipped;
        return false;
    }
    videos->append({ QStringLiteral("hflip"), flipped, QSize(320, 240), Corner::TopRight });
    const QString narrow = folder + QStringLiteral("/sar8-9.mp4");
    // 720 coded pixels at 8/9 width are shown as 640.
    if (!makeMedia(boxedSource(720, 480, QStringLiteral(",setsar=8/9")), narrow, error))
        return false;
    videos->append({ QStringLiteral("SAR 8:9"), narrow, QSize(640, 480), Corner::TopLeft });
    return true;
}

Corner redCorner(const QImage& image)
{
    if (image.isNull())
        return Corner::None;
    // The samples lie a tenth in from the edges, inside a box that covers a quarter of each side:
    // at 320x240 the top-left one is (32, 24) and the bottom-right one (287, 215).
    const int dx = std::max(1, image.width() / 10);
    const int dy = std::max(1, image.height() / 10);
    const int right = image.width() - 1 - dx;
    const int bottom = image.height() - 1 - dy;
    const struct {
        Corner corner;
        int x;
        int y;
    } corners[] = { { Corner::TopLeft, dx, dy }, { Corner::TopRight, right, dy }, { Corner::BottomLeft, dx, bottom },
        { Corner::BottomRight, right, bottom } };
    Corner found = Corner::None;
    for (const auto& c : corners) {
        if (!isRed(image.pixelColor(c.x, c.y)))
            continue;
        // A second red corner makes the answer ambiguous, so a picture that is red all over gives
        // None.
        if (found != Corner::None)
            return Corner::None;
        found = c.corner;
    }
    return found;
}

const char* cornerName(Corner corner)
{
    switch (corner) {
    case Corner::TopLeft:
        return "top left";
    case Corner::TopRight:
        return "top right";
    case Corner::BottomLeft:
        return "bottom left";
    case Corner::BottomRight:
        return "bottom right";
    case Corner::None:
        break;
    }
    return "none";
}

} // namespace orvanta::test
