#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Thumbnails and posters from files: read through the shared reader (a regular file only, never
// waiting on a FIFO, at most kMaxPictureFileBytes) and decoded no larger than a box. Any thread;
// pages call them on a pool, never on the GUI thread.
namespace orvanta::picture
{

// A thumbnail or poster is a few hundred KiB; nothing larger than this is read.
inline constexpr qint64 kMaxPictureFileBytes = 32 * 1024 * 1024;

// The picture in `bytes`, turned upright, scaled down by `mode` to `box` when it is larger; a
// null image when the bytes hold none.
QImage decodePicture(const QByteArray& bytes, const QSize& box, Qt::AspectRatioMode mode);

// The picture of the file at `path` as decodePicture makes it; a null image when there is none,
// it is no regular file or it is too large.
QImage readPictureFile(const QString& path, const QSize& box, Qt::AspectRatioMode mode);

} // namespace orvanta::picture
