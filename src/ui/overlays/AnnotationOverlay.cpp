/*
 * Lets the user draw over an area of the screen and keeps the strokes until they are cleared.
 * Mouse events collect points in m_current, a release moves them to m_strokes, and painting draws
 * both under a toolbar. When overlayNeedsOpaquePixels() holds, m_shape mirrors the drawing as the
 * window's mask: a drag extends it segment by segment, and resetShape() rebuilds it from the
 * finished strokes. begin() asks for the input grabs, which are taken once the window is exposed,
 * and end() gives them back.
 */
#include "AnnotationOverlay.h"

#include "platform/x11/PointerGrab.h"
#include "ui/kit/PaintedTexts.h"
#include "ui/kit/PaintUtils.h"
#include "ui/overlays/OpaqueOverlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>
#include <QWindow>

namespace orvanta {

namespace {

const QColor kStroke(239, 68, 68);
const double kWidth = 5.0;

// A rounded rectangle's pixels as a window shape.
QRegion roundedRegion(const QRect& rect, double radius)
{
    // The outline is rounded to whole pixels, because a region has no partly covered ones.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// Needs at least one point, since first() must not be called on an empty list; paintEvent() skips
// strokes with fewer than two.
QPainterPath pathOf(const QList<QPointF>& points)
{
    QPainterPath path(points.first());
    for (int i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    return path;
}

} // namespace

AnnotationOverlay::AnnotationOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("annotationOverlay"));
    setWindowTitle(tr("Orvanta 标注画布"));
    // Showing alone does not activate the window; begin() asks for activation and focus explicitly
    // so that C and Esc arrive.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
}

void AnnotationOverlay::begin(const QRect& captureRect)
{
    QRect area = captureRect;
    if (!area.isValid()) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        area = primary ? primary->geometry() : QRect(120, 80, 960, 540);
    }
    setGeometry(area);
    // resizeEvent() leaves the shape alone while the window is hidden, so it is rebuilt here for
    // the new size. This also drops the outline of a stroke that end() cut off.
    resetShape();
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    // The shaped window only receives input where it paints: take it all while open. X11
    // grants a grab only to a viewable window, so it is taken once the window is exposed.
    m_wantGrab = overlayNeedsOpaquePixels(this);
    if (QWindow* native = windowHandle()) {
        // begin() runs for each opening, often on the same native window; removing the filter
        // first keeps a single registration.
        native->removeEventFilter(this);
        native->installEventFilter(this);
        // A window that is already exposed may get no further expose event, so the grab is tried
        // at once.
        if (native->isExposed())
            takeGrabs();
    }
}

void AnnotationOverlay::takeGrabs()
{
    if (!m_wantGrab || m_grabbing)
        return;
    // Keeps the result of the call: while it is false, the next expose event tries again.
    m_grabbing = platform::grabPointerAndKeyboard(winId());
}

// Only watches the native window and lets its events through. Expose events also come when a
// window stops being exposed, hence the isExposed() check.
bool AnnotationOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed() && isVisible())
        takeGrabs();
    return QWidget::eventFilter(watched, event);
}

void AnnotationOverlay::end()
{
    m_drawing = false;
    m_current.points.clear();
    releaseGrabs();
    hide();
}

void AnnotationOverlay::releaseGrabs()
{
    // Cleared even when no grab is held, so that a late expose event cannot take one after the
    // canvas was closed.
    m_wantGrab = false;
    if (!m_grabbing)
        return;
    m_grabbing = false;
    platform::ungrabPointerAndKeyboard();
}

// Can run in the middle of a drag. m_drawing is left as it is, so the drag goes on as a new stroke
// from the next mouse position.
void AnnotationOverlay::clearAnnotations()
{
    m_strokes.clear();
    m_current.points.clear();
    resetShape();
    update();
}

// At most 520 wide, with 18 on each side in a narrow window: a width of 1920 gives 520, a width of
// 400 gives 364.
QRect AnnotationOverlay::panelRect() const { return QRect(18, 18, qMin(width() - 36, 520), 42); }

// Both buttons hang on the right edge, 10 pixels apart, so they move when the width changes.
// Painting, hit testing and the window's shape all use these rectangles.
QRect AnnotationOverlay::clearButtonRect() const { return QRect(width() - 170, 18, 66, 32); }

QRect AnnotationOverlay::doneButtonRect() const { return QRect(width() - 94, 18, 70, 32); }

void AnnotationOverlay::resetShape()
{
    if (!overlayNeedsOpaquePixels(this)) {
        // An empty shape doubles as the sign that no mask is in use; addStrokeShape() and the
        // mouse handlers test for it.
        m_shape = QRegion();
        clearMask();
        return;
    }
    m_shape = roundedRegion(panelRect(), 12) + roundedRegion(clearButtonRect(), 8) + roundedRegion(doneButtonRect(), 8);
    for (const Stroke& stroke : m_strokes)
        addStrokeShape(stroke.points, 0);
    setMask(m_shape);
}

// `from` is the index of the first new point, and each segment joins a point to the one before it.
// With five points and `from` 4 only the segment from 3 to 4 is added; 0 covers the whole stroke.
void AnnotationOverlay::addStrokeShape(const QList<QPointF>& points, int from)
{
    if (m_shape.isEmpty() || points.size() < 2)
        return;
    // Each new segment adds its own outline (round caps), so the shape grows without being
    // computed again from all the strokes.
    QPainterPathStroker stroker;
    // Matches the painted line because mousePressEvent() gives each stroke this same width.
    stroker.setWidth(kWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    for (int i = qMax(1, from); i < points.size(); ++i) {
        QPainterPath segment(points.at(i - 1));
        segment.lineTo(points.at(i));
        m_shape += QRegion(stroker.createStroke(segment).toFillPolygon().toPolygon());
    }
}

void AnnotationOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The panel and the buttons depend on the width, so their part of the shape has to follow.
    if (isVisible())
        resetShape();
}

void AnnotationOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // The buttons are only painted, so the press is tested against their rectangles here. A press
    // elsewhere, even on the panel's text, starts a stroke.
    if (doneButtonRect().contains(at)) {
        end();
    } else if (clearButtonRect().contains(at)) {
        clearAnnotations();
    } else {
        m_drawing = true;
        m_current = Stroke { { event->position() }, kStroke, kWidth };
        update();
    }
    event->accept();
}

void AnnotationOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drawing) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_current.points.append(event->position());
    if (!m_shape.isEmpty()) {
        // Passes the index of the newest point, so one move adds one segment however long the
        // stroke is.
        addStrokeShape(m_current.points, m_current.points.size() - 1);
        setMask(m_shape);
    }
    update();
    event->accept();
}

void AnnotationOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_drawing) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_drawing = false;
    if (m_current.points.size() >= 2)
        m_strokes.append(m_current);
    else if (!m_shape.isEmpty())
        resetShape(); // a lone click left no mark
    // The stroke was copied into m_strokes; left here, it would be painted twice.
    m_current.points.clear();
    update();
    event->accept();
}

void AnnotationOverlay::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is ignored, so it does not count as a modifier.
    const Qt::KeyboardModifiers chord = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape) {
        end();
    } else if (event->key() == Qt::Key_C && chord == Qt::NoModifier) {
        clearAnnotations();
    } else if (event->isAutoRepeat()) {
        // A held key is reported once: its repeats go to the base class, so a hotkey does not fire
        // over and over. Ctrl+C takes this path too, because only a bare C clears.
        QWidget::keyPressEvent(event);
        return;
    } else {
        emit keyPassedOn(event->keyCombination());
    }
    event->accept();
}

void AnnotationOverlay::paintEvent(QPaintEvent*)
{
    const bool opaque = overlayNeedsOpaquePixels(this);
    QPainter painter(this);
    paintedtexts::begin(this);
    // Antialiased edges are partly transparent, which a window without compositing cannot show, so
    // shapes are drawn with hard edges there.
    painter.setRenderHint(QPainter::Antialiasing, !opaque);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!opaque)
        painter.fillRect(rect(), QColor(15, 23, 42, 18));

    QList<const Stroke*> visible;
    for (const Stroke& stroke : m_strokes)
        visible << &stroke;
    // Added last, so the stroke being drawn lies on top. The pointers hold because m_strokes does
    // not change during painting.
    visible << &m_current;
    for (const Stroke* stroke : visible) {
        if (stroke->points.size() < 2)
            continue;
        const QPainterPath path = pathOf(stroke->points);
        painter.setBrush(Qt::NoBrush);
        if (!opaque) {
            // The halo is 11 wide for a stroke of 5 and goes first, leaving 3 on each side of the
            // line.
            painter.setPen(QPen(QColor(239, 68, 68, 80), stroke->width + 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(path);
        }
        // Without a compositing manager the window's shape is the stroke: painting a little wider
        // leaves no pixel of the shape unpainted.
        painter.setPen(QPen(stroke->color, stroke->width + (opaque ? 2 : 0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    }

    // The toolbar; without a compositing manager its panel is drawn fully opaque.
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    const QRect panel = panelRect();
    if (opaque) {
        // Under the rounded shapes, so that the window's shape holds no unpainted pixel.
        painter.fillRect(panel, QColor(15, 23, 42));
        painter.fillRect(clearButtonRect(), QColor(30, 41, 59));
        painter.fillRect(doneButtonRect(), QColor(4, 120, 87));
    }
    PaintUtils::fillAndStrokeRoundedRect(painter, panel, QColor(15, 23, 42, opaque ? 255 : 225),
        QPen(QColor(124, 58, 237, opaque ? 255 : 170), 1), 12);
    painter.setPen(QColor(248, 250, 252));
    // Spans the panel's height, inset by 14 on the left and 12 on the right: a panel of 520 ends
    // at 537 and the text at 525.
    paintedtexts::drawText(this, painter, QRect(QPoint(32, 18), QPoint(panel.width() + 5, 59)), Qt::AlignLeft | Qt::AlignVCenter,
        tr("标注模式 · 拖动鼠标画线 · C 清空 · Esc 退出"));
    PaintUtils::fillAndStrokeRoundedRect(painter, clearButtonRect(), QColor(30, 41, 59, opaque ? 255 : 235),
        QPen(QColor(71, 85, 105), 1), 8);
    painter.setPen(QColor(203, 213, 225));
    paintedtexts::drawText(this, painter, clearButtonRect(), Qt::AlignCenter, tr("清空"));
    PaintUtils::fillAndStrokeRoundedRect(painter, doneButtonRect(), QColor(4, 120, 87, opaque ? 255 : 240),
        QPen(QColor(16, 185, 129), 1), 8);
    painter.setPen(Qt::white);
    paintedtexts::drawText(this, painter, doneButtonRect(), Qt::AlignCenter, tr("完成"));
}

} // namespace orvanta
