#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QtTest>

#include <sys/stat.h>

namespace orvanta::test {

// What a path that someone else can name may hold instead of a file: a FIFO without a writer, a
// link to an endless device, a folder. A data-driven test adds the rows (columns "kind" and
// "reason", the reason the shared reader gives) and puts each in place with placeNoFile.
inline void addNoFileRows(const QString& linkReason)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("fifo") << "fifo" << "不是普通文件";
    QTest::newRow("link to /dev/zero") << "zero" << linkReason;
    QTest::newRow("folder") << "folder" << "这是一个文件夹";
}

inline bool placeNoFile(const QString& kind, const QString& path)
{
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == QLatin1String("zero"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    return QDir().mkdir(path);
}

} // namespace orvanta::test
