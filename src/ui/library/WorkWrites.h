#pragma once

#include "ui/kit/RetriedWrites.h"

#include <QString>

namespace orvanta::libraryui
{

// The one queue of the works' own writes that the library and detail pages ask for (to the
// trash, back from it, purged, favourite): kept and tried again while the database is held by
// another program, asked about at quit. Made on first use, a child of the application. GUI
// thread only.
RetriedWrites& workWrites();

// The key of a work's place (in the library, in the trash, purged): the last wish for it stands.
QString workPlaceKey(int workId);
QString workFavouriteKey(int workId);

// Whether the row of `workId` (in the trash or not) may still be there: true also when the
// database could not be read, so that a refused write is kept rather than given up.
bool workRowMayBeThere(int workId);

// Whether another connection holds the database's write lock now (a backup, a sync tool, another
// program): a write refused just now waits for it. False when the lock is free, so a refusal
// came from something else (a read-only or damaged file, a full disk, a rule of the database).
bool databaseHeldByAnother();
// What a refused write comes to: Refused (kept) while another program holds the database, else
// Failed.
RetriedWrites::Result refusal();
// Why a write was Failed, in words: "（作品库没有接受这次写入，不是因为被占用：…）".
QString failedReason();

// The writes themselves, each Stored, Refused (kept), Gone (the row went) or Failed.
RetriedWrites::Result trashWorkNow(int workId);
RetriedWrites::Result restoreWorkNow(int workId);
RetriedWrites::Result purgeWorkNow(int workId);
RetriedWrites::Result setFavouriteNow(int workId, bool favourite);

} // namespace orvanta::libraryui
