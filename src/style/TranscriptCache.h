#pragma once

#include "fs/SafeRemove.h"
#include "style/SubtitleSources.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Transcripts of videos kept for later analyses: one compact JSON file per video version
// ({dir}/{key}.json, {"video", "created_at", "cues": [[start, end, text], …]}), at most
// `capBytes` in all, the least recently used (oldest modification time) evicted first. The
// folder is the whole state. The folder and every file read, written or removed must lie
// inside the trusted root with no link on the way: a linked cache folder is a miss for reads
// and refused for writes, and nothing is ever deleted through it. Any thread; no two
// instances over one folder at a time.
namespace orvanta::services::style
{

class TranscriptCache
{
public:
    // `trustedRoot` is the folder below which no level may be a link (the data folder); empty:
    // the parent of `dir`.
    TranscriptCache(QString dir, qint64 capBytes, QString trustedRoot = {});

    // 32 hex digits of SHA-256 over "<clean absolute path>|<size>|<mtime ms>"; empty when the
    // path is no existing regular file.
    static QString keyFor(const QString& videoPath);
    QString pathFor(const QString& key) const;
    // A hit refreshes the entry's recency; a miss never changes the folder. Entries larger
    // than the cap are misses.
    std::optional<QList<Cue>> get(const QString& key) const;
    bool put(const QString& key, const QString& videoPath, const QList<Cue>& cues, QString* error = nullptr);
    QStringList keys() const; // most recently used first
    qint64 totalBytes() const;
    void evict() const;

private:
    // Safe when `path` may be used; otherwise the offending level and why.
    fs::UnsafeComponent unsafe(const QString& path) const;

    QString dir_;
    qint64 capBytes_;
    QString root_;
};

} // namespace orvanta::services::style
