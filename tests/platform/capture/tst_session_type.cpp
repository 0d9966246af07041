/*
 * Runs isWaylandSession() against pairs of XDG_SESSION_TYPE and WAYLAND_DISPLAY values. Each data
 * row is written into the process environment just before the call, and the answer is compared
 * with the row's last column.
 */
#include "platform/capture/SessionType.h"

#include <QtTest>

using namespace orvanta::platform;

// Which sessions count as Wayland ones, where the X11 capture would record a black screen.
class TestSessionType : public QObject {
    Q_OBJECT
private slots:
    void waylandSessions_data();
    void waylandSessions();
};

void TestSessionType::waylandSessions_data()
{
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("wayland");
    QTest::newRow("x11") << QByteArray("x11") << QByteArray() << false;
    QTest::newRow("unset") << QByteArray() << QByteArray() << false;
    QTest::newRow("tty") << QByteArray("tty") << QByteArray() << false;
    QTest::newRow("wayland") << QByteArray("wayland") << QByteArray() << true;
    QTest::newRow("Wayland upper case") << QByteArray("Wayland") << QByteArray() << true;
    QTest::newRow("display only") << QByteArray() << QByteArray("wayland-0") << true;
    // A Wayland display outweighs a session type that says otherwise.
    QTest::newRow("x11 with a Wayland display") << QByteArray("x11") << QByteArray("wayland-1") << true;
    // The type has to match as a whole, though in any case: a mere "wayland" prefix is not enough.
    QTest::newRow("waylandish name") << QByteArray("wayland-ish") << QByteArray() << false;
}

void TestSessionType::waylandSessions()
{
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, wayland);
    // A null array removes the variable instead of setting it empty. Both are written on each row,
    // so nothing leaks in from the row before or from the desktop running the test.
    sessionType.isNull() ? qunsetenv("XDG_SESSION_TYPE") : qputenv("XDG_SESSION_TYPE", sessionType);
    waylandDisplay.isNull() ? qunsetenv("WAYLAND_DISPLAY") : qputenv("WAYLAND_DISPLAY", waylandDisplay);
    QCOMPARE(isWaylandSession(), wayland);
}

QTEST_GUILESS_MAIN(TestSessionType)
#include "tst_session_type.moc"
