// A stand-in for the desktop program in the installation tests: it holds an instance guard,
// runs an update service with the real archive check, the real unpacking (on the thread pool)
// and the real launcher bound to a program folder, and ends in the program's teardown order (service, instance guard, then the restart
// that an applied update recorded). It checks the manifest, downloads, and once the package is
// Ready calls installAndRestart twice in a row. It quits by itself when the installation was
// refused, the unpacking or the launcher failed; an applied update quits it through the service.
//
// Arguments: manifest URL, public key (base64), cache folder, program folder, data folder,
// instance key, marker path (what the started program writes), mode ("install", or "alter":
// one byte of the cached package is changed before installing).
//
// One line per event on stdout:
//   socket <path>                  the instance socket it listens on
//   phase <phase> <verifying>      each change of the phase or of isVerifying()
//   check                          the archive check was called (on the thread pool)
//   prepare                        the unpacking into the staging folder was called (there too)
//   launcher                       the launcher (the swap) was called
//   install <phase> <verifying>    right after the first installAndRestart
//   again <phase> <verifying>      right after the second one
//   failed <reason>                checkFailed, downloadFailed or packageRefused
//   quit <ms> <marker>             on quitting: ms since Installing (-1 without), and whether
//                                  the marker existed then ("present" or "absent")

#include "app/SingleInstance.h"
#include "update/ReleaseApplier.h"
#include "update/ReleaseArchive.h"
#include "update/UpdateService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace orvanta;

namespace
{

void say(const QString& line)
{
    // One write per line: the archive check reports from a pool thread.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NorvQt"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    const QStringList args = app.arguments();
    if (args.size() != 9)
        return 2;
    const QString markerPath = args.at(7);
    const bool alter = args.at(8) == QLatin1String("alter");

    auto instance = std::make_unique<platform::SingleInstance>(args.at(6));
    instance->setDataFolder(args.at(5));
    if (!instance->tryAcquire(QStringLiteral("activate")))
        return 3;
    say(QStringLiteral("socket ") + instance->socketPath());

    auto applier = std::make_shared<ReleaseApplier>(args.at(4));
    UpdateService::Config config;
    config.manifestUrl = args.at(1);
    config.publicKeyBase64 = args.at(2);
    config.cacheDirOverride = args.at(3);
    config.enabled = true;
    config.extraPackageCheck = [](const QString& path, const QString& version) {
        say(QStringLiteral("check"));
        return checkReleaseArchive(path, version);
    };
    config.prepareInstall = [applier](const QString& path, const QString& version) {
        say(QStringLiteral("prepare"));
        return applier->stage(path, version);
    };
    config.launcher = [applier](const QString&) {
        say(QStringLiteral("launcher"));
        return applier->exchange();
    };
    auto service = std::make_unique<UpdateService>(std::move(config));

    QElapsedTimer sinceInstalling;
    bool installCalled = false;
    bool installStarted = false;
    UpdateService::Phase shownPhase = UpdateService::Idle;
    bool shownVerifying = false;
    const auto state = [&] {
        return QStringLiteral("%1 %2").arg(int(service->phase())).arg(service->isVerifying() ? 1 : 0);
    };
    QObject::connect(service.get(), &UpdateService::phaseChanged, &app, [&](UpdateService::Phase phase, int) {
        if (phase == shownPhase && service->isVerifying() == shownVerifying)
            return;
        // Back to Ready after the installation began: the launcher or the unpacking failed.
        const bool cameBack = phase == UpdateService::Ready && !service->isVerifying()
            && (shownPhase == UpdateService::Installing || (installStarted && shownVerifying));
        shownPhase = phase;
        shownVerifying = service->isVerifying();
        say(QStringLiteral("phase ") + state());
        if (phase == UpdateService::Installing && !sinceInstalling.isValid())
            sinceInstalling.start();
        if (cameBack)
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        if (phase == UpdateService::Ready && !shownVerifying && !installCalled) {
            installCalled = true;
            QTimer::singleShot(0, &app, [&] {
                if (alter) {
                    QFile package(service->cacheDir() + QStringLiteral("/Orvanta-v9.9.9-linux-x86_64.tar.gz"));
                    if (package.open(QIODevice::ReadWrite) && package.seek(100)) {
                        const char byte = package.peek(1).at(0);
                        package.write(QByteArray(1, char(byte ^ 0x20)));
                    }
                }
                service->installAndRestart();
                installStarted = true;
                say(QStringLiteral("install ") + state());
                service->installAndRestart();
                say(QStringLiteral("again ") + state());
            });
        }
    });
    const auto fail = [&](const QString& reason) {
        say(QStringLiteral("failed ") + reason);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    QObject::connect(service.get(), &UpdateService::checkFailed, &app, fail);
    QObject::connect(service.get(), &UpdateService::downloadFailed, &app, fail);
    QObject::connect(service.get(), &UpdateService::packageRefused, &app, fail);
    QObject::connect(service.get(), &UpdateService::installFailed, &app, [&](const QString& reason) {
        say(QStringLiteral("install-failed ") + reason);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    QObject::connect(service.get(), &UpdateService::updateAvailable, &app, [&] { service->downloadUpdate(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        say(QStringLiteral("quit %1 %2")
                .arg(sinceInstalling.isValid() ? sinceInstalling.elapsed() : -1)
                .arg(QFile::exists(markerPath) ? QStringLiteral("present") : QStringLiteral("absent")));
    });

    service->checkManually();
    const int exitCode = app.exec();

    // The program's teardown order: what runs first, then the instance guard, then the restart.
    service.reset();
    instance.reset();
    ReleaseApplier::startRecordedRestart();
    return exitCode;
}
