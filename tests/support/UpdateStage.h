#pragma once

// Header only: the support library does not link the update engine, its users do.
#include "support/MinisignFixture.h"
#include "support/MockUpdateServer.h"
#include "update/UpdateService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <climits>
#include <functional>

namespace orvanta::test
{

// Brings real update services into each phase against a loopback MockUpdateServer that offers
// 9.9.9: a package signed at run time with minisign, a manifest with release notes, a manifest
// that is never answered (Checking) and one whose package stalls at 37 % (Downloading, Paused).
// Each service gets a cache folder of its own. The process must be in development mode
// (ORVANTA_DEV) for plain http to 127.0.0.1. Main thread only.
class UpdateStage
{
public:
    static constexpr qint64 kPackageSize = 400000;
    static constexpr qint64 kStallBytes = kPackageSize * 37 / 100;

    explicit UpdateStage(const QString& notes = QStringLiteral("- 录制更稳定\n- 修复托盘菜单"))
    {
        m_key = MinisignKey::generate(m_dir.path(), QStringLiteral("key"));
        if (!m_key.isValid() || !m_server.listen())
            return;
        m_package = QByteArray(int(kPackageSize), Qt::Uninitialized);
        for (char& c : m_package)
            c = char(QRandomGenerator::global()->bounded(256));
        const QString path = m_dir.filePath(QStringLiteral("package"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_package) != m_package.size())
            return;
        file.close();
        m_signature = MinisignKey::base64(m_key.sign(path));
        m_server.setFile("/pkg", m_package);
        setNotes(notes);
        m_valid = !m_signature.isEmpty();
    }

    bool isValid() const { return m_valid; }
    MockUpdateServer& server() { return m_server; }
    QString publicKeyBase64() const { return m_key.publicKeyBase64(); }
    const QByteArray& package() const { return m_package; }

    // The offered manifests' release notes.
    void setNotes(const QString& notes)
    {
        m_server.setFile("/update.json", manifest(m_server.url(QStringLiteral("/pkg")), notes), "application/json");
        // Where a development-mode program looks under ORVANTA_CLOUD_OVERRIDE.
        m_server.setFile("/orvanta/update.json", manifest(m_server.url(QStringLiteral("/pkg")), notes), "application/json");
        m_server.setFile("/stalled.json",
                         manifest(m_server.url(QStringLiteral("/stall/%1/pkg").arg(kStallBytes)), notes), "application/json");
        m_server.setFile("/current.json", manifest(m_server.url(QStringLiteral("/pkg")), notes, QStringLiteral("1.0.0")),
                         "application/json");
    }

    // A service on `manifest` ("/update.json", "/stalled.json", "/current.json", "/silent/x",
    // "/status/500/x"); `launcher` defaults to one that fails. `enabled` false: a program that
    // does not update itself.
    UpdateService* makeService(QObject* parent, const QString& manifestPath = QStringLiteral("/update.json"),
                               std::function<bool(const QString&)> launcher = {}, bool enabled = true)
    {
        UpdateService::Config config;
        config.manifestUrl = m_server.url(manifestPath);
        config.publicKeyBase64 = m_key.publicKeyBase64();
        config.cacheDirOverride = m_dir.filePath(QStringLiteral("cache%1").arg(++m_services));
        config.enabled = enabled;
        config.manifestTimeoutMs = 600000;
        config.stallTimeoutMs = 600000;
        config.backoffBaseMs = 10;
        config.quitDelayMs = INT_MAX; // an installing service never ends the process
        config.launcher = launcher ? std::move(launcher) : [](const QString&) { return false; };
        return new UpdateService(std::move(config), parent);
    }

    // Serves a further package of `bytes` random bytes, signed, at "/<name>", offered by the
    // manifest "/<name>.json" (version 9.9.9). False when it could not be written or signed.
    bool offerPackage(const QString& name, qint64 bytes)
    {
        if (bytes < 0 || bytes > qint64(INT_MAX))
            return false;
        QByteArray package(int(bytes), Qt::Uninitialized);
        // Whole words at a time: a byte-wise loop over hundreds of MiB takes seconds.
        const qsizetype words = package.size() / qsizetype(sizeof(quint32));
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(package.data()), words);
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size())
            return false;
        file.close();
        const QString signature = MinisignKey::base64(m_key.sign(path));
        QFile::remove(path);
        if (signature.isEmpty())
            return false;
        const QByteArray packagePath = "/" + name.toUtf8();
        QJsonObject object = QJsonDocument::fromJson(updateManifest(QStringLiteral("9.9.9"), package,
                                                                    m_server.url(QString::fromUtf8(packagePath)), signature))
                                 .object();
        m_server.setFile(packagePath, package);
        m_server.setFile(packagePath + ".json", QJsonDocument(object).toJson(), "application/json");
        return true;
    }

    // A new service in `phase`; null when it did not get there within the caps.
    UpdateService* serviceIn(UpdateService::Phase phase, QObject* parent)
    {
        const bool stalled = phase == UpdateService::Downloading || phase == UpdateService::Paused;
        const QString manifestPath = phase == UpdateService::Checking ? QStringLiteral("/silent/update.json")
            : stalled                                                 ? QStringLiteral("/stalled.json")
                                                                      : QStringLiteral("/update.json");
        UpdateService* service = makeService(parent, manifestPath, [](const QString&) { return true; });
        if (phase == UpdateService::Idle)
            return service;
        service->checkManually();
        if (phase == UpdateService::Checking)
            return service->phase() == UpdateService::Checking ? service : nullptr;
        if (!waitFor([service] { return service->phase() == UpdateService::Available; }))
            return nullptr;
        if (phase == UpdateService::Available)
            return service;
        service->downloadUpdate();
        if (stalled) {
            if (!waitFor([service] { return service->downloadReceived() >= kStallBytes; }))
                return nullptr;
            if (phase == UpdateService::Paused) {
                service->pauseDownload();
                if (!waitFor([service] { return service->phase() == UpdateService::Paused; }))
                    return nullptr;
            }
            return service;
        }
        if (!waitFor([service] { return service->phase() == UpdateService::Ready && !service->isVerifying(); }))
            return nullptr;
        if (phase == UpdateService::Ready)
            return service;
        service->installAndRestart();
        return waitFor([service] { return service->phase() == UpdateService::Installing; }) ? service : nullptr;
    }

    // A manifest offering the package at `url`.
    QByteArray manifest(const QString& url, const QString& notes, const QString& version = QStringLiteral("9.9.9")) const
    {
        QJsonObject object = QJsonDocument::fromJson(updateManifest(version, m_package, url, m_signature)).object();
        object.insert(QStringLiteral("notes"), notes);
        return QJsonDocument(object).toJson();
    }

    // Runs the event loop until `done` holds, at most `capMs`.
    static bool waitFor(const std::function<bool()>& done, int capMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > capMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    MinisignKey m_key;
    MockUpdateServer m_server;
    QByteArray m_package;
    QString m_signature;
    int m_services = 0;
    bool m_valid = false;
};

} // namespace orvanta::test
