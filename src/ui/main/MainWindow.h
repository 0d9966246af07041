#pragma once

#include "core/ConfigManager.h"
#include "ui/kit/IconRail.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/settings/SettingsView.h"

#include <QMainWindow>
#include <QSet>

#include <functional>

class QStackedWidget;

namespace orvanta::platform {
class WindowMemory;
}
namespace orvanta::services {
class RecordingFacade;
class RecordingService;
namespace history {
    class RecordingHistoryService;
}
}

namespace orvanta {

class AiClientsController;
class AiLiveModel;
class AiTaskController;
class AiStartBanner;
class BatchAsrManager;
class ContentPanel;
class DamagedSettingsNotice;
class DesktopSnapshot;
class HomeView;
class HotkeysAndTray;
class ImportController;
class LibraryView;
class QuitController;
class RecordingFlow;
class ReviewView;
class StatusStrip;
class WindowChrome;

// The program's frameless main window: the navigation rail, its own title bar with the caption
// buttons, and a rounded content panel with the page stack (0 library, 1 home, 2 settings,
// 3 recording detail, 4 review) above the status strip (StatusStrip). It owns the one recording
// facade of the process (a Qt child), the history service on it and the pages, and the
// controllers of its jobs: the chrome (WindowChrome), the quit with the user's unsaved work
// (QuitController), the import (ImportController), the AI tasks after a recording
// (AiTaskController), the keys and the tray (HotkeysAndTray), the user's recording flow
// (RecordingFlow), what it shows of AI clients' work (AiClientsController) and the notice of
// damaged settings files (DamagedSettingsNotice). GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The one recording entry point of the program, shared with the MCP server.
    services::RecordingFacade* recordingFacade() const { return facade; }
    // The user's recording flow: start, countdown, the running recording and its stop.
    RecordingFlow* recording() const { return flow; }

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

    // The global start/stop hotkey, the recording hotkeys, the tray and closing to it.
    HotkeysAndTray* hotkeys() const { return keysAndTray; }

    // Asks for the file the video import takes, without waiting: `chosen` gets it, empty when
    // cancelled, and is not called once the window has gone. Defaults to QFileDialog's open
    // dialog, modal to this window alone (openFileDialog).
    std::function<void(std::function<void(const QString& path)> chosen)> chooseImportFile;
    // The warning boxes of the import and the export entry. Defaults to a box that waits for nothing
    // (openMessageNotice).
    std::function<void(const QString& title, const QString& text)> showWarning;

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
    // What the window shows of AI clients' work and how it keeps out of their recordings.
    AiClientsController* aiClients() const { return ai; }

signals:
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

protected:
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
    // The controllers, made and wired to each other (MainWindowControllers.cpp): the status strip
    // under the pages, the recording flow (made with the facade), the AI clients' side (once the
    // flow has its control bar), and the keys' and the tray's signals.
    void setupStatusStrip();
    void setupRecordingFlow();
    void setupAiClients();
    void wireKeysAndTray();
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
    // The AI client's live work: the home page, the recording flow and the AI side follow it.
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
    HotkeysAndTray* keysAndTray = nullptr;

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
    // Works the library and home pages mark as new; it only grows while the program runs (the
    // finished recordings and the AI's composed works add to it).
    QSet<int> newWorkIds;

    // A stored recording: the new-work marks, the saved notice, then its AI tasks.
    void onRecordingAdded(int recordingId, const QString& path);

    // The batch recognition entry (MainWindowBatchAsr.cpp).
    void setupBatchAsr();
    void applyBatchAsrEntryState();

    BatchAsrManager* batchAsr = nullptr;
    RecordingFlow* flow = nullptr;
    AiClientsController* ai = nullptr;
};

} // namespace orvanta
