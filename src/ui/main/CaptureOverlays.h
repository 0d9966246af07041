#pragma once

#include <QCameraDevice>
#include <QObject>
#include <QRect>

#include <functional>
#include <optional>

class QKeySequence;

namespace orvanta::platform {
class IKeyboardHook;
class IMouseHook;
}

namespace orvanta {

class AnnotationOverlay;
class CameraOverlay;
class KeystrokeOverlay;
class MouseRippleOverlay;
enum class PipCorner : int;

// The windows over the captured area of a recording (keystroke badges, click ripples, the camera
// picture, the annotation canvas) and the keyboard and mouse hooks that feed the first two: made
// once with the window, begun when a recording begins as its wishes ask, ended when it stops.
// The windows are top level and owned here alone (shutdown deletes them). GUI thread only.
class CaptureOverlays : public QObject {
    Q_OBJECT
public:
    explicit CaptureOverlays(QObject* parent);

    // Makes the hooks and windows; the annotation canvas hands the keys it holds to `keyPassedOn`
    // (the global hotkeys stay silent while it has the keyboard).
    void setup(std::function<void(const QKeySequence& pressed)> keyPassedOn);
    // What the recording that starts wants shown (all off for an AI client's recording).
    void setWants(bool keystrokes, bool mouseClicks, bool camera);
    bool wantsKeystrokes() const { return wantKeystrokes; }
    bool wantsCamera() const { return wantCamera; }
    // The recording runs over `captureRect` (logical pixels).
    void begin(const QRect& captureRect);
    // Opens the annotation canvas over `captureRect`; false when there is none.
    bool openAnnotation(const QRect& captureRect);
    void tearDown();
    // Ends everything and deletes the windows and hooks.
    void shutdown();

private:
    bool wantKeystrokes = false;
    bool wantMouseClicks = false;
    bool wantCamera = false;
    QCameraDevice cameraDevice;
    std::optional<PipCorner> cameraCorner;
    platform::IKeyboardHook* keyboardHook = nullptr;
    platform::IMouseHook* mouseHook = nullptr;
    KeystrokeOverlay* keystrokeOverlay = nullptr;
    MouseRippleOverlay* rippleOverlay = nullptr;
    CameraOverlay* cameraOverlay = nullptr;
    AnnotationOverlay* annotationOverlay = nullptr;
};

} // namespace orvanta
