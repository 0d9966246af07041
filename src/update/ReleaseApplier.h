#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace orvanta
{

// Applies a checked release archive to the program's folder: extracts it into a private
// staging folder beside it, swaps the two in one step (the folder's path never stops
// existing) and keeps the old tree as "<folder>.previous". Nothing from the archive runs here;
// the new program is started by main after the single-instance guard is gone.
//
// Whole program trees are removed on the thread pool, one job after another in the order of the
// staging folder, never beside a staging (which waits for a removal under way); a removal queued
// before a staging began is dropped, the staging clearing the folder itself. A job the program
// goes down before (or that a crash cut short) leaves its tree at the staging folder, which the
// next start removes.
class ReleaseApplier
{
public:
    explicit ReleaseApplier(const QString& programDir);

    // Both steps below in one. False, with the program's folder untouched and no staging folder
    // left, when anything fails before the swap.
    bool apply(const QString& packagePath, const QString& version);
    // Unpacks the archive into the staging folder and gives it the program folder's mode: the
    // long part, for the thread pool (it touches nothing but the staging folder). False, with no
    // staging folder left, on any failure.
    bool stage(const QString& packagePath, const QString& version) const;
    // Swaps the staged tree in and records the restart: quick, for the GUI thread. The old tree
    // becomes "<folder>.previous" a moment later, once the older one there is gone. False, with the
    // program's folder untouched and the staging folder going, when the swap fails.
    bool exchange();

    QString stagingDir() const;
    QString previousDir() const;

    // Removes a staging folder a crash left beside the program's folder, on the thread pool.
    void removeLeftoverStaging() const;

    // The program to start once the running one has torn down, recorded by a successful
    // apply in this process; empty otherwise. Taking it clears it.
    static QString takeRecordedRestart();

    // The last step of the program's teardown, once the single-instance guard is gone: starts
    // the recorded program detached (no arguments, no shell). Started any earlier, the new
    // program would find this instance, hand it "activate" and exit. Does nothing when no
    // update was applied; a failed start is logged.
    static void startRecordedRestart();

private:
    struct StagingWork;
    // Queues `work` on the staging folder for the pool (see above).
    void queueStagingWork_(std::function<void()> work) const;

    QString m_programDir;
    std::shared_ptr<StagingWork> m_stagingWork;
};

} // namespace orvanta
