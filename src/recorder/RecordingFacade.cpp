/*
 * Puts one owner-aware front on the recording service. A start passes the busy check, gets its
 * output path settled and goes through acceptStart(), which takes over a reservation, sets the
 * owner and hands the spec to the service. The service's signals come back through the connections
 * made in wireService(), which add the owner and collected marks before passing them on. Without a
 * screen capturer and an encoder there is no service, and the calls report that instead of
 * recording.
 */
#include "recorder/RecordingFacade.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "fs/PoolJob.h"
#include "platform/capture/IAudioCapture.h"
#include "platform/capture/IScreenCapture.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"

namespace orvanta::services {

namespace {
// Both reservations and recordings use None for "nobody", so a caller who gives no owner has to be
// turned into a real one before it is stored or compared.
RecordingOwner effectiveOwner(RecordingOwner owner)
{
    return owner == RecordingOwner::None ? RecordingOwner::User : owner;
}

// Codes used here: 0 accepted, 1 busy or reserved, 2 bad request or failed start, 3 no recorder.
// With code 1, `owner` names who holds the recorder.
FacadeVerdict verdict(int code, const QString& message, RecordingOwner owner = RecordingOwner::None,
                      const QString& outputPath = {})
{
    return {code, message, owner, outputPath};
}

const QString kNoRecorder = QStringLiteral("当前平台不支持屏幕录制");
}  // namespace

// Defined here because the header only forward-declares the capturers and the encoder, and a
// unique_ptr needs the full type to destroy what it holds.
RecordingFacade::Components::Components() = default;
RecordingFacade::Components::Components(Components&&) noexcept = default;
RecordingFacade::Components& RecordingFacade::Components::operator=(Components&&) noexcept = default;
RecordingFacade::Components::~Components() = default;

RecordingFacade::RecordingFacade(Components components, QObject* parent)
    : QObject(parent)
    , m_components(std::move(components))
{
    // Registered so that these types can travel as arguments of queued signal connections.
    qRegisterMetaType<RecordingOwner>();
    qRegisterMetaType<FacadeMark>();
    qRegisterMetaType<QList<FacadeMark>>();
    // Screen and encoder are required; mic and loopback may be null and are handed over as such.
    if (m_components.screen && m_components.encoder) {
        m_service = std::make_unique<RecordingService>(m_components.screen.get(), m_components.mic.get(),
                                                       m_components.loopback.get(), m_components.encoder.get(),
                                                       nullptr);
        wireService();
        // The result is dropped on purpose: the call starts the encoder lookup early, so a later
        // status() is more likely to have a name to show.
        chosenEncoderName();
    }
}

// The service holds raw pointers into m_components, so it is stopped and destroyed while those
// parts still exist.
RecordingFacade::~RecordingFacade()
{
    shutdown();
    m_service.reset();
}

// The flag is set before stop(), because stop() emits signals and a receiver could call back into
// here.
void RecordingFacade::shutdown()
{
    if (m_shutDown || !m_service)
        return;
    m_shutDown = true;
    m_service->stop();
    m_service->shutdownEncoderThread();
}

void RecordingFacade::wireService()
{
    RecordingService* s = m_service.get();
    connect(s, &RecordingService::stateChanged, this, [this](RecordingState state) {
        // On Idle the owner is cleared before the signal goes out, yet the signal still carries
        // the one who was recording. A receiver can therefore start again at once, and the cleared
        // owner cannot overwrite the new one afterwards.
        const RecordingOwner previous = m_owner;
        if (state == RecordingState::Idle)
            m_owner = RecordingOwner::None;
        emit stateChanged(state, previous);
    });
    connect(s, &RecordingService::started, this, [this](const QString& path) {
        // Remembered while the encoder is in use, so status() can still name it once the encoder
        // is closed.
        m_lastEncoderName = encode::displayNameForFfmpegEncoder(m_components.encoder->activeEncoderName());
        emit started(path, m_owner);
    });
    connect(s, &RecordingService::stopped, this, [this](const QString& path, qint64 durationMs) {
        // Copies, not members: a receiver may start the next recording, which empties the
        // marks, before the later receivers see these.
        const QString finishedPath = path;
        const QList<FacadeMark> finishedMarks = m_marks;
        emit stopped(finishedPath, durationMs, finishedMarks);
    });
    connect(s, &RecordingService::errorOccurred, this, [this](const QString& message) { emit error(message); });
    connect(s, &RecordingService::aborted, this, [this](const QString& reason) { emit aborted(reason); });
    connect(m_components.screen.get(), &platform::IScreenCapture::backendChanged, this, [this](const QString& backend) {
        logInfo(QStringLiteral("RecordingFacade: 屏幕采集后端 = %1").arg(backend));
        emit captureBackendChanged(backend);
    });
    // The service's signal carries just offset and index; kind and label are taken from the last
    // entry of its list, which must already hold the new mark. The copy in m_marks is what
    // stopped() delivers and what mark() checks.
    connect(s, &RecordingService::markAdded, this, [this](qint64 offsetMs, int index) {
        const QList<RecordedMark> serviceMarks = m_service->marks();
        FacadeMark mark;
        mark.offsetMs = offsetMs;
        mark.index = index;
        if (!serviceMarks.isEmpty()) {
            mark.kind = serviceMarks.last().kind;
            mark.label = serviceMarks.last().label;
        }
        m_marks.append(mark);
        emit markAdded(mark);
    });
}

// Sweeping is limited to a changed folder and an idle recorder, since a running recording's own
// file may still be empty and would be taken for a leftover.
void RecordingFacade::setDefaultOutputDir(const QString& dir)
{
    if (dir != m_defaultOutputDir && state() == RecordingState::Idle) {
        if (const int removed = sweepEmptyRecordings(dir))
            logInfo(QStringLiteral("RecordingFacade: 清除了 %1 个空录制文件（上次录制被中断）").arg(removed));
    }
    m_defaultOutputDir = dir;
}

RecordingState RecordingFacade::state() const
{
    return m_service ? m_service->state() : RecordingState::Idle;
}

QString RecordingFacade::stopError() const
{
    return m_service ? m_service->stopError() : QString();
}

QList<platform::MonitorInfo> RecordingFacade::enumerateMonitors() const
{
    return m_components.screen ? m_components.screen->enumerateMonitors() : QList<platform::MonitorInfo>{};
}

RecordingStatus RecordingFacade::status() const
{
    RecordingStatus s;
    s.state = state();
    s.owner = m_owner;
    s.markCount = int(m_marks.size());
    s.reservedBy = m_reservedBy;
    if (m_components.screen)
        s.captureBackend = m_components.screen->activeBackend();
    if (m_components.encoder && m_components.encoder->isOpen())
        s.encoderName = encode::displayNameForFfmpegEncoder(m_components.encoder->activeEncoderName());
    else if (!m_lastEncoderName.isEmpty())
        s.encoderName = m_lastEncoderName;
    else if (m_service)
        s.encoderName = chosenEncoderName();
    // state() returns Idle when there is no service, so m_service is not null inside this block.
    if (s.state != RecordingState::Idle) {
        s.outputPath = m_service->currentOutputPath();
        s.elapsedMs = m_service->effectiveElapsedMs();
        s.framesEncoded = m_service->framesEncoded();
    }
    return s;
}

QString RecordingFacade::chosenEncoderName() const
{
    const auto chosen = encode::VideoEncoder(Singleton<ConfigManager>::instance()
                                                 .value(prefkeys::kVideoEncoder, int(encode::defaultVideoEncoder()))
                                                 .toInt());
    if (const std::optional<QString> known = encode::FfmpegEncoder::knownChainEncoderName(chosen))
        return encode::displayNameForFfmpegEncoder(*known);
    // Not known yet: asked once per choice, answered on the pool (a hardware encoder may take a
    // while to try).
    if (!m_chainAsked.contains(int(chosen))) {
        // Noted before the job is queued, so repeated status() calls do not queue the same lookup
        // again. The job captures the choice alone and not this object, so it may outlive the
        // facade; a later call picks the answer up through knownChainEncoderName().
        m_chainAsked.insert(int(chosen));
        fs::runOnPool(nullptr, [chosen] {
            encode::FfmpegEncoder::chainEncoderName(chosen);
            return fs::PoolAnswer();
        });
    }
    return {};
}

// A running recording blocks everyone, its own owner included. A reservation blocks only other
// owners, which lets the holder go on to start. Nothing returned means free.
std::optional<FacadeVerdict> RecordingFacade::busyFor(RecordingOwner owner) const
{
    if (m_service && m_service->state() != RecordingState::Idle)
        return verdict(1, QStringLiteral("已有录制在进行（录制方：%1）").arg(recordingOwnerName(m_owner)), m_owner);
    if (m_reservedBy != RecordingOwner::None && m_reservedBy != owner) {
        return verdict(1,
                       QStringLiteral("录制位已被预占（%1 正在准备开录：选区 / 倒计时）").arg(recordingOwnerName(m_reservedBy)),
                       m_reservedBy);
    }
    return std::nullopt;
}

FacadeVerdict RecordingFacade::reserve(RecordingOwner owner)
{
    if (!m_service)
        return verdict(3, kNoRecorder);
    const RecordingOwner effective = effectiveOwner(owner);
    // Checked separately because busyFor() lets the holder of a reservation through, and a second
    // reserve() by the same owner has to be refused.
    if (m_reservedBy == effective)
        return verdict(1, QStringLiteral("已在准备开录（选区 / 倒计时中）"), effective);
    if (auto busy = busyFor(effective))
        return *busy;
    m_reservedBy = effective;
    logInfo(QStringLiteral("RecordingFacade: 录制位已预占 owner=%1").arg(recordingOwnerName(effective)));
    emit reservationChanged(effective, false);
    return verdict(0, {}, effective);
}

// Only the holder can release, and the owner is compared as given: a reservation made with None is
// held as User and is released with User.
bool RecordingFacade::releaseReservation(RecordingOwner owner)
{
    if (m_reservedBy == RecordingOwner::None || m_reservedBy != owner)
        return false;
    m_reservedBy = RecordingOwner::None;
    logInfo(QStringLiteral("RecordingFacade: 预占已释放 owner=%1").arg(recordingOwnerName(owner)));
    emit reservationChanged(RecordingOwner::None, false);
    return true;
}

// Unlike start(), this takes a finished spec, so path check and free-name search happen here. An
// empty path skips the search and goes on unchanged.
FacadeVerdict RecordingFacade::startWithSpec(const RecordingSpec& spec, RecordingOwner owner)
{
    if (!m_service)
        return verdict(3, kNoRecorder);
    const RecordingOwner effective = effectiveOwner(owner);
    if (auto busy = busyFor(effective))
        return *busy;
    QString pathError;
    if (!checkOutputPath(spec.outputPath, &pathError))
        return verdict(2, pathError);
    RecordingSpec unique = spec;
    if (!spec.outputPath.isEmpty()) {
        const std::optional<QString> path = uniqueOutputPath(spec.outputPath);
        if (!path)
            return verdict(2, QStringLiteral("同名文件过多，无法生成新的文件名：%1").arg(spec.outputPath));
        unique.outputPath = *path;
    }
    return acceptStart(unique, effective);
}

FacadeVerdict RecordingFacade::start(const RecordingRequest& request)
{
    if (!m_service)
        return verdict(3, kNoRecorder);
    // Asked before buildSpec(), so a busy recorder is reported as busy even if the request is
    // faulty too.
    if (auto busy = busyFor(effectiveOwner(request.owner)))
        return *busy;
    QString message;
    const std::optional<RecordingSpec> spec =
        buildSpec(request, enumerateMonitors(), m_defaultOutputDir, QDateTime::currentDateTime(), &message);
    if (!spec)
        return verdict(2, message);
    return acceptStart(*spec, request.owner);
}

// Callers must have passed busyFor() first; nothing here checks for a running recording. Whether
// the start worked is read from the service's state afterwards.
FacadeVerdict RecordingFacade::acceptStart(const RecordingSpec& spec, RecordingOwner owner)
{
    const RecordingOwner effective = effectiveOwner(owner);
    const bool consumedReservation = m_reservedBy == effective;
    if (consumedReservation) {
        // Cleared before the signal, so receivers that ask status() already see no reservation;
        // `true` tells them a start took it rather than a release.
        m_reservedBy = RecordingOwner::None;
        emit reservationChanged(RecordingOwner::None, true);
    }
    // Owner and marks are set before the service starts, because signals it emits during start()
    // are forwarded with m_owner, and the last recording's marks must not mix with new ones.
    m_owner = effective;
    m_marks.clear();

    RecordingSpec owned = spec;
    owned.owner = effective;
    QString refusal;
    // Catches the reason for a failed start, keeping the last message if several come. The lambda
    // refers to a local variable, so the connection must be cut before this function returns. The
    // permanent connection still emits error() for the same message.
    const auto capture = connect(m_service.get(), &RecordingService::errorOccurred, this,
                                 [&refusal](const QString& message) { refusal = message; });
    m_service->start(owned);
    disconnect(capture);

    if (m_service->state() != RecordingState::Idle) {
        logInfo(QStringLiteral("RecordingFacade: 已受理开录 owner=%1 → %2").arg(recordingOwnerName(effective), spec.outputPath));
        return verdict(0, {}, effective, spec.outputPath);
    }
    m_owner = RecordingOwner::None;
    // The reservation went to a start that never began: whoever watched it be taken hears
    // that the recorder is free again.
    if (consumedReservation)
        emit reservationChanged(RecordingOwner::None, false);
    return verdict(2, refusal.isEmpty() ? QStringLiteral("录制未能启动") : refusal);
}

// The answer is the state after the call, so a pause the service did not carry out returns false.
bool RecordingFacade::pause()
{
    if (!m_service || m_service->state() != RecordingState::Recording)
        return false;
    m_service->pause();
    return m_service->state() == RecordingState::Paused;
}

bool RecordingFacade::resume()
{
    if (!m_service || m_service->state() != RecordingState::Paused)
        return false;
    m_service->resume();
    return m_service->state() == RecordingState::Recording;
}

// Stopping is refused as well, so a receiver that calls stop() again while a stop is under way
// gets false instead of a second stop.
bool RecordingFacade::stop()
{
    if (!m_service || m_service->state() == RecordingState::Idle || m_service->state() == RecordingState::Stopping)
        return false;
    m_service->stop();
    return true;
}

// The service call returns no mark here; the markAdded connection appends it to m_marks before the
// call comes back. A list that has not grown means that no mark was set.
std::optional<FacadeMark> RecordingFacade::mark(MarkKind kind, const QString& label)
{
    if (!m_service
        || (m_service->state() != RecordingState::Recording && m_service->state() != RecordingState::Paused))
        return std::nullopt;
    const qsizetype before = m_marks.size();
    m_service->mark(kind, label);
    if (m_marks.size() > before)
        return m_marks.last();
    return std::nullopt;
}

}  // namespace orvanta::services
