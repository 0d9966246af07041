// Pieces shared by the benchmark programs that measure against the ffmpeg program.
#pragma once

#include "common/PeakMemory.h"
#include "support/ChangingWindow.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace orvanta::bench {

// CPU seconds (user + system) used so far by RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds (user + system, all threads) used so far by a process (pid 0 = this process),
// read from the kernel's process CPU clock: nanoseconds, where /proc/PID/stat counts 10 ms ticks
// (as much as a whole second of capture costs). -1 when the process is gone.
inline double procCpuSeconds(qint64 pid)
{
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    if (pid > 0 && clock_getcpuclockid(pid_t(pid), &clock) != 0)
        return -1;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The id of this process's thread named `name`, 0 when there is none.
inline qint64 threadNamed(const QString& name)
{
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        // The kernel keeps 15 characters of a thread name.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name.left(15))
            return tid.toLongLong();
    }
    return 0;
}

// Counts the system calls of one thread (or a process's main thread) with `strace -c` while it
// runs; stop() returns the count.
class SyscallCounter {
public:
    bool start(qint64 tid)
    {
        m_strace.start(QStringLiteral("strace"), {QStringLiteral("-c"), QStringLiteral("-p"), QString::number(tid)});
        if (!m_strace.waitForStarted(3000))
            return false;
        QThread::msleep(300);  // attached
        return true;
    }
    qint64 stop()
    {
        m_strace.terminate();
        m_strace.waitForFinished(5000);
        const QString out = QString::fromUtf8(m_strace.readAllStandardError());
        for (const QString& line : out.split(QLatin1Char('\n'))) {
            const QStringList cols = line.simplified().split(QLatin1Char(' '));
            if (cols.size() >= 5 && cols.last() == QLatin1String("total"))
                return cols.at(3).toLongLong();
        }
        return -1;
    }

private:
    QProcess m_strace;
};

// Child mode (--changer): a window that changes about every 5 ms until killed.
inline int runChanger()
{
    orvanta::test::ChangingWindow window(QRect(200, 200, 400, 300));
    if (!window.isValid())
        return 1;
    for (;;) {
        window.tick();
        QThread::usleep(5000);
    }
}

// The last value of "key=N" in an ffmpeg progress log, 0 when there is none.
inline qint64 lastLoggedNumber(const QString& log, const QString& key)
{
    qint64 v = 0;
    for (const QRegularExpressionMatch& m : QRegularExpression(key + QStringLiteral("=\\s*(\\d+)")).globalMatch(log))
        v = m.captured(1).toLongLong();
    return v;
}

// Video frames of a file, counted by decoding with ffprobe; 0 when it cannot be read.
inline qint64 countFrames(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                        QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                        QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toLongLong();
}

// A private Xvfb whose screen changes all the time: the window is drawn by this program run
// again as a child with --changer, so that neither measured side pays for it.
class ChangingDisplay {
public:
    ~ChangingDisplay() { stopChanger(); }

    bool start(QString* error)
    {
        if (!m_xvfb.start(error))
            return false;
        m_changer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--changer")});
        m_changer.waitForStarted();
        QThread::msleep(300);
        return true;
    }

    QString display() const { return m_xvfb.display(); }

    void stopChanger()
    {
        if (m_changer.state() == QProcess::NotRunning)
            return;
        m_changer.kill();
        m_changer.waitForFinished();
    }

private:
    orvanta::test::XvfbServer m_xvfb;
    QProcess m_changer;
};

}  // namespace orvanta::bench
