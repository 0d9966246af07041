#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// Two small facts about paths that the tutorial code asks everywhere.
namespace orvanta::services::tutorial
{

// True when anything is at `path`, a dangling link included.
inline bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// `path` as messages show it.
inline QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace orvanta::services::tutorial
