// What the window shows of AI clients' work: the MCP events, the emergency latch, notices,
// getting out of the way of an AI recording, the user's take-over and the AI live scene.
#include "ui/main/MainWindow.h"
#include "ui/main/LiveSubtitles.h"
#include "ui/main/CaptureOverlays.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/HotkeysAndTray.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "library/WorksMaintenance.h"
#include "platform/widgets/CaptureExclusion.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "ui/library/LibraryView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/home/AiStartBanner.h"
#include "ui/main/home/HomeView.h"
#include "ui/main/model/AiLiveModel.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStackedWidget>

#include <limits>

namespace orvanta {

using services::RecordingOwner;
using services::RecordingState;

// The banner and live-model connections come before the home view check, so they are made even
// when there is no home view. What follows the check needs one.
void MainWindow::wireAiCoordination()
{
    // The answer arrives later through the callback. The returned pointer lets the caller close
    // the box again, as withdrawAiStopQuestion does.
    askQuestion = [this](const QString& title, const QString& text, std::function<void(bool)> answered) -> QDialog* {
        auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        // Pressing Enter straight away means No, so a stop takes a deliberate choice.
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The finished signal also comes when the box is dismissed or closed by code. The clicked
        // button is then not Yes, so answered gets false.
        connect(box, &QMessageBox::finished, this,
                [box, answered](int) { answered(box->clickedButton() == box->button(QMessageBox::Yes)); });
        box->open();
        return box;
    };
    if (aiStartBanner)
        connect(aiStartBanner, &AiStartBanner::viewRequested, this, &MainWindow::showAiLive);
    if (aiLiveModel)
        connect(aiLiveModel, &AiLiveModel::activeChanged, this, &MainWindow::onAiLiveActiveChanged);
    if (!homeView)
        return;
    connect(homeView, &HomeView::takeoverRequested, this, &MainWindow::toggleAiTakeover);
    // Works as a toggle on an AI-owned recording only. In states other than Recording and Paused
    // it does nothing, so a late click cannot disturb a start or a stop.
    connect(homeView, &HomeView::aiPauseResumeRequested, this, [this] {
        if (!facade || !isAiRecording())
            return;
        if (facade->state() == RecordingState::Recording)
            facade->pause();
        else if (facade->state() == RecordingState::Paused)
            facade->resume();
    });
    connect(homeView, &HomeView::aiStopRequested, this, [this] {
        if (aiStopQuestion || !askQuestion)
            return; // asked already
        // Asked without waiting, about the AI recording that runs now (if any) and the client
        // whose work it is: the question goes with either (withdrawAiStopQuestion).
        const QString recording = isAiRecording() && recordingService ? recordingService->currentOutputPath() : QString();
        // The callback keeps its own copy of this number. If it was asked as 5 and
        // withdrawAiStopQuestion raised the counter to 6, the answer no longer matches and is
        // dropped.
        const quint64 asked = ++aiStopAsked;
        aiStopQuestion = askQuestion(tr("停止这条教程？"), tr("AI 会停下来，已录的部分保留在作品库。"), [this, asked, recording](bool yes) {
            if (asked != aiStopAsked)
                return; // withdrawn
            // Cleared before acting on the answer: if the stop or the dismissal leads to
            // withdrawAiStopQuestion, that finds no open question and returns at once.
            aiStopQuestion.clear();
            aiStopRecording.clear();
            aiStopClient.clear();
            if (!yes)
                return;
            // The recording may have changed while the question stood open. With a path noted at
            // asking, only that same recording is stopped. With none noted, whichever AI recording
            // runs now is stopped.
            if (isAiRecording() && (recording.isEmpty() || sameRecordingRuns(recording)))
                facade->stop();
            if (aiLiveModel)
                aiLiveModel->dismiss();
        });
        // These two describe the open question and live as long as it does: both the answer and
        // the withdrawal clear them.
        aiStopRecording = recording;
        aiStopClient = aiLiveModel ? aiLiveModel->clientName() : QString();
    });
}

bool MainWindow::isAiRecording() const { return facade && facade->status().owner == RecordingOwner::Ai; }

// ---- events and status

void MainWindow::handleMcpEvent(const QString& type, const QJsonObject& detail)
{
    // The model takes the event first, because syncOverlayAiMode at the end reads the step number
    // and the take-over flag from it.
    if (aiLiveModel)
        aiLiveModel->handleEvent(type, detail);

    if (type == QLatin1String("tutorial_deleted") || type == QLatin1String("tutorial_restored")) {
        const QString tutorialId = detail.value(QStringLiteral("tutorial_id")).toString();
        // A deletion counts as a move to the trash unless its mode says "purge", so a missing or
        // unknown mode never purges the take records.
        services::library::TakeSync mode = services::library::TakeSync::Trash;
        if (type == QLatin1String("tutorial_restored"))
            mode = services::library::TakeSync::Restore;
        else if (detail.value(QStringLiteral("mode")).toString() == QLatin1String("purge"))
            mode = services::library::TakeSync::Purge;
        const int changed = services::library::syncTutorialTakes(tutorialId, mode);
        logInfo(QStringLiteral("MainWindow: %1 %2 → take 记录同步 %3 条")
                    .arg(type, tutorialId.left(80), QString::number(changed)));
        refreshRecentWorks();
    } else if (type == QLatin1String("compose_done")) {
        // JSON numbers are doubles, and converting one outside the int range is undefined, so the
        // range is tested first. A missing id reads as 0 and is refused, as is 3000000000.
        const double workId = detail.value(QStringLiteral("work_id")).toDouble(0);
        if (workId >= 1 && workId <= double(std::numeric_limits<int>::max()))
            newWorkIds.insert(int(workId));
        refreshRecentWorks();
    }
    // Wider than the branches above: any event whose type starts with "tutorial_" reloads the
    // library, not only deletion and restoring.
    if (libraryView && (type == QLatin1String("compose_done") || type.startsWith(QLatin1String("tutorial_")))) {
        libraryView->markNewWorkIds(newWorkIds);
        libraryView->reloadWhenVisible();
    }
    syncOverlayAiMode();
}

void MainWindow::setAiRecordAllowed(bool allowed)
{
    if (homeView)
        homeView->setAiRecordAllowed(allowed);
}

// The home view and the tray show the same latch. Releasing it sets an empty tray note, which
// removes the emergency text.
void MainWindow::setAiEmergencyPaused(bool latched)
{
    if (homeView)
        homeView->setEmergencyLatched(latched);
    OrvantaTray* tray = keysAndTray->tray();
    if (!tray)
        return;
    tray->setAiResumeAvailable(latched);
    tray->setStatusNote(latched ? tr("已急停，AI 录制需你确认后继续 · 右键托盘点「继续 AI 录制」") : QString());
}

// Safe to call after any event or state change. overlayAiMode remembers that the bar was put in AI
// mode, so it is switched back once and then left alone during the user's own recordings.
void MainWindow::syncOverlayAiMode()
{
    if (!controlBar)
        return;
    if (!isAiRecording()) {
        if (overlayAiMode)
            controlBar->setAiMode(false, QString(), false);
        overlayAiMode = false;
        return;
    }
    QString label = tr("AI 录制");
    // The step index counts from 0 and is negative when there is no current step. Index 2 is shown
    // as step 3, while a negative index keeps the general label.
    if (aiLiveModel && aiLiveModel->currentStepIndex() >= 0)
        label = tr("AI 正在执行第 %1 步").arg(aiLiveModel->currentStepIndex() + 1);
    controlBar->setAiMode(true, label, aiLiveModel && aiLiveModel->takenOver());
    overlayAiMode = true;
}

// ---- getting out of the way of an AI recording

bool MainWindow::minimizeForAiRecording(const QRect& rect, const QString& clientName)
{
    // The frame as X11 reports it can be caught while the window manager is still building it
    // (margins taken from a 1x1 frame make a 1x1 window, kept until the window next moves): the
    // window's own area always counts.
    const QRect area = frameGeometry().united(geometry());
    const auto place = [&] {
        return QStringLiteral("区域 (%1,%2 %3x%4) · 窗口 (%5,%6 %7x%8)")
            .arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())
            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    };
    // Only a window that can be seen inside the recorded area has to move. A window 800 wide at x
    // 0 ends at pixel 799, so an area starting at x 800 does not touch it.
    if (!isVisible() || (windowState() & Qt::WindowMinimized) || !area.intersects(rect)) {
        logInfo(QStringLiteral("MainWindow: AI 录制不需让开主窗口 · visible=%1 minimized=%2 · %3")
                    .arg(int(isVisible())).arg(int(bool(windowState() & Qt::WindowMinimized))).arg(place()));
        return false;
    }
    logInfo(QStringLiteral("MainWindow: AI 录制，主窗口最小化让开 · %1").arg(place()));
    // The flag is added to the present state rather than replacing it, so a maximized window is
    // still maximized when restored.
    setWindowState(windowState() | Qt::WindowMinimized);
    // Remembered so that noteAiRecordingEnded speaks of a minimized window only when this method
    // minimized it.
    minimizedForAi = true;
    aiClientName = shownPeerName(clientName);
    if (aiClientName.isEmpty())
        aiClientName = tr("AI 客户端");
    if (OrvantaTray* tray = keysAndTray->tray())
        tray->setStatusNote(tr("%1 正在录制 · 主窗口已最小化，点击打开").arg(aiClientName));
    return true;
}

// The window is not restored here. Only the tray note changes, and a click there is left to the
// user.
void MainWindow::noteAiRecordingEnded()
{
    if (!minimizedForAi)
        return;
    // Cleared before the tray is looked at, so each minimizing is followed up at most once, even
    // when the note cannot be set.
    minimizedForAi = false;
    // While the tray offers to resume the AI, its note is the emergency text from
    // setAiEmergencyPaused, which must not be overwritten.
    if (OrvantaTray* tray = keysAndTray->tray(); tray && !tray->isAiResumeAvailable())
        tray->setStatusNote(tr("%1 的录制已结束 · 主窗口保持最小化，点击打开").arg(aiClientName));
}

// The place of a notice depends on the recorder: the control bar during a recording, only the log
// during a countdown, and a tray message otherwise. With the control bar hidden, a notice during a
// recording is dropped.
void MainWindow::notifyFromMcp(const QString& title, const QString& text)
{
    if (facade && facade->state() != RecordingState::Idle) {
        if (controlBar && controlBar->isVisible())
            controlBar->showNotice(title, text);
        return;
    }
    // During a countdown the state is still Idle, but the recorder is already reserved for
    // someone. A message of 5 seconds could still be on the screen when the recording starts.
    if (facade && facade->status().reservedBy != RecordingOwner::None) {
        logInfo(QStringLiteral("MainWindow: MCP 提示（倒计时中，不弹）· %1").arg(text.left(200)));
        return;
    }
    if (OrvantaTray* tray = keysAndTray->tray())
        tray->showMessage(title, text, QSystemTrayIcon::Information, 5000);
}

// The home view gets the name as it came. The control bar gets it through shownPeerName, with a
// general name if nothing is left.
void MainWindow::notifyAiBusy(const QString& clientName)
{
    if (homeView)
        homeView->notifyAiBusy(clientName);
    QString name = shownPeerName(clientName);
    if (name.isEmpty())
        name = tr("AI 客户端");
    if (controlBar && controlBar->isVisible())
        controlBar->showNotice(tr("%1 想开始录制").arg(name), tr("已告诉它你正在录，录完它会再试"));
}

// Pairs the recorder with the model's flag: taking over pauses, handing back resumes. Without a
// running AI recording there is nothing to take over, and the call does nothing.
void MainWindow::toggleAiTakeover()
{
    if (!facade || !aiLiveModel || !isAiRecording())
        return;
    if (!aiLiveModel->takenOver()) {
        // A recording that is already paused can be taken over too. It just needs no second pause.
        if (facade->state() == RecordingState::Recording)
            facade->pause();
        aiLiveModel->setTakenOver(true);
        if (homeView)
            homeView->showToast(tr("你已接管，AI 已停手"), QString(), {});
    } else {
        // Handing back resumes any paused recording, including one that was paused before the
        // take-over.
        if (facade->state() == RecordingState::Paused)
            facade->resume();
        aiLiveModel->setTakenOver(false);
        if (homeView)
            homeView->showToast(tr("已交还给 AI"), QString(), {});
    }
    // Has to follow setTakenOver, since the bar's take-over display is read from the model.
    syncOverlayAiMode();
}

// ---- capture shield

void MainWindow::beginAiCaptureShield()
{
    if (captureShieldActive)
        return;
    // The shield has two halves: the loop below covers windows visible now, and the
    // application-wide event filter lets shieldWindowOnShow catch those shown later.
    // endAiCaptureShield undoes both.
    captureShieldActive = true;
    qApp->installEventFilter(this);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            shieldFromCapture(widget);
    }
}

void MainWindow::shieldFromCapture(QWidget* widget)
{
    // Child widgets are covered by their window. The main window and the control bar are left out
    // of this list, so ending the shield does not touch their state through it.
    if (!widget || !widget->isWindow() || widget == this || widget == controlBar)
        return;
    // A window hidden and shown again comes here twice but is listed once. Entries of destroyed
    // windows have become null and match nothing.
    for (const QPointer<QWidget>& shielded : std::as_const(shieldedWindows)) {
        if (shielded == widget)
            return;
    }
    platform::setExcludedFromCapture(widget, true);
    shieldedWindows.append(widget);
}

bool MainWindow::shieldWindowOnShow(QObject* watched, QEvent* event)
{
    // The widget type is tested before the static_cast below, because an application-wide filter
    // also sees events of objects that are not widgets.
    if (!captureShieldActive || event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow())
        shieldFromCapture(widget);
    // False in every case: the show event is only observed and must still reach its window.
    return false;
}

void MainWindow::endAiCaptureShield()
{
    // Released before the shield is tested, so this exclusion ends even if beginAiCaptureShield
    // was never called.
    if (ownCaptureExclusion) {
        platform::setExcludedFromCapture(ownCaptureExclusion, false);
        ownCaptureExclusion.clear();
    }
    if (!captureShieldActive)
        return;
    captureShieldActive = false;
    qApp->removeEventFilter(this);
    // A window may have been destroyed during the recording. Its QPointer is then null and is
    // skipped.
    for (const QPointer<QWidget>& widget : std::as_const(shieldedWindows)) {
        if (widget)
            platform::setExcludedFromCapture(widget, false);
    }
    shieldedWindows.clear();
}

void MainWindow::resetSessionWantsForAiRecording()
{
    // The user's wishes of the last start are not an AI client's.
    overlays->setWants(false, false, false);
    liveSubtitles->setWanted(false);
    aiTasks->setWants(false, false, false, QString());
    aiTasks->reset();
}

// ---- the AI live scene

void MainWindow::showAiLive()
{
    // The banner's own request leads here, and its offer is fulfilled once the home page shows.
    if (aiStartBanner)
        aiStartBanner->hide();
    requestDesktopSnapshot();
    if (pageStack && homeView)
        pageStack->setCurrentWidget(homeView);
    if (iconRail)
        iconRail->setCurrentView(IconRail::Home);
}

void MainWindow::withdrawAiStopQuestion()
{
    if (!aiStopQuestion)
        return;
    // Logged first, because the title is read through the pointer that is cleared below.
    logInfo(QStringLiteral("MainWindow: AI 的录制或连接已结束,收回「%1」").arg(aiStopQuestion->windowTitle()));
    // Its answer, closing as it does, reaches nothing.
    ++aiStopAsked;
    // Kept in a local, since the member has to be empty before close() runs the question's
    // finished handler.
    QDialog* question = aiStopQuestion;
    aiStopQuestion.clear();
    aiStopRecording.clear();
    aiStopClient.clear();
    question->close();
}

void MainWindow::onAiLiveActiveChanged(bool active)
{
    // The AI work the stop question was about is over, so the question goes, and the banner with
    // it.
    if (!active) {
        withdrawAiStopQuestion();
        if (aiStartBanner)
            aiStartBanner->hide();
        return;
    }
    // Someone watching a playing review is not pulled away: the banner offers the live scene
    // instead, and its click leads to showAiLive. In every other case the window turns to Home by
    // itself.
    if (pageStack && reviewView && pageStack->currentWidget() == reviewView && reviewView->isPlaying()) {
        if (aiStartBanner && aiLiveModel)
            aiStartBanner->showFor(aiLiveModel->clientName());
        return;
    }
    if (aiStartBanner)
        aiStartBanner->hide();
    onRailViewSelected(IconRail::Home);
    if (iconRail)
        iconRail->setCurrentView(IconRail::Home);
}

} // namespace orvanta
