#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvanta::test
{

// A release archive made with tar at test time: a gzip tar of a program folder's contents
// (Orvanta, orvanta-mcp, liborvanta_update_verify.so, licenses/THIRD-PARTY-NOTICES.txt,
// lib/libx.so, VERSION), good or with one fault. Files are 0644, the programs and the library
// 0755, folders 0755.
struct ReleaseArchive {
    QString tree; // the folder the archive was made from
    QString path; // empty when tar failed
};

// `shape` is "good" or the fault: "dotdot" (a member "../outside"), "absolute" (a member named
// by its absolute path), "symlink" (lib/link → a file of the test's own), "fifo" (lib/pipe), "noSidecar"
// (no orvanta-mcp), "noLibrary" (no liborvanta_update_verify.so), "otherVersion" (VERSION 9.9.8). `program` is the content of Orvanta.
// Each call makes a fresh tree and archive in `dir`.
ReleaseArchive makeReleaseArchive(const QString& dir, const QString& shape, const QString& version = QStringLiteral("9.9.9"),
    const QByteArray& program = QByteArrayLiteral("#!/bin/sh\necho new\n"));

// A listing of a tree to compare trees byte for byte: sorted relative names, each with its
// mode and the hex of its contents; links are not followed.
QStringList treeListing(const QString& root);

} // namespace orvanta::test
