/*
 * Follows a self-update from the decision whether a program folder may update itself, through the
 * check of the archive's content, to the swap of the old tree for the new one. ReleaseApplier is
 * run both through apply in one call and through stage and then exchange, which lets a test
 * disturb the folders in between. A swap that succeeds leaves the old tree in previousDir and
 * records a restart path for the whole process, so the tests that apply also take that record.
 * Those tests work in subfolders of their own within one shared temporary folder.
 */
#include "support/GuiHeartbeat.h"
#include "support/HeldPool.h"
#include "support/ReleaseFixture.h"
#include "support/TimeBound.h"
#include "update/ReleaseApplier.h"
#include "update/ReleaseArchive.h"
#include "update/SelfUpdatePolicy.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// QTest columns carry their values by metatype, so the struct is declared as one to be used in
// addColumn and QFETCH.
Q_DECLARE_METATYPE(orvanta::SelfUpdateInputs)

using orvanta::ReleaseApplier;
using orvanta::SelfUpdateInputs;
using orvanta::test::treeListing;
using orvanta::test::HeldPool;

namespace
{

// Makes the missing parent folders too, so a test can name a file deep in a tree that does not
// exist yet.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing or unreadable file reads as empty, so a comparison with non-empty bytes also shows
// that the file is there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `count` empty files in `folder`, as many as a program tree with its libraries and translations.
void fillFolder(const QString& folder, int count)
{
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/f%2").arg(folder).arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

} // namespace

class TestReleaseApply : public QObject
{
    Q_OBJECT

private slots:
    void decidesSelfUpdate_data();
    void decidesSelfUpdate();
    void checksArchiveContent_data();
    void checksArchiveContent();
    void acceptsTheShippedArchiveOnlyWithItsLibrary();
    void appliesArchiveBySwappingFolders();
    void failedApplyLeavesFolderUntouched_data();
    void failedApplyLeavesFolderUntouched();
    void bigTreesGoOffTheGuiThread_data();
    void bigTreesGoOffTheGuiThread();
    void queuedRemovalSparesALaterStaging();

private:
    QString makeArchive(const QString& shape) { return orvanta::test::makeReleaseArchive(m_dir.path(), shape).path; }

    QTemporaryDir m_dir;
};

void TestReleaseApply::decidesSelfUpdate_data()
{
    QTest::addColumn<SelfUpdateInputs>("inputs");
    QTest::addColumn<bool>("enabled");
    // Inputs that allow the update. Every other row changes one field of a copy, so a different
    // outcome can only come from that field.
    const SelfUpdateInputs good {false, true, true, QStringLiteral("/home/u/.local/opt/Orvanta"), true, true, true};
    auto with = [&](auto change) {
        SelfUpdateInputs inputs = good;
        change(inputs);
        return inputs;
    };
    QTest::newRow("per-user folder with URL and key") << good << true;
    QTest::newRow("development mode") << with([](auto& i) { i.developmentMode = true; }) << false;
    QTest::newRow("no URL") << with([](auto& i) { i.hasManifestUrl = false; }) << false;
    QTest::newRow("no key") << with([](auto& i) { i.hasPublicKey = false; }) << false;
    QTest::newRow("under /usr") << with([](auto& i) { i.programDir = QStringLiteral("/usr/lib/orvanta"); }) << false;
    QTest::newRow("/usr itself") << with([](auto& i) { i.programDir = QStringLiteral("/usr"); }) << false;
    // A bare prefix test on "/usr" would refuse this folder; the rule goes by whole path
    // components.
    QTest::newRow("/usrlocal is not /usr") << with([](auto& i) { i.programDir = QStringLiteral("/usrlocal/o"); }) << true;
    QTest::newRow("folder not writable") << with([](auto& i) { i.folderWritable = false; }) << false;
    QTest::newRow("parent not writable") << with([](auto& i) { i.parentWritable = false; }) << false;
    QTest::newRow("owned by another user") << with([](auto& i) { i.ownedByUser = false; }) << false;
    QTest::newRow("unknown folder") << with([](auto& i) { i.programDir.clear(); }) << false;
}

void TestReleaseApply::decidesSelfUpdate()
{
    QFETCH(SelfUpdateInputs, inputs);
    QFETCH(bool, enabled);
    QCOMPARE(orvanta::selfUpdateEnabled(inputs), enabled);
}

void TestReleaseApply::checksArchiveContent_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("problem"); // part of the refusal; empty: accepted
    QTest::newRow("good") << "good" << "v9.9.9" << "";
    // The archive's VERSION is 9.9.9, so the blanks and the V must not count in the comparison.
    QTest::newRow("good, version with blanks and capital V") << "good" << " V9.9.9 " << "";
    QTest::newRow(".. member") << "dotdot" << "9.9.9" << "../outside";
    QTest::newRow("absolute member") << "absolute" << "9.9.9" << "是绝对路径";
    QTest::newRow("symbolic link") << "symlink" << "9.9.9" << "lib/link：是符号链接";
    QTest::newRow("FIFO") << "fifo" << "9.9.9" << "lib/pipe：不是普通文件或文件夹";
    QTest::newRow("no sidecar") << "noSidecar" << "9.9.9" << "缺少 orvanta-mcp";
    QTest::newRow("no signature-check library") << "noLibrary" << "9.9.9" << "缺少 liborvanta_update_verify.so";
    QTest::newRow("another VERSION") << "otherVersion" << "9.9.9" << "VERSION 为 9.9.8，更新清单为 9.9.9";
    // Asks only for the opening that all refusals share, so the row does not pin down how the
    // unreadable archive is described.
    QTest::newRow("not an archive") << "garbage" << "9.9.9" << "安装包内容不对（";
}

void TestReleaseApply::checksArchiveContent()
{
    QFETCH(QString, shape);
    QFETCH(QString, version);
    QFETCH(QString, problem);
    QString archive = makeArchive(shape);
    QVERIFY(!archive.isEmpty());
    // Overwrites the archive just made, so the file is there under its usual name and only its
    // content is wrong.
    if (shape == QLatin1String("garbage"))
        writeFile(archive, "not a gzip tar");
    const QString result = orvanta::checkReleaseArchive(archive, version);
    if (problem.isEmpty()) {
        QCOMPARE(result, QString());
        return;
    }
    // Every refusal has the same frame, and the cause stands between the brackets; the check below
    // looks for that cause.
    QVERIFY2(result.startsWith(QStringLiteral("安装包内容不对（")) && result.endsWith(QStringLiteral("），已拒绝安装")), qPrintable(result));
    QVERIFY2(result.contains(problem), qPrintable(result));
}

// The archive scripts/release-archive.sh makes of this build passes the check; packed again
// without the library the programs need, it does not.
void TestReleaseApply::acceptsTheShippedArchiveOnlyWithItsLibrary()
{
    const QString build = qEnvironmentVariable("ORVANTA_BUILD_DIR");
    if (build.isEmpty())
        QSKIP("ORVANTA_BUILD_DIR must name the build folder");
    // Runs a program; true when it exits with 0, its last line of output in `lastLine`.
    const auto run = [](const QString& program, const QStringList& arguments, QString* lastLine = nullptr) {
        QProcess process;
        // Errors of the program go straight to the test's own output. They show up in the log and
        // cannot mix with the standard output, whose last line is used.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        // A program that cannot be started or runs longer than two minutes makes waitForFinished
        // return false, and the exit code is then not looked at.
        const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        // Splitting an empty text still gives one empty string, so last() has something to return
        // when the program prints nothing.
        if (lastLine)
            *lastLine = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last();
        return ok;
    };
    const QString script = qEnvironmentVariable("ORVANTA_TEST_SOURCE_DIR") + QStringLiteral("/scripts/release-archive.sh");
    QString archive;
    // The script's last line of output is taken as the path of the archive it made.
    QVERIFY(run(script, {build, m_dir.filePath(QStringLiteral("shipped"))}, &archive));
    QVERIFY(QFileInfo(archive).isFile());
    const QString version = QString::fromUtf8(readFile(build + QStringLiteral("/bin/VERSION"))).trimmed();
    QVERIFY(!version.isEmpty());
    QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("Orvanta-v%1-linux-x86_64.tar.gz").arg(version));
    QCOMPARE(orvanta::checkReleaseArchive(archive, QStringLiteral("v") + version), QString());

    const QString tree = m_dir.filePath(QStringLiteral("shipped-tree"));
    QVERIFY(QDir().mkpath(tree));
    QVERIFY(run(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), tree}));
    // remove fails when the file is not there, so this step also shows that the shipped archive
    // held the library.
    QVERIFY(QFile::remove(tree + QStringLiteral("/liborvanta_update_verify.so")));
    const QString repacked = m_dir.filePath(QStringLiteral("shipped-without-library.tar.gz"));
    // Packing "." from inside the tree puts the program files at the top of the archive, not under
    // a folder named shipped-tree.
    QVERIFY(run(QStringLiteral("tar"), {QStringLiteral("-czf"), repacked, QStringLiteral("-C"), tree, QStringLiteral(".")}));
    QVERIFY(orvanta::checkReleaseArchive(repacked, version).contains(QStringLiteral("缺少 liborvanta_update_verify.so")));
}

void TestReleaseApply::appliesArchiveBySwappingFolders()
{
    const QString program = m_dir.filePath(QStringLiteral("apply/Orvanta"));
    writeFile(program + QStringLiteral("/Orvanta"), "old");
    // A file the new version does not have: it would survive if the new files were merely copied
    // over the old ones.
    writeFile(program + QStringLiteral("/old-only"), "old");
    // Left by an earlier update: it must make way for the tree that is replaced now.
    writeFile(m_dir.filePath(QStringLiteral("apply/Orvanta.previous/stale")), "stale");
    // Taken before the swap, to show further down that the old tree moved to previousDir complete
    // and unchanged.
    const QStringList oldTree = treeListing(program);
    const QString archive = makeArchive(QStringLiteral("good"));
    ReleaseApplier applier(program);
    QVERIFY(applier.apply(archive, QStringLiteral("v9.9.9")));
    QCOMPARE(ReleaseApplier::takeRecordedRestart(), program + QStringLiteral("/Orvanta"));
    // The first call took the record, so a second one finds nothing: a restart is handed out once.
    QCOMPARE(ReleaseApplier::takeRecordedRestart(), QString());
    QCOMPARE(readFile(program + QStringLiteral("/Orvanta")), QByteArray("#!/bin/sh\necho new\n"));
    QVERIFY(!QFile::exists(program + QStringLiteral("/old-only")));
    QCOMPARE(readFile(program + QStringLiteral("/VERSION")), QByteArray("9.9.9\n"));
    QTRY_COMPARE(treeListing(applier.previousDir()), oldTree); // once the older one has gone
    QVERIFY(!QFileInfo::exists(applier.stagingDir()));
    // Modes: the archive's masked with 0755, no set-id bit.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(program + QStringLiteral("/Orvanta")).constData(), &info), 0);
    // 07777 keeps the set-id and sticky bits beside the permission bits, so a plain 0755 shows
    // that they are clear.
    QCOMPARE(int(info.st_mode & 07777), 0755);
}

void TestReleaseApply::failedApplyLeavesFolderUntouched_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("refused member") << "symlink";
    QTest::newRow("another version") << "otherVersion";
    QTest::newRow("staging folder cannot be made") << "blockedStaging";
}

void TestReleaseApply::failedApplyLeavesFolderUntouched()
{
    QFETCH(QString, shape);
    const QString program = m_dir.filePath(QStringLiteral("fail-%1/Orvanta").arg(shape));
    writeFile(program + QStringLiteral("/Orvanta"), "old");
    const QStringList before = treeListing(program);
    ReleaseApplier applier(program);
    // A regular file at this path keeps the staging folder from being made.
    if (shape == QLatin1String("blockedStaging"))
        writeFile(applier.stagingDir(), "a file where the staging folder goes");
    // "blockedStaging" is not a shape of archive. With a good one the blocked folder is the only
    // thing that can fail.
    const QString archive = makeArchive(shape == QLatin1String("blockedStaging") ? QStringLiteral("good") : shape);
    QVERIFY(!applier.apply(archive, QStringLiteral("9.9.9")));
    QCOMPARE(treeListing(program), before);
    QVERIFY(!QFileInfo::exists(applier.previousDir()));
    // In the blocked row the test's own file sits at this path, so nothing is asked about it.
    if (shape != QLatin1String("blockedStaging"))
        QVERIFY(!QFileInfo::exists(applier.stagingDir()));
    // A failed update must not leave a restart behind, neither for the program nor for the next
    // test.
    QCOMPARE(ReleaseApplier::takeRecordedRestart(), QString());
}

void TestReleaseApply::bigTreesGoOffTheGuiThread_data()
{
    QTest::addColumn<QString>("tree");
    QTest::newRow("staging folder left by an earlier run, at the start") << "leftover";
    QTest::newRow("older previous version, after the swap") << "previous";
    QTest::newRow("staged tree, after a failed swap") << "failedSwap";
}

// A program tree holds thousands of files, and on a disk busy with other writes even one removal
// waits for the journal: the trees go on the thread pool while the window goes on, and they do go.
void TestReleaseApply::bigTreesGoOffTheGuiThread()
{
    QFETCH(QString, tree);
    const QString program = m_dir.filePath(QStringLiteral("big-%1/Orvanta").arg(tree));
    writeFile(program + QStringLiteral("/Orvanta"), "old");
    const QStringList oldTree = treeListing(program);
    ReleaseApplier applier(program);
    // The leftover row needs no valid tree, only a folder to remove. The other two go on to
    // exchange and so need a staged one.
    if (tree != QLatin1String("leftover"))
        QVERIFY(applier.stage(makeArchive(QStringLiteral("good")), QStringLiteral("9.9.9")));
    // The folder that has to go in this row: the older previous version, or else the staging
    // folder.
    const QString big = tree == QLatin1String("previous") ? applier.previousDir() : applier.stagingDir();
    fillFolder(big + QStringLiteral("/lib"), 20000);
    if (tree == QLatin1String("failedSwap"))
        QVERIFY(QDir(program).removeRecursively()); // nothing to swap with

    // Started only now, so that making 20000 files and staging on this thread do not count as a
    // held GUI thread.
    orvanta::test::GuiHeartbeat heartbeat;
    heartbeat.start();
    if (tree == QLatin1String("leftover"))
        applier.removeLeftoverStaging();
    else
        QCOMPARE(applier.exchange(), tree == QLatin1String("previous"));
    // Waiting here runs the event loop, which lets the heartbeat go on during the removal. The old
    // tree has no lib folder, so in the previous row f0 stays gone once that tree has taken the
    // place of the older one.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(big + QStringLiteral("/lib/f0")), 60000);
    heartbeat.stop();
    if (tree == QLatin1String("previous"))
        QTRY_COMPARE(treeListing(applier.previousDir()), oldTree);
    QTRY_VERIFY(!QFileInfo::exists(applier.stagingDir()));
    // Only the previous row swaps, so only that one records a restart.
    QCOMPARE(ReleaseApplier::takeRecordedRestart(),
        tree == QLatin1String("previous") ? program + QStringLiteral("/Orvanta") : QString());
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

// A removal of the staging folder still waiting for the pool when an installation stages anew
// leaves the new tree alone: the staging cleared the folder itself.
void TestReleaseApply::queuedRemovalSparesALaterStaging()
{
    const QString program = m_dir.filePath(QStringLiteral("spared/Orvanta"));
    writeFile(program + QStringLiteral("/Orvanta"), "old");
    ReleaseApplier applier(program);
    // Marks the old staging folder: it must be gone after the staging, while the pool has not yet
    // removed anything.
    writeFile(applier.stagingDir() + QStringLiteral("/left"), "left by a crash");

    // The pool's one thread held, so the removal waits until the staging is done.
    HeldPool pool;
    QVERIFY(pool.idle());
    applier.removeLeftoverStaging();
    const bool staged = applier.stage(makeArchive(QStringLiteral("good")), QStringLiteral("9.9.9"));
    // Both results are kept and checked after the release, so a failed staging does not end the
    // test while the thread is still held.
    const bool poolDone = pool.releaseAndWait(30000);
    QVERIFY(staged && poolDone);

    QVERIFY(!QFileInfo::exists(applier.stagingDir() + QStringLiteral("/left")));
    // By now the queued removal has had its turn, so VERSION is there only if it left the new tree
    // alone.
    QCOMPARE(readFile(applier.stagingDir() + QStringLiteral("/VERSION")), QByteArray("9.9.9\n"));
    QVERIFY(applier.exchange());
    QCOMPARE(readFile(program + QStringLiteral("/VERSION")), QByteArray("9.9.9\n"));
    QCOMPARE(ReleaseApplier::takeRecordedRestart(), program + QStringLiteral("/Orvanta"));
    // Waited for, since previousDir need not be in place yet when exchange returns.
    QTRY_VERIFY(QFileInfo::exists(applier.previousDir() + QStringLiteral("/Orvanta")));
}

QTEST_GUILESS_MAIN(TestReleaseApply)
#include "tst_ReleaseApply.moc"
