// What the window shows of AI clients' work: the MCP events, the emergency latch, notices,
// getting out of the way of an AI recording, the user's take-over and the AI live scene.
#include "ui/main/AiClientsController.h"
#include "ui/main/RecordingFlow.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "library/WorksMaintenance.h"
#include "platform/widgets/CaptureExclusion.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "ui/main/home/AiStartBanner.h"
#include "ui/main/home/HomeView.h"
#include "ui/main/model/AiLiveModel.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QApplication>
#include <QMessageBox>

#include <limits>

namespace orvanta {

using services::RecordingOwner;
using services::RecordingState;

// The recording flow is used at once and must not be null, while the home page, banner and live
// model may be. The control bar is looked up here a single time, so it has to exist by now for its
// signals to be connected.
AiClientsController::AiClientsController(Deps deps_, QObject* parent) : QObject(parent), deps(std::move(deps_))
{
    // open() returns immediately and the answer comes through finished, which fires however the
    // box closes; anything but the Yes button answers false. The box deletes itself on closing,
    // which also clears the QPointer that askToStop keeps to it.
    askQuestion = [this](const QString& title, const QString& text, std::function<void(bool)> answered) -> QDialog* {
        auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, deps.window);
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this,
                [box, answered](int) { answered(box->clickedButton() == box->button(QMessageBox::Yes)); });
        box->open();
        return box;
    };
    RecordingFlow* flow = deps.recording;
    connect(flow, &RecordingFlow::aiRecordingBegan, this, &AiClientsController::beginCaptureShield);
    connect(flow, &RecordingFlow::recordingEnded, this, [this] {
        noteAiRecordingEnded();
        endCaptureShield();
    });
    // Only the question about the AI recording that has just ended: a user's recording that ends
    // leaves the question about the AI's live work standing.
    connect(flow, &RecordingFlow::wentIdle, this, [this] {
        if (!aiStopRecording.isEmpty())
            withdrawAiStopQuestion();
    });
    if (RecordingControlOverlay* controlBar = flow->controlBar()) {
        connect(controlBar, &RecordingControlOverlay::takeoverRequested, this, &AiClientsController::toggleAiTakeover);
        connect(controlBar, &RecordingControlOverlay::collapsedChanged, this, [this](bool collapsed) {
            OrvantaTray* tray = deps.tray();
            if (!tray)
                return;
            // When the bar expands again, its note is removed only if the window was not minimised
            // for the AI. Otherwise the tray still has to tell the user where the window went.
            if (collapsed)
                tray->setStatusNote(tr("AI 正在录制 · 录制区域占满屏幕，控制条已收起 · 按 Ctrl+Alt+Esc 急停"));
            else if (!minimizedForAi)
                tray->setStatusNote(QString());
        });
    }
    if (deps.banner)
        connect(deps.banner, &AiStartBanner::viewRequested, this, &AiClientsController::showAiLive);
    if (deps.liveModel)
        connect(deps.liveModel, &AiLiveModel::activeChanged, this, &AiClientsController::onAiLiveActiveChanged);
    wireHome();
}

void AiClientsController::wireHome()
{
    if (!deps.home)
        return;
    connect(deps.home, &HomeView::resumeEmergencyRequested, this, &AiClientsController::resumeAiRecordingRequested);
    connect(deps.home, &HomeView::takeoverRequested, this, &AiClientsController::toggleAiTakeover);
    // One signal serves both directions, so the recorder's state picks the action. States other
    // than Recording and Paused are left alone, and so is a recording the user owns.
    connect(deps.home, &HomeView::aiPauseResumeRequested, this, [this] {
        if (!deps.facade || !isAiRecording())
            return;
        if (deps.facade->state() == RecordingState::Recording)
            deps.facade->pause();
        else if (deps.facade->state() == RecordingState::Paused)
            deps.facade->resume();
    });
    connect(deps.home, &HomeView::aiStopRequested, this, &AiClientsController::askToStop);
}

void AiClientsController::askToStop()
{
    if (aiStopQuestion || !askQuestion)
        return; // asked already
    // Asked without waiting, about the AI recording that runs now (if any) and the client
    // whose work it is: the question goes with either (withdrawAiStopQuestion).
    services::RecordingService* service = deps.facade ? deps.facade->service() : nullptr;
    // The output path identifies the recording being asked about. It stays empty when no AI
    // recording runs or there is no service, and wentIdle then leaves the question open.
    const QString recording = isAiRecording() && service ? service->currentOutputPath() : QString();
    // Each question captures its own number. If this one gets 1 and is withdrawn, the counter
    // moves to 2, and a late answer carrying 1 is dropped.
    const quint64 asked = ++aiStopAsked;
    aiStopQuestion = askQuestion(tr("停止这条教程？"), tr("AI 会停下来，已录的部分保留在作品库。"), [this, asked, recording](bool yes) {
        if (asked != aiStopAsked)
            return; // withdrawn
        aiStopQuestion.clear();
        aiStopRecording.clear();
        aiStopClient.clear();
        if (!yes)
            return;
        // The recording may have changed while the question stood open, so a known path must still
        // be the running one. With an empty path, Yes stops whichever AI recording runs by then.
        if (isAiRecording() && (recording.isEmpty() || deps.recording->sameRecordingRuns(recording)))
            deps.facade->stop();
        // Reached on every Yes that still counts, even when there was no recording to stop: the
        // live scene goes as well.
        if (deps.liveModel)
            deps.liveModel->dismiss();
    });
    aiStopRecording = recording;
    aiStopClient = deps.liveModel ? deps.liveModel->clientName() : QString();
}

bool AiClientsController::isAiRecording() const
{
    return deps.facade && deps.facade->status().owner == RecordingOwner::Ai;
}

// ---- events and status

void AiClientsController::handleMcpEvent(const QString& type, const QJsonObject& detail)
{
    // The live model takes the event before anything else here, so the library callbacks and the
    // bar update below run with the model already told.
    if (deps.liveModel)
        deps.liveModel->handleEvent(type, detail);

    if (type == QLatin1String("tutorial_deleted") || type == QLatin1String("tutorial_restored")) {
        const QString tutorialId = detail.value(QStringLiteral("tutorial_id")).toString();
        // A deletion counts as a move to the trash unless its mode says "purge", so a missing or
        // unknown mode never purges the takes.
        services::library::TakeSync mode = services::library::TakeSync::Trash;
        if (type == QLatin1String("tutorial_restored"))
            mode = services::library::TakeSync::Restore;
        else if (detail.value(QStringLiteral("mode")).toString() == QLatin1String("purge"))
            mode = services::library::TakeSync::Purge;
        const int changed = services::library::syncTutorialTakes(tutorialId, mode);
        logInfo(QStringLiteral("MainWindow: %1 %2 → take 记录同步 %3 条")
                    .arg(type, tutorialId.left(80), QString::number(changed)));
        deps.refreshRecentWorks();
    } else if (type == QLatin1String("compose_done")) {
        const double workId = detail.value(QStringLiteral("work_id")).toDouble(0);
        // JSON numbers arrive as doubles, and converting one outside the int range is undefined,
        // so the range is tested before the cast. A missing id reads as 0 and marks nothing as
        // new, though the recent works are still refreshed.
        if (workId >= 1 && workId <= double(std::numeric_limits<int>::max()))
            deps.addNewWork(int(workId));
        deps.refreshRecentWorks();
    }
    // Wider than the branches above: any event whose type starts with "tutorial_" reloads the
    // library, not just deletion and restoring.
    if (type == QLatin1String("compose_done") || type.startsWith(QLatin1String("tutorial_")))
        deps.reloadLibrary();
    deps.recording->syncBarAiMode();
}

void AiClientsController::setAiRecordAllowed(bool allowed)
{
    if (deps.home)
        deps.home->setAiRecordAllowed(allowed);
}

void AiClientsController::setAiEmergencyPaused(bool latched)
{
    if (deps.home)
        deps.home->setEmergencyLatched(latched);
    OrvantaTray* tray = deps.tray();
    if (!tray)
        return;
    // noteAiRecordingEnded reads this flag back from the tray, so a recording that ends while the
    // stop is latched does not overwrite the note set below.
    tray->setAiResumeAvailable(latched);
    tray->setStatusNote(latched ? tr("已急停，AI 录制需你确认后继续 · 右键托盘点「继续 AI 录制」") : QString());
}

void AiClientsController::setConnectedClients(const QStringList& names)
{
    // Names are compared exactly. A question asked without a known client name is not withdrawn
    // here; it goes with its recording or with the live work.
    if (aiStopQuestion && !aiStopClient.isEmpty() && !names.contains(aiStopClient))
        withdrawAiStopQuestion();
}

// ---- getting out of the way of an AI recording

bool AiClientsController::minimizeForAiRecording(const QRect& rect, const QString& clientName)
{
    QWidget* window = deps.window;
    // The frame as X11 reports it can be caught while the window manager is still building it
    // (margins taken from a 1x1 frame make a 1x1 window, kept until the window next moves): the
    // window's own area always counts.
    const QRect area = window->frameGeometry().united(window->geometry());
    const auto place = [&] {
        return QStringLiteral("区域 (%1,%2 %3x%4) · 窗口 (%5,%6 %7x%8)")
            .arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())
            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    };
    // Touching edges do not count as overlap: a window at x 0 that is 800 wide ends at pixel 799
    // and can stay beside a region starting at 800. On this path neither the window nor
    // minimizedForAi changes.
    if (!window->isVisible() || (window->windowState() & Qt::WindowMinimized) || !area.intersects(rect)) {
        logInfo(QStringLiteral("MainWindow: AI 录制不需让开主窗口 · visible=%1 minimized=%2 · %3")
                    .arg(int(window->isVisible())).arg(int(bool(window->windowState() & Qt::WindowMinimized))).arg(place()));
        return false;
    }
    logInfo(QStringLiteral("MainWindow: AI 录制，主窗口最小化让开 · %1").arg(place()));
    // The flag is added to the present state, so a maximised window is still maximised when it is
    // brought back.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    minimizedForAi = true;
    // The name comes from the client and can be empty once prepared for display, so a general name
    // stands in for it in the tray notes.
    aiClientName = shownPeerName(clientName);
    if (aiClientName.isEmpty())
        aiClientName = tr("AI 客户端");
    if (OrvantaTray* tray = deps.tray())
        tray->setStatusNote(tr("%1 正在录制 · 主窗口已最小化，点击打开").arg(aiClientName));
    return true;
}

void AiClientsController::noteAiRecordingEnded()
{
    // Runs at the end of every recording, the user's too; the flag limits it to one the window
    // made way for. The window itself is not restored, and the latch's note in the tray takes
    // precedence over this one.
    if (!minimizedForAi)
        return;
    minimizedForAi = false;
    if (OrvantaTray* tray = deps.tray(); tray && !tray->isAiResumeAvailable())
        tray->setStatusNote(tr("%1 的录制已结束 · 主窗口保持最小化，点击打开").arg(aiClientName));
}

void AiClientsController::notifyFromMcp(const QString& title, const QString& text)
{
    // The order decides where a notice goes. Any state but Idle ends here, even if the bar is
    // hidden and nothing can be shown, so no tray balloon appears during a recording. Without a
    // facade both checks are passed over and the tray gets the notice.
    if (deps.facade && deps.facade->state() != RecordingState::Idle) {
        if (RecordingControlOverlay* controlBar = deps.recording->controlBar(); controlBar && controlBar->isVisible())
            controlBar->showNotice(title, text);
        return;
    }
    if (deps.facade && deps.facade->status().reservedBy != RecordingOwner::None) {
        logInfo(QStringLiteral("MainWindow: MCP 提示（倒计时中，不弹）· %1").arg(text.left(200)));
        return;
    }
    if (OrvantaTray* tray = deps.tray())
        tray->showMessage(title, text, QSystemTrayIcon::Information, 5000);
}

void AiClientsController::notifyAiBusy(const QString& clientName)
{
    if (deps.home)
        deps.home->notifyAiBusy(clientName);
    QString name = shownPeerName(clientName);
    if (name.isEmpty())
        name = tr("AI 客户端");
    if (RecordingControlOverlay* controlBar = deps.recording->controlBar(); controlBar && controlBar->isVisible())
        controlBar->showNotice(tr("%1 想开始录制").arg(name), tr("已告诉它你正在录，录完它会再试"));
}

void AiClientsController::toggleAiTakeover()
{
    AiLiveModel* model = deps.liveModel;
    if (!deps.facade || !model || !isAiRecording())
        return;
    // Taking over an AI recording that is already paused skips the pause but still marks it as
    // taken over. Handing it back then resumes it, because only the current state is looked at,
    // not who paused it.
    if (!model->takenOver()) {
        if (deps.facade->state() == RecordingState::Recording)
            deps.facade->pause();
        model->setTakenOver(true);
        if (deps.home)
            deps.home->showToast(tr("你已接管，AI 已停手"), QString(), {});
    } else {
        if (deps.facade->state() == RecordingState::Paused)
            deps.facade->resume();
        model->setTakenOver(false);
        if (deps.home)
            deps.home->showToast(tr("已交还给 AI"), QString(), {});
    }
    deps.recording->syncBarAiMode();
}

// ---- capture shield

void AiClientsController::beginCaptureShield()
{
    // Done before the early return, so a second start during an active shield applies the
    // exclusion to the main window again without installing another filter.
    platform::setExcludedFromCapture(deps.window, true);
    ownCaptureExclusion = deps.window;
    if (captureShieldActive)
        return;
    captureShieldActive = true;
    // A filter on the application object sees the events of every widget, so windows opened later
    // are caught as they show. The loop below covers those already visible.
    qApp->installEventFilter(this);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            shieldFromCapture(widget);
    }
}

void AiClientsController::shieldFromCapture(QWidget* widget)
{
    // The main window is handled by beginCaptureShield and endCaptureShield themselves, and the
    // control bar is left out, so neither enters the list that is undone at the end.
    if (!widget || !widget->isWindow() || widget == deps.window || widget == deps.recording->controlBar())
        return;
    // A window can be hidden and shown many times during one recording; this keeps it in the list
    // once. Entries of destroyed windows are null and match nothing.
    for (const QPointer<QWidget>& shielded : std::as_const(shieldedWindows)) {
        if (shielded == widget)
            return;
    }
    platform::setExcludedFromCapture(widget, true);
    shieldedWindows.append(widget);
}

bool AiClientsController::eventFilter(QObject* watched, QEvent* event)
{
    // Child widgets get Show events too, so only real windows go on. The widget type check is what
    // makes the static cast valid, and the event is passed along unchanged.
    if (captureShieldActive && event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow())
            shieldFromCapture(widget);
    }
    return QObject::eventFilter(watched, event);
}

void AiClientsController::endCaptureShield()
{
    // Stands before the active check and has its own pointer, so ending without a matching start
    // does nothing, and a main window already destroyed is skipped.
    if (ownCaptureExclusion) {
        platform::setExcludedFromCapture(ownCaptureExclusion, false);
        ownCaptureExclusion.clear();
    }
    if (!captureShieldActive)
        return;
    captureShieldActive = false;
    qApp->removeEventFilter(this);
    // Windows deleted during the recording have become null here. The others can be captured
    // again, and the emptied list lets the next recording start afresh.
    for (const QPointer<QWidget>& widget : std::as_const(shieldedWindows)) {
        if (widget)
            platform::setExcludedFromCapture(widget, false);
    }
    shieldedWindows.clear();
}

// ---- the AI live scene

void AiClientsController::showAiLive()
{
    if (deps.banner)
        deps.banner->hide();
    deps.showHomePage();
}

void AiClientsController::withdrawAiStopQuestion()
{
    if (!aiStopQuestion)
        return;
    logInfo(QStringLiteral("MainWindow: AI 的录制或连接已结束,收回「%1」").arg(aiStopQuestion->windowTitle()));
    // Its answer, closing as it does, reaches nothing.
    ++aiStopAsked;
    // Kept in a local because the members are emptied before close(), which can run the answer
    // handler at once. That handler finds a newer number and returns without touching them.
    QDialog* question = aiStopQuestion;
    aiStopQuestion.clear();
    aiStopRecording.clear();
    aiStopClient.clear();
    question->close();
}

void AiClientsController::onAiLiveActiveChanged(bool active)
{
    if (!active) {
        withdrawAiStopQuestion();
        if (deps.banner)
            deps.banner->hide();
        return;
    }
    // Live work that starts during playback does not pull the user off the review page: the banner
    // offers the way there, and its viewRequested leads to showAiLive. Otherwise the home page
    // opens directly.
    if (deps.reviewPlaying()) {
        if (deps.banner && deps.liveModel)
            deps.banner->showFor(deps.liveModel->clientName());
        return;
    }
    if (deps.banner)
        deps.banner->hide();
    deps.showHomePage();
}

} // namespace orvanta
