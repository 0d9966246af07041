#include "support/XvfbServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

namespace orvanta::test {

XvfbServer::XvfbServer(QString screen) : m_screen(std::move(screen)) {}

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(QString* error)
{
    // Xvfb does not write its lock file when it picks a display itself (-displayfd alone), so
    // parallel tests could be handed the same number. Pick a number here, skip any that has a
    // lock or a socket, and let Xvfb's own lock decide a race: the loser exits and we try the
    // next number. -displayfd still tells when the server is ready; -noreset keeps it serving
    // when its last client leaves between two steps of a test.
    QString lastError;
    int number = 100 + int(QRandomGenerator::global()->bounded(800));
    for (int attempt = 0; attempt < 25; ++attempt, number = 100 + (number - 100 + 37) % 800) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        const QStringList args{QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-screen"), QStringLiteral("0"), m_screen, QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("+extension"), QStringLiteral("RANDR"),
                               QStringLiteral("-noreset")};
        if (m_user.isEmpty()) {
            m_process.setProgram(QStringLiteral("Xvfb"));
            m_process.setArguments(args);
        } else {
            m_process.setProgram(QStringLiteral("runuser"));
            m_process.setArguments(QStringList{QStringLiteral("-u"), m_user, QStringLiteral("--"), QStringLiteral("Xvfb")}
                                   + args);
        }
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
        if (out.trimmed() == QByteArray::number(number)) {
            m_display = QStringLiteral(":%1").arg(number);
            qputenv("DISPLAY", m_display.toUtf8());
            return true;
        }
        lastError = QString::fromLocal8Bit(m_process.readAllStandardError());
        stop();
    }
    if (error)
        *error = QStringLiteral("Xvfb gave no display: ") + lastError;
    return false;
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
