#pragma once

#include <QString>

namespace orvanta
{

// A release archive is a gzip tar of the program's folder contents: only regular files and
// folders, relative names without "..", the program, the sidecar, the notices file and a
// VERSION file holding the release's version.

// Empty when the archive at `path` is such an archive of `version` (a leading "v" or "V" and
// surrounding blanks ignored on both sides); otherwise "安装包内容不对（%1），已拒绝安装"
// naming the first offending member, the missing entry or the two versions.
QString checkReleaseArchive(const QString& path, const QString& version);

// Extracts the archive into the existing, empty folder `target`, applying the same checks to
// what is written; file modes are the archive's masked with 0755, folders keep the owner's
// write bit. False with the reason in `error` on the first refused member or failed write;
// `target` may then hold part of the tree.
bool extractReleaseArchive(const QString& path, const QString& target, const QString& version, QString* error);

} // namespace orvanta
