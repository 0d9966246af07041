#pragma once

#include <QString>
#include <QTemporaryDir>

namespace orvanta::test {

// Gives the running test its own HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_DATA_HOME
// inside one temporary folder, so data folders, sockets and autostart entries never touch
// the real user's. Restores nothing: one per test process, made in initTestCase().
class TestEnv {
public:
    TestEnv();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const;
    QString runtimeDir() const;
    QString dataHome() const;

private:
    QTemporaryDir m_dir;
};

} // namespace orvanta::test
