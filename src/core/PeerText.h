#pragma once

#include <QString>

namespace orvanta
{

// Text that came from a peer or a file is bounded before it reaches a log or the audit.

// The first `maxUnits` UTF-16 units of `text`, one fewer when the cut would split a surrogate
// pair, so the result is always valid text.
QString cutAtCodePoint(const QString& text, int maxUnits);

// `text` made safe for one log line and at most `maxUnits` UTF-16 units long: control
// characters (C0, DEL, C1, and the line and paragraph separators) are written as \n, \r, \t or
// \uXXXX, a backslash as \\, and a cut text ends in "…". The cut never splits a code point or
// an escape.
QString boundedPeerText(const QString& text, int maxUnits);

// The usual bounds: 100 units for a log line, 200 for an audit column.
constexpr int kPeerTextLogMax = 100;
constexpr int kPeerTextAuditMax = 200;

inline QString peerTextForLog(const QString& text)
{
    return boundedPeerText(text, kPeerTextLogMax);
}

// A name a peer chose for itself (an AI client's), for the user's eyes.

// The most of a peer's name a tooltip or a label ever gets, and the most a label shows inline.
constexpr int kPeerNameWholeMax = 256;
constexpr int kPeerNameShownMax = 32;

// `text` as plain text of one line: control characters, the line and paragraph separators, the
// bidirectional formatting characters (marks, embeddings, overrides, isolates) and the characters
// drawn as nothing (format characters such as zero-width spaces and joiners, the byte order mark
// or tags, and Unicode's other default-ignorable code points) removed, runs of blanks made one
// space, trimmed, and at most `maxUnits` units long (a cut text ends in "…"). Empty when nothing
// is left. For any text a peer chose that the user reads.
QString plainPeerText(const QString& text, int maxUnits);

// plainPeerText(name, kPeerNameWholeMax). For a tooltip, an accessible name, or text to elide.
QString plainPeerName(const QString& name);

// `text` between U+2068 (first strong isolate) and U+2069 (pop isolate): whatever direction its
// letters have, it cannot reorder the words around it.
QString isolatedText(const QString& text);

// plainPeerName(name) cut to `maxUnits` units (ending in "…" when cut) and isolated; empty when
// nothing is left of the name.
QString shownPeerName(const QString& name, int maxUnits = kPeerNameShownMax);

// shownPeerName(name, maxUnits), or "AI 客户端" for a client whose name has nothing visible.
QString shownClientName(const QString& name, int maxUnits = kPeerNameShownMax);

} // namespace orvanta
