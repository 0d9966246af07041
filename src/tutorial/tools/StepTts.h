#pragma once

#include "tutorial/tools/TutorialToolKit.h"

namespace orvanta::mcp::tutorialtools
{

// SHA-256 (64 lower-case hex) of "v1|wav24000|<voice>|<speed>|<pitch>|<trimmed text>", speed
// and pitch with three decimals: the identity of a voice file ("voice/<first 16>.wav").
QString ttsCacheKey(const QString& text, const QString& voice, double speed, double pitch);

} // namespace orvanta::mcp::tutorialtools
