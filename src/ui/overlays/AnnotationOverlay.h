#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QWidget>

namespace orvanta {

// The drawing canvas a presenter opens over the captured area during a recording: freehand
// red strokes that the recording shows, a painted toolbar with "清空" and "完成", a bare C to clear
// and Esc to close; every other key it gets is reported through keyPassedOn(). One canvas lives as long as the main window; strokes survive closing until
// they are cleared. GUI thread only.
//
// Without a compositing manager the window cannot be see-through, so it is shaped to the
// strokes, the stroke being drawn and the toolbar (the shape grows with them), leaves out the
// faint tint and the strokes' halo, and grabs the pointer and the keyboard while it is open:
// drawing works anywhere over the capture while the picture under it keeps moving. The program's
// other windows (the control bar) keep their clicks; the program's global hotkeys do not fire
// under the keyboard grab, so their keys arrive here and are passed on.
class AnnotationOverlay : public QWidget {
    Q_OBJECT
public:
    struct Stroke {
        QList<QPointF> points;
        QColor color;
        double width = 5.0;
    };

    explicit AnnotationOverlay(QWidget* parent = nullptr);

    // Opens over `captureRect` (global logical pixels; an invalid one means the primary screen).
    void begin(const QRect& captureRect);
    // Drops the stroke in progress and hides; finished strokes stay.
    void end();
    void clearAnnotations();

    QRect doneButtonRect() const;
    QRect clearButtonRect() const;
    const QList<Stroke>& strokes() const { return m_strokes; }
    bool isDrawing() const { return m_drawing; }
    // The canvas holds the pointer and keyboard grab (only without a compositing manager).
    bool holdsGrab() const { return m_grabbing; }

signals:
    // A key the canvas does not use itself (a recording hotkey pressed while it holds the keyboard).
    void keyPassedOn(const QKeyCombination& combination);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect panelRect() const;
    void addStrokeShape(const QList<QPointF>& points, int from);
    void resetShape();
    void takeGrabs();
    void releaseGrabs();

    QList<Stroke> m_strokes;
    Stroke m_current;
    bool m_drawing = false;
    QRegion m_shape; // the window's mask while no compositing manager runs
    bool m_wantGrab = false;
    bool m_grabbing = false;
};

} // namespace orvanta
