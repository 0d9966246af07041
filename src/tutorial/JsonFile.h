#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// File helpers for the JSON files of tutorials, review notes and style profiles. Plain
// functions: any thread, no shared state.
namespace orvanta::services::tutorial
{

// Largest JSON file readJsonObject reads.
inline constexpr qint64 kMaxJsonFileBytes = 32 * 1024 * 1024;

// Writes `data` to `path` whole through fs::writeFileAtomic, refusing where that one would
// replace: a temporary file in the same folder, synced and renamed over the target, so readers
// see the old content or the whole new one and a failure leaves the old content. Never through a
// link at the final levels: the parent folder is opened without following a link and a link (or
// anything but a regular file) at `path` is refused, never replaced; the levels
// above the parent are the caller's to check. Messages: "无法写入 %1（%2）" when the folder or the
// temporary file cannot be opened (also for a refused target, %2 then saying so), "写入 %1 失败
// （%2）" when writing, syncing or the rename fails.
bool writeFileRefusingLinks(const QString& path, const QByteArray& data, QString* message = nullptr);

// Writes `object` as indented JSON (four spaces, UTF-8) through writeFileRefusingLinks. A document
// larger than readJsonObject reads is refused with "%1 会超过 %2 MB，存了也读不回，不写"
// and the old file stays.
bool writeJsonAtomic(const QString& path, const QJsonObject& object, QString* message = nullptr);

// The JSON object stored at `path`, read through the shared reader: a regular file reached
// through no link at its last level, never waiting on a FIFO, at most kMaxJsonFileBytes.
// Messages: "读不了 %1" (nothing there), "读不了 %1（%2）" (%2 the reason: "这是一个链接", "不是普通
// 文件", "这是一个文件夹", the system's), "%1 文件太大（超过 %2 MB），不读" and "%1 不是合法 JSON（%2）"
// (also for a valid document that is not an object).
std::optional<QJsonObject> readJsonObject(const QString& path, QString* message = nullptr);

// The current local time at its fixed UTC offset, ISO 8601 with milliseconds:
// 2026-01-05T14:03:07.123+08:00 ("Z" for a zero offset).
QString nowIso();

// The word-timing file beside a narration: a trailing ".wav" (any case) becomes ".words.json";
// any other path gets ".words.json" appended.
QString voiceWordsPath(const QString& wavPath);

} // namespace orvanta::services::tutorial
