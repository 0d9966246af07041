#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvanta
{

// Fetches one package into a partial file: resumes from what the file holds, retries each
// source twice (after 1 s and 2 s), moves on through the sources and aborts a transfer that
// sends nothing for `stallTimeoutMs`. The file never grows past the expected size nor past
// `sizeCapBytes`: a server that announces or sends more is refused with "文件长度超出预期" before
// the excess is written, and a kept part file beyond that bound is emptied before resuming. A
// known size the disk has no room for fails before the request ("磁盘空间不足…"); a write the disk
// refuses fails and removes the part file, as does any failure that leaves it empty. Knows
// nothing of versions or digests. GUI thread.
//
// Emptying and removing the part file, which frees up to the whole package and waits for the disk,
// run on the thread pool in the order of its folder (folderOrder); each attempt opens the file only
// after the work queued there before, and what a reply brings while its file is being emptied is
// written once it is. The writes stay on this thread, a slice of at most 256 KiB per turn of the
// event loop.
class UpdateDownloader : public QObject
{
    Q_OBJECT
public:
    struct Job {
        QStringList sources; // tried in this order
        QString partPath; // created when missing, appended to, kept after a failure or a pause
        qint64 expectedSize = 0; // <= 0: unknown; else the bound no server raises
    };
    struct ContentRange {
        qint64 start = 0;
        qint64 end = 0;
        qint64 total = -1; // -1 for "*"
    };
    enum class HeaderDecision { Resume = 0, Restart = 1, RangeMismatch = 2, RangeNotSatisfiable = 3, SourceGone = 4, Retry = 5 };
    Q_ENUM(HeaderDecision)

    UpdateDownloader(QNetworkAccessManager* nam, QObject* parent = nullptr);
    ~UpdateDownloader() override;

    void start(const Job& job);
    void pause();
    void cancel();

    static HeaderDecision decideOnHeaders(int status, qint64 rangeStart, qint64 received);
    static bool parseContentRange(const QString& text, ContentRange* out);
    // The pool order (fs::runOnPoolInOrder) of the file work in `folder`: this class's on its part
    // files, and the package cache's.
    static QString folderOrder(const QString& folder);

    // The product waits 30000 ms for data and 1000 ms before the first retry; tests shorten them.
    int stallTimeoutMs = 30000;
    int backoffBaseMs = 1000;
    // The bound of every download, whatever size it is expected to have; tests make it small.
    qint64 sizeCapBytes = qint64(1) << 30;

signals:
    void progress(qint64 received, qint64 total);
    void finished(const QString& partPath);
    void failed(const QString& reason);
    void paused();
    void canceled();
    void sourceSwitched(int index, const QString& url);

private:
    // Requests the package once the pool's earlier work in the part file's folder is done.
    void attempt_();
    void request_();
    void onMetaData_(QNetworkReply* reply, int generation);
    void onReadyRead_(QNetworkReply* reply, int generation);
    void onFinished_(QNetworkReply* reply, int generation);
    void onStall_();
    void retryOrNext_(const QString& reason, bool skipSource);
    // `dropPart`: the part file is removed (it always is when empty).
    void failNow_(const QString& reason, bool dropPart = false);
    // False (and the download failed) when a known size has no room on the part file's disk.
    bool enoughSpace_();
    void abortReply_();
    qint64 totalForProgress_() const;
    qint64 bound_() const;
    // Announced sizes against the bound: false (and the reply refused) when they pass it.
    bool acceptAnnouncedSize_(qint64 total, qint64 length);
    // Drops the reply and what it wrote, and tries again or the next source, for `reason`.
    void refuseSize_(const QString& reason);
    bool appendAll_(const QByteArray& data);
    // Appends one slice of what the reply holds; false when the write fell short (the download
    // has then failed).
    bool writeSlice_(QNetworkReply* reply);
    // Empties the part file on the pool; writes wait until it is done.
    void emptyFile_();
    // An emptying is done: the reply's data that waited for it goes on.
    void partEmptied_();
    QString nativePartPath_() const;
    QString fileOrder_() const;

    QNetworkAccessManager* m_nam;
    QStringList m_sources;
    QString m_partPath;
    qint64 m_expectedSize = 0;
    QFile m_file;
    QPointer<QNetworkReply> m_reply;
    int m_generation = 0;
    int m_sourceIndex = 0;
    int m_retryCount = 0;
    bool m_retryPending = false;
    bool m_stalled = false;
    bool m_headersHandled = false;
    bool m_sliceQueued = false; // the rest of a reply's data waits for the next turn
    int m_emptying = 0; // emptyings of the part file not done yet
    bool m_finishHeld = false; // the reply ended while its file was being emptied

    qint64 m_received = 0;
    qint64 m_total = -1;
    QStringList m_lastErrors;
    QTimer m_stallTimer;
    QTimer m_retryTimer;
};

} // namespace orvanta
