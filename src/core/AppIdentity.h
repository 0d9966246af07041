#pragma once

#include <QString>

namespace orvanta {

// The rules both programs share to recognise a development build and to find the data folder.

// True when `path` (backslashes read as "/") contains, ignoring case, "/build/",
// "/build-release/", "/cmake-build-" or "/out/".
bool looksLikeDevBuildPath(const QString& path);

// Sets ORVANTA_DEV to "1" when it is empty and `executablePath` looks like a development build.
// Returns whether the process is in development mode afterwards (ORVANTA_DEV non-empty).
bool applyDevelopmentModeRule(const QString& executablePath);

// ORVANTA_DEV non-empty.
bool isDevelopmentMode();

// "Orvanta" or "Orvanta-Dev".
QString applicationNameFor(bool developmentMode);

// The version of this build, the same in both programs, VERSION and the release archive's name.
QString programVersion();

// The organisation both programs put their data under.
inline constexpr char kOrganisationName[] = "NorvQt";

// Sets the organisation and application names of QCoreApplication for the current mode,
// so QStandardPaths::AppDataLocation resolves to the shared data folder.
void applyApplicationIdentity(bool developmentMode);

// The per-user data folder: QStandardPaths::AppDataLocation for the identity set by
// applyApplicationIdentity (~/.local/share/NorvQt/Orvanta[-Dev]). Computed on every call.
QString sharedDataPath();

// Creates `path` (and missing parents, each 0700 from its first mkdir) and makes it private: after following links it must be
// a folder owned by this user, and it ends up 0700. When it had another mode, `previousMode`
// (when given) receives that mode, else -1. False with the reason in `error` when the folder
// cannot be made, belongs to someone else or cannot be restricted: nothing may be written
// there then.
bool ensurePrivateDir(const QString& path, QString* error = nullptr, int* previousMode = nullptr);

} // namespace orvanta
