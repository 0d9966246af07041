/*
 * Shows the camera's live picture in a small tile that stays on top and can be dragged.
 * startWithDevice() builds the capture objects, whose frames arrive in onVideoFrame(), are kept as
 * m_image and are drawn by paintTile(). placeInsideCaptureRect() sets the rectangle that bounds
 * later drags and picks the start position; releasing a drag stores the position it reads next
 * time. stop() takes the capture objects down and hides the tile.
 */
#include "CameraOverlay.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "ui/kit/PaintedTexts.h"
#include "ui/kit/PaintUtils.h"
#include "ui/overlays/OpaqueOverlay.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVideoFrame>
#include <QVideoSink>

namespace orvanta {

namespace {

const int kCameraWidth = 240;
const int kCameraHeight = 135;
// Written when a drag ends and read on placement; both sides must use the same keys.
const QString kKeyX = QStringLiteral("recording/cameraPipX");
const QString kKeyY = QStringLiteral("recording/cameraPipY");

// The top-left corners that keep the whole tile inside `rect`; the lower bound wins when the
// rectangle is smaller than the tile.
QPoint clampInside(const QPoint& p, const QRect& rect)
{
    // QRect::right() is the last pixel inside, hence the width minus 1. In a 1920x1080 rectangle
    // at the origin the largest corner is (1680, 945), where the tile covers 1680 to 1919 across.
    return QPoint(qMax(rect.left(), qMin(p.x(), rect.right() - (kCameraWidth - 1))),
        qMax(rect.top(), qMin(p.y(), rect.bottom() - (kCameraHeight - 1))));
}

} // namespace

// The tile takes no keyboard focus, so dragging it does not interrupt typing elsewhere. On X11 it
// also bypasses the window manager, which then neither frames nor places it.
CameraOverlay::CameraOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("cameraOverlay"));
    setWindowTitle(tr("Orvanta 摄像头"));
    setFixedSize(kCameraWidth, kCameraHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::OpenHandCursor);
}

// The capture objects are created without a parent, so they have to be deleted here.
CameraOverlay::~CameraOverlay() { stop(); }

QPoint CameraOverlay::cornerPos(const QRect& rect, PipCorner corner)
{
    const bool right = corner == PipCorner::TopRight || corner == PipCorner::BottomRight;
    const bool bottom = corner == PipCorner::BottomLeft || corner == PipCorner::BottomRight;
    // 264 and 159 are the tile's width and height plus a margin of 24. In a 1920x1080 rectangle at
    // the origin the bottom-right position is (1655, 920).
    return QPoint(right ? rect.right() - 264 : rect.left() + 24, bottom ? rect.bottom() - 159 : rect.top() + 24);
}

QPoint CameraOverlay::defaultBottomRightPos(const QRect& rect) { return cornerPos(rect, PipCorner::BottomRight); }

// A given corner wins over a saved position. Without one, the saved position is used if it still
// fits, else the bottom-right corner. An invalid rectangle is replaced by 1920x1080 at the origin.
void CameraOverlay::placeInsideCaptureRect(const QRect& captureRect, std::optional<PipCorner> corner)
{
    m_captureRect = captureRect.isValid() ? captureRect : QRect(QPoint(0, 0), QPoint(1919, 1079));
    if (corner) {
        move(cornerPos(m_captureRect, *corner));
        return;
    }
    QPoint pos = defaultBottomRightPos(m_captureRect);
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    const QVariant savedX = config.value(kKeyX);
    const QVariant savedY = config.value(kKeyY);
    if (savedX.isValid() && savedY.isValid()) {
        bool okX = false;
        bool okY = false;
        const int x = savedX.toInt(&okX);
        const int y = savedY.toInt(&okY);
        // Exactly the corners a drag can reach (clampInside) are accepted.
        const QPoint saved(x, y);
        // A position that does not fit is dropped, not moved to the nearest edge: a saved (1700,
        // 900) in a 1920x1080 rectangle would be clamped to 1680, so the default corner is used.
        if (okX && okY && clampInside(saved, m_captureRect) == saved)
            pos = saved;
    }
    move(pos);
}

void CameraOverlay::startWithDevice(const QCameraDevice& device)
{
    // A running camera is kept even if another device is passed; changing devices takes a stop()
    // first.
    if (m_active)
        return;
    // A null device means the system's default camera. If there is none either, the tile is not
    // shown.
    const QCameraDevice chosen = device.isNull() ? QMediaDevices::defaultVideoInput() : device;
    if (chosen.isNull()) {
        logWarning(QStringLiteral("CameraOverlay: 系统未检测到可用摄像头 — 跳过画中画"));
        return;
    }
    deleteMedia();
    m_session = new QMediaCaptureSession;
    m_camera = new QCamera(chosen);
    m_sink = new QVideoSink;
    m_session->setCamera(m_camera);
    m_session->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &CameraOverlay::onVideoFrame);
    // An error is logged, with its text cut to 200 characters, and leaves m_active as it is.
    connect(m_camera, &QCamera::errorOccurred, this, [](QCamera::Error error, const QString& text) {
        logWarning(QStringLiteral("CameraOverlay: QCamera 错误 code=%1 msg=%2").arg(int(error)).arg(text.left(200)));
    });
    m_camera->start();
    m_active = true;
    // Without a compositing manager the rounded corners would show black: cut the window to them.
    if (overlayNeedsOpaquePixels(this)) {
        // The radius of 14 has to match the one paintEvent() rounds the picture with.
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 14, 14);
        setMask(QRegion(tile.toFillPolygon().toPolygon()));
    } else {
        // An earlier start may have set a mask before a compositing manager was running.
        clearMask();
    }
    show();
    raise();
    logInfo(QStringLiteral("CameraOverlay: 摄像头已启动 — device=%1").arg(chosen.description().left(200)));
}

// The session goes first, so that it lets go of the camera and the sink before they are deleted.
// The pointers are cleared because stop() tests m_camera, and deleting null does nothing, so
// repeated calls do no harm.
void CameraOverlay::deleteMedia()
{
    delete m_session;
    m_session = nullptr;
    delete m_sink;
    m_sink = nullptr;
    delete m_camera;
    m_camera = nullptr;
}

void CameraOverlay::stop()
{
    // Nothing was started, so there is nothing to take down or log.
    if (!m_active && !m_camera) {
        hide();
        return;
    }
    if (m_camera)
        m_camera->stop();
    deleteMedia();
    m_active = false;
    // Drops the last picture, so that the next start shows the waiting text and not an old frame.
    m_image = QImage();
    hide();
    logInfo(QStringLiteral("CameraOverlay: 摄像头已停止"));
}

void CameraOverlay::setMirrored(bool mirrored)
{
    if (m_mirrored == mirrored)
        return;
    m_mirrored = mirrored;
    update();
}

void CameraOverlay::savePositionPreference()
{
    ConfigManager& config = Singleton<ConfigManager>::instance();
    config.setValue(kKeyX, x());
    config.setValue(kKeyY, y());
}

void CameraOverlay::onVideoFrame(const QVideoFrame& frame)
{
    // An invalid frame, or one that cannot be converted, leaves the last good picture on the tile.
    if (!frame.isValid())
        return;
    const QImage image = frame.toImage();
    if (image.isNull())
        return;
    m_image = image;
    update();
}

void CameraOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // Remembers where in the tile it was gripped, so it does not jump to the pointer. Gripped at
    // (50, 20) with the pointer at (1000, 600), its corner stays at (950, 580).
    m_dragOffset = event->position().toPoint();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void CameraOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    QPoint pos = event->globalPosition().toPoint() - m_dragOffset;
    // Without a valid capture rectangle the drag is not bounded.
    if (m_captureRect.isValid())
        pos = clampInside(pos, m_captureRect);
    move(pos);
    event->accept();
}

void CameraOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    // Stored once when the drag ends, not on each move.
    savePositionPreference();
    event->accept();
}

void CameraOverlay::paintTile(QPainter& painter, const QRectF& tile)
{
    painter.fillRect(tile, QColor(20, 20, 24));
    if (m_image.isNull()) {
        QFont f = font();
        f.setPixelSize(14);
        painter.setFont(f);
        painter.setPen(QColor(180, 180, 190));
        paintedtexts::drawText(this, painter, tile, Qt::AlignCenter, tr("摄像头启动中…"));
    } else {
        const double dpr = painter.device()->devicePixelRatioF();
        // Scales to device pixels to stay sharp on dense screens: a 240x135 tile at ratio 2 needs
        // 480x270.
        const QSize target(qRound(tile.width() * dpr), qRound(tile.height() * dpr));
        QImage picture = m_mirrored ? m_image.mirrored(true, false) : m_image;
        // Fills the tile and lets the longer side run over. A 640x480 picture becomes 240x180 at
        // ratio 1, and centring it cuts 22.5 off both top and bottom.
        picture = picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Tells the painter that the picture is already in device pixels; otherwise it would be
        // drawn too large at ratios above 1.
        picture.setDevicePixelRatio(dpr);
        const QSizeF logical = QSizeF(picture.size()) / dpr;
        painter.drawImage(QPointF(tile.center().x() - logical.width() / 2, tile.center().y() - logical.height() / 2), picture);
    }
    QFont label = font();
    label.setPixelSize(10);
    label.setWeight(QFont::Bold);
    painter.setFont(label);
    const QFontMetrics fm(label);
    const QString text = tr("摄像头");
    // Sits 10 from the left and 8 above the bottom. The added 16 and 8 leave 8 beside the text and
    // 4 above and below it.
    const QRectF box(tile.left() + 10, tile.bottom() - 8 - (fm.height() + 8), fm.horizontalAdvance(text) + 16, fm.height() + 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 175));
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(QColor(255, 255, 255, 235));
    paintedtexts::drawText(this, painter, box, Qt::AlignCenter, text);
}

void CameraOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintedtexts::begin(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile = PaintUtils::snapToDevicePixels(painter, QRectF(rect()));
    // A pixmap without area cannot be painted on.
    if (tile.width() > 0 && tile.height() > 0) {
        // The tile is composed off screen so that the rounded mask cuts only the tile's own
        // pixels. The inner painter's block ends before the pixmap is drawn, because a pixmap
        // should not be read while it is being painted on.
        QPixmap pixmap = PaintUtils::createHiDpiPixmap(tile.size(), PaintUtils::painterDpr(painter));
        {
            QPainter inner(&pixmap);
            inner.setRenderHint(QPainter::Antialiasing);
            inner.setRenderHint(QPainter::SmoothPixmapTransform);
            paintTile(inner, QRectF(QPointF(0, 0), tile.size()));
            PaintUtils::applyRoundedMask(inner, QRectF(QPointF(0, 0), tile.size()), PaintUtils::CornerRadii::uniform(14));
        }
        painter.drawPixmap(tile.topLeft(), pixmap);
    }
    // Drawn after the mask, so the rounding does not cut into the outline.
    PaintUtils::strokeRoundedRect(painter, tile, QPen(QColor(255, 255, 255, 60), 1), 14);
}

} // namespace orvanta
