/*
 * Checks file writes, folder creation and append logs against the real file system, by looking at
 * content, modes, links and leftover names. The tests share a temporary folder that is made anew
 * for each run, holding a file whose text must survive when a link points at it. The binary has
 * two roles: it normally runs the tests, but given a special first argument it does one write and
 * exits, so that a test can start it again under strace and read the order of its system calls.
 * The full-disk test mounts a tmpfs and therefore needs root.
 */
#include "fs/AppendLog.h"
#include "fs/AtomicFile.h"
#include "fs/Folders.h"
#include "support/TestEntry.h"

#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace orvanta::fs;

class TestAtomicFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void replacesWhatStandsAtTheName_data();
    void replacesWhatStandsAtTheName();
    void refusesUnderRefuse();
    void modeIsSetBeforeTheFirstByte();
    void failureKeepsTheOldContent();
    void folderIsSyncedAfterTheRename();
    void foldersArePrivateFromTheirFirstMkdir();
    void logOpensOnlyARegularFile();

private:
    // Gives a path and creates nothing. It needs the folder made by init(), so it can't be used
    // earlier.
    QString at(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{

// The entry point looks for this in argv[1] and takes the path to write from argv[2].
constexpr const char* kWriteChild = "--atomic-write-child";

// An unreadable file gives a marker text, so a comparison fails visibly instead of taking a
// missing file for an empty one.
QByteArray writtenContentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed check here returns from this helper only: the failure is recorded, but the calling test
// runs on.
void putWrittenFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

int writtenModeOf(const QString& path)
{
    struct stat info {
    };
    // lstat reports on a link itself, not on its target. A failure gives -1, which equals no real
    // mode.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

void TestAtomicFile::init()
{
    // Qt Test calls init() before each test function and each data row, so a FIFO or link from one
    // row can't reach the next. The assignment also deletes the previous folder.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    putWrittenFile(at("target"), "the link's own target\n");
}

void TestAtomicFile::replacesWhatStandsAtTheName_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("nothing") << "none";
    QTest::newRow("a regular file") << "file";
    // A writer that follows it rewrites the target (as root, /dev/zero itself).
    QTest::newRow("a link to a file") << "link";
    // A writer that follows this one would create "gone", which the test checks is still absent.
    QTest::newRow("a dangling link") << "dangling";
    // A writer that opens the name waits for a reader for ever.
    QTest::newRow("a FIFO") << "fifo";
}

void TestAtomicFile::replacesWhatStandsAtTheName()
{
    QFETCH(QString, setup);
    const QString name = at("written.json");
    // The row "nothing" carries "none", which matches no branch, so the name stays free.
    if (setup == "file")
        putWrittenFile(name, "old");
    else if (setup == "link")
        QVERIFY(QFile::link(at("target"), name));
    else if (setup == "dangling")
        QVERIFY(QFile::link(at("gone"), name));
    else if (setup == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);

    QString message;
    QVERIFY2(writeFileAtomic(name, "{\"new\":true}", &message), qPrintable(message));
    // isFile() follows links and would accept a link to a regular file, so the link check has to
    // stand beside it.
    QVERIFY(!QFileInfo(name).isSymLink());
    QVERIFY(QFileInfo(name).isFile());
    QCOMPARE(writtenContentOf(name), QByteArray("{\"new\":true}"));
    QCOMPARE(writtenContentOf(at("target")), QByteArray("the link's own target\n"));
    QVERIFY(!QFileInfo::exists(at("gone")));
    // Nothing but the file, the target and what the row made is left in the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ "target", "written.json" }));
}

void TestAtomicFile::refusesUnderRefuse()
{
    const QString name = at("tutorial.json");
    QVERIFY(QFile::link(at("target"), name));
    AtomicWriteOptions options;
    options.atName = AtomicWriteOptions::AtName::Refuse;
    QString message;
    QVERIFY(!writeFileAtomic(name, "new", &message, options));
    QCOMPARE(message, QStringLiteral("无法写入 %1（那里是链接或不是普通文件，不写）").arg(name));
    QVERIFY(QFileInfo(name).isSymLink());
    QCOMPARE(writtenContentOf(at("target")), QByteArray("the link's own target\n"));

    // A folder at the name is never replaced, whatever the policy.
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    // No options are passed, so this takes the default policy, the same one that replaces links
    // and FIFOs in the test above.
    QVERIFY(!writeFileAtomic(at("folder"), "new", &message));
    QVERIFY(QFileInfo(at("folder")).isDir());
}

void TestAtomicFile::modeIsSetBeforeTheFirstByte()
{
    AtomicWriteOptions ownerOnly;
    ownerOnly.mode = 0600;
    QVERIFY(writeFileAtomic(at("token"), "secret", nullptr, ownerOnly));
    QCOMPARE(writtenModeOf(at("token")), 0600);

    // keepMode: the bits of the file replaced, not the writer's.
    putWrittenFile(at("shared"), "old");
    // Set explicitly, because the mode of a newly made file depends on the umask. Owner read and
    // write plus read for group and others is 0644.
    QVERIFY(QFile::setPermissions(at("shared"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther));
    AtomicWriteOptions keep;
    // Differs from the file's 0644 on purpose, so the result tells which of the two modes won.
    keep.mode = 0600;
    keep.keepMode = true;
    QVERIFY(writeFileAtomic(at("shared"), "new", nullptr, keep));
    QCOMPARE(writtenModeOf(at("shared")), 0644);

    // Without a mode: 0666 less the umask.
    const mode_t mask = ::umask(022);
    // With the umask fixed at 022 the result doesn't depend on the environment: 0666 without the
    // bits of 022 is 0644.
    QVERIFY(writeFileAtomic(at("plain"), "x"));
    ::umask(mask);
    QCOMPARE(writtenModeOf(at("plain")), 0644);
}

void TestAtomicFile::failureKeepsTheOldContent()
{
    QString message;
    QVERIFY(!writeFileAtomic(at("no-folder/kept"), "new", &message));
    // Only the start of the message is compared; the reason in the brackets is left open.
    QVERIFY2(message.startsWith(QStringLiteral("无法写入 %1（").arg(at("no-folder/kept"))), qPrintable(message));

    // A full disk: the write fails half-way, the old content stays and no temporary file is left.
    QVERIFY2(::geteuid() == 0, "mounting a small tmpfs needs root, as CI runs");
    const QString volume = at("small");
    QVERIFY(QDir().mkpath(volume));
    QVERIFY2(::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0,
        std::strerror(errno));
    putWrittenFile(volume + "/kept", "old");
    // 1 << 20 is 1048576 bytes, sixteen times the 65536 the volume holds. The outcome, listing and
    // content are kept in locals and checked after the unmount, since a failing check returns at
    // once and would leave the volume mounted inside the temporary folder.
    const bool written = writeFileAtomic(volume + "/kept", QByteArray(1 << 20, 'x'), &message);
    const QStringList left = QDir(volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const QByteArray kept = writtenContentOf(volume + "/kept");
    ::umount2(QFile::encodeName(volume).constData(), MNT_DETACH);
    QVERIFY(!written);
    QVERIFY2(message.startsWith(QStringLiteral("写入 %1 失败（").arg(volume + "/kept")), qPrintable(message));
    QCOMPARE(kept, QByteArray("old"));
    QCOMPARE(left, QStringList({ "kept" }));
}

// One write under strace: the file is synced, renamed over the name, and then the folder it was
// renamed in is synced, so a power cut cannot bring the old file back under the name.
void TestAtomicFile::folderIsSyncedAfterTheRename()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty(),
        "strace is needed (scripts/install-deps.sh installs it)");
    const QString trace = at("trace.txt");
    const QString written = at("written.json");
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // -f follows further threads and processes, and -o keeps the trace apart from what the child
    // prints.
    child.start(QStringLiteral("strace"),
        QStringList { QStringLiteral("-f"), QStringLiteral("-s"), QStringLiteral("4096"), QStringLiteral("-e"),
            QStringLiteral("trace=openat,fsync,fdatasync,rename,renameat,renameat2,close"), QStringLiteral("-o"), trace,
            QCoreApplication::applicationFilePath() }
            + orvanta::test::selfArguments({ QString::fromLatin1(kWriteChild), written }));
    QVERIFY(child.waitForFinished(60000));
    const QByteArray said = child.readAll();
    // strace passes on the exit code of the program it ran, so a failed write shows up here with
    // its message.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
    QCOMPARE(writtenContentOf(written), QByteArray("{\"synced\":true}"));

    // The folder's descriptor, the temporary file's, the rename between them, then the syncs.
    const QStringList lines = QString::fromUtf8(writtenContentOf(trace)).split(QLatin1Char('\n'));
    // Captures the descriptor of the folder: a line ending in "O_DIRECTORY) = 5" gives "5". The
    // path is escaped because it may hold characters that mean something in a pattern.
    const QRegularExpression openFolder(QStringLiteral("openat\\(AT_FDCWD, \"%1\", [^)]*O_DIRECTORY[^)]*\\) = (\\d+)")
                                            .arg(QRegularExpression::escape(m_dir->path())));
    QString folderFd;
    qsizetype renamedAt = -1;
    qsizetype folderSyncedAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (const QRegularExpressionMatch match = openFolder.match(line); match.hasMatch())
            folderFd = match.captured(1);
        // The quote directly before the name asks for a bare name, relative to a descriptor; a
        // full path would have a slash there. The text "renameat" also matches renameat2.
        if (!folderFd.isEmpty() && line.contains(QStringLiteral("renameat")) && line.contains(QStringLiteral("\"written.json\"")))
            renamedAt = i;
        // Syncs before the rename, such as the temporary file's own, don't count, and neither does
        // one that returned an error.
        if (renamedAt >= 0 && QRegularExpression(QStringLiteral("fsync\\(%1\\)\\s*= 0").arg(folderFd)).match(line).hasMatch())
            folderSyncedAt = i;
    }
    const QString shown = lines.filter(QStringLiteral("written")).join(QLatin1Char('\n')) + QLatin1Char('\n')
        + lines.filter(QStringLiteral("fsync")).join(QLatin1Char('\n'));
    QVERIFY2(!folderFd.isEmpty(), qPrintable(shown));
    QVERIFY2(renamedAt >= 0, qPrintable(shown));
    // With no sync found the index is still -1, so this fails as well.
    QVERIFY2(folderSyncedAt > renamedAt, qPrintable(shown));
}

// Every level made for a private folder is 0700 from its mkdir, whatever the umask lets through.
void TestAtomicFile::foldersArePrivateFromTheirFirstMkdir()
{
    const mode_t mask = ::umask(022);
    QString error;
    // The result is stored so that the umask, which belongs to the whole process, is put back
    // before a check can return.
    const bool made = makeFolders(at("one/two/three"), 0700, &error);
    ::umask(mask);
    QVERIFY2(made, qPrintable(error));
    for (const char* level : { "one", "one/two", "one/two/three" })
        QCOMPARE(writtenModeOf(at(level)), 0700);
    // A folder already there keeps its mode; a file in the way is told.
    QVERIFY(QFile::setPermissions(at("one"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    // Only "four" is new here. The 0700 asked for must not be applied to "one", which stands at
    // 0750.
    QVERIFY(makeFolders(at("one/two/four"), 0700, &error));
    QCOMPARE(writtenModeOf(at("one")), 0750);
    putWrittenFile(at("file"), "x");
    QVERIFY(!makeFolders(at("file/inside"), 0700, &error));
    // The message names the part that blocks the way, not the whole path asked for.
    QCOMPARE(error, QStringLiteral("无法创建文件夹 %1（路径中有一段不是文件夹）").arg(at("file")));
}

void TestAtomicFile::logOpensOnlyARegularFile()
{
    // A FIFO at the log's name: a plain open for writing waits for a reader for ever.
    const QString fifo = at("app.log");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile file;
    QString reason;
    QVERIFY(!openAppendLog(file, fifo, &reason));
    QVERIFY(!reason.isEmpty());
    // The same QFile is passed to the next calls, so a refusal must leave it closed.
    QVERIFY(!file.isOpen());

    QVERIFY(QFile::link(at("target"), at("linked.log")));
    QVERIFY(!openAppendLog(file, at("linked.log"), &reason));
    QCOMPARE(reason, QStringLiteral("这是一个链接"));
    QCOMPARE(writtenContentOf(at("target")), QByteArray("the link's own target\n"));

    QVERIFY2(openAppendLog(file, at("real.log"), &reason), qPrintable(reason));
    file.write("line\n");
    file.close();
    // The second open finds the file already there. One that truncated would leave just "more"
    // instead of both lines.
    QVERIFY2(openAppendLog(file, at("real.log"), &reason), qPrintable(reason));
    file.write("more\n");
    file.close();
    QCOMPARE(writtenContentOf(at("real.log")), QByteArray("line\nmore\n"));
    QCOMPARE(writtenModeOf(at("real.log")), 0600);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The child of folderIsSyncedAfterTheRename: one write, traced from outside.
    if (argc >= 3 && qstrcmp(argv[1], kWriteChild) == 0) {
        // This branch returns before any QCoreApplication exists, so the write has to work without
        // one.
        QString message;
        if (writeFileAtomic(QString::fromLocal8Bit(argv[2]), "{\"synced\":true}", &message))
            return 0;
        // The parent merges both output channels and shows this text when the child fails.
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestAtomicFile test;
    return ::orvanta::test::runTests(&test, argc, argv);
}
#include "tst_atomic_file.moc"
