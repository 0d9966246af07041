#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QWidget>
#include <QtTest>

// The countdown and the region selector take a picture of the screen on a pool thread before
// they show when no compositing manager runs, so they appear a moment after they were asked to.
// GUI thread only.
namespace orvanta::test {

// Waits until `widget` is shown and its window exposed; false when that did not happen within
// `timeoutMs` or the widget went away.
inline bool waitShownAndExposed(QWidget* widget, int timeoutMs = 30000)
{
    const QPointer<QWidget> guard(widget);
    const QDeadlineTimer deadline(timeoutMs);
    if (!QTest::qWaitFor([&guard] { return !guard || guard->isVisible(); }, timeoutMs) || !guard)
        return false;
    return QTest::qWaitForWindowExposed(guard.data(), int(qMax<qint64>(1, deadline.remainingTime())));
}

} // namespace orvanta::test
