// How the window's controllers are made and wired to each other: the status strip, the user's
// recording flow, the AI clients' side, and the keys and the tray.
#include "ui/main/MainWindow.h"

#include "recorder/RecordingFacade.h"
#include "ui/library/LibraryView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/AiClientsController.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/AsrReadinessNow.h"
#include "ui/main/HotkeysAndTray.h"
#include "ui/main/RecordingFlow.h"
#include "ui/main/ShellWidgets.h"
#include "ui/main/StatusStrip.h"
#include "ui/main/home/HomeView.h"
#include "ui/overlays/HudKeys.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

namespace orvanta {

// Builds the status strip, the recording flow and the AI clients' controller, and connects the
// signals of the keys and the tray to them. The controllers reach one another through pointers and
// small callbacks given at construction. A pointer is copied at that moment, while a callback
// reads the window's member when it runs, which is how the flow can refer to an AI controller made
// after it. Hence the order: aiTasks before the strip, the flow before the AI clients, and all of
// these before the wiring.
void MainWindow::setupStatusStrip()
{
    statusBar()->hide();
    strip = new StatusStrip({ [this](const QString& path) {
                                 if (revealFile)
                                     revealFile(path);
                             } },
        contentPanel);
    // The strip owns the notice's place, while aiTasks gets its parts and decides what they show.
    const StatusStrip::Notice tasks = strip->addNotice(QStringLiteral("autoTaskNotice"), tr("查看"));
    aiTasks->setNotice(tasks.frame, tasks.text, tasks.action);
    connect(strip, &StatusStrip::hotkeySettingsRequested, this, [this] {
        bringToFront();
        showSettingsPage(SettingsView::Group::Hotkeys);
    });
    // applyBatchAsrEntryState returns at once while there is no batch manager, so the strip may be
    // set up before it.
    connect(strip, &StatusStrip::asrReadinessRefreshed, this, &MainWindow::applyBatchAsrEntryState);
    // The cast is unchecked: contentPanel must already have a QVBoxLayout. Added now, the strip
    // lies below what the panel holds so far.
    static_cast<QVBoxLayout*>(contentPanel->layout())->addWidget(strip);
    // Comes after the connection above, so that a signal from this first refresh is not missed.
    strip->refreshAsrReadiness();
    strip->showMonthStorage();
}

void MainWindow::setupRecordingFlow()
{
    using services::RecordingState;
    // The values go by position, and several callbacks have the same signature: setStateText and
    // setFigures could change places and still compile. Keep the order in step with the type being
    // filled.
    flow = new RecordingFlow(
        { this, facade, homeView, iconRail, aiTasks, aiLiveModel,
          [this] {
              bringToFront();
              onRailViewSelected(IconRail::Home);
              if (iconRail)
                  iconRail->setCurrentView(IconRail::Home);
          },
          [this] { stopPlayers(); },
          [this](const QString& title, const QString& text) { showWarning(title, text); },
          [] { return asrReadinessNow(); }, [] { return liveSubtitlesUsableNow(); },
          [this](const QString& text, const QString& colour) { strip->setState(text, colour); },
          [this](const QString& text) { strip->setStateText(text); },
          [this](const QString& text) { strip->setFigures(text); },
          [this] {
              // The month's storage comes back only in place of live figures; any other content of
              // the strip stays.
              if (strip->showsLiveFigures())
                  strip->showMonthStorage();
          },
          [this] { return keysAndTray->tray(); }, [this](RecordingState state) { keysAndTray->armRecordingHotkeys(state); },
          [this] { return keysAndTray->heldStartStopKey(); },
          [this](const QKeySequence& pressed) { keysAndTray->triggerRecordingHotkey(pressed); },
          [this] { return ai ? ai->minimizedForClient() : QString(); } },
        this);
}

// flow is copied here, so setupRecordingFlow has to run first. In return, the flow's last callback
// gives an empty string for as long as ai is null.
void MainWindow::setupAiClients()
{
    ai = new AiClientsController(
        { this, facade, flow, aiLiveModel, homeView, aiStartBanner, [this] { return keysAndTray->tray(); },
          [this] {
              // Unlike the flow's way home, this one does not bring the window to the front.
              onRailViewSelected(IconRail::Home);
              if (iconRail)
                  iconRail->setCurrentView(IconRail::Home);
          },
          [this] { return pageStack && reviewView && pageStack->currentWidget() == reviewView && reviewView->isPlaying(); },
          [this] { refreshRecentWorks(); }, [this](int workId) { newWorkIds.insert(workId); },
          [this] {
              // Without a library page the ids just stay in newWorkIds and go along with a later
              // call. The marks are handed over before the reload.
              if (!libraryView)
                  return;
              libraryView->markNewWorkIds(newWorkIds);
              libraryView->reloadWhenVisible();
          } },
        this);
}

// Connects straight to flow, ai and strip, so all three must exist by now.
void MainWindow::wireKeysAndTray()
{
    HotkeysAndTray* keys = keysAndTray;
    connect(keys, &HotkeysAndTray::startStopKeyPressed, flow, &RecordingFlow::onHotkeyTriggered);
    connect(keys, &HotkeysAndTray::pauseRequested, flow, &RecordingFlow::onPauseHotkeyTriggered);
    connect(keys, &HotkeysAndTray::markRequested, flow, &RecordingFlow::onMarkHotkeyTriggered);
    connect(keys, &HotkeysAndTray::annotateRequested, flow, &RecordingFlow::onAnnotateHotkeyTriggered);
    connect(keys, &HotkeysAndTray::cutRequested, this, [this] {
        // The bar is asked for at each press and may be null; the key then does nothing.
        if (RecordingControlOverlay* bar = flow->controlBar())
            bar->triggerCut();
    });
    connect(keys, &HotkeysAndTray::highlightRequested, this, [this] {
        if (RecordingControlOverlay* bar = flow->controlBar())
            bar->triggerHighlight();
    });
    connect(keys, &HotkeysAndTray::captionToggleRequested, this, [this] {
        if (RecordingControlOverlay* bar = flow->controlBar())
            bar->toggleCaption();
    });
    connect(keys, &HotkeysAndTray::newRecordingRequested, flow, &RecordingFlow::onNewRecording);
    connect(keys, &HotkeysAndTray::showWindowRequested, this, &MainWindow::bringToFront);
    // The source tells this quit from one that began with closing the window.
    connect(keys, &HotkeysAndTray::quitRequested, this, [this] { requestQuit(QuitSource::Tray); });
    connect(keys, &HotkeysAndTray::resumeAiRecordingRequested, ai, &AiClientsController::resumeAiRecordingRequested);
    connect(keys, &HotkeysAndTray::stripNoticeChanged, strip, &StatusStrip::showHotkeyNotice);
    // The control bar and the home page name the key held.
    connect(keys, &HotkeysAndTray::startStopKeyChanged, this, [this](const QKeySequence& key) {
        // The bar takes the key itself, the home page its portable text. The mark and pause keys
        // are read again at the same time, since setHotkeys takes all three together.
        if (RecordingControlOverlay* bar = flow->controlBar())
            bar->setStartStopKey(key);
        if (homeView)
            homeView->setHotkeys(key.toString(QKeySequence::PortableText), hudkeys::active(hudkeys::kMark),
                hudkeys::active(hudkeys::kPause));
    });
}

} // namespace orvanta
