#pragma once

#include <QString>

namespace orvanta
{

// The one-time start-up pass that tags older recordings made by AI clients: unless
// "library/aiTagBackfillV1" is set, reads the successful recording_start calls from
// `dataDir`/mcp-audit.db, tags the recordings whose file-name time falls in one of them and sets
// the key (also when the audit database is missing or unreadable). Returns how many were tagged.
// GUI thread, during start-up.
int runAiTagBackfillOnce(const QString& dataDir);

} // namespace orvanta
