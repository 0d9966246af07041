#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

class QPropertyAnimation;

namespace orvanta {

// A point in X screen pixels (physical, as the mouse hook reports it) in Qt's logical
// coordinates: the screen that holds it keeps its top-left corner and divides the rest by its
// device pixel ratio. A point on no screen is returned unchanged.
QPoint logicalPointFromPhysical(const QPoint& physical);

// A cyan ring that grows from 12 to 56 pixels and fades out over 520 ms (OutCubic) where the
// presenter clicked, over the captured area; one ripple at a time, a new click restarts it.
// Passive like the keystroke badges: transparent for input, never focused, override-redirect
// and raised when shown. Without a compositing manager the window is masked to the ring's
// annulus and the centre dot, both painted opaque. GUI thread only.
class MouseRippleOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double rippleProgress READ rippleProgress WRITE setRippleProgress)
public:
    explicit MouseRippleOverlay(QWidget* parent = nullptr);

    void setCaptureRect(const QRect& rect);
    void begin();
    void end();

    // Plays a ripple at `globalPos` (global logical pixels); nothing outside the capture
    // rectangle or before one is set.
    Q_INVOKABLE void showClickAt(const QPoint& globalPos);

    double rippleProgress() const { return m_progress; }
    void setRippleProgress(double progress);
    QPoint clickPos() const { return m_clickPos; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void stopRipple();
    double ringRadius() const { return 12.0 + 44.0 * m_progress; }
    void updateWindowMask();

    QRect m_captureRect;
    QPoint m_clickPos;
    double m_progress = 1.0;
    QPropertyAnimation* m_animation = nullptr;
};

} // namespace orvanta
