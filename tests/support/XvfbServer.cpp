#include "support/XvfbServer.h"

#include <QElapsedTimer>

namespace orvanta::test {

XvfbServer::XvfbServer(QString screen) : m_screen(std::move(screen)) {}

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(QString* error)
{
    // -displayfd makes Xvfb choose a free display and report it once it is ready to serve;
    // -noreset keeps it serving when its last client leaves between two steps of a test.
    m_process.setProgram(QStringLiteral("Xvfb"));
    m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), m_screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            QStringLiteral("+extension"), QStringLiteral("RANDR"), QStringLiteral("-noreset")});
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("Xvfb did not start: ") + m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    while (timer.elapsed() < 15000 && !out.contains('\n')) {
        if (!m_process.waitForReadyRead(500) && m_process.state() != QProcess::Running)
            break;
        out += m_process.readAllStandardOutput();
    }
    const QByteArray number = out.trimmed();
    if (number.isEmpty()) {
        if (error)
            *error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
        stop();
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    qputenv("DISPLAY", m_display.toUtf8());
    return true;
}

void XvfbServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

} // namespace orvanta::test
