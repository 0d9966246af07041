#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What a writer or a removal cut short by a quit, a kill or a power cut leaves behind, found and
// finished at the next start: the atomic writer's temporaries (".<name>.tmp-<hex>") and trees
// left under their purging name (".purging_<name>_<ms>"). Only these names are touched, only
// regular files and real folders, never through a link and never on another mount.

namespace orvanta::fs
{

// A name the atomic writer gives its temporary file: "." + the target's name + ".tmp-" + hex.
bool isWriterTemporaryName(const QString& name);
// A name a tree removal gives the folder it empties: ".purging_<name>_<ms>"; `*ms` gets the time
// the removal began (milliseconds since the epoch).
bool isPurgingName(const QString& name, qint64* ms = nullptr);

struct LeftoverPlace {
    QString folder; // looked in, and in its sub-folders down to `depth` levels
    int depth = 0;
    // Writer temporaries last modified before this are dead writes; younger ones may be a live
    // write of another program on the same folder and stay.
    QDateTime writtenBefore;
};

struct LeftoverSweep {
    int temporaries = 0; // writer temporaries removed
    int trees = 0; // purging trees finished
    QStringList failures; // what stays, each naming the path that holds it
};

// Removes, in every place, the stale writer temporaries, and finishes the purging trees whose
// removal began before `purgedBeforeMs` (a tree that cannot be wholly deleted stays under its
// purging name, and its failure names it). Work folders of running jobs (".compose-*",
// ".orvanta-export-*", "orvanta-asr-*") are not entered: their own sweeps judge them.
// Synchronous; any thread; no logging.
LeftoverSweep sweepLeftovers(const QList<LeftoverPlace>& places, qint64 purgedBeforeMs);

// When this process began (close enough: when its first static was made), in milliseconds since
// the epoch. Purging trees named with an earlier time were left by an earlier run.
qint64 processStartMs();

// Finishes the purging trees directly in `folder` whose removal began before this process and
// whose own name starts with `namePrefix` (".purging_" + `namePrefix`…): a work folder's removal
// that a kill cut short. Returns how many went; what stays is added to `failures`, each naming
// the path that holds it. Synchronous; any thread; no logging.
int finishPurgingTrees(const QString& folder, const QString& namePrefix, QStringList* failures);

// The start-up sweep over the folders the program writes in: the data folder (this instance
// alone writes there: temporaries written since this process began are its own live writes and
// stay), the recordings folder and its "tutorials" (which another instance may share:
// temporaries younger than an hour stay). On the thread pool; what it did and what stays
// go to `log` there (a line, and whether it is a warning).
using LeftoverLog = std::function<void(const QString& line, bool warning)>;
void sweepLeftoversAtStart(const QString& dataFolder, const QString& recordingsFolder, LeftoverLog log);

} // namespace orvanta::fs
