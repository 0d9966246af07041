/*
 * Tries a fixed list of spots in order of preference and returns the first that passes one shared
 * test, accepted(): wholly on the screen and clear of the enlarged capture. Candidates may
 * therefore be computed without checking that they fit.
 */
#include "OverlayPlacement.h"

#include <QtGlobal>

namespace orvanta::overlayplacement {

namespace {

    // Midpoint of two inclusive edges, truncated towards zero; 64-bit so that edges near the
    // ends of int cannot overflow.
    int mid(int a, int b)
    {
        return int((qint64(a) + qint64(b)) / 2);
    }

    // With an empty range `low` wins, as qBound needs ordered bounds; accepted() then rejects a
    // spot that does not fit.
    int clampInto(int value, int low, int high)
    {
        return high > low ? qBound(low, value, high) : low;
    }

    QPoint topCentre(const QRect& screen, const QSize& size)
    {
        return { mid(screen.left(), screen.right()) - size.width() / 2, screen.top() + 8 };
    }

} // namespace

std::optional<QPoint> placeOutside(const QSize& size, const QRect& capture, const QList<QRect>& screens)
{
    if (!capture.isValid() || size.width() <= 0 || size.height() <= 0 || screens.isEmpty())
        return std::nullopt;
    const QRect guard = capture.adjusted(-4, -4, 4, 4);
    const auto accepted = [&](const QPoint& p, const QRect& screen) {
        const QRect window(p, size);
        return screen.contains(window) && !window.intersects(guard);
    };

    const QPoint centre(mid(capture.left(), capture.right()), mid(capture.top(), capture.bottom()));
    const QRect* home = nullptr;
    for (const QRect& s : screens) {
        if (s.contains(centre)) {
            home = &s;
            break;
        }
    }
    if (!home) {
        for (const QRect& s : screens) {
            if (s.intersects(capture)) {
                home = &s;
                break;
            }
        }
    }
    if (!home) {
        // The capture touches no screen, so there is no side to prefer.
        for (const QRect& s : screens) {
            if (accepted(topCentre(s, size), s))
                return topCentre(s, size);
        }
        return std::nullopt;
    }

    const QRect& s = *home;
    const int w = size.width();
    const int h = size.height();
    const int minX = s.left() + 8;
    // right() is the last pixel inside: for a screen from 0 to 1919 and a width of 400 this gives
    // 1512, the window ends at 1911 and 8 pixels stay free.
    const int maxX = s.right() - w - 7;
    const int minY = s.top() + 8;
    const int maxY = s.bottom() - h - 7;
    const int ux = clampInto(centre.x() - w / 2, minX, maxX);
    const int uy = clampInto(centre.y() - h / 2, minY, maxY);
    const QPoint candidates[] = {
        { ux, capture.top() - h - 8 },  // above
        { ux, capture.bottom() + 9 },   // below
        { capture.right() + 9, uy },    // right
        { capture.left() - w - 8, uy }, // left
        { minX, minY },
        { maxX, minY },
        { minX, maxY },
        { maxX, maxY },
    };
    for (const QPoint& p : candidates) {
        if (accepted(p, s))
            return p;
    }
    for (const QRect& q : screens) {
        if (q == s)
            continue;
        if (accepted(topCentre(q, size), q))
            return topCentre(q, size);
    }
    return std::nullopt;
}

} // namespace orvanta::overlayplacement
