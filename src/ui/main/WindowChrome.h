#pragma once

#include <QObject>
#include <QPoint>
#include <QStringList>

#include <functional>

class QEvent;
class QFrame;
class QLabel;
class QMainWindow;
class QPushButton;
class QWidget;

namespace orvanta {

class WindowControlButton;

// The frameless window's own chrome: the title bar (page title, subtitle, the "Dev" badge, the
// chip of the connected AI clients, the title-bar extension), the minimise / maximise / close
// buttons floating over the top-right corner, dragging and double-clicking the title bar, the
// shell's border and rounded corners (cut to a mask without a compositing manager). GUI thread
// only; a child of its window.
class WindowChrome : public QObject {
    Q_OBJECT
public:
    struct Deps {
        // The chip was clicked: the settings page on its MCP group.
        std::function<void()> openMcpSettings;
        // The chip's clients again (after a theme change), through the window.
        std::function<void(const QStringList& names)> reshowClients;
    };
    WindowChrome(QMainWindow* window, Deps deps);

    // A widget factory for the title bar, called once with the title bar as parent by every
    // window built afterwards.
    static void setTitleBarExtension(std::function<QWidget*(QWidget*)> factory);

    // The title bar, under `parent`, and the caption buttons, over `shell` in no layout.
    void buildTitleBar(QWidget* parent);
    void buildWindowControls(QWidget* shell);
    QFrame* titleBar() const { return bar; }
    QWidget* windowControls() const { return controls; }

    // The page title and subtitle (hidden when empty), and whether the chip shows.
    void setTitle(const QString& title, const QString& section, bool chipShown);
    // The chip's text, tooltip and dot for the connected clients.
    void showClients(const QStringList& names);

    // Maximised or full screen: no border, no corners.
    bool isFlat() const;
    void bindShellStyles();
    void positionWindowControls();
    void updateWindowMaxButtonIcon();
    void applyTheme();
    void updateWindowShape();
    // The window's state changed (maximised, restored, minimised).
    void followWindowState();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleTitleBarEvent(QObject* watched, QEvent* event);

    QMainWindow* window;
    Deps deps;
    QFrame* bar = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* sectionLabel = nullptr;
    QPushButton* mcpPill = nullptr;
    QWidget* controls = nullptr;
    WindowControlButton* maxButton = nullptr;
    bool titleDragActive = false;
    QPoint dragStartCursor;
    QPoint dragStartWindowPos;
};

} // namespace orvanta
