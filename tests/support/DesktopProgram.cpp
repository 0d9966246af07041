/*
 * Starts and ends the program as a child process, and judges it ready by its log, not just by its
 * process state. The bridge start lines are counted before the launch and again while waiting, so
 * lines left by earlier runs do not pass for a new start. The destructor ends a program that is
 * still running.
 */
#include "DesktopProgram.h"

#include <QFile>
#include <QTest>

namespace orvanta::test
{

DesktopProgram::DesktopProgram(QString logPath)
    : m_logPath(std::move(logPath))
{
}

DesktopProgram::~DesktopProgram()
{
    stop();
}

int DesktopProgram::bridgeStarts() const
{
    QFile log(m_logPath);
    // A log that cannot be opened, such as one not created yet, counts as no starts.
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("McpHost · bridge 已启动")) : 0;
}

bool DesktopProgram::start(const QProcessEnvironment& env, QString* why)
{
    const int before = bridgeStarts();
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    if (!process.waitForStarted(5000)) {
        if (why)
            *why = QStringLiteral("the program did not start: %1").arg(process.errorString());
        return false;
    }
    // With one line left from an earlier run, this waits for a second. The wait also ends when the
    // program exits, hence the state check after it.
    if (!QTest::qWaitFor([&] { return bridgeStarts() > before || process.state() == QProcess::NotRunning; }, 30000)
        || process.state() == QProcess::NotRunning) {
        if (why)
            *why = QStringLiteral("no bridge start in %1").arg(m_logPath);
        return false;
    }
    return true;
}

bool DesktopProgram::kill()
{
    process.kill();
    return process.waitForFinished(10000);
}

void DesktopProgram::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace orvanta::test
