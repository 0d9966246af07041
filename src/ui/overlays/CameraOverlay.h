#pragma once

#include <QCameraDevice>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <optional>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

namespace orvanta {

// Corner of the capture rectangle for the camera picture; 1 and 3 are on the right, 2 and 3 at
// the bottom.
enum class PipCorner : int { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

// The webcam picture as a 240 x 135 rounded tile inside the captured area, recorded with the
// screen. Placed at a corner, at the user's last drop ("recording/cameraPipX"/"cameraPipY")
// or at the bottom right, and dragged anywhere inside the capture rectangle. The camera runs
// through Qt Multimedia; a system without a camera logs a warning and shows nothing. The
// window is override-redirect and raised when shown, so a focused full-screen window cannot
// cover it. GUI thread only.
class CameraOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CameraOverlay(QWidget* parent = nullptr);
    ~CameraOverlay() override;

    void placeInsideCaptureRect(const QRect& captureRect, std::optional<PipCorner> corner);
    // A null device means the system's default camera.
    void startWithDevice(const QCameraDevice& device);
    void stop();
    void setMirrored(bool mirrored);
    void savePositionPreference();

    static QPoint cornerPos(const QRect& rect, PipCorner corner);
    static QPoint defaultBottomRightPos(const QRect& rect);

    bool isActive() const { return m_active; }
    bool hasFrame() const { return !m_image.isNull(); }

public slots:
    void onVideoFrame(const QVideoFrame& frame);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintTile(QPainter& painter, const QRectF& tile);
    void deleteMedia();

    QCamera* m_camera = nullptr;
    QMediaCaptureSession* m_session = nullptr;
    QVideoSink* m_sink = nullptr;
    bool m_active = false;
    bool m_mirrored = true;
    QImage m_image;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QRect m_captureRect;
};

} // namespace orvanta
