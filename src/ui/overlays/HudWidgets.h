#pragma once

#include "ui/kit/IconFactory.h"

#include <QColor>
#include <QPushButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;

// The painted pieces of the recording control bar, in the fixed dark HUD look that does not
// follow the theme: the pill, a dot, a spacer between groups, one icon and a square icon button
// with its key text. Only the control bar uses them. GUI thread only.
namespace orvanta::hud {

// "rgba(r,g,b,a)" with every part an integer 0…255.
QString qssColor(const QColor& color);
// A transparent label's sheet in colour `color`, `px` pixels high, of weight `weight`.
QString labelQss(const QColor& color, int px, int weight);

// The pill that holds the bar: rounded by half its height, HUD panel fill, a 1 px outline.
class HudShell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A filled circle of `color` over its whole rectangle.
class HudDot : public QWidget {
public:
    explicit HudDot(const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    // Repaints only when the colour changes.
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A 4 × 22 spacer that paints nothing.
class HudSeparator : public QWidget {
public:
    explicit HudSeparator(QWidget* parent = nullptr);
};

// One icon `px` pixels square, centred in its rectangle. Transparent for the mouse; the dynamic
// property "hudIcon" holds its kind as an int.
class HudGlyph : public QWidget {
public:
    HudGlyph(IconFactory::Kind kind, int px, const QColor& color, QWidget* parent = nullptr);
    IconFactory::Kind kind() const { return m_kind; }
    void setKind(IconFactory::Kind kind);
    QColor color() const { return m_color; }
    // Repaints only when the colour changes.
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconFactory::Kind m_kind;
    int m_px;
    QColor m_color;
};

// A 44 × 44 icon button with a small key text under the icon ("M"), never focused. Its fill is
// the HUD button fill unless a fill colour is set, its hover the HUD hover unless a hover colour
// is set (a set fill alone lightens by 10 % on hover); a foreground colour fixes the icon and
// key text colours.
class HudButton : public QPushButton {
public:
    HudButton(const QString& objectName, IconFactory::Kind kind, int px, const QString& keyText,
        const QString& tooltip, QWidget* parent = nullptr);

    HudGlyph* glyph() const { return m_glyph; }
    QLabel* keyLabel() const { return m_keyLabel; }
    void setFillColor(const QColor& color);
    void setHoverColor(const QColor& color);
    void setForegroundColor(const QColor& color);
    void setRound(bool round);
    QColor fillColor() const { return m_fillColor; }
    // The colour the background is painted in now.
    QColor backgroundColor() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshColors();

    HudGlyph* m_glyph = nullptr;
    QLabel* m_keyLabel = nullptr;
    QColor m_fillColor;
    QColor m_hoverColor;
    QColor m_foregroundColor;
    bool m_round = false;
    bool m_hovered = false;
};

// 4 px, a separator named `objectName` (centred vertically), 4 px.
void addSeparator(QHBoxLayout* row, QWidget* parent, const QString& objectName);

} // namespace orvanta::hud
