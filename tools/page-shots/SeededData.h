#pragma once

#include <QString>

namespace orvanta::pageshots {

// Creates the data folder of the temporary HOME with what the pages show: a thumbnail under a
// folder whose name has a space and parentheses ("thumbs/a b (c)/work-12.png"). Returns the
// folder, or an empty string with the reason in `error`.
QString seedDataFolder(QString* error);

// The seeded thumbnail of recent work `id` (12 and 13 exist).
QString seededThumbnail(const QString& dataDir, int id);

} // namespace orvanta::pageshots
