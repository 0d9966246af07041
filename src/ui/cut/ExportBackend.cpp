/*
 * Passes the dialog's requests on to one export service and relays the service's signals as its
 * own, except for the source probe, which takes two steps. The service first reports the header,
 * then a pool job measures what the file can play, and after that sourceProbed goes out. A counter
 * raised by each source probe and by stopProbes tells a late measurement from a current one.
 */
#include "ui/cut/ExportBackend.h"

#include "cut/MediaProbe.h"
#include "fs/PoolJob.h"

namespace orvanta
{

using services::cutexport::CutExportService;

ExportBackend::ExportBackend(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<services::cutexport::FfmpegCapabilities>();
    qRegisterMetaType<services::cutexport::SourceInfo>();
    qRegisterMetaType<services::cutexport::ExportProgress>();
    qRegisterMetaType<services::cutexport::ExportResult>();
}

CutExportBackend::CutExportBackend(QObject* parent)
    : ExportBackend(parent)
    , service(new CutExportService(this))
{
    connect(service, &CutExportService::capabilitiesReady, this, &ExportBackend::capabilitiesReady);
    connect(service, &CutExportService::sourceProbed, this, &CutExportBackend::onHeaderProbed);
    connect(service, &CutExportService::progress, this, &ExportBackend::progress);
    connect(service, &CutExportService::finished, this, &ExportBackend::finished);
    connect(service, &CutExportService::failed, this, &ExportBackend::failed);
    connect(service, &CutExportService::cancelled, this, &ExportBackend::cancelled);
}

void CutExportBackend::probeCapabilitiesAsync()
{
    service->probeCapabilitiesAsync();
}

void CutExportBackend::probeSourceAsync(const QString& path)
{
    probedPath = path;
    ++probeGeneration;
    service->probeSourceAsync(path);
}

void CutExportBackend::onHeaderProbed(const services::cutexport::SourceInfo& info)
{
    if (!info.ok) {
        emit sourceProbed(info);
        return;
    }
    // Copied before the job starts and compared when it returns: a probe or a stop in between has
    // raised the counter, and the measurement is dropped.
    const quint64 generation = probeGeneration;
    fs::runOnPool(
        this, [path = probedPath] { return services::cutexport::MediaProbe::playableUs(path); },
        [this, info, generation](qint64 playableUs) {
            if (generation != probeGeneration)
                return;
            services::cutexport::SourceInfo held = info;
            // Shortens a known length but never extends it: 60 s in the header and 42 s playable
            // give 42 s, while 75 s playable leaves 60 s. A header without a length takes the
            // measurement.
            if (playableUs > 0 && (held.durationUs <= 0 || playableUs < held.durationUs))
                held.durationUs = playableUs;
            emit sourceProbed(held);
        });
}

void CutExportBackend::start(const services::cutexport::ExportRequest& request)
{
    service->start(request);
}

void CutExportBackend::cancel()
{
    service->cancel();
}

void CutExportBackend::stopProbes()
{
    ++probeGeneration;
    service->stopProbes();
}

bool CutExportBackend::isBusy() const
{
    return service->isBusy();
}

} // namespace orvanta
