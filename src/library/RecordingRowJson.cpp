/*
 * Converts a recording's row to a JSON object and back, and a list of marks to a JSON array.
 * Writer and reader share nothing but the key names, so a key renamed on one side is silently lost
 * on the other. Writing passes values through as they are; the checks sit on the reading side,
 * where only an unusable path rejects the whole row.
 */
#include "library/RecordingRowJson.h"

#include <QDir>
#include <QFileInfo>

namespace orvanta::services::history
{

namespace
{

constexpr int kRowTextChars = 4096;

QString rowTextOf(const QJsonObject& o, const char* key)
{
    // A missing key or a value that is not a string gives an empty text, so a damaged field does
    // not cost the row.
    return o.value(QLatin1String(key)).toString().left(kRowTextChars);
}

} // namespace

QJsonObject recordingRowJson(const database::Recording& row)
{
    QJsonObject o {
        { QStringLiteral("path"), row.filePath },
        { QStringLiteral("captureMode"), row.captureMode },
        { QStringLiteral("audioSource"), row.audioSource },
        { QStringLiteral("videoEncoder"), row.videoEncoder },
        { QStringLiteral("container"), row.container },
        { QStringLiteral("hasCameraPip"), row.hasCameraPip },
        { QStringLiteral("hasKeystroke"), row.hasKeystroke },
        { QStringLiteral("title"), row.title },
        { QStringLiteral("tags"), row.tags },
    };
    if (row.regionW > 0 && row.regionH > 0)
        o.insert(QStringLiteral("region"), QJsonArray { row.regionX, row.regionY, row.regionW, row.regionH });
    return o;
}

std::optional<database::Recording> recordingRowFromJson(const QJsonObject& o)
{
    const QString path = rowTextOf(o, "path");
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return std::nullopt;
    database::Recording row;
    // Cleaned before the name is taken: "/v/a/../b.mp4" becomes "/v/b.mp4" with the name "b.mp4".
    row.filePath = QDir::cleanPath(path);
    row.fileName = QFileInfo(row.filePath).fileName();
    row.captureMode = rowTextOf(o, "captureMode");
    const QJsonArray region = o.value(QStringLiteral("region")).toArray();
    // toInt() gives 0 for an entry that is not a number, so [10, 20, "x", 500] fails here and the
    // row keeps its default region.
    if (region.size() == 4 && region.at(2).toInt() > 0 && region.at(3).toInt() > 0) {
        row.regionX = region.at(0).toInt();
        row.regionY = region.at(1).toInt();
        row.regionW = region.at(2).toInt();
        row.regionH = region.at(3).toInt();
    }
    row.audioSource = rowTextOf(o, "audioSource");
    row.videoEncoder = rowTextOf(o, "videoEncoder");
    row.container = rowTextOf(o, "container");
    row.hasCameraPip = o.value(QStringLiteral("hasCameraPip")).toBool();
    row.hasKeystroke = o.value(QStringLiteral("hasKeystroke")).toBool();
    row.title = rowTextOf(o, "title");
    row.tags = rowTextOf(o, "tags");
    return row;
}

QJsonArray recordingMarksJson(const QList<database::RecordingMark::Item>& marks)
{
    QJsonArray list;
    for (const database::RecordingMark::Item& mark : marks)
        list.append(QJsonObject { { QStringLiteral("offsetMs"), double(mark.offsetMs) },
            { QStringLiteral("kind"), int(mark.kind) }, { QStringLiteral("label"), mark.label } });
    return list;
}

} // namespace orvanta::services::history
