#pragma once

#include "ui/main/home/HomeTypes.h"

#include <QList>
#include <QSet>

namespace orvanta {

// The `wanted` newest recordings in the library that are not tutorial takes, newest first, as
// home-page cards. Rows are read in growing batches until enough are found or the table runs
// out, so many recent takes never crowd older works off the home page. A recording without a
// title shows its file name without the last suffix; a card is new when `newWorkIds` holds its id.
// Reads on the calling thread's connection.
QList<RecentWork> collectRecentWorks(int wanted, const QSet<int>& newWorkIds = {});

} // namespace orvanta
