/*
 * Turns the target object of a start request into the capture fields of a RecordingRequest, a
 * rectangle in logical pixels and an echo for the reply. One branch per mode looks the wanted
 * monitor, window or region up in the lists read during the call, and the first problem ends it
 * with a refusal that lists what is available where that helps. The outputs are filled along the
 * way, so they count only when no refusal comes back. Output size names are translated separately,
 * by a plain lookup.
 */
#include "mcp/tools/RecordingTarget.h"

#include "mcp/tools/McpRecordingSession.h"
#include "platform/x11/MonitorGeometry.h"
#include "recorder/RecordingFacade.h"

#include <QJsonValue>

#include <cmath>

namespace orvanta::mcp
{

namespace
{

// Caps how many window titles go into a refusal; further ones are dropped without a sign.
constexpr int kMaxListed = 15;

QString quotedTitles(const QList<McpWindowEntry>& windows)
{
    QStringList titles;
    for (qsizetype i = 0; i < windows.size() && i < kMaxListed; ++i)
        titles.append(QStringLiteral("「%1」").arg(windows.at(i).title));
    return titles.join(QStringLiteral("、"));
}

// A JSON number with no fractional part, as an int.
std::optional<int> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The bound keeps the cast below within the range of int: 100.0 passes as 100, while 100.5 and
    // 2e9 are refused.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e9)
        return std::nullopt;
    return int(d);
}

ToolReply refuse(ErrorCode code, const QString& text)
{
    return ToolReply::failure(code, text);
}

} // namespace

std::optional<QSize> outputSizeFor(const QString& key)
{
    if (key.isEmpty() || key == QLatin1String("1080p"))
        return QSize(1920, 1080);
    if (key == QLatin1String("720p"))
        return QSize(1280, 720);
    if (key == QLatin1String("1440p"))
        return QSize(2560, 1440);
    if (key == QLatin1String("2160p"))
        return QSize(3840, 2160);
    // A QSize of -1 by -1 is not valid in Qt's sense, yet it is a value, so callers can tell it
    // from the empty result for an unknown name.
    if (key == QLatin1String("source"))
        return QSize(-1, -1);
    return std::nullopt;
}

// The caller passes captureRect in as null: where the place on screen can't be found it is left
// untouched, and null then means unknown.
std::optional<ToolReply> resolveRecordingTarget(const McpRecordingSession& session, const QJsonObject& target,
    services::RecordingRequest* request, QRect* captureRect, QJsonObject* echo)
{
    using Mode = services::RecordingRequest::Mode;
    const RecordingToolDeps& deps = session.deps();
    // Read once, so that the lookup, the conversions and the refusal texts of one call all work on
    // the same list.
    const QList<platform::MonitorInfo> monitors
        = deps.facade ? deps.facade->enumerateMonitors() : QList<platform::MonitorInfo>();
    const QJsonValue modeValue = target.value(QStringLiteral("mode"));
    // A missing mode or one that is not a string counts as "full"; an unknown string, even an
    // empty one, reaches the refusal at the end.
    const QString mode = modeValue.isString() ? modeValue.toString() : QStringLiteral("full");
    echo->insert(QStringLiteral("mode"), mode);

    if (mode == QLatin1String("full")) {
        if (target.contains(QStringLiteral("monitor"))) {
            // A value that is not a whole number becomes -1 and is looked up like any other id.
            const int id = target.value(QStringLiteral("monitor")).toInt(-1);
            for (const platform::MonitorInfo& m : monitors) {
                if (m.index == id) {
                    request->mode = Mode::Monitor;
                    request->monitorIndex = id;
                    *captureRect = platform::monitorLogicalGeometry(m);
                    echo->insert(QStringLiteral("monitor"), id);
                    return std::nullopt;
                }
            }
            return refuse(ErrorCode::Invalid,
                QStringLiteral("没有显示器 %1。可用：%2（逻辑像素，* = 主屏）")
                    .arg(id)
                    .arg(platform::describeMonitorsLogical(monitors)));
        }
        // With no monitor named, the request's monitorIndex keeps the caller's value. The
        // rectangle is that of the primary monitor, else of the first one, and stays null when the
        // list is empty.
        request->mode = Mode::FullScreen;
        for (const platform::MonitorInfo& m : monitors) {
            if (m.primary) {
                *captureRect = platform::monitorLogicalGeometry(m);
                return std::nullopt;
            }
        }
        if (!monitors.isEmpty())
            *captureRect = platform::monitorLogicalGeometry(monitors.first());
        return std::nullopt;
    }

    if (mode == QLatin1String("window")) {
        const QString title = target.value(QStringLiteral("window_title")).toString().trimmed();
        if (title.isEmpty())
            return refuse(ErrorCode::Invalid, QStringLiteral("mode=window 需要 window_title"));
        const QList<McpWindowEntry> windows = deps.listWindows ? deps.listWindows() : QList<McpWindowEntry>();
        QList<McpWindowEntry> matches;
        // An exact title wins over partial ones. With windows "Notes" and "Notes - draft", "Notes"
        // picks the first, while "notes" has no exact match, fits both in the second pass and is
        // refused as ambiguous.
        for (const McpWindowEntry& w : windows) {
            if (w.title == title)
                matches.append(w);
        }
        if (matches.isEmpty()) {
            for (const McpWindowEntry& w : windows) {
                if (w.title.contains(title, Qt::CaseInsensitive))
                    matches.append(w);
            }
        }
        if (matches.isEmpty())
            return refuse(ErrorCode::NotFound,
                QStringLiteral("没有标题含「%1」的窗口。当前可录制的窗口：%2").arg(title, quotedTitles(windows)));
        // Also reached when several windows share exactly the same title.
        if (matches.size() > 1)
            return refuse(ErrorCode::Invalid,
                QStringLiteral("有 %1 个窗口匹配「%2」，请传完整标题：%3")
                    .arg(matches.size())
                    .arg(title, quotedTitles(matches)));
        const McpWindowEntry& match = matches.first();
        request->mode = Mode::Window;
        request->windowHandle = match.id;
        // The rectangle is optional here: without it the request is still valid, as the window id
        // alone selects the source.
        if (deps.windowRect) {
            if (const std::optional<QRect> rect = deps.windowRect(match.id))
                *captureRect = platform::physicalRectToLogical(*rect, monitors);
        }
        // Echoes the window's full title, which may be longer than the fragment the client sent.
        echo->insert(QStringLiteral("window_title"), match.title);
        return std::nullopt;
    }

    if (mode == QLatin1String("region")) {
        const QJsonObject rect = target.value(QStringLiteral("rect")).toObject();
        // A fractional coordinate is refused like a missing one rather than read as 0.
        const std::optional<int> x = wholeNumber(rect.value(QStringLiteral("x")));
        const std::optional<int> y = wholeNumber(rect.value(QStringLiteral("y")));
        const std::optional<int> w = wholeNumber(rect.value(QStringLiteral("w")));
        const std::optional<int> h = wholeNumber(rect.value(QStringLiteral("h")));
        if (!x || !y || !w || !h)
            return refuse(ErrorCode::Invalid,
                QStringLiteral("mode=region 需要 rect{x,y,w,h}（逻辑像素，与 Tamsel 截图坐标同口径）"));
        const QRect logical(*x, *y, *w, *h);
        int monitorId = -1;
        QString error;
        const std::optional<QRect> region = platform::logicalRectToMonitorRegion(logical, monitors, &monitorId, &error);
        if (!region)
            return refuse(ErrorCode::Invalid,
                error + QStringLiteral("。显示器（逻辑像素）：") + platform::describeMonitorsLogical(monitors));
        request->mode = Mode::Region;
        request->region = *region;
        request->monitorIndex = monitorId;
        // The rectangle is cut to the chosen monitor. On a monitor of 1920x1080 at 0,0, x=1800
        // with w=300 keeps the columns 1800 to 1919.
        QRect clipped = logical;
        for (const platform::MonitorInfo& m : monitors) {
            if (m.index == monitorId) {
                clipped = logical.intersected(platform::monitorLogicalGeometry(m));
                break;
            }
        }
        *captureRect = clipped;
        // QRect's right() and bottom() are the last pixel inside, hence the + 1: 1919 - 1800 + 1
        // gives a width of 120. The client thus learns the area after the cut, not the one it
        // asked for.
        echo->insert(QStringLiteral("rect"),
            QJsonObject { { QStringLiteral("x"), clipped.left() }, { QStringLiteral("y"), clipped.top() },
                { QStringLiteral("w"), clipped.right() - clipped.left() + 1 },
                { QStringLiteral("h"), clipped.bottom() - clipped.top() + 1 } });
        echo->insert(QStringLiteral("monitor"), monitorId);
        return std::nullopt;
    }

    return refuse(
        ErrorCode::Invalid, QStringLiteral("target.mode 只能是 full / window / region，收到「%1」").arg(mode));
}

} // namespace orvanta::mcp
