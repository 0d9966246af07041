/*
 * Picks the concrete capturers for this platform: X11 for the screen, PulseAudio for sound. The
 * caller owns the result and must expect a null screen capturer in a Wayland session.
 */
#include "platform/capture/PlatformFactories.h"

#include "platform/capture/CaptureMetaTypes.h"
#include "platform/capture/SessionType.h"
#include "core/Logger.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/x11/X11ScreenCapture.h"

namespace orvanta::platform {

std::unique_ptr<IScreenCapture> createScreenCapture(QObject* parent)
{
    // Queued signals can carry only registered types, so this runs before a capturer exists.
    registerCaptureMetaTypes();
    if (isWaylandSession()) {
        logWarning(QStringLiteral("ScreenCapture · Wayland 会话下 X11 捕获只能看到 XWayland 窗口，屏幕捕获不可用"));
        return nullptr;
    }
    return std::make_unique<X11ScreenCapture>(parent);
}

std::unique_ptr<IAudioCapture> createAudioCapture(AudioCaptureMode mode, QObject* parent)
{
    registerCaptureMetaTypes();
    // Every mode other than loopback gets the microphone capturer.
    if (mode == AudioCaptureMode::Loopback)
        return std::make_unique<PulseLoopbackCapture>(parent);
    return std::make_unique<PulseMicrophoneCapture>(parent);
}

}  // namespace orvanta::platform
