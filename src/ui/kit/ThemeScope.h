#pragma once

#include <QObject>

class QApplication;
class QWidget;

namespace orvanta
{

// Carries the theme to the widgets without touching the application's sheet: every window is
// marked with the theme (the property kThemeMarkProperty, which the application's sheet
// matches), a new window before its first polish. A switch restyles at once what is on screen;
// a hidden widget (a page of a stack, a closed dialog) is restyled when it is next shown, before
// it paints. One instance per process, created on first use. GUI thread only.
class ThemeScope : public QObject
{
    Q_OBJECT
public:
    // Gives the application UiStyle::applicationStyleSheet() when it does not carry it yet (the
    // first call, a change of "ui/compactMode"), then marks every window with the current theme
    // and restyles as above.
    static void apply(QApplication& app);
    // Marks each new window with the current theme before its first polish (apply does too).
    static void ensureWindowsMarked();

    // Whether a theme change leaves `widget` for its next show: a hidden widget in a shown window.
    static bool waitsForShow(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeScope() = default;
    static ThemeScope* instance();

    // Restyles `widget` and its shown descendants; a hidden one is left for its next show.
    void restyle(QWidget* widget);
};

} // namespace orvanta
