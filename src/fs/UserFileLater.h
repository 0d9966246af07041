#pragma once

#include "fs/PoolJob.h"
#include "fs/UserFiles.h"

#include <QObject>

#include <functional>
#include <utility>

namespace orvanta::fs
{

// readUserFile on the global thread pool, for a file read on the GUI thread's behalf, and
// `digest` on its result there too (a parse, say); `done` gets what `digest` made on the GUI
// thread, never before this returns, and not at all once `context` (a GUI-thread object) has
// gone. Call on the GUI thread.
template <typename Result>
void readUserFileLater(QObject* context, const QString& path, qint64 maxBytes,
    std::function<Result(UserFileRead)> digest, std::function<void(Result)> done,
    LinkPolicy links = LinkPolicy::Follow)
{
    runOnPool(
        context, [path, maxBytes, links, digest = std::move(digest)] { return digest(readUserFile(path, maxBytes, links)); },
        std::move(done));
}

// The same with the read as it came.
inline void readUserFileLater(QObject* context, const QString& path, qint64 maxBytes,
    std::function<void(UserFileRead)> done, LinkPolicy links = LinkPolicy::Follow)
{
    readUserFileLater<UserFileRead>(
        context, path, maxBytes, [](UserFileRead read) { return read; }, std::move(done), links);
}

} // namespace orvanta::fs
