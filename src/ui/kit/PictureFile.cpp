/*
 * Decodes pictures from memory or from a size-limited file read, asking the decoder itself for the
 * reduced size.
 */
#include "ui/kit/PictureFile.h"

#include "fs/UserFiles.h"

#include <QBuffer>
#include <QImageReader>

namespace orvanta::picture
{

QImage decodePicture(const QByteArray& bytes, const QSize& box, Qt::AspectRatioMode mode)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // For a box of 400 × 400, 4000 × 3000 is decoded at 400 × 300 when the ratio is kept. Without
    // a known size the picture is decoded in full.
    if (full.isValid() && (full.width() > box.width() || full.height() > box.height()))
        reader.setScaledSize(full.scaled(box, mode));
    return reader.read();
}

QImage readPictureFile(const QString& path, const QSize& box, Qt::AspectRatioMode mode)
{
    if (path.isEmpty())
        return {};
    const fs::UserFileRead read = fs::readUserFile(path, kMaxPictureFileBytes);
    return read.ok() ? decodePicture(read.bytes, box, mode) : QImage();
}

} // namespace orvanta::picture
