// The start road's choice of what to record: the window picker and the region selector, and the
// logical rectangle the overlays are placed over.
#include "ui/main/MainWindow.h"
#include "ui/main/CaptureOverlays.h"
#include "ui/main/StatusStrip.h"

#include "core/Logger.h"
#include "platform/x11/MonitorGeometry.h"
#include "platform/x11/X11Windows.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "ui/overlays/RegionSelectorOverlay.h"
#include "ui/overlays/WindowPickerDialog.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvanta {

namespace {

// Settles what a start will record and where its overlays go, then goes on to the countdown.
// launchRecordingFlow takes one of three roads: the window picker, the region selector, or the
// source already in the spec. Each road that succeeds sets captureRect before it calls
// beginCountdownThenStart, and each one that is cancelled or fails calls releaseUserReservation
// first. spec.screen.region is in physical pixels while captureRect is logical, so the two must
// not be swapped; the facade's monitor list is what converts between them.
const char* const kPickAmber = "#FBBF24";

// Both edges belong to the rectangle: a 1x1 area has left equal to right and passes, while a
// default QRect, from (0,0) to (-1,-1), fails and so counts as no region.
bool isValidRect(const QRect& r) { return r.left() <= r.right() && r.top() <= r.bottom(); }

} // namespace

// The window choice is tested first, so with both flags set the region selector does not open. The
// spec is a copy: the overlay choices written into it do not reach the caller's.
void MainWindow::launchRecordingFlow(services::RecordingSpec spec, int countdownSeconds, bool pickRegion, bool pickWindow)
{
    spec.showCameraPip = overlays->wantsCamera();
    spec.showKeystrokes = overlays->wantsKeystrokes();
    if (pickWindow) {
        pickWindowThenStart(spec, countdownSeconds);
        return;
    }
    if (pickRegion) {
        pickRegionThenStart(spec, countdownSeconds);
        return;
    }
    captureRect = keystrokeRectForSpec(spec);
    beginCountdownThenStart(spec, countdownSeconds);
}

void MainWindow::pickWindowThenStart(services::RecordingSpec spec, int countdownSeconds)
{
    // A handle already in the spec skips the dialog and is recorded as it stands.
    if (spec.screen.windowHandle == 0) {
        WindowPickerDialog picker(this);
        // May wait: the user's own start asks which window to record; no recording runs yet (the start holds the recorder).
        if (picker.exec() != QDialog::Accepted || picker.selectedHandle() == 0) {
            // An accepted dialog with handle 0 ends here as well, since there is no window to
            // record.
            releaseUserReservation();
            strip->setState(tr("● 已取消窗口选择"), QLatin1String(kPickAmber));
            return;
        }
        spec.screen.windowHandle = picker.selectedHandle();
    }
    const quint64 handle = spec.screen.windowHandle;
    // The rectangle goes into the spec unchanged and into captureRect converted to logical
    // coordinates. Without a facade there is no monitor list, and captureRect takes the physical
    // values.
    if (const std::optional<QRect> rect = platform::nativeWindowRect(handle)) {
        spec.screen.region = *rect;
        captureRect = facade ? platform::physicalRectToLogical(*rect, facade->enumerateMonitors()) : *rect;
    } else {
        // A window without a readable rectangle: the overlays go where the recording settings point, else
        // onto the primary screen, never onto the previous recording's area.
        captureRect = keystrokeRectForSpec(spec);
    }
    // QRect's right and bottom are inclusive, hence the + 1 in the log: left 100 and right 899
    // give 800 pixels.
    const QRect& region = spec.screen.region;
    logInfo(QStringLiteral("MainWindow: 窗口录制 HWND=0x%1 初始 region=%2x%3 @ (%4,%5)")
                .arg(QString::number(handle, 16))
                .arg(region.right() - region.left() + 1)
                .arg(region.bottom() - region.top() + 1)
                .arg(region.left())
                .arg(region.top()));
    beginCountdownThenStart(spec, countdownSeconds);
}

// Returns once the selector is shown; the start goes on in onRegionSelected or ends in the
// cancelled handler. The lambda copies spec, because the reference may be gone by the time the
// user has drawn.
void MainWindow::pickRegionThenStart(const services::RecordingSpec& spec, int countdownSeconds)
{
    auto* selector = new RegionSelectorOverlay(nullptr);
    selector->setAttribute(Qt::WA_DeleteOnClose);
    // Its closing must not end the program while the main window waits in the tray.
    selector->setAttribute(Qt::WA_QuitOnClose, false);
    connect(selector, &RegionSelectorOverlay::regionSelected, this,
        [this, selector, spec, countdownSeconds](QRect rect) { onRegionSelected(rect, selector->pos(), spec, countdownSeconds); });
    connect(selector, &RegionSelectorOverlay::cancelled, this, [this] {
        releaseUserReservation();
        strip->setState(tr("● 已取消区域选择"), QLatin1String(kPickAmber));
    });
    selector->show();
    selector->raise();
    selector->activateWindow();
    selector->setFocus(Qt::OtherFocusReason);
}

void MainWindow::onRegionSelected(QRect rect, QPoint overlayPos, services::RecordingSpec spec, int countdownSeconds)
{
    // The selection is relative to the overlay: a rectangle at (10,20) on an overlay at (1920,0)
    // becomes (1930,20) on the desktop.
    const QRect global = rect.translated(overlayPos);
    QString error;
    const QList<platform::MonitorInfo> monitors = facade ? facade->enumerateMonitors() : QList<platform::MonitorInfo>();
    // This comes before captureRect and the preferences are written, so a region that cannot be
    // converted leaves both at their earlier values.
    if (!platform::applyLogicalRegion(global, monitors, &spec.screen, &error)) {
        releaseUserReservation();
        logWarning(QStringLiteral("MainWindow: 区域换算失败 · %1").arg(error));
        showWarning(tr("无法录制该区域"), error);
        return;
    }
    captureRect = global;
    services::RecordingPrefs::update(services::RecordingPrefs::Field::LastRegion,
        [global](services::RecordingPrefs& prefs) { prefs.lastRegion = global; });
    const QRect& physical = spec.screen.region;
    logInfo(QStringLiteral("MainWindow: 区域录制 逻辑=%1x%2@(%3,%4) → 物理=%5x%6@(%7,%8) monitor=%9")
                .arg(global.width())
                .arg(global.height())
                .arg(global.left())
                .arg(global.top())
                .arg(physical.right() - physical.left() + 1)
                .arg(physical.bottom() - physical.top() + 1)
                .arg(physical.left())
                .arg(physical.top())
                .arg(spec.screen.monitorIndex));
    beginCountdownThenStart(spec, countdownSeconds);
}

QRect MainWindow::keystrokeRectForSpec(const services::RecordingSpec& spec) const
{
    const QList<platform::MonitorInfo> monitors = facade ? facade->enumerateMonitors() : QList<platform::MonitorInfo>();
    // A copy, so a window rectangle looked up here does not change the caller's spec.
    platform::ScreenCaptureSpec screen = spec.screen;
    bool tryCapture = true;
    if (screen.windowHandle != 0) {
        if (!isValidRect(screen.region)) {
            if (const std::optional<QRect> rect = platform::nativeWindowRect(screen.windowHandle))
                screen.region = *rect;
        }
    } else if (!isValidRect(screen.region) && screen.monitorIndex < 0) {
        // With no window, no region and monitor index -1, say, the spec names no source, so the
        // primary screen is used directly.
        tryCapture = false;
    }
    if (tryCapture) {
        const QRect rect = platform::captureLogicalRect(screen, monitors);
        if (isValidRect(rect))
            return rect;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    // An empty rectangle comes back when there is no primary screen, so callers cannot count on a
    // valid one.
    return primary ? primary->geometry() : QRect();
}

} // namespace orvanta
