#pragma once

#include "core/ConfigManager.h"
#include "recorder/RecordingTypes.h"
#include "speech/BatchAsrTypes.h"
#include "ui/main/FrameRateMeter.h"
#include "ui/kit/IconRail.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/settings/SettingsView.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QKeySequence>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSet>

#include <functional>

class QDialog;
class QStackedWidget;
class QTimer;

namespace orvanta::platform {
class IGlobalHotkey;
class WindowMemory;
}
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
class AiStartBanner;
class BatchAsrManager;
class CaptureOverlays;
class ContentPanel;
class DesktopSnapshot;
class HomeView;
class LiveSubtitles;
class ImportController;
class LibraryView;
class OrvantaTray;
class QuitController;
class StatusStrip;
class DamagedSettingsNotice;
class RecordingControlOverlay;
class RecordingHotkeys;
class ReviewView;
class WindowChrome;

// The program's frameless main window: the navigation rail, its own title bar with the caption
// buttons, and a rounded content panel with the page stack (0 library, 1 home, 2 settings,
// 3 recording detail, 4 review) above the status strip (StatusStrip). It owns the one recording
// facade of the process (a Qt child), the history service on it and the pages, and the
// controllers of its jobs: the chrome (WindowChrome), the quit with the user's unsaved work
// (QuitController), the import (ImportController), the AI tasks after a recording
// (AiTaskController), the notice of damaged settings files (DamagedSettingsNotice), and, of the
// recording flow, the overlays over the captured area (CaptureOverlays) and the live subtitles
// (LiveSubtitles). GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The one recording entry point of the program, shared with the MCP server.
    services::RecordingFacade* recordingFacade() const { return facade; }
    // The logical area the overlays of the current recording lie over: the last recording's once
    // it ended, the one being prepared once its source is picked.
    QRect overlayCaptureRect() const { return captureRect; }
    // The meter behind the frame rate of the control bar and the status strip, whose window the
    // tests read.
    const FrameRateMeter& frameRateMeter() const { return frameRate; }

    // A widget factory for the title bar, called once with the title bar as parent by every
    // main window built afterwards; the update UI fills it before the window exists.
    static void setTitleBarExtension(std::function<QWidget*(QWidget*)> factory);
    // Builds the recording facade of every main window made afterwards, with the window as its
    // parent; an empty factory (the default) builds it from the platform's capturers.
    using FacadeFactory = std::function<services::RecordingFacade*(QObject* parent)>;
    static void setRecordingFacadeFactory(FacadeFactory factory);

    // Corrects a remembered placement, clears the minimised state, shows, raises and activates.
    void bringToFront();
    void showSettingsPage(SettingsView::Group group);
    // The settings window; null until the window is built.
    SettingsView* settings() const { return settingsView; }
    void showReview(int workId, bool autoPlay);
    void showRecordingDetail(int recordingId, bool autoPlay, RecordingDetailView::Tab tab);
    // The advanced-cut page, made once the window has painted (building it is a good part of
    // building the window), or on first use before that.
    RecordingDetailView* recordingDetail();
    void refreshPageTitle();

    // The title-bar chip of the connected AI clients.
    void setMcpConnectedClients(const QStringList& names);

    // Settings files besides config.ini found damaged and kept as they are this run (the
    // update's own): named with config.ini's damage in one notice, each with its reason.
    void setDamagedSettingsFiles(const QList<SettingsFileDamage>& files);

    // The status strip under the pages (visible on every page): state, storage, notices, the
    // speech recognition readiness.
    StatusStrip* statusStrip() const { return strip; }
    // Shows a file in the file manager; defaults to the desktop's file manager.
    std::function<void(const QString& path)> revealFile;

    // The five newest works that are not tutorial takes, to the home page.
    void refreshRecentWorks();

    // The configured start/stop combination ("hotkeys/startStop", else the default).
    QKeySequence startStopHotkey() const;
    // Registers `sequence` in place of the current start/stop hotkey; on failure the previous one
    // stays registered and `error` (may be null) gets the reason.
    bool applyStartStopHotkey(const QKeySequence& sequence, QString* error);
    // Why the start/stop hotkey does not work; empty while it does.
    QString startStopHotkeyNotice() const { return hotkeyNotice; }

    // Asks for the file the video import takes, without waiting: `chosen` gets it, empty when
    // cancelled, and is not called once the window has gone. Defaults to QFileDialog's open
    // dialog, modal to this window alone (openFileDialog).
    std::function<void(std::function<void(const QString& path)> chosen)> chooseImportFile;
    // The warning boxes of the import and the export entry. Defaults to a box that waits for nothing
    // (openMessageNotice).
    std::function<void(const QString& title, const QString& text)> showWarning;
    // The question "停止这条教程？" of the home page's AI stop, asked without waiting: `answered`
    // gets true for Yes. Returns the open question (null when it was answered at once), which the
    // window closes, its answer then dropped, once the reason to ask has gone. Defaults to a
    // window-modal QMessageBox.
    std::function<QDialog*(const QString& title, const QString& text, std::function<void(bool)> answered)> askQuestion;

    // Ends the program; defaults to QCoreApplication::quit. Tests see the end here.
    std::function<void()> quitProgram;
    // Everything the user did that the database does not hold yet, in words ("「Demo」的字幕修改",
    // "「Demo」的剪辑审核（1 个剪辑点）", "「Demo」的标题、标签"): edits the pages hold and writes
    // a held database did not take; asked about before the program quits (QuitController).
    QStringList unsavedWork() const;

    // Where a quit came from: 关闭 when it ends the program, the tray's 退出, the session's
    // log-out, or a signal the process got (SIGTERM, SIGINT, SIGHUP).
    enum class QuitSource : int { Close = 0, Tray = 1, LogOut = 2, Signal = 3 };
    Q_ENUM(QuitSource)
    // How long a quit on a signal tries to store what waits before it drops it (tests shorten it).
    int signalStoreDeadlineMs = 4000;

    // The AI tasks after a recording, their status and the notice of what they did not do.
    AiTaskController* autoTasks() const { return aiTasks; }

    // AI clients (MainWindowAiClients.cpp). The model of the AI client's live work.
    AiLiveModel* liveModel() const { return aiLiveModel; }
    // Whether the current recording belongs to an AI client (false without a facade).
    bool isAiRecording() const;
    // One event of the MCP event bus: the live model, the library and the recent works follow it.
    void handleMcpEvent(const QString& type, const QJsonObject& detail);
    void setAiRecordAllowed(bool allowed);
    // The emergency stop latched or released: the home page's AI row and the tray's resume entry.
    void setAiEmergencyPaused(bool latched);
    // Minimises the window when it overlaps `rect`, which an AI client is about to record;
    // returns whether it did.
    bool minimizeForAiRecording(const QRect& rect, const QString& clientName);
    void noteAiRecordingEnded();
    // An MCP notice: on the control bar while recording, only logged during a countdown, else a
    // tray balloon.
    void notifyFromMcp(const QString& title, const QString& text);
    // An AI client asked to record while the user records.
    void notifyAiBusy(const QString& clientName);
    // The user takes the AI recording over (pausing it) or hands it back (resuming it).
    void toggleAiTakeover();
    void syncOverlayAiMode();
    void beginAiCaptureShield();
    void endAiCaptureShield();
    void shieldFromCapture(QWidget* widget);
    // The user's per-recording wishes do not apply to an AI recording.
    void resetSessionWantsForAiRecording();
    void showAiLive();
    void onAiLiveActiveChanged(bool active);

signals:
    // The user asked, from the tray, to continue the AI recording that the emergency stop paused.
    void resumeAiRecordingRequested();
    // The retake marks of a tutorial work changed on the review page.
    void reviewNotesUpdated(int workId, const QString& tutorialId);
    // The window closed for good, not hidden to the tray: the program ends with it.
    void closed();

public slots:
    void onImportVideo();
    // Quits as the tray's 退出 does; GUI thread only (from a signal handler, post it with a queued
    // call). With nothing waiting it quits at once. Otherwise, for Close, Tray and LogOut, it asks
    // 保存 / 放弃 / 取消, naming everything that waits, without waiting itself and modal to this
    // window alone: 保存 stores it, and while a held database refuses, the program stays open,
    // tries again and quits once all is stored; 放弃 drops it (logged, naming it) and quits. A
    // quit asked again while the question stands shows that question again; the answer settles
    // both. For Signal there is no one to ask: it stores what it can within
    // signalStoreDeadlineMs, withdraws any open question, logs what it dropped, and quits.
    void requestQuit(orvanta::MainWindow::QuitSource source);

private slots:
    void onRailViewSelected(orvanta::IconRail::View view);
    // Recognises the work the review page shows (MainWindowBatchAsr.cpp).
    void onBatchAsr();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Widget tree and pages (MainWindow.cpp).
    void setupUi();
    void buildPages(QWidget* panel);
    void connectPages();
    void connectDetailPage();
    // Stops the players of every page but `keep`: the one road for a page that is left, the
    // window going out of sight (tray, minimised) and a recording that starts. Nothing resumes
    // on its own afterwards.
    void stopPlayers(const QWidget* keep = nullptr);
    void sweepOrphanTakes();
    void onExportRequested(int recordingId);
    // The status strip under the pages and what the window does for it.
    void setupStatusStrip();
    // This system cannot record: the state label, the home page's start button and the hotkey
    // page say why (MainWindowServices.cpp).
    void showRecordingUnavailable(const QString& reason);
    // Services and the home page (MainWindowServices.cpp).
    void setupServicesAndHotkey();
    void requestDesktopSnapshot();
    void wireHomeView();

    // Members named after the pages and parts they hold; owned through Qt parenthood.
    QStackedWidget* pageStack = nullptr;
    LibraryView* libraryView = nullptr;
    HomeView* homeView = nullptr;
    DesktopSnapshot* desktopSnapshot = nullptr; // a child, made on first use
    AiLiveModel* aiLiveModel = nullptr;
    AiStartBanner* aiStartBanner = nullptr;
    SettingsView* settingsView = nullptr;
    // Set by the window's first paint, after which the pages build what they left hidden.
    bool firstPaintDone = false;
    RecordingDetailView* detailView = nullptr;
    ReviewView* reviewView = nullptr;
    // The detail page changed the work the review page shows: it is read again before it shows.
    bool reviewStale = false;
    IconRail* iconRail = nullptr;
    ContentPanel* contentPanel = nullptr;
    WindowChrome* chrome = nullptr;
    platform::WindowMemory* windowMemory = nullptr;
    QuitController* quit = nullptr;
    ImportController* import = nullptr;
    AiTaskController* aiTasks = nullptr;

    services::RecordingFacade* facade = nullptr;
    services::RecordingService* recordingService = nullptr;
    services::history::RecordingHistoryService* history = nullptr;

    StatusStrip* strip = nullptr;
    DamagedSettingsNotice* damagedSettings = nullptr;

    bool initialGeometryApplied = false;
    // The least size, 900 × 600, gives way where the screen's available area is smaller (a large
    // scale factor), and the window is kept within that area (MainWindowEvents.cpp).
    void fitToScreen();
    // Whether the window memory held a placement for this screen layout before the first show
    // (the memory records the first show's own placement as it happens).
    bool placementRemembered = false;
    bool minimizedForRecording = false;
    bool minimizedForAi = false;
    // Works the library and home pages mark as new; it only grows while the program runs (the
    // finished recordings and the AI's composed works add to it).
    QSet<int> newWorkIds;

    // A stored recording: the new-work marks, the saved notice, then its AI tasks.
    void onRecordingAdded(int recordingId, const QString& path);

    // AI clients (MainWindowAiClients.cpp).
    void wireAiCoordination();
    bool shieldWindowOnShow(QObject* watched, QEvent* event);
    QString aiClientName;
    bool captureShieldActive = false;
    QList<QPointer<QWidget>> shieldedWindows;
    QPointer<QWidget> ownCaptureExclusion;
    bool overlayAiMode = false; // the control bar shows the AI's recording

    // The user recording road (MainWindowRecording.cpp): start flow, running recording, stop.
    void setupRecordingRoad();
    void shutdownRecordingRoad();
    void onStartRecordingRequested();
    void onHotkeyTriggered();
    void onNewRecording();
    void startFromPrefs(const services::RecordingPrefs& prefs);
    bool reserveForUserRecording();
    void showAiBusy();
    // A refusal or notice during a recording: on the control bar while it shows or no tray is
    // there (the bar then opens for it), else as a tray message while the window is out of sight.
    void showRecordingNotice(const QString& title, const QString& detail);
    // Whether the notification area shows the program's icon at this moment.
    bool trayInSight() const;
    // Where the control bar lies for the running recording, with the tray of this moment.
    void keepControlBarInSight();
    void launchRecordingFlow(services::RecordingSpec spec, int countdownSeconds, bool pickRegion, bool pickWindow);
    QRect keystrokeRectForSpec(const services::RecordingSpec& spec) const;
    void beginCountdownThenStart(const services::RecordingSpec& spec, int seconds);
    void startCapture(const services::RecordingSpec& spec);
    void startViaFacade(const services::RecordingSpec& spec);
    void releaseUserReservation();
    void onRecordingStarted(const QString& path);
    void beginRecordingSession();
    void onRecordingStateChanged(services::RecordingState state);
    void tearDownOverlays();
    void syncHomeRecordingState(services::RecordingState state);
    void onTickTimer();
    void onMarkAdded(qint64 offsetMs, int count);
    void onPauseHotkeyTriggered();
    void onMarkHotkeyTriggered();
    void onAnnotateHotkeyTriggered();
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
    // A start that could not be made, told from a turn of its own (the caller may be inside the
    // countdown's or the hotkey's signal): the state line and the home page's notice.
    void showStartRefused(const QString& text);
    void restoreAfterRecording();
    services::RecordingOwner currentOwner() const;
    // Hotkeys and tray (MainWindowTray.cpp).
    void setupHotkeyAndTray();
    void registerStartStopHotkey();
    void connectStartStopHotkey();
    void pushHomeHotkeys();
    // The start/stop key this window holds (empty when none is registered), named by the tray,
    // the control bar and the home page.
    QKeySequence heldStartStopKey() const;
    void announceStartStopKey();
    void setupTray();
    void armRecordingHotkeys(services::RecordingState state);
    void showFromTray();
    // Hides the window to the tray instead of closing it, when the settings and a tray allow.
    bool hideToTrayOnClose(QCloseEvent* event);
    // Whether closing the window now only hides it to the tray.
    bool closesToTray() const;
    // Closing while a recording runs asks first, without waiting and modal to this window alone;
    // the recording's end takes the question away, and 是 stops only the recording it named.
    void askBeforeClosingWhileRecording();
    QPointer<QDialog> closeQuestion;
    bool closeConfirmed = false; // the close that follows a 是: asks nothing again
    // Whether the recording that writes `outputPath` still runs (MainWindowRecording.cpp).
    bool sameRecordingRuns(const QString& outputPath) const;
    // A question or box of the running recording: opened without waiting, modal to this window
    // alone, so that the control bar and the hotkeys keep working; the recording's end closes it
    // and its answer then does nothing.
    void openRecordingQuestion(QDialog* dialog);
    void withdrawRecordingQuestion();
    QPointer<QDialog> recordingQuestion;
    // The AI stop question of the home page, with the AI recording it would stop (empty when none
    // ran as it was asked) and the client whose work it is: closed when that recording ends, the
    // client leaves or its live work goes.
    QPointer<QDialog> aiStopQuestion;
    QString aiStopRecording;
    QString aiStopClient;
    quint64 aiStopAsked = 0; // counts the questions asked and withdrawn: an old one's answer is dropped
    void withdrawAiStopQuestion();
    // The batch recognition entry (MainWindowBatchAsr.cpp).
    void setupBatchAsr();
    void applyBatchAsrEntryState();

    QRect captureRect;
    bool aiSession = false;
    QElapsedTimer recordingClock;
    FrameRateMeter frameRate;
    services::RecordingState lastState = services::RecordingState::Idle;
    QTimer* tickTimer = nullptr;
    QString pendingSavedPath;
    // The error that ended the recording stopped in this turn of the event loop, told with its
    // stop: its report, which follows, adds nothing.
    QString errorToldAtStop;
    qint64 pendingDurationMs = 0;
    int pendingMarkCount = 0;
    RecordingControlOverlay* controlBar = nullptr; // top level, deleted by shutdownRecordingRoad
    RecordingHotkeys* recordingHotkeys = nullptr;
    OrvantaTray* tray = nullptr;
    platform::IGlobalHotkey* globalHotkey = nullptr;
    bool hotkeyConnected = false;
    QString hotkeyNotice;
    // The saved start/stop key could not be registered at start, the default works in its place:
    // what the strip and the settings page say; cleared by a change that works.
    QString hotkeyFallbackNotice;
    QString hotkeyFallbackReason; // the same for the settings page's status line
    bool trayNoticeShown = false;
    LiveSubtitles* liveSubtitles = nullptr;
    BatchAsrManager* batchAsr = nullptr;
    // The window and region branches of the start (MainWindowSourcePick.cpp).
    void pickWindowThenStart(services::RecordingSpec spec, int countdownSeconds);
    void pickRegionThenStart(const services::RecordingSpec& spec, int countdownSeconds);
    void onRegionSelected(QRect rect, QPoint overlayPos, services::RecordingSpec spec, int countdownSeconds);
    CaptureOverlays* overlays = nullptr;
    // Set while startWithSpec runs: its refusal box says what the service's error would say again.
    bool startRequestPending = false;
};

} // namespace orvanta
