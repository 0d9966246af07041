/*
 * Runs removeTreeNoFollow, checkTreeNoFollow and the path checks behind them against real folders,
 * links and mounts on disk. Before every test function and every data row, init() makes a new
 * temporary folder with an empty library root and, beside it, an outside folder whose files must
 * survive. Races and failures are produced through SafeRemoveHooks, whose callbacks take the place
 * of the rename and unlink calls and can swap an entry or set errno first. Cases that need another
 * user or a private mount namespace run in a forked child, which reports back through its exit
 * code.
 */
#include "fs/SafeRemove.h"
#include "support/NobodyClient.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvanta::fs;

namespace {

// Missing parent folders are created, so a test can build a tree just by naming its files. A
// failed QVERIFY returns from this helper alone: the test is recorded as failed, but the caller
// carries on.
void writeFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The target does not have to exist, which is how the tests make dangling links.
void link(const QString& target, const QString& at) { QVERIFY(QFile::link(target, at)); }

QStringList entriesOf(const QString& dir)
{
    // Hidden is needed to see the ".purging_" folders and System to see dangling links; without
    // them leftovers would go unnoticed. QDir sorts by name by default, so results can be compared
    // with literal lists. A folder that does not exist gives an empty list.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString& path)
{
    // lstat reports on a link itself rather than its target. The mask drops the file type and
    // keeps the permission, set-id and sticky bits; the -1 for a failed call cannot equal any
    // value within 07777.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Runs `body` in a forked child and returns its exit code: `body`'s own, or 100 when the
// child could not be set up by `setup`.
int inChild(const std::function<bool()>& setup, const std::function<int()>& body)
{
    // The child leaves through _exit, so it does not return into the test runner or run the
    // parent's destructors, which would delete the temporary folder still in use. A body must not
    // return 100 itself, and its codes must fit in the 8 bits of an exit status.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(setup() ? body() : 100);
    return orvanta::test::waitForChild(pid);
}

bool becomeNobody()
{
    // Order matters: the supplementary groups and the group id have to go while the process is
    // still root, because after setuid it may no longer change them. The step cannot be undone, so
    // it belongs in a forked child.
    return ::setgroups(0, nullptr) == 0 && ::setgid(orvanta::test::kNobody) == 0
        && ::setuid(orvanta::test::kNobody) == 0;
}

// Outcome of a removal as an exit code: 0 ok, 1 refused, 2 failed.
int outcome(const SafeRemoveResult& r) { return r.ok ? 0 : r.refused ? 1 : 2; }

} // namespace

// QtTest calls a slot ending in _data first and then runs the slot of the same name once per row,
// with init() before each run.
class TestSafeRemove : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void pathChecks_data();
    void pathChecks();
    void removesTreeWithoutFollowingLinks();
    void checkOnlyTouchesNothing();
    void absentFolderIsFine();
    void refusesUnsafeFolders_data();
    void refusesUnsafeFolders();
    void linkSwappedForSubFolderIsNotFollowed();
    void folderSwappedBeforeRenameIsRefused();
    void failedRenameDeletesNothing();
    void failedDeleteStopsAndKeepsTheRest();
    void removesTreesDeeperThanPathMax();
    void refusesMissingOrRelativeRoot_data();
    void refusesMissingOrRelativeRoot();
    void removesFoldersWithLongNames();
    void refusesTreesHoldingMounts();
    void permissionsAsAnotherUser();

private:
    // Created once in initTestCase() and kept for the whole run, unlike m_tmp.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    // Replaced by init(); dropping the previous object deletes that run's folder with everything
    // in it.
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root;    // the library root
    QString m_outside; // a folder outside the root, with content that must survive
};

void TestSafeRemove::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestSafeRemove::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_root = m_tmp->filePath(QStringLiteral("library"));
    // A sibling of the root inside the same temporary folder, so the two share a file system and a
    // difference in device number cannot be what protects it.
    m_outside = m_tmp->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(m_root));
    // One file at the top and one a level down, so that both a shallow and a recursive deletion
    // through a link would show.
    writeFile(m_outside + QStringLiteral("/keep.txt"), "keep");
    writeFile(m_outside + QStringLiteral("/sub/deep.txt"), "deep");
}

void TestSafeRemove::pathChecks_data()
{
    // Paths are relative to the temporary folder; the root is "library".
    QTest::addColumn<QString>("path");
    // An empty cell could not stand for "nothing unsafe": joined to the base path it would name
    // the temporary folder itself.
    QTest::addColumn<QString>("unsafe"); // expected firstUnsafeComponent, relative; "-" for empty
    // Separate from the unsafe column because the two answers can differ: a path through a link
    // may still resolve to a place inside the root.
    QTest::addColumn<bool>("inside");    // expected isInsideResolved
    QTest::addColumn<QString>("reason"); // expected findUnsafeComponent's reason in "作品库"

    const QString outside = QStringLiteral("不在作品库内");
    const QString link = QStringLiteral("是符号链接");
    // The root does not count as being inside itself, so it can't be handed over as a folder to
    // delete.
    QTest::newRow("root itself") << "library"
                                 << "library" << false << outside;
    QTest::newRow("outside") << "outside/x"
                             << "outside/x" << false << outside;
    // "libraryab" begins with the characters of "library", so a plain prefix comparison would
    // accept it; the match has to end at a separator.
    QTest::newRow("sibling extending the root name") << "libraryab/x"
                                                     << "libraryab/x" << false << outside;
    QTest::newRow("root differing in case") << "Library/a"
                                            << "Library/a" << false << outside;
    // Cleaning takes "library/a/../../outside" to "outside", and the cleaned path is the one
    // reported. Judged by its first characters alone, the raw path would look as if it were under
    // the root.
    QTest::newRow("dotdot back out") << "library/a/../../outside"
                                     << "outside" << false << outside;
    QTest::newRow("real child") << "library/works/t1"
                                << "-" << true << QString();
    QTest::newRow("a file as the last level") << "library/works/t1/take.mp4"
                                               << "-" << true << QString();
    // Levels that do not exist are no objection, so a path can be checked before its folders are
    // made.
    QTest::newRow("levels not created yet") << "library/works/new/deeper"
                                            << "-" << true << QString();
    // "jump" points to the outside folder, so the path resolves out of the root. The level
    // reported is the link, not the full path, although x and y below it do not exist.
    QTest::newRow("link two levels below") << "library/works/jump/x/y"
                                           << "library/works/jump" << false << link;
    // "alias" points to library/works, so the path resolves to library/works/t1 and
    // isInsideResolved says true, yet the link itself is still reported as unsafe.
    QTest::newRow("link to inside still refused") << "library/alias/t1"
                                                  << "library/alias" << true << link;
}

void TestSafeRemove::pathChecks()
{
    QFETCH(QString, path);
    QFETCH(QString, unsafe);
    QFETCH(bool, inside);
    QFETCH(QString, reason);
    // Built again for each row, since init() leaves the library empty.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/works/t1")));
    QFile file(m_root + QStringLiteral("/works/t1/take.mp4"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    link(m_outside, m_root + QStringLiteral("/works/jump"));
    link(m_root + QStringLiteral("/works"), m_root + QStringLiteral("/alias"));

    const QString base = m_tmp->path() + QLatin1Char('/');
    // Cleaned the same way as the reported path, so the ".." row compares equal.
    const QString expected = unsafe == QLatin1String("-") ? QString() : QDir::cleanPath(base + unsafe);
    QCOMPARE(firstUnsafeComponent(m_root, base + path), expected);
    QCOMPARE(isInsideResolved(m_root, base + path), inside);
    // Has to name the same path as firstUnsafeComponent and adds the reason; for a safe path both
    // the path and the reason are empty.
    const UnsafeComponent found = findUnsafeComponent(m_root, base + path);
    QCOMPARE(found.path, expected);
    QCOMPARE(found.reason(QStringLiteral("作品库")), reason);
}

void TestSafeRemove::removesTreeWithoutFollowingLinks()
{
    const QString t = m_root + QStringLiteral("/works/t1");
    writeFile(t + QStringLiteral("/a.txt"));
    writeFile(t + QStringLiteral("/steps/s1/take.mp4"));
    writeFile(t + QStringLiteral("/steps/s2/voice.wav"));
    writeFile(t + QStringLiteral("/readonly.txt"));
    // Unlinking needs write permission on the folder, not on the file, so a read-only file must
    // not stop the removal.
    QVERIFY(QFile::setPermissions(t + QStringLiteral("/readonly.txt"), QFileDevice::ReadOwner));
    QVERIFY(QDir().mkpath(t + QStringLiteral("/empty")));
    // Three kinds of link: to a folder, to a file and to nothing. Each must be unlinked as an
    // entry of its own, which gives the count of 3 below and leaves the targets alone.
    link(m_outside, t + QStringLiteral("/steps/dirlink"));
    link(m_outside + QStringLiteral("/keep.txt"), t + QStringLiteral("/filelink"));
    link(m_tmp->filePath(QStringLiteral("missing")), t + QStringLiteral("/dangling"));

    const SafeRemoveResult r = removeTreeNoFollow(t, m_root);
    QVERIFY2(r.ok, qPrintable(r.message));
    QVERIFY(!r.refused);
    QVERIFY(r.message.isEmpty());
    QCOMPARE(r.removedLinks, 3);
    // a.txt, take.mp4, voice.wav and readonly.txt; links are counted apart from files.
    QCOMPARE(r.removedFiles, 4);
    QCOMPARE(r.removedDirs, 5); // steps, s1, s2, empty and the folder itself
    QVERIFY(!QFileInfo::exists(t));
    QCOMPARE(entriesOf(m_root + QStringLiteral("/works")), QStringList()); // no purging leftovers
    // Both the folder link and the file link pointed here, so following either one would have
    // changed this listing or the deeper file checked next.
    QCOMPARE(entriesOf(m_outside), QStringList({QStringLiteral("keep.txt"), QStringLiteral("sub")}));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/sub/deep.txt")));
}

void TestSafeRemove::checkOnlyTouchesNothing()
{
    const QString t = m_root + QStringLiteral("/t1");
    writeFile(t + QStringLiteral("/sub/a.txt"));
    link(m_outside, t + QStringLiteral("/out"));
    // Held open during the check, which has to succeed even while a file in the tree is in use.
    QFile open(t + QStringLiteral("/sub/a.txt"));
    QVERIFY(open.open(QIODevice::ReadOnly));

    const SafeRemoveResult r = checkTreeNoFollow(t, m_root);
    QVERIFY2(r.ok, qPrintable(r.message));
    // The check returns the same result type as a removal, so its counts must stay 0 although the
    // tree holds a link, a file and a folder.
    QCOMPARE(r.removedLinks + r.removedFiles + r.removedDirs, 0);
    QCOMPARE(entriesOf(t), QStringList({QStringLiteral("out"), QStringLiteral("sub")}));
    QVERIFY(QFileInfo::exists(t + QStringLiteral("/sub/a.txt")));
}

void TestSafeRemove::absentFolderIsFine()
{
    // A folder that is not there counts as success with an empty message, so deleting the same
    // folder twice is no error.
    for (const SafeRemoveResult& r : {removeTreeNoFollow(m_root + QStringLiteral("/nope"), m_root),
             checkTreeNoFollow(m_root + QStringLiteral("/nope"), m_root)}) {
        QVERIFY(r.ok);
        QVERIFY(!r.refused);
        QVERIFY(r.message.isEmpty());
        QCOMPARE(r.removedLinks + r.removedFiles + r.removedDirs, 0);
    }
}

void TestSafeRemove::refusesUnsafeFolders_data()
{
    QTest::addColumn<QString>("dir");     // relative to the temporary folder
    QTest::addColumn<QString>("culprit"); // relative to the temporary folder

    // The target is a genuine folder within the root, but the folder to delete is itself a link,
    // and that alone is enough to refuse.
    QTest::newRow("folder is a link to a real folder inside") << "library/alias"
                                                              << "library/alias";
    // A test that follows links would see nothing here and take the folder for absent, which would
    // be reported as success.
    QTest::newRow("folder is a dangling link") << "library/dangling"
                                               << "library/dangling";
    // The last level, t1, is a real folder; the culprit is the link above it, so each level on the
    // way has to be looked at.
    QTest::newRow("link on the way down") << "library/hop/t1"
                                          << "library/hop";
    QTest::newRow("outside the root") << "outside"
                                      << "outside";
    QTest::newRow("the root itself") << "library"
                                     << "library";
}

void TestSafeRemove::refusesUnsafeFolders()
{
    QFETCH(QString, dir);
    QFETCH(QString, culprit);
    writeFile(m_root + QStringLiteral("/real/t1/a.txt"));
    link(m_root + QStringLiteral("/real/t1"), m_root + QStringLiteral("/alias"));
    link(m_tmp->filePath(QStringLiteral("missing")), m_root + QStringLiteral("/dangling"));
    link(m_root + QStringLiteral("/real"), m_root + QStringLiteral("/hop"));
    // Compared again after both calls, to show that a refusal neither renames nor leaves anything
    // behind.
    const QStringList before = entriesOf(m_root);

    const QString full = m_tmp->filePath(dir);
    const QString culpritPath = m_tmp->filePath(culprit);
    // The braces are evaluated from left to right, so the check runs before the removal, and both
    // have to refuse with the same message and the same single culprit.
    for (const SafeRemoveResult& r : {checkTreeNoFollow(full, m_root), removeTreeNoFollow(full, m_root)}) {
        QVERIFY(!r.ok);
        QVERIFY(r.refused);
        QCOMPARE(r.unsafePaths, QStringList(culpritPath));
        QCOMPARE(r.message,
            QStringLiteral(
                "unsafe_path — 要删除的目录 %1 不在作品库 %2 之内，或路径上有一级是链接（%3），已拒绝，一个文件都没删")
                .arg(full, m_root, culpritPath));
        QCOMPARE(r.removedLinks + r.removedFiles + r.removedDirs, 0);
    }
    QCOMPARE(entriesOf(m_root), before);
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/real/t1/a.txt")));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/keep.txt")));
}

void TestSafeRemove::linkSwappedForSubFolderIsNotFollowed()
{
    // After the plan is made, the sub-folder "sub" is replaced by a link to the outside
    // folder, whose content has the same names as the planned entries.
    const QString t = m_root + QStringLiteral("/t1");
    writeFile(t + QStringLiteral("/a.txt"));
    writeFile(t + QStringLiteral("/sub/keep.txt"));
    writeFile(t + QStringLiteral("/sub/sub/deep.txt"));

    // The outside folder holds keep.txt and sub/deep.txt, just like the planned t1/sub. A removal
    // that walked by path would therefore find and delete files of the expected names there.
    SafeRemoveHooks hooks;
    bool swapped = false;
    hooks.unlinkAt = [&](int dirFd, const char* name, int flags) {
        // Swaps once, on the first deletion, when the plan already exists. It works on whichever
        // folder that deletion has open; t1 and t1/sub both contain an entry called "sub", so the
        // rename finds one in either.
        if (!swapped) {
            swapped = true;
            if (::renameat(dirFd, "sub", dirFd, "sub.real") != 0
                || ::symlinkat(QFile::encodeName(m_outside).constData(), dirFd, "sub") != 0)
                qFatal("could not swap the sub-folder");
        }
        // The deletion itself is real; only the surroundings have changed under it.
        return ::unlinkat(dirFd, name, flags);
    };
    const SafeRemoveResult r = removeTreeNoFollow(t, m_root, hooks);
    QVERIFY(swapped);
    QVERIFY(!r.ok);
    // The run must stop at the swapped folder with an error. The full-width semicolon right after
    // "/sub" ties the match to the end of the reported path.
    QVERIFY2(r.message.startsWith(QStringLiteral("删不掉目录 ")) && r.message.contains(QStringLiteral("/sub；已停止")),
        qPrintable(r.message));
    // The reported path lies in the purging folder, because the tree is renamed before its first
    // entry is deleted.
    QVERIFY(r.message.contains(QStringLiteral("/.purging_t1_")));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/keep.txt")));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/sub/deep.txt")));
}

void TestSafeRemove::folderSwappedBeforeRenameIsRefused()
{
    const QString t = m_root + QStringLiteral("/t1");
    writeFile(t + QStringLiteral("/keep.txt"));
    SafeRemoveHooks hooks;
    hooks.renameAt = [&](int fromFd, const char* from, int toFd, const char* to) {
        // Swaps just before the first rename, so the real call moves the link and not the folder
        // that was checked. A rename back starts from another name and would pass through without
        // a second swap.
        if (QByteArray(from) == "t1") {
            ::renameat(fromFd, "t1", fromFd, "t1.real");
            ::symlinkat(QFile::encodeName(m_outside).constData(), fromFd, "t1");
        }
        return ::renameat(fromFd, from, toFd, to);
    };
    const SafeRemoveResult r = removeTreeNoFollow(t, m_root, hooks);
    QVERIFY(!r.ok);
    // A swap counts as a refusal, not as a failed deletion, and it must be noticed after the
    // rename but before anything is unlinked.
    QVERIFY(r.refused);
    QCOMPARE(r.removedLinks + r.removedFiles + r.removedDirs, 0);
    QVERIFY(QFileInfo(t).isSymLink()); // put back under its own name
    // The real folder, moved aside by the hook, still has its content.
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/t1.real/keep.txt")));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/keep.txt")));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/sub/deep.txt")));
}

void TestSafeRemove::failedRenameDeletesNothing()
{
    const QString t = m_root + QStringLiteral("/t1");
    writeFile(t + QStringLiteral("/a.txt"));
    SafeRemoveHooks hooks;
    // Fails the way the system call does, with -1 and errno set. The rename comes before any
    // deletion, so an error here must leave the whole tree as it was.
    hooks.renameAt = [](int, const char*, int, const char*) {
        errno = EACCES;
        return -1;
    };
    const SafeRemoveResult r = removeTreeNoFollow(t, m_root, hooks);
    QVERIFY(!r.ok);
    QVERIFY(!r.refused);
    // Names the folder under its own path, since it was never moved.
    QCOMPARE(r.message,
        QStringLiteral("目录 %1 里有文件正被占用（或没有权限），没有删除任何文件；关掉占用它的程序后重试").arg(t));
    QVERIFY(QFileInfo::exists(t + QStringLiteral("/a.txt")));
}

void TestSafeRemove::failedDeleteStopsAndKeepsTheRest()
{
    const QString t = m_root + QStringLiteral("/t1");
    writeFile(t + QStringLiteral("/a.txt"));
    writeFile(t + QStringLiteral("/busy.txt"));
    link(m_outside, t + QStringLiteral("/out"));
    SafeRemoveHooks hooks;
    hooks.unlinkAt = [](int dirFd, const char* name, int flags) {
        // One name fails as if in use and the rest is really deleted, which leaves a partly
        // removed tree.
        if (QByteArray(name) == "busy.txt") {
            errno = EBUSY;
            return -1;
        }
        return ::unlinkat(dirFd, name, flags);
    };
    const SafeRemoveResult r = removeTreeNoFollow(t, m_root, hooks);
    QVERIFY(!r.ok);
    QVERIFY(!r.refused);
    // The link has to be gone by the time busy.txt fails, so links are removed before files.
    QCOMPARE(r.removedLinks, 1);
    // A folder that still has content cannot be removed, so no folder may be counted.
    QCOMPARE(r.removedDirs, 0);
    // a.txt may come before or after busy.txt; the test does not fix the order among files, so
    // both 0 and 1 are accepted.
    QVERIFY(r.removedFiles <= 1);
    const QStringList left = entriesOf(m_root);
    QCOMPARE(left.size(), 1);
    // After a partial deletion the folder keeps its purging name rather than getting the old one
    // back, and the message tells the user where the rest is.
    QVERIFY(left[0].startsWith(QStringLiteral(".purging_t1_")));
    const QString purging = m_root + QLatin1Char('/') + left[0];
    QCOMPARE(r.message,
        QStringLiteral("删不掉文件 %1（可能被占用）；已停止，剩余内容在 %2（之前删掉的无法恢复）")
            .arg(purging + QStringLiteral("/busy.txt"), purging));
    QVERIFY(QFileInfo::exists(purging + QStringLiteral("/busy.txt")));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/keep.txt")));
}

void TestSafeRemove::removesTreesDeeperThanPathMax()
{
    // 20 levels of 250-character names: the full path is far beyond PATH_MAX (4096).
    const QString t = m_root + QStringLiteral("/deep");
    QVERIFY(QDir().mkpath(t));
    // Each level adds a separator and 250 bytes, so 20 levels add 20 × 251 = 5020 bytes to the
    // path. A single name stays under the limit of 255.
    const QByteArray name(250, 'd');
    QString deepest = t;
    int fd = ::open(QFile::encodeName(t).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    // Goes down one descriptor at a time, because a call given the whole path would fail with
    // ENAMETOOLONG. Each call here sees a single name.
    for (int level = 0; level < 20; ++level) {
        QCOMPARE(::mkdirat(fd, name.constData(), 0700), 0);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        QVERIFY(fd >= 0);
        deepest += QLatin1Char('/') + QString::fromLatin1(name);
    }
    QCOMPARE(::mkdirat(fd, "leaf", 0700), 0);
    const int file = ::openat(fd, "leaf/leaf.txt", O_WRONLY | O_CREAT, 0600);
    QVERIFY(file >= 0);
    ::close(file);

    // The folder's own path is beyond PATH_MAX too: it is removed, not taken for absent.
    const SafeRemoveResult leaf = removeTreeNoFollow(deepest + QStringLiteral("/leaf"), m_root);
    QVERIFY2(leaf.ok, qPrintable(leaf.message));
    QCOMPARE(leaf.removedFiles, 1);
    struct stat st {};
    // Asked through the descriptor of the deepest level, which is why it was kept open; ENOENT
    // shows that the folder is really gone and not merely out of reach by path.
    QCOMPARE(::fstatat(fd, "leaf", &st, AT_SYMLINK_NOFOLLOW), -1);
    QCOMPARE(errno, ENOENT);
    ::close(fd);

    const SafeRemoveResult r = removeTreeNoFollow(t, m_root);
    QVERIFY2(r.ok, qPrintable(r.message));
    // The 20 nested levels plus "deep" itself; "leaf" was already removed by the call before.
    QCOMPARE(r.removedDirs, 21);
    QCOMPARE(entriesOf(m_root), QStringList());
}

void TestSafeRemove::refusesMissingOrRelativeRoot_data()
{
    // The current folder is the temporary folder, so a relative or empty root would contain
    // the folder if it were taken as the current folder.
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("root");
    QTest::newRow("empty root") << "library/t1"
                                << "";
    QTest::newRow("relative root") << "library/t1"
                                   << "library";
    QTest::newRow("dot root") << "library/t1"
                              << ".";
    // Here the root is relative as well, so both arguments are unacceptable.
    QTest::newRow("empty folder") << ""
                                  << "library";
}

void TestSafeRemove::refusesMissingOrRelativeRoot()
{
    QFETCH(QString, dir);
    QFETCH(QString, root);
    writeFile(m_root + QStringLiteral("/t1/a.txt"));
    // The current folder belongs to the whole process. All calls are made and their results kept
    // before it is restored, and the assertions come after that, since a failing one returns at
    // once and would leave later tests in the wrong folder.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_tmp->path()));
    const QString full = dir.isEmpty() ? QString() : m_tmp->filePath(dir);
    const SafeRemoveResult check = checkTreeNoFollow(full, root);
    const SafeRemoveResult removal = removeTreeNoFollow(full, root);
    // Passes the folder as a relative path too, so that both arguments would resolve if the
    // current folder were used.
    const SafeRemoveResult relative = removeTreeNoFollow(dir, root);
    const QString unsafe = firstUnsafeComponent(root, m_root + QStringLiteral("/t1"));
    const bool inside = isInsideResolved(root, m_root + QStringLiteral("/t1"));
    QDir::setCurrent(before);

    QVERIFY(check.refused && !check.ok);
    QVERIFY(removal.refused && !removal.ok);
    // With an empty folder the test leaves open which of the two arguments the message blames, so
    // the wording about the root is checked for the other rows alone.
    if (!dir.isEmpty()) {
        QVERIFY2(check.message.startsWith(QStringLiteral("unsafe_path — 作品库路径")), qPrintable(check.message));
        QCOMPARE(unsafe, m_root + QStringLiteral("/t1"));
        QVERIFY(!inside);
    }
    QVERIFY(relative.refused && !relative.ok);
    QVERIFY(relative.message.startsWith(QStringLiteral("unsafe_path — ")));
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/t1/a.txt")));
}

void TestSafeRemove::removesFoldersWithLongNames()
{
    // Names near NAME_MAX leave no room for the purging prefix and time stamp; multi-byte
    // characters must not be cut in half.
    const QString ascii = m_root + QLatin1Char('/') + QString(240, QLatin1Char('n'));
    // 85 characters of 3 bytes each in UTF-8 fill the limit exactly, so any prefix forces a cut,
    // and a cut at a byte count that is not a multiple of 3 would split a character.
    const QString wide = m_root + QLatin1Char('/') + QString(85, QChar(0x5F55)); // 255 bytes
    for (const QString& t : {ascii, wide}) {
        writeFile(t + QStringLiteral("/sub/a.txt"));
        const SafeRemoveResult r = removeTreeNoFollow(t, m_root);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.removedDirs, 2);
        QCOMPARE(entriesOf(m_root), QStringList());
    }

    // When a deletion stops, the message names the shortened purging folder as it is on disk.
    writeFile(wide + QStringLiteral("/busy.txt"));
    SafeRemoveHooks hooks;
    // Every deletion fails, so the removal stops at its first entry and the purging folder stays
    // on disk to be inspected.
    hooks.unlinkAt = [](int, const char*, int) {
        errno = EBUSY;
        return -1;
    };
    const SafeRemoveResult r = removeTreeNoFollow(wide, m_root, hooks);
    QVERIFY(!r.ok);
    const QStringList left = entriesOf(m_root);
    QCOMPARE(left.size(), 1);
    // Just the prefix is compared, because the original name after it has been shortened.
    QVERIFY(left[0].startsWith(QStringLiteral(".purging_")));
    // The limit applies to encoded bytes, not to characters, so the name is measured after
    // encoding.
    QVERIFY(QFile::encodeName(left[0]).size() <= NAME_MAX);
    QVERIFY2(r.message.contains(m_root + QLatin1Char('/') + left[0]), qPrintable(r.message));
}

void TestSafeRemove::refusesTreesHoldingMounts()
{
    // In a private mount namespace of a child, an outside folder is bind-mounted inside the
    // tree (same file system, same device number) and on the way down to a folder.
    const QString t = m_root + QStringLiteral("/t1");
    writeFile(t + QStringLiteral("/a.txt"));
    QVERIFY(QDir().mkpath(t + QStringLiteral("/steps/bound")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/t2/hop")));
    writeFile(m_outside + QStringLiteral("/sub/more/x.txt"));
    // Runs as the child's setup. The namespace is separated first, then every mount is made
    // private, because a copied shared mount would pass the bind mounts back to the parent's
    // namespace. Any failing step gives false, hence exit code 100.
    const auto bindMounts = [&] {
        const auto mountAt = [&](const QString& at) {
            return ::mount(QFile::encodeName(m_outside).constData(), QFile::encodeName(at).constData(), nullptr,
                       MS_BIND, nullptr)
                == 0;
        };
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && mountAt(t + QStringLiteral("/steps/bound")) && mountAt(m_root + QStringLiteral("/t2/hop"));
    };
    const int code = inChild(bindMounts, [&] {
        const QString bound = QDir::toNativeSeparators(t + QStringLiteral("/steps/bound"));
        const SafeRemoveResult check = checkTreeNoFollow(t, m_root);
        const SafeRemoveResult removal = removeTreeNoFollow(t, m_root);
        // The mount is at t2/hop, above the folder to delete, so the way down has to be checked
        // for mounts as well as the tree.
        const SafeRemoveResult way = removeTreeNoFollow(m_root + QStringLiteral("/t2/hop/sub"), m_root);
        const UnsafeComponent unsafe = findUnsafeComponent(m_root, m_root + QStringLiteral("/t2/hop/sub/more"));
        // Each expectation has its own bit, so the exit code tells which ones failed: 6, for
        // example, means the removal (2) and the mount on the way down (4). All bits together make
        // 31, well clear of 100.
        int failed = 0;
        failed |= (check.refused && check.unsafePaths == QStringList(bound)) ? 0 : 1;
        failed |= (removal.refused && removal.unsafePaths == QStringList(bound)
                      && removal.message.contains(QStringLiteral("挂载点")))
            ? 0
            : 2;
        failed |= way.refused ? 0 : 4;
        failed |= unsafe.path == m_root + QStringLiteral("/t2/hop")
                && unsafe.reason(QStringLiteral("作品库")) == QStringLiteral("是另一个文件系统的挂载点")
            ? 0
            : 8;
        // Looks through the bind mount, so a missing file would mean that outside content had been
        // deleted.
        failed |= QFileInfo::exists(t + QStringLiteral("/steps/bound/keep.txt")) ? 0 : 16;
        return failed;
    });
    if (code == 100)
        QSKIP("no private mount namespace here (needs root)");
    QCOMPARE(code, 0);
    // The mounts ended with the child's namespace, so the parent now sees the plain folders and
    // checks the real outside content directly.
    QVERIFY(QFileInfo::exists(t + QStringLiteral("/a.txt")));
    QCOMPARE(entriesOf(m_root), QStringList({QStringLiteral("t1"), QStringLiteral("t2")}));
    QCOMPARE(entriesOf(m_outside), QStringList({QStringLiteral("keep.txt"), QStringLiteral("sub")}));
    QVERIFY(QFileInfo::exists(m_outside + QStringLiteral("/sub/more/x.txt")));
}

// Needs root to change owners and to start children as nobody. QTemporaryDir makes its folder for
// the owner alone, so others first get the search bit, without which nobody could not even reach
// the library.
void TestSafeRemove::permissionsAsAnotherUser()
{
    // Permissions bind only a user other than root: the removals run as nobody, on a tree
    // nobody owns.
    QVERIFY(QFile::setPermissions(m_tmp->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther));
    writeFile(m_root + QStringLiteral("/locked/t1/a.txt"));
    writeFile(m_root + QStringLiteral("/t2/noread/a.txt"));
    writeFile(m_root + QStringLiteral("/t2/nosearch/a.txt"));
    writeFile(m_root + QStringLiteral("/t2/none/sub/a.txt"));
    writeFile(m_root + QStringLiteral("/t3/theirs/a.txt"));
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), m_root})
        == 0);
    // Given back to root, and set to 0700 below, so nobody can neither list this folder nor change
    // its mode.
    QVERIFY(
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("root:root"), m_root + QStringLiteral("/t3/theirs")})
        == 0);
    // 0300 allows writing and searching but not listing, 0600 allows listing but not searching,
    // and 0 allows nothing. Folders inside t2 belong to nobody, who may therefore change these
    // modes.
    const struct {
        const char* path;
        mode_t mode;
    } modes[] = {{"/t2/none/sub", 0}, {"/t2/none", 0}, {"/t2/noread", 0300}, {"/t2/nosearch", 0600}, {"/locked", 0},
        {"/t3/theirs", 0700}};
    for (const auto& m : modes)
        QCOMPARE(::chmod(QFile::encodeName(m_root + QLatin1String(m.path)).constData(), m.mode), 0);

    // A level on the way that cannot be searched is a failure, not "nothing to delete".
    const QString locked = m_root + QStringLiteral("/locked/t1");
    QCOMPARE(inChild(becomeNobody, [&] { return outcome(checkTreeNoFollow(locked, m_root)); }), 2);
    QCOMPARE(inChild(becomeNobody, [&] { return outcome(removeTreeNoFollow(locked, m_root)); }), 2);
    QCOMPARE(inChild(becomeNobody,
                 [&] {
                     // "locked" itself can be examined from the root; it is t1 below it that
                     // cannot be looked up, so t1 is the path reported. The child returns 0 when
                     // both path and reason match.
                     const UnsafeComponent found = findUnsafeComponent(m_root, locked);
                     return found.path == locked && found.reason(QStringLiteral("作品库")) == QStringLiteral("无法查看（没有权限）")
                         ? 0
                         : 1;
                 }),
        0);
    // A folder of someone else's that cannot be listed fails the plan before anything goes.
    const QString t3 = m_root + QStringLiteral("/t3");
    QCOMPARE(inChild(becomeNobody,
                 [&] {
                     const SafeRemoveResult r = removeTreeNoFollow(t3, m_root);
                     // The message must give the path below t3 and not below a purging name, which
                     // shows that the plan failed before the rename. 9 marks any other message, as
                     // outcome() yields just 0 to 2.
                     return r.message.startsWith(QStringLiteral("读不了目录 %1/theirs").arg(t3)) ? outcome(r) : 9;
                 }),
        2);
    // Our own folders lacking the read or search bit: a check leaves their modes as they
    // were, a removal deletes them.
    const QString t2 = m_root + QStringLiteral("/t2");
    QCOMPARE(inChild(becomeNobody, [&] { return outcome(checkTreeNoFollow(t2, m_root)); }), 0);
    // Read by the parent, which as root can reach every path. If the check loosened a mode to look
    // inside, it must have put it back.
    for (const auto& m : modes)
        QCOMPARE(modeOf(m_root + QLatin1String(m.path)), m.mode);
    QCOMPARE(inChild(becomeNobody, [&] { return outcome(removeTreeNoFollow(t2, m_root)); }), 0);
    QVERIFY(!QFileInfo::exists(t2));

    // Read as root again: neither failed removal may have cost a file.
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/locked/t1/a.txt")));
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/t3/theirs/a.txt")));
}

QTEST_GUILESS_MAIN(TestSafeRemove)
#include "tst_saferemove.moc"
