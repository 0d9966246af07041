#pragma once

#include "support/ChildProcess.h"

#include <QPoint>
#include <QtTest>

#include <functional>

namespace orvanta::test {

// Left-clicks at `at` (xdotool) until `seen` holds, three times at most: a click ripple lives
// 520 ms, which a busy machine can let pass before the screen is read.
inline bool clickUntil(const QPoint& at, const std::function<bool()>& seen)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        runProgram(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                                QStringLiteral("click"), QStringLiteral("1") });
        if (QTest::qWaitFor(seen, 3000))
            return true;
    }
    return false;
}

} // namespace orvanta::test
