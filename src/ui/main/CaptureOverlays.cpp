// The windows over the captured area (keystroke badges, click ripples, camera picture,
// annotation canvas) and the keyboard and mouse hooks that feed the first two: made once with
// the window, begun when a recording begins, ended when it stops.
#include "ui/main/CaptureOverlays.h"

#include "core/Logger.h"
#include "platform/x11/InputFactories.h"
#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/CameraOverlay.h"
#include "ui/overlays/KeystrokeOverlay.h"
#include "ui/overlays/MouseRippleOverlay.h"

#include <QKeySequence>

namespace orvanta {

// Shows the overlays of a recording and feeds two of them from input hooks. setup builds hooks and
// windows once; after that setWants and begin start a recording, tearDown ends it but keeps the
// objects, and the cycle can repeat until shutdown deletes them. The annotation canvas stands
// apart: openAnnotation starts it on demand, while tearDown ends it with the rest.
CaptureOverlays::CaptureOverlays(QObject* parent)
    : QObject(parent)
{
}

void CaptureOverlays::setWants(bool keystrokes, bool mouseClicks, bool camera)
{
    wantKeystrokes = keystrokes;
    wantMouseClicks = mouseClicks;
    wantCamera = camera;
    // The camera choice goes back to a null device and no corner, so values of an earlier
    // recording do not carry over.
    cameraDevice = QCameraDevice();
    cameraCorner.reset();
}

void CaptureOverlays::setup(std::function<void(const QKeySequence& pressed)> keyPassedOn)
{
    if (std::unique_ptr<platform::IKeyboardHook> hook = platform::createKeyboardHook(nullptr)) {
        // Hook and badge window are made together or not at all. Released from the unique_ptr and
        // without a parent, they live until shutdown deletes them.
        keyboardHook = hook.release();
        keystrokeOverlay = new KeystrokeOverlay(nullptr);
        // Without this, an overlay still open would count as a window that keeps the application
        // running after the others are closed.
        keystrokeOverlay->setAttribute(Qt::WA_QuitOnClose, false);
        connect(keyboardHook, &platform::IKeyboardHook::keyPressed, keystrokeOverlay, &KeystrokeOverlay::onKeyPressed);
        logInfo(QStringLiteral("MainWindow: 按键浮层组件已就绪"));
    } else {
        logWarning(QStringLiteral("MainWindow: 当前平台无键盘 hook 实现 — 按键浮层不可用"));
    }
    if (std::unique_ptr<platform::IMouseHook> hook = platform::createMouseHook(nullptr)) {
        mouseHook = hook.release();
        rippleOverlay = new MouseRippleOverlay(nullptr);
        rippleOverlay->setAttribute(Qt::WA_QuitOnClose, false);
        // The hook reports X screen pixels; the ripple is placed in the capture's logical ones.
        connect(mouseHook, &platform::IMouseHook::mouseClicked, rippleOverlay, [this](const platform::MouseClickInfo& info) {
            if (info.button == platform::MouseClickInfo::Left)
                rippleOverlay->showClickAt(logicalPointFromPhysical(info.pos));
        });
        logInfo(QStringLiteral("MainWindow: 鼠标点击波纹组件已就绪"));
    } else {
        logWarning(QStringLiteral("MainWindow: 当前平台无鼠标 hook 实现 — 点击波纹不可用"));
    }
    cameraOverlay = new CameraOverlay(nullptr);
    cameraOverlay->setAttribute(Qt::WA_QuitOnClose, false);
    annotationOverlay = new AnnotationOverlay(nullptr);
    annotationOverlay->setAttribute(Qt::WA_QuitOnClose, false);
    // While the canvas holds the keyboard the global hotkeys stay silent: their keys come here.
    connect(annotationOverlay, &AnnotationOverlay::keyPassedOn, this,
            [keyPassedOn = std::move(keyPassedOn)](const QKeyCombination& combination) {
                // Called without a check, so setup needs a function that is not empty.
                keyPassedOn(QKeySequence(combination));
            });
}

void CaptureOverlays::begin(const QRect& captureRect)
{
    QString error;
    if (wantKeystrokes && keyboardHook && keystrokeOverlay) {
        keystrokeOverlay->setCaptureRect(captureRect);
        // The window is ready before the hook can deliver its first key. A failed install is only
        // logged, and the other overlays still start.
        keystrokeOverlay->begin();
        if (!keyboardHook->install(&error))
            logWarning(QStringLiteral("MainWindow: 按键浮层 hook 安装失败 — ") + error);
    }
    if (wantMouseClicks && mouseHook && rippleOverlay) {
        rippleOverlay->setCaptureRect(captureRect);
        rippleOverlay->begin();
        // The string is shared with the keyboard hook, whose error text must not appear in this
        // warning.
        error.clear();
        if (!mouseHook->install(&error))
            logWarning(QStringLiteral("MainWindow: 鼠标点击波纹 hook 安装失败 — ") + error);
    }
    if (wantCamera && cameraOverlay) {
        cameraOverlay->placeInsideCaptureRect(captureRect, cameraCorner);
        cameraOverlay->startWithDevice(cameraDevice);
    }
}

void CaptureOverlays::tearDown()
{
    // Hooks go first, so that input stops before the windows end. isInstalled covers hooks that
    // were not wanted or failed to install, and the null checks allow a call before setup.
    if (keyboardHook && keyboardHook->isInstalled())
        keyboardHook->uninstall();
    if (keystrokeOverlay)
        keystrokeOverlay->end();
    if (mouseHook && mouseHook->isInstalled())
        mouseHook->uninstall();
    if (rippleOverlay)
        rippleOverlay->end();
    if (cameraOverlay)
        cameraOverlay->stop();
    if (annotationOverlay)
        annotationOverlay->end();
}

bool CaptureOverlays::openAnnotation(const QRect& captureRect)
{
    if (!annotationOverlay)
        return false;
    annotationOverlay->begin(captureRect);
    return true;
}

void CaptureOverlays::shutdown()
{
    tearDown();
    // The hooks are deleted before the windows their signals reach. Each pointer is cleared, so a
    // later begin, tearDown or second shutdown finds nothing to act on.
    delete keyboardHook;
    keyboardHook = nullptr;
    delete mouseHook;
    mouseHook = nullptr;
    delete keystrokeOverlay;
    keystrokeOverlay = nullptr;
    delete rippleOverlay;
    rippleOverlay = nullptr;
    delete cameraOverlay;
    cameraOverlay = nullptr;
    delete annotationOverlay;
    annotationOverlay = nullptr;
}

} // namespace orvanta
