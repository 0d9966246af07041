#pragma once

#include "tutorial/tools/TutorialToolKit.h"

namespace orvanta::mcp::tutorialtools
{

// step_tts voices a tutorial's steps one after another, each step's file work a job of the
// tutorial's order; a call takes at most 20000 characters and 50 requests (else it sends none)
// and stops after its time budget (120 s unless the host sets one), saying so in
// "stopped_reason".

// SHA-256 (64 lower-case hex) of "v1|wav24000|<voice>|<speed>|<pitch>|<trimmed text>", speed
// and pitch with three decimals: the identity of a voice file ("voice/<first 16>.wav").
QString ttsCacheKey(const QString& text, const QString& voice, double speed, double pitch);

} // namespace orvanta::mcp::tutorialtools
