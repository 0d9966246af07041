#include "ui/main/DesktopSnapshot.h"

#include "core/Logger.h"
#include "platform/x11/DesktopPicture.h"

#include <QtConcurrent>

namespace orvanta {

DesktopSnapshot::DesktopSnapshot(QObject* parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, [this] {
        const QImage picture = m_watcher.result();
        if (!picture.isNull())
            emit taken(picture);
    });
}

DesktopSnapshot::~DesktopSnapshot()
{
    // A grab is short and holds nothing of ours: let it finish, its picture goes nowhere.
    m_watcher.disconnect();
}

bool DesktopSnapshot::request(const QRect& area, const QSize& fit)
{
    if (m_watcher.isRunning())
        return false;
    m_watcher.setFuture(QtConcurrent::run([area, fit] {
        QString error;
        QImage picture = platform::grabDesktopScaled(area, fit, &error);
        if (picture.isNull())
            logWarning(QStringLiteral("DesktopSnapshot: 桌面截图失败 · ") + error.left(200));
        return picture;
    }));
    return true;
}

} // namespace orvanta
