#pragma once

#include "recorder/RecordingTypes.h"
#include "speech/BatchAsrTypes.h"
#include "ui/main/FrameRateMeter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QDialog;
class QKeySequence;
class QTimer;
class QWidget;

namespace orvanta::services {
class RecordingFacade;
struct RecordingPrefs;
class RecordingService;
namespace history {
    class RecordingHistoryService;
}
}

namespace orvanta {

class AiLiveModel;
class AiTaskController;
class CaptureOverlays;
class HomeView;
class IconRail;
class LiveSubtitles;
class OrvantaTray;
class RecordingControlOverlay;

// The user's recording flow, from a start request (home page, start/stop hotkey, tray) through
// the source pick and the countdown to the running recording and its stop: the control bar, the
// figures of the running recording, the window minimised while it runs, the questions of a
// running recording (and the one a close asks), the facts of the "saved" notice that waits for
// the library's store, and the overlays (CaptureOverlays) and live subtitles (LiveSubtitles) over
// the captured area. A child of its window; GUI thread only.
class RecordingFlow : public QObject {
    Q_OBJECT
public:
    // What the flow needs of its window and the window's other parts.
    struct Deps {
        QWidget* window = nullptr; // minimised while recording; the parent of the questions
        services::RecordingFacade* facade = nullptr;
        HomeView* home = nullptr;
        IconRail* rail = nullptr;
        AiTaskController* aiTasks = nullptr;
        AiLiveModel* liveModel = nullptr;
        // The home page, with the window in front (the tray's 新建录制).
        std::function<void()> showHome;
        // Stops the pages' players (a recording never takes in their sound).
        std::function<void()> stopPlayers;
        std::function<void(const QString& title, const QString& text)> showWarning;
        std::function<services::asr::AsrReadiness()> asrReadiness;
        // Whether live subtitles can run for a recording that starts now.
        std::function<bool()> liveSubtitlesUsableNow;
        // The status strip: its state (an empty colour is the ready green), its state text alone
        // (the colour stays), the storage label's figures, and the month's storage back in place
        // of the live figures (when they show).
        std::function<void(const QString& text, const QString& colour)> showState;
        std::function<void(const QString& text)> showStateText;
        std::function<void(const QString& text)> showFigures;
        std::function<void()> endLiveFigures;
        // The tray (null when none was made) and the hotkeys.
        std::function<OrvantaTray*()> tray;
        std::function<void(services::RecordingState state)> armRecordingHotkeys;
        std::function<QKeySequence()> heldStartStopKey;
        std::function<void(const QKeySequence& pressed)> triggerRecordingHotkey;
        // The AI client the window was minimised for, for its recording; empty when it was not.
        std::function<QString()> minimizedForAiClient;
    };
    RecordingFlow(Deps deps, QObject* parent);

    // The bar, the tick and what the recording service tells; `service` is the facade's.
    void setup(services::RecordingService* service);
    // The live subtitles, fed by the recording service; `history` stores what they recognise.
    void setupSubtitles(services::history::RecordingHistoryService* history);
    // The recording stops and its windows go (the window's end).
    void shutdown();

    // Start requests: the home page's button, the start/stop hotkey, the tray's 新建录制.
    void onStartRecordingRequested();
    void onHotkeyTriggered();
    void onNewRecording();
    // The hotkeys and buttons of a running recording.
    void onPauseHotkeyTriggered();
    void onMarkHotkeyTriggered();
    void onAnnotateHotkeyTriggered();

    // A refusal or notice during a recording: on the control bar while it shows or no tray is
    // there (the bar then opens for it), else as a tray message while the window is out of sight.
    void showRecordingNotice(const QString& title, const QString& detail);
    // Whether the notification area shows the program's icon at this moment.
    bool trayInSight() const;
    // The bar shows whether the recording is an AI client's, its step and the take-over.
    void syncBarAiMode();

    // Closing while a recording runs asks first, without waiting and modal to the window alone;
    // returns true while the close waits for that answer. The recording's end takes the question
    // away, and 是 stops only the recording it named, then closes the window.
    bool askBeforeClose();
    // Whether the recording that writes `outputPath` still runs.
    bool sameRecordingRuns(const QString& outputPath) const;

    // A recording the library stored: the home page's "saved" notice, when it is the one this
    // flow stopped.
    void noteStored(int recordingId, const QString& path);

    // The bar of the running recording (null on a system that cannot record); top level.
    RecordingControlOverlay* controlBar() const { return bar; }
    // The logical area the overlays of the current recording lie over: the last recording's once
    // it ended, the one being prepared once its source is picked.
    QRect captureRect() const { return area; }
    // The meter behind the frame rate of the control bar and the status strip.
    const FrameRateMeter& frameRateMeter() const { return frameRate; }
    // The window was minimised for the user's recording and comes back at its end.
    bool minimizedForRecording() const { return minimizedForUser; }

signals:
    // An AI client's recording began: the window keeps itself and the program's windows out of
    // its picture.
    void aiRecordingBegan();
    // A recording stopped or was aborted (before either is told).
    void recordingEnded();
    // No recording runs any more.
    void wentIdle();

private:
    // The start (RecordingFlowStart.cpp).
    void startFromPrefs(const services::RecordingPrefs& prefs);
    bool reserveForUserRecording();
    void showAiBusy();
    void launchRecordingFlow(services::RecordingSpec spec, int countdownSeconds, bool pickRegion, bool pickWindow);
    void pickWindowThenStart(services::RecordingSpec spec, int countdownSeconds);
    // The chosen window's area for the overlays, then the countdown.
    void startOnWindow(services::RecordingSpec spec, int countdownSeconds);
    void pickRegionThenStart(const services::RecordingSpec& spec, int countdownSeconds);
    void onRegionSelected(QRect rect, QPoint overlayPos, services::RecordingSpec spec, int countdownSeconds);
    QRect keystrokeRectForSpec(const services::RecordingSpec& spec) const;
    void beginCountdownThenStart(const services::RecordingSpec& spec, int seconds);
    void startCapture(const services::RecordingSpec& spec);
    void startViaFacade(const services::RecordingSpec& spec);
    void releaseUserReservation();
    // A start that could not be made, told from a turn of its own (the caller may be inside the
    // countdown's or the hotkey's signal): the state line and the home page's notice.
    void showStartRefused(const QString& text);

    // The running recording and its end (RecordingFlow.cpp).
    services::RecordingOwner currentOwner() const;
    // Where the control bar lies for the running recording, with the tray of this moment.
    void keepControlBarInSight();
    void onRecordingStarted(const QString& path);
    void beginRecordingSession();
    // The user's per-recording wishes do not apply to an AI recording.
    void resetSessionWantsForAiRecording();
    void onRecordingStateChanged(services::RecordingState state);
    void tearDownOverlays();
    void syncHomeRecordingState(services::RecordingState state);
    void onTickTimer();
    void onMarkAdded(qint64 offsetMs, int count);
    void onRecordingStopped(const QString& path, qint64 durationMs);
    void onRecordingAborted(const QString& reason);
    // An error the recorder reported: it stopped the recording first (or the recording goes on
    // paused); told once, on the bar while a recording runs, else in the state line and the home
    // page's notice. Never a box.
    void onRecordingError(const QString& message);
    // Tells the stop of a recording an error ended (nothing when none did): the state line and
    // the home page's notice, with the file it kept (`keptFile`, empty when it kept none).
    void tellErrorStop(const QString& keptFile);
    // The sound of the running recording changed (another or no device); told on the bar.
    void onRecordingAudioInterrupted(const QString& note);
    void restoreAfterRecording();

    // The questions of the running recording (RecordingFlowQuestions.cpp): opened without
    // waiting, modal to the window alone, so that the control bar and the hotkeys keep working;
    // the recording's end closes them and their answer then does nothing.
    void openRecordingQuestion(QDialog* dialog);
    void withdrawRecordingQuestion();

    Deps deps;
    services::RecordingService* service = nullptr;
    CaptureOverlays* overlays = nullptr;
    LiveSubtitles* liveSubtitles = nullptr;
    RecordingControlOverlay* bar = nullptr; // top level, deleted by shutdown
    QTimer* tickTimer = nullptr;
    QRect area;
    bool aiSession = false;
    bool overlayAiMode = false; // the control bar shows the AI's recording
    QElapsedTimer recordingClock;
    FrameRateMeter frameRate;
    services::RecordingState lastState = services::RecordingState::Idle;
    // The error that ended the recording stopped in this turn of the event loop, told with its
    // stop: its report, which follows, adds nothing.
    QString errorToldAtStop;
    // Set while startWithSpec runs: its refusal box says what the service's error would say again.
    bool startRequestPending = false;
    bool minimizedForUser = false;
    // The stopped recording whose store the "saved" notice waits for, with its facts.
    QString pendingSavedPath;
    qint64 pendingDurationMs = 0;
    int pendingMarkCount = 0;
    QPointer<QDialog> recordingQuestion;
    QPointer<QDialog> closeQuestion;
    bool closeConfirmed = false; // the close that follows a 是: asks nothing again
};

} // namespace orvanta
