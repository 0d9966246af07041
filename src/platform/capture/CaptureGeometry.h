#pragma once

#include <QRect>
#include <QSize>

namespace orvanta::platform {

// Pure rectangle rules of the two capture back-ends. Safe on any thread.

// Shared-memory back-end: the part of `output` (desktop coordinates) that a capture `region`
// (relative to the output's top-left corner) selects. An invalid region, one equal to the whole
// output, or one that leaves nothing of the output selects the whole output; otherwise the
// region is cut to the output (its visible part, as the plain back-end takes it).
QRect shmSourceRect(const QRect& region, const QRect& output);

// Plain GetImage back-end: a valid region moved by the output's top-left corner and intersected
// with the output; an invalid region gives the whole output. The result may be empty, in which
// case nothing is captured.
QRect plainSourceRect(const QRect& region, const QRect& output);

}  // namespace orvanta::platform
