#include "platform/session/SessionLockWatcher.h"

#include "support/TestEnv.h"

#include <QtTest>

using orvanta::platform::SessionLockWatcher;

// Neither a session bus nor a system bus: the watcher is built, says it is not registered
// and never reports.
class TestLockWatcherNoBus : public QObject {
    Q_OBJECT
private slots:
    void notRegisteredWithoutAnyBus()
    {
        orvanta::test::TestEnv env;
        const QByteArray nowhere = "unix:path=" + env.root().toUtf8() + "/no-bus";
        qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere);
        qunsetenv("DISPLAY");
        SessionLockWatcher watcher;
        QVERIFY(!watcher.isRegistered());
        QVERIFY(!watcher.isLocked());
    }
};

QTEST_GUILESS_MAIN(TestLockWatcherNoBus)
#include "tst_lockwatcher_nobus.moc"
