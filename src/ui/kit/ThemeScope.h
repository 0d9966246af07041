#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class QApplication;
class QWidget;

namespace orvanta
{

// Set on a widget whose bound sheet (UiStyle::bindStyleSheet) is set anew on every theme switch,
// which restyles it: a switch does not restyle it first with the old sheet.
inline constexpr char kRestyledByBinding[] = "orvantaRestyledByBinding";

// Carries the theme to the widgets without touching the application's sheet: every widget is
// marked with the theme (the property kThemeMarkProperty, which the dark rules of the sheets
// name on the widget they style), a new widget before its first polish. A switch marks and
// restyles at once what is on screen.
// A hidden widget of a shown window (a page of a stack) is restyled afterwards, a slice of widgets
// per turn of the event loop, so that a page of hundreds of cards is ready before it is opened
// without holding the window; shown before that, what is left of it is restyled then, before it
// paints. One instance per process, created on first use. GUI thread only.
class ThemeScope : public QObject
{
    Q_OBJECT
public:
    // Gives the application UiStyle::applicationStyleSheet() when it does not carry it yet (the
    // first call, a change of "ui/compactMode"), then marks every window not marked with the
    // current theme and restyles it as above.
    static void apply(QApplication& app);
    // Marks each new widget with the current theme before its first polish (apply does too).
    static void ensureWidgetsMarked();
    // Marks `widget` with the current theme, for one about to be restyled out of turn (a bound
    // sheet set when the widget is shown, before its page is).
    static void markWidget(QWidget* widget);

    // Whether a theme change leaves `widget` for its next show: a hidden widget in a shown window.
    static bool waitsForShow(const QWidget* widget);

    // Runs `callback` on every theme change until `widget` is destroyed (not at once); for a
    // widget that waitsForShow, when it is next shown, before it paints. For what a widget draws
    // from the palette outside its sheet, such as an icon in the theme's colours.
    static void onThemeShown(QWidget* widget, std::function<void()> callback);

    // What Qt does for a new sheet, for `widget` alone and for colours: polished again (which
    // sets its palette anew) and painted again (restyleColours).
    static void restyleWidget(QWidget* widget);
    // Runs `restyle` (a polish, a new sheet of `widget`) for a theme switch, which changes
    // colours and pictures, never sizes or fonts: the StyleChange and FontChange events it sends
    // are held back (a polish takes the widget's font back and sets the sheet's again), since each
    // has widgets measured again, a label its text shaped anew, and their layouts laid out again.
    // Should the widget's font differ afterwards all the same, it is told; it is painted again.
    static void restyleColours(QWidget* widget, const std::function<void()>& restyle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeScope();
    static ThemeScope* instance();

    // A new theme: nothing is restyled for it yet, and no hidden widget waits.
    void startSwitch();
    // Restyles `widget` and its shown descendants; a hidden one waits for the slices or its show.
    void restyle(QWidget* widget);
    void restyleOne(QWidget* widget);
    void workOffBacklog();

    // The mark of the theme being carried, hidden widgets whose subtrees wait, and everything
    // restyled since the switch began.
    QByteArray m_mark;
    QList<QPointer<QWidget>> m_backlog;
    QSet<const QWidget*> m_restyled;
    QTimer m_backlogTimer;
};

} // namespace orvanta
