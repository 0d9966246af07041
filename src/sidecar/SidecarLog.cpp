/*
 * Turns each Qt message into one timestamped line on standard error and, if a file could be
 * opened, in that file. prepareSidecarLogFile picks the path and installSidecarLog opens it and
 * installs the handler, in that order. From then on the handler runs on whichever thread logs, and
 * one mutex keeps lines from mixing.
 */
#include "sidecar/SidecarLog.h"

#include "core/AppIdentity.h"
#include "fs/AppendLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::mcp
{

namespace
{

// Written from any thread, always under g_logMutex.
QFile* g_logFile = nullptr;
QMutex g_logMutex;

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    // Formatted before the lock is taken, so the lock covers just the writes. Two threads may
    // therefore write lines slightly out of time order.
    const QByteArray line = QStringLiteral("%1 [%2] %3\n").arg(time, sidecarLevelWord(type), message).toUtf8();
    QMutexLocker lock(&g_logMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (g_logFile) {
        g_logFile->write(line);
        // Flushed per line because Qt aborts the process after a fatal message, and buffered text
        // would be lost.
        g_logFile->flush();
    }
}

} // namespace

QString sidecarLevelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    case QtWarningMsg:
        return QStringLiteral("WARN");
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return QStringLiteral("ERROR");
}

QString prepareSidecarLogFile(const QString& dataDir)
{
    // The data folder is private to the user; only a folder made here gets its mode set. One
    // that is someone else's gets nothing, not even a logs folder.
    struct stat st {
    };
    if (::stat(QFile::encodeName(dataDir).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            // Written straight to standard error, since main calls this before the message handler
            // is installed.
            const QByteArray text = QStringLiteral("orvanta-mcp · 数据文件夹 %1 不是当前用户自己的文件夹，不写日志\n")
                                        .arg(dataDir)
                                        .toLocal8Bit();
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            std::fflush(stderr);
            return {};
        }
    } else {
        ensurePrivateDir(dataDir);
    }
    const QString logsDir = dataDir + QStringLiteral("/logs");
    ensurePrivateDir(logsDir);
    const QString path = logsDir + QStringLiteral("/mcp-sidecar.log");
    const QFileInfo info(path);
    // The size is checked at start alone; the file can grow past the limit while the process runs.
    if (info.exists() && info.size() > kMaxSidecarLogBytes)
        QFile::remove(path);
    return path;
}

void installSidecarLog(const QString& logPath)
{
    auto* file = new QFile;
    if (fs::openAppendLog(*file, logPath)) {
        QMutexLocker lock(&g_logMutex);
        // The file object now belongs to the handler and stays open for the rest of the process,
        // as messages can arrive until exit.
        g_logFile = file;
    } else {
        delete file;
    }
    qInstallMessageHandler(messageHandler);
}

} // namespace orvanta::mcp
