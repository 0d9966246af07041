#pragma once

#include <QImage>
#include <QWidget>

class QTimer;

namespace orvanta {

// The count-down before a user recording: the primary screen dimmed, the remaining seconds in
// large digits and "即将开始录制   按 Esc 取消" below them. `finished()` when the count reaches
// zero, `cancelled()` on Esc; exactly one of them, once, after which the overlay closes and
// deletes itself.
//
// It is an override-redirect window, raised when shown, so a focused full-screen window cannot
// cover it; as the window manager gives such a window no focus, it takes the input focus itself
// so that Esc reaches it. Without a compositing manager its dim would be drawn over black, so
// it paints a picture of the screen under the dim. That picture is taken on a pool thread before
// the overlay is on screen, and the overlay shows when it arrives (without a backdrop when the
// grab failed); the count starts then, so the user sees every second of it. Until then Esc or a
// close ends it as a cancel: nothing is shown later. With a compositing manager, or on another
// platform, it shows at once. Its accessible name says the seconds left and the Esc key, renewed
// with a name-change event each second. GUI thread only.
class CountdownOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CountdownOverlay(QWidget* parent = nullptr);

    // Shows `seconds`, then one less every second. Below 1 it finishes at once and is never
    // shown. The overlay may be shown only after this returns (see above).
    void start(int seconds);

signals:
    void finished();
    void cancelled();

public slots:
    void onTick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Shown, focused and counting, unless the count has ended already.
    void appear();
    void nameForReaders();
    // Ends the count with `signal` unless it has ended already.
    void conclude(void (CountdownOverlay::*signal)());

    QTimer* m_timer = nullptr;
    int m_remaining = 0;
    bool m_done = false;
    QImage m_backdrop; // the screen under the overlay, while no compositing manager runs
};

} // namespace orvanta
