#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

namespace orvanta {

// Process-wide log: each line "[time] [TAG] message" goes to standard output and, once
// setLogFile succeeded, to the log file, flushed at once. Thread-safe.
class Logger {
public:
    enum Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens `path` for appending (created 0600). On failure the log keeps writing to
    // standard output only and says so on standard error.
    void setLogFile(const QString& path);
    void write(Level level, const QString& message);

    static QString tagFor(Level level);

private:
    QFile m_file;
    QMutex m_mutex;
    Level m_minLevel = Debug;
};

// Shorthands for Singleton<Logger>::instance().write(level, message).
void logDebug(const QString& message);
void logInfo(const QString& message);
void logWarning(const QString& message);
void logError(const QString& message);

} // namespace orvanta
