/*
 * Runs a pulseaudio process below a base folder and drives it with command-line tools. start()
 * writes a module script, launches the server and polls with pactl() until it answers; playTone()
 * renders a file with ffmpeg and leaves a pacat process feeding the null sink. The socket path is
 * set in start(), so serverAddress(), and with it every client call, is of use only after that.
 */
#include "support/PulseServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace orvanta::test {

PulseServer::PulseServer(QString baseDir) : m_base(std::move(baseDir)) {}

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        // The caller has built its text by now, so the server's error output is read before the
        // process is stopped. When the server never ran, stop() finds nothing to end.
        stop();
        return false;
    };
    const QString root = m_base + QStringLiteral("/pulse");
    QDir().mkpath(root + QStringLiteral("/run"));
    QDir().mkpath(root + QStringLiteral("/state"));
    QDir().mkpath(root + QStringLiteral("/home"));
    // 0700, the mode the XDG rules ask of a runtime folder.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // With the base /tmp/t this is /tmp/t/pulse/run/native. A unix socket path holds at most 107
    // bytes on Linux, so the base folder must stay short.
    m_socket = root + QStringLiteral("/run/native");

    const QString script = root + QStringLiteral("/modules.pa");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write ") + script);
    // Anonymous access is needed because clients keep their own HOME while the server gets
    // another, so the two would not share an authentication cookie. The three values go in with
    // one arg() call, which does not expand a percent sign inside the path a second time.
    f.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                           "load-module module-null-sink sink_name=%2 rate=48000 channels=2 "
                           "sink_properties=device.description=OrvantaNull\n"
                           "load-module module-sine-source source_name=%3 rate=48000 frequency=440\n"
                           "set-default-sink %2\n"
                           "set-default-source %3\n")
                .arg(m_socket, QString::fromLatin1(kSinkName), QString::fromLatin1(kSourceName))
                .toUtf8());
    // Flushes the script to disk before the server reads it.
    f.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), root + QStringLiteral("/state"));
    // An earlier start() leaves PULSE_SERVER in this process's environment, and the server would
    // inherit it.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_server.setProcessEnvironment(env);
    m_server.setProgram(QStringLiteral("pulseaudio"));
    // -n leaves out the default script, so only modules.pa is loaded. Staying in the foreground
    // keeps m_server tied to the real server process, which stop() has to signal. An idle time of
    // -1 keeps the server alive while no client is connected.
    m_server.setArguments({QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                           QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                           QStringLiteral("--use-pid-file=false"), QStringLiteral("--realtime=false"),
                           QStringLiteral("--high-priority=false"), QStringLiteral("--log-target=stderr"),
                           QStringLiteral("--log-level=error"), QStringLiteral("-F"), script});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(5000))
        return fail(QStringLiteral("pulseaudio did not start: ") + m_server.errorString());

    // Changes the whole process, and neither stop() nor a failure takes it back. The children
    // started here get the address in their own environment as well.
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        if (m_server.state() != QProcess::Running)
            return fail(QStringLiteral("pulseaudio exited: ") + QString::fromLocal8Bit(m_server.readAllStandardError()));
        // The socket file alone proves little, as it may be there before the server answers, so a
        // full `pactl info` exchange decides. The limit is tested only between tries and one try
        // may take 10 s, so giving up can take about 25 s.
        if (QFile::exists(m_socket) && pactl({QStringLiteral("info")}))
            return true;
        QThread::msleep(50);
    }
    return fail(QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(m_server.readAllStandardError()));
}

void PulseServer::stop()
{
    // Comes before the early return below, so a player is ended even when the server is already
    // gone. It is killed because it would otherwise play its file to the end.
    if (m_player) {
        m_player->kill();
        m_player->waitForFinished(2000);
        m_player.reset();
    }
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // A server that has not left 3 s after the polite request is killed, so stopping takes about 6
    // s at most.
    if (!m_server.waitForFinished(3000)) {
        m_server.kill();
        m_server.waitForFinished(3000);
    }
}

bool PulseServer::pactl(const QStringList& args, QString* out) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("pactl"), args);
    // Not starting, running past 10 s, crashing and a nonzero exit code all count as failure, and
    // `out` then keeps its old value. A pactl that is still running is killed when `p` is
    // destroyed.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return true;
}

bool PulseServer::unloadModule(const QString& moduleName) const
{
    QString list;
    if (!pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &list))
        return false;
    // Each line holds tab-separated columns, the index first and the name second: for "24",
    // "module-sine-source" the call becomes `unload-module 24`. Passing the index removes that one
    // instance, where the name would remove all of them. No match gives false.
    for (const QString& line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cols = line.split(QLatin1Char('\t'));
        if (cols.size() >= 2 && cols.at(1) == moduleName)
            return pactl({QStringLiteral("unload-module"), cols.at(0)});
    }
    return false;
}

bool PulseServer::playTone(int hz, int seconds, QString* error)
{
    // The pulse folder is made by start(), so that has to run first. A tone of 440 Hz goes to
    // tone-440.wav, and a later one of the same pitch overwrites it.
    const QString wav = m_base + QStringLiteral("/pulse/tone-%1.wav").arg(hz);
    QProcess gen;
    gen.start(QStringLiteral("ffmpeg"),
              {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("sine=frequency=%1:duration=%2").arg(hz).arg(seconds), QStringLiteral("-ac"),
               QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("48000"), wav});
    // Blocks until the file is complete, for up to 20 s; after that the call waits only for pacat
    // to start, not for the tone to end.
    if (!gen.waitForFinished(20000) || gen.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ffmpeg could not make the tone: ") + QString::fromLocal8Bit(gen.readAllStandardError());
        return false;
    }
    // Assigning destroys an earlier player, which kills its process, so a new tone cuts off the
    // previous one. The member keeps pacat running after this call returns.
    m_player = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    m_player->setProcessEnvironment(env);
    m_player->start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--file-format=wav"),
                                              QStringLiteral("-d"), QString::fromLatin1(kSinkName), wav});
    if (!m_player->waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("pacat did not start: ") + m_player->errorString();
        return false;
    }
    return true;
}

}  // namespace orvanta::test
