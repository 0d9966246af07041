// The user's recording road: from a start request (home page, start/stop hotkey, tray) through
// the countdown to a running recording, what the window shows while it runs, and its end.
#include "ui/main/MainWindow.h"
#include "ui/main/LiveSubtitles.h"
#include "ui/main/CaptureOverlays.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/AsrReadinessNow.h"
#include "ui/main/StatusStrip.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "library/RecordingHistoryService.h"
#include "platform/session/ShellIntegration.h"
#include "platform/widgets/CaptureExclusion.h"
#include "platform/x11/MonitorGeometry.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/home/HomeView.h"
#include "ui/main/model/AiLiveModel.h"
#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/CountdownOverlay.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingControlOverlay.h"
#include "ui/overlays/RecordingHotkeys.h"
#include "ui/overlays/SubtitleOverlay.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStorageInfo>
#include <QTimer>

namespace orvanta {

using services::RecordingOwner;
using services::RecordingState;

namespace {

const char* const kAmber = "#FBBF24";

QString aiBusyToast() { return QCoreApplication::translate("MainWindow", "AI 正在录制 · 按 Ctrl+Alt+Esc 或点「接管」"); }

// "mm:ss" with the minutes running on past an hour (75:03).
QString formatDuration(qint64 ms)
{
    const qint64 total = ms / 1000;
    return QString::asprintf("%02lld:%02lld", total / 60, total % 60);
}

} // namespace

void MainWindow::setupRecordingRoad()
{
    if (!recordingService)
        return;
    using services::RecordingService;
    connect(recordingService, &RecordingService::stateChanged, this, &MainWindow::onRecordingStateChanged);
    connect(recordingService, &RecordingService::started, this, &MainWindow::onRecordingStarted);
    connect(recordingService, &RecordingService::stopped, this, &MainWindow::onRecordingStopped);
    connect(recordingService, &RecordingService::errorOccurred, this, &MainWindow::onRecordingError);
    connect(recordingService, &RecordingService::audioInterrupted, this, &MainWindow::onRecordingAudioInterrupted);
    connect(recordingService, &RecordingService::aborted, this, &MainWindow::onRecordingAborted);
    connect(recordingService, &RecordingService::markAdded, this, &MainWindow::onMarkAdded);

    if (homeView) {
        connect(homeView, &HomeView::startRequested, this, &MainWindow::onStartRecordingRequested);
        connect(homeView, &HomeView::pauseResumeRequested, this, &MainWindow::onPauseHotkeyTriggered);
        connect(homeView, &HomeView::markRequested, this, &MainWindow::onMarkHotkeyTriggered);
    }

    tickTimer = new QTimer(this);
    tickTimer->setObjectName(QStringLiteral("recordingTickTimer"));
    tickTimer->setInterval(1000);
    // The figures count seconds; the frame rate is measured on its own clock.
    tickTimer->setTimerType(Qt::PreciseTimer);
    connect(tickTimer, &QTimer::timeout, this, &MainWindow::onTickTimer);

    controlBar = new RecordingControlOverlay(nullptr);
    controlBar->setAttribute(Qt::WA_QuitOnClose, false);
    connect(controlBar, &RecordingControlOverlay::pauseResumeRequested, this, &MainWindow::onPauseHotkeyTriggered);
    connect(controlBar, &RecordingControlOverlay::stopRequested, this, [this] {
        if (facade)
            facade->stop();
    });
    connect(controlBar, &RecordingControlOverlay::annotateRequested, this, &MainWindow::onAnnotateHotkeyTriggered);
    connect(controlBar, &RecordingControlOverlay::markRequested, this, &MainWindow::onMarkHotkeyTriggered);
    connect(controlBar, &RecordingControlOverlay::takeoverRequested, this, &MainWindow::toggleAiTakeover);
    connect(controlBar, &RecordingControlOverlay::collapsedChanged, this, [this](bool collapsed) {
        if (!tray)
            return;
        if (collapsed)
            tray->setStatusNote(tr("AI 正在录制 · 录制区域占满屏幕，控制条已收起 · 按 Ctrl+Alt+Esc 急停"));
        else if (!minimizedForAi)
            tray->setStatusNote(QString());
    });
    connect(controlBar, &RecordingControlOverlay::markCutRequested, this, [this] {
        if (facade)
            facade->mark(services::MarkKind::Cut, QString());
    });
    connect(controlBar, &RecordingControlOverlay::markHighlightRequested, this, [this] {
        if (facade)
            facade->mark(services::MarkKind::Highlight, QString());
    });
    overlays->setup([this](const QKeySequence& pressed) {
        if (!heldStartStopKey().isEmpty() && pressed == heldStartStopKey())
            onHotkeyTriggered();
        else if (recordingHotkeys)
            recordingHotkeys->trigger(pressed);
    });
}

void MainWindow::shutdownRecordingRoad()
{
    if (recordingHotkeys)
        recordingHotkeys->disarm();
    // The recording stops and the encoder thread ends before any page or service goes.
    if (facade)
        facade->shutdown();
    overlays->shutdown();
    delete controlBar;
    controlBar = nullptr;
    liveSubtitles->shutdown();
}

RecordingOwner MainWindow::currentOwner() const
{
    return facade ? facade->status().owner : RecordingOwner::None;
}

// ---- start requests

void MainWindow::onStartRecordingRequested()
{
    if (homeView)
        startFromPrefs(services::RecordingPrefs::load());
}

void MainWindow::onHotkeyTriggered()
{
    if (!recordingService || !facade)
        return;
    if (currentOwner() == RecordingOwner::Ai) {
        // The user's hotkey never stops a recording an AI client made.
        showAiBusy();
        return;
    }
    if (facade->state() != RecordingState::Idle) {
        facade->stop();
        return;
    }
    startFromPrefs(services::RecordingPrefs::load());
}

void MainWindow::onNewRecording()
{
    if (!recordingService || !facade)
        return;
    if (facade->state() != RecordingState::Idle) {
        facade->stop();
        return;
    }
    bringToFront();
    onRailViewSelected(IconRail::Home);
    if (iconRail)
        iconRail->setCurrentView(IconRail::Home);
}

void MainWindow::startFromPrefs(const services::RecordingPrefs& prefs)
{
    if (!recordingService || !facade)
        return;
    if (currentOwner() == RecordingOwner::Ai) {
        if (homeView)
            homeView->showToast(aiBusyToast(), QString(), {});
        return;
    }
    if (facade->state() != RecordingState::Idle) {
        facade->stop();
        return;
    }
    if (!reserveForUserRecording())
        return;
    // The AI tasks after this recording follow the preferences it started with.
    aiTasks->reset();
    aiTasks->setWants(prefs.autoSummary, prefs.autoCut, prefs.scriptAlignment, prefs.scriptOutlinePath);

    const QString outputPath = QDir(recordingsFolder()).filePath(prefs.nextFileName(QDateTime::currentDateTime()));
    const services::RecordingSpec spec = prefs.toSpec(facade->enumerateMonitors(), outputPath);
    liveSubtitles->setWanted(prefs.realtimeSubtitles && liveSubtitlesUsableNow());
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

bool MainWindow::reserveForUserRecording()
{
    if (!facade)
        return false;
    const services::FacadeVerdict verdict = facade->reserve(RecordingOwner::User);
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

void MainWindow::showAiBusy()
{
    if (homeView)
        homeView->showToast(aiBusyToast(), QString(), {});
    showRecordingNotice(tr("AI 正在录制"), tr("按 Ctrl+Alt+Esc 或点「接管」"));
}

bool MainWindow::trayInSight() const
{
    return tray && tray->isAvailable();
}

void MainWindow::keepControlBarInSight()
{
    if (!controlBar || !recordingService || lastState == RecordingState::Idle)
        return;
    // An AI client's full-screen recording folds the bar away only while the notification area
    // shows the program; without one the bar stays over the capture's top edge, the one sign
    // of the program on screen. Asked again whenever it matters: a tray comes and goes.
    const platform::ScreenCaptureSpec screen = recordingService->spec().screen;
    const bool partOfTheScreen = screen.windowHandle != 0 || screen.region.isValid();
    controlBar->setKeepOutOfCapture(aiSession || partOfTheScreen, aiSession && trayInSight());
}

void MainWindow::showRecordingNotice(const QString& title, const QString& detail)
{
    keepControlBarInSight();
    const bool recording = facade && facade->state() != RecordingState::Idle;
    // On the bar while it shows, or while nothing else would show the notice (no notification
    // area): a bar the user hid opens for the notice's time.
    if (controlBar && (controlBar->isVisible() || (recording && !controlBar->isCollapsed() && !trayInSight()))) {
        controlBar->showNotice(title, detail);
        return;
    }
    // The bar is collapsed (a full-screen AI recording) or gone, and the window is out of sight:
    // the notification area is what the user still sees.
    if (trayInSight() && (isMinimized() || !isVisible()))
        tray->showMessage(title, detail, QSystemTrayIcon::Information, 5000);
}

void MainWindow::beginCountdownThenStart(const services::RecordingSpec& spec, int seconds)
{
    if (seconds <= 0) {
        startCapture(spec);
        return;
    }
    auto* countdown = new CountdownOverlay(nullptr);
    // The count closes itself; that must not end the program while the window sits in the tray.
    countdown->setAttribute(Qt::WA_QuitOnClose, false);
    connect(countdown, &CountdownOverlay::finished, this, [this, spec] { startCapture(spec); });
    connect(countdown, &CountdownOverlay::cancelled, this, [this] {
        releaseUserReservation();
        strip->setState(tr("● 已取消"), QLatin1String(kAmber));
    });
    countdown->start(seconds);
}

void MainWindow::startCapture(const services::RecordingSpec& spec)
{
    // A window already minimised, or waiting in the tray, stays where it is and is not brought
    // back at the end.
    if (isVisible() && !(windowState() & Qt::WindowMinimized)) {
        setWindowState(windowState() | Qt::WindowMinimized);
        minimizedForRecording = true;
    }
    startViaFacade(spec);
}

void MainWindow::startViaFacade(const services::RecordingSpec& spec)
{
    if (!facade)
        return;
    startRequestPending = true;
    const services::FacadeVerdict verdict = facade->startWithSpec(spec, RecordingOwner::User);
    startRequestPending = false;
    if (verdict.code == 0)
        return;
    releaseUserReservation();
    restoreAfterRecording();
    const QString text = verdict.code == 1 && verdict.owner == RecordingOwner::Ai
        ? tr("AI 客户端正在录制，请等它结束，或先在悬浮条上停止它。")
        : verdict.message;
    showStartRefused(text);
}

void MainWindow::showStartRefused(const QString& text)
{
    logWarning(QStringLiteral("MainWindow: 无法开始录制 · ") + text);
    QTimer::singleShot(0, this, [this, text] {
        strip->setState(tr("● 无法开始录制"), QLatin1String(kAmber));
        if (homeView)
            homeView->showToast(tr("无法开始录制：%1").arg(text), QString(), {});
    });
}

void MainWindow::releaseUserReservation()
{
    if (facade)
        facade->releaseReservation(RecordingOwner::User);
}

// ---- the running recording

void MainWindow::onRecordingStarted(const QString& path)
{
    logInfo(QStringLiteral("MainWindow: started → ") + path);
    if (currentOwner() == RecordingOwner::Ai)
        aiTasks->noteAiRecording(path);
    strip->setFigures(QStringLiteral("FPS 0 · 0.0 MB"));
}

void MainWindow::beginRecordingSession()
{
    aiSession = currentOwner() == RecordingOwner::Ai;
    // An AI client's recording did not come through the flow above: its area is its spec's.
    if (aiSession && recordingService)
        captureRect = keystrokeRectForSpec(recordingService->spec());
    if (aiSession) {
        resetSessionWantsForAiRecording();
        platform::setExcludedFromCapture(this, true);
        ownCaptureExclusion = this;
        beginAiCaptureShield();
    }
    recordingClock.start();
    if (controlBar) {
        // X11 cannot keep a window out of the picture: a region or window recording gets the bar
        // beside it where a screen has room (else over its top edge); an AI recording keeps it
        // out of the picture while the notification area shows the program.
        keepControlBarInSight();
        controlBar->begin(captureRect);
    }
    syncOverlayAiMode();
    if (aiSession && minimizedForAi)
        showRecordingNotice(tr("%1 正在录制").arg(aiClientName),
                            trayInSight() ? tr("主窗口已最小化，录完不会自动弹回；点托盘图标可随时打开")
                                          : tr("主窗口已最小化，录完不会自动弹回"));
    overlays->begin(captureRect);
    // The live subtitles may ask the user (the cloud consent, the missing-keys box): never inside
    // the engine's first-frame report, whose other listeners must hear of the start first. The
    // question waits for the next turn of the event loop, and only this recording gets an answer.
    liveSubtitles->forgetSpec();
    const QString outputPath = recordingService ? recordingService->currentOutputPath() : QString();
    QMetaObject::invokeMethod(
        this,
        [this, outputPath] {
            if (sameRecordingRuns(outputPath))
                liveSubtitles->begin();
        },
        Qt::QueuedConnection);
}

void MainWindow::onRecordingStateChanged(RecordingState state)
{
    const RecordingState prev = lastState;
    lastState = state;
    if (tray)
        tray->setRecordingState(state);
    if (state == RecordingState::Recording && facade) {
        const QString encoderName = facade->status().encoderName;
        if (!encoderName.isEmpty())
            Singleton<ConfigManager>::instance().setValue(QStringLiteral("recording/lastActiveEncoderName"), encoderName);
    }
    syncHomeRecordingState(state);
    armRecordingHotkeys(state);
    // Whoever started it (a hotkey, the tray, an AI client), a recording never takes in the sound
    // of a page's player.
    if (prev == RecordingState::Idle && state != RecordingState::Idle)
        stopPlayers();

    switch (state) {
    case RecordingState::Idle:
        withdrawRecordingQuestion();
        // Only the question about the AI recording that has just ended: a user's recording that
        // ends leaves the question about the AI's live work standing.
        if (!aiStopRecording.isEmpty())
            withdrawAiStopQuestion();
        strip->setState(tr("● 就绪"), QString());
        if (tickTimer)
            tickTimer->stop();
        if (strip->showsLiveFigures())
            strip->showMonthStorage();
        recordingClock.invalidate();
        tearDownOverlays();
        break;
    case RecordingState::Starting:
        strip->setState(tr("● 正在启动"), QLatin1String(kAmber));
        break;
    case RecordingState::Recording:
        strip->setState(tr("● 录制中"), QStringLiteral("#F87171"));
        if (tickTimer)
            tickTimer->start();
        // Counted from the begin or the resume.
        frameRate.restart(recordingService ? recordingService->writtenVideo() : FrameRateMeter::Reading {});
        if (prev == RecordingState::Idle || prev == RecordingState::Starting)
            beginRecordingSession();
        else if (controlBar)
            controlBar->setRecordingState(RecordingState::Recording);
        break;
    case RecordingState::Paused:
        strip->setState(tr("● 已暂停"), QLatin1String(kAmber));
        if (tickTimer)
            tickTimer->stop();
        if (controlBar)
            controlBar->setRecordingState(RecordingState::Paused);
        break;
    case RecordingState::Stopping:
        // The questions of this recording go before the window comes back.
        withdrawRecordingQuestion();
        strip->setState(tr("● 正在保存"), QStringLiteral("#60A5FA"));
        if (tickTimer)
            tickTimer->stop();
        tearDownOverlays();
        break;
    }
    liveSubtitles->follow(prev, state);
}

void MainWindow::tearDownOverlays()
{
    overlays->tearDown();
    if (controlBar)
        controlBar->end();
}

void MainWindow::syncHomeRecordingState(RecordingState state)
{
    const RecordingOwner owner = currentOwner();
    if (homeView) {
        if (state == RecordingState::Idle) {
            const QString folder = recordingsFolder();
            homeView->setStorage(folder, QStorageInfo(folder).bytesAvailable());
        }
        homeView->setRecordingStatus(state, owner);
    }
    if (iconRail) {
        const bool active = state == RecordingState::Starting || state == RecordingState::Recording
            || state == RecordingState::Paused;
        iconRail->setRecordingIndicator(active, state == RecordingState::Paused);
    }
    if (state == RecordingState::Idle && aiLiveModel)
        aiLiveModel->setTakenOver(false);
    syncOverlayAiMode();
}

void MainWindow::onTickTimer()
{
    if (!recordingClock.isValid())
        return;
    qint64 elapsedMs = recordingClock.elapsed();
    qint64 fps = 0;
    qint64 bytes = 0;
    int outputHeight = 0;
    if (recordingService) {
        elapsedMs = recordingService->effectiveElapsedMs();
        // What the file gets in a second of the recording, a still picture's repeats included.
        fps = frameRate.sample(recordingService->writtenVideo());
        outputHeight = recordingService->outputHeight();
        const QString path = recordingService->currentOutputPath();
        bytes = path.isEmpty() ? 0 : QFileInfo(path).size();
    }
    // The colour stays the one the Recording state gave the label.
    strip->setStateText(tr("● 录制中 %1").arg(formatDuration(elapsedMs)));
    strip->setFigures(
        QStringLiteral("FPS %1 · %2 MB").arg(fps).arg(QString::number(double(bytes) / 1048576.0, 'f', 1)));
    if (controlBar)
        controlBar->setStats(elapsedMs, outputHeight, fps, bytes);
    if (homeView)
        homeView->setRecordingStats(elapsedMs, bytes, int(fps));
    if (aiLiveModel && currentOwner() == RecordingOwner::Ai)
        aiLiveModel->setCurrentElapsedMs(elapsedMs);
    syncOverlayAiMode();
    keepControlBarInSight();
}

void MainWindow::onMarkAdded(qint64 offsetMs, int count)
{
    if (controlBar)
        controlBar->showMark(count, offsetMs);
    if (homeView && currentOwner() != RecordingOwner::Ai)
        homeView->addMark(count, offsetMs);
}

void MainWindow::onPauseHotkeyTriggered()
{
    if (!recordingService || !facade)
        return;
    if (facade->state() == RecordingState::Recording)
        facade->pause();
    else if (facade->state() == RecordingState::Paused)
        facade->resume();
}

void MainWindow::onMarkHotkeyTriggered()
{
    // Outside a recording the facade refuses the mark, without a message.
    if (facade)
        facade->mark(services::MarkKind::Chapter, QString());
}

void MainWindow::onAnnotateHotkeyTriggered()
{
    if (!recordingService || !facade)
        return;
    const RecordingState state = facade->state();
    if (state != RecordingState::Recording && state != RecordingState::Paused)
        return;
    if (currentOwner() == RecordingOwner::Ai) {
        showRecordingNotice(tr("AI 录制中不能标注"), tr("标注会被录进 AI 的视频"));
        return;
    }
    if (controlBar)
        controlBar->showAnnotationHint();
    if (overlays->openAnnotation(captureRect))
        logInfo(QStringLiteral("MainWindow: 标注画布已打开"));
}

void MainWindow::onRecordingStopped(const QString& path, qint64 durationMs)
{
    logInfo(QStringLiteral("MainWindow: stopped → %1 (durationMs=%2)").arg(path).arg(durationMs));
    restoreAfterRecording();
    noteAiRecordingEnded();
    endAiCaptureShield();
    // An error's stop is told with its kept file by tellErrorStop below; the "saved" notice that
    // follows the library's store would cover it.
    if (!aiSession && (!facade || facade->stopError().isEmpty())) {
        pendingSavedPath = path;
        pendingDurationMs = durationMs;
        pendingMarkCount = recordingService ? int(recordingService->marks().size()) : 0;
    }
    const qint64 sizeKb = QFileInfo(path).size() / 1024;
    strip->setFigures(tr("文件 %1 KB").arg(sizeKb));
    if (tray) {
        tray->setLastRecordingPath(path);
        // An error's stop is told as one where the window is out of sight: the notice the error
        // leaves in the window would not be seen.
        const QString error = facade ? facade->stopError() : QString();
        const QString facts = tr("%1\n时长 %2，大小 %3 KB")
                                  .arg(QFileInfo(path).fileName(), formatDuration(durationMs))
                                  .arg(sizeKb);
        if (!aiSession && !isActiveWindow() && error.isEmpty())
            tray->showMessage(tr("Orvanta — 录制完成"), facts, QSystemTrayIcon::Information, 5000);
        else if (!isActiveWindow() && !error.isEmpty())
            tray->showMessage(tr("Orvanta — 录制出错已停止"), tr("%1\n出错前录下的部分已保存：%2").arg(error, facts),
                              QSystemTrayIcon::Warning, 5000);
    }
    tellErrorStop(path);
}

void MainWindow::onRecordingAborted(const QString& reason)
{
    logInfo(QStringLiteral("MainWindow: aborted → ") + reason);
    restoreAfterRecording();
    noteAiRecordingEnded();
    endAiCaptureShield();
    strip->setState(tr("● 已取消：%1").arg(reason), QLatin1String(kAmber));
    tellErrorStop(QString());
}

void MainWindow::tellErrorStop(const QString& keptFile)
{
    // The error that ended this recording, whenever it came: one reported while paused is not
    // reported again by the stop it later causes.
    const QString error = facade ? facade->stopError() : QString();
    if (error.isEmpty())
        return;
    // The report that follows this stop says it again: it was told here, with this recording.
    errorToldAtStop = error;
    QTimer::singleShot(0, this, [this] { errorToldAtStop.clear(); });
    // The recorder stopped the recording before it said why: the window is back already.
    strip->setState(tr("● 录制出错已停止"), QStringLiteral("#F87171"));
    if (!homeView)
        return;
    if (keptFile.isEmpty()) {
        homeView->showToast(tr("录制出错已停止：%1。没有录下可保存的内容").arg(error), QString(), {});
        return;
    }
    const QString file = QDir::toNativeSeparators(keptFile);
    homeView->showToast(tr("录制出错已停止：%1。出错前录下的部分已存入作品库：%2").arg(error, file),
                        tr("在文件管理器中显示"), [file] { platform::revealInFileManager(file); });
}

void MainWindow::onRecordingError(const QString& message)
{
    logWarning(QStringLiteral("MainWindow: error → ") + message);
    // A start that fails at once is refused by the facade too, and that refusal is shown.
    if (startRequestPending)
        return;
    if (facade && facade->state() != RecordingState::Idle) {
        // Reported while paused: the recording goes on, and the window stays where it is.
        showRecordingNotice(tr("录制出错"), message);
        return;
    }
    // The report of the error the stop of this turn was told with.
    if (!errorToldAtStop.isEmpty() && message == errorToldAtStop) {
        errorToldAtStop.clear();
        return;
    }
    // Nothing records and no recording has just ended on it: a start someone else asked for (an
    // AI client, a step take) was refused, and no file of an earlier recording is any of its
    // business.
    showStartRefused(message);
}

void MainWindow::onRecordingAudioInterrupted(const QString& note)
{
    logInfo(QStringLiteral("MainWindow: 声音来源变化 → ") + note);
    showRecordingNotice(note, QString());
}

void MainWindow::restoreAfterRecording()
{
    if (!minimizedForRecording)
        return;
    minimizedForRecording = false;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// ---- the questions of the running recording

void MainWindow::openRecordingQuestion(QDialog* dialog)
{
    withdrawRecordingQuestion();
    recordingQuestion = dialog;
    dialog->open();
}

void MainWindow::withdrawRecordingQuestion()
{
    if (!recordingQuestion)
        return;
    logInfo(QStringLiteral("MainWindow: 录制已结束,收回未答的「%1」").arg(recordingQuestion->windowTitle()));
    // Its answer no longer reaches anything.
    disconnect(recordingQuestion, nullptr, this, nullptr);
    disconnect(recordingQuestion, nullptr, liveSubtitles, nullptr);
    recordingQuestion->close();
    recordingQuestion.clear();
}

bool MainWindow::sameRecordingRuns(const QString& outputPath) const
{
    if (!facade || !recordingService)
        return false;
    const RecordingState state = facade->state();
    return (state == RecordingState::Recording || state == RecordingState::Paused)
        && recordingService->currentOutputPath() == outputPath;
}

} // namespace orvanta
