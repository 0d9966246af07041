// The windows over the captured area for page-shots: the region selector with a selection and
// its size label, the window picker with windows and empty, a row of keystroke badges, a click
// ripple half way, the camera tile starting and with a frame, the annotation canvas with
// strokes. Each is shown as a child of a stage, so the page's canvas shows through where the
// overlay is see-through.
#include "PageShots.h"

#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/CameraOverlay.h"
#include "ui/overlays/KeystrokeOverlay.h"
#include "ui/overlays/MouseRippleOverlay.h"
#include "ui/overlays/RegionSelectorOverlay.h"
#include "ui/overlays/WindowPickerDialog.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

namespace orvanta::pageshots::captureoverlayshots {
namespace {

    // A stage of `size` holding `overlay` as a plain child widget over its whole area.
    QWidget* stage(const char* name, const QSize& size, QWidget* overlay)
    {
        auto* host = new QWidget;
        host->setObjectName(QString::fromLatin1(name));
        host->setFixedSize(size);
        // The host owns the overlay from here on, so deleting the returned stage deletes both. The
        // host itself has no parent yet.
        overlay->setParent(host);
        // Clears the window hints the overlay may have set for itself, so that it is drawn inside
        // the host and not as a window of its own. Both setParent() and setWindowFlags() hide a
        // widget, which is why show() comes after them; the overlay then appears together with the
        // host.
        overlay->setWindowFlags(Qt::Widget);
        overlay->setGeometry(QRect(QPoint(0, 0), size));
        overlay->show();
        return host;
    }

    // Hands the target a mouse event directly, with `at` in the target's own coordinates.
    // sendEvent() returns after the event has been handled, so the event can live on the stack.
    void send(QWidget* target, QEvent::Type type, const QPoint& at, Qt::MouseButton button)
    {
        // `button` is the one that caused the event, the next argument the ones held afterwards: a
        // press and a move report the left button as held, a release reports none. A move
        // therefore passes NoButton as its cause and still counts as a drag.
        QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton), Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // Presses at the first point and moves through the others, without a release: the caller
    // either leaves the drag open or sends the release itself. The list must hold at least one
    // point.
    void dragOn(QWidget* target, const QList<QPoint>& points)
    {
        send(target, QEvent::MouseButtonPress, points.first(), Qt::LeftButton);
        for (int i = 1; i < points.size(); ++i)
            send(target, QEvent::MouseMove, points.at(i), Qt::NoButton);
    }

    QWidget* region()
    {
        auto* selector = new RegionSelectorOverlay;
        QWidget* host = stage("regionStage", QSize(1280, 720), selector);
        // Held mid-drag: the selection with its corners and size label.
        dragOn(selector, { QPoint(220, 160), QPoint(500, 300), QPoint(860, 520) });
        return host;
    }

    // Needs no stage: the dialog itself is returned as the widget to show. Both variants get the
    // same fixed size, so the empty list is pictured in the same frame as the filled one.
    QWidget* picker(bool withWindows)
    {
        auto* dialog = new WindowPickerDialog;
        dialog->setWindowFlags(Qt::Widget);
        if (withWindows)
            dialog->setEntries({ { 1, QStringLiteral("ProbeWin"), QIcon() }, { 2, QStringLiteral("终端 — bash"), QIcon() },
                { 3, QStringLiteral("Orvanta 使用说明.pdf — 文档查看器"), QIcon() } });
        else
            dialog->setEntries({});
        dialog->setFixedSize(520, 420);
        return dialog;
    }

    QWidget* keystrokes()
    {
        auto* overlay = new KeystrokeOverlay;
        QWidget* host = stage("keystrokeStage", QSize(1280, 720), overlay);
        platform::KeyEventInfo save;
        save.label = QStringLiteral("S");
        save.modifiers = Qt::ControlModifier | Qt::ShiftModifier;
        platform::KeyEventInfo f5;
        f5.label = QStringLiteral("F5");
        // Both keys go in before the animation timer is stopped below. The timer is looked up by
        // its object name, which has to match the one the overlay gives it.
        overlay->onKeyPressed(save);
        overlay->onKeyPressed(f5);
        // Held: the badges stay for the pictures.
        overlay->findChild<QTimer*>(QStringLiteral("keystrokeOverlayAnimationTimer"))->stop();
        return host;
    }

    QWidget* ripple()
    {
        auto* overlay = new MouseRippleOverlay;
        QWidget* host = stage("rippleStage", QSize(480, 320), overlay);
        overlay->setCaptureRect(QRect(0, 0, 480, 320));
        overlay->setGeometry(QRect(0, 0, 480, 320));
        // The middle of the 480 by 320 stage, which leaves equal room around the ripple.
        overlay->showClickAt(QPoint(240, 160));
        // Stopped before the progress is set, so that a running animation cannot replace the fixed
        // 0.5 with a later value.
        overlay->findChild<QPropertyAnimation*>(QStringLiteral("mouseRippleOverlayAnimation"))->stop();
        overlay->setRippleProgress(0.5);
        overlay->show();
        host->setProperty(kNoTextProperty, true); // a ripple only
        return host;
    }

    QVideoFrame sampleFrame()
    {
        QImage image(640, 360, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 360);
        sky.setColorAt(0, QColor(70, 110, 160));
        sky.setColorAt(1, QColor(200, 170, 140));
        // A new QImage has undefined pixels, so the gradient has to cover the whole image before
        // the shapes go on top.
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(240, 200, 170));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(320, 160), 70, 85);
        painter.setBrush(QColor(40, 60, 90));
        // Reaches down to y = 390 in an image 360 high, so the lowest 30 rows are clipped and the
        // shape runs off the bottom edge.
        painter.drawRoundedRect(QRect(200, 250, 240, 140), 60, 60);
        // Painting has to be finished before the pixels are read below.
        painter.end();
        // On a little-endian machine RGB32 pixels lie in memory as blue, green, red and a filler
        // byte, which is the BGRX order, so rows can be copied without conversion.
        QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRX8888));
        // The frame's memory can only be reached while it is mapped. Rows are copied one at a time
        // because the frame may pad its lines beyond the 640 * 4 = 2560 bytes of a picture row.
        if (frame.map(QVideoFrame::WriteOnly)) {
            for (int y = 0; y < image.height(); ++y)
                memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
            frame.unmap();
        }
        return frame;
    }

    QWidget* camera(bool withFrame)
    {
        auto* tile = new CameraOverlay;
        // Built by hand because stage() would stretch the tile over the whole area. With 24 px
        // kept on every side, 288 by 183 leaves 240 by 135 for the tile.
        auto* host = new QWidget;
        host->setObjectName(QStringLiteral("cameraStage"));
        host->setFixedSize(288, 183);
        tile->setParent(host);
        tile->setWindowFlags(Qt::Widget);
        tile->move(24, 24);
        if (withFrame)
            tile->onVideoFrame(sampleFrame());
        tile->show();
        return host;
    }

    QWidget* canvas()
    {
        auto* overlay = new AnnotationOverlay;
        QWidget* host = stage("canvasStage", QSize(1280, 720), overlay);
        dragOn(overlay, { QPoint(200, 400), QPoint(320, 380), QPoint(460, 420), QPoint(620, 360) });
        // Ends the first stroke where its drag stopped; without the release the next press would
        // arrive with the button still down.
        send(overlay, QEvent::MouseButtonRelease, QPoint(620, 360), Qt::LeftButton);
        // The second stroke returns to its starting point, a closed outline 140 wide and 160 high,
        // next to the open line of the first.
        dragOn(overlay, { QPoint(760, 300), QPoint(900, 300), QPoint(900, 460), QPoint(760, 460), QPoint(760, 300) });
        send(overlay, QEvent::MouseButtonRelease, QPoint(760, 300), Qt::LeftButton);
        return host;
    }

    const bool registered
        = PageShots::add(QStringLiteral("region"), QStringLiteral("selection"), [](const QString&) { return region(); })
        && PageShots::add(QStringLiteral("picker"), QStringLiteral("windows"), [](const QString&) { return picker(true); })
        && PageShots::add(QStringLiteral("picker"), QStringLiteral("empty"), [](const QString&) { return picker(false); })
        && PageShots::add(QStringLiteral("keystrokes"), QStringLiteral("row"), [](const QString&) { return keystrokes(); })
        && PageShots::add(QStringLiteral("ripple"), QStringLiteral("mid"), [](const QString&) { return ripple(); })
        && PageShots::add(QStringLiteral("camera"), QStringLiteral("starting"), [](const QString&) { return camera(false); })
        && PageShots::add(QStringLiteral("camera"), QStringLiteral("frame"), [](const QString&) { return camera(true); })
        && PageShots::add(QStringLiteral("canvas"), QStringLiteral("strokes"), [](const QString&) { return canvas(); });

} // namespace
} // namespace orvanta::pageshots::captureoverlayshots
