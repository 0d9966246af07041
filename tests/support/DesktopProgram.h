#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace orvanta::test
{

// The real desktop program (named by ORVANTA_BINARY) as the end-to-end tests run it: started
// with a given environment and ready once its MCP bridge has started, killed the way a crash
// ends it, and started again on the same data folder.
class DesktopProgram
{
public:
    // `logPath` is the program's "logs/app.log" in its data folder.
    explicit DesktopProgram(QString logPath);
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    // Starts the program and waits (up to 30 s) for a new "bridge 已启动" line in its log.
    bool start(const QProcessEnvironment& env, QString* why = nullptr);
    // SIGKILL, as a crash or a power cut would end it; waits for the end.
    bool kill();
    // Asks it to quit, then kills it when it does not end within 10 s.
    void stop();

    QProcess process;

private:
    int bridgeStarts() const;

    QString m_logPath;
};

} // namespace orvanta::test
