/*
 * Covers one monitor with a translucent window and turns a left-button drag into a rectangle in
 * the window's own coordinates. Showing passes through setVisible(), which may hold the window
 * back until the desktop pictures arrive and their callback shows it. While it is open, a timer
 * feeds the cursor position to followCursorScreen(), which changes monitor through coverScreen().
 * The mouse handlers only update m_selection and ask for a repaint; paintEvent() draws everything
 * from that state. m_finished is set once, by the accepting release or by cancel(), and blocks
 * whichever of the two comes second.
 */
#include "RegionSelectorOverlay.h"

#include "ui/kit/PaintedTexts.h"

#include "core/Logger.h"
#include "platform/x11/CompositingManager.h"
#include "platform/x11/DesktopPictureLater.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace orvanta {

namespace {

// The smallest accepted side in logical pixels, with both edge pixels counted: a drag from x 10 to
// x 41 gives 32 and passes, one to x 40 gives 31 and is dropped.
const int kMinSide = 32;

} // namespace

RegionSelectorOverlay::RegionSelectorOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("regionSelectorOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_MouseTracking);
    setCursor(Qt::CrossCursor);
    // Esc reaches keyPressEvent() only while the overlay holds the keyboard focus, so it must be
    // able to take it.
    setFocusPolicy(Qt::StrongFocus);
    // screenAt() returns null when the point lies on no monitor; the primary one is covered then.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    coverScreen(screen ? screen : QGuiApplication::primaryScreen());
    m_followTimer = new QTimer(this);
    m_followTimer->setObjectName(QStringLiteral("regionSelectorFollowTimer"));
    m_followTimer->setInterval(60);
    connect(m_followTimer, &QTimer::timeout, this, &RegionSelectorOverlay::onFollowTick);
}

void RegionSelectorOverlay::coverScreen(QScreen* screen)
{
    // Leaves the current monitor, selection and geometry as they are.
    if (!screen)
        return;
    m_screen = screen;
    // A selection is relative to the monitor it was drawn on, so it means nothing on another one.
    // The drag ends with it, and later moves are ignored until a new press.
    m_dragging = false;
    m_selection = QRect();
    // There is no native window before the widget is first created, as in the constructor; the
    // geometry alone then decides the place.
    if (QWindow* native = windowHandle())
        native->setScreen(screen);
    setGeometry(screen->geometry());
    update();
}

void RegionSelectorOverlay::onFollowTick()
{
    followCursorScreen(cursorSource ? cursorSource() : QCursor::pos());
}

void RegionSelectorOverlay::followCursorScreen(const QPoint& globalPos)
{
    // Moving during a drag would clear the selection under the user's hand, and a finished overlay
    // only waits for its deletion.
    if (m_dragging || m_finished)
        return;
    QScreen* screen = QGuiApplication::screenAt(globalPos);
    // A point on no monitor keeps the present one. The same monitor is skipped too, or each tick
    // would wipe the selection and repaint the whole window.
    if (!screen || (m_screen && m_screen == screen))
        return;
    coverScreen(screen);
    if (isVisible()) {
        raise();
        activateWindow();
        setFocus(Qt::OtherFocusReason);
    }
}

bool RegionSelectorOverlay::grabDesktopIfOpaque()
{
    // A true result obliges the caller to keep the window hidden until the callback runs.
    // m_backdropTaken makes that possible once at most, so later shows go straight through.
    if (m_backdropTaken || !isWindow() || QGuiApplication::platformName() != QLatin1String("xcb")
        || platform::compositingManagerRunning())
        return false;
    // Taken once, before the overlay is on screen: a later grab would picture the overlay itself.
    // Off the GUI thread: whole 4K screens read on it held the window for a second.
    m_backdropTaken = true;
    // Guarded pointers, because a monitor can be unplugged before the pictures arrive. Both lists
    // are filled in the same loop, so index i names the same monitor in each.
    QList<QPointer<QScreen>> screens;
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) {
        screens.append(screen);
        areas.append(platform::desktopAreaOf(screen));
    }
    platform::grabDesktopLater(this, areas, QSize(),
        [this, screens](const QList<QImage>& pictures, const QString& error) {
            if (!error.isEmpty())
                logWarning(QStringLiteral("RegionSelectorOverlay: 屏幕截图失败，不带背景 · ") + error.left(200));
            // Pictures are matched to monitors by position, up to the end of the shorter list. A
            // monitor that has gone or has a null picture gets no entry, and paintEvent() then
            // draws the dim alone.
            for (int i = 0; i < screens.size() && i < pictures.size(); ++i) {
                if (screens.at(i) && !pictures.at(i).isNull())
                    m_backdrops.insert(screens.at(i), pictures.at(i));
            }
            // A hide or close in the meantime has cleared m_showPending. The pictures are kept
            // even so, for a later show.
            if (!m_showPending || m_finished)
                return;
            m_showPending = false;
            // Calls the base class directly, past the override that holds shows back.
            QWidget::setVisible(true);
            raise();
            activateWindow();
            setFocus(Qt::OtherFocusReason);
        });
    return true;
}

void RegionSelectorOverlay::setVisible(bool visible)
{
    if (!visible) {
        // Withdraws a show that is still waiting, so the callback finds nothing to do.
        m_showPending = false;
    } else if (!isVisible() && (m_showPending || grabDesktopIfOpaque())) {
        m_showPending = true;
        return;
    }
    QWidget::setVisible(visible);
}

void RegionSelectorOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_followTimer->start();
    // Show events can come more than once, but the native window needs this connection only once.
    if (!m_screenHooked && windowHandle()) {
        m_screenHooked = true;
        // If the window ends up on a monitor other than the one chosen here, its geometry is put
        // back. The comparison keeps an already correct window from being set again.
        connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen*) {
            if (m_screen && geometry() != m_screen->geometry())
                setGeometry(m_screen->geometry());
        });
    }
}

void RegionSelectorOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        cancel();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_anchor = event->position().toPoint();
    m_dragging = true;
    // An empty size puts the right edge left of the left edge, so paintEvent() sees no selection
    // until the mouse moves.
    m_selection = QRect(m_anchor, QSize(0, 0));
    update();
}

void RegionSelectorOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    // Both corners are part of the selection: a drag from x 10 to x 41 is 32 pixels wide.
    m_selection = QRect(QPoint(qMin(m_anchor.x(), p.x()), qMin(m_anchor.y(), p.y())),
        QPoint(qMax(m_anchor.x(), p.x()), qMax(m_anchor.y(), p.y())));
    update();
}

void RegionSelectorOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Cleared before the size test, so that after a drag that was too small the overlay follows
    // the cursor again and the user can retry.
    m_dragging = false;
    if (m_selection.width() < kMinSide || m_selection.height() < kMinSide) {
        m_selection = QRect();
        update();
        return;
    }
    // Esc or a right click in the middle of a drag has already reported the cancel; a left release
    // after it must not report a region as well.
    if (m_finished)
        return;
    // Set before close() and the signal, so anything they trigger already finds the overlay
    // finished. The window is closed before receivers hear of the region, and deleteLater() keeps
    // the object alive until their slots have returned.
    m_finished = true;
    const QRect chosen = m_selection;
    close();
    emit regionSelected(chosen);
    deleteLater();
}

void RegionSelectorOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RegionSelectorOverlay::closeEvent(QCloseEvent* event)
{
    // A close while the pictures are on their way: nothing is shown when they arrive.
    m_showPending = false;
    QWidget::closeEvent(event);
}

void RegionSelectorOverlay::cancel()
{
    if (m_finished)
        return;
    // The same order as in an accepted release: mark finished, close, report, then delete from the
    // event loop.
    m_finished = true;
    close();
    emit cancelled();
    deleteLater();
}

void RegionSelectorOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintedtexts::begin(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_screen) {
        // The picture is stretched to the window's rectangle, so its own pixel size need not match
        // the logical size.
        const QImage backdrop = m_backdrops.value(m_screen);
        if (!backdrop.isNull())
            painter.drawImage(rect(), backdrop);
    }

    // False for the cleared rectangle and for one just pressed; true from a single pixel on, so a
    // drag still too small to be accepted is drawn as well.
    const bool valid = m_selection.left() <= m_selection.right() && m_selection.top() <= m_selection.bottom();
    QPainterPath dim;
    dim.addRect(rect());
    // The selection is cut out of the dim instead of being painted over it, which leaves the
    // screen inside at full brightness.
    if (valid) {
        QPainterPath hole;
        hole.addRect(m_selection);
        dim = dim.subtracted(hole);
    }
    painter.fillPath(dim, QColor(0, 0, 0, 140));

    if (valid) {
        const QColor accent(0, 150, 255, 220);
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_selection);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        // Squares of 8 pixels around each corner, from 4 before it to 3 after. They are
        // decoration: the mouse handlers do not test for them.
        for (const QPoint& c : { m_selection.topLeft(), m_selection.topRight(), m_selection.bottomLeft(),
                 m_selection.bottomRight() })
            painter.drawRect(QRect(c - QPoint(4, 4), QSize(8, 8)));

        QFont font = painter.font();
        font.setPixelSize(16);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        const QFontMetrics fm(font);
        const QString text = tr("%1 x %2").arg(m_selection.width()).arg(m_selection.height());
        const int line = fm.height();
        // The label is line + 6 tall, which leaves 6 pixels above the selection. With a line of 20
        // and a selection top of 100 it starts at 68; with a top of 30 it would start at -2, so it
        // moves inside the selection, to 36.
        int top = m_selection.top() - line - 12;
        if (top < 4)
            top = m_selection.top() + 6;
        const QRect label(m_selection.left(), top, fm.horizontalAdvance(text) + 14, line + 6);
        painter.setBrush(QColor(0, 0, 0, 200));
        painter.drawRoundedRect(label, 4, 4);
        painter.setPen(Qt::white);
        paintedtexts::drawText(this, painter, label, Qt::AlignCenter, text);
    }

    QFont hint = painter.font();
    hint.setPixelSize(14);
    hint.setWeight(QFont::Normal);
    painter.setFont(hint);
    const QString hintText = tr("拖动鼠标框选要录制的区域   ·   Esc / 右键 取消");
    // On a pill of its own: the dimmed screen behind may be any brightness.
    const int hintWidth = QFontMetrics(hint).horizontalAdvance(hintText) + 28;
    // Centred, 30 tall and starting 48 above the lower edge, so 18 pixels stay free below it.
    const QRect hintRect((width() - hintWidth) / 2, height() - 48, hintWidth, 30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(hintRect, 15, 15);
    painter.setPen(QColor(230, 230, 230));
    paintedtexts::drawText(this, painter, hintRect, Qt::AlignCenter, hintText);
}

} // namespace orvanta
