/*
 * Makes the capture value types known to Qt's meta-type system by name, which string-based queued
 * connections need to copy signal arguments between threads.
 */
#include "platform/capture/CaptureMetaTypes.h"

#include "platform/capture/IAudioCapture.h"
#include "platform/capture/IScreenCapture.h"

#include <mutex>

namespace orvanta::platform {

void registerCaptureMetaTypes()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the registrations are complete, so none returns
    // with a type still unregistered.
    std::call_once(once, [] {
        qRegisterMetaType<FrameInfo>("orvanta::platform::FrameInfo");
        qRegisterMetaType<CapturedFrame>("orvanta::platform::CapturedFrame");
        qRegisterMetaType<MonitorInfo>("orvanta::platform::MonitorInfo");
        qRegisterMetaType<ScreenCaptureSpec>("orvanta::platform::ScreenCaptureSpec");
        qRegisterMetaType<AudioDeviceInfo>("orvanta::platform::AudioDeviceInfo");
        qRegisterMetaType<AudioCaptureSpec>("orvanta::platform::AudioCaptureSpec");
    });
}

}  // namespace orvanta::platform
