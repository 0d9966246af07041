/*
 * Builds the main window's widget tree, wires its pages and controllers together, and carries out
 * every switch between pages. The constructor makes the controllers first, handing them callbacks
 * that look up pages and members when called, then builds the widgets, the status strip and the
 * services. A page switch goes through the page stack, whose currentChanged signal refreshes the
 * title, hides the AI banner on the home page and stops the players of the page that was left. The
 * library, home and settings pages are reached by the fixed indexes 0, 1 and 2; the review and
 * detail pages are reached by pointer, because the detail page is inserted late and moves the
 * review page.
 */
#include "ui/main/MainWindow.h"
#include "ui/main/VideoImport.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "database/Recording.h"
#include "library/WorksMaintenance.h"
#include "platform/session/Autostart.h"
#include "platform/session/ShellIntegration.h"
#include "platform/widgets/WindowMemory.h"
#include "platform/x11/CompositingManager.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "ui/cut/ExportDialog.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/MessageNotice.h"
#include "ui/kit/UiStyle.h"
#include "ui/kit/WaitingWrites.h"
#include "ui/library/LibraryView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/AiClientsController.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/AsrReadinessNow.h"
#include "ui/main/DamagedSettingsNotice.h"
#include "ui/main/HotkeysAndTray.h"
#include "ui/main/ImportController.h"
#include "ui/main/QuitController.h"
#include "ui/main/RecordingFlow.h"
#include "ui/main/ShellWidgets.h"
#include "ui/main/StatusStrip.h"
#include "ui/main/WindowChrome.h"
#include "ui/main/home/AiStartBanner.h"
#include "ui/main/home/HomeView.h"
#include "ui/main/model/AiLiveModel.h"
#include "ui/speech/BatchAsrManager.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QSessionManager>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvanta {

namespace {

// Reads the recordings folder at each call. The pages get the function itself, not its result, so
// they can follow a folder changed in the settings without being told.
QString tutorialsRoot() { return recordingsFolder() + QStringLiteral("/tutorials"); }

// A plain container of the shell: no background of its own, free to shrink.
QWidget* transparentBox(const QString& name, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground, true);
    // The rule selects by object name, so the transparent background stays on this box and does
    // not cascade to the widgets inside it.
    box->setStyleSheet(QStringLiteral("QWidget#%1 { background:transparent; }").arg(name));
    box->setMinimumWidth(0);
    // With the Ignored policy the layouts disregard the box's size hint, so wide content inside
    // cannot push the window beyond its own minimum size.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return box;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // Set before the first show: changing window flags on a visible widget hides it, and the
    // translucent background has to be known when the native window is made.
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowTitle(tr("录制库"));
    setWindowIcon(IconFactory::appLogoIcon());
    setMinimumSize(900, 600);
    QSize initial(1330, 830);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // On a small screen the minimum shrinks to the available area, and the clamps below use
        // that reduced minimum as their lower bound. With 1280 × 720 available the window opens at
        // 1232 × 656; with 800 × 500 the minimum becomes 800 × 500, and so does the opening size,
        // since 752 and 436 fall below it.
        setMinimumSize(std::min(900, available.width()), std::min(600, available.height()));
        initial = QSize(std::clamp(available.width() - 48, minimumWidth(), 1330),
            std::clamp(available.height() - 64, minimumHeight(), 830));
    }
    resize(initial);

    windowMemory = new platform::WindowMemory(
        this, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/window-memory.json"), this);
    // Read before the window is shown, because the first show records a placement of its own and
    // the answer would then be yes every time.
    placementRemembered = windowMemory->hasRecord();
    // Called long after the constructor, but possibly before the services exist, hence the null
    // checks. Any one reason is enough: the flow minimised the window for a recording, an AI
    // client's work did, or the facade is not idle.
    windowMemory->keepMinimized = [this] {
        return (flow && flow->minimizedForRecording()) || (ai && !ai->minimizedForClient().isEmpty())
            || (facade && facade->state() != services::RecordingState::Idle);
    };

    showWarning = [this](const QString& title, const QString& text) {
        openMessageNotice(this, QMessageBox::Warning, title, text);
    };
    quitProgram = [] { QCoreApplication::quit(); };
    // requestQuit may be posted by name, with a queued call (a signal's handler does).
    qRegisterMetaType<MainWindow::QuitSource>();
    // The callbacks read quitProgram and signalStoreDeadlineMs when they run, so a value replaced
    // after construction still takes effect. The strip is null at this point and is looked up in
    // the same late way.
    quit = new QuitController({ this, [this] { bringToFront(); }, [this] { close(); },
                                  [this] {
                                      if (quitProgram)
                                          quitProgram();
                                  },
                                  [this](const QString& text) { strip->showPageMessage(text); },
                                  [this] { return signalStoreDeadlineMs; } },
        this);
    import = new ImportController({ [this](std::function<void(const QString&)> chosen) {
                                        // chooseImportFile gets its default only further down;
                                        // going through the member at call time makes that order
                                        // harmless and lets a caller replace the dialog later.
                                        if (chooseImportFile)
                                            chooseImportFile(std::move(chosen));
                                    },
                                      [this](const QString& title, const QString& text) { showWarning(title, text); },
                                      [this](const QString& message) {
                                          if (libraryView)
                                              libraryView->reload();
                                          refreshRecentWorks();
                                          strip->setState(tr("● 已导入"), QStringLiteral("#10B981"));
                                          strip->showPageMessage(message);
                                      } },
        this);
    // The detail page does not exist yet and may be made much later, so the controller gets
    // functions that return the current pointer, null included, instead of the pointer itself.
    aiTasks = new AiTaskController({ this, [this] { return detailView; },
                                       [this] { return detailView && pageStack && pageStack->currentWidget() == detailView; },
                                       [this](int recordingId, RecordingDetailView::Tab tab) {
                                           // The window comes forward first, so a detail page
                                           // opened from a notice is not loaded behind another
                                           // window or while minimised.
                                           bringToFront();
                                           showRecordingDetail(recordingId, false, tab);
                                       } },
        this);
    chrome = new WindowChrome(this, { [this] { showSettingsPage(SettingsView::Group::Mcp); },
                                       [this](const QStringList& names) { setMcpConnectedClients(names); } });
    // A log-out asks for the pages' unsaved work.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, quit, &QuitController::commitDataRequested);
    revealFile = [](const QString& path) { platform::revealInFileManager(path); };
    chooseImportFile = [this](std::function<void(const QString&)> chosen) {
        openFileDialog(this, FileDialogKind::OpenFile, tr("导入视频"), QDir::homePath(), importFileFilter(), std::move(chosen));
    };

    damagedSettings = new DamagedSettingsNotice(
        [this](const QString& text, const QString& actionText, std::function<void()> action) {
            homeView->showToast(text, actionText, std::move(action));
        },
        this);

    // Needs chrome, which builds the title bar and window controls inside it. It also creates
    // homeView, which the damaged-settings toast uses, so tell() has to wait until after this
    // call.
    setupUi();
    menuBar()->hide();
    setupStatusStrip();
    UiStyle::onThemeChanged(this, [this] { chrome->applyTheme(); });
    // Deferred to the event loop, so the controls are placed after the constructor has finished
    // the layout and not against half-built geometry.
    QTimer::singleShot(0, this, [this] { chrome->positionWindowControls(); });
    // A compositing manager that starts or stops later changes how the corners are made.
    connect(platform::CompositingManagerWatch::instance(), &platform::CompositingManagerWatch::runningChanged, this,
            [this] {
                chrome->updateWindowShape();
                update();
            });
    // ai is still null here and is checked at each call; settingsView and quit already exist.
    keysAndTray = new HotkeysAndTray({ this, [this] { return settingsView; }, [this] { return quit->ending(); },
                                       [this] { return ai && !ai->minimizedForClient().isEmpty(); } },
        this);
    setupServicesAndHotkey();
    damagedSettings->tell();
}

void MainWindow::setTitleBarExtension(std::function<QWidget*(QWidget*)> factory)
{
    WindowChrome::setTitleBarExtension(std::move(factory));
}

void MainWindow::onImportVideo()
{
    import->chooseAndImport();
}

QStringList MainWindow::unsavedWork() const
{
    return WaitingWrites::instance().describe();
}

void MainWindow::requestQuit(QuitSource source)
{
    // A signal takes its own road, since nobody can be asked. For the rest the flag is false for
    // Close and true for Tray and LogOut.
    if (source == QuitSource::Signal)
        quit->quitOnSignal();
    else
        quit->request(source != QuitSource::Close);
}

void MainWindow::setDamagedSettingsFiles(const QList<SettingsFileDamage>& files)
{
    damagedSettings->setFiles(files);
}

// Runs before the base class deletes the Qt children, so the controllers and pages that these two
// calls may reach are still alive. The hotkeys and tray are disarmed first, so they cannot start
// anything while the flow shuts down.
MainWindow::~MainWindow()
{
    keysAndTray->disarm();
    flow->shutdown();
}

void MainWindow::setupUi()
{
    // Every widget is made under its final parent: with the application's sheet, a polished
    // tree that moves to another parent is polished again whole, which for the pages is a good
    // part of the start-up.
    QWidget* shell = transparentBox(QStringLiteral("mainWindowShell"), this);
    // Drops the sheet transparentBox has just set; the shell keeps only the object name, the size
    // policy and the attribute.
    shell->setStyleSheet(QString());
    auto* shellLayout = new QVBoxLayout(shell);
    shellLayout->setContentsMargins(0, 0, 0, 0);
    shellLayout->setSpacing(0);
    QWidget* body = transparentBox(QStringLiteral("mainWindowBody"), shell);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    QWidget* right = transparentBox(QStringLiteral("mainRightColumn"), body);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);

    chrome->buildTitleBar(right);
    chrome->buildWindowControls(shell);

    QWidget* content = transparentBox(QStringLiteral("mainWindowContent"), right);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(0, 0, 8, 8);

    contentPanel = new ContentPanel(content);
    contentPanel->setObjectName(QStringLiteral("mainContentPanel"));
    contentPanel->setAttribute(Qt::WA_TranslucentBackground, true);
    UiStyle::onThemeChanged(contentPanel, [panel = contentPanel] { panel->update(); });
    contentPanel->setMinimumWidth(0);
    contentPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* panelLayout = new QVBoxLayout(contentPanel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->setSpacing(0);

    // Creates pageStack, so it must come before the layout and the currentChanged connections
    // below that use it.
    buildPages(contentPanel);

    aiStartBanner = new AiStartBanner(contentPanel);
    panelLayout->addWidget(aiStartBanner);
    panelLayout->addWidget(pageStack, 1);
    connect(pageStack, &QStackedWidget::currentChanged, aiStartBanner, [this] {
        if (pageStack->currentWidget() == homeView)
            aiStartBanner->hide();
    });
    connect(pageStack, &QStackedWidget::currentChanged, contentPanel, [this] { contentPanel->update(); });
    contentPanel->setTrackedWidget(pageStack);
    contentPanel->setRoundAllCorners(false);
    contentLayout->addWidget(contentPanel, 1);

    iconRail = new IconRail(body);
    iconRail->setCurrentView(IconRail::Home);
    // Index 1 is the home page. The title connection is made only after this switch, which is why
    // refreshPageTitle is called once by hand; viewSelected is connected later still, so the
    // initial selection cannot reach onRailViewSelected.
    pageStack->setCurrentIndex(1);
    connect(pageStack, &QStackedWidget::currentChanged, this, [this] { refreshPageTitle(); });
    refreshPageTitle();
    connect(iconRail, &IconRail::viewSelected, this, &MainWindow::onRailViewSelected);

    rightLayout->addWidget(chrome->titleBar());
    rightLayout->addWidget(content, 1);
    bodyLayout->addWidget(iconRail);
    bodyLayout->addWidget(right, 1);
    shellLayout->addWidget(body, 1);
    setCentralWidget(shell);
    // The controls are children of the shell beside body and are put in none of the layouts here,
    // so they overlap the body and have to be raised to stay visible and clickable.
    chrome->windowControls()->raise();
}

// The order of the addWidget calls fixes the indexes used elsewhere: library 0, home 1, settings
// 2. Review starts at 3 and moves to 4 once recordingDetail() inserts the detail page before it.
void MainWindow::buildPages(QWidget* panel)
{
    pageStack = new QStackedWidget(panel);
    pageStack->setObjectName(QStringLiteral("mainViewStack"));
    libraryView = new LibraryView(pageStack);
    libraryView->setObjectName(QStringLiteral("libraryView"));
    libraryView->tutorialsRootFn = &tutorialsRoot;
    libraryView->setMinimumSize(0, 0);
    libraryView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The sweep comes before the reload, so the first list no longer holds the takes it removed.
    // Both come before connectPages, whose countsChanged handler uses the strip, still null here.
    sweepOrphanTakes();
    libraryView->reload();
    pageStack->addWidget(libraryView);

    homeView = new HomeView(pageStack);
    pageStack->addWidget(homeView);
    aiLiveModel = new AiLiveModel(this);
    homeView->setAiLiveModel(aiLiveModel);
    homeView->setPrefs(services::RecordingPrefs::load());
    wireHomeView();

    settingsView = new SettingsView(pageStack, SettingsView::PageBuild::ShownFirst);
    pageStack->addWidget(settingsView);
    connect(settingsView, &SettingsView::settingsApplied, this, [this] { strip->refreshAsrReadiness(); });
    // AI recordings go to the folder of the moment, as the user's own do.
    connect(settingsView, &SettingsView::settingsApplied, this, [this] {
        // The facade is made after the pages, and the check also covers settings applied while
        // there is none.
        if (facade)
            facade->setDefaultOutputDir(recordingsFolder());
    });
    GeneralSettingsHooks hooks;
    // Without autostart support both hooks stay empty, so the settings page has nothing to read or
    // set.
    if (platform::autoStartSupported()) {
        hooks.readAutostart = [](QObject* context, std::function<void(bool, const QString&)> done) {
            // The answer arrives later through done; context is handed on as the object the
            // pending read belongs to.
            platform::readAutoStartLater(
                context, [done](const platform::AutoStartState& state) { done(state.enabled, state.problem); });
        };
        hooks.setAutostartEnabled = [](bool on, QString* error) { return platform::setAutoStartEnabled(on, error); };
    }
    // The start/stop hotkey arrives with the recording road; until then none is registered.
    hooks.startStopHotkeyText = [] { return QString(); };
    hooks.startStopHotkey = [] { return QKeySequence(); };
    settingsView->setGeneralHooks(std::move(hooks));
    settingsView->setAsrReadyProvider([] { return asrReadinessNow().usable; });
    settingsView->setProperty("contentPanelSurfaceCorners", 5);

    reviewView = new ReviewView(pageStack);
    reviewView->setObjectName(QStringLiteral("reviewView"));
    reviewView->tutorialsRootFn = &tutorialsRoot;
    pageStack->addWidget(reviewView);
    connectPages();
    setupBatchAsr();
}

void MainWindow::connectPages()
{
    connect(libraryView, &LibraryView::reviewRequested, this, &MainWindow::showReview);
    connect(libraryView, &LibraryView::countsChanged, this, [this] {
        refreshPageTitle();
        strip->refreshMonthStorage();
    });
    const auto showMessage = [this](const QString& text) { strip->showPageMessage(text); };
    connect(libraryView, &LibraryView::statusMessage, this, showMessage);
    connect(reviewView, &ReviewView::statusMessage, this, showMessage);
    // 最近作品 follows every change of the works, wherever it was made.
    connect(libraryView, &LibraryView::worksChanged, this, &MainWindow::refreshRecentWorks);
    // A changed file affects what the library cards show as well, so the list is read again along
    // with the recent works.
    connect(reviewView, &ReviewView::fileFactsChanged, this, [this] {
        libraryView->reload();
        refreshRecentWorks();
    });
    connect(libraryView, &LibraryView::importRequested, this, &MainWindow::onImportVideo);
    connect(reviewView, &ReviewView::backRequested, this, [this] {
        pageStack->setCurrentIndex(0);
        iconRail->setCurrentView(IconRail::Library);
    });
    // Queued, as every road into the detail page: loading it may ask whether to save the
    // subtitle edits of the recording it shows, which must not run inside the page's signal.
    connect(reviewView, &ReviewView::advancedCutRequested, this,
            [this](int workId) { showRecordingDetail(workId, false, RecordingDetailView::Tab::Cut); }, Qt::QueuedConnection);
    // The library is reloaded before the signal goes out, so a receiver of reviewNotesUpdated
    // finds the list already up to date.
    connect(reviewView, &ReviewView::reviewNotesChanged, this, [this](int workId, const QString& tutorialId) {
        libraryView->reload();
        emit reviewNotesUpdated(workId, tutorialId);
    });
    // A player whose page is left stops, however the page was left.
    connect(pageStack, &QStackedWidget::currentChanged, this, [this] { stopPlayers(pageStack->currentWidget()); });
}

// Makes the page on first use and returns the same one afterwards; it is null only while there is
// no page stack. Inserting at the review page's index gives the detail page 3 and review 4 and
// leaves 0 to 2 alone, so the fixed indexes stay valid.
RecordingDetailView* MainWindow::recordingDetail()
{
    if (detailView || !pageStack)
        return detailView;
    // Between the settings and the review pages, where the stack has always held it.
    detailView = new RecordingDetailView(pageStack);
    detailView->setProperty("contentPanelSurfaceCorners", 7);
    pageStack->insertWidget(pageStack->indexOf(reviewView), detailView);
    connectDetailPage();
    return detailView;
}

void MainWindow::connectDetailPage()
{
    connect(detailView, &RecordingDetailView::backRequested, this, [this] {
        const int workId = reviewView->work().id;
        // Going back reads the review again only if the detail page changed its work. With work 7
        // and reviewStale set, the flag is cleared and loadWork(7, false) runs; if that fails, the
        // library shows instead. Without the flag the page shows as it was, and with no work
        // loaded the flag is left untouched and the library shows.
        const bool reviewShown
            = workId > 0 && (!std::exchange(reviewStale, false) || reviewView->loadWork(workId, false));
        if (reviewShown)
            pageStack->setCurrentWidget(reviewView);
        else
            pageStack->setCurrentIndex(0);
        iconRail->setCurrentView(IconRail::Library);
    });
    connect(detailView, &RecordingDetailView::recordingUpdated, this, [this](int recordingId) {
        // Only marks the review page as outdated; the reload waits until the user goes back to it,
        // so an edit made here does not reload a hidden page each time.
        if (recordingId == reviewView->work().id)
            reviewStale = true;
        libraryView->reload();
        refreshRecentWorks();
    });
    // A trashed work has no review page to go back to.
    connect(detailView, &RecordingDetailView::recordingTrashed, this, [this] {
        pageStack->setCurrentIndex(0);
        iconRail->setCurrentView(IconRail::Library);
    });
    connect(detailView, &RecordingDetailView::exportRequested, this, &MainWindow::onExportRequested);
    // The page is made late, so it connects itself to the batch recognition if that already exists
    // and takes over its current entry state.
    if (batchAsr) {
        connect(detailView, &RecordingDetailView::subtitleRecognitionRequested, batchAsr, &BatchAsrManager::recognizeOne);
        applyBatchAsrEntryState();
    }
}

// On a page change, keep is the page now showing; for the library, home or settings neither test
// matches and both players stop. With no argument both stop as well. The detail page may not exist
// yet, hence the null checks.
void MainWindow::stopPlayers(const QWidget* keep)
{
    if (reviewView && reviewView != keep)
        reviewView->stopPlayback();
    if (detailView && detailView != keep)
        detailView->stopPlayback();
}

void MainWindow::sweepOrphanTakes()
{
    const QList<services::library::OrphanTake> swept = services::library::cleanupOrphanTakes();
    for (const services::library::OrphanTake& take : swept) {
        logInfo(QStringLiteral("MainWindow: 清理孤儿 take 记录 id=%1 %2 教程=%3 · %4 · %5")
                    .arg(take.recordingId)
                    .arg(take.purged ? QStringLiteral("删除记录") : QStringLiteral("移到回收站"), take.tutorialId,
                         take.title, QDir::toNativeSeparators(take.path)));
    }
}

void MainWindow::onExportRequested(int recordingId)
{
    // The row is read afresh, as the recording may have been deleted since the page loaded it;
    // then nothing happens. A row whose file has gone gets a warning with the path instead of an
    // export dialog.
    const std::optional<database::Recording> row = database::Recording::findById(recordingId);
    if (!row)
        return;
    if (!QFileInfo::exists(row->filePath)) {
        showWarning(tr("导出成片"), tr("找不到原始视频文件：\n%1").arg(QDir::toNativeSeparators(row->filePath)));
        return;
    }
    ExportDialog::openFor(recordingId, row->filePath, this);
}

void MainWindow::onRailViewSelected(IconRail::View view)
{
    switch (view) {
    case IconRail::Home:
        requestDesktopSnapshot();
        pageStack->setCurrentIndex(1);
        break;
    case IconRail::Library:
        // The grid, whatever page below the entry was showing (a review, a detail, the trash).
        libraryView->showTrash(false);
        pageStack->setCurrentIndex(0);
        break;
    case IconRail::Settings:
        if (settingsView && pageStack) {
            // Read again at every visit, before the page shows, so the user does not see values
            // changed elsewhere since the last one.
            settingsView->reload();
            pageStack->setCurrentIndex(2);
        }
        break;
    }
}

void MainWindow::showSettingsPage(SettingsView::Group group)
{
    if (!settingsView || !pageStack)
        return;
    settingsView->reload();
    // Chosen after the reload, so the requested group stands whatever the reload does to the
    // selection.
    settingsView->setCurrentGroup(group);
    pageStack->setCurrentIndex(2);
    iconRail->setCurrentView(IconRail::Settings);
}

void MainWindow::showReview(int workId, bool autoPlay)
{
    if (!reviewView || !pageStack)
        return;
    // On failure the current page stays in front, and only the recent works and the strip's
    // message change.
    if (!reviewView->loadWork(workId, autoPlay)) {
        // A card of a work that went to the trash or is gone: it leaves the recent works.
        refreshRecentWorks();
        strip->showPageMessage(tr("这个作品已在回收站里或已删除"));
        return;
    }
    // The work has just been read, so an earlier mark from the detail page no longer applies.
    reviewStale = false;
    pageStack->setCurrentWidget(reviewView);
    // Needed when the review page is already in front: setCurrentWidget then emits no
    // currentChanged, and the title would keep the previous work's name.
    refreshPageTitle();
    iconRail->setCurrentView(IconRail::Library);
}

void MainWindow::showRecordingDetail(int recordingId, bool autoPlay, RecordingDetailView::Tab tab)
{
    RecordingDetailView* detail = recordingDetail();
    // A load that fails leaves the page, the tab and the rail as they were. The tab is set before
    // the page comes to the front, so the earlier tab does not show first.
    if (!detail || !detail->loadRecording(recordingId, autoPlay))
        return;
    detail->setCurrentTab(tab);
    pageStack->setCurrentWidget(detail);
    iconRail->setCurrentView(IconRail::Library);
    // What the tasks after this recording could not do is said where their results are looked for.
    aiTasks->tellProblemsOnDetail(recordingId);
}

void MainWindow::bringToFront()
{
    // A minimised window is left out of the placement correction and is only restored below.
    if (windowMemory && !(windowState() & Qt::WindowMinimized))
        windowMemory->correct();
    // Clears just the minimised bit, so a window that was maximised before it was minimised comes
    // back maximised.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::refreshPageTitle()
{
    if (!pageStack)
        return;
    QWidget* page = pageStack->currentWidget();
    // The home page has two faces under one index, and currentChanged does not report a change of
    // face, so such a change needs its own call to this method.
    const bool aiLive = page == homeView && homeView->face() == home::Face::AiLive;
    QString title;
    QString section;
    if (page == homeView) {
        title = aiLive ? tr("AI 现场") : tr("首页");
    } else if (page == settingsView) {
        title = tr("设置");
        section = tr("所有更改即时保存");
    } else if (page == reviewView) {
        title = tr("审片");
        section = tr("作品库 › 审片");
    } else if (page == detailView) {
        title = tr("高级剪辑");
        section = tr("作品库 › 审片 › 高级剪辑");
    } else {
        title = tr("作品库");
        // A library that cannot be opened is reported as such, so that it is not taken for an
        // empty one with 0 works.
        if (libraryView && !libraryView->libraryProblem().isEmpty())
            section = tr("作品库打不开");
        else if (libraryView)
            section = tr("%1 个作品").arg(libraryView->visibleWorkIds().size());
    }
    // A work's title may be an AI client's words: made plain, it cannot reorder the window's.
    const QString workTitle = page == reviewView ? plainPeerName(reviewView->work().title) : QString();
    // Only the review page adds a work's name, and an empty name leaves the page title alone. The
    // caption in the title bar, set below, keeps to the page title and section.
    setWindowTitle(workTitle.isEmpty() ? title
                                       : QCoreApplication::translate("Home", "%1：%2").arg(title, workTitle));
    // The last argument is false only for the home page in its ordinary face; the AI face counts
    // as a page of its own here.
    chrome->setTitle(title, section, page != homeView || aiLive);
}

} // namespace orvanta
