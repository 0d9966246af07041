// Pieces shared by the benchmark programs that measure against the ffmpeg program.
#pragma once

#include "support/ChangingWindow.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/resource.h>

namespace orvanta::bench {

// CPU seconds (user + system) used so far by RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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
