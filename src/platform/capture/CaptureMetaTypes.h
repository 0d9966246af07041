#pragma once

namespace orvanta::platform {

// Registers FrameInfo, CapturedFrame, MonitorInfo, ScreenCaptureSpec, AudioDeviceInfo and AudioCaptureSpec as
// Qt meta types under their qualified names, in this order, once per process. Thread-safe.
void registerCaptureMetaTypes();

}  // namespace orvanta::platform
