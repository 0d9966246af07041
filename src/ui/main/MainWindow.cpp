#include "ui/main/MainWindow.h"

namespace orvanta {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvanta"));
    resize(960, 640);
}

MainWindow::~MainWindow() = default;

void MainWindow::bringToFront()
{
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace orvanta
