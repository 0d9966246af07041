#pragma once

#include <QMainWindow>

namespace orvanta {

// The program's main window. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Clears the minimised state, then shows, raises and activates the window.
    void bringToFront();
};

} // namespace orvanta
