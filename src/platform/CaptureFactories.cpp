#include "platform/capture/PlatformFactories.h"

#include "platform/capture/CaptureMetaTypes.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/x11/X11ScreenCapture.h"

namespace orvanta::platform {

std::unique_ptr<IScreenCapture> createScreenCapture(QObject* parent)
{
    registerCaptureMetaTypes();
    return std::make_unique<X11ScreenCapture>(parent);
}

std::unique_ptr<IAudioCapture> createAudioCapture(AudioCaptureMode mode, QObject* parent)
{
    registerCaptureMetaTypes();
    if (mode == AudioCaptureMode::Loopback)
        return std::make_unique<PulseLoopbackCapture>(parent);
    return std::make_unique<PulseMicrophoneCapture>(parent);
}

}  // namespace orvanta::platform
