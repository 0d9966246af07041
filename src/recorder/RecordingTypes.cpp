/*
 * Maps the recorder's state and owner enums to fixed short texts, one switch each; a value without
 * a case of its own, even an integer cast to the enum, takes the default branch, so the returned
 * text is never empty.
 */
#include "recorder/RecordingTypes.h"

namespace orvanta::services {

QString recordingStateLogName(RecordingState state)
{
    switch (state) {
    case RecordingState::Starting:
        return QStringLiteral("Starting");
    case RecordingState::Recording:
        return QStringLiteral("Recording");
    case RecordingState::Paused:
        return QStringLiteral("Paused");
    case RecordingState::Stopping:
        return QStringLiteral("Stopping");
    default:
        return QStringLiteral("?");
    }
}

QString recordingOwnerName(RecordingOwner owner)
{
    switch (owner) {
    case RecordingOwner::User:
        return QStringLiteral("user");
    case RecordingOwner::Ai:
        return QStringLiteral("ai");
    default:
        return QStringLiteral("none");
    }
}

}  // namespace orvanta::services
