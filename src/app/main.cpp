#include "app/AiTagBackfill.h"
#include "app/FirstPaint.h"
#include "app/McpShellWiring.h"
#include "app/QuitOnSignals.h"
#include "app/Application.h"
#include "app/ShellEvents.h"
#include "app/SettingsRuntime.h"
#include "app/SingleInstance.h"
#include "app/TextRendering.h"
#include "core/AppIdentity.h"
#include "core/Logger.h"
#include "fs/Leftovers.h"
#include "library/ThumbnailService.h"
#include "mcp/host/McpHost.h"
#include "platform/session/SessionBus.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "speech/AudioExtractor.h"
#include "style/tools/StyleTranscriber.h"
#include "ui/kit/AppTheme.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StatusStrip.h"
#include "update/ReleaseApplier.h"
#include "update/ui/UpdateUi.h"

#include <QLocale>

#include <memory>

using namespace orvanta;

int main(int argc, char** argv)
{
    // Without a session bus, nothing in this process may autolaunch one (dbus-launch, a
    // dbus-daemon and a keyring daemon that would outlive the program).
    const bool noSessionBus = platform::preventSessionBusAutolaunch();
    // The platform plugin reads QT_QPA_PLATFORM while the application object is built.
    const bool clearType = platform::clearTypeRequested();
    const bool platformSetHere = clearType ? false : platform::preferGrayscaleTextRendering();

    Application app(argc, argv);
    if (platformSetHere)
        qunsetenv("QT_QPA_PLATFORM");

    // A data folder that is not ours (another user's, reached through a link) is never written.
    QString dataFolderError;
    int previousDataMode = -1;
    if (!ensurePrivateDir(Application::dataPath(), &dataFolderError, &previousDataMode))
        return Application::refuseToStart(
            QStringLiteral("Orvanta 无法使用数据文件夹：%1。请把它换成当前用户自己的文件夹后再启动。")
                .arg(dataFolderError));

    // Before anything is written into the data folder: a second start on the same folder hands
    // over and leaves no trace.
    QString instanceKey = QStringLiteral("Orvanta.SingleInstance.v1");
    if (isDevelopmentMode())
        instanceKey += QStringLiteral(".dev");
    auto instance = std::make_unique<platform::SingleInstance>(instanceKey);
    instance->setDataFolder(Application::dataPath());
    if (!instance->tryAcquire(QStringLiteral("activate")))
        return instance->error().isEmpty() ? 0 : Application::refuseToStart(instance->error());

    app.initialize();
    if (noSessionBus)
        logInfo(QStringLiteral("D-Bus · 没有会话总线，本进程不会自动启动会话总线"));
    if (previousDataMode >= 0)
        logWarning(QStringLiteral("Application · 数据文件夹 %1 的权限是 %2，已改回 0700")
                       .arg(Application::dataPath(),
                           QString::number(previousDataMode, 8).rightJustified(4, QLatin1Char('0'))));
    // Temporary audio folders that a crashed batch left behind, removed on the pool: the window
    // does not wait for them.
    services::asr::AudioExtractor::sweepStaleTempDirs(86400000);
    // Writes and removals a quit or a kill cut short, finished on the pool.
    fs::sweepLeftoversAtStart(Application::dataPath(), Application::recordingsPath(),
                              [](const QString& line, bool warning) { warning ? logWarning(line) : logInfo(line); });
    // Pictures an earlier version cached without their display matrix, dropped once on the pool.
    services::history::ThumbnailService::dropPicturesDrawnUnshapedLater(&app);

    const QLocale uiLocale = uiTextLocale();
    const AppThemeStatus theme = applyAppTheme(app, uiLocale);
    logInfo(QStringLiteral("Font AA · %1 · FreeType 引擎=%2（ORVANTA_FONT_AA=gray|cleartype，缺省 gray）")
                .arg(theme.grayscaleAntialiasing ? QStringLiteral("gray") : QStringLiteral("cleartype"),
                     platformSetHere ? QStringLiteral("由本程序启用")
                                     : QStringLiteral("未启用（显式 cleartype 或外部已设 QT_QPA_PLATFORM）")));
    logInfo(describeQtTranslationResult(theme.translations, uiLocale));

    // The update badge, About card and tray entry are read while the windows are built. The
    // About hook reaches the main window once it exists.
    MainWindow* shownWindow = nullptr;
    const QList<SettingsFileDamage> damagedUpdateSettings = installUpdateUi([&shownWindow] {
        if (!shownWindow)
            return;
        shownWindow->bringToFront();
        shownWindow->showSettingsPage(SettingsView::Group::About);
    });

    // Older recordings that AI clients started get their tag, once.
    runAiTagBackfillOnce(Application::dataPath());

    // The window creates the recording facade (recordings go to the recordings folder) and the
    // history service that brings every finished recording into the library.
    auto mainWindow = std::make_unique<MainWindow>();
    mainWindow->setDamagedSettingsFiles(damagedUpdateSettings);
    logFirstPaint(mainWindow.get());
    mainWindow->show();

    MainWindow* window = mainWindow.get();
    shownWindow = window;
    QObject::connect(instance.get(), &platform::SingleInstance::messageReceived, window,
                     [window](const QString& message) {
                         if (message == QLatin1String("activate"))
                             window->bringToFront();
                     });

    // The MCP server on the main window's recording facade. A failed start is logged by the host;
    // the program then runs without MCP access.
    auto mcpHost = std::make_unique<mcp::McpHost>(window->recordingFacade(), nullptr);
    installMcpUiHooks(*mcpHost, window);
    mcpHost->uiHooks.recordingFps = [] { return services::RecordingPrefs::load().fps; };
    mcpHost->recordingsPath = &Application::recordingsPath;
    mcpHost->styleTranscriber = makeStyleTranscriber(mcpHost.get());
    QObject::connect(mcpHost.get(), &mcp::McpHost::bridgeProblemChanged, window->statusStrip(),
                     &StatusStrip::setAiConnectionProblem);
    QObject::connect(window->statusStrip(), &StatusStrip::aiConnectionRetryRequested, mcpHost.get(),
                     &mcp::McpHost::retryBridge);
    mcpHost->start(Application::dataPath());
    installSettingsRuntime(*window, *mcpHost);
    connectMcpToMainWindow(*mcpHost, window);
    publishShellEvents(window, mcpHost->bus);
    // SIGTERM, SIGINT and SIGHUP end the program as 退出 does: a running recording is stopped and
    // stored first, within a deadline.
    installQuitOnSignals(window);

    const int exitCode = app.exec();

    // The host goes first, so no MCP call reaches a window that is being torn down.
    mcpHost.reset();
    shownWindow = nullptr;
    mainWindow.reset();
    instance.reset();
    // An applied update starts the new program only now that the instance guard is gone.
    ReleaseApplier::startRecordedRestart();
    return exitCode;
}
