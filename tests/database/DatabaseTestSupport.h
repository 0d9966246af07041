#pragma once

// Helpers shared by the database tests: a private database file per test and the log lines
// written since a given point.

#include "core/Logger.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"

#include <QFile>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

namespace orvanta::test {

// Sends the process log to a file and reads back what was written after mark().
class LogCapture {
public:
    explicit LogCapture(const QString& path)
        : m_path(path)
    {
        Singleton<Logger>::instance().setLogFile(path);
    }

    void mark() { m_offset = QFile(m_path).size(); }

    QStringList lines() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(m_offset);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Lines of the given tag ("INF", "WRN", "ERR") containing `text`.
    int count(const QString& tag, const QString& text) const
    {
        int n = 0;
        for (const QString& line : lines()) {
            if (line.contains(QStringLiteral("] [") + tag + QStringLiteral("] ")) && line.contains(text))
                ++n;
        }
        return n;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

// Points the process-wide manager at a new file in `dir` and migrates it to the latest version.
inline bool openFreshDatabase(const QTemporaryDir& dir, const QString& name = QStringLiteral("orvanta.db"))
{
    auto& manager = Singleton<database::DatabaseManager>::instance();
    manager.shutdown();
    if (!manager.initialize(dir.filePath(name)))
        return false;
    return database::MigrationRunner::run(manager.diskDatabase());
}

// The first column of the first row of `sql` on the calling thread's connection.
inline QVariant scalar(const QString& sql)
{
    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

} // namespace orvanta::test
