#pragma once

#include "recorder/RecordingTypes.h"
#include "speech/BatchAsrTypes.h"
#include "ui/kit/IconRail.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/main/SettingsView.h"

#include <QCameraDevice>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;

class QTimer;

namespace orvanta::platform {
class IGlobalHotkey;
class IKeyboardHook;
class IMouseHook;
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
class AiStartBanner;
class AnnotationOverlay;
class CameraOverlay;
class KeystrokeOverlay;
class MouseRippleOverlay;
enum class PipCorner : int;
class ContentPanel;
class HomeView;
class LibraryView;
class OrvantaTray;
class RecordingControlOverlay;
class RecordingHotkeys;
class ReviewView;
class WindowControlButton;

// The style of the status strip's labels: text colour and an optional background (with the
// palette's border), both colour strings; an empty background gives a transparent label.
QString statusLabelStyle(const QString& textColour, const QString& background = QString());

// The program's frameless main window: the navigation rail, its own title bar with the caption
// buttons, and a rounded content panel with the page stack (0 library, 1 home, 2 settings,
// 3 recording detail, 4 review) above a status strip. It owns the one recording facade of the
// process (a Qt child), the history service on it and the pages. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The one recording entry point of the program, shared with the MCP server.
    services::RecordingFacade* recordingFacade() const { return facade; }

    // A widget factory for the title bar, called once with the title bar as parent by every
    // main window built afterwards; the update UI fills it before the window exists.
    static void setTitleBarExtension(std::function<QWidget*(QWidget*)> factory);

    // Corrects a remembered placement, clears the minimised state, shows, raises and activates.
    void bringToFront();
    void showSettingsPage(SettingsView::Group group);
    void showReview(int workId, bool autoPlay);
    void showRecordingDetail(int recordingId, bool autoPlay, RecordingDetailView::Tab tab);
    void refreshPageTitle();

    void positionWindowControls();
    void updateWindowMaxButtonIcon();
    void applyTheme();

    // The title-bar chip of the connected AI clients.
    void setMcpConnectedClients(const QStringList& names);

    // Shows why AI clients cannot connect, with a retry button, in the status strip (visible on
    // every page); an empty text hides it.
    void setAiConnectionProblem(const QString& text);
    QString aiConnectionProblem() const;

    // The five newest works that are not tutorial takes, to the home page.
    void refreshRecentWorks();

    // Whether live speech recognition can run, from the settings and the stored credentials.
    services::asr::AsrReadiness currentAsrReadiness() const;
    void updateAsrProviderLabel();

    // The configured start/stop combination ("hotkeys/startStop", else the default).
    QKeySequence startStopHotkey() const;
    // Registers `sequence` in place of the current start/stop hotkey; on failure the previous one
    // stays registered and `error` (may be null) gets the reason.
    bool applyStartStopHotkey(const QKeySequence& sequence, QString* error);
    // Why the start/stop hotkey does not work; empty while it does.
    QString startStopHotkeyNotice() const { return hotkeyNotice; }

    // The file the video import asks for; empty cancels. Defaults to QFileDialog.
    std::function<QString()> chooseImportFile;
    // The warning boxes of the import and the export entry. Defaults to QMessageBox::warning.
    std::function<void(const QString& title, const QString& text)> showWarning;

signals:
    // The user asked, from the tray, to continue the AI recording that the emergency stop paused.
    void resumeAiRecordingRequested();
    // The retake marks of a tutorial work changed on the review page.
    void reviewNotesUpdated(int workId, const QString& tutorialId);
    // The user pressed the retry button of the AI connection notice.
    void aiConnectionRetryRequested();

public slots:
    void onImportVideo();

private slots:
    void onRailViewSelected(orvanta::IconRail::View view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Widget tree and pages (MainWindow.cpp).
    void setupUi();
    void buildPages(QWidget* content);
    void connectPages();
    void sweepOrphanTakes();
    void onExportRequested(int recordingId);
    bool isFlat() const;
    // Title bar and window chrome (MainWindowChrome.cpp).
    void buildTitleBar(QWidget* shell);
    void buildWindowControls(QWidget* shell);
    void bindShellStyles();
    void updateWindowShape();
    bool handleTitleBarEvent(QObject* watched, QEvent* event);
    // Status strip (MainWindowStatus.cpp).
    void setupStatusBar();
    void buildAiNotice(QFrame* strip);
    void openAsrSettings();
    // Services and the home page (MainWindowServices.cpp).
    void setupServicesAndHotkey();
    void wireHomeView();

    // Members named after the pages and parts they hold; owned through Qt parenthood.
    QStackedWidget* pageStack = nullptr;
    LibraryView* libraryView = nullptr;
    HomeView* homeView = nullptr;
    AiLiveModel* aiLiveModel = nullptr;
    AiStartBanner* aiStartBanner = nullptr;
    SettingsView* settingsView = nullptr;
    RecordingDetailView* detailView = nullptr;
    ReviewView* reviewView = nullptr;
    IconRail* iconRail = nullptr;
    ContentPanel* contentPanel = nullptr;
    QFrame* titleBar = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* sectionLabel = nullptr;
    QPushButton* mcpPill = nullptr;
    QWidget* windowControls = nullptr;
    WindowControlButton* maxButton = nullptr;
    platform::WindowMemory* windowMemory = nullptr;
    bool quitting = false;

    services::RecordingFacade* facade = nullptr;
    services::RecordingService* recordingService = nullptr;
    services::history::RecordingHistoryService* history = nullptr;

    QFrame* statusBarFrame = nullptr;
    QLabel* statusStateLabel = nullptr;
    QLabel* statusStorageLabel = nullptr;
    QLabel* statusAsrLabel = nullptr;
    QFrame* aiNotice = nullptr;
    QLabel* aiNoticeText = nullptr;

    bool titleDragActive = false;
    QPoint dragStartCursor;
    QPoint dragStartWindowPos;
    bool initialGeometryApplied = false;
    // Whether the window memory held a placement for this screen layout before the first show
    // (the memory records the first show's own placement as it happens).
    bool placementRemembered = false;
    bool minimizedForRecording = false;
    bool minimizedForAi = false;
    // Works the library and home pages mark as new; it only grows while the program runs (the
    // finished recordings and the AI's composed works add to it).
    QSet<int> newWorkIds;

    // The user recording road (MainWindowRecording.cpp): start flow, running recording, stop.
    void setupRecordingRoad();
    void shutdownRecordingRoad();
    void onStartRecordingRequested();
    void onHotkeyTriggered();
    void onNewRecording();
    void startFromPrefs(const services::RecordingPrefs& prefs);
    bool reserveForUserRecording();
    void showAiBusy();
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
    void onRecordingError(const QString& message);
    void restoreAfterRecording();
    void setStateLabel(const QString& text, const QString& colour);
    services::RecordingOwner currentOwner() const;
    // Hotkeys and tray (MainWindowTray.cpp).
    void setupHotkeyAndTray();
    void registerStartStopHotkey();
    void connectStartStopHotkey();
    void pushHomeHotkeys();
    void setupTray();
    void armRecordingHotkeys(services::RecordingState state);
    void showFromTray();
    // Hides the window to the tray instead of closing it, when the settings and a tray allow.
    bool hideToTrayOnClose(QCloseEvent* event);

    QRect captureRect;
    bool aiSession = false;
    QElapsedTimer recordingClock;
    qint64 lastFrameCount = 0;
    services::RecordingState lastState = services::RecordingState::Idle;
    QTimer* tickTimer = nullptr;
    QString pendingSavedPath;
    qint64 pendingDurationMs = 0;
    int pendingMarkCount = 0;
    RecordingControlOverlay* controlBar = nullptr; // top level, deleted by shutdownRecordingRoad
    RecordingHotkeys* recordingHotkeys = nullptr;
    OrvantaTray* tray = nullptr;
    platform::IGlobalHotkey* globalHotkey = nullptr;
    bool hotkeyConnected = false;
    QString hotkeyNotice;
    bool trayNoticeShown = false;
    // The overlays over the captured area and the input hooks that feed them
    // (MainWindowCaptureOverlays.cpp); the window and region branches of the start
    // (MainWindowSourcePick.cpp).
    void setupCaptureOverlays();
    void beginCaptureOverlays();
    void tearDownCaptureOverlays();
    void shutdownCaptureOverlays();
    void pickWindowThenStart(services::RecordingSpec spec, int countdownSeconds);
    void pickRegionThenStart(const services::RecordingSpec& spec, int countdownSeconds);
    void onRegionSelected(QRect rect, QPoint overlayPos, services::RecordingSpec spec, int countdownSeconds);
    bool wantKeystrokes = false;
    bool wantMouseClicks = false;
    bool wantCamera = false;
    QCameraDevice cameraDevice;
    std::optional<PipCorner> cameraCorner;
    // Top-level windows and hooks the window owns alone; deleted by shutdownCaptureOverlays.
    platform::IKeyboardHook* keyboardHook = nullptr;
    platform::IMouseHook* mouseHook = nullptr;
    KeystrokeOverlay* keystrokeOverlay = nullptr;
    MouseRippleOverlay* rippleOverlay = nullptr;
    CameraOverlay* cameraOverlay = nullptr;
    AnnotationOverlay* annotationOverlay = nullptr;
    // Set while startWithSpec runs: its refusal box says what the service's error would say again.
    bool startRequestPending = false;
};

} // namespace orvanta
