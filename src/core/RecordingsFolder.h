#pragma once

#include <QString>

namespace orvanta {

// The folder new recordings go to: the setting "storage/outputDir", trimmed; when it is empty,
// the movies folder + "/Orvanta" (or "/Orvanta-Dev" in development mode). Computed on every call,
// creates nothing. GUI thread (it reads the settings).
QString recordingsFolder();

// The movies folder + "/Orvanta" (or "/Orvanta-Dev" in development mode).
QString defaultRecordingsFolder();

} // namespace orvanta
