#pragma once

#include <QString>

namespace orvanta
{

// A script or glossary whose text goes along with a batch to correct proper nouns.
struct ReferenceDocument {
    bool ok = false;
    QString text; // the whole content decoded as UTF-8 and trimmed; empty unless ok
    QString error; // the user text of a refusal; empty when ok
};

// The largest reference document accepted, in bytes (2 MiB; exactly this much is fine).
inline constexpr qint64 kMaxReferenceBytes = 2 * 1024 * 1024;

// Reads a reference document: only a regular file (a FIFO, a device or a folder is refused
// without waiting on it), at most kMaxReferenceBytes + 1 bytes whatever size the file claims,
// no zero byte, not blank. Refusals name the file by its last path component:
// "打不开「%1」：%2", "「%1」太大（超过 2 MB），请选讲稿或术语表这类纯文本文件",
// "「%1」不是纯文本，请另存为 .md 或 .txt 后再选", "「%1」是空文件". Any thread.
ReferenceDocument readReferenceDocument(const QString& path);

} // namespace orvanta
