#include "app/Application.h"
#include "app/QtTranslations.h"
#include "app/SingleInstance.h"
#include "app/TextRendering.h"
#include "core/AppIdentity.h"
#include "core/Logger.h"
#include "mcp/server/McpHost.h"
#include "recorder/RecordingPrefs.h"
#include "ui/main/MainWindow.h"

#include <QLocale>

#include <memory>

using namespace orvanta;

int main(int argc, char** argv)
{
    // The platform plugin reads QT_QPA_PLATFORM while the application object is built.
    const bool clearType = platform::clearTypeRequested();
    const bool platformSetHere = clearType ? false : platform::preferGrayscaleTextRendering();

    Application app(argc, argv);
    if (platformSetHere)
        qunsetenv("QT_QPA_PLATFORM");

    // Before anything touches the data folder: a second start hands over and leaves no trace.
    QString instanceKey = QStringLiteral("Orvanta.SingleInstance.v1");
    if (isDevelopmentMode())
        instanceKey += QStringLiteral(".dev");
    auto instance = std::make_unique<platform::SingleInstance>(instanceKey);
    if (!instance->tryAcquire(QStringLiteral("activate")))
        return 0;

    app.initialize();

    const QLocale uiLocale;
    const QtTranslationResult translations = installQtTranslations(&app, uiLocale);
    logInfo(QStringLiteral("Font AA · %1 · FreeType 引擎=%2（ORVANTA_FONT_AA=gray|cleartype，缺省 gray）")
                .arg(clearType ? QStringLiteral("cleartype") : QStringLiteral("gray"),
                     platformSetHere ? QStringLiteral("由本程序启用")
                                     : QStringLiteral("未启用（显式 cleartype 或外部已设 QT_QPA_PLATFORM）")));
    logInfo(describeQtTranslationResult(translations, uiLocale));

    auto mainWindow = std::make_unique<MainWindow>();
    mainWindow->show();

    MainWindow* window = mainWindow.get();
    QObject::connect(instance.get(), &platform::SingleInstance::messageReceived, window,
                     [window](const QString& message) {
                         if (message == QLatin1String("activate"))
                             window->bringToFront();
                     });

    // The MCP server on the main window's recording facade. A failed start is logged by the host;
    // the program then runs without MCP access.
    auto mcpHost = std::make_unique<mcp::McpHost>(window->recordingFacade(), nullptr);
    mcpHost->uiHooks.recordingFps = [] { return services::RecordingPrefs::load().fps; };
    QObject::connect(mcpHost.get(), &mcp::McpHost::bridgeProblemChanged, window, &MainWindow::setAiConnectionProblem);
    QObject::connect(window, &MainWindow::aiConnectionRetryRequested, mcpHost.get(), &mcp::McpHost::retryBridge);
    mcpHost->start(Application::dataPath());

    const int exitCode = app.exec();

    // The host goes first, so no MCP call reaches a window that is being torn down.
    mcpHost.reset();
    mainWindow.reset();
    instance.reset();
    return exitCode;
}
