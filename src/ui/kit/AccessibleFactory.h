#pragma once

class QObject;

namespace orvanta
{

// Lets the accessibility factories have `object` once it is built. While a screen reader
// listens, Qt asks for a widget's interface already while its base classes are being built (a
// text, a model or a frame set there sends an accessibility event); the factories then see only
// the base class, and the default interface Qt makes is kept for the object's whole life. A
// widget whose interface comes from a factory calls this at the end of its constructor: it drops
// whatever interface exists, so the next ask goes through the factories again. GUI thread only.
void dropEarlyAccessible(QObject* object);

} // namespace orvanta
