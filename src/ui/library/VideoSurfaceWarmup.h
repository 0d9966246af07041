#pragma once

#include <QObject>

#include <functional>

namespace orvanta
{

// The first video surface of the process needs the OpenGL driver, whose loading (a software
// driver takes most of a second) would otherwise hold the GUI thread when the surface is first
// shown. The warm-up loads it once on a worker thread by making a throw-away context there; the
// video surface is shown once it is done.
class VideoSurfaceWarmup : public QObject
{
    Q_OBJECT
public:
    static VideoSurfaceWarmup* instance();

    // Starts the warm-up once per process; later calls do nothing.
    void start();
    bool isReady() const { return m_ready; }
    // Runs `then` in `context` on the GUI thread once the warm-up is done (at once when it is).
    void whenReady(QObject* context, std::function<void()> then);

signals:
    void ready();

private:
    VideoSurfaceWarmup() = default;

    bool m_started = false;
    bool m_ready = false;
};

} // namespace orvanta
