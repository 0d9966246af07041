#pragma once

#include "database/CutDecision.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace orvanta::services::cut
{

// Figures of a decision list: accepted cut time, what remains, and remain / duration.
struct EdlStats {
    double totalCutSec = 0.0;
    double remainSec = 0.0;
    double compressionRatio = 1.0;
};

struct EdlParseResult {
    bool ok = false;
    QString error; // why not, empty on success
    QString source;
    double durationSec = 0.0;
    QList<database::CutDecision::Item> items; // on a bad decision: the ones read before it
};

// The EDL JSON document of a recording's decision list: {"version": "1.0", "source",
// "durationSec", "createdAt", "decisions": [{"type", "in", "out", "reason"?, "confidence"?,
// "accepted"?}], "stats"}, compact, times in seconds (milliseconds in the items). Static and pure
// apart from the clock in toJson.
class EdlSerializer
{
public:
    static double msToSec(qint64 ms);
    // Nearest millisecond, halves away from zero; 0 for a value that is not finite.
    static qint64 secToMs(double seconds);
    static EdlStats computeStats(const QList<database::CutDecision::Item>& items, double durationSec);
    static QByteArray toJson(
        const QList<database::CutDecision::Item>& items, const QString& sourcePath, double durationSec);
    static EdlParseResult fromJson(const QByteArray& json);
};

} // namespace orvanta::services::cut
