// The running recording of the flow: what the window shows while it runs, its figures, and its
// end; the parts over the captured area follow it.
#include "ui/main/RecordingFlow.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/CaptureOverlays.h"
#include "ui/main/LiveSubtitles.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "platform/session/ShellIntegration.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "ui/kit/IconRail.h"
#include "ui/main/home/HomeView.h"
#include "ui/main/model/AiLiveModel.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QStorageInfo>
#include <QTimer>
#include <QWidget>

namespace orvanta {

using services::RecordingOwner;
using services::RecordingState;

namespace {

const char* const kAmber = "#FBBF24";

// "mm:ss" with the minutes running on past an hour (75:03).
QString formatDuration(qint64 ms)
{
    const qint64 total = ms / 1000;
    return QString::asprintf("%02lld:%02lld", total / 60, total % 60);
}

} // namespace

RecordingFlow::RecordingFlow(Deps deps_, QObject* parent) : QObject(parent), deps(std::move(deps_))
{
    overlays = new CaptureOverlays(this);
    liveSubtitles = new LiveSubtitles(
        { deps.window, [this] { return deps.facade ? deps.facade->state() : RecordingState::Idle; }, [this] { return area; },
          [this] { return aiSession; }, [this] { return currentOwner() == RecordingOwner::Ai; },
          [this] { return deps.asrReadiness(); },
          [this] { return service ? service->currentOutputPath() : QString(); },
          [this](const QString& outputPath) { return sameRecordingRuns(outputPath); },
          [this](QDialog* dialog) { openRecordingQuestion(dialog); },
          [this](const QString& title, const QString& text) {
              if (bar && bar->isVisible())
                  bar->showNotice(title, text);
          } },
        this);
}

void RecordingFlow::setup(services::RecordingService* recordingService)
{
    service = recordingService;
    if (!service)
        return;
    using services::RecordingService;
    connect(service, &RecordingService::stateChanged, this, &RecordingFlow::onRecordingStateChanged);
    connect(service, &RecordingService::started, this, &RecordingFlow::onRecordingStarted);
    connect(service, &RecordingService::stopped, this, &RecordingFlow::onRecordingStopped);
    connect(service, &RecordingService::errorOccurred, this, &RecordingFlow::onRecordingError);
    connect(service, &RecordingService::audioInterrupted, this, &RecordingFlow::onRecordingAudioInterrupted);
    connect(service, &RecordingService::aborted, this, &RecordingFlow::onRecordingAborted);
    connect(service, &RecordingService::markAdded, this, &RecordingFlow::onMarkAdded);

    if (deps.home) {
        connect(deps.home, &HomeView::startRequested, this, &RecordingFlow::onStartRecordingRequested);
        connect(deps.home, &HomeView::pauseResumeRequested, this, &RecordingFlow::onPauseHotkeyTriggered);
        connect(deps.home, &HomeView::markRequested, this, &RecordingFlow::onMarkHotkeyTriggered);
    }

    tickTimer = new QTimer(this);
    tickTimer->setObjectName(QStringLiteral("recordingTickTimer"));
    tickTimer->setInterval(1000);
    // The figures count seconds; the frame rate is measured on its own clock.
    tickTimer->setTimerType(Qt::PreciseTimer);
    connect(tickTimer, &QTimer::timeout, this, &RecordingFlow::onTickTimer);

    bar = new RecordingControlOverlay(nullptr);
    bar->setAttribute(Qt::WA_QuitOnClose, false);
    connect(bar, &RecordingControlOverlay::pauseResumeRequested, this, &RecordingFlow::onPauseHotkeyTriggered);
    connect(bar, &RecordingControlOverlay::stopRequested, this, [this] {
        if (deps.facade)
            deps.facade->stop();
    });
    connect(bar, &RecordingControlOverlay::annotateRequested, this, &RecordingFlow::onAnnotateHotkeyTriggered);
    connect(bar, &RecordingControlOverlay::markRequested, this, &RecordingFlow::onMarkHotkeyTriggered);
    connect(bar, &RecordingControlOverlay::markCutRequested, this, [this] {
        if (deps.facade)
            deps.facade->mark(services::MarkKind::Cut, QString());
    });
    connect(bar, &RecordingControlOverlay::markHighlightRequested, this, [this] {
        if (deps.facade)
            deps.facade->mark(services::MarkKind::Highlight, QString());
    });
    overlays->setup([this](const QKeySequence& pressed) {
        const QKeySequence held = deps.heldStartStopKey();
        if (!held.isEmpty() && pressed == held)
            onHotkeyTriggered();
        else
            deps.triggerRecordingHotkey(pressed);
    });
}

void RecordingFlow::setupSubtitles(services::history::RecordingHistoryService* history)
{
    liveSubtitles->setup(service, history);
    if (bar)
        liveSubtitles->connectToControlBar(bar);
}

void RecordingFlow::shutdown()
{
    // The recording stops and the encoder thread ends before any page or service goes.
    if (deps.facade)
        deps.facade->shutdown();
    overlays->shutdown();
    delete bar;
    bar = nullptr;
    liveSubtitles->shutdown();
}

RecordingOwner RecordingFlow::currentOwner() const
{
    return deps.facade ? deps.facade->status().owner : RecordingOwner::None;
}

bool RecordingFlow::trayInSight() const
{
    const OrvantaTray* tray = deps.tray();
    return tray && tray->isAvailable();
}

void RecordingFlow::keepControlBarInSight()
{
    if (!bar || !service || lastState == RecordingState::Idle)
        return;
    // An AI client's full-screen recording folds the bar away only while the notification area
    // shows the program; without one the bar stays over the capture's top edge, the one sign
    // of the program on screen. Asked again whenever it matters: a tray comes and goes.
    const platform::ScreenCaptureSpec screen = service->spec().screen;
    const bool partOfTheScreen = screen.windowHandle != 0 || screen.region.isValid();
    bar->setKeepOutOfCapture(aiSession || partOfTheScreen, aiSession && trayInSight());
}

void RecordingFlow::showRecordingNotice(const QString& title, const QString& detail)
{
    keepControlBarInSight();
    const bool recording = deps.facade && deps.facade->state() != RecordingState::Idle;
    // On the bar while it shows, or while nothing else would show the notice (no notification
    // area): a bar the user hid opens for the notice's time.
    if (bar && (bar->isVisible() || (recording && !bar->isCollapsed() && !trayInSight()))) {
        bar->showNotice(title, detail);
        return;
    }
    // The bar is collapsed (a full-screen AI recording) or gone, and the window is out of sight:
    // the notification area is what the user still sees.
    if (trayInSight() && (deps.window->isMinimized() || !deps.window->isVisible()))
        deps.tray()->showMessage(title, detail, QSystemTrayIcon::Information, 5000);
}

// ---- the running recording

void RecordingFlow::onRecordingStarted(const QString& path)
{
    logInfo(QStringLiteral("MainWindow: started → ") + path);
    if (currentOwner() == RecordingOwner::Ai)
        deps.aiTasks->noteAiRecording(path);
    deps.showFigures(QStringLiteral("FPS 0 · 0.0 MB"));
}

void RecordingFlow::beginRecordingSession()
{
    aiSession = currentOwner() == RecordingOwner::Ai;
    // An AI client's recording did not come through the flow above: its area is its spec's.
    if (aiSession && service)
        area = keystrokeRectForSpec(service->spec());
    if (aiSession) {
        resetSessionWantsForAiRecording();
        emit aiRecordingBegan();
    }
    recordingClock.start();
    if (bar) {
        // X11 cannot keep a window out of the picture: a region or window recording gets the bar
        // beside it where a screen has room (else over its top edge); an AI recording keeps it
        // out of the picture while the notification area shows the program.
        keepControlBarInSight();
        bar->begin(area);
    }
    syncBarAiMode();
    if (const QString client = aiSession ? deps.minimizedForAiClient() : QString(); !client.isEmpty())
        showRecordingNotice(tr("%1 正在录制").arg(client),
                            trayInSight() ? tr("主窗口已最小化，录完不会自动弹回；点托盘图标可随时打开")
                                          : tr("主窗口已最小化，录完不会自动弹回"));
    overlays->begin(area);
    // The live subtitles may ask the user (the cloud consent, the missing-keys box): never inside
    // the engine's first-frame report, whose other listeners must hear of the start first. The
    // question waits for the next turn of the event loop, and only this recording gets an answer.
    liveSubtitles->forgetSpec();
    const QString outputPath = service ? service->currentOutputPath() : QString();
    QMetaObject::invokeMethod(
        this,
        [this, outputPath] {
            if (sameRecordingRuns(outputPath))
                liveSubtitles->begin();
        },
        Qt::QueuedConnection);
}

void RecordingFlow::onRecordingStateChanged(RecordingState state)
{
    const RecordingState prev = lastState;
    lastState = state;
    if (OrvantaTray* tray = deps.tray())
        tray->setRecordingState(state);
    if (state == RecordingState::Recording && deps.facade) {
        const QString encoderName = deps.facade->status().encoderName;
        if (!encoderName.isEmpty())
            Singleton<ConfigManager>::instance().setValue(QStringLiteral("recording/lastActiveEncoderName"), encoderName);
    }
    syncHomeRecordingState(state);
    deps.armRecordingHotkeys(state);
    // Whoever started it (a hotkey, the tray, an AI client), a recording never takes in the sound
    // of a page's player.
    if (prev == RecordingState::Idle && state != RecordingState::Idle)
        deps.stopPlayers();

    switch (state) {
    case RecordingState::Idle:
        withdrawRecordingQuestion();
        // Only the question about the AI recording that has just ended: a user's recording that
        // ends leaves the question about the AI's live work standing.
        emit wentIdle();
        deps.showState(tr("● 就绪"), QString());
        if (tickTimer)
            tickTimer->stop();
        deps.endLiveFigures();
        recordingClock.invalidate();
        tearDownOverlays();
        break;
    case RecordingState::Starting:
        deps.showState(tr("● 正在启动"), QLatin1String(kAmber));
        break;
    case RecordingState::Recording:
        deps.showState(tr("● 录制中"), QStringLiteral("#F87171"));
        if (tickTimer)
            tickTimer->start();
        // Counted from the begin or the resume.
        frameRate.restart(service ? service->writtenVideo() : FrameRateMeter::Reading {});
        if (prev == RecordingState::Idle || prev == RecordingState::Starting)
            beginRecordingSession();
        else if (bar)
            bar->setRecordingState(RecordingState::Recording);
        break;
    case RecordingState::Paused:
        deps.showState(tr("● 已暂停"), QLatin1String(kAmber));
        if (tickTimer)
            tickTimer->stop();
        if (bar)
            bar->setRecordingState(RecordingState::Paused);
        break;
    case RecordingState::Stopping:
        // The questions of this recording go before the window comes back.
        withdrawRecordingQuestion();
        deps.showState(tr("● 正在保存"), QStringLiteral("#60A5FA"));
        if (tickTimer)
            tickTimer->stop();
        tearDownOverlays();
        break;
    }
    liveSubtitles->follow(prev, state);
}

void RecordingFlow::tearDownOverlays()
{
    overlays->tearDown();
    if (bar)
        bar->end();
}

void RecordingFlow::syncHomeRecordingState(RecordingState state)
{
    const RecordingOwner owner = currentOwner();
    if (deps.home) {
        if (state == RecordingState::Idle) {
            const QString folder = recordingsFolder();
            deps.home->setStorage(folder, QStorageInfo(folder).bytesAvailable());
        }
        deps.home->setRecordingStatus(state, owner);
    }
    if (deps.rail) {
        const bool active = state == RecordingState::Starting || state == RecordingState::Recording
            || state == RecordingState::Paused;
        deps.rail->setRecordingIndicator(active, state == RecordingState::Paused);
    }
    if (state == RecordingState::Idle && deps.liveModel)
        deps.liveModel->setTakenOver(false);
    syncBarAiMode();
}

void RecordingFlow::onTickTimer()
{
    if (!recordingClock.isValid())
        return;
    qint64 elapsedMs = recordingClock.elapsed();
    qint64 fps = 0;
    qint64 bytes = 0;
    int outputHeight = 0;
    if (service) {
        elapsedMs = service->effectiveElapsedMs();
        // What the file gets in a second of the recording, a still picture's repeats included.
        fps = frameRate.sample(service->writtenVideo());
        outputHeight = service->outputHeight();
        const QString path = service->currentOutputPath();
        bytes = path.isEmpty() ? 0 : QFileInfo(path).size();
    }
    // The colour stays the one the Recording state gave the label.
    deps.showStateText(tr("● 录制中 %1").arg(formatDuration(elapsedMs)));
    deps.showFigures(QStringLiteral("FPS %1 · %2 MB").arg(fps).arg(QString::number(double(bytes) / 1048576.0, 'f', 1)));
    if (bar)
        bar->setStats(elapsedMs, outputHeight, fps, bytes);
    if (deps.home)
        deps.home->setRecordingStats(elapsedMs, bytes, int(fps));
    if (deps.liveModel && currentOwner() == RecordingOwner::Ai)
        deps.liveModel->setCurrentElapsedMs(elapsedMs);
    syncBarAiMode();
    keepControlBarInSight();
}

void RecordingFlow::onMarkAdded(qint64 offsetMs, int count)
{
    if (bar)
        bar->showMark(count, offsetMs);
    if (deps.home && currentOwner() != RecordingOwner::Ai)
        deps.home->addMark(count, offsetMs);
}

void RecordingFlow::onPauseHotkeyTriggered()
{
    if (!service || !deps.facade)
        return;
    if (deps.facade->state() == RecordingState::Recording)
        deps.facade->pause();
    else if (deps.facade->state() == RecordingState::Paused)
        deps.facade->resume();
}

void RecordingFlow::onMarkHotkeyTriggered()
{
    // Outside a recording the facade refuses the mark, without a message.
    if (deps.facade)
        deps.facade->mark(services::MarkKind::Chapter, QString());
}

void RecordingFlow::onAnnotateHotkeyTriggered()
{
    if (!service || !deps.facade)
        return;
    const RecordingState state = deps.facade->state();
    if (state != RecordingState::Recording && state != RecordingState::Paused)
        return;
    if (currentOwner() == RecordingOwner::Ai) {
        showRecordingNotice(tr("AI 录制中不能标注"), tr("标注会被录进 AI 的视频"));
        return;
    }
    if (bar)
        bar->showAnnotationHint();
    if (overlays->openAnnotation(area))
        logInfo(QStringLiteral("MainWindow: 标注画布已打开"));
}

void RecordingFlow::onRecordingStopped(const QString& path, qint64 durationMs)
{
    logInfo(QStringLiteral("MainWindow: stopped → %1 (durationMs=%2)").arg(path).arg(durationMs));
    restoreAfterRecording();
    emit recordingEnded();
    // An error's stop is told with its kept file by tellErrorStop below; the "saved" notice that
    // follows the library's store would cover it.
    if (!aiSession && (!deps.facade || deps.facade->stopError().isEmpty())) {
        pendingSavedPath = path;
        pendingDurationMs = durationMs;
        pendingMarkCount = service ? int(service->marks().size()) : 0;
    }
    const qint64 sizeKb = QFileInfo(path).size() / 1024;
    deps.showFigures(tr("文件 %1 KB").arg(sizeKb));
    if (OrvantaTray* tray = deps.tray()) {
        tray->setLastRecordingPath(path);
        // An error's stop is told as one where the window is out of sight: the notice the error
        // leaves in the window would not be seen.
        const QString error = deps.facade ? deps.facade->stopError() : QString();
        const QString facts = tr("%1\n时长 %2，大小 %3 KB")
                                  .arg(QFileInfo(path).fileName(), formatDuration(durationMs))
                                  .arg(sizeKb);
        if (!aiSession && !deps.window->isActiveWindow() && error.isEmpty())
            tray->showMessage(tr("Orvanta — 录制完成"), facts, QSystemTrayIcon::Information, 5000);
        else if (!deps.window->isActiveWindow() && !error.isEmpty())
            tray->showMessage(tr("Orvanta — 录制出错已停止"), tr("%1\n出错前录下的部分已保存：%2").arg(error, facts),
                              QSystemTrayIcon::Warning, 5000);
    }
    tellErrorStop(path);
}

void RecordingFlow::onRecordingAborted(const QString& reason)
{
    logInfo(QStringLiteral("MainWindow: aborted → ") + reason);
    restoreAfterRecording();
    emit recordingEnded();
    deps.showState(tr("● 已取消：%1").arg(reason), QLatin1String(kAmber));
    tellErrorStop(QString());
}

void RecordingFlow::tellErrorStop(const QString& keptFile)
{
    // The error that ended this recording, whenever it came: one reported while paused is not
    // reported again by the stop it later causes.
    const QString error = deps.facade ? deps.facade->stopError() : QString();
    if (error.isEmpty())
        return;
    // The report that follows this stop says it again: it was told here, with this recording.
    errorToldAtStop = error;
    QTimer::singleShot(0, this, [this] { errorToldAtStop.clear(); });
    // The recorder stopped the recording before it said why: the window is back already.
    deps.showState(tr("● 录制出错已停止"), QStringLiteral("#F87171"));
    if (!deps.home)
        return;
    if (keptFile.isEmpty()) {
        deps.home->showToast(tr("录制出错已停止：%1。没有录下可保存的内容").arg(error), QString(), {});
        return;
    }
    const QString file = QDir::toNativeSeparators(keptFile);
    deps.home->showToast(tr("录制出错已停止：%1。出错前录下的部分已存入作品库：%2").arg(error, file),
                        tr("在文件管理器中显示"), [file] { platform::revealInFileManager(file); });
}

void RecordingFlow::onRecordingError(const QString& message)
{
    logWarning(QStringLiteral("MainWindow: error → ") + message);
    // A start that fails at once is refused by the facade too, and that refusal is shown.
    if (startRequestPending)
        return;
    if (deps.facade && deps.facade->state() != RecordingState::Idle) {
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

void RecordingFlow::onRecordingAudioInterrupted(const QString& note)
{
    logInfo(QStringLiteral("MainWindow: 声音来源变化 → ") + note);
    showRecordingNotice(note, QString());
}

void RecordingFlow::restoreAfterRecording()
{
    if (!minimizedForUser)
        return;
    minimizedForUser = false;
    deps.window->setWindowState(deps.window->windowState() & ~Qt::WindowMinimized);
    deps.window->show();
    deps.window->raise();
    deps.window->activateWindow();
}

void RecordingFlow::resetSessionWantsForAiRecording()
{
    // The user's wishes of the last start are not an AI client's.
    overlays->setWants(false, false, false);
    liveSubtitles->setWanted(false);
    deps.aiTasks->setWants(false, false, false, QString());
    deps.aiTasks->reset();
}

void RecordingFlow::syncBarAiMode()
{
    if (!bar)
        return;
    if (currentOwner() != RecordingOwner::Ai) {
        if (overlayAiMode)
            bar->setAiMode(false, QString(), false);
        overlayAiMode = false;
        return;
    }
    QString label = tr("AI 录制");
    if (deps.liveModel && deps.liveModel->currentStepIndex() >= 0)
        label = tr("AI 正在执行第 %1 步").arg(deps.liveModel->currentStepIndex() + 1);
    bar->setAiMode(true, label, deps.liveModel && deps.liveModel->takenOver());
    overlayAiMode = true;
}

} // namespace orvanta
