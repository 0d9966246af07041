#pragma once

#include "platform/fs/UserFiles.h"

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace orvanta::platform
{

// Runs `job` on the global thread pool, then what it returns on the GUI thread from its event
// loop, unless `context` (a GUI-thread object) has gone by then. For work that reads or builds
// from files on the GUI thread's behalf; call on the GUI thread.
void runOffGuiThread(QObject* context, std::function<std::function<void()>()> job);

// readUserFile on the global thread pool, for a file read on the GUI thread's behalf, and
// `digest` on its result there too (a parse, say); `done` gets what `digest` made on the GUI
// thread, never before this returns, and not at all once `context` (a GUI-thread object) has
// gone. Call on the GUI thread.
template <typename Result>
void readUserFileLater(QObject* context, const QString& path, qint64 maxBytes,
    std::function<Result(UserFileRead)> digest, std::function<void(Result)> done,
    LinkPolicy links = LinkPolicy::Follow)
{
    runOffGuiThread(context,
        [path, maxBytes, links, digest = std::move(digest), done = std::move(done)]() -> std::function<void()> {
            auto result = std::make_shared<Result>(digest(readUserFile(path, maxBytes, links)));
            return [done, result] { done(std::move(*result)); };
        });
}

// The same with the read as it came.
inline void readUserFileLater(QObject* context, const QString& path, qint64 maxBytes,
    std::function<void(UserFileRead)> done, LinkPolicy links = LinkPolicy::Follow)
{
    readUserFileLater<UserFileRead>(
        context, path, maxBytes, [](UserFileRead read) { return read; }, std::move(done), links);
}

} // namespace orvanta::platform
