// The "cut/" settings of a cut plan, read the same way for every caller.
#include "cut/CutPlanSettings.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "cut/CutPlanService.h"
#include "cut/RetakeDetector.h"

#include <algorithm>
#include <cmath>

namespace orvanta::services::cut
{

namespace
{

// A number held to [low, high]; what is not a finite number is the fallback.
double bounded(const std::optional<double>& value, double fallback, double low, double high)
{
    // The finite test comes first because std::clamp would pass a NaN through; an infinite value
    // also gives the fallback, not the nearer limit.
    if (!value || !std::isfinite(*value))
        return fallback;
    return std::clamp(*value, low, high);
}

// A missing key or text that is no number gives nullopt, which bounded turns into the default.
std::optional<double> numberSetting(const ConfigManager& config, const char* key)
{
    const QVariant value = config.value(QLatin1String(key));
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

} // namespace

QStringList splitWords(const QString& text)
{
    QStringList words;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = part.trimmed();
        // SkipEmptyParts leaves parts made of blanks, which are empty only after trimming: "um,
        // ,uh," gives "um" and "uh".
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

void applyCutPlanSettings(CutPlanService& service, const CutPlanChoices& choices)
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    service.silenceEnabled
        = choices.silenceEnabled.value_or(config.value(QStringLiteral("cut/silenceEnabled"), true).toBool());
    service.subtitleRulesEnabled = choices.subtitleRulesEnabled.value_or(
        config.value(QStringLiteral("cut/subtitleRulesEnabled"), true).toBool());
    const std::optional<double> thresholdDb
        = choices.thresholdDb ? choices.thresholdDb : numberSetting(config, "cut/silenceThresholdDb");
    // Turned into a double so that the caller's value and the stored one pass the same limits; a
    // choice of 10 ms becomes 50.
    const std::optional<double> minSilenceMs = choices.minSilenceMs
        ? std::optional<double>(double(*choices.minSilenceMs))
        : numberSetting(config, "cut/gapMinMs");
    service.silenceOptions.thresholdDb = bounded(thresholdDb, -45.0, -100.0, 0.0);
    service.silenceOptions.minSilenceMs = qint64(std::llround(bounded(minSilenceMs, 800, 50, 600000)));
    service.silenceOptions.longPauseMs
        = qint64(std::llround(bounded(numberSetting(config, "cut/pauseMinMs"), 5000, 200, 3600000)));
    // Fixed, not a setting: the silence detector gets it with its options, and finishWith passes
    // it to the refiner as the length of an envelope window.
    service.silenceOptions.windowMs = 50;
    service.subtitleOptions.fillerResidueMaxChars
        = int(std::lround(bounded(numberSetting(config, "cut/fillerResidueMaxChars"), 2, 0, 100)));
    service.subtitleOptions.fillers = splitWords(config.value(QStringLiteral("cut/fillerWords")).toString());
    service.subtitleOptions.ngTriggers = splitWords(config.value(QStringLiteral("cut/ngTriggers")).toString());
    // The service disposes of the detector it replaces, so a pointer from retakeDetector() should
    // not be kept across this call. During a run the new detector is refused, though the options
    // above are already written.
    service.setRetakeDetector(createRetakeDetectorFromConfig(&service));
}

} // namespace orvanta::services::cut
