#pragma once

#include "platform/capture/IAudioCapture.h"
#include "platform/capture/IScreenCapture.h"
#include "recorder/EncoderSpec.h"

#include <QList>
#include <QMetaType>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace orvanta::services {

enum class RecordingState : int { Idle = 0, Starting = 1, Recording = 2, Paused = 3, Stopping = 4 };

// "Starting", "Recording", "Paused", "Stopping"; "?" for anything else (Idle included).
QString recordingStateLogName(RecordingState state);

enum class RecordingOwner : int { None = 0, User = 1, Ai = 2 };

// "user", "ai", else "none".
QString recordingOwnerName(RecordingOwner owner);

enum class MarkKind : int { Chapter = 0, Cut = 1, Highlight = 2 };

// What one recording records.
struct RecordingSpec {
    enum class AudioSource : int { None = 0, Microphone = 1, Loopback = 2, Mixed = 3 };

    QString outputPath;  // absolute; must not be empty for a start
    platform::ScreenCaptureSpec screen;  // its fps is also the video frame rate
    AudioSource audioSource = AudioSource::Microphone;
    platform::AudioCaptureSpec audio;  // what the capturers are asked for
    int videoBitrate = 8000000;
    int audioBitrate = 192000;
    encode::VideoEncoder videoEncoder = encode::defaultVideoEncoder();
    bool showCameraPip = false;   // for the user interface only
    bool showKeystrokes = false;  // for the user interface only
    RecordingOwner owner = RecordingOwner::User;  // who started it; set by the facade at the start
    QSize maxOutputSize{1920, 1080};  // a side <= 0 means the native size
    bool fragmented = true;
};

// The caller-facing form of a recording, turned into a spec by RecordingFacade::buildSpec.
struct RecordingRequest {
    enum class Mode : int { FullScreen = 0, Monitor = 1, Window = 2, Region = 3 };

    Mode mode = Mode::FullScreen;
    int monitorIndex = -1;
    quint64 windowHandle = 0;
    QRect region;
    RecordingSpec::AudioSource audioSource = RecordingSpec::AudioSource::Microphone;
    int fps = 30;
    std::optional<encode::VideoEncoder> videoEncoder;
    QSize maxOutputSize{1920, 1080};
    RecordingOwner owner = RecordingOwner::User;
    QString outputDir;   // empty = the facade's default folder
    QString fileName;    // empty = a generated name; a plain name, never a path
    QString outputPath;  // wins over folder and name when not empty
};

struct RecordingStatus {
    RecordingState state = RecordingState::Idle;
    RecordingOwner owner = RecordingOwner::None;
    QString outputPath;
    qint64 elapsedMs = 0;
    int markCount = 0;
    qint64 framesEncoded = 0;
    QString captureBackend;
    QString encoderName; // shown name of the encoder in use, or last used, or to be used (RecordingFacade::status)
    RecordingOwner reservedBy = RecordingOwner::None;
};

struct RecordedMark {
    qint64 offsetMs = 0;
    MarkKind kind = MarkKind::Chapter;
    QString label;
};

struct FacadeMark {
    qint64 offsetMs = 0;
    int index = 0;  // 1-based within the recording
    MarkKind kind = MarkKind::Chapter;
    QString label;
};

struct FacadeVerdict {
    int code = 0;  // 0 accepted, 1 busy, 2 not started, 3 no screen recording here
    QString message;
    RecordingOwner owner = RecordingOwner::None;
    QString outputPath;
};

}  // namespace orvanta::services

Q_DECLARE_METATYPE(orvanta::services::RecordingState)
Q_DECLARE_METATYPE(orvanta::services::RecordingOwner)
Q_DECLARE_METATYPE(orvanta::services::MarkKind)
Q_DECLARE_METATYPE(orvanta::services::FacadeMark)
