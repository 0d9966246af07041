#pragma once

#include <QString>

namespace orvanta
{

// Applies a checked release archive to the program's folder: extracts it into a private
// staging folder beside it, swaps the two in one step (the folder's path never stops
// existing) and keeps the old tree as "<folder>.previous". Nothing from the archive runs here;
// the new program is started by main after the single-instance guard is gone.
class ReleaseApplier
{
public:
    explicit ReleaseApplier(const QString& programDir);

    // The launcher of the update service. False, with the program's folder untouched and no
    // staging folder left, when anything fails before the swap.
    bool apply(const QString& packagePath, const QString& version);

    QString stagingDir() const;
    QString previousDir() const;

    // Removes a staging folder a crash left beside the program's folder.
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
    QString m_programDir;
};

} // namespace orvanta
