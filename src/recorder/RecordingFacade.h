#pragma once

#include "recorder/RecordingTypes.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace orvanta::platform {
class IScreenCapture;
class IAudioCapture;
}  // namespace orvanta::platform

namespace orvanta::services {

namespace encode {
class FfmpegEncoder;
}
class RecordingService;

// The one recording entry point of the program, for the user interface and the MCP tools: who
// may record (the owner of the running recording, a start reservation), request to spec, start,
// pause, resume, stop and labelled marks.
//
// Threads: GUI thread only. It owns the capturers, the encoder and the service; the capture
// threads and "EncoderThread" are theirs.
class RecordingFacade : public QObject {
    Q_OBJECT
public:
    // The platform parts a facade is built from; any may be absent. Destroyed in reverse order:
    // encoder, loopback, mic, screen.
    struct Components {
        std::unique_ptr<platform::IScreenCapture> screen;
        std::unique_ptr<platform::IAudioCapture> mic;
        std::unique_ptr<platform::IAudioCapture> loopback;
        std::unique_ptr<encode::FfmpegEncoder> encoder;

        Components();
        Components(Components&&) noexcept;
        Components& operator=(Components&&) noexcept;
        ~Components();
    };

    // Builds the components through the platform factories.
    explicit RecordingFacade(QObject* parent = nullptr);
    RecordingFacade(Components components, QObject* parent = nullptr);
    ~RecordingFacade() override;

    // Stops a running recording and ends the encoder thread; once.
    void shutdown();

    bool isAvailable() const { return m_service != nullptr; }
    RecordingState state() const;
    // The encoder named is the one open now, else the one the last recording of this process
    // really opened, else the one the chain opens for the preferences' choice (empty for the
    // moment that takes to find out, on the pool).
    RecordingStatus status() const;
    QList<platform::MonitorInfo> enumerateMonitors() const;

    std::optional<FacadeVerdict> busyFor(RecordingOwner owner) const;
    FacadeVerdict reserve(RecordingOwner owner);
    bool releaseReservation(RecordingOwner owner);
    FacadeVerdict start(const RecordingRequest& request);
    // A spec whose file exists records into "<name>_2.<ext>" ... "<name>_999.<ext>" instead.
    FacadeVerdict startWithSpec(const RecordingSpec& spec, RecordingOwner owner);
    bool pause();
    bool resume();
    // Emits stateChanged(Stopping), stateChanged(Idle) and stopped or aborted before it returns.
    bool stop();
    std::optional<FacadeMark> mark(MarkKind kind, const QString& label = {});

    // Request to spec. Generated and named files never overwrite: an existing file gets the
    // first free "_2" ... "_999" suffix (none free is an error); an explicit outputPath that
    // exists is refused.
    static std::optional<RecordingSpec> buildSpec(const RecordingRequest& request,
                                                  const QList<platform::MonitorInfo>& monitors,
                                                  const QString& defaultDir, const QDateTime& now, QString* error);
    // An explicit output path must be absolute and end in .mp4 or .mkv (any case); empty passes.
    static bool checkOutputPath(const QString& path, QString* error);
    // Removes the 0-byte .mp4/.mkv files a killed recording can leave in `dir` (not below it,
    // links left alone); returns how many went.
    static int sweepEmptyRecordings(const QString& dir);
    // `path` itself when no file has it, else the first free suffixed path, else nothing.
    static std::optional<QString> uniqueOutputPath(const QString& path);

    RecordingService* service() const { return m_service.get(); }
    // The error ending the current recording or that ended the last one (RecordingService::stopError).
    QString stopError() const;
    QString defaultOutputDir() const { return m_defaultOutputDir; }
    // Also sweeps empty files left by a killed recording from that folder, while nothing records.
    void setDefaultOutputDir(const QString& dir);

signals:
    void started(const QString& outputPath, orvanta::services::RecordingOwner owner);
    void stopped(const QString& outputPath, qint64 durationMs, const QList<orvanta::services::FacadeMark>& marks);
    void markAdded(const orvanta::services::FacadeMark& mark);
    void error(const QString& message);
    void aborted(const QString& reason);
    void captureBackendChanged(const QString& backend);
    void stateChanged(orvanta::services::RecordingState state, orvanta::services::RecordingOwner owner);
    void reservationChanged(orvanta::services::RecordingOwner reservedBy, bool consumedByStart);

private:
    void wireService();
    FacadeVerdict acceptStart(const RecordingSpec& spec, RecordingOwner owner);
    // Shown name of the encoder a recording with the preferences' choice would open; empty while
    // that is being found out.
    QString chosenEncoderName() const;

    Components m_components;
    std::unique_ptr<RecordingService> m_service;
    RecordingOwner m_owner = RecordingOwner::None;
    RecordingOwner m_reservedBy = RecordingOwner::None;
    QList<FacadeMark> m_marks;
    QString m_defaultOutputDir;
    QString m_lastEncoderName; // shown name of the encoder the last recording opened
    mutable QSet<int> m_chainAsked; // choices whose encoder the pool was asked to find
    bool m_shutDown = false;
};

}  // namespace orvanta::services
