// The window's own events: painting, first-show geometry, window states and closing (the chrome
// itself is WindowChrome).
#include "ui/main/MainWindow.h"

#include "core/AppIdentity.h"
#include "core/PeerText.h"
#include "platform/widgets/WindowMemory.h"
#include "platform/x11/CompositingManager.h"
#include "ui/kit/AppStyle.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/AiClientsController.h"
#include "ui/main/HotkeysAndTray.h"
#include "ui/main/QuitController.h"
#include "ui/main/RecordingFlow.h"
#include "ui/main/WindowChrome.h"
#include "ui/main/ShellWidgets.h"
#include "ui/main/home/HomeView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvanta {

void MainWindow::setMcpConnectedClients(const QStringList& names)
{
    if (homeView)
        homeView->setMcpClients(names);
    // A client that has left takes its stop question with it.
    if (ai)
        ai->setConnectedClients(names);
    chrome->showClients(names);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    chrome->updateWindowShape();
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    // Without blending, the antialiased border of the shell lands on this opaque ground, not on
    // pixels that show as black.
    if (!chrome->isFlat() && !platform::compositingManagerRunning()) {
        QPainter painter(this);
        painter.fillRect(rect(), UiStyle::color(UiStyle::palette().borderStrong));
    }
    QMainWindow::paintEvent(event);
    // What the first look does not need is built once the window is on screen: the settings
    // pages a turn each, and the advanced-cut page, so that its first opening is a page switch.
    if (!std::exchange(firstPaintDone, true)) {
        if (settingsView)
            QTimer::singleShot(0, settingsView, &SettingsView::buildWaitingPages);
        QTimer::singleShot(0, this, [this] { recordingDetail(); });
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (initialGeometryApplied)
        return;
    initialGeometryApplied = true;
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, [this] { fitToScreen(); });
    setMinimumSize(900, 600);
    const QScreen* screen = this->screen();
    // Asked before the show: by now the memory has recorded where the window was shown.
    if (!screen || (windowMemory && placementRemembered)) {
        if (!screen)
            resize(1330, 830);
        fitToScreen();
        return;
    }
    const QRect available = screen->availableGeometry();
    setMinimumSize(std::min(900, available.width()), std::min(600, available.height()));
    resize(std::clamp(available.width() - 48, minimumWidth(), 1330),
        std::clamp(available.height() - 64, minimumHeight(), 830));
    move(available.left() + (available.width() - width()) / 2, available.top() + (available.height() - height()) / 2);
    fitToScreen();
}

void MainWindow::fitToScreen()
{
    const QScreen* screen = this->screen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    const QRect available = screen->availableGeometry();
    setMinimumSize(std::min(900, available.width()), std::min(600, available.height()));
    const QSize size(std::min(width(), available.width()), std::min(height(), available.height()));
    if (size != this->size())
        resize(size);
    // The title bar on the screen: the whole window within the available area.
    const QRect frame = frameGeometry();
    const int x = std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        move(pos() + QPoint(x - frame.left(), y - frame.top()));
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (windowState() & Qt::WindowMinimized)
        stopPlayers();
    chrome->followWindowState();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    stopPlayers();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (flow->askBeforeClose()) {
        event->ignore();
        return;
    }
    if (keysAndTray->hideToTrayOnClose(event))
        return;
    // The program ends with the window: what the database does not hold yet is asked about
    // first, as the tray's 退出 asks (QuitController).
    if (!quit->settled() && quit->wantsToAsk()) {
        event->ignore();
        requestQuit(QuitSource::Close);
        return;
    }
    event->accept();
    emit closed();
}

} // namespace orvanta
