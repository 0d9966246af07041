#pragma once

#include <QObject>

#include <memory>

namespace orvanta::platform {

// Whether a compositing manager runs on the X screen the program shows on, that is whether the
// "_NET_WM_CM_S<screen>" selection has an owner. Translucent windows only look translucent while
// one runs; without one their transparent pixels show as black, so windows with soft edges
// (pop-ups, overlays, captions) paint opaque content instead.
//
// The selection is watched through XFixes on a connection of its own, so a compositing manager
// that starts or stops later is noticed. When the program does not run on Qt's "xcb" platform,
// or the X server cannot be reached, no compositing manager is running.
//
// One watch per process, created on first use; GUI thread only.
class CompositingManagerWatch : public QObject {
    Q_OBJECT
public:
    static CompositingManagerWatch* instance();
    ~CompositingManagerWatch() override;

    bool isRunning() const { return m_running; }

signals:
    // A compositing manager started (true) or stopped (false).
    void runningChanged(bool running);

private:
    CompositingManagerWatch();
    void readEvents();

    struct Private;
    std::unique_ptr<Private> d;
    bool m_running = false;
};

// Shorthand for CompositingManagerWatch::instance()->isRunning().
bool compositingManagerRunning();

} // namespace orvanta::platform
