#pragma once

#include <QByteArray>

#include <cstdio>
#include <functional>

class QObject;

namespace orvanta::mcp
{

// Starts the detached thread that reads `input` line by line (line feed removed, then one
// trailing carriage return; empty lines skipped, nothing else trimmed) and posts each line,
// in order, as a queued call of `onLine` on `context`'s thread. At end of input or on a read
// error it posts `onEnd` the same way and ends. `context` must outlive the input.
void startStdinReader(std::FILE* input, QObject* context, std::function<void(const QByteArray& line)> onLine,
    std::function<void()> onEnd);

} // namespace orvanta::mcp
