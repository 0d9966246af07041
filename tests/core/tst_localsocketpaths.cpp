/*
 * Checks where per-user sockets are put, what folder may hold them, and how the user at the other
 * end of a connection is identified. The tests share one test environment, made before the first
 * of them, and use real folders and real local sockets in it or in /tmp. Two checks need another
 * user: the folder owner check and the foreign connection run only as root, the first ending early
 * without root and the second reported as skipped.
 */
#include "core/LocalSocketPaths.h"
#include "support/NobodyClient.h"
#include "support/TestEnv.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvanta;
using namespace orvanta::test;

namespace {

// Looks at the path itself and doesn't follow a link, so a link to a folder isn't taken for a
// folder. If the call fails the struct stays zero, and the checks on type and mode fail with it.
struct stat statOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

class TestLocalSocketPaths : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pathInRuntimeFolder();
    void fallbackFolderInTmp();
    void privateSocketFolderChecks();
    void peerCredentialsOfRealConnection();
    void otherUserIsNotSameUser();

private:
    // Made in initTestCase and kept until the test object goes, so its folders outlive every test
    // that uses them.
    std::unique_ptr<test::TestEnv> m_env;
};

void TestLocalSocketPaths::initTestCase()
{
    // If a check in initTestCase fails, QTest runs none of the tests, so the others use m_env
    // without a null check.
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestLocalSocketPaths::pathInRuntimeFolder()
{
    QCOMPARE(perUserSocketPath(QStringLiteral("Orvanta.McpBridge.v1")),
             m_env->runtimeDir() + QStringLiteral("/Orvanta.McpBridge.v1"));
    // A name holding a "/" is a full path already.
    QCOMPARE(perUserSocketPath(QStringLiteral("/some/where/sock")), QStringLiteral("/some/where/sock"));
}

void TestLocalSocketPaths::fallbackFolderInTmp()
{
    // The variable belongs to the whole process. It is put back before the first check, because a
    // failing check returns at once and would leave the later tests without their runtime folder.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    QString error;
    const QString path = perUserSocketPath(QStringLiteral("Orvanta.SingleInstance.v1"), &error);
    qputenv("XDG_RUNTIME_DIR", saved);
    // The user id is part of the name, so users sharing /tmp get separate folders:
    // /tmp/orvanta-1000 for user 1000.
    const QString folder = QStringLiteral("/tmp/orvanta-%1").arg(::getuid());
    QCOMPARE(path, folder + QStringLiteral("/Orvanta.SingleInstance.v1"));
    const struct stat st = statOf(folder);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_uid, ::getuid());
    // The mask keeps only the rwx bits, as st_mode also holds the file type.
    QCOMPARE(int(st.st_mode & 0777), 0700);
}

void TestLocalSocketPaths::privateSocketFolderChecks()
{
    const QString root = m_env->root();

    // The folder doesn't exist yet: it is made, with rights for its owner only.
    const QString fresh = root + QStringLiteral("/fresh");
    QVERIFY(ensurePrivateSocketFolder(fresh));
    QCOMPARE(int(statOf(fresh).st_mode & 0777), 0700);

    const QString loose = root + QStringLiteral("/loose");
    QVERIFY(QDir().mkdir(loose));
    // Set by chmod because the rights mkdir gives depend on the umask. A folder of ours that is
    // too open is accepted, but tightened from 0777 to 0700.
    QVERIFY(::chmod(QFile::encodeName(loose).constData(), 0777) == 0);
    QVERIFY(ensurePrivateSocketFolder(loose));
    QCOMPARE(int(statOf(loose).st_mode & 0777), 0700);

    // A link is refused even when it points at a good folder of ours, and the target keeps its rights.
    const QString target = root + QStringLiteral("/target");
    QVERIFY(QDir().mkdir(target));
    // 0755 differs from the 0700 that a followed link would bring about, so a change to the target
    // can't go unnoticed below.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
    const QString link = root + QStringLiteral("/link");
    QVERIFY(QFile::link(target, link));
    QString error;
    QVERIFY(!ensurePrivateSocketFolder(link, &error));
    QVERIFY(error.contains(QStringLiteral("不是当前用户自己的文件夹")));
    QCOMPARE(int(statOf(target).st_mode & 0777), 0755);

    // Something that exists under the name but isn't a folder is refused too.
    const QString file = root + QStringLiteral("/plain-file");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(!ensurePrivateSocketFolder(file));

    // A plain return and not a skip, so the checks above still count as passed for a normal user.
    if (::getuid() != 0)
        return;
    // Only root can give a folder away to check the owner test.
    const QString foreign = root + QStringLiteral("/foreign");
    QVERIFY(QDir().mkdir(foreign));
    QVERIFY(::chown(QFile::encodeName(foreign).constData(), kNobody, kNobody) == 0);
    QVERIFY(!ensurePrivateSocketFolder(foreign));
}

// Both ends live in this process, so the expected pid and uid are simply our own, and each end
// must see the other as the same user.
void TestLocalSocketPaths::peerCredentialsOfRealConnection()
{
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = perUserSocketPath(QStringLiteral("peer-test"));
    QVERIFY(server.listen(path));
    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(2000));
    // Takes the waiting connection without an event loop. The client could connect before this
    // because the system queues connections for a listening socket.
    QVERIFY(server.waitForNewConnection(2000));
    QLocalSocket* accepted = server.nextPendingConnection();
    QVERIFY(accepted);

    PeerCredentials cred;
    QVERIFY(peerCredentials(*accepted, &cred));
    QCOMPARE(cred.pid, ::getpid());
    QCOMPARE(cred.uid, ::getuid());
    QVERIFY(peerIsSameUser(*accepted));
    QVERIFY(peerIsSameUser(client));

    // With no peer to ask about, the answer must be no, with a reason given, and never a yes by
    // default.
    QLocalSocket unconnected;
    QString error;
    QVERIFY(!peerIsSameUser(unconnected, &error));
    QVERIFY(!error.isEmpty());
}

void TestLocalSocketPaths::otherUserIsNotSameUser()
{
    if (::getuid() != 0)
        QSKIP("needs root to connect as another user");
    // A folder and socket open to everyone, so the other user can reach it.
    QTemporaryDir dir(QStringLiteral("/tmp/orvanta-peer-XXXXXX"));
    QVERIFY(dir.isValid());
    // QTemporaryDir makes its folder for the owner alone, and another user needs the search right
    // on it to reach the socket inside.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString path = dir.path() + QStringLiteral("/sock");
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    QVERIFY(server.listen(path));

    QString error;
    // Starts as true, the wrong answer, so the test fails if the connection never arrives and the
    // lambda never runs.
    bool sameUser = true;
    PeerCredentials cred;
    connect(&server, &QLocalServer::newConnection, this, [&] {
        QLocalSocket* peer = server.nextPendingConnection();
        sameUser = peerIsSameUser(*peer, &error);
        peerCredentials(*peer, &cred);
        peer->abort();
    });
    const pid_t child = connectAsNobody(QFile::encodeName(path));
    // Exit code 0 is required first, so a child that failed to connect is told apart from a wrong
    // answer about its user.
    QCOMPARE(waitForChild(child), 0);
    QVERIFY(!sameUser);
    QCOMPARE(cred.uid, kNobody);
    // Ties the credentials to this very child, not just to some process of the same user.
    QCOMPARE(cred.pid, child);
    QVERIFY2(error.contains(QStringLiteral("not ours")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestLocalSocketPaths)
#include "tst_localsocketpaths.moc"
