#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace orvanta::test {

TestEnv::TestEnv()
{
    if (!m_dir.isValid())
        return;
    QDir(m_dir.path()).mkpath(QStringLiteral("home/.config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("home/.local/share"));
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtimeDir().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    // Debian's Qt Multimedia ships two media back-ends; every test that plays media uses the
    // GStreamer one, Qt 6.4's default and the one the program is tested with.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QStandardPaths::setTestModeEnabled(false);
}

QString TestEnv::home() const { return m_dir.path() + QStringLiteral("/home"); }
QString TestEnv::runtimeDir() const { return m_dir.path() + QStringLiteral("/run"); }
QString TestEnv::dataHome() const { return home() + QStringLiteral("/.local/share"); }

} // namespace orvanta::test
