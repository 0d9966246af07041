#pragma once

#include <QProxyStyle>
#include <QRegion>

namespace orvanta
{

// Widens a combo box's pop-up to its longest item, kept inside the screen; never narrows it.
class ComboPopupWidthGuard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override;
};

// A pop-up window of a page (a frame with Qt::Popup) that carries this property (an int, the
// corner radius of its sheet) is shaped like the menus below.
inline constexpr char kPopupRadiusProperty[] = "norvPopupRadius";

// A w × h rectangle with corners of radius r as a region of whole pixels (the whole rectangle
// when it is too small for the corners): the window mask of rounded windows that cannot blend.
QRegion roundedMask(int w, int h, int r);

// Gives menus, tooltips and combo pop-ups a rounded window mask, so no square corners show
// where the window system draws no transparency. Unless the pop-up is translucent and a
// compositing manager blends it, it is first painted opaque in the surface colour within the
// mask, so the antialiased rounded edge is not drawn over pixels that show as black.
class RoundedPopupShape : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override;
};

// Keeps the wheel from changing combo boxes, spin boxes and sliders; the wheel scrolls the
// nearest scroll area around them instead.
class NoWheelGuard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override;
};

// Gives line and text edits placeholders in 62 % of the ink, readable as other hints are: the
// style sheet gives them half the text colour. Set again each time the palette changes, which
// the sheet does whenever it polishes the field (a theme switch, a state or property change).
class PlaceholderInk : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override;
};

// The application style: Qt's "Fusion" with the four guards above installed on the widgets
// that need them, dialog buttons without the desktop theme's icons, as every page's own buttons
// are, and unnamed plain scroll areas taken out of the Tab chain (their controls are in it). The guards are the style's children. GUI thread only.
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    using QProxyStyle::polish;
    void polish(QWidget* widget) override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
        QStyleHintReturn* returnData = nullptr) const override;

private:
    ComboPopupWidthGuard* m_comboWidthGuard;
    RoundedPopupShape* m_roundedShape;
    NoWheelGuard* m_noWheelGuard;
    PlaceholderInk* m_placeholderInk;
};

} // namespace orvanta
