// Writes the user asks for while another program holds the database (a backup, a sync tool),
// through the real window: 移到回收站, 还原 and 彻底删除 on 作品库, 收藏 on 高级剪辑 and 导入视频.
// Each says plainly what is not done yet and why, is kept and stored once the other program lets
// go, says so, and counts as work the quit asks about meanwhile. A file imported before is said
// to be one; a refusal that is no lock is said as such.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "support/DatabaseHolder.h"
#include "support/MediaFixture.h"
#include "ui/kit/PageNotice.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/WorkCard.h"
#include "ui/main/MainWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace {

// One column of one row read straight from the file, as another program would.
QString busyColumn(const QString& column, int id)
{
    // Reads over the manager's own disk connection, which can still read while the tests' holder
    // keeps writes out.
    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    // The column name is pasted into the SQL because a placeholder cannot stand for an identifier,
    // so callers pass fixed column names.
    if (!query.exec(QStringLiteral("SELECT %1 FROM recordings WHERE id = %2").arg(column).arg(id)))
        return QStringLiteral("<error>");
    return query.next() ? query.value(0).toString() : QStringLiteral("<none>");
}

// Checked with startsWith after a subject, as in 「第一课」还没有移到回收站：, so the message may go on after
// these words.
const QString kHeldWords = QStringLiteral("作品库暂时写不进去（可能正被其他程序占用）。程序会自动再试");

} // namespace

// Qt Test runs the private slots in declaration order, so initTestCase opens the one database that
// the three tests share. Each test works on its own title or file and builds its own window.
class TestBusyWrites : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void trashRestoreAndPurgeWaitForTheLock();
    void favouriteWaitsForTheLock();
    void importWaitsForTheLockAndKnowsAnEarlierImport();

private:
    int storeWork(const QString& title);
    QString dbPath() const { return Singleton<database::DatabaseManager>::instance().databasePath(); }

    QTemporaryDir m_dir;
};

void TestBusyWrites::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The load comes before setValue, so the setting is changed on the configuration in the
    // temporary directory.
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/closeToTray"), false);
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("busy.db")));
}

// Stores a row of 30 seconds (30000 ms) without creating the mp4 it names. Returns the new id, or
// 0 if the store fails, which is why callers check id > 0.
int TestBusyWrites::storeWork(const QString& title)
{
    database::Recording row;
    row.filePath = m_dir.filePath(title + QStringLiteral(".mp4"));
    row.fileName = title + QStringLiteral(".mp4");
    row.title = title;
    row.durationMs = 30000;
    return row.store() ? row.id : 0;
}

// Takes one work through three writes in turn, each begun under a fresh lock. The steps depend on
// each other: the restore needs the row trashed by the first, and the purge needs it trashed
// again.
void TestBusyWrites::trashRestoreAndPurgeWaitForTheLock()
{
    const int id = storeWork(QStringLiteral("第一课"));
    QVERIFY(id > 0);
    MainWindow window;
    // An empty function replaces the quit, so the window cannot end the test process.
    window.quitProgram = [] {};
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* library = window.findChild<LibraryView*>(QStringLiteral("libraryView"));
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    QVERIFY(library && stack);
    stack->setCurrentWidget(library);
    library->reload();
    // The card must exist before it is dereferenced below, and the page must have finished its
    // pending slices.
    QTRY_VERIFY(library->cardFor(id) && !library->slicesPending());
    QSignalSpy said(library, &LibraryView::statusMessage);
    // Gives the text of the newest status message, or an empty string while none has been sent.
    const auto lastSaid = [&said] { return said.isEmpty() ? QString() : said.last().first().toString(); };

    // 移到回收站 from the card while the other program holds the database.
    auto holder = std::make_unique<test::DatabaseHolder>(dbPath());
    QVERIFY(holder->hold());
    auto* trash = library->cardFor(id)->findChild<QPushButton*>(QStringLiteral("workTrash"));
    QVERIFY(trash);
    trash->click();
    // No event loop runs between the click and this check, so the refusal has to be announced
    // within the click itself. The title stands between U+2068 and U+2069, the Unicode directional
    // isolates, which the expected text must include.
    QVERIFY2(lastSaid().startsWith(QStringLiteral("「\u2068第一课\u2069」还没有移到回收站：") + kHeldWords), qPrintable(lastSaid()));
    QCOMPARE(busyColumn(QStringLiteral("is_deleted"), id), QStringLiteral("0"));
    QVERIFY2(window.unsavedWork().contains(QStringLiteral("把「\u2068第一课\u2069」移到回收站")),
        qPrintable(window.unsavedWork().join(QLatin1Char('|'))));
    holder->release();
    // The wait keeps the event loop turning, which lets the window's retry run; 15 seconds leaves
    // room for it.
    QTRY_COMPARE_WITH_TIMEOUT(busyColumn(QStringLiteral("is_deleted"), id), QStringLiteral("1"), 15000);
    QTRY_COMPARE(lastSaid(), QStringLiteral("「\u2068第一课\u2069」已移到回收站"));
    // Checked without a wait: once success is announced, the work must already be off the list.
    QVERIFY(window.unsavedWork().isEmpty());

    // 还原 from the trash page.
    library->showTrash(true);
    QPushButton* restore = nullptr;
    // The lookup is repeated on every poll because the button may not exist yet; the id in its
    // object name picks this work's row.
    QTRY_VERIFY((restore = library->findChild<QPushButton*>(QStringLiteral("trashRestore_%1").arg(id))) && restore->isVisible());
    // The new holder is built before the old one is destroyed, which works because the old one has
    // already released its lock.
    holder = std::make_unique<test::DatabaseHolder>(dbPath());
    QVERIFY(holder->hold());
    restore->click();
    QVERIFY2(lastSaid().startsWith(QStringLiteral("「\u2068第一课\u2069」还没有还原：") + kHeldWords), qPrintable(lastSaid()));
    holder->release();
    QTRY_COMPARE_WITH_TIMEOUT(busyColumn(QStringLiteral("is_deleted"), id), QStringLiteral("0"), 15000);
    QTRY_COMPARE(lastSaid(), QStringLiteral("「\u2068第一课\u2069」已还原到作品库"));

    // 彻底删除, the video file kept.
    QVERIFY(services::library::trashWork(id));
    // Answers the confirmation at once, so no dialog has to be operated.
    library->confirmPurge = [](const QString&, std::function<void(bool)> confirmed) { confirmed(false); };
    library->reload();
    QPushButton* purge = nullptr;
    QTRY_VERIFY((purge = library->findChild<QPushButton*>(QStringLiteral("trashPurge_%1").arg(id))) && purge->isVisible());
    holder = std::make_unique<test::DatabaseHolder>(dbPath());
    QVERIFY(holder->hold());
    purge->click();
    QVERIFY2(lastSaid().startsWith(QStringLiteral("「\u2068第一课\u2069」还没有彻底删除：") + kHeldWords), qPrintable(lastSaid()));
    // Reading the id back shows that the row still exists while the lock stands.
    QCOMPARE(busyColumn(QStringLiteral("id"), id), QString::number(id));
    holder->release();
    QTRY_COMPARE_WITH_TIMEOUT(busyColumn(QStringLiteral("id"), id), QStringLiteral("<none>"), 15000);
    QTRY_COMPARE(lastSaid(), QStringLiteral("已彻底删除"));
}

void TestBusyWrites::favouriteWaitsForTheLock()
{
    const int id = storeWork(QStringLiteral("第二课"));
    QVERIFY(id > 0);
    MainWindow window;
    window.quitProgram = [] {};
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(id, false, RecordingDetailView::Tab::Cut);
    RecordingDetailView* detail = window.recordingDetail();
    auto* star = window.findChild<QPushButton*>(QStringLiteral("recordingDetailFavoriteButton"));
    QVERIFY(detail && star);
    QTRY_VERIFY(star->isVisible());
    test::DatabaseHolder holder(dbPath());
    QVERIFY(holder.hold());
    star->click();
    // The star shows the choice; the page says it is not stored yet, and why.
    QCOMPARE(star->toolTip(), QStringLiteral("取消收藏"));
    PageNotice* notice = detail->notice();
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->title(), QStringLiteral("还没有收藏"));
    QVERIFY2(notice->text().contains(QStringLiteral("暂时写不进去（可能正被其他程序占用）")), qPrintable(notice->text()));
    // The star already offers 取消收藏 while the file still holds 0, so screen and disk differ until
    // the retry succeeds.
    QCOMPARE(busyColumn(QStringLiteral("is_favorite"), id), QStringLiteral("0"));
    QVERIFY2(window.unsavedWork().contains(QStringLiteral("收藏「\u2068第二课\u2069」")),
        qPrintable(window.unsavedWork().join(QLatin1Char('|'))));
    holder.release();
    QTRY_COMPARE_WITH_TIMEOUT(busyColumn(QStringLiteral("is_favorite"), id), QStringLiteral("1"), 15000);
    QTRY_COMPARE(notice->title(), QStringLiteral("收藏已保存"));
    // The stored result must not flip the star back.
    QCOMPARE(star->toolTip(), QStringLiteral("取消收藏"));
}

void TestBusyWrites::importWaitsForTheLockAndKnowsAnEarlierImport()
{
    QTemporaryDir media;
    const QString clip = media.filePath(QStringLiteral("Held.mp4"));
    QString error;
    // Generates a real two-second clip, 50 frames at 25 per second, for the import to read.
    QVERIFY2(test::makeMedia({ "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-pix_fmt", "yuv420p" },
                 clip, &error),
        qPrintable(error));
    MainWindow window;
    window.quitProgram = [] {};
    window.show();
    QStringList warnings;
    // Warnings are collected as "title|text", so one comparison covers both parts.
    window.showWarning = [&](const QString& title, const QString& text) { warnings << title + QLatin1Char('|') + text; };
    window.chooseImportFile = [&](std::function<void(const QString&)> chosen) { chosen(clip); };
    // Counts rows by path; a failed query gives -1, which matches neither the 0 nor the 1 expected
    // below.
    const auto rowsOfClip = [&clip] {
        QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM recordings WHERE file_path = ?"));
        query.addBindValue(clip);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    };

    test::DatabaseHolder holder(dbPath());
    QVERIFY(holder.hold());
    window.onImportVideo();
    QTRY_COMPARE_WITH_TIMEOUT(warnings.size(), 1, 30000);
    // Never imported: said as a held library, not as an earlier import.
    QCOMPARE(warnings.first(), QStringLiteral("还没有导入|「\u2068Held.mp4\u2069」还没有加入作品库：作品库暂时写不进去（正被其他程序占用）。"
                                              "程序会自动再试，加入后状态栏会告诉你。"));
    QCOMPARE(rowsOfClip(), 0);
    QVERIFY(window.unsavedWork().contains(QStringLiteral("导入「\u2068Held.mp4\u2069」")));
    holder.release();
    QTRY_COMPARE_WITH_TIMEOUT(rowsOfClip(), 1, 15000);
    auto* note = window.findChild<QLabel*>(QStringLiteral("statusNoteLabel"));
    QVERIFY(note);
    QTRY_COMPARE(note->text(), QStringLiteral("「\u2068Held.mp4\u2069」已导入作品库"));
    QVERIFY(window.unsavedWork().isEmpty());

    // The same file again: an earlier import, said as such, nothing stored twice.
    warnings.clear();
    // No lock is held now, so the warning can only concern the earlier import. The list was
    // cleared first because the old entry would satisfy the wait for size 1 at once.
    window.onImportVideo();
    QTRY_COMPARE_WITH_TIMEOUT(warnings.size(), 1, 30000);
    QCOMPARE(warnings.first(), QStringLiteral("没有导入|「\u2068Held.mp4\u2069」已经在作品库里（也可能在回收站里），没有再导入一次。"));
    QCOMPARE(rowsOfClip(), 1);
}

QTEST_MAIN(TestBusyWrites)
#include "tst_busy_writes.moc"
