#include "app/FirstPaint.h"

#include "core/Logger.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

namespace orvanta
{

namespace
{

class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget* window, const QElapsedTimer& sinceStart)
        : QObject(window)
        , m_sinceStart(sinceStart)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            logInfo(QStringLiteral("Application · 主窗口已绘制 · 启动后 %1 ms").arg(m_sinceStart.elapsed()));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QElapsedTimer m_sinceStart;
};

} // namespace

void logFirstPaint(QWidget* window, const QElapsedTimer& sinceStart)
{
    new FirstPaintWatch(window, sinceStart);
}

} // namespace orvanta
