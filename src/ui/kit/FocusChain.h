#pragma once

class QWidget;

namespace orvanta
{

// Puts every widget of `subtree` (itself included) that Tab stops at, in their order, into the Tab order right
// after `anchor`: a part made after its surroundings (a tab's content, a panel added later) is
// reached where it is shown, not after everything made before it. GUI thread only.
void placeInTabOrder(QWidget* anchor, QWidget* subtree);

} // namespace orvanta
