/*
 * Builds the notes that tie a recording file to the process writing it, and examines the files
 * that other runs' notes still name. Names and bytes are only produced here; putting them on disk
 * is the caller's job. On the way back, findLeftRecordings reads each note, parses it and hands it
 * to examine, which opens the video, checks its identity, cuts a broken tail and measures the
 * rest. The per-process token in the file name links both halves: it keeps the scan away from this
 * run's own notes.
 */
#include "library/RecordingJournal.h"
#include "library/RecordingRowJson.h"

#include "core/AppIdentity.h"
#include "core/Logger.h"
#include "recorder/RecordedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::services::history
{

namespace
{

// A larger note is not read in part: readNote returns empty bytes, which parse to no inode, so the
// note is dropped.
constexpr qint64 kMaxNoteBytes = 1024 * 1024;
constexpr int kNoteMaxMarks = 100000;
constexpr int kNoteTextChars = 4096;

// Drawn once per process and then constant. Padding keeps it at 16 hex digits, so 0x1a2b becomes
// 0000000000001a2b.
const QString& runToken()
{
    static const QString token = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
    return token;
}

QString noteTextOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().left(kNoteTextChars);
}

// A whole number in [0, max] written as a decimal string (64 bits do not fit a JSON number).
quint64 noteNumberOf(const QJsonObject& o, const char* key)
{
    bool ok = false;
    const quint64 value = o.value(QLatin1String(key)).toString().toULongLong(&ok);
    // Missing, negative or overflowing text all give 0, which parseJournalNote rejects for the
    // inode.
    return ok ? value : 0;
}

// The note's bytes: a regular file, not through a link, at most kMaxNoteBytes.
std::optional<QByteArray> readNote(const QString& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO; the type is checked afterwards on the
    // descriptor, so the file checked is the file read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxNoteBytes) {
        bytes.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            // A file that shrank since fstat ends here, and the truncate below drops the unfilled
            // bytes.
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
    }
    ::close(fd);
    return bytes;
}

// The left file, open for reading and writing when it is the very file of the note; -1 else.
int openNotedFile(const JournalNote& note)
{
    // Write access is needed because examine may shorten the file through this descriptor.
    const int fd = ::open(QFile::encodeName(note.row.filePath).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // An inode number is unique only within its device, so both must match; a new file at the same
    // path normally fails here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || quint64(st.st_dev) != note.device
        || quint64(st.st_ino) != note.inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

LeftRecording examine(const JournalNote& note)
{
    LeftRecording left;
    left.note = note;
    const int fd = openNotedFile(note);
    if (fd < 0)
        return left; // Gone
    struct stat st {};
    ::fstat(fd, &st);
    qint64 size = qint64(st.st_size);
    // A kill may have cut the last fragment in the middle: what follows the last whole one goes,
    // so the file decodes to its end.
    const qint64 whole = size > 0 ? encode::wholeFragmentsEnd(fd, size) : -1;
    // With size 10500 and whole 10000, the last 500 bytes go. A result of 0 or less leaves the
    // file untouched.
    if (whole > 0 && whole < size) {
        if (::ftruncate(fd, off_t(whole)) == 0) {
            logInfo(QStringLiteral("RecordingHistoryService: 上次没有正常结束的录制截回最后一个完整片段（%1 → %2 字节） · %3")
                        .arg(size)
                        .arg(whole)
                        .arg(note.row.filePath));
            size = whole;
        } else {
            logWarning(QStringLiteral("RecordingHistoryService: 上次没有正常结束的录制无法截回完整片段 · %1 · %2")
                           .arg(note.row.filePath, QString::fromLocal8Bit(strerror(errno))));
        }
    }
    // Measured after the cut, so the length matches the bytes that remain.
    const encode::RecordedLength length = size > 0 ? encode::measureRecordedLength(fd) : encode::RecordedLength();
    left.fileSize = size;
    left.lengthMs = length.lengthMs;
    // Size is tested first, so a zero-byte file counts as Empty, never Unreadable.
    if (size == 0 || (length.readable && length.videoPackets == 0)) {
        left.state = LeftRecording::State::Empty;
    } else if (!length.readable) {
        left.state = LeftRecording::State::Unreadable;
    } else {
        left.state = LeftRecording::State::Recovered;
    }
    ::close(fd);
    return left;
}

} // namespace

QString recordingJournalFolder()
{
    return QDir(sharedDataPath()).filePath(QStringLiteral("recordings-in-progress"));
}

QString newJournalNoteName()
{
    // Atomic, so concurrent callers still get distinct numbers; the first is 1.
    static std::atomic<int> next { 0 };
    return QStringLiteral("%1-%2.json").arg(runToken()).arg(++next);
}

bool isThisRunsNote(const QString& fileName)
{
    return fileName.startsWith(runToken() + QLatin1Char('-'));
}

QByteArray journalNoteBytes(const JournalNote& note)
{
    QJsonObject o = recordingRowJson(note.row);
    o.insert(QStringLiteral("device"), QString::number(note.device));
    o.insert(QStringLiteral("inode"), QString::number(note.inode));
    o.insert(QStringLiteral("monitorIndex"), note.row.monitorIndex);
    o.insert(QStringLiteral("marks"), recordingMarksJson(note.marks));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<JournalNote> parseJournalNote(const QByteArray& bytes)
{
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    std::optional<database::Recording> row = recordingRowFromJson(o);
    if (!row)
        return std::nullopt;
    JournalNote note;
    note.device = noteNumberOf(o, "device");
    note.inode = noteNumberOf(o, "inode");
    if (note.inode == 0)
        return std::nullopt;
    note.row = std::move(*row);
    // A missing index becomes -1, and 70 becomes 64.
    note.row.monitorIndex = std::clamp(o.value(QStringLiteral("monitorIndex")).toInt(-1), -1, 64);
    for (const QJsonValue& m : o.value(QStringLiteral("marks")).toArray()) {
        // Counts accepted marks, not skipped ones.
        if (note.marks.size() >= kNoteMaxMarks)
            break;
        const QJsonObject mark = m.toObject();
        // The -1 default makes a mark without an offset fail the test below, while a missing kind
        // passes as 0.
        const double offset = mark.value(QStringLiteral("offsetMs")).toDouble(-1);
        const int kind = mark.value(QStringLiteral("kind")).toInt(0);
        if (offset < 0 || kind < 0 || kind > 2)
            continue;
        note.marks.append({ qint64(offset), database::RecordingMark::Kind(kind), noteTextOf(mark, "label") });
    }
    return note;
}

QList<LeftRecording> findLeftRecordings(const QString& folder)
{
    QList<LeftRecording> found;
    const QFileInfo folderInfo(folder);
    // isDir follows links, so a linked folder has to be refused separately.
    if (!folderInfo.isDir() || folderInfo.isSymLink())
        return found;
    const QStringList names = QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        // This run's file may still be growing, and examine could cut it in mid-write.
        if (isThisRunsNote(name))
            continue;
        const QString notePath = QDir(folder).filePath(name);
        const std::optional<QByteArray> bytes = readNote(notePath);
        std::optional<JournalNote> note = bytes ? parseJournalNote(*bytes) : std::nullopt;
        if (!note) {
            logWarning(QStringLiteral("RecordingHistoryService: 录制记号读不出，已删除 · %1").arg(notePath));
            QFile::remove(notePath);
            continue;
        }
        // The path is not part of the note's bytes; the caller needs it to remove the note later.
        note->notePath = notePath;
        found.append(examine(*note));
    }
    return found;
}

} // namespace orvanta::services::history
