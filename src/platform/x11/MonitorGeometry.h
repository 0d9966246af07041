#pragma once

#include "platform/capture/IScreenCapture.h"

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace orvanta::platform {

// Conversions between physical pixels (monitors and capture regions) and logical pixels (the
// Qt UI, the region picker, the recording tools). Pure: no state, no system calls, any thread.
// A monitor's logical geometry keeps its physical top-left corner and divides its size by its
// scale (1 when the scale is not above 0); conversions round halves away from zero.

QRect monitorLogicalGeometry(const MonitorInfo& monitor);

// The physical region, relative to the chosen monitor's top-left corner, that a logical
// rectangle covers: the monitor containing the rectangle's centre (else the first it overlaps),
// clipped to it, width and height made even. Fails (nothing returned, `error` set, `monitorIndex`
// untouched) with "rect 太小（宽高至少 16 逻辑像素）", "rect 不在任何显示器上" or
// "rect 与显示器的交集太小".
std::optional<QRect> logicalRectToMonitorRegion(const QRect& logicalRect, const QList<MonitorInfo>& monitors,
                                                int* monitorIndex = nullptr, QString* error = nullptr);

// Points `spec` at the monitor and physical region of a logical rectangle; false (spec
// unchanged) when the capture spec is null or the conversion fails.
bool applyLogicalRegion(const QRect& logicalRect, const QList<MonitorInfo>& monitors, ScreenCaptureSpec* spec,
                        QString* error = nullptr);

// A physical desktop rectangle in logical coordinates of the monitor containing its centre;
// unchanged when no monitor contains it.
QRect physicalRectToLogical(const QRect& physicalRect, const QList<MonitorInfo>& monitors);

// The logical rectangle a spec captures: a followed window's region, the capture spec's region on its
// monitor, or the whole monitor (primary, else first, when the capture spec names none). Empty when
// the monitor is unknown.
QRect captureLogicalRect(const ScreenCaptureSpec& spec, const QList<MonitorInfo>& monitors);

// "0*(1920x1200@150%), 1(1920x1080@100%)": index, "*" for the primary, logical size, scale.
QString describeMonitorsLogical(const QList<MonitorInfo>& monitors);

}  // namespace orvanta::platform
