// The start of the flow: the start requests, the choice of what to record (the window picker and
// the region selector, and the logical rectangle the overlays are placed over), the countdown and
// the facade's start.
#include "ui/main/RecordingFlow.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/CaptureOverlays.h"
#include "ui/main/LiveSubtitles.h"

#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "platform/x11/MonitorGeometry.h"
#include "platform/x11/X11Windows.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "ui/main/home/HomeView.h"
#include "ui/overlays/CountdownOverlay.h"
#include "ui/overlays/RegionSelectorOverlay.h"
#include "ui/overlays/WindowPickerDialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace orvanta {

using services::RecordingOwner;
using services::RecordingState;

namespace {

const char* const kStartAmber = "#FBBF24";

QString aiBusyToast() { return QCoreApplication::translate("MainWindow", "AI 正在录制 · 按 Ctrl+Alt+Esc 或点「接管」"); }

// QRect keeps inclusive edges, so a single pixel has left equal to right and passes. A default
// QRect runs from 0 to -1 and fails, which is how an unset region is told apart.
bool isValidRect(const QRect& r) { return r.left() <= r.right() && r.top() <= r.bottom(); }

} // namespace

// ---- start requests

void RecordingFlow::onStartRecordingRequested()
{
    if (deps.home)
        startFromPrefs(services::RecordingPrefs::load());
}

// Acts as a toggle. The owner is tested before the state because an AI recording is not Idle
// either and would otherwise reach the stop below.
void RecordingFlow::onHotkeyTriggered()
{
    if (!service || !deps.facade)
        return;
    if (currentOwner() == RecordingOwner::Ai) {
        // The user's hotkey never stops a recording an AI client made.
        showAiBusy();
        return;
    }
    if (deps.facade->state() != RecordingState::Idle) {
        deps.facade->stop();
        return;
    }
    startFromPrefs(services::RecordingPrefs::load());
}

// Starts nothing itself: with the recorder idle it only goes to the home page, otherwise it stops
// what runs.
void RecordingFlow::onNewRecording()
{
    if (!service || !deps.facade)
        return;
    if (deps.facade->state() != RecordingState::Idle) {
        deps.facade->stop();
        return;
    }
    deps.showHome();
}

// Shared by the home page's request and the hotkey. The checks run first and the reservation last,
// so a refused start leaves the AI task wishes, the subtitles and the overlays as they were. After
// that the preferences are spread over those helpers and the rest becomes the spec.
void RecordingFlow::startFromPrefs(const services::RecordingPrefs& prefs)
{
    if (!service || !deps.facade)
        return;
    if (currentOwner() == RecordingOwner::Ai) {
        if (deps.home)
            deps.home->showToast(aiBusyToast(), QString(), {});
        return;
    }
    // A start request in any state but Idle counts as a stop, so the same control ends the
    // recording.
    if (deps.facade->state() != RecordingState::Idle) {
        deps.facade->stop();
        return;
    }
    // From here on the recorder is held for the user. A later step that gives up must release it,
    // or the next start is turned away by the user's own reservation.
    if (!reserveForUserRecording())
        return;
    // The AI tasks after this recording follow the preferences it started with.
    deps.aiTasks->reset();
    deps.aiTasks->setWants(prefs.autoSummary, prefs.autoCut, prefs.scriptAlignment, prefs.scriptOutlinePath);

    // The name is made from the time of the request, before any picker or countdown, not from the
    // moment capture begins.
    const QString outputPath = QDir(recordingsFolder()).filePath(prefs.nextFileName(QDateTime::currentDateTime()));
    const services::RecordingSpec spec = prefs.toSpec(deps.facade->enumerateMonitors(), outputPath);
    liveSubtitles->setWanted(prefs.realtimeSubtitles && deps.liveSubtitlesUsableNow());
    // Must come before launchRecordingFlow, which copies the camera and keystroke wishes from the
    // overlays into the spec.
    overlays->setWants(prefs.showKeystrokes, prefs.showMouseClicks, prefs.showCameraPip);
    logInfo(QStringLiteral("MainWindow: 开录 · source=%1 fps=%2 audio=%3 countdown=%4 asr=%5")
                .arg(services::sourceKey(prefs.source))
                .arg(prefs.fps)
                .arg(int(prefs.audioSource()))
                .arg(prefs.countdownSeconds)
                .arg(liveSubtitles->wanted() ? 1 : 0));
    using Source = services::RecordingPrefs::Source;
    launchRecordingFlow(spec, prefs.countdownSeconds, prefs.source == Source::Region, prefs.source == Source::Window);
}

bool RecordingFlow::reserveForUserRecording()
{
    if (!deps.facade)
        return false;
    // Code 0 grants the reservation. For any other code the owner in the verdict decides the
    // reaction: silence for the user, the busy notice for an AI client, the verdict's own message
    // for the rest.
    const services::FacadeVerdict verdict = deps.facade->reserve(RecordingOwner::User);
    if (verdict.code == 0)
        return true;
    if (verdict.owner == RecordingOwner::User)
        return false; // the user's own start is on screen already (countdown)
    if (verdict.owner == RecordingOwner::Ai) {
        showAiBusy();
        return false;
    }
    showStartRefused(verdict.message);
    return false;
}

void RecordingFlow::showAiBusy()
{
    if (deps.home)
        deps.home->showToast(aiBusyToast(), QString(), {});
    showRecordingNotice(tr("AI 正在录制"), tr("按 Ctrl+Alt+Esc 或点「接管」"));
}

// Returns before capture starts when there is a count to show; zero or negative seconds start at
// once.
void RecordingFlow::beginCountdownThenStart(const services::RecordingSpec& spec, int seconds)
{
    if (seconds <= 0) {
        startCapture(spec);
        return;
    }
    auto* countdown = new CountdownOverlay(nullptr);
    // The count closes itself; that must not end the program while the window sits in the tray.
    countdown->setAttribute(Qt::WA_QuitOnClose, false);
    // The spec is captured by value, since the caller's reference is gone by the time the count
    // ends.
    connect(countdown, &CountdownOverlay::finished, this, [this, spec] { startCapture(spec); });
    // A cancelled count never reaches the facade's start, so the reservation taken in
    // startFromPrefs is given back here.
    connect(countdown, &CountdownOverlay::cancelled, this, [this] {
        releaseUserReservation();
        deps.showState(tr("● 已取消"), QLatin1String(kStartAmber));
    });
    countdown->start(seconds);
}

void RecordingFlow::startCapture(const services::RecordingSpec& spec)
{
    // A window already minimised, or waiting in the tray, stays where it is and is not brought
    // back at the end.
    if (deps.window->isVisible() && !(deps.window->windowState() & Qt::WindowMinimized)) {
        // The minimised bit is added to the present state, so a maximised window keeps its
        // maximised bit for the way back. The flag below records that the flow did the minimising,
        // not the user.
        deps.window->setWindowState(deps.window->windowState() | Qt::WindowMinimized);
        minimizedForUser = true;
    }
    startViaFacade(spec);
}

// Hands the spec to the facade as the user's recording. On a refusal it undoes the earlier steps:
// the reservation goes, the window comes back, and then the reason is shown.
void RecordingFlow::startViaFacade(const services::RecordingSpec& spec)
{
    if (!deps.facade)
        return;
    // Up only while startWithSpec runs, so code reached from inside that call can tell that the
    // start has not returned yet.
    startRequestPending = true;
    const services::FacadeVerdict verdict = deps.facade->startWithSpec(spec, RecordingOwner::User);
    startRequestPending = false;
    if (verdict.code == 0)
        return;
    releaseUserReservation();
    restoreAfterRecording();
    // Code 1 with an AI owner gets a text that says what to do about it; other refusals show the
    // facade's message.
    const QString text = verdict.code == 1 && verdict.owner == RecordingOwner::Ai
        ? tr("AI 客户端正在录制，请等它结束，或先在悬浮条上停止它。")
        : verdict.message;
    showStartRefused(text);
}

// Logs at once but shows the message on the next turn of the event loop, after the failing call
// chain has unwound, so a state text set by that chain does not replace it. The text is copied for
// that reason.
void RecordingFlow::showStartRefused(const QString& text)
{
    logWarning(QStringLiteral("MainWindow: 无法开始录制 · ") + text);
    QTimer::singleShot(0, this, [this, text] {
        deps.showState(tr("● 无法开始录制"), QLatin1String(kStartAmber));
        if (deps.home)
            deps.home->showToast(tr("无法开始录制：%1").arg(text), QString(), {});
    });
}

// Called on each way out that ends without a capture: a cancelled countdown, window choice or
// region choice, a region that cannot be converted, and a refused start.
void RecordingFlow::releaseUserReservation()
{
    if (deps.facade)
        deps.facade->releaseReservation(RecordingOwner::User);
}

// Takes its own copy of the spec and completes it before a picker captures it. With both flags set
// the window choice wins. The pickers return at once and continue from their signals, so nothing
// may rely on the countdown having begun when this returns.
void RecordingFlow::launchRecordingFlow(services::RecordingSpec spec, int countdownSeconds, bool pickRegion, bool pickWindow)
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
    // No picker will set the overlay area on this path, so it is worked out from the spec. The
    // window and region paths set it once their target is known.
    area = keystrokeRectForSpec(spec);
    beginCountdownThenStart(spec, countdownSeconds);
}

void RecordingFlow::pickWindowThenStart(services::RecordingSpec spec, int countdownSeconds)
{
    // A spec that already names a window needs no question.
    if (spec.screen.windowHandle != 0) {
        startOnWindow(spec, countdownSeconds);
        return;
    }
    // Asked without waiting and modal to the window alone (the start may come from the home page's
    // or the hotkey's signal); the start holds the recorder meanwhile.
    auto* picker = new WindowPickerDialog(deps.window);
    picker->setWindowModality(Qt::WindowModal);
    // The lambda is mutable because it writes the chosen handle into its own copy of the spec.
    connect(picker, &QDialog::finished, this, [this, picker, spec, countdownSeconds](int result) mutable {
        // Deletion is deferred because the picker is still sending this signal and its selection
        // is read below.
        picker->deleteLater();
        // An accepted dialog with no window selected is treated like a cancelled one.
        if (result != QDialog::Accepted || picker->selectedHandle() == 0) {
            releaseUserReservation();
            deps.showState(tr("● 已取消窗口选择"), QLatin1String(kStartAmber));
            return;
        }
        spec.screen.windowHandle = picker->selectedHandle();
        startOnWindow(spec, countdownSeconds);
    });
    picker->open();
}

// Keeps two rectangles for the window: the physical one goes into the spec for capture, the
// logical one into area for the overlays.
void RecordingFlow::startOnWindow(services::RecordingSpec spec, int countdownSeconds)
{
    const quint64 handle = spec.screen.windowHandle;
    if (const std::optional<QRect> rect = platform::nativeWindowRect(handle)) {
        spec.screen.region = *rect;
        area = deps.facade ? platform::physicalRectToLogical(*rect, deps.facade->enumerateMonitors()) : *rect;
    } else {
        // A window without a readable rectangle: the overlays go where the recording settings point, else
        // onto the primary screen, never onto the previous recording's area.
        area = keystrokeRectForSpec(spec);
    }
    // If the rectangle could not be read, this is still the region the spec came with. Since edges
    // are inclusive, left 100 and right 899 are logged as a width of 800.
    const QRect& region = spec.screen.region;
    logInfo(QStringLiteral("MainWindow: 窗口录制 HWND=0x%1 初始 region=%2x%3 @ (%4,%5)")
                .arg(QString::number(handle, 16))
                .arg(region.right() - region.left() + 1)
                .arg(region.bottom() - region.top() + 1)
                .arg(region.left())
                .arg(region.top()));
    beginCountdownThenStart(spec, countdownSeconds);
}

void RecordingFlow::pickRegionThenStart(const services::RecordingSpec& spec, int countdownSeconds)
{
    auto* selector = new RegionSelectorOverlay(nullptr);
    selector->setAttribute(Qt::WA_DeleteOnClose);
    // Its closing must not end the program while the main window waits in the tray.
    selector->setAttribute(Qt::WA_QuitOnClose, false);
    // The overlay's position is read when the signal arrives, because the selected rectangle is
    // relative to the overlay.
    connect(selector, &RegionSelectorOverlay::regionSelected, this,
        [this, selector, spec, countdownSeconds](QRect rect) { onRegionSelected(rect, selector->pos(), spec, countdownSeconds); });
    connect(selector, &RegionSelectorOverlay::cancelled, this, [this] {
        releaseUserReservation();
        deps.showState(tr("● 已取消区域选择"), QLatin1String(kStartAmber));
    });
    selector->show();
    selector->raise();
    selector->activateWindow();
    selector->setFocus(Qt::OtherFocusReason);
}

void RecordingFlow::onRegionSelected(QRect rect, QPoint overlayPos, services::RecordingSpec spec, int countdownSeconds)
{
    // From overlay coordinates to desktop coordinates: a selection at (10, 20) in an overlay
    // placed at (-1920, 0) lies at (-1910, 20).
    const QRect global = rect.translated(overlayPos);
    QString error;
    const QList<platform::MonitorInfo> monitors = deps.facade ? deps.facade->enumerateMonitors() : QList<platform::MonitorInfo>();
    // Writes the physical region into spec.screen. It comes before area and the stored last region
    // are changed, so a failed conversion leaves both at their earlier values.
    if (!platform::applyLogicalRegion(global, monitors, &spec.screen, &error)) {
        releaseUserReservation();
        logWarning(QStringLiteral("MainWindow: 区域换算失败 · %1").arg(error));
        deps.showWarning(tr("无法录制该区域"), error);
        return;
    }
    area = global;
    // The logical rectangle is stored, not the physical one that capture uses.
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

// Finds the logical rectangle for the overlays in steps: the capture target if it gives a valid
// rectangle, else the primary screen, else an empty rectangle when there is no screen. It works on
// a copy of the screen part, so a window rectangle looked up here does not reach the spec.
QRect RecordingFlow::keystrokeRectForSpec(const services::RecordingSpec& spec) const
{
    const QList<platform::MonitorInfo> monitors = deps.facade ? deps.facade->enumerateMonitors() : QList<platform::MonitorInfo>();
    platform::ScreenCaptureSpec screen = spec.screen;
    bool tryCapture = true;
    if (screen.windowHandle != 0) {
        if (!isValidRect(screen.region)) {
            if (const std::optional<QRect> rect = platform::nativeWindowRect(screen.windowHandle))
                screen.region = *rect;
        }
    } else if (!isValidRect(screen.region) && screen.monitorIndex < 0) {
        // No window, no valid region and a negative monitor index name no target, so the primary
        // screen is taken directly.
        tryCapture = false;
    }
    if (tryCapture) {
        const QRect rect = platform::captureLogicalRect(screen, monitors);
        if (isValidRect(rect))
            return rect;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

} // namespace orvanta
