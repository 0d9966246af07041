#pragma once

#include <QByteArray>

#include <functional>

class QObject;

namespace orvanta::mcp
{

// Longest input line the sidecar takes; the bytes of a longer one are dropped as they stream in.
constexpr qsizetype kMaxInputLineBytes = 16 * 1024 * 1024;

// What the reader hands to the main thread.
struct StdinCallbacks {
    // One line without its line feed and one trailing carriage return; never empty.
    std::function<void(const QByteArray& line)> onLine;
    // Once for every line that exceeded kMaxInputLineBytes, when its line feed (or the end of
    // input) arrives.
    std::function<void()> onOversized;
    // End of input or a read error; the last thing posted.
    std::function<void()> onEnd;
};

// Starts the detached thread "StdinReader" that reads the file descriptor `fd` and posts each
// line, in order, as a queued call on `context`'s thread. Empty lines are skipped; nothing else
// is trimmed. Memory stays bounded by the line cap whatever arrives. `context` must outlive
// the input.
void startStdinReader(int fd, QObject* context, StdinCallbacks callbacks);

} // namespace orvanta::mcp
