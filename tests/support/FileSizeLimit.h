#pragma once

#include <csignal>

#include <sys/resource.h>

namespace orvanta::test {

// A full disk as root sees it too: while one lives, every write of this process past `bytes`
// fails with EFBIG (SIGXFSZ is ignored for it), whoever owns the folder.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        struct rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isActive() const { return m_ok; }

private:
    struct rlimit m_saved {};
    void (*m_previousHandler)(int) = nullptr;
    bool m_ok = false;
};

} // namespace orvanta::test
