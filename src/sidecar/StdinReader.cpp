/*
 * Reads a file descriptor on its own thread, cuts the bytes into lines and posts them to the
 * context's thread. The splitter carries an unfinished line from one read to the next. All posts
 * come from one thread and go to one object, so they arrive in order, with onEnd after the last
 * line.
 */
#include "sidecar/StdinReader.h"

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace orvanta::mcp
{

namespace
{

constexpr size_t kChunkBytes = 64 * 1024;

// Splits the byte stream into lines; owned by the reader thread.
class LineSplitter
{
public:
    LineSplitter(QObject* context, const StdinCallbacks& callbacks)
        : m_context(context)
        , m_callbacks(callbacks)
    {
    }

    void feed(const char* data, qsizetype size)
    {
        // A chunk may hold several lines or part of one. With "ab\ncd", take is 2, "ab" is ended,
        // the pointer moves 3 bytes, and "cd" stays in m_line until the next chunk.
        while (size > 0) {
            const char* newline = static_cast<const char*>(memchr(data, '\n', size_t(size)));
            const qsizetype take = newline ? newline - data : size;
            append(data, take);
            if (!newline)
                return;
            endLine();
            data += take + 1;
            size -= take + 1;
        }
    }

    void finish()
    {
        // Input that ends without a line feed still delivers its last line.
        if (!m_line.isEmpty() || m_oversized)
            endLine();
    }

private:
    void append(const char* data, qsizetype size)
    {
        if (m_oversized)
            return;
        // Tested before appending, so the buffer stays within the cap; a line of exactly the cap
        // passes. Past it the buffer is released and the flag makes append() skip the rest until
        // the line feed.
        if (m_line.size() + size > kMaxInputLineBytes) {
            m_oversized = true;
            m_line = QByteArray();
            return;
        }
        m_line.append(data, size);
    }

    void endLine()
    {
        if (m_oversized) {
            m_oversized = false;
            QMetaObject::invokeMethod(m_context, m_callbacks.onOversized, Qt::QueuedConnection);
            return;
        }
        QByteArray line;
        line.swap(m_line);
        // A line holding just a carriage return becomes empty here and is skipped below.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return;
        // The closure holds copies of the callback and the line, because it may run after the
        // reader thread has finished.
        QMetaObject::invokeMethod(
            m_context, [onLine = m_callbacks.onLine, line] { onLine(line); }, Qt::QueuedConnection);
    }

    QObject* m_context;
    const StdinCallbacks& m_callbacks;
    QByteArray m_line;
    bool m_oversized = false;
};

} // namespace

void startStdinReader(int fd, QObject* context, StdinCallbacks callbacks)
{
    std::thread reader([fd, context, callbacks = std::move(callbacks)] {
        pthread_setname_np(pthread_self(), "StdinReader");
        LineSplitter splitter(context, callbacks);
        QByteArray chunk(qsizetype(kChunkBytes), Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), kChunkBytes);
            // A read interrupted by a signal is retried; other errors count as end of input.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            splitter.feed(chunk.constData(), qsizetype(n));
        }
        splitter.finish();
        QMetaObject::invokeMethod(context, callbacks.onEnd, Qt::QueuedConnection);
    });
    reader.detach();
}

} // namespace orvanta::mcp
