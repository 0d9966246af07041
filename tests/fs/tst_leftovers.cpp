// Sweeps that touch only what the program made: marked work folders judged as they are deleted,
// and the leftovers of writes and removals cut short, found at the next start.

#include "fs/FolderMark.h"
#include "fs/Leftovers.h"
#include "fs/SafeRemove.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvanta::fs;

namespace
{

bool touch(const QString& path, qint64 ageMs = 0)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    if (ageMs == 0)
        return true;
    const time_t when = time_t(QDateTime::currentDateTime().addMSecs(-ageMs).toSecsSinceEpoch());
    const struct timespec times[2] = { { when, 0 }, { when, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A folder a killed job left: its files and the mark, no longer held.
bool makeDeadFolder(const QString& path, int files = 3)
{
    if (!QDir().mkpath(path) || !touch(path + QLatin1Char('/') + folderMarkName()))
        return false;
    for (int i = 0; i < files; ++i) {
        if (!touch(path + QStringLiteral("/f%1").arg(i)))
            return false;
    }
    return true;
}

} // namespace

class TestLeftovers : public QObject
{
    Q_OBJECT
private slots:
    void markedFoldersOnlyGoWhenNobodyHoldsThem();
    void linkAtAMarkedNameIsNeverFollowed();
    void names_data();
    void names();
    void deadWritesAndCutShortRemovalsAreFinished();
    void liveWritesAndThisRunsRemovalsStay();
    void startSweepLeavesThisRunsOwnWrites();
    void workFolderRemovalsCutShortAreFinished();
    void treeThatCannotGoKeepsItsPurgingName();
};

void TestLeftovers::markedFoldersOnlyGoWhenNobodyHoldsThem()
{
    QTemporaryDir root;
    const QString dead = root.filePath("job-dead");
    const QString live = root.filePath("job-live");
    const QString foreign = root.filePath("job-foreign");
    QVERIFY(makeDeadFolder(dead));
    FolderMark held;
    QString reason;
    QVERIFY2(makeMarkedFolder(live, &held, &reason), qPrintable(reason));
    QVERIFY(touch(live + "/work"));
    QVERIFY(QDir().mkpath(foreign + "/inner")); // someone else's: no mark
    QCOMPARE(QFileInfo(live).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const MarkedSweep sweep = sweepMarkedFolders(root.path(), "job-");
    QCOMPARE(sweep.removed, 1);
    QCOMPARE(sweep.inUse, 1);
    QCOMPARE(sweep.notOurs, 1);
    QVERIFY(!QFileInfo::exists(dead));
    QVERIFY(QFileInfo::exists(live + "/work"));
    QVERIFY(QFileInfo::exists(foreign + "/inner"));

    // Once its job lets go, the folder is the sweep's.
    held.release();
    QCOMPARE(removeMarkedFolder(live, root.path()).outcome, MarkedRemoval::Outcome::Removed);
    QVERIFY(!QFileInfo::exists(live));
    QCOMPARE(removeMarkedFolder(live, root.path()).outcome, MarkedRemoval::Outcome::Absent);
}

void TestLeftovers::linkAtAMarkedNameIsNeverFollowed()
{
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    QVERIFY(makeDeadFolder(elsewhere.filePath("target")));
    QVERIFY(QFile::link(elsewhere.filePath("target"), root.filePath("job-link")));
    QCOMPARE(removeMarkedFolder(root.filePath("job-link"), root.path()).outcome, MarkedRemoval::Outcome::NotOurs);
    const MarkedSweep sweep = sweepMarkedFolders(root.path(), "job-");
    QCOMPARE(sweep.removed, 0);
    QVERIFY(QFileInfo::exists(elsewhere.filePath("target/f0")));
    QVERIFY(QFileInfo::exists(elsewhere.filePath("target/") + folderMarkName()));
}

void TestLeftovers::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("temporary");
    QTest::addColumn<bool>("purging");
    QTest::newRow("writer temporary") << ".tutorial.json.tmp-3f9a0c11d2e4b5a6" << true << false;
    QTest::newRow("short random part") << ".x.tmp-a" << true << false;
    QTest::newRow("not hidden") << "x.tmp-a1" << false << false;
    QTest::newRow("not hex") << ".x.tmp-zz" << false << false;
    QTest::newRow("a user's file") << ".notes.tmp" << false << false;
    QTest::newRow("purging tree") << ".purging_tut_abc_1765000000000" << false << true;
    QTest::newRow("purging without time") << ".purging_tut_abc" << false << false;
}

void TestLeftovers::names()
{
    QFETCH(QString, name);
    QTEST(isWriterTemporaryName(name), "temporary");
    QTEST(isPurgingName(name), "purging");
}

// A writer killed mid-write and a tree removal cut short, each in a folder the program writes
// in: the next start's sweep removes the one and finishes the other.
void TestLeftovers::deadWritesAndCutShortRemovalsAreFinished()
{
    QTemporaryDir data;
    const qint64 earlier = QDateTime::currentMSecsSinceEpoch() - 60000;
    QVERIFY(QDir().mkpath(data.filePath("styles/mine")));
    const QString temp = data.filePath("styles/mine/.profile.json.tmp-9c1e55aa01f3b277");
    QVERIFY(touch(temp, 10000));
    QVERIFY(touch(data.filePath("styles/mine/profile.json"), 10000));
    const QString tree = data.filePath(QStringLiteral(".purging_tut_old_%1").arg(earlier));
    QVERIFY(QDir().mkpath(tree + "/voice"));
    for (int i = 0; i < 1000; ++i)
        QVERIFY(touch(tree + QStringLiteral("/voice/%1.wav").arg(i)));

    const LeftoverSweep sweep
        = sweepLeftovers({ { data.path(), 2, QDateTime::currentDateTime() } }, QDateTime::currentMSecsSinceEpoch());
    QVERIFY2(sweep.failures.isEmpty(), qPrintable(sweep.failures.join('\n')));
    QCOMPARE(sweep.temporaries, 1);
    QCOMPARE(sweep.trees, 1);
    QVERIFY(!QFileInfo::exists(temp));
    QVERIFY(!QFileInfo::exists(tree));
    QVERIFY(QFileInfo::exists(data.filePath("styles/mine/profile.json")));
}

void TestLeftovers::liveWritesAndThisRunsRemovalsStay()
{
    QTemporaryDir place;
    const QDateTime start = QDateTime::currentDateTime();
    // A write still going (younger than the cut-off), one below the depth looked at, a folder and a
    // link with a writer's name, and a tree this run is removing right now.
    const QString young = place.filePath(".a.json.tmp-1f");
    QVERIFY(touch(young));
    QVERIFY(QDir().mkpath(place.filePath("one/two")));
    const QString deep = place.filePath("one/two/.b.json.tmp-2f");
    QVERIFY(touch(deep, 10000));
    QVERIFY(QDir().mkpath(place.filePath(".c.json.tmp-3f")));
    QTemporaryDir elsewhere;
    QVERIFY(touch(elsewhere.filePath("kept"), 10000));
    QVERIFY(QFile::link(elsewhere.filePath("kept"), place.filePath(".d.json.tmp-4f")));
    const QString current = place.filePath(QStringLiteral(".purging_x_%1").arg(start.toMSecsSinceEpoch() + 5));
    QVERIFY(QDir().mkpath(current));
    // A marked work folder is its own sweep's to judge, whatever it holds.
    QVERIFY(QDir().mkpath(place.filePath(".compose-cmp_1")));
    const QString inJob = place.filePath(".compose-cmp_1/.seg.tmp-5f");
    QVERIFY(touch(inJob, 10000));

    const LeftoverSweep sweep = sweepLeftovers({ { place.path(), 1, start.addSecs(-5) } }, start.toMSecsSinceEpoch());
    QCOMPARE(sweep.temporaries, 0);
    QCOMPARE(sweep.trees, 0);
    for (const QString& path : { young, deep, place.filePath(".c.json.tmp-3f"), place.filePath(".d.json.tmp-4f"),
             elsewhere.filePath("kept"), current, inJob })
        QVERIFY2(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), qPrintable(path));
}

// The start-up sweep runs beside this run's own first writes in the data folder (the settings,
// the thumbnails' mark): a temporary written since the process began is a live write, whatever
// the clock says when the sweep gets to it; one from before is an earlier run's dead write.
void TestLeftovers::startSweepLeavesThisRunsOwnWrites()
{
    QTemporaryDir data;
    const QString dead = data.filePath(".config.ini.tmp-5e1f00c2a9b3d417");
    QVERIFY(touch(dead, 2 * 3600 * 1000));
    const QString live = data.filePath("thumbnails/.drawn-as-shown.tmp-77aa01");
    QVERIFY(QDir().mkpath(data.filePath("thumbnails")));
    QVERIFY(touch(live));
    QTest::qWait(20); // the sweep's clock moves on past the live write's time

    const auto lines = std::make_shared<QStringList>();
    sweepLeftoversAtStart(data.path(), QString(), [lines](const QString& line, bool) {
        QMetaObject::invokeMethod(qApp, [lines, line] { *lines << line; }, Qt::QueuedConnection);
    });
    QTRY_COMPARE_WITH_TIMEOUT(lines->size(), 1, 30000);
    QCOMPARE(lines->first(), QStringLiteral("启动清扫：删掉 1 个写到一半的临时文件，删完 0 个上次没删完的目录"));
    QVERIFY(!QFileInfo::exists(dead));
    QVERIFY(QFileInfo::exists(live));
}

void TestLeftovers::workFolderRemovalsCutShortAreFinished()
{
    QTemporaryDir place;
    const qint64 before = processStartMs() - 1000;
    const QString earlier = place.filePath(QStringLiteral(".purging_job-a_%1").arg(before));
    const QString thisRun = place.filePath(QStringLiteral(".purging_job-b_%1").arg(processStartMs() + 1));
    const QString otherName = place.filePath(QStringLiteral(".purging_other_%1").arg(before));
    for (const QString& tree : { earlier, thisRun, otherName })
        QVERIFY(QDir().mkpath(tree + "/inner") && touch(tree + "/inner/f"));
    QStringList failures;
    QCOMPARE(finishPurgingTrees(place.path(), "job-", &failures), 1);
    QVERIFY(failures.isEmpty());
    QVERIFY(!QFileInfo::exists(earlier));
    QVERIFY(QFileInfo::exists(thisRun + "/inner/f"));
    QVERIFY(QFileInfo::exists(otherName + "/inner/f"));
}

// What cannot be deleted stays where it is, under the purging name the next start looks for, and
// the message names that path.
void TestLeftovers::treeThatCannotGoKeepsItsPurgingName()
{
    QTemporaryDir place;
    const QString tree = place.filePath(QStringLiteral(".purging_tut_x_%1").arg(processStartMs() - 1000));
    QVERIFY(QDir().mkpath(tree + "/voice"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(touch(tree + QStringLiteral("/voice/%1.wav").arg(i)));
    SafeRemoveHooks hooks;
    hooks.inPlace = true;
    hooks.unlinkAt = [](int dirFd, const char* name, int flags) {
        if (QByteArray(name) == "1.wav") {
            errno = EBUSY;
            return -1;
        }
        return ::unlinkat(dirFd, name, flags);
    };
    const SafeRemoveResult removed = removeTreeNoFollow(tree, place.path(), hooks);
    QVERIFY(!removed.ok);
    QVERIFY(QFileInfo::exists(tree + "/voice/1.wav"));
    QVERIFY2(removed.message.contains(tree + "/voice/1.wav"), qPrintable(removed.message));
    QCOMPARE(QDir(place.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QFileInfo(tree).fileName() });
}

QTEST_GUILESS_MAIN(TestLeftovers)
#include "tst_leftovers.moc"
