#pragma once

#include <QString>

namespace orvanta::test
{

// A works library as a long-used program has it: `count` recordings added in one transaction to
// the database that the process-wide manager has open, each with a 960 × 540 JPEG thumbnail of
// its own in `thumbnailDir` (one picture encoded, copied for every work). The video paths lie
// in `thumbnailDir` too and do not exist. Returns false with the reason in `error`.
bool seedRecordingsWithThumbnails(const QString& thumbnailDir, int count, QString* error = nullptr);

} // namespace orvanta::test
