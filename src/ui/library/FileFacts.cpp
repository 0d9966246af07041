/*
 * Reads a file's size and playable length on the thread pool and compares them with the figures
 * last shown. A call to watch() sets the file and those figures and starts a first read; later
 * reads come from the watcher's file and folder signals. Each read carries the generation it
 * started in, so an answer that arrives after another watch() call is dropped.
 */
#include "ui/library/FileFacts.h"

#include "core/Logger.h"
#include "cut/MediaProbe.h"
#include "database/Recording.h"
#include "fs/PoolJob.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>

namespace orvanta::libraryui
{

namespace
{

FileFacts readFacts(const QString& path)
{
    FileFacts facts;
    const QFileInfo info(path);
    if (!info.isFile())
        return facts;
    facts.sizeBytes = info.size();
    const qint64 durationUs = services::cutexport::MediaProbe::playableUs(path);
    facts.readable = durationUs >= 0;
    // Microseconds become whole milliseconds, 12,345,678 giving 12,345; a negative result, which
    // means unreadable, is stored as 0.
    facts.durationMs = std::max<qint64>(0, durationUs / 1000);
    return facts;
}

} // namespace

FileFactsWatch::FileFactsWatch(QObject* parent)
    : QObject(parent)
    , m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &FileFactsWatch::readAgain);
    // A file that was gone for a moment (removed, then another put in its place) is no longer
    // watched: its folder tells when it is back.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!m_path.isEmpty() && !m_watcher->files().contains(m_path) && QFileInfo(m_path).isFile())
            readAgain();
    });
}

void FileFactsWatch::watch(int workId, const QString& path, qint64 shownSize, qint64 shownDurationMs)
{
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    // removePaths warns when it is handed an empty list.
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    // Raised before the empty-path return, so that stopping the watch also voids a read still
    // running.
    ++m_generation;
    m_workId = workId;
    m_path = path;
    m_size = shownSize;
    m_durationMs = shownDurationMs;
    if (path.isEmpty())
        return;
    if (const QString folder = QFileInfo(path).absolutePath(); QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
    readAgain();
}

void FileFactsWatch::readAgain()
{
    // A file replaced by a rename leaves the watch: it is taken up again under the same name.
    if (QFileInfo(m_path).isFile() && !m_watcher->files().contains(m_path))
        m_watcher->addPath(m_path);
    const quint64 generation = m_generation;
    fs::runOnPool(
        this, [path = m_path] { return readFacts(path); },
        [this, generation](const FileFacts& facts) {
            if (generation != m_generation || !facts.readable)
                return;
            // Lengths are compared in whole seconds: 12,100 and 12,900 ms count as equal, 12,900
            // and 13,000 do not.
            if (facts.sizeBytes == m_size && facts.durationMs / 1000 == m_durationMs / 1000)
                return;
            // Remembered before the row is written, so the next read compares with these figures;
            // the signal goes out even if the write fails.
            m_size = facts.sizeBytes;
            m_durationMs = facts.durationMs;
            if (!database::Recording::updateFileFacts(m_workId, facts.sizeBytes, facts.durationMs))
                logWarning(QStringLiteral("FileFactsWatch: 文件的大小和时长没有写入录制库 · id=%1").arg(m_workId));
            emit factsChanged(m_workId, facts);
        });
}

} // namespace orvanta::libraryui
