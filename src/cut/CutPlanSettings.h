#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvanta::services::cut
{

class CutPlanService;

// The parts of a comma-separated setting, trimmed, without empty ones; only the ASCII comma splits.
QStringList splitWords(const QString& text);

// What a caller of a plan puts in place of the "cut/" settings; what it leaves empty is read from them.
struct CutPlanChoices {
    std::optional<bool> silenceEnabled; // "cut/silenceEnabled"
    std::optional<bool> subtitleRulesEnabled; // "cut/subtitleRulesEnabled"
    std::optional<double> thresholdDb; // "cut/silenceThresholdDb"
    std::optional<qint64> minSilenceMs; // "cut/gapMinMs"
};

// Writes the "cut/" settings, with the caller's choices over them, into the options of the
// service's next plan and gives it the retake detector the settings ask for. A value that is
// not a finite number reads as its default; one out of its range is held to the range.
void applyCutPlanSettings(CutPlanService& service, const CutPlanChoices& choices = {});

} // namespace orvanta::services::cut
