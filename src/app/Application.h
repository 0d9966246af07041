#pragma once

#include <QApplication>
#include <QString>

namespace orvanta {

// The program's QApplication. The constructor fixes the identity of the process (names,
// version, organisation) and decides development mode; the static path functions give every
// subsystem the same folders; initialize() brings up folders, log file, settings, database and
// the credential-store check in that order.
//
// GUI thread only. The path functions compute their value on every call and create nothing.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // The per-user data folder ~/.local/share/NorvQt/Orvanta (or Orvanta-Dev), shared with the
    // sidecar.
    static QString dataPath();
    // dataPath() + "/logs".
    static QString logPath();
    // dataPath() + "/orvanta.db".
    static QString dbPath();
    // The setting "storage/outputDir", trimmed; when empty the movies folder + "/Orvanta"
    // (or "/Orvanta-Dev" in development mode).
    static QString recordingsPath();

    static bool looksLikeDevBuildPath(const QString& path);

    // Start-up cannot go on: writes `message` to standard error and shows it in a dialog (unless
    // nobody can see one: the offscreen platform), and returns the exit code 1.
    static int refuseToStart(const QString& message);

    // Creates the data (0700), log and default recordings folders, then the log file, the
    // settings, the database with its migrations and the credential-store check, and writes the
    // identity lines. Never fails: every failure is logged and start-up goes on.
    void initialize();

private:
    void initLogger();
    void initConfig();
    void initDatabase();
    void initCrypto();
};

} // namespace orvanta
