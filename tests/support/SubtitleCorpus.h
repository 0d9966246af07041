#pragma once

#include <QString>

namespace orvanta::test
{

// Writes `files` SRT files "0.srt", "1.srt", … of about `bytesPerFile` each into `dir` (made
// when missing): timed sentences of characters drawn by a seeded generator from 3000 Han
// characters, so that hardly a run of characters repeats and the style analysis has real work.
// False when a file cannot be written.
bool writeVariedSubtitles(const QString& dir, int files, qint64 bytesPerFile);

} // namespace orvanta::test
