#pragma once

#include "speech/PictureShape.h"

#include <QImage>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QVideoFrame>
#include <QWidget>

#include <future>

class QMediaPlayer;
class QVideoSink;
struct SwsContext;

namespace orvanta
{

// A video surface without an OpenGL window: the player's frames reach its own QVideoSink,
// are scaled and converted to the surface's device size on a worker thread (libswscale for the
// usual YUV and RGB layouts) and painted as a picture, black around the frame. Making an OpenGL
// video window would load the driver and compile its shaders on the GUI thread, which holds the
// window for a good part of a second on a machine without a GPU.
// The picture is shown as a phone's player shows it: turned and flipped by the file's display
// matrix and stretched by its sample aspect ratio (PictureShape). Qt's GStreamer back-end hands
// the frames over as they are coded, with the turn only as a hint on each frame (a left-right flip
// comes as 180° and mirrored, which Qt itself draws upside down) and the sample aspect ratio left
// out, so the view applies both, read from the file of the player it follows.
// One conversion runs at a time; a frame that arrives meanwhile replaces the one waiting, so a
// slow machine drops frames instead of queueing them.
// The sink lives on a thread of its own. The playback back-end hands each frame to the sink's
// thread and waits for it there; with the sink on the GUI thread, a pipeline stopped or torn
// down from the GUI thread while playing waited for the very thread it held, and gave up only
// after 300 ms. From that thread only the newest frame is passed on, one at a time.
// GUI thread only, but for the sink.
class VideoFrameView : public QWidget
{
    Q_OBJECT
public:
    explicit VideoFrameView(QWidget* parent = nullptr);
    ~VideoFrameView() override;

    // Lives on the view's sink thread, where it is made; the first call waits for it. A player
    // fed into it is deleted before the view.
    QVideoSink* videoSink() const { return m_sink.get(); }
    // The picture painted now (null before the first frame).
    QImage picture() const { return m_picture; }
    // Shows `player`'s pictures: the player's video sink becomes the view's, and the file of each
    // source it is given is read (on the view's worker) for how its pictures are shown. Without a
    // local file the hints of the frames say how they are turned.
    void follow(QMediaPlayer* player);

signals:
    // A converted frame was taken for painting.
    void picturePresented();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void postFrame(const QVideoFrame& frame); // on the sink's thread
    void takePostedFrame();
    void takeFrame(const QVideoFrame& frame);
    void convertNext();
    void readShapeOf(const QString& path);
    void takePicture(const QImage& picture, quint64 serial);

    QThread m_sinkThread;
    std::promise<QVideoSink*> m_sinkMade;
    std::shared_future<QVideoSink*> m_sink;
    // The newest frame from the sink's thread, and whether the GUI thread was asked to take it.
    QMutex m_postMutex;
    QVideoFrame m_posted;
    bool m_postPending = false;
    QVideoFrame m_waiting;
    QVideoFrame m_last;
    QImage m_picture;
    bool m_converting = false;
    // Pictures made before the last resize (or the last clear) are not shown.
    quint64 m_serial = 0;
    QThreadPool m_pool;
    SwsContext* m_sws = nullptr; // the worker's scaler, touched only by the conversion under way
    // How the followed player's file shows its pictures; read and used only by the worker's jobs,
    // which run one after another. Unread (no coded size) without a file.
    services::asr::ffmpeg::PictureShape m_fileShape;
};

} // namespace orvanta
