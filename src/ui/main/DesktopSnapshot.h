#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>

namespace orvanta {

// The home page's picture of the desktop, taken off the GUI thread: request() grabs `area` on a
// pool thread and scales it there to `fit` (the preview's device pixels); taken() hands the
// picture to the GUI thread through the event loop. One grab at a time: a request while one
// runs starts none. GUI thread only.
class DesktopSnapshot : public QObject {
    Q_OBJECT
public:
    explicit DesktopSnapshot(QObject* parent = nullptr);

    // False when a grab was already running (nothing new is started).
    bool request(const QRect& area, const QSize& fit);
    bool isRunning() const { return m_running; }

signals:
    // Not emitted for a grab that failed (logged) or after the object is gone.
    void taken(const QImage& picture);

private:
    bool m_running = false;
};

} // namespace orvanta
