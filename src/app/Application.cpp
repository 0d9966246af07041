#include "app/Application.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "fs/Folders.h"
#include "speech/SecretCache.h"

#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSqlError>
#include <QStandardPaths>

#include <cstdio>

namespace orvanta {

namespace {

QString shortestNumber(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // The names must be in place before the first dataPath() call: the folder derives from them.
    const bool dev = applyDevelopmentModeRule(QCoreApplication::applicationFilePath());
    applyApplicationIdentity(dev);
    setApplicationDisplayName(dev ? QStringLiteral("Orvanta (Dev)") : QStringLiteral("Orvanta"));
    setApplicationVersion(programVersion());
    setOrganizationDomain(QStringLiteral("norvqt.com"));
}

Application::~Application() = default;

QString Application::dataPath() { return sharedDataPath(); }

QString Application::logPath() { return dataPath() + QStringLiteral("/logs"); }

QString Application::dbPath() { return dataPath() + QStringLiteral("/orvanta.db"); }

QString Application::recordingsPath() { return recordingsFolder(); }

bool Application::looksLikeDevBuildPath(const QString& path) { return orvanta::looksLikeDevBuildPath(path); }

int Application::refuseToStart(const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, QStringLiteral("Orvanta"), message);
    return 1;
}

void Application::initialize()
{
    // The settings are not loaded yet, so the recordings folder made here is always the default.
    QString error;
    if (!ensurePrivateDir(dataPath(), &error))
        logWarning(QStringLiteral("Application · %1").arg(error));
    // The log folder is the program's own, private from its mkdir like the data folder.
    fs::makeFolders(logPath(), 0700);
    QDir().mkpath(recordingsPath());

    initLogger();
    initConfig();
    initDatabase();
    initCrypto();

    logInfo(QStringLiteral("Identity · dev=%1 · appName=%2 · dataPath=%3")
                .arg(isDevelopmentMode() ? 1 : 0)
                .arg(applicationName(), dataPath()));
    if (const QScreen* screen = primaryScreen()) {
        logInfo(QStringLiteral("Screen · primary dpr=%1 · logicalDpi=%2 · screens=%3")
                    .arg(shortestNumber(screen->devicePixelRatio()), shortestNumber(screen->logicalDotsPerInch()))
                    .arg(screens().size()));
    }
    logInfo(QStringLiteral("Orvanta v") + applicationVersion() + QStringLiteral(" 启动完成"));
}

void Application::initLogger()
{
    Singleton<Logger>::instance().setLogFile(logPath() + QStringLiteral("/app.log"));
}

void Application::initConfig() { Singleton<ConfigManager>::instance().load(dataPath() + QStringLiteral("/config.ini")); }

void Application::initDatabase()
{
    using database::DatabaseManager;
    using database::MigrationRunner;
    DatabaseManager& db = Singleton<DatabaseManager>::instance();
    if (!db.initialize(dbPath())) {
        logError(QStringLiteral("DatabaseManager 初始化失败,历史库功能将不可用"));
        return;
    }
    QSqlDatabase disk = db.diskDatabase();
    if (!MigrationRunner::run(disk)) {
        logError(QStringLiteral("MigrationRunner 执行失败,数据库 schema 可能不完整"));
        // A library whose tables may be missing would read as empty: it is told as unavailable,
        // and nothing more is written into it in this run.
        const QString detail = disk.lastError().text().trimmed();
        disk = QSqlDatabase();
        db.markUnavailable(detail.isEmpty() ? QStringLiteral("详见日志") : detail);
    }
}

void Application::initCrypto()
{
    // Asked on the keyring's worker: the answer is logged when it comes ("凭据后端可用" or
    // "凭据后端不可用"), and a keyring that does not answer holds up nothing.
    services::security::SecretCache::instance().refreshAvailability();
}

} // namespace orvanta
