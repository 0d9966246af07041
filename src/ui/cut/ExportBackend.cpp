#include "ui/cut/ExportBackend.h"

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
    connect(service, &CutExportService::sourceProbed, this, &ExportBackend::sourceProbed);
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
    service->probeSourceAsync(path);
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
    service->stopProbes();
}

bool CutExportBackend::isBusy() const
{
    return service->isBusy();
}

} // namespace orvanta
