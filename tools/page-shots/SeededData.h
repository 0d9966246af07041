#pragma once

#include "database/CutDecision.h"

#include <QColor>
#include <QList>
#include <QString>

namespace orvanta::pageshots {

// Creates the data folder of the temporary HOME with what the pages show: a thumbnail under a
// folder whose name has a space and parentheses ("thumbs/a b (c)/work-12.png"). Returns the
// folder, or an empty string with the reason in `error`.
QString seedDataFolder(QString* error);

// The seeded thumbnail of recent work `id` (12 and 13 exist).
QString seededThumbnail(const QString& dataDir, int id);

// Points the database at a fresh file "<root>/<state>.db" of its own for one state.
bool openStateDatabase(const QString& root, const QString& state);

// A work for the library and window pictures: a video file of 1 MiB (its content does not matter
// to the pages) and a 960 × 540 thumbnail in its own colour under "<root>/thumbs". Returns the
// stored recording's id, 0 when something could not be written.
int seedLibraryWork(const QString& root, const QString& videoPath, const QString& title, const QColor& colour,
                    qint64 durationMs, const QString& captureMode = QString(), const QString& tags = QString());

// A cut plan over `durationMs` as the planner writes it: one cut of each kind (silence, pause,
// NG, filler, stutter, manual), some accepted, some not, with the kept spans between them; the
// cuts that would end after the duration are left out.
QList<database::CutDecision::Item> seededCutPlan(qint64 durationMs);

} // namespace orvanta::pageshots
