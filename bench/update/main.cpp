// A 200 MiB package from the loopback mock update server (on a thread of its own) to Ready
// through the update service: download into the cache, size and SHA-256, minisign signature
// (both on the thread pool). Against it, in the same run, the tools that do the same by hand:
// `curl -s -o` of the same URL, `sha256sum` and `minisign -Vm` of the downloaded file. The two
// sides take turns over several rounds (median). Prints both times, our verification time
// alone and the worst delay of a 10 ms timer on the service's thread while it worked; last
// line "ratio: X" = the tools' time / ours. Targets: ratio >= 0.7, no delay above 50 ms.
// Then once: a 200 MiB release archive installed into a program folder of its own through the
// release applier, with the worst delay of the same timer from "立即重启更新" to the swap
// (target below 100 ms: the unpacking runs on the thread pool).

#include "common/Rounds.h"
#include "support/GuiHeartbeat.h"
#include "support/MinisignFixture.h"
#include "support/MockUpdateServer.h"
#include "support/ReleaseFixture.h"
#include "support/TestEnv.h"
#include "update/ReleaseApplier.h"
#include "update/UpdateService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <climits>
#include <cstdio>
#include <memory>

namespace
{

using namespace orvanta;

constexpr qint64 kPackageBytes = 200 * 1048576;
constexpr int kWaitMs = 600000;

struct OurRun {
    bool ok = false;
    double totalMs = 0;
    double verifyMs = 0;
    qint64 worstDelayMs = 0;
};

// Runs `program` and returns its wall time in ms, or -1 when it failed.
double timed(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// Checks the manifest, then times downloadUpdate() to Ready (no check running any more).
OurRun runOurs(const UpdateService::Config& config)
{
    OurRun run;
    QDir(config.cacheDirOverride).removeRecursively();
    UpdateService service(config);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&service, &UpdateService::checkFailed, &loop, [&](const QString& reason) {
        std::fprintf(stderr, "check failed: %s\n", qPrintable(reason));
        loop.quit();
    });
    QObject::connect(&service, &UpdateService::downloadFailed, &loop, [&](const QString& reason) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(reason));
        loop.quit();
    });
    QObject::connect(&service, &UpdateService::updateAvailable, &loop, &QEventLoop::quit);
    deadline.start(kWaitMs);
    service.checkManually();
    loop.exec();
    if (service.phase() != UpdateService::Available)
        return run;

    test::GuiHeartbeat heartbeat;
    QElapsedTimer clock;
    qint64 verifyStartNs = -1;
    QObject::disconnect(&service, &UpdateService::updateAvailable, &loop, nullptr);
    QObject::connect(&service, &UpdateService::phaseChanged, &loop, [&](UpdateService::Phase phase, int) {
        if (service.isVerifying() && verifyStartNs < 0)
            verifyStartNs = clock.nsecsElapsed();
        if (phase == UpdateService::Ready && !service.isVerifying()) {
            run.totalMs = clock.nsecsElapsed() / 1e6;
            run.verifyMs = (clock.nsecsElapsed() - verifyStartNs) / 1e6;
            run.ok = verifyStartNs >= 0;
            loop.quit();
        }
    });
    deadline.start(kWaitMs);
    heartbeat.start();
    clock.start();
    service.downloadUpdate();
    loop.exec();
    heartbeat.stop();
    run.worstDelayMs = heartbeat.worstDelayMs();
    return run;
}

struct ApplyRun {
    bool ok = false;
    double applyMs = 0;
    qint64 worstDelayMs = 0;
};

// Brings a service on `manifestUrl` to Ready, then times installAndRestart() to the swap of
// `programDir` (prepareInstall unpacks on the pool, the launcher swaps) with a heartbeat.
ApplyRun runApply(UpdateService::Config config, const QString& programDir)
{
    ApplyRun run;
    auto applier = std::make_shared<ReleaseApplier>(programDir);
    config.prepareInstall = [applier](const QString& path, const QString& version) { return applier->stage(path, version); };
    config.launcher = [applier](const QString&) { return applier->exchange(); };
    config.quitDelayMs = INT_MAX; // the bench goes on after the swap
    UpdateService service(config);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&service, &UpdateService::phaseChanged, &loop, [&](UpdateService::Phase phase, int) {
        if ((phase == UpdateService::Available || phase == UpdateService::Ready || phase == UpdateService::Installing)
            && !service.isVerifying())
            loop.quit();
    });
    deadline.start(kWaitMs);
    service.checkManually();
    loop.exec();
    if (service.phase() == UpdateService::Available) {
        service.downloadUpdate();
        loop.exec();
    }
    if (service.phase() != UpdateService::Ready) {
        std::fprintf(stderr, "the release did not get to Ready\n");
        return run;
    }
    test::GuiHeartbeat heartbeat;
    QElapsedTimer clock;
    heartbeat.start();
    clock.start();
    service.installAndRestart();
    loop.exec();
    heartbeat.stop();
    run.applyMs = clock.nsecsElapsed() / 1e6;
    run.worstDelayMs = heartbeat.worstDelayMs();
    run.ok = service.phase() == UpdateService::Installing && QFileInfo(programDir + QStringLiteral("/Orvanta")).size() > kPackageBytes / 2;
    ReleaseApplier::takeRecordedRestart(); // nothing is started from a bench
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("ORVANTA_DEV", "1"); // plain http to 127.0.0.1 is allowed only in development mode
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NorvQt"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    const int rounds = bench::roundsArg(argc, argv, 3);
    test::TestEnv env; // the settings the service writes stay in a temporary home
    const QString dir = env.root();

    QByteArray package(kPackageBytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(package.data()), package.size() / 4);
    const QString packagePath = dir + QStringLiteral("/package.tar.gz");
    const QString signaturePath = packagePath + QStringLiteral(".minisig");
    const test::MinisignKey key = test::MinisignKey::generate(dir, QStringLiteral("key"));
    QFile packageFile(packagePath);
    if (!key.isValid() || !packageFile.open(QIODevice::WriteOnly) || packageFile.write(package) != package.size()) {
        std::fprintf(stderr, "cannot make the package or the key\n");
        return 1;
    }
    packageFile.close();
    const QString signature = key.sign(packagePath);
    QFile signatureFile(signaturePath);
    if (signature.isEmpty() || !signatureFile.open(QIODevice::WriteOnly) || signatureFile.write(signature.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot sign the package\n");
        return 1;
    }
    signatureFile.close();

    // A release archive whose program is the same 200 MiB, signed, and an installed folder to
    // apply it to.
    const test::ReleaseArchive release = test::makeReleaseArchive(dir + QStringLiteral("/release"), QStringLiteral("good"),
        QStringLiteral("9.9.9"), package);
    const QString releaseSignature = release.path.isEmpty() ? QString() : key.sign(release.path);
    QFile releaseFile(release.path);
    const QByteArray releaseBytes = releaseFile.open(QIODevice::ReadOnly) ? releaseFile.readAll() : QByteArray();
    const QString programDir = dir + QStringLiteral("/opt/Orvanta");
    if (releaseSignature.isEmpty() || releaseBytes.isEmpty() || !QDir().mkpath(programDir)) {
        std::fprintf(stderr, "cannot make the release archive\n");
        return 1;
    }

    // The server answers on its own thread, so its work is not counted as the service's.
    QThread serverThread;
    QObject anchor;
    anchor.moveToThread(&serverThread);
    serverThread.start();
    test::MockUpdateServer* server = nullptr;
    QString manifestUrl, packageUrl;
    QMetaObject::invokeMethod(&anchor, [&] {
        server = new test::MockUpdateServer;
        if (!server->listen())
            return;
        packageUrl = server->url(QStringLiteral("/pkg"));
        manifestUrl = server->url(QStringLiteral("/update.json"));
        server->setFile("/pkg", package);
        server->setFile("/update.json", test::updateManifest(QStringLiteral("v9.9.9"), package, packageUrl, test::MinisignKey::base64(signature)));
        server->setFile("/release", releaseBytes);
        server->setFile("/release.json", test::updateManifest(QStringLiteral("v9.9.9"), releaseBytes, server->url(QStringLiteral("/release")),
                                             test::MinisignKey::base64(releaseSignature)));
    }, Qt::BlockingQueuedConnection);
    const auto stopServer = [&] {
        QMetaObject::invokeMethod(&anchor, [&] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    };
    if (manifestUrl.isEmpty()) {
        std::fprintf(stderr, "the mock server does not listen\n");
        stopServer();
        return 1;
    }

    UpdateService::Config config;
    config.manifestUrl = manifestUrl;
    config.publicKeyBase64 = key.publicKeyBase64();
    config.cacheDirOverride = dir + QStringLiteral("/cache/updates");
    config.enabled = true;
    const QString curlOut = dir + QStringLiteral("/curl.tar.gz");

    QList<double> ours, verify, tools, curlMs, shaMs, minisignMs;
    qint64 worstDelay = 0;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        const auto runTools = [&] {
            QFile::remove(curlOut);
            const double curl = timed(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), curlOut, packageUrl});
            const double sha = timed(QStringLiteral("sha256sum"), {curlOut});
            const double verified = timed(QStringLiteral("minisign"),
                {QStringLiteral("-Vm"), curlOut, QStringLiteral("-x"), signaturePath, QStringLiteral("-p"), key.publicKeyPath(), QStringLiteral("-q")});
            failed = failed || curl < 0 || sha < 0 || verified < 0;
            curlMs << curl;
            shaMs << sha;
            minisignMs << verified;
            tools << curl + sha + verified;
        };
        const auto runService = [&] {
            const OurRun run = runOurs(config);
            failed = failed || !run.ok;
            ours << run.totalMs;
            verify << run.verifyMs;
            worstDelay = std::max(worstDelay, run.worstDelayMs);
        };
        if (bench::oursFirst(round)) {
            runService();
            runTools();
        } else {
            runTools();
            runService();
        }
    }
    ApplyRun apply;
    if (!failed) {
        UpdateService::Config applyConfig = config;
        applyConfig.manifestUrl = manifestUrl.chopped(QStringLiteral("update.json").size()) + QStringLiteral("release.json");
        applyConfig.cacheDirOverride = dir + QStringLiteral("/cache/release");
        apply = runApply(applyConfig, programDir);
        failed = !apply.ok;
    }
    stopServer();
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double oursMs = bench::median(ours);
    const double toolsMs = bench::median(tools);
    std::printf("package: %lld MiB from 127.0.0.1, rounds: %d\n", kPackageBytes / 1048576, rounds);
    std::printf("update service, download to Ready: %.0f ms (median)\n", oursMs);
    std::printf("  of which verification (size, SHA-256, signature): %.0f ms\n", bench::median(verify));
    std::printf("curl -s -o + sha256sum + minisign -Vm: %.0f ms (median; curl %.0f, sha256sum %.0f, minisign %.0f)\n", toolsMs,
        bench::median(curlMs), bench::median(shaMs), bench::median(minisignMs));
    std::printf("worst delay of a 10 ms timer on the service's thread: %lld ms (target <= 50)\n", worstDelay);
    std::printf("release archive of %lld MiB applied (unpack and swap): %.0f ms, worst delay of the timer: %lld ms (target < 100)\n",
        qint64(releaseBytes.size()) / 1048576, apply.applyMs, apply.worstDelayMs);
    std::printf("ratio: %.3f\n", toolsMs / oursMs);
    return 0;
}
