#include "CountdownOverlay.h"

#include "ui/kit/PaintedTexts.h"

#include "core/Logger.h"
#include "platform/x11/CompositingManager.h"
#include "platform/x11/DesktopPictureLater.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace orvanta {

CountdownOverlay::CountdownOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("countdownOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("countdownOverlayTimer"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &CountdownOverlay::onTick);
}

void CountdownOverlay::start(int seconds)
{
    if (seconds < 1) {
        m_done = true;
        emit finished();
        deleteLater();
        return;
    }
    m_remaining = seconds;
    nameForReaders();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        appear();
        return;
    }
    setGeometry(screen->geometry());
    // Only X11 draws a translucent window's pixels over black when nothing composites. The
    // picture is taken before the overlay is on screen (a later one would show the overlay
    // itself), off the GUI thread: a whole 4K screen read on it held the window for a second.
    if (!isWindow() || QGuiApplication::platformName() != QLatin1String("xcb")
        || platform::compositingManagerRunning()) {
        appear();
        return;
    }
    platform::grabDesktopLater(this, { platform::desktopAreaOf(screen) }, QSize(),
        [this](const QList<QImage>& pictures, const QString& error) {
            m_backdrop = pictures.value(0);
            if (m_backdrop.isNull())
                logWarning(QStringLiteral("CountdownOverlay: 屏幕截图失败，倒计时不带背景 · ") + error.left(200));
            appear();
        });
}

void CountdownOverlay::appear()
{
    if (m_done)
        return;
    show();
    raise();
    // The window manager gives an override-redirect window no focus; asking for activation
    // sets the X input focus on it directly.
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    m_timer->start();
    update();
}

void CountdownOverlay::onTick()
{
    --m_remaining;
    if (m_remaining > 0) {
        nameForReaders();
        update();
        return;
    }
    m_timer->stop();
    conclude(&CountdownOverlay::finished);
}

void CountdownOverlay::nameForReaders()
{
    // The count is only painted: its name is what a screen reader says, renewed every second
    // (a new name tells the reader by itself).
    setAccessibleName(tr("%1 秒后开始录制，按 Esc 取消").arg(m_remaining));
}

void CountdownOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    m_timer->stop();
    conclude(&CountdownOverlay::cancelled);
}

void CountdownOverlay::closeEvent(QCloseEvent* event)
{
    // Closed by someone else, shown or still waiting for its picture: the count is over, and
    // whoever started it hears so rather than a recording starting from a count no one sees.
    QWidget::closeEvent(event);
    m_timer->stop();
    conclude(&CountdownOverlay::cancelled);
}

void CountdownOverlay::conclude(void (CountdownOverlay::*signal)())
{
    if (m_done)
        return;
    m_done = true;
    close();
    emit (this->*signal)();
    deleteLater();
}

void CountdownOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    if (!m_backdrop.isNull())
        painter.drawImage(rect(), m_backdrop);
    painter.fillRect(rect(), QColor(0, 0, 0, 180));

    QFont number = painter.font();
    number.setWeight(QFont::Bold);
    number.setPixelSize(qMax(1, h / 3));
    painter.setFont(number);
    painter.setPen(Qt::white);
    paintedtexts::begin(this);
    paintedtexts::drawText(this, painter, rect(), Qt::AlignCenter, QString::number(m_remaining));

    QFont hint = painter.font();
    hint.setPixelSize(h > 683 ? h / 36 : 18);
    hint.setWeight(QFont::Normal);
    painter.setFont(hint);
    painter.setPen(QColor(200, 200, 200));
    const int line = painter.fontMetrics().height();
    paintedtexts::drawText(this, painter, QRect(0, h / 2 + h / 6 + line, w, line + 8), Qt::AlignHCenter | Qt::AlignTop,
        tr("即将开始录制   按 Esc 取消"));
}

} // namespace orvanta
