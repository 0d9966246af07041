/*
 * Writes each message as one stamped, tagged line to standard output and, when open, to a log
 * file. The logX shorthands all go through the one shared Logger, whose mutex covers both changing
 * the file and writing to it.
 */
#include "core/Logger.h"

#include "core/Singleton.h"
#include "fs/AppendLog.h"

#include <QDateTime>
#include <QMutexLocker>

#include <cstdio>

namespace orvanta {

Logger::Logger() = default;

Logger::~Logger()
{
    if (m_file.isOpen())
        m_file.close();
}

QString Logger::tagFor(Level level)
{
    switch (level) {
    case Debug:
        return QStringLiteral("DBG");
    case Info:
        return QStringLiteral("INF");
    case Warning:
        return QStringLiteral("WRN");
    case Error:
        return QStringLiteral("ERR");
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return QStringLiteral("?");
}

void Logger::setLogFile(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    // The old file is closed before the new one is tried, so after a failure the former log is not
    // resumed.
    if (m_file.isOpen())
        m_file.close();
    // A FIFO, a link or anything but a regular file at the log's name is not opened: the program
    // runs on with its log on standard output only.
    QString reason;
    if (!fs::openAppendLog(m_file, path, &reason)) {
        const QByteArray text = QByteArrayLiteral("Logger: failed to open log file: ") + path.toUtf8()
            + " (" + reason.toUtf8() + ")\n";
        // Goes straight to stderr: write() would lock m_mutex, which is held here and not
        // recursive.
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    }
}

void Logger::write(Level level, const QString& message)
{
    if (level < m_minLevel)
        return;
    // Taken before the time is read, so lines are written in the order they were stamped and never
    // interleave.
    QMutexLocker lock(&m_mutex);
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QByteArray line = ('[' + stamp + QStringLiteral("] [") + tagFor(level) + QStringLiteral("] ")
                             + message + '\n')
                                .toUtf8();
    if (m_file.isOpen()) {
        m_file.write(line);
        m_file.flush();
    }
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void logDebug(const QString& message) { Singleton<Logger>::instance().write(Logger::Debug, message); }
void logInfo(const QString& message) { Singleton<Logger>::instance().write(Logger::Info, message); }
void logWarning(const QString& message) { Singleton<Logger>::instance().write(Logger::Warning, message); }
void logError(const QString& message) { Singleton<Logger>::instance().write(Logger::Error, message); }

} // namespace orvanta
