#pragma once

#include <QString>

namespace orvanta {

// The folder new recordings go to: the setting "storage/outputDir", trimmed, with a leading "~/"
// read as the home folder; when it is empty, the movies folder + "/Orvanta" (or "/Orvanta-Dev" in
// development mode). Computed on every call, creates nothing. GUI thread (it reads the settings).
QString recordingsFolder();

// A typed folder with a leading "~" or "~/" turned into the home folder ("/" separators, not
// cleaned further). Other texts come back unchanged.
QString expandHomeFolder(const QString& typed);

// The movies folder + "/Orvanta" (or "/Orvanta-Dev" in development mode).
QString defaultRecordingsFolder();

} // namespace orvanta
