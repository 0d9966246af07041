#include "ui/main/MainWindow.h"

#include "recorder/RecordingFacade.h"

namespace orvanta {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_recordingFacade(std::make_unique<services::RecordingFacade>())
{
    setWindowTitle(QStringLiteral("Orvanta"));
    resize(960, 640);
}

MainWindow::~MainWindow()
{
    m_recordingFacade->shutdown();
}

void MainWindow::bringToFront()
{
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace orvanta
