#pragma once

#include "database/AlignmentFinding.h"

#include <QList>
#include <QString>

namespace orvanta
{

// The rich text of the alignment report card: the counts of missed, wrong and out-of-order points
// against the outline file, the high-risk count and the first three findings. Every text from
// the database is HTML-escaped. Colours from the current palette. Empty without findings.
QString alignmentReportHtml(const QList<database::AlignmentFinding>& findings, const QString& scriptPath);

} // namespace orvanta
