#include "ui/main/MainWindow.h"

#include "recorder/RecordingFacade.h"

#include <QAction>
#include <QLabel>
#include <QToolBar>

namespace orvanta {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_recordingFacade(std::make_unique<services::RecordingFacade>())
{
    setWindowTitle(QStringLiteral("Orvanta"));
    resize(960, 640);

    // The AI connection notice: a fixed bar at the top, hidden while there is nothing to say.
    m_aiNotice = new QToolBar(this);
    m_aiNotice->setObjectName(QStringLiteral("aiConnectionNotice"));
    m_aiNotice->setMovable(false);
    m_aiNotice->setFloatable(false);
    m_aiNotice->toggleViewAction()->setVisible(false);
    m_aiNoticeText = new QLabel(m_aiNotice);
    m_aiNoticeText->setWordWrap(true);
    m_aiNoticeText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_aiNotice->addWidget(m_aiNoticeText);
    QAction* retry = m_aiNotice->addAction(QStringLiteral("重试"));
    connect(retry, &QAction::triggered, this, &MainWindow::aiConnectionRetryRequested);
    addToolBar(Qt::TopToolBarArea, m_aiNotice);
    m_aiNotice->hide();
}

void MainWindow::setAiConnectionProblem(const QString& text)
{
    m_aiNoticeText->setText(text);
    m_aiNotice->setVisible(!text.isEmpty());
}

QString MainWindow::aiConnectionProblem() const
{
    return m_aiNotice->isVisibleTo(this) ? m_aiNoticeText->text() : QString();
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
