/*
 * Downloads one file into a part file, resuming what is there, and works through a list of sources
 * until one delivers. attempt_() waits for queued work on the file, then request_() opens it and
 * sends the request; the reply's signals go to onMetaData_(), onReadyRead_() and onFinished_(),
 * and failures through retryOrNext_() back to attempt_() or on to failNow_(). m_generation ties
 * callbacks to one request: it rises with each request and each abort, and reply callbacks with an
 * older number no longer affect the download. Truncation runs on the pool, and nothing is written
 * while m_emptying is above zero.
 */
#include "update/UpdateDownloader.h"

#include "core/AppIdentity.h"
#include "fs/PoolJob.h"
#include "update/UpdateLog.h"
#include "update/UpdateNetworkText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QLocale>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUrl>

#include <cerrno>
#include <utility>

namespace orvanta
{

namespace
{

constexpr qint64 kReadBufferBytes = 1024 * 1024;
// At most this much is written per turn of the event loop: a write may wait for the disk, and
// the other work of this thread runs between two slices.
constexpr qint64 kWriteSliceBytes = 256 * 1024;

} // namespace

UpdateDownloader::UpdateDownloader(QNetworkAccessManager* nam, QObject* parent)
    : QObject(parent)
    , m_nam(nam)
{
    m_stallTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &UpdateDownloader::onStall_);
    connect(&m_retryTimer, &QTimer::timeout, this, &UpdateDownloader::attempt_);
}

UpdateDownloader::~UpdateDownloader()
{
    // The part file stays, so a later start() with the same path can resume it.
    abortReply_();
}

void UpdateDownloader::start(const Job& job)
{
    // Ends a running download and, by raising the generation, drops its queued callbacks; the part
    // file is left as it is.
    abortReply_();
    m_retryTimer.stop();
    m_retryPending = false;
    m_sources = job.sources;
    m_partPath = job.partPath;
    m_expectedSize = job.expectedSize;
    m_sourceIndex = 0;
    m_retryCount = 0;
    m_lastErrors = QStringList();
    // One slot per source, as retryOrNext_() stores its reason by index.
    for (int i = 0; i < m_sources.size(); ++i)
        m_lastErrors << QString();
    if (m_sources.isEmpty() || m_partPath.isEmpty()) {
        failNow_(tr("没有可用的下载地址"));
        return;
    }
    attempt_();
}

QString UpdateDownloader::nativePartPath_() const
{
    return QDir::toNativeSeparators(m_partPath);
}

QString UpdateDownloader::folderOrder(const QString& folder)
{
    // Two spellings of a folder give one key: "/tmp/x/../dl" and "/tmp/dl" both end in "/tmp/dl",
    // so their jobs share one order.
    return QStringLiteral("update-files:") + QDir::cleanPath(QDir(folder).absolutePath());
}

QString UpdateDownloader::fileOrder_() const
{
    return folderOrder(QFileInfo(m_partPath).absolutePath());
}

void UpdateDownloader::attempt_()
{
    // An emptying or a removal of this very file may still be under way: its new bytes come after.
    m_file.close();
    // No reply exists yet; this tells pause() that there is something to stop.
    m_retryPending = true;
    const int generation = ++m_generation;
    // The job itself does nothing. Its turn comes after earlier work under the same key, and the
    // callback it returns goes on to request_() unless a pause, a cancel or a new start has raised
    // the generation meanwhile.
    fs::runOnPoolInOrder(this, fileOrder_(), [this, generation]() -> fs::PoolAnswer {
        return [this, generation] {
            if (generation == m_generation)
                request_();
        };
    });
}

void UpdateDownloader::request_()
{
    m_retryPending = false;
    const QString folder = QFileInfo(m_partPath).absolutePath();
    QString dirError;
    // The partial file is written only into a private folder and never through a link.
    if (!ensurePrivateDir(folder, &dirError) || QFileInfo(m_partPath).isSymLink()) {
        failNow_(tr("无法写入临时文件：%1").arg(nativePartPath_()));
        return;
    }
    m_file.setFileName(m_partPath);
    // Unbuffered: a write the disk refuses fails at once, not at a later flush.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        failNow_(tr("无法写入临时文件：%1").arg(nativePartPath_()));
        return;
    }
    // The size on disk is the resume position; no other record of it is kept.
    m_received = m_file.size();
    m_total = m_expectedSize > 0 ? m_expectedSize : -1;
    // A part file longer than this download may become (left by an earlier run, for a larger size
    // or under another cap) is no beginning of it.
    if (m_received > bound_()) {
        qCInfo(norvUpdate()).noquote() << QStringLiteral("Update download · kept %1 bytes pass the bound of %2 · restart from 0")
                                              .arg(m_received).arg(bound_());
        // Again once it is empty, so that the free space is judged without what it held.
        emptyFile_();
        // The truncation is queued under the same key, so the next request_() comes after it and
        // reads the size anew.
        attempt_();
        return;
    }
    // Only the size is compared here. The signal is queued under a new generation, so a cancel()
    // or start() before its delivery withdraws it.
    if (m_expectedSize > 0 && m_received == m_expectedSize) {
        m_file.close();
        const int generation = ++m_generation;
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == m_generation)
                emit finished(m_partPath);
        }, Qt::QueuedConnection);
        return;
    }
    if (!enoughSpace_())
        return;
    m_file.seek(m_received);

    const QString url = m_sources.value(m_sourceIndex);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader,
        QStringLiteral("%1/%2 (Updater)").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
    // Offsets, Content-Length and the expected size all count bytes of the file itself, which a
    // compressed transfer would upset.
    request.setRawHeader("Accept-Encoding", "identity");
    // Follows redirects, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // With 1000 bytes held this asks for "bytes=1000-". A server may ignore it and send the whole
    // file, which onMetaData_() sorts out.
    if (m_received > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_received) + '-');

    m_stalled = false;
    m_headersHandled = false;
    m_sliceQueued = false;
    m_finishHeld = false;
    const int generation = ++m_generation;
    qCInfo(norvUpdate()).noquote() << QStringLiteral("Update download · source %1/%2 · try %3 · from byte %4 · %5")
                                          .arg(m_sourceIndex + 1).arg(m_sources.size()).arg(m_retryCount + 1).arg(m_received).arg(url);

    QNetworkReply* reply = m_nam->get(request);
    // The network thread stops reading ahead once this much waits here, so each chunk this
    // thread writes stays short (unbounded, a busy moment lets hundreds of MiB pile up and the
    // next write then holds this thread for seconds).
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, generation] { onMetaData_(reply, generation); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, generation] { onReadyRead_(reply, generation); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { onFinished_(reply, generation); });
    m_stallTimer.start(stallTimeoutMs);
    emit progress(m_received, totalForProgress_());
}

bool UpdateDownloader::enoughSpace_()
{
    // What the download may still grow by: up to its known size, or up to the cap when no size is
    // known (the cap stops it there).
    const qint64 needed = bound_() - m_received;
    const QStorageInfo storage(QFileInfo(m_partPath).absolutePath());
    // A disk whose state cannot be read does not hold the download up.
    if (needed <= 0 || !storage.isValid() || !storage.isReady() || storage.bytesAvailable() >= needed)
        return true;
    const QLocale locale;
    // Ends the download instead of trying the next source, which would need the same space.
    failNow_(tr("磁盘空间不足：下载还需要 %1，%2 所在的磁盘只剩 %3")
                 .arg(locale.formattedDataSize(needed, 1, QLocale::DataSizeTraditionalFormat),
                      QDir::toNativeSeparators(QFileInfo(m_partPath).absolutePath()),
                      locale.formattedDataSize(storage.bytesAvailable(), 1, QLocale::DataSizeTraditionalFormat)));
    return false;
}

// With 1000 bytes held, a 206 starting at 1000 resumes and one starting at 0 is a mismatch, as is
// one without a usable range, which arrives here as -1. Other 2xx answers carry the whole file,
// hence the restart.
UpdateDownloader::HeaderDecision UpdateDownloader::decideOnHeaders(int status, qint64 rangeStart, qint64 received)
{
    if (status == 0)
        return HeaderDecision::Restart;
    if (status == 206)
        return rangeStart == received ? HeaderDecision::Resume : HeaderDecision::RangeMismatch;
    if (status >= 200 && status <= 299)
        return HeaderDecision::Restart;
    if (status == 416)
        return HeaderDecision::RangeNotSatisfiable;
    if (status == 403 || status == 404 || status == 410)
        return HeaderDecision::SourceGone;
    return HeaderDecision::Retry;
}

// "bytes 1000-4999/5000" gives start 1000, end 4999 and total 5000; with "*" for the whole, total
// is -1. `out` is written only on success and may be null.
bool UpdateDownloader::parseContentRange(const QString& text, ContentRange* out)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*")),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool okStart = false, okEnd = false, okTotal = true;
    const qint64 start = match.captured(1).toLongLong(&okStart);
    const qint64 end = match.captured(2).toLongLong(&okEnd);
    qint64 total = -1;
    if (match.captured(3) != QLatin1String("*"))
        total = match.captured(3).toLongLong(&okTotal);
    // Numbers beyond 64 bits are no usable range.
    if (!okStart || !okEnd || !okTotal || end < start)
        return false;
    if (out) {
        out->start = start;
        out->end = end;
        out->total = total;
    }
    return true;
}

// m_received is 0 at once, while the truncation runs later on the pool. Until partEmptied_()
// brings m_emptying back to zero nothing may be written, since the truncation would cut the new
// bytes off together with the old.
void UpdateDownloader::emptyFile_()
{
    // Only a file that holds something: ext4 writes out a file truncated to nothing when it is
    // closed, which a fresh download would pay for on this thread.
    if (m_file.size() > 0) {
        ++m_emptying;
        fs::runOnPoolInOrder(this, fileOrder_(), [this, path = m_partPath]() -> fs::PoolAnswer {
            if (!QFile::resize(path, 0))
                qCWarning(norvUpdate()).noquote() << "Update download · part file not emptied:" << path;
            return [this] { partEmptied_(); };
        });
    }
    m_file.seek(0);
    m_received = 0;
}

// Takes up what waited for the truncation. readyRead need not come again for data already
// buffered, so without this call the download could stand still. A held finish goes first, as
// onFinished_() also writes what is left of the body.
void UpdateDownloader::partEmptied_()
{
    // Only data that came after the headers waited.
    if (--m_emptying > 0 || !m_reply || !m_headersHandled)
        return;
    if (std::exchange(m_finishHeld, false))
        onFinished_(m_reply, m_generation);
    else
        onReadyRead_(m_reply, m_generation);
}

bool UpdateDownloader::appendAll_(const QByteArray& data)
{
    // A short write counts as a failure.
    return data.isEmpty() || m_file.write(data) == data.size();
}

void UpdateDownloader::onMetaData_(QNetworkReply* reply, int generation)
{
    if (generation != m_generation || m_headersHandled)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect's headers say nothing about the file; m_headersHandled stays false for those of
    // the final answer.
    if (status >= 300 && status <= 399)
        return;
    m_headersHandled = true;
    ContentRange range;
    const QString rangeText = QString::fromLatin1(reply->rawHeader("Content-Range"));
    const qint64 rangeStart = parseContentRange(rangeText, &range) ? range.start : -1;
    const QString reason = updateHttpStatusText(status);

    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    switch (decideOnHeaders(status, rangeStart, m_received)) {
    case HeaderDecision::Resume:
        // With 1000 held, a Content-Length of 4000 and "bytes 1000-4999/5000", the whole is 5000
        // and the length 1000 + 4000 = 5000.
        acceptAnnouncedSize_(range.total, length > 0 ? m_received + length : -1);
        break;
    case HeaderDecision::Restart:
        if (m_received > 0)
            qCInfo(norvUpdate()).noquote() << QStringLiteral("Update download · server ignored Range (status %1), restart from 0").arg(status);
        emptyFile_();
        // The body is the whole file, so its length serves as both values; 0, when none was sent,
        // passes and leaves m_total as it was.
        acceptAnnouncedSize_(length, length);
        break;
    case HeaderDecision::RangeMismatch:
        emptyFile_();
        abortReply_();
        retryOrNext_(tr("续传位置不一致"), false);
        break;
    case HeaderDecision::RangeNotSatisfiable: {
        abortReply_();
        static const QRegularExpression totalPattern(QStringLiteral("/(\\d+)\\s*$"));
        const QRegularExpressionMatch match = totalPattern.match(rangeText);
        bool ok = false;
        const qint64 whole = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (ok && whole > 0 && whole == m_received) {
            m_file.close();
            emit finished(m_partPath);
        } else {
            emptyFile_();
            retryOrNext_(reason, false);
        }
        break;
    }
    case HeaderDecision::SourceGone:
        abortReply_();
        retryOrNext_(reason, true);
        break;
    case HeaderDecision::Retry:
        abortReply_();
        retryOrNext_(reason, false);
        break;
    }
}

void UpdateDownloader::onReadyRead_(QNetworkReply* reply, int generation)
{
    // Only one slice is queued at a time; it also reads what arrives before its turn.
    if (generation != m_generation || m_reply != reply || m_sliceQueued)
        return;
    if (!m_headersHandled) {
        onMetaData_(reply, generation);
        // onMetaData_() may have given the reply up, which shows in the raised generation, or may
        // have seen only a redirect.
        if (generation != m_generation || !m_headersHandled)
            return;
    }
    if (m_emptying > 0)
        return; // written once the part file is empty
    if (!writeSlice_(reply))
        return;
    // The rest on the next turns of the event loop.
    if (reply->bytesAvailable() > 0) {
        // A full buffer of 1 MiB takes four slices of 256 KiB, each on its own turn.
        m_sliceQueued = true;
        QMetaObject::invokeMethod(this, [this, guard = QPointer<QNetworkReply>(reply), generation] {
            // Leaves m_sliceQueued alone, as by now the flag belongs to a newer request.
            if (generation != m_generation)
                return;
            m_sliceQueued = false;
            if (guard)
                onReadyRead_(guard, generation);
        }, Qt::QueuedConnection);
    }
}

bool UpdateDownloader::acceptAnnouncedSize_(qint64 total, qint64 length)
{
    // With an expected size, a whole of another size is another file; without one, the
    // server's whole is believed up to the cap.
    const bool totalFits = total <= 0 || (m_expectedSize > 0 ? total == m_expectedSize : total <= sizeCapBytes);
    if (!totalFits || length > (total > 0 && totalFits ? total : bound_())) {
        qCWarning(norvUpdate()).noquote() << QStringLiteral("Update download · server announces %1 bytes (whole %2), bound %3")
                                                 .arg(length).arg(total).arg(bound_());
        if (total > 0 && m_expectedSize > 0 && total < m_expectedSize)
            refuseSize_(tr("文件比更新清单写的短（%1 / %2 字节）").arg(total).arg(m_expectedSize));
        else
            refuseSize_(tr("文件长度超出预期"));
        return false;
    }
    if (m_expectedSize <= 0 && total > 0)
        m_total = total;
    return true;
}

// For a body that cannot be the wanted file: nothing of it is kept, so the next try starts at byte
// 0.
void UpdateDownloader::refuseSize_(const QString& reason)
{
    abortReply_();
    emptyFile_();
    retryOrNext_(reason, false);
}

// False means that the reply has been given up and the caller must not go on with it; finding
// nothing to read is true.
bool UpdateDownloader::writeSlice_(QNetworkReply* reply)
{
    const QByteArray data = reply->read(kWriteSliceBytes);
    if (data.isEmpty())
        return true;
    // The bytes are counted as well, since a length may not have been announced: at position 4900
    // with a bound of 5000, a slice of 200 is refused before any of it is written.
    if (m_file.pos() + data.size() > bound_()) {
        refuseSize_(tr("文件长度超出预期"));
        return false;
    }
    if (!appendAll_(data)) {
        // Read before abortReply_() can change errno.
        const int error = errno;
        abortReply_();
        // What was written is no use to a disk that is full: the part file goes.
        const QString why = error == ENOSPC ? tr("磁盘已满")
            : error == EDQUOT               ? tr("磁盘配额已用完")
            : error == EFBIG                ? tr("文件超出了系统允许的大小")
                                            : tr("写入出错");
        failNow_(tr("无法写入临时文件：%1（%2）").arg(nativePartPath_(), why), true);
        return false;
    }
    // The stall time counts from the last slice written, so a slow but steady download is not cut
    // off.
    m_stallTimer.start(stallTimeoutMs);
    emit progress(m_file.pos(), totalForProgress_());
    return true;
}

void UpdateDownloader::onStall_()
{
    if (!m_reply)
        return;
    m_stalled = true;
    // Unlike abortReply_() this leaves the generation as it is, so the finished signal that
    // abort() brings reaches onFinished_(), which finds m_stalled set and retries.
    m_reply->abort();
}

void UpdateDownloader::onFinished_(QNetworkReply* reply, int generation)
{
    if (generation != m_generation) {
        reply->deleteLater();
        return;
    }
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (ok) {
        if (!m_headersHandled) {
            onMetaData_(reply, generation);
            if (generation != m_generation) {
                reply->deleteLater();
                return;
            }
        }
        if (m_emptying > 0) {
            m_finishHeld = true; // taken up once the part file is empty
            return;
        }
        // What is left of the body, a slice per turn of the event loop.
        if (!writeSlice_(reply))
            return;
        // The reply stays in m_reply while it is drained, so pause() and cancel() still reach it;
        // the generation test at the top ends a round that they made stale.
        if (reply->bytesAvailable() > 0) {
            QMetaObject::invokeMethod(this, [this, guard = QPointer<QNetworkReply>(reply), generation] {
                if (guard)
                    onFinished_(guard, generation);
            }, Qt::QueuedConnection);
            return;
        }
    }
    reply->deleteLater();
    m_reply = nullptr;
    m_stallTimer.stop();
    if (m_stalled) {
        retryOrNext_(tr("%1 秒没有收到数据").arg(stallTimeoutMs / 1000), false);
        return;
    }
    if (ok) {
        m_file.flush();
        const qint64 length = m_file.size();
        // What arrived is kept: with 4000 of 5000 bytes on disk, the next try asks from 4000 on.
        if (m_total > 0 && length < m_total) {
            retryOrNext_(tr("连接提前结束（%1 / %2 字节）").arg(length).arg(m_total), false);
        } else if (m_total > 0 && length > m_total) {
            emptyFile_();
            retryOrNext_(tr("文件长度超出预期"), false);
        } else {
            m_file.close();
            qCInfo(norvUpdate()).noquote() << QStringLiteral("Update download · complete · %1 bytes · %2").arg(length).arg(m_partPath);
            emit finished(m_partPath);
        }
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool skipSource = status == 403 || status == 404 || status == 410;
    qCInfo(norvUpdate()).noquote() << QStringLiteral("Update download · reply error %1 (status %2): %3")
                                          .arg(int(reply->error())).arg(status).arg(reply->errorString());
    retryOrNext_(updateReplyFailureText(reply), skipSource);
}

// Keeps the part file, also for the next source, which resumes where this one stopped. A source
// gets its first try and two more, after backoffBaseMs and then twice that; the third failure
// moves on. skipSource leaves the repeats out, for answers such as 404 that a quick repeat is
// unlikely to change.
void UpdateDownloader::retryOrNext_(const QString& reason, bool skipSource)
{
    m_file.close();
    if (m_sourceIndex >= 0 && m_sourceIndex < m_lastErrors.size())
        m_lastErrors[m_sourceIndex] = reason;
    qCWarning(norvUpdate()).noquote() << QStringLiteral("Update download · source %1 interrupted: %2").arg(m_sourceIndex + 1).arg(reason);
    if (!skipSource) {
        ++m_retryCount;
        if (m_retryCount <= 2) {
            m_retryPending = true;
            m_retryTimer.start(backoffBaseMs << (m_retryCount - 1));
            return;
        }
    }
    m_retryCount = 0;
    ++m_sourceIndex;
    if (m_sourceIndex < m_sources.size()) {
        const QString url = m_sources.at(m_sourceIndex);
        qCInfo(norvUpdate()).noquote() << QStringLiteral("Update download · switch to source %1: %2").arg(m_sourceIndex + 1).arg(url);
        emit sourceSwitched(m_sourceIndex, url);
        // The new source starts through the timer, so pause() has to see a pending attempt here as
        // well.
        m_retryPending = true;
        m_retryTimer.start(0);
        return;
    }
    // A single source's reason is given as it is; with several, each reason is listed with its
    // host.
    if (m_sources.size() == 1) {
        failNow_(m_lastErrors.value(0));
        return;
    }
    QStringList items;
    for (int i = 0; i < m_sources.size(); ++i)
        items << tr("%1：%2").arg(QUrl(m_sources.at(i), QUrl::TolerantMode).host(), m_lastErrors.value(i));
    failNow_(tr("所有下载源都失败了（%1）").arg(items.join(QStringLiteral("；"))));
}

// Ends the download without trying a further source. A part file that holds something stays for a
// later start() to resume, unless dropPart is set.
void UpdateDownloader::failNow_(const QString& reason, bool dropPart)
{
    m_file.close();
    // An empty part file holds nothing to resume (judged after the emptying queued before). A link
    // at its name was never written.
    if (!m_partPath.isEmpty()) {
        fs::runOnPoolInOrder(nullptr, fileOrder_(), [path = m_partPath, dropPart]() -> fs::PoolAnswer {
            const QFileInfo part(path);
            if (!part.isSymLink() && part.isFile() && (dropPart || part.size() == 0) && QFile::remove(path))
                qCInfo(norvUpdate()).noquote() << "Update download · part file removed:" << path;
            return {};
        });
    }
    m_retryTimer.stop();
    m_stallTimer.stop();
    m_retryPending = false;
    qCWarning(norvUpdate()).noquote() << "Update download failed:" << reason;
    emit failed(reason);
}

void UpdateDownloader::abortReply_()
{
    // Raised before abort(), which emits finished while it runs: onFinished_() then sees an old
    // generation and only frees the reply instead of scheduling a retry.
    ++m_generation;
    m_sliceQueued = false;
    m_finishHeld = false;
    m_stallTimer.stop();
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}

void UpdateDownloader::pause()
{
    // With neither a reply nor a pending attempt there is nothing to pause, and paused() is not
    // emitted.
    if (!m_reply && !m_retryPending)
        return;
    // Bytes received but not yet written are dropped; a later start() goes by the file's size and
    // fetches them again.
    abortReply_();
    m_retryTimer.stop();
    m_retryPending = false;
    m_file.close();
    qCInfo(norvUpdate()).noquote() << QStringLiteral("Update download paused · kept %1 bytes").arg(QFileInfo(m_partPath).size());
    emit paused();
}

void UpdateDownloader::cancel()
{
    abortReply_();
    m_retryTimer.stop();
    m_retryPending = false;
    m_file.close();
    if (!m_partPath.isEmpty()) {
        // Under the same key as the truncations, so it runs after those queued before, and a
        // following attempt_() waits for it before opening the file.
        fs::runOnPoolInOrder(nullptr, fileOrder_(), [path = m_partPath]() -> fs::PoolAnswer {
            QFile::remove(path);
            return {};
        });
    }
    // Emitted even when nothing was running, unlike paused().
    emit canceled();
}

qint64 UpdateDownloader::totalForProgress_() const
{
    // Not positive as long as no size is known.
    return m_total > 0 ? m_total : m_expectedSize;
}

qint64 UpdateDownloader::bound_() const
{
    // A known size of 5000 gives 5000, or sizeCapBytes if that is smaller; without a known size
    // the cap alone applies.
    return m_total > 0 ? qMin(m_total, sizeCapBytes) : sizeCapBytes;
}

} // namespace orvanta
