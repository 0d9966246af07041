#pragma once

// Running the real orvanta-mcp program in tests.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace orvanta::test
{

struct Run {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
};

// The build tree's path marks a development build, so the tests run an "installed" copy of
// the program from a temporary folder and choose the mode through the environment.
inline QString sidecarBinary()
{
    static QTemporaryDir folder;
    static QString installed;
    if (installed.isEmpty() && folder.isValid()) {
        const QString candidate = folder.filePath("orvanta-mcp");
        if (QFile::copy(qEnvironmentVariable("ORVANTA_MCP_BINARY"), candidate))
            installed = candidate;
    }
    return installed;
}

inline QProcessEnvironment baseEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "ORVANTA_DEV", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET" })
        env.remove(QString::fromLatin1(name));
    return env;
}

// Runs the sidecar with `input` on standard input, then closes it and waits for the exit.
inline Run runSidecar(const QString& program, const QProcessEnvironment& env, const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, QStringList());
    Run run;
    if (!process.waitForStarted(5000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(10000);
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    return run;
}

inline QList<QJsonObject> parseLines(const QByteArray& out)
{
    QList<QJsonObject> lines;
    if (out.isEmpty())
        return lines;
    for (const QByteArray& line : out.chopped(1).split('\n'))
        lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

} // namespace orvanta::test
