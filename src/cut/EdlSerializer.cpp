/*
 * Converts a decision list between its rows, timed in whole milliseconds, and a JSON document
 * timed in seconds. toJson writes the decisions together with totals from computeStats; fromJson
 * rebuilds the items and reads neither those totals nor the version. Both directions go through
 * msToSec and secToMs, so ordinary recording times survive a round trip. fromJson stops at the
 * first error, and its result counts as a list only when ok is set.
 */
#include "cut/EdlSerializer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace orvanta::services::cut
{

using database::CutDecision;

namespace
{

// Beyond this a time in seconds has no millisecond value that fits.
constexpr double kMaxSeconds = 9.0e15;

bool isCut(const CutDecision::Item& item)
{
    return item.decisionType == QLatin1String("cut");
}

} // namespace

double EdlSerializer::msToSec(qint64 ms)
{
    return double(ms) / 1000.0; // the nearest double to the millisecond value
}

qint64 EdlSerializer::secToMs(double seconds)
{
    // Tested before rounding because llround has no defined result for a value that does not fit.
    // At the limit, 9.0e15 s gives 9.0e18 ms, just below the qint64 maximum of about 9.22e18.
    if (!std::isfinite(seconds) || std::abs(seconds) > kMaxSeconds)
        return 0;
    // Rounding, not truncation, restores the millisecond when the product lands slightly below a
    // whole number.
    return qint64(std::llround(seconds * 1000.0));
}

EdlStats EdlSerializer::computeStats(const QList<CutDecision::Item>& items, double durationSec)
{
    EdlStats stats;
    for (const CutDecision::Item& item : items) {
        // A cut that is not accepted stays in the recording. Over 10 s, an accepted cut 2000-4500
        // and an unaccepted one 6000-7000 give 2.5 s cut, 7.5 s left and a ratio of 0.75. Lengths
        // are simply added, so overlapping cuts would count twice.
        if (isCut(item) && item.accepted)
            stats.totalCutSec += msToSec(item.endMs - item.startMs);
    }
    const double remain = durationSec - stats.totalCutSec;
    stats.remainSec = remain > 0 ? remain : 0.0;
    // Without a positive duration the ratio is 1.0, which avoids a division by zero, while the
    // remaining time is 0.
    stats.compressionRatio = durationSec > 0 ? stats.remainSec / durationSec : 1.0;
    return stats;
}

QByteArray EdlSerializer::toJson(const QList<CutDecision::Item>& items, const QString& sourcePath, double durationSec)
{
    QJsonArray decisions;
    for (const CutDecision::Item& item : items) {
        QJsonObject decision { { QStringLiteral("type"), item.decisionType },
            { QStringLiteral("in"), msToSec(item.startMs) }, { QStringLiteral("out"), msToSec(item.endMs) } };
        if (!item.reason.isEmpty())
            decision.insert(QStringLiteral("reason"), item.reason);
        // Keep spans carry neither field; fromJson fills in 1.0 and true for them.
        if (isCut(item)) {
            decision.insert(QStringLiteral("confidence"), item.confidence);
            decision.insert(QStringLiteral("accepted"), item.accepted);
        }
        decisions.append(decision);
    }
    const EdlStats stats = computeStats(items, durationSec);
    // The creation time is local time without a zone offset, and it makes two outputs of the same
    // list differ.
    const QJsonObject root {
        { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("source"), sourcePath },
        { QStringLiteral("durationSec"), durationSec },
        { QStringLiteral("createdAt"), QDateTime::currentDateTime().toString(Qt::ISODate) },
        { QStringLiteral("decisions"), decisions },
        { QStringLiteral("stats"),
            QJsonObject { { QStringLiteral("totalCutSec"), stats.totalCutSec },
                { QStringLiteral("remainSec"), stats.remainSec },
                { QStringLiteral("compressionRatio"), stats.compressionRatio } } },
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

EdlParseResult EdlSerializer::fromJson(const QByteArray& json)
{
    EdlParseResult result;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("EDL JSON 解析失败: ") + parseError.errorString();
        return result;
    }
    if (!document.isObject()) {
        result.error = QStringLiteral("EDL 根节点不是对象");
        return result;
    }
    const QJsonObject root = document.object();
    result.source = root.value(QStringLiteral("source")).toString();
    result.durationSec = root.value(QStringLiteral("durationSec")).toDouble(0.0);
    const QJsonArray decisions = root.value(QStringLiteral("decisions")).toArray();
    // A missing key or a value that is not an array also reads as an empty array and ends here.
    if (decisions.isEmpty()) {
        result.error = QStringLiteral("EDL decisions 为空");
        return result;
    }
    for (qsizetype i = 0; i < decisions.size(); ++i) {
        const QJsonObject decision = decisions.at(i).toObject();
        const QString type = decision.value(QStringLiteral("type")).toString();
        // An entry that is not an object has an empty type and is refused as well. Items read
        // before it remain in the result, so callers must look at ok before using them.
        if (type != QLatin1String("keep") && type != QLatin1String("cut")) {
            result.error = QStringLiteral("EDL 段 type 非法: ") + type;
            return result;
        }
        CutDecision::Item item;
        // The sequence number comes from the position in the array; the document does not store
        // one.
        item.seq = int(i);
        item.decisionType = type;
        // A missing or non-numeric time reads as 0.
        item.startMs = secToMs(decision.value(QStringLiteral("in")).toDouble(0.0));
        item.endMs = secToMs(decision.value(QStringLiteral("out")).toDouble(0.0));
        item.reason = decision.value(QStringLiteral("reason")).toString();
        item.confidence = decision.value(QStringLiteral("confidence")).toDouble(1.0);
        item.accepted = decision.value(QStringLiteral("accepted")).toBool(true);
        result.items.append(item);
    }
    result.ok = true;
    return result;
}

} // namespace orvanta::services::cut
