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

} // namespace orvanta
