#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvanta::test {

// A private PulseAudio server for tests: user mode with its own runtime, state and socket
// folders under `baseDir`, loading only the native protocol, a null sink (the system sound,
// "orvanta_null", default sink) and a sine source (the microphone, "orvanta_sine", default
// source). start() sets PULSE_SERVER for this process so libpulse and pactl/pacat reach it.
// Works as root (the server warns and goes on).
class PulseServer {
public:
    static constexpr const char* kSinkName = "orvanta_null";
    static constexpr const char* kSourceName = "orvanta_sine";

    explicit PulseServer(QString baseDir);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    QString serverAddress() const { return QStringLiteral("unix:") + m_socket; }

    // Runs pactl against this server; false when it fails. `out` receives standard output.
    bool pactl(const QStringList& args, QString* out = nullptr) const;
    // Unloads the first loaded module of this name (e.g. "module-sine-source").
    bool unloadModule(const QString& moduleName) const;
    // Plays a sine tone of `hz` into the null sink for `seconds` (pacat, in the background).
    bool playTone(int hz, int seconds, QString* error = nullptr);

private:
    QString m_base;
    QString m_socket;
    QProcess m_server;
    std::unique_ptr<QProcess> m_player;
};

}  // namespace orvanta::test
