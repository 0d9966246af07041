#pragma once

#include <QColor>
#include <QWidget>

namespace orvanta
{

// The tiny glyph inside the update badge: a refresh circle (0), a right arrow (1), the download
// glyph (2) or the ready check (3), turned by `angle` degrees and moved by `offsetY` pixels.
// Transparent for the mouse. GUI thread only.
class UpdateBadgeIcon : public QWidget
{
public:
    enum Kind { Refresh = 0, Arrow = 1, DownloadGlyph = 2, Ready = 3 };

    UpdateBadgeIcon(int side, QWidget* parent);

    int kind() const { return m_kind; }
    QColor color() const { return m_color; }
    double angle() const { return m_angle; }
    double offsetY() const { return m_offsetY; }
    // Each setter repaints only when the value changed.
    void setGlyph(int kind, const QColor& color);
    void setAngle(double degrees);
    void setOffsetY(double pixels);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_kind = Refresh;
    QColor m_color;
    double m_angle = 0;
    double m_offsetY = 0;
};

} // namespace orvanta
