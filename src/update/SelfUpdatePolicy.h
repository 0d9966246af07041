#pragma once

#include <QString>

namespace orvanta
{

// What decides whether the program may update itself.
struct SelfUpdateInputs {
    bool developmentMode = false;
    bool hasManifestUrl = false;
    bool hasPublicKey = false;
    QString programDir; // with links resolved
    bool ownedByUser = false; // the folder belongs to the running user
    bool folderWritable = false;
    bool parentWritable = false;
};

// Only a per-user install updates itself: development mode off, a manifest URL and a public
// key built in, and a folder outside /usr that the user owns and can write together with its
// parent. A distribution package is updated by the system's package manager.
bool selfUpdateEnabled(const SelfUpdateInputs& inputs);

// Where selfUpdateEnabled is false: why, and how to update by hand instead. Empty otherwise.
QString manualUpdateHint(const SelfUpdateInputs& inputs);

// The folder facts of `programDir` for the running user.
SelfUpdateInputs inspectProgramDir(const QString& programDir);

} // namespace orvanta
