#pragma once

#include "platform/capture/IAudioCapture.h"
#include "platform/capture/IScreenCapture.h"

#include <memory>

class QObject;

namespace orvanta::platform {

// Factories of the capture objects. The rest of the system never names a back-end class: it
// holds what these return through the interfaces. The caller owns the result; an empty pointer
// stands for a platform without that facility, so callers check it.
//
// The first call of either factory registers the capture records as Qt meta types
// ("orvanta::platform::FrameInfo", "...::CapturedFrame", "...::MonitorInfo", "...::ScreenCaptureSpec",
// "...::AudioDeviceInfo", "...::AudioCaptureSpec", in this order), once per process and safe
// against concurrent first calls. Any thread may call them; the object lives on the caller's
// thread. In a Wayland session (isWaylandSession) there is no screen capturer.
std::unique_ptr<IScreenCapture> createScreenCapture(QObject* parent = nullptr);

// Loopback gives the system-sound capturer; any other mode the microphone capturer.
std::unique_ptr<IAudioCapture> createAudioCapture(AudioCaptureMode mode, QObject* parent = nullptr);

}  // namespace orvanta::platform
