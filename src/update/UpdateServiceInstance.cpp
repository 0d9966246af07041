// The process-wide update service built from the values this build shipped with.
#include "update/UpdateService.h"

#include "core/AppIdentity.h"
#include "update/ReleaseApplier.h"
#include "update/ReleaseArchive.h"
#include "update/SelfUpdatePolicy.h"
#include "update/UpdateLog.h"

#include <QCoreApplication>

namespace orvanta
{

UpdateService* UpdateService::instance()
{
    static UpdateService* service = [] {
        Config config;
        config.manifestUrl = QStringLiteral(ORVANTA_UPDATE_MANIFEST_URL);
        config.publicKeyBase64 = QStringLiteral(ORVANTA_UPDATE_PUBLIC_KEY);
        const bool development = isDevelopmentMode();
        if (development) {
            // Runs against a mock: the override's server and a test key.
            const QString override = qEnvironmentVariable("ORVANTA_CLOUD_OVERRIDE");
            if (!override.isEmpty())
                config.manifestUrl = override + QStringLiteral("/orvanta/update.json");
            const QString key = qEnvironmentVariable("ORVANTA_UPDATE_PUBLIC_KEY");
            if (!key.isEmpty())
                config.publicKeyBase64 = key;
        }
        const QString programDir = QCoreApplication::applicationDirPath();
        SelfUpdateInputs inputs = inspectProgramDir(programDir);
        inputs.developmentMode = development;
        inputs.hasManifestUrl = !config.manifestUrl.isEmpty();
        inputs.hasPublicKey = !config.publicKeyBase64.isEmpty();
        config.enabled = selfUpdateEnabled(inputs);
        config.manualUpdateHint = orvanta::manualUpdateHint(inputs);
        config.extraPackageCheck = checkReleaseArchive;
        if (config.enabled) {
            auto applier = std::make_shared<ReleaseApplier>(programDir);
            // On the pool; should the program go down first, the next start tries again.
            applier->removeLeftoverStaging();
            // Unpacked on the thread pool with the last check; the GUI thread only swaps.
            config.prepareInstall = [applier](const QString& path, const QString& version) { return applier->stage(path, version); };
            config.launcher = [applier](const QString&) { return applier->exchange(); };
        }
        qCInfo(norvUpdate()).noquote() << "Update service · self-update" << (config.enabled ? "enabled" : "disabled") << "·" << programDir;
        return new UpdateService(std::move(config), QCoreApplication::instance());
    }();
    return service;
}

} // namespace orvanta
