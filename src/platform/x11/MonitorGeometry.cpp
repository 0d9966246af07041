/*
 * Converts rectangles between physical and logical pixels by choosing one monitor and applying
 * that monitor's scale to the whole rectangle. Monitor corners have the same coordinates in both
 * systems, so only sizes and offsets from a corner are scaled. On the way to a capture,
 * logicalRectToMonitorRegion finds the monitor and region and applyLogicalRegion stores them in a
 * spec; captureLogicalRect goes the other way, from a spec to the rectangle shown in the UI.
 */
#include "platform/x11/MonitorGeometry.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace orvanta::platform {

namespace {

// Keeps the divisions by scale below from ever dividing by zero or a negative number.
double scaleOf(const MonitorInfo& m) { return m.scale > 0 ? m.scale : 1.0; }

// Nearest integer, halves away from zero.
int nearest(double x) { return int(std::round(x)); }

// QRect's right edge is left + width - 1, so width 0 puts right one below left, while a single
// pixel has right equal to left and is not empty.
bool rectEmpty(const QRect& r) { return r.right() < r.left() || r.bottom() < r.top(); }

QPoint centreOf(const QRect& r)
{
    // Summed in 64 bits because two large int edges could overflow. For left 0 and width 1920 the
    // right edge is 1919 and the centre 959.
    const qint64 cx = (qint64(r.left()) + r.right()) / 2;
    const qint64 cy = (qint64(r.top()) + r.bottom()) / 2;
    return QPoint(int(cx), int(cy));
}

bool contains(const QRect& r, const QPoint& p)
{
    // Both edges are inclusive, so adjoining monitors share no pixel: one 1920 wide at 0 ends at
    // 1919 and its neighbour starts at 1920.
    return !rectEmpty(r) && p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

}  // namespace

QRect monitorLogicalGeometry(const MonitorInfo& monitor)
{
    const double s = scaleOf(monitor);
    // A 2880x1800 monitor at scale 1.5 becomes 1920x1200. With its corner at 0 and a neighbour at
    // 2880, logical x from 1920 to 2879 lies on neither.
    return QRect(monitor.geometry.left(), monitor.geometry.top(), nearest(monitor.geometry.width() / s),
                 nearest(monitor.geometry.height() / s));
}

std::optional<QRect> logicalRectToMonitorRegion(const QRect& logicalRect, const QList<MonitorInfo>& monitors,
                                                int* monitorIndex, QString* error)
{
    auto fail = [error](const QString& text) -> std::optional<QRect> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (logicalRect.width() < 16 || logicalRect.height() < 16)
        return fail(QStringLiteral("rect 太小（宽高至少 16 逻辑像素）"));

    const MonitorInfo* chosen = nullptr;
    const QPoint centre = centreOf(logicalRect);
    // The first match in list order wins, should logical rectangles overlap.
    for (const MonitorInfo& m : monitors) {
        if (contains(monitorLogicalGeometry(m), centre)) {
            chosen = &m;
            break;
        }
    }
    if (!chosen) {
        // The centre can fall in a gap between logical monitors or off the desktop while part of
        // the rectangle is still on a monitor.
        for (const MonitorInfo& m : monitors) {
            if (monitorLogicalGeometry(m).intersects(logicalRect)) {
                chosen = &m;
                break;
            }
        }
    }
    if (!chosen)
        return fail(QStringLiteral("rect 不在任何显示器上"));

    const QRect logical = monitorLogicalGeometry(*chosen);
    const QRect part = logicalRect.intersected(logical);
    const double s = scaleOf(*chosen);
    // Offsets are taken from the monitor's corner before scaling: with the corner at 2880 and
    // scale 1.5, logical left 2980 gives (2980 - 2880) * 1.5 = 150.
    const int x = nearest((part.left() - logical.left()) * s);
    const int y = nearest((part.top() - logical.top()) * s);
    // Position and size are rounded separately and may together pass the edge by a pixel. On a
    // 2880-wide monitor at 1.5, offset 1 and width 1919 round to 2 and 2879; the cap makes the
    // width 2878.
    int w = std::min(nearest(part.width() * s), chosen->geometry.width() - x);
    int h = std::min(nearest(part.height() * s), chosen->geometry.height() - y);
    // Clearing the lowest bit rounds down to even, so the region cannot grow past the monitor: 153
    // becomes 152.
    w &= ~1;
    h &= ~1;
    // Checked again in physical pixels, since clipping or a scale below 1 can shrink a rectangle
    // that passed the first test.
    if (w <= 15 || h <= 15)
        return fail(QStringLiteral("rect 与显示器的交集太小"));
    if (monitorIndex)
        *monitorIndex = chosen->index;
    return QRect(x, y, w, h);
}

bool applyLogicalRegion(const QRect& logicalRect, const QList<MonitorInfo>& monitors, ScreenCaptureSpec* spec,
                        QString* error)
{
    if (!spec)
        return false;
    int index = -1;
    const std::optional<QRect> region = logicalRectToMonitorRegion(logicalRect, monitors, &index, error);
    if (!region)
        return false;
    // The conversion reports only the monitor's index, so its adapter and output are looked up
    // here; the spec is written only after the conversion has succeeded.
    for (const MonitorInfo& m : monitors) {
        if (m.index == index) {
            spec->adapterIndex = m.adapterIndex;
            spec->outputIndex = m.outputIndex;
            spec->monitorIndex = m.index;
            break;
        }
    }
    spec->region = *region;
    return true;
}

QRect physicalRectToLogical(const QRect& physicalRect, const QList<MonitorInfo>& monitors)
{
    const QPoint centre = centreOf(physicalRect);
    for (const MonitorInfo& m : monitors) {
        if (!contains(m.geometry, centre))
            continue;
        const double s = scaleOf(m);
        // Inverse of the region conversion: physical left 3030 on a monitor at 2880 with scale 1.5
        // gives 150 / 1.5 + 2880 = 2980.
        return QRect(nearest((physicalRect.left() - m.geometry.left()) / s + m.geometry.left()),
                     nearest((physicalRect.top() - m.geometry.top()) / s + m.geometry.top()),
                     nearest(physicalRect.width() / s), nearest(physicalRect.height() / s));
    }
    return physicalRect;
}

QRect captureLogicalRect(const ScreenCaptureSpec& spec, const QList<MonitorInfo>& monitors)
{
    // A followed window's region is in desktop coordinates, not relative to a monitor, so the
    // monitor has to be found from the rectangle itself.
    if (spec.windowHandle != 0)
        return physicalRectToLogical(spec.region, monitors);
    const MonitorInfo* monitor = nullptr;
    // An index that matches no monitor leaves the pointer null and ends in an empty rectangle; the
    // primary monitor stands in only for a negative index.
    if (spec.monitorIndex >= 0) {
        for (const MonitorInfo& m : monitors) {
            if (m.index == spec.monitorIndex) {
                monitor = &m;
                break;
            }
        }
    } else {
        for (const MonitorInfo& m : monitors) {
            if (m.primary) {
                monitor = &m;
                break;
            }
        }
        if (!monitor && !monitors.isEmpty())
            monitor = &monitors.first();
    }
    if (!monitor)
        return QRect();
    // The region is relative to the monitor, so the offset is scaled first and the unscaled corner
    // added after. An empty region means the whole monitor.
    if (!rectEmpty(spec.region) && !spec.region.isNull()) {
        const double s = scaleOf(*monitor);
        return QRect(nearest(spec.region.left() / s + monitor->geometry.left()),
                     nearest(spec.region.top() / s + monitor->geometry.top()), nearest(spec.region.width() / s),
                     nearest(spec.region.height() / s));
    }
    return monitorLogicalGeometry(*monitor);
}

QString describeMonitorsLogical(const QList<MonitorInfo>& monitors)
{
    QStringList parts;
    for (const MonitorInfo& m : monitors) {
        const QRect logical = monitorLogicalGeometry(m);
        const int percent = m.scale > 0 ? int(m.scale * 100 + 0.5) : 100;
        parts << QStringLiteral("%1%2(%3x%4@%5%)")
                     .arg(m.index)
                     .arg(m.primary ? QStringLiteral("*") : QString())
                     .arg(logical.width())
                     .arg(logical.height())
                     .arg(percent);
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace orvanta::platform
