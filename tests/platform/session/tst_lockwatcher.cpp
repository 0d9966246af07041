#include "platform/session/SessionLockWatcher.h"

#include "support/DbusSession.h"
#include "support/TestEnv.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QtTest>

#include <memory>

using orvanta::platform::SessionLockWatcher;
using orvanta::test::DbusSession;

namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// Stands in for logind's manager on the private system bus: every caller is in session "1".
// While `holding`, a question is kept unanswered until release().
class FakeLogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QAtomicInt holding = 0;
    QAtomicInt held = 0;

    Q_INVOKABLE void release()
    {
        for (const QDBusMessage& question : std::as_const(m_held))
            QDBusConnection(QStringLiteral("logind")).send(question.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
        m_held.clear();
    }

public slots:
    QDBusObjectPath GetSessionByPID(uint, const QDBusMessage& question) { return answer(question); }
    QDBusObjectPath GetSession(const QString&, const QDBusMessage& question) { return answer(question); }

private:
    QDBusObjectPath answer(const QDBusMessage& question)
    {
        if (!holding.loadRelaxed())
            return QDBusObjectPath(kSessionPath);
        question.setDelayedReply(true);
        m_held << question;
        held.fetchAndAddRelaxed(1);
        return {};
    }

    QList<QDBusMessage> m_held;
};

} // namespace

// Two private buses: one as the session bus, one as the system bus where a fake logind
// answers on its own thread, at once or when the test lets it.
class TestLockWatcher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void screenSaverSignalsAlternate();
    void logindLockAndUnlock();
    void silentLogindHoldsNothing();

private:
    void sendScreenSaver(bool active);
    void sendLogind(const QString& name);

    std::unique_ptr<orvanta::test::TestEnv> m_env;
    DbusSession m_systemBus;
    DbusSession m_sessionBus;
    QThread m_logindThread;
    FakeLogindManager* m_logind = nullptr;
};

void TestLockWatcher::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    const QString missing = DbusSession::missingPrograms(false);
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: ") + missing));
    QString error;
    QVERIFY2(m_systemBus.start(&error), qPrintable(error));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus.address().toUtf8());
    QVERIFY2(m_sessionBus.start(&error), qPrintable(error)); // sets DBUS_SESSION_BUS_ADDRESS
    QDBusConnection::connectToBus(m_sessionBus.address(), QStringLiteral("sender"));
    QVERIFY(QDBusConnection(QStringLiteral("sender")).isConnected());
}

void TestLockWatcher::cleanupTestCase()
{
    m_logindThread.quit();
    m_logindThread.wait();
    delete m_logind;
}

void TestLockWatcher::sendScreenSaver(bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("ActiveChanged"));
    signal << active;
    QVERIFY(QDBusConnection(QStringLiteral("sender")).send(signal));
}

void TestLockWatcher::sendLogind(const QString& name)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), name);
    QVERIFY(QDBusConnection(QStringLiteral("logind")).send(signal));
}

void TestLockWatcher::screenSaverSignalsAlternate()
{
    // No logind on the system bus yet: the session bus alone registers the watcher.
    SessionLockWatcher watcher;
    QVERIFY(watcher.isRegistered());
    QSignalSpy locked(&watcher, &SessionLockWatcher::locked);
    QSignalSpy unlocked(&watcher, &SessionLockWatcher::unlocked);

    sendScreenSaver(false); // an unlock with no lock before it
    sendScreenSaver(true);
    sendScreenSaver(true);
    QTRY_COMPARE(locked.count(), 1);
    sendScreenSaver(false);
    QTRY_COMPARE(unlocked.count(), 1);
    // Signals from one sender arrive in order: once the last lock is seen, every earlier
    // signal has been handled.
    sendScreenSaver(false);
    sendScreenSaver(true);
    QTRY_COMPARE(locked.count(), 2);
    QCOMPARE(unlocked.count(), 1);
    QVERIFY(watcher.isLocked());

    // The signal as the desktop's tools send it.
    QProcess::execute(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                       QStringLiteral("/org/freedesktop/ScreenSaver"),
                       QStringLiteral("org.freedesktop.ScreenSaver.ActiveChanged"), QStringLiteral("boolean:false")});
    QTRY_COMPARE(unlocked.count(), 2);
}

void TestLockWatcher::logindLockAndUnlock()
{
    QDBusConnection logind = QDBusConnection::connectToBus(m_systemBus.address(), QStringLiteral("logind"));
    QVERIFY(logind.isConnected());
    m_logind = new FakeLogindManager;
    m_logind->moveToThread(&m_logindThread);
    m_logindThread.start();
    QVERIFY(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), m_logind, QDBusConnection::ExportAllSlots));
    QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    SessionLockWatcher watcher;
    QVERIFY(watcher.isRegistered());
    QTRY_VERIFY(watcher.watchesLogind());
    QSignalSpy locked(&watcher, &SessionLockWatcher::locked);
    QSignalSpy unlocked(&watcher, &SessionLockWatcher::unlocked);
    sendLogind(QStringLiteral("Lock"));
    sendLogind(QStringLiteral("Lock"));
    sendLogind(QStringLiteral("Unlock"));
    QTRY_COMPARE(unlocked.count(), 1);
    QCOMPARE(locked.count(), 1);

    // Both sources feed one state: a screen-saver lock after logind's lock is not a second one.
    sendLogind(QStringLiteral("Lock"));
    QTRY_COMPARE(locked.count(), 2);
    sendScreenSaver(true);
    sendScreenSaver(false);
    QTRY_COMPARE(unlocked.count(), 2);
    QCOMPARE(locked.count(), 2);

    // Another session's signals are not ours.
    QDBusMessage other = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1/session/_32"),
                                                    QStringLiteral("org.freedesktop.login1.Session"),
                                                    QStringLiteral("Lock"));
    QVERIFY(logind.send(other));
    sendScreenSaver(true); // a marker behind it on the other bus
    QTRY_COMPARE(locked.count(), 3);
    sendLogind(QStringLiteral("Unlock"));
    QTRY_COMPARE(unlocked.count(), 3);
    QCOMPARE(locked.count(), 3);
}

// A login manager that takes the question and does not answer: the watcher is made without
// waiting for it, the screen saver's signals are followed meanwhile, and logind's answer, however
// late, still subscribes it.
void TestLockWatcher::silentLogindHoldsNothing()
{
    QVERIFY(m_logind);
    m_logind->holding.storeRelaxed(1);
    const int heldBefore = m_logind->held.loadRelaxed();
    SessionLockWatcher watcher;
    QVERIFY(watcher.isRegistered());
    QSignalSpy locked(&watcher, &SessionLockWatcher::locked);
    QTRY_COMPARE(m_logind->held.loadRelaxed(), heldBefore + 1);
    QVERIFY(!watcher.watchesLogind());
    sendScreenSaver(true);
    QTRY_COMPARE(locked.count(), 1);

    m_logind->holding.storeRelaxed(0);
    QMetaObject::invokeMethod(m_logind, &FakeLogindManager::release, Qt::BlockingQueuedConnection);
    QTRY_VERIFY(watcher.watchesLogind());
    QSignalSpy unlocked(&watcher, &SessionLockWatcher::unlocked);
    sendLogind(QStringLiteral("Unlock"));
    QTRY_COMPARE(unlocked.count(), 1);
}

QTEST_GUILESS_MAIN(TestLockWatcher)
#include "tst_lockwatcher.moc"
