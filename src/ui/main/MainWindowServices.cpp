// The recording facade and the services that follow a recording, and what the window feeds the
// home page.
#include "ui/main/MainWindow.h"
#include "ui/main/RecordingFlow.h"
#include "ui/main/AiTaskController.h"
#include "ui/main/HotkeysAndTray.h"
#include "ui/main/StatusStrip.h"

#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "library/RecordingHistoryService.h"
#include "library/ThumbnailService.h"
#include "platform/x11/DesktopPictureLater.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "ui/kit/MessageNotice.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/DesktopSnapshot.h"
#include "ui/main/RecentWorks.h"
#include "ui/main/home/HomeView.h"
#include "ui/overlays/OrvantaTray.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTimer>

namespace orvanta {

namespace {

MainWindow::FacadeFactory& facadeFactory()
{
    static MainWindow::FacadeFactory factory;
    return factory;
}

} // namespace

void MainWindow::setRecordingFacadeFactory(FacadeFactory factory)
{
    facadeFactory() = std::move(factory);
}

void MainWindow::setupServicesAndHotkey()
{
    facade = facadeFactory() ? facadeFactory()(this) : new services::RecordingFacade(this);
    facade->setDefaultOutputDir(recordingsFolder());
    // A system that cannot record still browses: the library, its thumbnails and posters, the
    // recent works and the tray are set up all the same.
    const bool canRecord = facade->isAvailable();
    setupRecordingFlow();
    if (canRecord) {
        recordingService = facade->service();
        // The window hears of a stop before the history service stores the recording: the chain
        // after it needs what the stop handler kept.
        flow->setup(recordingService);
    }
    setupAiClients();
    wireKeysAndTray();

    // Every stopped recording becomes a library row; its thumbnails feed the pages.
    history = new services::history::RecordingHistoryService(recordingService, this);
    connect(history, &services::history::RecordingHistoryService::recordingPersistFailed, strip,
            &StatusStrip::noteNotStored);
    connect(history, &services::history::RecordingHistoryService::recordingAdded, strip,
            [this](int, const QString& path) { strip->noteStored(path); });
    // A recording an earlier run left unstored (killed, crashed) is in the library now: said on
    // the home page and by the tray.
    connect(history, &services::history::RecordingHistoryService::recordingRecovered, this,
            [this](int, const QString& path, qint64 durationMs) {
                const qint64 seconds = durationMs / 1000;
                const QString text = tr("上次的录制没有正常结束（程序被结束或崩溃），录下的 %1 已存入作品库：%2")
                                         .arg(QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60),
                                              QDir::toNativeSeparators(path));
                logInfo(QStringLiteral("MainWindow: 告知补入库的录制 · ") + text);
                if (homeView)
                    homeView->showToast(text, tr("在文件管理器中显示"), [this, path] {
                        if (revealFile)
                            revealFile(path);
                    });
                if (OrvantaTray* tray = keysAndTray->tray())
                    tray->showMessage(tr("Orvanta — 录制已补入作品库"), text, QSystemTrayIcon::Information, 10000);
            });
    aiTasks->startServices();
    connect(history, &services::history::RecordingHistoryService::recordingAdded, this, &MainWindow::onRecordingAdded);
    services::history::ThumbnailService* thumbnails = history->thumbnailService();
    if (libraryView)
        libraryView->setThumbnailService(thumbnails);
    if (reviewView) {
        reviewView->posterRequester = [thumbnails](int workId, const QString& videoPath, qint64 positionMs) {
            thumbnails->extractFrameAtAsync(workId, videoPath, positionMs, 960);
        };
        connect(thumbnails, &services::history::ThumbnailService::frameReady, reviewView, &ReviewView::onPosterFrame);
    }

    if (!canRecord) {
        refreshRecentWorks();
        keysAndTray->setupWithoutRecording();
        const QString reason = tr("V0.1 仅支持 X11（Xorg）桌面会话。当前系统的屏幕捕获或编码器不可用。");
        showRecordingUnavailable(reason);
        // Told once the event loop runs: by then the window is shown and the MCP server started,
        // so AI clients hear the real state while the box is up, and the box holds nothing back.
        QTimer::singleShot(0, this, [this, reason] {
            openMessageNotice(this, QMessageBox::Warning, tr("平台不支持"), reason)
                ->setObjectName(QStringLiteral("recordingUnavailableBox"));
        });
        return;
    }

    flow->setupSubtitles(history);

    keysAndTray->registerStartStopHotkey();
    if (homeView) {
        keysAndTray->announceStartStopKey();
        refreshRecentWorks();
        homeView->setMonitors(facade->enumerateMonitors());
        requestDesktopSnapshot();
        connect(recordingService, &services::RecordingService::previewFrame, homeView,
                [this](const QByteArray& pixels, const platform::FrameInfo& info) {
                    if (info.width <= 0 || info.height <= 0 || info.stride < info.width * 4
                        || pixels.size() < qint64(info.stride) * info.height)
                        return;
                    const QImage view(reinterpret_cast<const uchar*>(pixels.constData()), info.width, info.height,
                                      info.stride, QImage::Format_RGB32);
                    homeView->setLivePreview(view.copy());
                });
    }
    keysAndTray->setupForRecording();
}

void MainWindow::requestDesktopSnapshot()
{
    // The home page's monitor shows the desktop as it was when the page was opened. Taken and
    // scaled off the GUI thread; until it arrives the page shows the previous one. Never while
    // a recording runs (the preview then shows the recording), and never two at once.
    if (!homeView || !facade || facade->state() != services::RecordingState::Idle)
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (!desktopSnapshot) {
        desktopSnapshot = new DesktopSnapshot(this);
        connect(desktopSnapshot, &DesktopSnapshot::taken, this, [this](const QImage& picture) {
            if (homeView && facade && facade->state() == services::RecordingState::Idle)
                homeView->setDesktopSnapshot(QPixmap::fromImage(picture));
        });
    }
    desktopSnapshot->request(platform::desktopAreaOf(screen), homeView->desktopPictureSize());
}

void MainWindow::showRecordingUnavailable(const QString& reason)
{
    strip->setState(tr("● 无法录制"), QStringLiteral("#F87171"));
    if (homeView)
        homeView->setRecordingUnavailable(reason);
    if (settingsView) {
        GeneralSettingsHooks hooks = settingsView->generalHooks();
        hooks.startStopHotkeyText = [reason] { return reason; };
        settingsView->setGeneralHooks(std::move(hooks));
    }
}

void MainWindow::wireHomeView()
{
    if (!homeView)
        return;
    connect(homeView, &HomeView::stopRequested, this, [this] {
        if (facade)
            facade->stop();
    });
    connect(homeView, &HomeView::openMcpSettingsRequested, this,
            [this] { showSettingsPage(SettingsView::Group::Mcp); });
    connect(homeView, &HomeView::openRecordingSettingsRequested, this,
            [this] { showSettingsPage(SettingsView::Group::Recording); });
    connect(homeView, &HomeView::openLibraryRequested, this, [this] {
        if (iconRail)
            iconRail->setCurrentView(IconRail::Library);
        if (pageStack)
            pageStack->setCurrentIndex(0);
    });
    connect(homeView, &HomeView::openWorkRequested, this, [this](int workId) { showReview(workId, false); });
    connect(homeView, &HomeView::faceChanged, this, [this](home::Face face) {
        refreshPageTitle();
        if (recordingService)
            recordingService->setPreviewInterval(face == home::Face::AiLive ? 200 : 0, 480);
    });
    const QString folder = recordingsFolder();
    homeView->setStorage(folder, QStorageInfo(folder).bytesAvailable());
}

void MainWindow::refreshRecentWorks()
{
    if (!homeView)
        return;
    homeView->setLibraryProblem(services::library::libraryUnavailableReason());
    homeView->setRecentWorks(collectRecentWorks(5, newWorkIds));
}

void MainWindow::onRecordingAdded(int recordingId, const QString& path)
{
    logInfo(QStringLiteral("MainWindow: 历史库新增录制 · id=%1 · %2").arg(QString::number(recordingId), path));
    // The stored recording counts towards the month shown; the file line of a stop and the
    // statistics of a running recording stay.
    strip->refreshMonthStorage();
    aiTasks->beginChain(recordingId, path);

    newWorkIds.insert(recordingId);
    if (libraryView) {
        libraryView->markNewWorkIds(newWorkIds);
        libraryView->reloadWhenVisible();
    }
    if (homeView) {
        refreshRecentWorks();
        flow->noteStored(recordingId, path);
    }

    aiTasks->startTasks(recordingId, path);
}

} // namespace orvanta
