#pragma once

#include <QString>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>

#include <unistd.h>

namespace orvanta::test {

// Writes one standard stream (STDOUT_FILENO or STDERR_FILENO) into a file while alive; take()
// gives the stream back and returns what was written to it.
class StreamCapture {
public:
    explicit StreamCapture(int fd) : m_fd(fd)
    {
        std::fflush(nullptr);
        QVERIFY(m_file.open());
        m_saved = ::dup(fd);
        ::dup2(m_file.handle(), fd);
    }
    ~StreamCapture() { take(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    QString take()
    {
        if (m_saved >= 0) {
            std::fflush(nullptr);
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_text = QString::fromUtf8(m_file.readAll());
        }
        return m_text;
    }

private:
    int m_fd;
    int m_saved = -1;
    QTemporaryFile m_file;
    QString m_text;
};

} // namespace orvanta::test
