#pragma once

#include "speech/BatchAsrTypes.h"

#include <QString>

namespace orvanta::services::asr
{

// Batch recognition over many recordings. The names, prices and the availability check below
// are also used by the consent and progress windows without running a batch.
class BatchAsrService
{
public:
    static double ratePerHourYuan(BatchAsrEngine engine);
    static QString engineDisplayName(BatchAsrEngine engine);
    static QString skipReasonText(BatchAsrSkipReason reason);
    // Flash engine price for the duration (negative counts as 0).
    static double estimateCostYuan(qint64 durationMs);
    // Realtime replay channel price for the duration (negative counts as 0).
    static double estimateRealtimeCostYuan(qint64 durationMs);
    // Whether a batch can run with these credentials.
    static AsrReadiness evaluateAvailability(const BatchAsrCredentials& credentials, bool localOnlyMode);
};

} // namespace orvanta::services::asr
