#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QThread>

namespace orvanta::test
{

// Another program (the sqlite3 shell, as a backup or sync tool would) holding the database in a
// transaction of its own, BEGIN EXCLUSIVE, until release() or its end: every write of this
// process is refused meanwhile, reads go on.
class DatabaseHolder
{
public:
    explicit DatabaseHolder(const QString& databasePath) { m_shell.start(QStringLiteral("sqlite3"), { databasePath }); }
    ~DatabaseHolder() { release(); }
    DatabaseHolder(const DatabaseHolder&) = delete;
    DatabaseHolder& operator=(const DatabaseHolder&) = delete;

    // Whether the shell holds the database now (waits up to ten seconds for it to say so).
    bool hold()
    {
        if (!m_shell.waitForStarted(10000))
            return false;
        m_shell.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        QByteArray said;
        const QDeadlineTimer deadline(10000);
        while (!said.contains("held") && !deadline.hasExpired()) {
            m_shell.waitForReadyRead(100);
            said += m_shell.readAllStandardOutput();
        }
        return said.contains("held");
    }

    // Commits and ends the shell: the database takes writes again.
    void release()
    {
        if (m_shell.state() == QProcess::NotRunning)
            return;
        m_shell.write("COMMIT;\n");
        m_shell.closeWriteChannel();
        if (!m_shell.waitForFinished(10000)) {
            m_shell.kill();
            m_shell.waitForFinished(3000);
        }
    }

private:
    QProcess m_shell;
};

} // namespace orvanta::test
