#pragma once

#include <QString>

namespace orvanta::fs
{

// Creates the folder `path` and every missing folder above it, each made with `mode` from its
// first mkdir (0700: the program's own folders are never open to others, not even for a moment).
// Folders already there are left as they are; a link to a folder counts as one. False with the
// reason in `error` ("无法创建文件夹 %1（%2）", %2 in Chinese) when a level cannot be made or
// is not a folder. Any thread.
bool makeFolders(const QString& path, int mode = 0700, QString* error = nullptr);

} // namespace orvanta::fs
