#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The program's own mark on the work folders it makes (compose, export and recognition temporary
// folders), and the removal of such a folder once no job uses it any more. A job makes its folder
// fresh and puts the mark in it already locked (flock on an open file description of its own,
// closed on exec, so a child keeps nothing); the lock goes when the job's FolderMark goes or the
// process dies. A sweep deletes only a folder that carries the mark and whose lock it can take
// itself, holds that lock while it deletes, and deletes the very folder it judged, without
// following a link. A folder without the mark was not made by this program and is never deleted.
// Plain synchronous functions: any thread, no shared state, no logging.

namespace orvanta::fs
{

// The mark's file name inside a marked folder.
QString folderMarkName(); // ".orvanta-mark"

// The mark held by the job that uses a folder.
class FolderMark
{
public:
    FolderMark() = default;
    ~FolderMark();
    FolderMark(FolderMark&& other) noexcept;
    FolderMark& operator=(FolderMark&& other) noexcept;
    FolderMark(const FolderMark&) = delete;
    FolderMark& operator=(const FolderMark&) = delete;

    // Puts the mark, locked, into `folder` (a folder this job has just made): created under a
    // temporary name, locked, then renamed to its name, so a sweep never finds it unlocked while
    // the job lives. False with the system's reason in `*reason`.
    bool place(const QString& folder, QString* reason = nullptr);
    bool isHeld() const { return m_fd >= 0; }
    // Lets go of the lock (the folder stays marked: a sweep may now delete it).
    void release();

private:
    int m_fd = -1;
};

// Makes `path` afresh (never a folder that is already there; the parent must exist) with
// owner-only bits and puts the held mark into it. On failure nothing made stays and `*reason`
// holds the system's reason.
bool makeMarkedFolder(const QString& path, FolderMark* mark, QString* reason = nullptr);

struct MarkedRemoval {
    enum class Outcome {
        Removed,
        Absent, // nothing at the path
        InUse, // the mark's lock is held: a live job's folder
        NotOurs, // no mark, someone else's, or not a real folder (a link): left alone
        Failed, // ours and unused, but not (wholly) deleted: `message` says what stays where
    };
    Outcome outcome = Outcome::Failed;
    QString message;
};

// Deletes `dir`, which must lie strictly inside `root`, when it is a folder of this program that
// no job uses: a real folder of this user reached through no link, holding the mark (a regular
// file of this user) whose lock nobody holds. The lock is taken before anything is deleted and
// held until the folder has gone; what is deleted is the folder that was judged.
MarkedRemoval removeMarkedFolder(const QString& dir, const QString& root);

// What a sweep of one folder did.
struct MarkedSweep {
    int removed = 0;
    int inUse = 0;
    int notOurs = 0;
    QStringList failures; // the removals' messages
};

// removeMarkedFolder for every folder directly in `parent` whose name starts with `prefix`
// (links at such names are left alone), when it was last modified before `modifiedBefore`
// (an invalid time: any age).
MarkedSweep sweepMarkedFolders(const QString& parent, const QString& prefix, const QDateTime& modifiedBefore = {});

} // namespace orvanta::fs
