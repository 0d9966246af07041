#pragma once

#include <QProcess>
#include <QString>

namespace orvanta::test {

// A private Xvfb for tests that need a real X server. start() picks a free display number,
// waits until the server accepts connections and sets DISPLAY for this process.
class XvfbServer {
public:
    explicit XvfbServer(QString screen = QStringLiteral("1920x1080x24"));
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Runs the server as another user (through runuser), e.g. one that cannot attach this
    // process's shared-memory segments. Call before start().
    void setUser(const QString& user) { m_user = user; }
    bool start(QString* error = nullptr);
    void stop();
    QString display() const { return m_display; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QString m_screen;
    QString m_display;
    QString m_user;
    QProcess m_process;
};

} // namespace orvanta::test
