#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The samples of a style analysis and the file side of gathering them: collecting subtitle
// files under a file-count and byte cap, telling a file's format from its name, decoding its
// bytes and parsing SRT, WebVTT, ASS/SSA and plain text into cues. Free, reentrant functions.
namespace orvanta::services::style
{

enum class SubtitleFormat { Srt = 0, Vtt = 1, Ass = 2, Txt = 3 };

// One line of a subtitle or transcript; both times are -1 when the source carries no timing.
struct Cue {
    qint64 startMs = -1;
    qint64 endMs = -1;
    QString text;
};

// One sample handed to the analysis.
struct AnalyzeSource {
    QString type; // "subtitle_file", "subtitle_dir", "work" or "video"
    QString path;
    QString title;
    QString origin; // "file", "sidecar", "library", "asr_cache" or "asr"
    QString root; // the folder a "subtitle_dir" file was collected under; empty otherwise
    int workId = 0;
    QList<Cue> cues;
};

struct CollectedFiles {
    QStringList files; // clean absolute paths in acceptance order
    QStringList warnings;
    qint64 totalBytes = 0;
    bool truncated = false;
    QHash<QString, QString> rootOf; // file found under a folder → that folder
};

// The most entries one folder walk looks at before it stops with a warning.
inline constexpr int kMaxWalkEntries = 20000;

// Gathers candidate files; never fails, problems become warnings. Links (to files or folders)
// are never accepted or followed, hidden folders are not entered, and nothing inside
// `excludedRoot` (when set; compared with links resolved) is accepted: a named file there gets
// the missing-file warning, a folder there the missing-folder warning. A named link, folder, FIFO
// or device gets "字幕文件读不了（<reason>），已跳过：<path>" with the shared reader's reason.
CollectedFiles collectSubtitleFiles(
    const QStringList& files, const QStringList& dirs, int maxFiles, qint64 maxBytes, const QString& excludedRoot = {});

std::optional<SubtitleFormat> formatForPath(const QString& path);

// UTF-16 when the bytes begin with its byte-order mark (either order); otherwise UTF-8 (a
// byte-order mark dropped), and when that meets an invalid sequence the whole input as GB18030.
QString decodeSubtitleText(const QByteArray& bytes);

QList<Cue> parseSubtitle(const QByteArray& bytes, SubtitleFormat format);

// Milliseconds of "h:mm:ss.fff", "mm:ss,fff" and the like; -1 when the text is no clock value.
qint64 parseClock(const QString& text);

} // namespace orvanta::services::style
