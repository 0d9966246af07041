#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class QFileSystemWatcher;

namespace orvanta::libraryui
{

// What a work's file itself says: its size and its length (how long its pictures play, so a file
// cut short shows what it still holds).
struct FileFacts {
    bool readable = false; // a regular file whose length could be read
    qint64 sizeBytes = 0;
    qint64 durationMs = 0;
};

// Keeps a page's figures of one work's file true to the file: reads its size and length on the
// thread pool when the page opens the work and again whenever the file changes or is replaced,
// and reports them when they differ from the stored ones (another size, or a length that shows
// another whole second), after storing them in the work's row so that every page shows the same.
// GUI thread only; an answer for a file no longer watched is dropped.
class FileFactsWatch : public QObject
{
    Q_OBJECT
public:
    explicit FileFactsWatch(QObject* parent = nullptr);

    // Watches the work's file, with the figures the page shows now; an empty path stops watching.
    void watch(int workId, const QString& path, qint64 shownSize, qint64 shownDurationMs);

signals:
    void factsChanged(int workId, const orvanta::libraryui::FileFacts& facts);

private:
    void readAgain();

    QFileSystemWatcher* m_watcher = nullptr;
    int m_workId = 0;
    QString m_path;
    qint64 m_size = 0;
    qint64 m_durationMs = 0;
    quint64 m_generation = 0;
};

} // namespace orvanta::libraryui
