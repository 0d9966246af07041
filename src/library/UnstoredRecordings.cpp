/*
 * Keeps recordings that the database refused in a JSON file and brings them back.
 * saveUnstoredRecordings writes the list; parseUnstoredRecordings turns the bytes back into
 * entries and judges only their form. recordingsOnly then compares the parsed entries with the
 * disk, so it belongs after parsing and before an entry is used as a recording. The shared part of
 * a row comes from recordingRowJson and recordingRowFromJson, while the figures, marks and
 * subtitles are bounded here.
 */
#include "library/UnstoredRecordings.h"
#include "fs/AtomicFile.h"
#include "library/RecordingRowJson.h"

#include "core/AppIdentity.h"
#include "core/Logger.h"
#include "fs/SafeRemove.h"
#include "speech/FfmpegAudioInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvanta::services::history
{

namespace
{

constexpr int kMaxListItems = 100000;
constexpr int kMaxTextChars = 4096;
constexpr qint64 kMaxTimeMs = 7LL * 24 * 3600 * 1000; // a week: longer than any recording

QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().left(kMaxTextChars);
}

// A whole number in [0, max], else `fallback`.
qint64 figureOf(const QJsonObject& o, const char* key, qint64 max, qint64 fallback = 0)
{
    const double value = o.value(QLatin1String(key)).toDouble(-1);
    // The range is tested before the cast, because converting a double that does not fit into
    // qint64 is undefined. The comparison after it refuses fractions: 1.5 becomes 1, which
    // differs, so the fallback is returned. A missing key or a text reads as -1 and ends the same
    // way.
    return value >= 0 && value <= double(max) && value == double(qint64(value)) ? qint64(value) : fallback;
}

QJsonObject toJson(const UnstoredRecording& entry)
{
    const database::Recording& row = entry.row;
    QJsonObject o = recordingRowJson(row);
    // These keys are added on top of the shared row and read back by name in
    // parseUnstoredRecordings, so both places must change together.
    o.insert(QStringLiteral("durationMs"), double(row.durationMs));
    o.insert(QStringLiteral("fileSize"), double(row.fileSize));
    o.insert(QStringLiteral("monitorIndex"), row.monitorIndex);
    o.insert(QStringLiteral("providerId"), entry.providerId);
    o.insert(QStringLiteral("marks"), recordingMarksJson(entry.marks));
    QJsonArray subtitles;
    for (const database::Subtitle::Item& line : entry.subtitles)
        subtitles.append(QJsonObject { { QStringLiteral("startMs"), double(line.startMs) },
            { QStringLiteral("endMs"), double(line.endMs) }, { QStringLiteral("text"), line.rawText } });
    o.insert(QStringLiteral("subtitles"), subtitles);
    return o;
}

} // namespace

QString unstoredRecordingsPath()
{
    return QDir(sharedDataPath()).filePath(QStringLiteral("unstored-recordings.json"));
}

bool saveUnstoredRecordings(const QString& path, const QList<UnstoredRecording>& recordings, QString* error)
{
    if (recordings.isEmpty()) {
        // exists() follows links, so a link to a missing target would pass for no file; the second
        // test catches it and the link is removed too.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        if (QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("无法删除 %1").arg(path);
        return false;
    }
    QJsonArray list;
    for (const UnstoredRecording& entry : recordings)
        list.append(toJson(entry));
    // Written beside the file and renamed over it: a link at the name is replaced, never followed.
    return fs::writeFileAtomic(
        path, QJsonDocument(QJsonObject { { QStringLiteral("recordings"), list } }).toJson(), error);
}

QList<UnstoredRecording> parseUnstoredRecordings(const QByteArray& bytes)
{
    QList<UnstoredRecording> recordings;
    // Bytes that are not valid JSON, or have another shape, become an empty array at one of these
    // steps and give an empty list.
    const QJsonArray list = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("recordings")).toArray();
    // Newest last: read from the end, so that a long list keeps its latest entries.
    for (auto it = list.end(); it != list.begin() && recordings.size() < kMaxUnstoredRecordings;) {
        --it;
        const QJsonObject o = (*it).toObject();
        std::optional<database::Recording> row = recordingRowFromJson(o);
        if (!row)
            continue;
        UnstoredRecording entry;
        entry.row = std::move(*row);
        // A figure out of range falls back to its default and does not cost the entry; only an
        // unusable path does.
        entry.row.durationMs = figureOf(o, "durationMs", kMaxTimeMs);
        // Half the maximum, because the full one rounds up to 2^63 as a double, a value that no
        // longer fits into qint64.
        entry.row.fileSize = figureOf(o, "fileSize", std::numeric_limits<qint64>::max() / 2);
        // -1 stands for no usable index, as 0 is a valid one.
        entry.row.monitorIndex = int(figureOf(o, "monitorIndex", 64, -1));
        entry.providerId = textOf(o, "providerId");
        for (const QJsonValue& m : o.value(QStringLiteral("marks")).toArray()) {
            if (entry.marks.size() >= kMaxListItems)
                break;
            const QJsonObject mark = m.toObject();
            // Limited to 0 to 2 before the cast to Kind; other numbers become 0.
            const int kind = int(figureOf(mark, "kind", 2));
            entry.marks.append({ figureOf(mark, "offsetMs", kMaxTimeMs), database::RecordingMark::Kind(kind),
                textOf(mark, "label") });
        }
        for (const QJsonValue& s : o.value(QStringLiteral("subtitles")).toArray()) {
            if (entry.subtitles.size() >= kMaxListItems)
                break;
            const QJsonObject line = s.toObject();
            const QString text = textOf(line, "text");
            // A subtitle without text is dropped, whereas a mark without a label is kept.
            if (!text.isEmpty())
                entry.subtitles.append({ figureOf(line, "startMs", kMaxTimeMs), figureOf(line, "endMs", kMaxTimeMs), text, {} });
        }
        recordings.append(entry);
    }
    // The entries were gathered newest first; this restores the file's order.
    std::reverse(recordings.begin(), recordings.end());
    return recordings;
}

QList<UnstoredRecording> recordingsOnly(
    const QList<UnstoredRecording>& entries, const QString& recordingsFolder, const QString& dataFolder)
{
    namespace ff = services::asr::ffmpeg;
    // Gives the reason to drop a path, or an empty text when it may stay. The path checks come
    // first, so a file is opened as media only after it has passed them.
    const auto why = [&](const QString& path) -> QString {
        const QString real = fs::resolvedPath(path);
        if (!QFileInfo(real).isFile())
            return QStringLiteral("不是文件");
        // By path, and by the file itself: a hard link in the recordings folder to the database
        // or a file of the data folder is that file.
        if (!dataFolder.isEmpty() && (fs::isInsideResolved(dataFolder, real)
                                         || fs::resolvedPath(dataFolder) == real
                                         || ff::isLinkToAFileUnder(real, dataFolder)))
            return QStringLiteral("在数据文件夹里");
        // An empty `recordingsFolder` refuses every entry that gets this far, instead of lifting
        // the limit.
        if (recordingsFolder.isEmpty() || !fs::isInsideResolved(recordingsFolder, real))
            return QStringLiteral("不在录制文件夹里");
        ff::InputPtr input;
        // The order matters: each step needs the one before it to have succeeded, and || stops at
        // the first failure. A sound file opens well but has no video stream, so the last call
        // returns a negative number.
        if (ff::openLocalMediaFile(real, &input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0
            || av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0)
            return QStringLiteral("不是视频");
        return {};
    };
    QList<UnstoredRecording> kept;
    for (const UnstoredRecording& entry : entries) {
        if (const QString reason = why(entry.row.filePath); !reason.isEmpty()) {
            logWarning(QStringLiteral("RecordingHistoryService: 未入库清单里的条目不是录制，已丢弃（%1） · %2")
                           .arg(reason, entry.row.filePath));
            continue;
        }
        // The row names the file itself, not a link that may later point elsewhere.
        UnstoredRecording checked = entry;
        checked.row.filePath = fs::resolvedPath(entry.row.filePath);
        // Taken again from the resolved path, as a link may bear another name than its target.
        checked.row.fileName = QFileInfo(checked.row.filePath).fileName();
        kept.append(checked);
    }
    return kept;
}

} // namespace orvanta::services::history
