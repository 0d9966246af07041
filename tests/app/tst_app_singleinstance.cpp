/*
 * Exercises SingleInstance within one process, with guards and clients sharing the test's thread.
 * The first guard to call tryAcquire gets true and normally listens on a Unix socket; a later one
 * with the same key or data folder gets false, and its message surfaces as messageReceived on the
 * first. Guards read their sockets from the event loop, so the tests wait with QTRY macros or
 * qWait, which keep it turning. initTestCase makes the private environment that holds the runtime
 * folder, and guards are locals, so a later test can reuse a key.
 */
#include "app/SingleInstance.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "support/NobodyClient.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using orvanta::platform::SingleInstance;
using namespace orvanta::test;

namespace {

// What a crashed instance leaves behind: a socket file that nobody listens on.
bool makeStaleSocketFile(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = unixAddress(QFile::encodeName(path));
    // bind() alone creates the socket file. Without listen() a connect to it is refused, and
    // close() does not unlink it, so the file outlives its descriptor.
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Permission bits of the path itself: lstat does not follow a link. The mask drops the file type,
// so a socket's 0140700 gives 0700; -1 on failure matches no mode.
int lockModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstListensOnUserOnlySocket();
    void messagesFromClient_data();
    void messagesFromClient();
    void secondInstanceForwardsAndStops();
    void developmentKeyIsSeparate();
    void staleSocketIsTakenOverAtOnce();
    void unprotectedWhenListeningIsImpossible();
    void otherUsersConnectionIsDropped();
    void dataFolderLockHoldsWhateverTheSocket();
    void listenerComesBackAfterAcceptFails();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

// Qt Test runs this before the other slots and skips them all if it fails, so they use m_env
// unchecked.
void TestSingleInstance::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestSingleInstance::firstListensOnUserOnlySocket()
{
    SingleInstance guard(QStringLiteral("Orvanta.SingleInstance.v1"));
    QVERIFY(guard.tryAcquire(QStringLiteral("activate")));
    QVERIFY(guard.isListening());
    // A plain key becomes a file name in the runtime folder; the tests below that pass an absolute
    // path choose the socket's place themselves.
    QCOMPARE(guard.socketPath(), m_env->runtimeDir() + QStringLiteral("/Orvanta.SingleInstance.v1"));
    QCOMPARE(lockModeOf(guard.socketPath()), 0700);
    // The acquisition lock is gone once the guard listens.
    QVERIFY(!QFile::exists(guard.socketPath() + QStringLiteral(".lock")));
}

// An empty emitted list means neither a signal nor a reply. White space is trimmed only at the
// ends: "one\ntwo\n" arrives in one read and gives the single message "one\ntwo", inner line break
// kept.
void TestSingleInstance::messagesFromClient_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("emitted");
    QTest::newRow("activate") << QByteArray("activate\n") << QStringList {"activate"};
    QTest::newRow("white space around") << QByteArray("  activate \r\n") << QStringList {"activate"};
    QTest::newRow("other case passed on as is") << QByteArray("ACTIVATE\n") << QStringList {"ACTIVATE"};
    QTest::newRow("two lines in one read") << QByteArray("one\ntwo\n") << QStringList {"one\ntwo"};
    QTest::newRow("utf-8") << QByteArray("激活\n") << QStringList {QStringLiteral("激活")};
    QTest::newRow("blank only") << QByteArray(" \n") << QStringList {};
    QTest::newRow("nothing sent") << QByteArray() << QStringList {};
}

void TestSingleInstance::messagesFromClient()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, emitted);
    SingleInstance guard(QStringLiteral("messages"));
    QVERIFY(guard.tryAcquire(QStringLiteral("activate")));
    QSignalSpy spy(&guard, &SingleInstance::messageReceived);

    QLocalSocket client;
    client.connectToServer(guard.socketPath());
    QVERIFY(client.waitForConnected(1000));
    // The "nothing sent" row only connects, so the guard sees a client that stays silent.
    if (!payload.isEmpty()) {
        client.write(payload);
        client.flush();
    }
    if (emitted.isEmpty()) {
        // Give the guard time to read; it must neither answer nor signal.
        QTest::qWait(300);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(client.bytesAvailable(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
    QCOMPARE(spy.at(0).at(0).toString(), emitted.at(0));
    // The reply may arrive in pieces, so wait for the three bytes of "ok\n" before comparing the
    // whole of it.
    QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable() >= 3, true, 2000);
    QCOMPARE(client.readAll(), QByteArray("ok\n"));
}

void TestSingleInstance::secondInstanceForwardsAndStops()
{
    SingleInstance first(QStringLiteral("pair"));
    QVERIFY(first.tryAcquire(QStringLiteral("activate")));
    QSignalSpy spy(&first, &SingleInstance::messageReceived);

    SingleInstance second(QStringLiteral("pair"));
    QVERIFY(!second.tryAcquire(QStringLiteral("activate")));
    QVERIFY(!second.isListening());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("activate"));
    // The first keeps its socket.
    QVERIFY(QFileInfo(first.socketPath()).exists());
}

// Both guards are alive at once, so a key that merely begins with another one must not count as
// the same instance.
void TestSingleInstance::developmentKeyIsSeparate()
{
    SingleInstance normal(QStringLiteral("Orvanta.SingleInstance.v1"));
    SingleInstance dev(QStringLiteral("Orvanta.SingleInstance.v1.dev"));
    QVERIFY(normal.tryAcquire(QStringLiteral("activate")));
    QVERIFY(dev.tryAcquire(QStringLiteral("activate")));
    QVERIFY(normal.isListening());
    QVERIFY(dev.isListening());
}

void TestSingleInstance::staleSocketIsTakenOverAtOnce()
{
    const QString path = m_env->runtimeDir() + QStringLiteral("/stale");
    QVERIFY(makeStaleSocketFile(path));
    QVERIFY(QFileInfo::exists(path));

    // This key resolves to the path of the file made above; another key would never meet the stale
    // socket.
    SingleInstance guard(QStringLiteral("stale"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(guard.tryAcquire(QStringLiteral("activate")));
    // No retry rounds (4 x 120 ms) against a socket that can never answer.
    ORVANTA_TIME_BOUND(timer.elapsed() < 300, QString::number(timer.elapsed()));
    QVERIFY(guard.isListening());

    // A message that gets through shows the path now leads to a live listener, not just to a file
    // that was left in place.
    QSignalSpy spy(&guard, &SingleInstance::messageReceived);
    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(1000));
    client.write("activate\n");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
}

// The parent folder does not exist, so no socket can be bound there. tryAcquire still returns true
// and the program may run unprotected; only isListening tells the two cases apart.
void TestSingleInstance::unprotectedWhenListeningIsImpossible()
{
    SingleInstance guard(m_env->root() + QStringLiteral("/missing-folder/sock"));
    QVERIFY(guard.tryAcquire(QStringLiteral("activate")));
    QVERIFY(!guard.isListening());
}

void TestSingleInstance::otherUsersConnectionIsDropped()
{
    if (::getuid() != 0)
        QSKIP("needs root to connect as another user");
    // A folder the other user may enter, and the socket opened up after listening, so only the
    // peer check stands between that user and the guard.
    QTemporaryDir dir(QStringLiteral("/tmp/orvanta-guard-XXXXXX"));
    QVERIFY(dir.isValid());
    // QTemporaryDir makes its folder 0700, which would stop the other user before the socket is
    // reached.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    SingleInstance guard(dir.path() + QStringLiteral("/sock"));
    QVERIFY(guard.tryAcquire(QStringLiteral("activate")));
    // On Linux, connecting to a Unix socket needs write permission on its file.
    QVERIFY(::chmod(QFile::encodeName(guard.socketPath()).constData(), 0777) == 0);
    QSignalSpy spy(&guard, &SingleInstance::messageReceived);

    const pid_t child = connectAsNobody(QFile::encodeName(guard.socketPath()), "activate\n");
    QCOMPARE(waitForChild(child), 0);
    // Lets the event loop handle the connection first; a count of 0 taken before that would prove
    // nothing.
    QTest::qWait(100);
    QCOMPARE(spy.count(), 0);
}

void TestSingleInstance::dataFolderLockHoldsWhateverTheSocket()
{
    // Two starts on one data folder whose environments put the instance socket in different
    // folders (with and without XDG_RUNTIME_DIR).
    QTemporaryDir data;
    QTemporaryDir otherRuntime;
    QVERIFY(data.isValid() && otherRuntime.isValid());
    SingleInstance first(QStringLiteral("Orvanta.SingleInstance.v1"));
    first.setDataFolder(data.path());
    QVERIFY(first.tryAcquire(QStringLiteral("activate")));
    QVERIFY(first.isListening());
    QSignalSpy spy(&first, &SingleInstance::messageReceived);

    // An absolute path in another folder: this socket is free, so only the shared data folder can
    // make the second start give way.
    SingleInstance second(otherRuntime.filePath(QStringLiteral("Orvanta.SingleInstance.v1")));
    second.setDataFolder(data.path());
    QVERIFY(!second.tryAcquire(QStringLiteral("activate")));
    // An empty error marks a refusal because another instance runs, as opposed to a data folder
    // that failed.
    QVERIFY(second.error().isEmpty());
    QVERIFY(!second.isListening());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000); // reached through the lock file's path
    QCOMPARE(lockModeOf(data.filePath(QStringLiteral("instance.lock"))), 0600);

    // Another data folder beside it runs on its own.
    QTemporaryDir otherData;
    SingleInstance third(otherRuntime.filePath(QStringLiteral("third")));
    third.setDataFolder(otherData.path());
    QVERIFY(third.tryAcquire(QStringLiteral("activate")));
}

void TestSingleInstance::listenerComesBackAfterAcceptFails()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString logPath = data.filePath(QStringLiteral("app.log"));
    // Set before the guard starts, so the lines checked at the end land in this file.
    orvanta::Singleton<orvanta::Logger>::instance().setLogFile(logPath);
    SingleInstance guard(QStringLiteral("emfile"));
    guard.setDataFolder(data.path());
    QVERIFY(guard.tryAcquire(QStringLiteral("activate")));
    QSignalSpy spy(&guard, &SingleInstance::messageReceived);

    // A connection arrives while no descriptor is left: accept fails with EMFILE and the
    // server closes its socket.
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Opened before the limit is lowered, since the client's end needs a descriptor too.
    QVERIFY(waiting >= 0);
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest free number, and the limit is one above the highest number allowed.
    // With 0 to 11 open it gives 12, and a limit of 12 keeps those working while every new
    // descriptor fails.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const sockaddr_un addr = unixAddress(QFile::encodeName(guard.socketPath()));
    // Succeeds without an accept: the kernel queues the connection on the listening socket.
    QCOMPARE(::connect(waiting, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    // Runs the event loop while the limit is tight, so the guard meets the failing accept now.
    QTest::qWait(300);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ::close(waiting);

    QLocalSocket client;
    // The lambda runs afresh on each try; abort() returns the socket to its unconnected state so
    // that connectToServer can start over.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            client.abort();
            client.connectToServer(guard.socketPath());
            return client.waitForConnected(200);
        }(),
        5000);
    client.write("activate\n");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
    // The log proves the listener really went down and came back; a client's success alone would
    // also fit one that never stopped.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("[WRN] SingleInstance · 监听已停止（")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("[INF] SingleInstance · 已重新监听 · emfile")), qPrintable(text));
}

QTEST_MAIN(TestSingleInstance)
#include "tst_app_singleinstance.moc"
