#pragma once

#include "speech/BatchAsrTypes.h"

#include <QObject>

namespace orvanta::services::asr
{

// A file recogniser: recognises one WAV file per request over a cloud service.
//
// Contract (GUI thread):
// - recognize() returns at once and ends with exactly one finished(), on failure and cancel
//   too; a failure found before any work starts is delivered later from the event loop.
// - progressChanged(fraction) may come any number of times with a fraction from 0 to 1.
// - cancel() is called only while isBusy(); finished() then carries BatchAsrError::Cancelled.
// - One request at a time. Reported times already include the request's offsetMs.
class IBatchAsrProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IBatchAsrProvider() override = default;

    virtual QString providerId() const = 0;
    virtual void recognize(const BatchAsrRequest& request) = 0;
    virtual void cancel() = 0;
    virtual bool isBusy() const = 0;

signals:
    void finished(const orvanta::services::asr::BatchAsrResult& result);
    void progressChanged(double fraction);
};

} // namespace orvanta::services::asr
