// The production constructor, kept apart so that programs built with scripted capturers do not
// need the platform back-ends.
#include "recorder/RecordingFacade.h"

#include "platform/capture/PlatformFactories.h"
#include "recorder/FfmpegEncoder.h"

namespace orvanta::services {

namespace {
RecordingFacade::Components platformComponents()
{
    RecordingFacade::Components c;
    c.screen = platform::createScreenCapture(nullptr);
    c.mic = platform::createAudioCapture(platform::AudioCaptureMode::Microphone, nullptr);
    c.loopback = platform::createAudioCapture(platform::AudioCaptureMode::Loopback, nullptr);
    c.encoder = std::make_unique<encode::FfmpegEncoder>(nullptr);
    return c;
}
}  // namespace

RecordingFacade::RecordingFacade(QObject* parent)
    : RecordingFacade(platformComponents(), parent)
{
}

}  // namespace orvanta::services
