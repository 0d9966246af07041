/*
 * Tests reading a user's file through readUserFile and UserFile: which status, bytes and Chinese
 * reason come back for regular files, links, a fifo, a folder, /proc files and sizes around the
 * cap. initTestCase() builds one folder of samples that the table-driven and link tests share and
 * only read. The last test needs a reader without permission, so it makes its own folder, reads in
 * a forked child running as nobody and gets the resulting text back through a pipe.
 */
#include "fs/UserFiles.h"
#include "support/NoFiles.h"

#include <QtTest>

#include "support/NobodyClient.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvanta::fs;

using Status = UserFileRead::Status;
// Lets QtTest store the status in a data column and fetch it again.
Q_DECLARE_METATYPE(UserFileRead::Status)

class TestUserFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reads_data();
    void reads();
    void refusedLinkUnderRefuse();
    void readsAgainFromTheStart();
    void unreadableIsToldInChinese();

private:
    QString at(const QString& name) const { return m_dir.filePath(name); }
    // Exists as long as the test object and is filled once; tests must not alter its files, as
    // later ones rely on them.
    QTemporaryDir m_dir;
};

namespace
{

// The cap is inclusive: 1000 bytes are read, 1001 are too large.
constexpr qint64 kCap = 1000;

void writeUserFile(const QString& path, const QByteArray& bytes)
{
    // Opening for writing creates the file even when there are no bytes, which is how the empty
    // sample is made.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

void TestUserFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    writeUserFile(at("plain.txt"), "hello\n");
    writeUserFile(at("empty.txt"), {});
    writeUserFile(at("atCap.txt"), QByteArray(kCap, 'a'));
    writeUserFile(at("overCap.txt"), QByteArray(kCap + 1, 'a'));
    QVERIFY(QFile::link(at("plain.txt"), at("toPlain")));
    // gone.txt is not created, so this link leads nowhere.
    QVERIFY(QFile::link(at("gone.txt"), at("dangling")));
    QVERIFY(orvanta::test::linkToEndless(at("toZero")));
    QCOMPARE(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    QVERIFY(QDir(m_dir.path()).mkdir("folder"));
}

void TestUserFiles::reads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QByteArray>("bytes"); // expected content, or the start of it for /proc
    QTest::addColumn<QString>("reason");

    QTest::newRow("regular") << "plain.txt" << kCap << Status::Ok << QByteArray("hello\n") << QString();
    QTest::newRow("empty") << "empty.txt" << kCap << Status::Ok << QByteArray() << QString();
    QTest::newRow("absent") << "missing.txt" << kCap << Status::Absent << QByteArray() << QString();
    // Going below a regular file gives ENOTDIR instead of ENOENT, and it still counts as absent.
    QTest::newRow("absent below a file") << "plain.txt/x" << kCap << Status::Absent << QByteArray() << QString();
    QTest::newRow("link to a file") << "toPlain" << kCap << Status::Ok << QByteArray("hello\n") << QString();
    // The link itself is there, so the file is unreadable rather than absent, and exists() stays
    // true.
    QTest::newRow("dangling link") << "dangling" << kCap << Status::Unreadable << QByteArray()
                                   << QStringLiteral("链接指向的文件不存在");
    // Without O_NONBLOCK the open waits for a writer for ever.
    QTest::newRow("fifo without writer") << "fifo" << kCap << Status::Unreadable << QByteArray()
                                         << QStringLiteral("不是普通文件");
    // Its claimed size is 0, and a read never ends.
    QTest::newRow("link to an endless file") << "toZero" << kCap << Status::Unreadable << QByteArray()
                                       << QStringLiteral("不是普通文件");
    QTest::newRow("folder") << "folder" << kCap << Status::Unreadable << QByteArray() << QStringLiteral("这是一个文件夹");
    // A regular file that claims 0 bytes and holds more.
    QTest::newRow("/proc/self/status") << "/proc/self/status" << qint64(1 << 16) << Status::Ok << QByteArray("Name:\t")
                                       << QString();
    // The claimed size of 0 is under the cap of 10, so the excess can be noticed only by counting
    // the bytes actually read.
    QTest::newRow("/proc/self/status over a small cap")
        << "/proc/self/status" << qint64(10) << Status::TooLarge << QByteArray() << QStringLiteral("文件太大");
    QTest::newRow("at the cap") << "atCap.txt" << kCap << Status::Ok << QByteArray(kCap, 'a') << QString();
    // Content over the cap is not returned in part: the bytes stay empty.
    QTest::newRow("a byte over the cap") << "overCap.txt" << kCap << Status::TooLarge << QByteArray() << QStringLiteral("文件太大");
}

void TestUserFiles::reads()
{
    QFETCH(QString, path);
    QFETCH(qint64, cap);
    QFETCH(Status, status);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    // QTemporaryDir::filePath takes relative names, so the absolute /proc path has to bypass at().
    const UserFileRead read = readUserFile(path.startsWith(u'/') ? path : at(path), cap);
    QCOMPARE(read.status, status);
    QCOMPARE(read.reason, reason);
    // The rest of a status file differs from process to process, so just its start is compared.
    if (path.startsWith(QLatin1String("/proc")))
        QVERIFY2(read.bytes.startsWith(bytes), read.bytes.left(40).constData());
    else
        QCOMPARE(read.bytes, bytes);
    // Unreadable and too large files exist too; Absent is the one status that says otherwise.
    QCOMPARE(read.exists(), status != Status::Absent);
}

void TestUserFiles::refusedLinkUnderRefuse()
{
    UserFile file;
    // The link is refused whether or not its target exists, so a dangling one gives the same
    // status.
    QCOMPARE(file.open(at("toPlain"), LinkPolicy::Refuse), UserFile::Status::Link);
    QCOMPARE(file.open(at("dangling"), LinkPolicy::Refuse), UserFile::Status::Link);
    QVERIFY(!file.isOpen());
    // The higher-level call has no status for links and reports Unreadable, with the reason
    // telling them apart.
    const UserFileRead read = readUserFile(at("toPlain"), kCap, LinkPolicy::Refuse);
    QCOMPARE(read.status, Status::Unreadable);
    QCOMPARE(read.reason, QStringLiteral("这是一个链接"));
    QCOMPARE(readUserFile(at("plain.txt"), kCap, LinkPolicy::Refuse).bytes, QByteArray("hello\n"));
}

void TestUserFiles::readsAgainFromTheStart()
{
    UserFile file;
    QCOMPARE(file.open(at("plain.txt")), UserFile::Status::Ok);
    QCOMPARE(file.claimedSize(), 6);
    // Both passes use one open file. If the second did not start at the beginning again, it would
    // find no bytes instead of 6.
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray seen;
        qint64 bytes = 0;
        // Starts with the wrong value so that the check below proves readBlocks has set it.
        bool tooLarge = true;
        QVERIFY(file.readBlocks(
            kCap,
            [&](const char* data, qint64 n) {
                seen.append(data, n);
                return true;
            },
            &bytes, &tooLarge));
        QVERIFY(!tooLarge);
        QCOMPARE(bytes, 6);
        QCOMPARE(seen, QByteArray("hello\n"));
    }
}

// A file its reader may not open is "没有读权限", not the system's English text. Run as the user
// nobody in a child: the tests run as root, whom permissions do not bind.
void TestUserFiles::unreadableIsToldInChinese()
{
    // The folder is opened to other users so that nobody can reach the file; the refusal then
    // comes from the file's own mode, 0600.
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther));
    const QString path = dir.filePath("secret.txt");
    writeUserFile(path, "x");
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    int out[2];
    QCOMPARE(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // The group goes first, since after setuid the process could no longer change it. Exit
        // code 3 stands for a failed switch of user and 4 for a failed write.
        if (::setgid(orvanta::test::kNobody) != 0 || ::setuid(orvanta::test::kNobody) != 0)
            ::_exit(3);
        const UserFileRead read = readUserFile(path, kCap);
        // An unexpected success is sent as "ok", so it shows up in the final comparison.
        const QByteArray reason = (read.ok() ? QStringLiteral("ok") : read.why()).toUtf8();
        ::_exit(::write(out[1], reason.constData(), size_t(reason.size())) == reason.size() ? 0 : 4);
    }
    ::close(out[1]);
    QByteArray reason;
    char buffer[256];
    // Reading ends at end of file, which comes once the child has exited; the parent had to close
    // its own write end first or this loop would wait for ever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        reason.append(buffer, qsizetype(n));
    ::close(out[0]);
    int status = -1;
    // Collected after the pipe is drained, so a child still writing is not left blocked. The exit
    // code is compared before the text, which makes a setup failure visible as such.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QString::fromUtf8(reason), QStringLiteral("没有读权限"));
}

QTEST_APPLESS_MAIN(TestUserFiles)
#include "tst_user_files.moc"
