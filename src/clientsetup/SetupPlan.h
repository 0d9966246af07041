#pragma once

#include "clientsetup/SetupTargets.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Changing an AI client's files in two steps: plan() computes every new file content and writes
// nothing; apply() carries one planned change out after checking the file is still what the
// plan saw, with a time-stamped backup beside it (the three newest kept) and an atomic save.
// GUI thread; synchronous file work, no locks.

namespace orvanta::mcp::clientsetup
{

// One planned change of one file: a snapshot of the bytes it was computed from.
struct FileChange {
    Target target = Target::ClaudeCode;
    Layer layer = Layer::Connection;
    QString path;
    bool existed = false;
    QByteArray before; // byte-order mark included; empty when absent
    QByteArray after; // empty for "none" and "delete"
    QString action = QStringLiteral("none"); // "none", "create", "update", "delete"
    QString error; // why it cannot be made; action is then "none"
};

struct ApplyResult {
    bool ok = false;
    QString backupPath; // stays set when the backup succeeded and the write then failed
    QString error;
};

// One change per (target, layer) pair in the given orders, a guidance layer of Cursor or
// Claude Desktop left out; `remove` plans the removal of our entry and block.
QList<FileChange> plan(const Env& env, const QList<Target>& targets, const QList<Layer>& layers, bool remove);
// A one-hunk line diff for previews; string values of a connection file other than "type",
// "command" and "args" show as "***". Empty for "none" and for a change with an error.
QString diffText(const FileChange& change);
ApplyResult apply(const FileChange& change);
// The backups of one file ("<path>.orvanta-bak-*", regular files), newest first.
QStringList backupsOf(const QString& path);

} // namespace orvanta::mcp::clientsetup
