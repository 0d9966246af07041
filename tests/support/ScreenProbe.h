#pragma once

#include "support/ChildProcess.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QtTest>

// What the X tests read off the screen, and the plain windows they put under what they test.
// GUI thread only.
namespace orvanta::test {

// The screen as the X server shows it inside `r` (every window, composited or not).
inline QImage grabRoot(const QRect& r)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

inline QColor rootPixel(const QPoint& p) { return grabRoot(QRect(p, QSize(1, 1))).pixelColor(0, 0); }

// Each channel of `a` lies within `tolerance` of `b`'s.
inline bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of `shot` lie within `tolerance` of `colour` in every channel.
inline int countColour(const QImage& shot, const QColor& colour, int tolerance)
{
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += near(shot.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// A terminal of one flat colour: text, cursor and background alike, no border.
inline void startFlatTerminal(QProcess& p, const QString& title, const QColor& colour, const QStringList& more)
{
    const QString c = colour.name();
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("xterm"),
        QStringList { QStringLiteral("-bw"), QStringLiteral("0"), QStringLiteral("-b"), QStringLiteral("0"),
            QStringLiteral("-bg"), c, QStringLiteral("-fg"), c, QStringLiteral("-cr"), c, QStringLiteral("-T"), title }
            + more + QStringList { QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("600") });
}

// The id of the first window titled exactly `title`, waiting for it to be mapped.
inline QString windowOf(const QString& title)
{
    return runProgram(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^%1$").arg(title) })
        .section(QLatin1Char('\n'), 0, 0);
}

// Waits until the window manager lists window `id` (as xdotool prints it) among its clients and
// the window is viewable: xdotool finds a window as soon as it exists, and the capture's window
// list (from _NET_CLIENT_LIST) leaves it out until the window manager has taken it.
inline bool waitUntilManaged(const QString& id, int timeoutMs)
{
    const QRegularExpression listed(QStringLiteral("\\b0x%1\\b").arg(QString::number(id.toULongLong(), 16)));
    return QTest::qWaitFor(
        [&] {
            return runProgram(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST") })
                       .contains(listed)
                && runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id }).contains(QLatin1String("IsViewable"));
        },
        timeoutMs);
}

// Starts openbox in `p` and waits until it manages the screen; false if it never does.
inline bool startOpenbox(QProcess& p, int timeoutMs)
{
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    if (!p.waitForStarted(10000))
        return false;
    return QTest::qWaitFor(
        [] {
            return runProgram(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") })
                .contains(QLatin1String("window id"));
        },
        timeoutMs);
}

// The pixels of a grab outside one rectangle, sorted by whether they are exactly one of two
// colours: a window's transparent margins show what lies beneath and nothing else.
struct ShowThrough {
    int first = 0;
    int second = 0;
    QStringList wrong; // the first ten others, "(x,y) #rrggbb" in screen coordinates
};

inline ShowThrough showThrough(const QImage& shot, const QPoint& origin, const QRect& skip, const QColor& first,
    const QColor& second)
{
    ShowThrough seen;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QPoint p = origin + QPoint(x, y);
            if (skip.contains(p))
                continue;
            const QColor c = shot.pixelColor(x, y);
            if (c.rgb() == first.rgb())
                ++seen.first;
            else if (c.rgb() == second.rgb())
                ++seen.second;
            else if (seen.wrong.size() < 10)
                seen.wrong << QStringLiteral("(%1,%2) %3").arg(p.x()).arg(p.y()).arg(c.name());
        }
    }
    return seen;
}

} // namespace orvanta::test
