/*
 * Stores finished recordings with their marks and subtitles, and holds on to them through crashes,
 * database failures and a slow speech recognizer. While a recording runs, a journal note describes
 * its file; notes left by an earlier run are taken up at construction. Rows the database refuses
 * wait in m_unstored, mirrored in a file, and a timer tries them again. If the ASR pipeline is
 * still running after a stop, m_drain collects its last subtitles until it finishes or a timeout
 * strikes. A stored row ends in finalizeRecording(), which writes subtitles and announces the
 * recording.
 */
#include "library/RecordingHistoryService.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "library/ThumbnailService.h"
#include "library/WorksCatalog.h"
#include "fs/AtomicFile.h"
#include "fs/PoolJob.h"
#include "fs/UserFileLater.h"
#include "recorder/EncoderSpec.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"
#include "speech/AsrPipeline.h"
#include "speech/AsrTypes.h"
#include "speech/SubtitleExporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace orvanta::services::history
{

namespace
{

const QString kMissingFile = QStringLiteral("MP4 文件不存在,跳过入库");
const QString kStoreFailed = QStringLiteral("Recording::store 失败");
constexpr int kRetryLongestMs = 60000;
// The notes of running recordings are written and removed one after another, off the GUI thread.
const QString kJournalOrder = QStringLiteral("recording-journal");

QString captureModeOf(const RecordingSpec& spec)
{
    // The order is the precedence: a window handle wins over a region, a region over a monitor. A
    // region counts when both sides are positive; otherwise a negative monitor index means the
    // full screen.
    if (spec.screen.windowHandle != 0)
        return QStringLiteral("window");
    if (spec.screen.region.width() > 0 && spec.screen.region.height() > 0)
        return QStringLiteral("region");
    return spec.screen.monitorIndex < 0 ? QStringLiteral("fullscreen") : QStringLiteral("monitor");
}

QString audioSourceOf(RecordingSpec::AudioSource source)
{
    switch (source) {
    case RecordingSpec::AudioSource::Microphone:
        return QStringLiteral("mic");
    case RecordingSpec::AudioSource::Loopback:
        return QStringLiteral("loopback");
    case RecordingSpec::AudioSource::Mixed:
        return QStringLiteral("mixed");
    default:
        return QStringLiteral("none");
    }
}

QString videoEncoderOf(encode::VideoEncoder encoder)
{
    switch (int(encoder)) {
    case 1:
        return QStringLiteral("nvenc_h264");
    case 2:
        return QStringLiteral("nvenc_h265");
    case 3:
        return QStringLiteral("mf_h264");
    default:
        return QStringLiteral("openh264");
    }
}

// The encoder that really wrote the file: the four of the chain by their stored names, any
// other (FFmpeg's default H.264 encoder, "libx264") by its FFmpeg name; without a name, the one
// asked for.
QString storedEncoderName(const QString& ffmpegName, encode::VideoEncoder asked)
{
    for (const encode::VideoEncoder value : { encode::VideoEncoder::OpenH264, encode::VideoEncoder::NvencH264,
             encode::VideoEncoder::NvencHevc, encode::VideoEncoder::MediaFoundation }) {
        if (encode::videoEncoderFfmpegName(value) == ffmpegName)
            return videoEncoderOf(value);
    }
    return ffmpegName.isEmpty() ? videoEncoderOf(asked) : ffmpegName;
}

database::RecordingMark::Kind markKindOf(MarkKind kind)
{
    switch (int(kind)) {
    case 1:
        return database::RecordingMark::Cut;
    case 2:
        return database::RecordingMark::Highlight;
    // An unknown kind is kept as a chapter mark, so the user's point in time is not lost.
    default:
        return database::RecordingMark::Chapter;
    }
}

} // namespace

RecordingHistoryService::RecordingHistoryService(RecordingService* service, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_thumbnails(new ThumbnailService(this))
    , m_drainTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
{
    // Both timers fire once per start; storeUnstoredAgain() starts the retry timer anew as long as
    // something is waiting.
    m_drainTimer->setSingleShot(true);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &RecordingHistoryService::storeUnstoredAgain);
    // What an earlier run could not store is stored now, or kept for later again. The list is a
    // file anyone may have written: only the recordings it names are taken, checked as an import.
    fs::readUserFileLater<QList<UnstoredRecording>>(this, unstoredRecordingsPath(), kMaxUnstoredFileBytes,
        [recordings = recordingsFolder(), data = sharedDataPath()](const fs::UserFileRead& read) {
            // A list that cannot be read counts as empty; it does not hold up the start.
            return read.ok() ? recordingsOnly(parseUnstoredRecordings(read.bytes), recordings, data)
                             : QList<UnstoredRecording>();
        },
        [this](QList<UnstoredRecording> earlier) {
            for (const UnstoredRecording& entry : std::as_const(earlier)) {
                // A recording of this run may have been refused before the list arrived. Its entry
                // is kept and the one from the file is skipped, so no path waits twice.
                if (!unstoredPaths().contains(entry.row.filePath))
                    m_unstored.append(entry);
            }
            if (earlier.isEmpty())
                return;
            storeUnstoredAgain();
            // Still refused: told again in this run, once.
            const QStringList waiting = unstoredPaths();
            for (const UnstoredRecording& entry : std::as_const(earlier)) {
                if (waiting.contains(entry.row.filePath))
                    emit recordingPersistFailed(entry.row.filePath, kStoreFailed);
            }
        },
        fs::LinkPolicy::Refuse);
    connect(m_drainTimer, &QTimer::timeout, this, &RecordingHistoryService::onAsrDrainTimeout);
    if (m_service) {
        connect(m_service, &RecordingService::stopped, this, &RecordingHistoryService::onRecordingStopped);
        connect(m_service, &RecordingService::started, this, &RecordingHistoryService::onRecordingStarted);
        connect(m_service, &RecordingService::stateChanged, this, [this](RecordingState state) {
            if (state == RecordingState::Starting)
                noteRecordingBegun();
        });
        connect(m_service, &RecordingService::markAdded, this, [this] {
            if (!m_note)
                return;
            // Rebuilt from the service's full list and not appended to, so the note matches the
            // service's marks after each change.
            m_note->marks.clear();
            for (const RecordedMark& mark : m_service->marks())
                m_note->marks.append({ mark.offsetMs, markKindOf(mark.kind), mark.label });
            writeNote();
        });
        connect(m_service, &RecordingService::aborted, this, &RecordingHistoryService::forgetNote);
    }
    // Recordings that an earlier run was writing when it was killed or crashed: found, measured
    // and made whole off the GUI thread, stored here.
    fs::runOnPool(
        this, [folder = recordingJournalFolder()] { return findLeftRecordings(folder); },
        [this](const QList<LeftRecording>& left) { takeUpLeftRecordings(left); });
}

RecordingHistoryService::~RecordingHistoryService() = default;

void RecordingHistoryService::attachAsrPipeline(asr::AsrPipeline* pipeline)
{
    if (!pipeline)
        return;
    // Both ways a pipeline can end lead to onAsrFinished(). Getting an error and then a stop does
    // no harm, because the second call finds no drain left.
    m_pipeline = pipeline;
    connect(pipeline, &asr::AsrPipeline::segmentReceived, this, &RecordingHistoryService::onAsrSegment);
    connect(pipeline, &asr::AsrPipeline::stopped, this, [this] { onAsrFinished(QStringLiteral("stopped")); });
    connect(pipeline, &asr::AsrPipeline::errorOccurred, this,
        [this](const QString& message) { onAsrFinished(QStringLiteral("error: ") + message); });
}

void RecordingHistoryService::setAsrDrainTimeoutMs(int ms)
{
    // Takes effect with the next drain; a timer already running keeps its time.
    if (ms > 0)
        m_drainTimeoutMs = ms;
}

void RecordingHistoryService::onRecordingStarted(const QString&)
{
    // Segments that came before the start belong to no recording and are discarded. m_drain is
    // left alone, since the previous recording may still be waiting for its last subtitles.
    m_pendingSubtitles.clear();
    m_pendingProviderId.clear();
    ++m_session;
    // The encoder that opened is known now.
    if (m_note && m_service) {
        const encode::FfmpegEncoder* encoder = m_service->encoder();
        // Replaces the encoder that was asked for, which rowFor() put into the note, by the one in
        // use. Without a name the asked one stays.
        m_note->row.videoEncoder
            = storedEncoderName(encoder ? encoder->activeEncoderName() : QString(), m_service->spec().videoEncoder);
        writeNote();
    }
}

// Used for both the journal note and the final row, so a recovered recording is described like one
// that stopped normally. Length and size are left to the caller, and the encoder is the requested
// one until the caller knows better.
database::Recording RecordingHistoryService::rowFor(const QFileInfo& file, const RecordingSpec& spec) const
{
    database::Recording row;
    row.filePath = file.absoluteFilePath();
    row.fileName = file.fileName();
    row.captureMode = captureModeOf(spec);
    row.monitorIndex = spec.screen.monitorIndex;
    const QRect region = spec.screen.region;
    // Without an area the region fields keep their defaults.
    if (region.width() > 0 && region.height() > 0) {
        row.regionX = region.x();
        row.regionY = region.y();
        row.regionW = region.width();
        row.regionH = region.height();
    }
    row.audioSource = audioSourceOf(spec.audioSource);
    row.videoEncoder = videoEncoderOf(spec.videoEncoder);
    row.container = file.suffix().isEmpty() ? QStringLiteral("mp4") : file.suffix().toLower();
    row.hasCameraPip = spec.showCameraPip;
    row.hasKeystroke = spec.showKeystrokes;
    row.title = file.completeBaseName();
    // The library's filters and counts tell AI recordings by this tag.
    if (spec.owner == RecordingOwner::Ai)
        row.tags = library::addTag(row.tags, QStringLiteral("ai-recording"));
    return row;
}

void RecordingHistoryService::noteRecordingBegun()
{
    // A note still held from before is removed first; replacing m_note alone would leave its file
    // behind for the next start to find.
    forgetNote();
    const QString path = m_service ? m_service->currentOutputPath() : QString();
    struct stat st {};
    // The file must already exist, because its device and inode go into the note. They identify
    // the file itself, where a path could later lead to a different one. Without them the
    // recording goes on without a note.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    JournalNote note;
    note.notePath = QDir(recordingJournalFolder()).filePath(newJournalNoteName());
    note.device = quint64(st.st_dev);
    note.inode = quint64(st.st_ino);
    note.row = rowFor(QFileInfo(path), m_service->spec());
    m_note = note;
    writeNote();
}

void RecordingHistoryService::writeNote()
{
    if (!m_note)
        return;
    // The bytes are made here, before the job is queued, so later changes to m_note cannot reach a
    // write in progress. The shared order matters: a write overtaking a removal would bring back
    // the note of a recording already dealt with.
    fs::runOnPoolInOrder(nullptr, kJournalOrder, [path = m_note->notePath, bytes = journalNoteBytes(*m_note)] {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QString error;
        fs::AtomicWriteOptions options;
        // Readable and writable by the owner alone, since the note holds paths and mark labels.
        options.mode = 0600;
        if (!fs::writeFileAtomic(path, bytes, &error, options))
            logWarning(QStringLiteral("RecordingHistoryService: 录制记号没有写下 · %1").arg(error));
        return fs::PoolAnswer();
    });
}

void RecordingHistoryService::forgetNote()
{
    if (!m_note)
        return;
    // Queued behind the pending writes of the same order, so the removal comes last. The path is
    // copied before m_note is reset.
    fs::runOnPoolInOrder(nullptr, kJournalOrder, [path = m_note->notePath] {
        QFile::remove(path);
        return fs::PoolAnswer();
    });
    m_note.reset();
}

// Handles each recording found from an earlier run and drops its note whatever the outcome, so the
// next start does not meet it again. A database that cannot say whether it has the file counts as
// not having it; store() then decides, and a refusal puts the recording on the waiting list.
void RecordingHistoryService::takeUpLeftRecordings(const QList<LeftRecording>& left)
{
    for (const LeftRecording& found : left) {
        const QString path = found.note.row.filePath;
        const auto dropNote = [notePath = found.note.notePath] {
            fs::runOnPoolInOrder(nullptr, kJournalOrder, [notePath] {
                QFile::remove(notePath);
                return fs::PoolAnswer();
            });
        };
        switch (found.state) {
        // The `continue` in these cases goes on with the next recording; only a recovered one
        // leaves the switch and is stored.
        case LeftRecording::State::Gone:
            logInfo(QStringLiteral("RecordingHistoryService: 上次没有正常结束的录制文件已不在（或已换成别的文件），不处理 · %1").arg(path));
            dropNote();
            continue;
        case LeftRecording::State::Empty:
            logInfo(QStringLiteral("RecordingHistoryService: 上次没有正常结束的录制里没有画面，不入库 · %1").arg(path));
            dropNote();
            continue;
        case LeftRecording::State::Unreadable:
            logWarning(QStringLiteral("RecordingHistoryService: 上次没有正常结束的录制读不出，文件保留，不入库 · %1").arg(path));
            // Just the note is removed; the video file stays where it is.
            dropNote();
            continue;
        case LeftRecording::State::Recovered:
            break;
        }
        // Stored after all (the stop got that far, or a later import): nothing to add.
        if (database::Recording::hasFile(path).value_or(false) || unstoredPaths().contains(path)) {
            dropNote();
            continue;
        }
        database::Recording row = found.note.row;
        row.id = 0;
        // Length and size come from the recovered file, as the note was written before either was
        // known.
        row.durationMs = found.lengthMs;
        row.fileSize = found.fileSize;
        QList<database::RecordingMark::Item> marks;
        for (const database::RecordingMark::Item& mark : found.note.marks) {
            // The recovered file may be shorter than what was being recorded: with 60,000 ms left,
            // a mark at 60,000 stays and one at 61,000 is dropped.
            if (mark.offsetMs <= found.lengthMs)
                marks.append(mark);
        }
        if (!row.store()) {
            logError(QStringLiteral("RecordingHistoryService: %1 · %2").arg(kStoreFailed, path));
            row.id = 0;
            m_unstored.append({ row, marks, {}, {} });
            // The waiting list is written before the note goes, so a crash between the two still
            // leaves a record of the file.
            keepUnstored();
            if (!m_retryTimer->isActive())
                m_retryTimer->start(m_retryFirstMs);
            dropNote();
            emit recordingPersistFailed(path, kStoreFailed);
            continue;
        }
        logInfo(QStringLiteral("RecordingHistoryService: 上次没有正常结束的录制已补入库 · id=%1 · path=%2 · duration=%3ms")
                    .arg(row.id)
                    .arg(row.fileName)
                    .arg(row.durationMs));
        storeMarks(row.id, marks);
        dropNote();
        // No subtitles are passed: until a recording stops they are held in memory only, so those
        // of the earlier run are gone.
        finalizeRecording(row.id, row.filePath, {}, {});
        emit recordingRecovered(row.id, row.filePath, row.durationMs);
    }
}

void RecordingHistoryService::onAsrSegment(const asr::AsrSegment& seg)
{
    // Interim results are skipped, as a final segment carries the text to keep.
    if (!seg.isFinal || seg.text.isEmpty())
        return;
    database::Subtitle::Item item;
    item.startMs = seg.startMs;
    item.endMs = seg.endMs;
    item.rawText = seg.text;
    // A drain takes precedence over the other two paths, so that segments sent after a stop reach
    // the recording they belong to. The provider id is taken from the first segment that has one.
    if (m_drain) {
        m_drain->subtitles.append(item);
        if (m_drain->providerId.isEmpty())
            m_drain->providerId = seg.providerId;
        return;
    }
    // The pipeline is still finishing a recording that was given up on; stored as pending, these
    // lines would end up under the next one.
    if (m_dropLateSegments) {
        logWarning(QStringLiteral("RecordingHistoryService: 丢弃 ASR 收尾超时后迟到的字幕段 · [%1,%2]ms")
                       .arg(seg.startMs)
                       .arg(seg.endMs));
        return;
    }
    m_pendingSubtitles.append(item);
    if (m_pendingProviderId.isEmpty())
        m_pendingProviderId = seg.providerId;
}

void RecordingHistoryService::persistFailed(const QString& path, const QString& reason, bool waited)
{
    // No row exists to take the segments the pipeline is still going to send, so they are turned
    // away until onAsrFinished() clears the flag.
    if (waited)
        m_dropLateSegments = true;
    emit recordingPersistFailed(path, reason);
}

void RecordingHistoryService::onRecordingStopped(const QString& path, qint64 durationMs)
{
    // Once the row is stored, kept for later or known to be impossible, the file needs no note.
    const auto forget = qScopeGuard([this] { forgetNote(); });
    // Tells whether subtitles of this recording are still to come. With a drain running or late
    // segments being dropped, the pipeline is busy with an earlier recording and is not waited
    // for. stop() may finish inside the call, so isRunning() is asked again after it.
    bool wait = false;
    if (!m_drain && !m_dropLateSegments && m_pipeline) {
        if (m_pipeline->isRunning())
            m_pipeline->stop();
        wait = m_pipeline && m_pipeline->isRunning();
    }
    // Taken after stop(), so segments delivered during that call are included. Emptying the
    // members before the early returns below keeps these lines out of the next recording.
    const QList<database::Subtitle::Item> subtitles = std::exchange(m_pendingSubtitles, {});
    const QString providerId = std::exchange(m_pendingProviderId, {});

    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists()) {
        logWarning(QStringLiteral("RecordingHistoryService: %1 · %2").arg(kMissingFile, path));
        persistFailed(path, kMissingFile, wait);
        return;
    }

    const RecordingSpec spec = m_service ? m_service->spec() : RecordingSpec();
    database::Recording row = rowFor(file, spec);
    row.fileSize = file.size();
    row.durationMs = durationMs;
    // The encoder keeps the name of the one it last opened, this recording's, after it closed.
    const encode::FfmpegEncoder* encoder = m_service ? m_service->encoder() : nullptr;
    row.videoEncoder = storedEncoderName(encoder ? encoder->activeEncoderName() : QString(), spec.videoEncoder);
    const QList<RecordedMark> recorded = m_service ? m_service->marks() : QList<RecordedMark>();
    QList<database::RecordingMark::Item> marks;
    for (const RecordedMark& mark : recorded)
        marks.append({ mark.offsetMs, markKindOf(mark.kind), mark.label });
    if (!row.store()) {
        logError(QStringLiteral("RecordingHistoryService: %1 · %2").arg(kStoreFailed, path));
        // Kept, with what the recording brought, until the database takes it.
        m_unstored.append({ row, marks, subtitles, providerId });
        keepUnstored();
        // A timer already running is left alone: a new failure neither delays the waiting entries
        // nor shortens a grown interval.
        if (!m_retryTimer->isActive())
            m_retryTimer->start(m_retryFirstMs);
        persistFailed(path, kStoreFailed, wait);
        return;
    }
    logInfo(QStringLiteral("RecordingHistoryService: 录制入库成功 · id=%1 · path=%2 · duration=%3ms")
                .arg(row.id)
                .arg(row.fileName)
                .arg(durationMs));
    // Marks are complete at the stop and need not wait for the recognizer.
    storeMarks(row.id, marks);

    if (wait) {
        // From here on onAsrSegment() adds to this copy. The row is already stored, but
        // recordingAdded is held back until the drain ends, so listeners hear of the recording
        // once its subtitles are in.
        m_drain = DrainingRecording { m_session, row.id, row.filePath, subtitles, providerId };
        m_drainTimer->start(m_drainTimeoutMs);
        logInfo(QStringLiteral(
            "RecordingHistoryService: 等 ASR 收尾后补写字幕 · id=%1 · session=%2 · 已有 %3 段 · 超时 %4ms")
                    .arg(row.id)
                    .arg(m_session)
                    .arg(subtitles.size())
                    .arg(m_drainTimeoutMs));
        return;
    }
    finalizeRecording(row.id, row.filePath, subtitles, providerId);
}

void RecordingHistoryService::storeMarks(int recordingId, const QList<database::RecordingMark::Item>& marks)
{
    if (marks.isEmpty())
        return;
    // Fewer rows than marks may be stored; that shows in the log and the recording stays valid
    // without them.
    const int stored = database::RecordingMark::insertBatch(recordingId, marks);
    logInfo(QStringLiteral("RecordingHistoryService: 时间轴打点入库 · %1/%2").arg(stored).arg(marks.size()));
}

void RecordingHistoryService::storeUnstoredAgain()
{
    // The list is emptied first and refused entries are appended again. Slots called through
    // finalizeRecording() can thus add to m_unstored without disturbing the loop, which runs over
    // its own copy.
    const QList<UnstoredRecording> waiting = std::exchange(m_unstored, {});
    for (const UnstoredRecording& entry : waiting) {
        UnstoredRecording again = entry;
        again.row.id = 0;
        // Without its file a recording is given up: it is not appended again and so leaves the
        // waiting list.
        if (!QFileInfo(again.row.filePath).isFile()) {
            logWarning(QStringLiteral("RecordingHistoryService: 未入库的录制文件已不在 · %1").arg(again.row.filePath));
            continue;
        }
        // Stored meanwhile (an import, say): nothing to add.
        if (database::Recording::hasFile(again.row.filePath).value_or(false))
            continue;
        if (!again.row.store()) {
            again.row.id = 0;
            m_unstored.append(again);
            continue;
        }
        logInfo(QStringLiteral("RecordingHistoryService: 录制补入库成功 · id=%1 · path=%2")
                    .arg(again.row.id)
                    .arg(again.row.fileName));
        storeMarks(again.row.id, again.marks);
        finalizeRecording(again.row.id, again.row.filePath, again.subtitles, again.providerId);
    }
    if (m_unstored.size() != waiting.size())
        keepUnstored();
    if (m_unstored.isEmpty())
        return;
    // Doubles the wait after each round that leaves something: from 5000 ms it goes 10,000,
    // 20,000, 40,000 and then stays at 60,000. A timer that has never run has interval 0, and the
    // maximum then gives the first delay.
    m_retryTimer->start(std::min(kRetryLongestMs, std::max(m_retryFirstMs, m_retryTimer->interval() * 2)));
}

void RecordingHistoryService::keepUnstored()
{
    // The list is bounded and the oldest entries go first; their video files are not touched.
    while (m_unstored.size() > kMaxUnstoredRecordings)
        m_unstored.removeFirst();
    QString error;
    // The whole list is written each time. If that fails, the entries are still in memory and are
    // retried during this run.
    if (!saveUnstoredRecordings(unstoredRecordingsPath(), m_unstored, &error))
        logWarning(QStringLiteral("RecordingHistoryService: 未入库录制清单没有写下 · %1").arg(error));
}

QStringList RecordingHistoryService::unstoredPaths() const
{
    QStringList paths;
    for (const UnstoredRecording& entry : m_unstored)
        paths.append(entry.row.filePath);
    return paths;
}

void RecordingHistoryService::setStoreRetryMs(int ms)
{
    // Zero or a negative delay is ignored, since it would make the retries run without a pause.
    if (ms > 0)
        m_retryFirstMs = ms;
}

void RecordingHistoryService::onAsrFinished(const QString& reason)
{
    // Cleared even when nothing drains, because the flag can be set without a drain, after a
    // timeout or a failed store. From now on segments belong to a current recording again.
    m_dropLateSegments = false;
    if (!m_drain)
        return;
    m_drainTimer->stop();
    // Moved out and reset before finalizeRecording() emits: a slot that stops another recording
    // must find no drain in place. Stopping the timer keeps the timeout from striking as well.
    const DrainingRecording drain = std::move(*m_drain);
    m_drain.reset();
    logInfo(QStringLiteral("RecordingHistoryService: ASR 收尾结束(%1) · id=%2 · session=%3 · 共 %4 段")
                .arg(reason)
                .arg(drain.recordingId)
                .arg(drain.session)
                .arg(drain.subtitles.size()));
    finalizeRecording(drain.recordingId, drain.videoPath, drain.subtitles, drain.providerId);
}

void RecordingHistoryService::onAsrDrainTimeout()
{
    if (!m_drain)
        return;
    const DrainingRecording drain = std::move(*m_drain);
    m_drain.reset();
    // Set just while the pipeline still runs, since its end is what clears the flag; with a
    // stopped one the flag could block the next recording's subtitles.
    m_dropLateSegments = m_pipeline && m_pipeline->isRunning();
    logWarning(QStringLiteral("RecordingHistoryService: ASR 收尾超时 %1ms,按已有 %2 段字幕落库 · id=%3 · session=%4")
                   .arg(m_drainTimeoutMs)
                   .arg(drain.subtitles.size())
                   .arg(drain.recordingId)
                   .arg(drain.session));
    finalizeRecording(drain.recordingId, drain.videoPath, drain.subtitles, drain.providerId);
}

// Last step for a stored row, with or without subtitles. Failures here are logged and do not hold
// back recordingAdded, because the video itself is already in the library.
void RecordingHistoryService::finalizeRecording(int recordingId, const QString& videoPath,
    const QList<database::Subtitle::Item>& subtitles, const QString& providerId)
{
    if (!subtitles.isEmpty()) {
        const int stored = database::Subtitle::insertBatch(recordingId, subtitles, providerId);
        logInfo(QStringLiteral("RecordingHistoryService: 字幕入库 · %1/%2 · provider=%3")
                    .arg(stored)
                    .arg(subtitles.size())
                    .arg(providerId));
        // The exporter is given the recording id and not the list, so the subtitles have to be
        // stored before it runs. When none could be stored, no .srt is written.
        if (stored > 0
            && Singleton<ConfigManager>::instance().value(QStringLiteral("subtitle/autoExportSrt"), true).toBool()) {
            const QString srtPath = subtitle::SubtitleExporter::defaultSrtPath(videoPath);
            QString error;
            if (subtitle::SubtitleExporter::exportRecording(recordingId, srtPath, &error))
                logInfo(QStringLiteral("RecordingHistoryService: 自动导出字幕 → ") + srtPath);
            else
                logWarning(QStringLiteral("RecordingHistoryService: 自动导出 .srt 失败 · ") + error);
        }
    }
    // Emitted after the subtitles and the export, so a slot finds both done. The thumbnail is
    // requested afterwards and is not awaited, so listeners cannot count on it yet.
    emit recordingAdded(recordingId, videoPath);
    m_thumbnails->extractAsync(recordingId, videoPath);
}

} // namespace orvanta::services::history
