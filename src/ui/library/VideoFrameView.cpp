#include "ui/library/VideoFrameView.h"

#include <QMediaPlayer>
#include <QMetaObject>
#include <QPainter>
#include <QVideoFrameFormat>
#include <QVideoSink>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <utility>

namespace orvanta
{

namespace
{

// The FFmpeg layout of a frame's pixels; AV_PIX_FMT_NONE for a layout left to Qt. `swapUv`
// for YV12, whose chroma planes come in the other order.
AVPixelFormat ffmpegFormat(QVideoFrameFormat::PixelFormat format, bool* swapUv)
{
    *swapUv = false;
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YV12:
        *swapUv = true;
        return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YUV422P:
        return AV_PIX_FMT_YUV422P;
    case QVideoFrameFormat::Format_NV12:
        return AV_PIX_FMT_NV12;
    case QVideoFrameFormat::Format_NV21:
        return AV_PIX_FMT_NV21;
    case QVideoFrameFormat::Format_YUYV:
        return AV_PIX_FMT_YUYV422;
    case QVideoFrameFormat::Format_UYVY:
        return AV_PIX_FMT_UYVY422;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        return AV_PIX_FMT_BGRA;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
        return AV_PIX_FMT_RGBA;
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_XRGB8888:
        return AV_PIX_FMT_ARGB;
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_XBGR8888:
        return AV_PIX_FMT_ABGR;
    default:
        return AV_PIX_FMT_NONE;
    }
}

using services::asr::ffmpeg::PictureShape;

// How to show `frame`: as the file says (fileShape, when it was read), else as the frame's hints
// say. A turn the back-end already made (a frame of the turned size) is not made again.
PictureShape shapeFor(const QVideoFrame& frame, const PictureShape& fileShape)
{
    if (fileShape.coded.isEmpty())
        return PictureShape::fromTurn(int(frame.rotationAngle()), frame.mirrored());
    if (fileShape.transposed() && fileShape.coded.width() != fileShape.coded.height()
        && frame.size() == fileShape.coded.transposed())
        return {};
    return fileShape;
}

// `frame` shown as `shape` says, scaled into `target` (device pixels, shown proportions kept), as
// an RGB32 picture; null when the frame cannot be read. Runs on the view's worker thread; `sws` is
// the scaler kept from the last frame, made again only when the sizes or the layout change.
QImage convertFrame(QVideoFrame frame, const QSize& target, const PictureShape& fileShape, SwsContext** sws)
{
    if (!frame.isValid() || target.isEmpty())
        return {};
    PictureShape shape = shapeFor(frame, fileShape);
    const QSize fitted = shape.shownSize(frame.size()).scaled(target, Qt::KeepAspectRatio);
    if (fitted.isEmpty())
        return {};
    // Scaled in the coded orientation, then turned.
    const QSize scaled = shape.transposed() ? fitted.transposed() : fitted;
    QImage picture;
    bool swapUv = false;
    const AVPixelFormat source = ffmpegFormat(frame.pixelFormat(), &swapUv);
    if (source == AV_PIX_FMT_NONE) {
        // A layout swscale is not told about here: Qt's own conversion, still off the GUI thread.
        // It turns the picture by the frame's hints itself: by the file's shape instead, when known.
        QSize size = scaled;
        if (!fileShape.coded.isEmpty()) {
            frame.setRotationAngle(QVideoFrame::Rotation0);
            frame.setMirrored(false);
        } else {
            shape = PictureShape();
            size = fitted;
        }
        picture = frame.toImage()
                      .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_RGB32);
    } else {
        if (!frame.map(QVideoFrame::ReadOnly))
            return {};
        *sws = sws_getCachedContext(*sws, frame.width(), frame.height(), source, scaled.width(), scaled.height(),
            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // swscale's vector code writes whole blocks of pixels, past a line's end: the picture's
        // memory is FFmpeg's, aligned and padded for it, and goes back to FFmpeg with the picture.
        uint8_t* out[4] = {};
        int outStrides[4] = {};
        if (!*sws || av_image_alloc(out, outStrides, scaled.width(), scaled.height(), AV_PIX_FMT_BGRA, 64) < 0) {
            frame.unmap();
            return {};
        }
        picture = QImage(
            out[0], scaled.width(), scaled.height(), outStrides[0], QImage::Format_RGB32,
            [](void* memory) { av_free(memory); }, out[0]);
        const uint8_t* planes[4] = {};
        int strides[4] = {};
        for (int i = 0; i < frame.planeCount() && i < 4; ++i) {
            planes[i] = frame.bits(i);
            strides[i] = frame.bytesPerLine(i);
        }
        if (swapUv) {
            std::swap(planes[1], planes[2]);
            std::swap(strides[1], strides[2]);
        }
        sws_scale(*sws, planes, strides, 0, frame.height(), out, outStrides);
        frame.unmap();
    }
    if (!shape.turns() || picture.isNull())
        return picture;
    QImage turned(fitted, QImage::Format_RGB32);
    if (turned.isNull())
        return {};
    services::asr::ffmpeg::turnPlane(picture.constBits(), int(picture.bytesPerLine()), picture.width(),
        picture.height(), turned.bits(), int(turned.bytesPerLine()), shape, 4);
    return turned;
}

} // namespace

VideoFrameView::VideoFrameView(QWidget* parent)
    : QWidget(parent)
    , m_sink(m_sinkMade.get_future().share())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("orvanta-video-frames"));
    m_sinkThread.setObjectName(QStringLiteral("orvanta-video-sink"));
    // The first sink of the process loads the playback back-end, which on a first start
    // rebuilds GStreamer's plugin registry (seconds): made on its own thread, it is ready by the
    // time a player asks for it, and the window never waits for it.
    connect(
        &m_sinkThread, &QThread::started, this,
        [this] {
            auto* sink = new QVideoSink;
            connect(&m_sinkThread, &QThread::finished, sink, &QObject::deleteLater);
            connect(
                sink, &QVideoSink::videoFrameChanged, sink, [this](const QVideoFrame& frame) { postFrame(frame); },
                Qt::DirectConnection);
            m_sinkMade.set_value(sink);
        },
        Qt::DirectConnection);
    m_sinkThread.start();
}

// The sink's thread ends first, and the sink with it: no frame is posted from then on. The
// conversion under way only reads its own frame; it is waited for (a few ms at most) so that
// its answer never reaches a view that has gone.
VideoFrameView::~VideoFrameView()
{
    m_sinkThread.quit();
    m_sinkThread.wait();
    m_pool.waitForDone();
    sws_freeContext(m_sws);
}

void VideoFrameView::follow(QMediaPlayer* player)
{
    player->setVideoSink(videoSink());
    const auto sourceSet = [this](const QUrl& source) {
        readShapeOf(source.isLocalFile() ? source.toLocalFile() : QString());
    };
    connect(player, &QMediaPlayer::sourceChanged, this, sourceSet);
    sourceSet(player->source());
}

// On the worker, before any frame of the new source is converted: its jobs run one at a time,
// in the order they were started. Opening the file takes a few milliseconds.
void VideoFrameView::readShapeOf(const QString& path)
{
    m_pool.start([this, path] {
        m_fileShape = path.isEmpty() ? PictureShape() : services::asr::ffmpeg::pictureShapeOf(path);
    });
}

void VideoFrameView::postFrame(const QVideoFrame& frame)
{
    const QMutexLocker lock(&m_postMutex);
    m_posted = frame;
    if (!std::exchange(m_postPending, true))
        QMetaObject::invokeMethod(this, &VideoFrameView::takePostedFrame, Qt::QueuedConnection);
}

void VideoFrameView::takePostedFrame()
{
    QVideoFrame frame;
    {
        const QMutexLocker lock(&m_postMutex);
        frame = std::exchange(m_posted, QVideoFrame());
        m_postPending = false;
    }
    takeFrame(frame);
}

void VideoFrameView::takeFrame(const QVideoFrame& frame)
{
    m_last = frame;
    m_waiting = frame;
    convertNext();
}

void VideoFrameView::convertNext()
{
    if (m_converting || !m_waiting.isValid())
        return;
    m_converting = true;
    const QSize target = size() * devicePixelRatioF();
    const quint64 serial = m_serial;
    m_pool.start([this, frame = std::exchange(m_waiting, QVideoFrame()), target, serial] {
        QImage picture = convertFrame(frame, target, m_fileShape, &m_sws);
        QMetaObject::invokeMethod(
            this, [this, picture = std::move(picture), serial] { takePicture(picture, serial); }, Qt::QueuedConnection);
    });
}

void VideoFrameView::takePicture(const QImage& picture, quint64 serial)
{
    m_converting = false;
    if (serial == m_serial && !picture.isNull()) {
        m_picture = picture;
        m_picture.setDevicePixelRatio(devicePixelRatioF());
        update();
        emit picturePresented();
    }
    convertNext();
}

void VideoFrameView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The last frame again at the new size (a paused player sends no other).
    ++m_serial;
    if (!m_waiting.isValid())
        m_waiting = m_last;
    convertNext();
}

void VideoFrameView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_picture.isNull())
        return;
    const QSizeF shown = m_picture.deviceIndependentSize();
    const QPointF at((width() - shown.width()) / 2.0, (height() - shown.height()) / 2.0);
    painter.drawImage(at, m_picture);
}

} // namespace orvanta
