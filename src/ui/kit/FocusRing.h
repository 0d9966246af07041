#pragma once

#include <QPointer>
#include <QWidget>

namespace orvanta
{

// The keyboard focus ring of a small custom-painted control, drawn outside the control so that
// it never lies over the control's own outline: a rounded outline `margin` pixels beyond the
// control's edges, 1 pixel wide in the palette's goldEdge, shown while the control has the
// focus and takes the focus by the Tab key.
//
// The ring is a sibling of the control (a child of the control's parent, stacked under it,
// invisible to the mouse) and follows it when it moves, resizes, hides or changes its parent;
// it is deleted with the control. GUI thread only.
class FocusRing : public QWidget
{
    Q_OBJECT
public:
    // `radius` is the corner radius of the ring's outline.
    FocusRing(QWidget* control, int margin, double radius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<QWidget> m_control;
    int m_margin;
    double m_radius;
};

} // namespace orvanta
