#pragma once

#include "speech/AsrTypes.h"

#include <QByteArray>
#include <QObject>

namespace orvanta::services::asr
{

// A live recogniser behind the live pipeline. One owner drives it, on the thread it lives on.
//
// Contract:
// - start(spec) begins a session and emits started() once the session is live (possibly later).
//   A start while a session runs is ignored with a warning.
// - pushPcm(pcm, tsMs) takes 16 kHz mono signed 16-bit little-endian audio in chunks of any
//   length, in time order; tsMs is the chunk's recording time. Audio while no session runs is
//   dropped.
// - segmentReceived: for each sentence any number of partial segments, then exactly one final.
// - stop() ends gracefully: the last segments (final), then stopped(), eventually.
// - abort() ends at once; nothing afterwards may be relied on.
// - errorOccurred(message) ends the session; the message is for the user, secrets masked.
// - stopped() without a preceding stop() means the provider ended the session by itself.
class IAsrProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IAsrProvider() override = default;

    virtual QString providerId() const = 0;
    virtual void start(const AsrSpec& spec) = 0;
    virtual void pushPcm(const QByteArray& pcm, qint64 tsMs) = 0;
    virtual void stop() = 0;
    virtual void abort() = 0;
    virtual bool isActive() const = 0;

signals:
    void started();
    void segmentReceived(const orvanta::services::asr::AsrSegment& seg);
    void stopped();
    void errorOccurred(const QString& message);
};

} // namespace orvanta::services::asr
