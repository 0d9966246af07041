#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Text-preserving editors of the AI clients' configuration texts: the JSON (with comments) of
// Claude Code, Cursor and Claude Desktop, and the TOML of Codex. Each takes a whole text and
// gives back a whole new text in which only our own server entry changed; every edited text is
// read back before it is returned, and a refusal ends in "未改动". No file is touched here.
// Pure functions, reentrant.

namespace orvanta::mcp::clientconfig
{

// What a configuration text says about one server entry.
struct EntryInfo {
    bool ok = false; // the text could be read (an empty text counts as readable)
    bool present = false; // the servers table has a member of that name, of any type
    QString command; // that member's command as a string; empty otherwise
    QString error; // why the text is unreadable; empty when ok
};

// The outcome of an edit, its text as a QString or as UTF-8 bytes. When ok is false every field
// but error is false or empty.
template <typename Text> struct BasicEditResult {
    bool ok = false;
    Text text; // the complete new text; the input itself when nothing had to change
    bool changed = false;
    bool existed = false; // an entry of that name was there before the edit
    QString error;
};
using EditResult = BasicEditResult<QString>;
using Utf8EditResult = BasicEditResult<QByteArray>;

// JSON: the entry {"command": command, "args": []} under the top-level "mcpServers".
EntryInfo jsonEntry(const QString& text, const QString& name);
// What a user can paste by hand: Qt's indented JSON of {"mcpServers": {name: entry}}.
QString jsonSnippet(const QString& name, const QString& command);
// Inserts or repairs the entry (drops "url" and "headers", makes a "type" read "stdio");
// every other member, comment and layout stays.
EditResult upsertJsonEntry(const QString& text, const QString& name, const QString& command);
// Removes every member of that name; "mcpServers" itself stays, possibly as "{}".
EditResult removeJsonEntry(const QString& text, const QString& name);
// The same three on UTF-8 text (no byte-order mark), giving UTF-8 back, with the same results and
// messages: a big client file is edited as it was read, without a conversion to QString and back.
EntryInfo jsonEntryUtf8(const QByteArray& text, const QString& name);
Utf8EditResult upsertJsonEntryUtf8(const QByteArray& text, const QString& name, const QString& command);
Utf8EditResult removeJsonEntryUtf8(const QByteArray& text, const QString& name);

// TOML: the table [mcp_servers.<name>] with the keys command and args.
EntryInfo tomlEntry(const QString& text, const QString& name);
// The three table lines, each ending in "\n".
QString tomlSnippet(const QString& name, const QString& command);
// Writes or repairs the table (a repaired table loses "url" and the HTTP-only keys and tables).
// Other ways of writing the same entry (inline table, dotted keys, array of tables) are refused.
EditResult upsertTomlEntry(const QString& text, const QString& name, const QString& command);
// Removes the table, its sub-tables and the array tables below it; only the seams of the removal
// are tidied.
EditResult removeTomlEntry(const QString& text, const QString& name);
// For each line of the text (split at "\n"; a final line ending adds no line), the multi-line
// string the line starts inside, as the editor reads the file: 0 none, 1 """, 2 '''.
QList<int> tomlStringStates(const QString& text);

} // namespace orvanta::mcp::clientconfig
