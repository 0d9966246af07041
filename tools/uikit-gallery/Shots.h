#pragma once

#include <QString>

namespace orvanta::gallery
{

// Saves every page in the light and the dark theme into `dir` as "<page>-light.png" and
// "<page>-dark.png" (grabbed from a shown window), each with "<page>-<theme>.json" listing the
// page's probes. Returns false with a message on the first failure.
bool saveShots(const QString& dir, QString* error);

} // namespace orvanta::gallery
