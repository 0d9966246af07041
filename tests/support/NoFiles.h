#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace orvanta::test {

// An endless file of the test's own for a link to point at, in place of a device: a FIFO without a
// writer in a folder that lasts as long as the test program. A read through the link never ends,
// as one of /dev/zero would; a regression that wrote through it would reach this FIFO, never a
// device of the machine.
inline QString endlessFifo()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString fifo = dir.filePath(QStringLiteral("endless.fifo"));
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        return fifo;
    }();
    return path;
}

// A link at `path` to endlessFifo().
inline bool linkToEndless(const QString& path)
{
    return QFile::link(endlessFifo(), path);
}

// What a path that someone else can name may hold instead of a file: a FIFO without a writer, a
// link to an endless file, a folder. A data-driven test adds the rows (columns "kind" and
// "reason", the reason the shared reader gives) and puts each in place with placeNoFile.
inline void addNoFileRows(const QString& linkReason)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("fifo") << "fifo" << "不是普通文件";
    QTest::newRow("link to an endless file") << "zero" << linkReason;
    QTest::newRow("folder") << "folder" << "这是一个文件夹";
}

inline bool placeNoFile(const QString& kind, const QString& path)
{
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == QLatin1String("zero"))
        return linkToEndless(path);
    return QDir().mkdir(path);
}

} // namespace orvanta::test
