#pragma once

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

#include <QScreen>
class QTimer;

namespace orvanta {

// The full-screen window on which the user drags out the region to record. It covers one
// monitor at a time and, until a drag begins, moves every 60 ms to the monitor under the
// cursor. It dims everything outside the selection and ends with exactly one of
// `regionSelected` (the selection, relative to the covered monitor's top-left corner; at least
// 32 x 32 with both corners included) or `cancelled` (Esc or a right click), after which it
// closes and deletes itself. Coordinates are logical pixels. GUI thread only.
//
// Without a compositing manager X11 would show the dim over black, so the overlay takes a picture
// of every monitor once before it is first shown and paints the covered monitor's under its dim.
// The pictures are taken on a pool thread: show() then returns at once and the overlay appears,
// raised and focused, when they arrive (without a backdrop for a monitor that could not be read);
// a hide or close before that shows nothing later. With a compositing manager, or on another
// platform, it shows at once.
class RegionSelectorOverlay : public QWidget {
    Q_OBJECT
public:
    explicit RegionSelectorOverlay(QWidget* parent = nullptr);

    // Covers `screen` (nothing for null): clears any selection, moves there and repaints.
    void coverScreen(QScreen* screen);
    // Moves to the monitor at `globalPos` unless a drag runs or the overlay has finished.
    void followCursorScreen(const QPoint& globalPos);

    // Where the cursor is, in global logical pixels; empty means QCursor::pos().
    std::function<QPoint()> cursorSource;

    QRect currentSelection() const { return m_selection; }
    QScreen* coveredScreen() const { return m_screen; }
    void setVisible(bool visible) override;

signals:
    void regionSelected(QRect rect);
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onFollowTick();
    void cancel();
    // Starts taking the monitors' pictures when X11 draws the dim over black; false when there is
    // nothing to wait for.
    bool grabDesktopIfOpaque();

    QPoint m_anchor;
    QRect m_selection;
    bool m_dragging = false;
    bool m_finished = false;
    QPointer<QScreen> m_screen;
    QTimer* m_followTimer = nullptr;
    bool m_screenHooked = false;
    bool m_backdropTaken = false;
    bool m_showPending = false; // shown once the pictures arrive
    QHash<QScreen*, QImage> m_backdrops; // per monitor, only while no compositing manager runs
};

} // namespace orvanta
