#pragma once

#include <QString>

// The managed block of usage rules in an AI client's instruction file (CLAUDE.md, AGENTS.md):
// fenced by "<!-- ORVANTA:BEGIN v<version>[ sep=<n>] -->" and "<!-- ORVANTA:END -->", found
// outside fenced code only, and rewritten only when its markers pair up. Everything outside the
// markers stays byte for byte. Pure functions apart from the body's resource read; GUI thread.

namespace orvanta::mcp::guidance
{

// The version of the body below; raised with every change of substance to it.
inline constexpr int kGuidanceVersion = 1;

enum class State : int {
    Missing = 0, // the instruction file does not exist
    NoBlock = 1, // no begin marker outside fenced code
    UpToDate = 2, // one well-formed block of at least the current version
    Outdated = 3, // one well-formed block of a lower version, or an unreadable one (0)
    Broken = 4, // a begin marker without a later end marker, or several begin markers
};

QString blockBegin();
QString blockEnd();
// "missing", "no_block", "up_to_date", "outdated", "broken" (any other value).
QString stateKey(State state);

State detectState(const QString& text, bool exists);
// The one block's version; 0 when its begin line has no readable version; -1 when the text has
// no single well-formed block.
int blockVersion(const QString& text);
// The text with the current block inserted (appended after a blank line) or replaced where it
// stands. A broken text, and a block of a newer program (a higher version), are left as they are.
QString merge(const QString& text, const QString& body);
// The text without the block; for a block that merge appended, exactly the text before it.
QString removeFromText(const QString& text);
// The block body from ":/mcp/guidance/orvanta.md", without its maintainers' comment; empty
// when the resource cannot be read.
QString body();

} // namespace orvanta::mcp::guidance
