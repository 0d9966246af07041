#include "app/FirstPaint.h"

#include "core/Logger.h"

#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QList>
#include <QWidget>

#include <ctime>
#include <unistd.h>

namespace orvanta
{

namespace
{

// A line of a small file of /proc; empty when it cannot be read.
QByteArray procLine(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readLine(1024).trimmed();
}

// Milliseconds since this process was made, on the clock the system counts its start with; -1
// when it cannot be read.
qint64 msSinceProcessStart()
{
    const QByteArray stat = procLine("/proc/self/stat");
    // The command's name, in parentheses, may hold spaces: the fields are counted after it.
    const int nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr int kStartTimeField = 22 - 3; // field 22 of the whole line, counted from field 3
    bool ok = false;
    const qint64 startTicks = fields.value(kStartTimeField).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now {};
    if (!ok || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return nowMs - startTicks * 1000 / ticksPerSecond;
}

// The time this thread has spent ready to run but waiting for a processor, in ms; 0 where the
// system does not keep it.
qint64 processorWaitMs()
{
    const QList<QByteArray> fields = procLine("/proc/thread-self/schedstat").split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() / 1000000 : 0;
}

class FirstPaintWatch : public QObject
{
public:
    explicit FirstPaintWatch(QWidget* window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            logInfo(QStringLiteral("Application · 主窗口已绘制 · 启动后 %1 ms · 其中等待处理器 %2 ms")
                        .arg(msSinceProcessStart())
                        .arg(processorWaitMs()));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void logFirstPaint(QWidget* window)
{
    new FirstPaintWatch(window);
}

} // namespace orvanta
