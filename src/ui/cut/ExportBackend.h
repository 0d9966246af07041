#pragma once

#include "cut/CutExportService.h"

#include <QObject>
#include <QString>

namespace orvanta
{

// The whole contract between the export dialog and the engine that probes ffmpeg and the source
// and runs the export. Every implementation answers each probe with exactly one signal (also
// when nothing usable was found), ends each started export with exactly one of finished, failed
// or cancelled, ignores cancel while idle and is busy from start until that final signal.
// Signals arrive on the GUI thread.
class ExportBackend : public QObject
{
    Q_OBJECT
public:
    // Registers the records of the signals, so that they may also cross a queued connection.
    explicit ExportBackend(QObject* parent = nullptr);
    ~ExportBackend() override = default;

    virtual void probeCapabilitiesAsync() = 0;
    virtual void probeSourceAsync(const QString& path) = 0;
    virtual void start(const services::cutexport::ExportRequest& request) = 0;
    virtual void cancel() = 0;
    virtual bool isBusy() const = 0;
    // Stops the probes under way; a stopped source probe answers with a failed SourceInfo.
    virtual void stopProbes() { }

signals:
    void capabilitiesReady(const orvanta::services::cutexport::FfmpegCapabilities& capabilities);
    void sourceProbed(const orvanta::services::cutexport::SourceInfo& info);
    void progress(const orvanta::services::cutexport::ExportProgress& progress);
    void finished(const orvanta::services::cutexport::ExportResult& result);
    void failed(const QString& message);
    void cancelled();
};

// The backend over one CutExportService of its own, which lives and dies with it.
class CutExportBackend : public ExportBackend
{
    Q_OBJECT
public:
    explicit CutExportBackend(QObject* parent = nullptr);

    void probeCapabilitiesAsync() override;
    void probeSourceAsync(const QString& path) override;
    void start(const services::cutexport::ExportRequest& request) override;
    void cancel() override;
    bool isBusy() const override;
    void stopProbes() override;

private:
    // The service's probe reads the header; the length passed on is what the file's pictures play
    // (a file cut short holds less than its header says), read on the thread pool as the library
    // reads it for 审片 and the detail page.
    void onHeaderProbed(const services::cutexport::SourceInfo& info);

    services::cutexport::CutExportService* service;
    QString probedPath;
    quint64 probeGeneration = 0; // of the latest probe; an older or stopped one is dropped
};

} // namespace orvanta
