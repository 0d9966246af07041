#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

namespace orvanta {

// One caption button of the frameless main window (minimise, maximise/restore, close). The glyph
// is drawn in device pixels, so its lines stay sharp at any scale. GUI thread only.
class WindowControlButton : public QToolButton {
    Q_OBJECT
public:
    // The glyph kinds, numbered as the icon kinds of the same pictures.
    enum Glyph { Minimize = 8, Maximize = 9, Restore = 10, Close = 11 };

    explicit WindowControlButton(QWidget* parent = nullptr) : QToolButton(parent) {}

    void setGlyph(int glyph) { m_glyph = glyph; }
    int glyph() const { return m_glyph; }
    void setNormalColor(const QColor& color) { m_normal = color; }
    void setActiveColor(const QColor& color) { m_active = color; }
    QColor activeColor() const { return m_active; }
    // Radius of the top-right corner of the hover background.
    void setCornerRadius(double radius) { m_cornerRadius = radius; }
    double cornerRadius() const { return m_cornerRadius; }
    bool isHovered() const { return m_hovered; }

    // The glyph box in device pixels for a device pixel ratio: an even size, the pen width and
    // whether lines are antialiased (only at fractional ratios).
    struct GlyphMetrics {
        int box;
        double pen;
        bool antialiased;
    };
    static GlyphMetrics metricsFor(double dpr);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_glyph = Close;
    QColor m_normal;
    QColor m_active;
    double m_cornerRadius = 0;
    bool m_hovered = false;
};

// The rounded surface around the banner and the page stack. It paints the canvas with a 1-pixel
// border, fills the corners a page asks for (its "contentPanelSurfaceCorners" bits: 0 top-left,
// 1 top-right, 2 bottom-left, 3 bottom-right) in the surface colour, and masks the tracked widget
// so that the pages' own backgrounds never poke out of the rounded corners. GUI thread only.
class ContentPanel : public QWidget {
    Q_OBJECT
public:
    explicit ContentPanel(QWidget* parent = nullptr) : QWidget(parent) {}

    void setTrackedWidget(QWidget* widget);
    // False: only the bottom corners of the tracked widget are rounded and only the top corners
    // take a page's surface colour.
    void setRoundAllCorners(bool on);
    bool roundAllCorners() const { return m_roundAllCorners; }
    void updateChildMask();

    // The mask picture of a tracked widget of `size` at `x` inside the panel.
    static QImage maskImage(const QSize& size, int x, bool roundAllCorners);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_tracked;
    bool m_roundAllCorners = true;
};

} // namespace orvanta
