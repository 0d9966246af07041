// The works library page on a real database file under a private X server: its texts and
// counts, the grid's columns, cards built in slices, thumbnails from disk and from the real
// thumbnail service, the trash with undo, purge into a private system trash and emptying, and
// the cards' texts and clicks.
#include "database/DatabaseTestSupport.h"

#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "library/ThumbnailService.h"
#include "library/WorksCatalog.h"
#include "support/AccessibleToggle.h"
#include "support/LibraryFixture.h"
#include "support/MediaFixture.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/library/BeatChip.h"
#include "ui/library/CardGridLayout.h"
#include "ui/library/LibraryView.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/WorkCard.h"

#include <QApplication>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::services::library;
using database::Recording;

namespace
{

constexpr qint64 kMiB = 1048576;

QString sqlite(const QString& dbPath, const QString& sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), { dbPath, sql });
    if (!process.waitForFinished(30000))
        return QStringLiteral("sqlite3 did not finish");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// One turn of a real event loop, which deletes what was handed to deleteLater from here.
void spinEventLoop()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

// A shown library page on the current database.
struct Page {
    Page()
    {
        view->resize(1240, 860);
        view->show();
    }
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        return view->findChild<T*>(name);
    }
    QString text(const QString& name) const
    {
        if (auto* label = child<QLabel>(name))
            return label->text();
        if (auto* button = child<QPushButton>(name))
            return button->text();
        return QStringLiteral("no widget %1").arg(name);
    }
    bool shown(const QString& name) const { return child(name) && child(name)->isVisibleTo(view.get()); }
    // Reloads and waits for the works, which the page reads on a worker thread.
    bool reload() const
    {
        QSignalSpy counts(view.get(), &LibraryView::countsChanged);
        view->reload();
        return counts.wait(30000);
    }
    // Waits until a reload that the page started itself has arrived and its cards are built.
    bool settled() const { return QTest::qWaitFor([this] { return !view->slicesPending(); }, 30000); }
    // Cards of the pool that are not on their way out.
    QList<WorkCard*> liveCards() const
    {
        QList<WorkCard*> cards;
        for (const int id : view->visibleWorkIds()) {
            if (WorkCard* card = view->cardFor(id))
                cards.append(card);
        }
        return cards;
    }

    std::unique_ptr<LibraryView> view = std::make_unique<LibraryView>();
};

} // namespace

class TestLibraryView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void textsCountsAndEmptyStates();
    void columnFormula_data();
    void columnFormula();
    void everyColumnGetsTheSameWidth_data();
    void everyColumnGetsTheSameWidth();
    void gridPlacesWhatChanged();
    void cardsAreBuiltInSlices();
    void thumbnailsFromDiskAndFromTheService();
    void trashUndoAndPurgeIntoThePrivateTrash();
    void purgeAnswers();
    void outsideTitlesStayPlainInTheTrash();
    void failuresShowInTheToast_data();
    void failuresShowInTheToast();
    void emptyingTheTrashPurgesOnlyTheListedWorks();
    void emptyingTheTrashNamesWhatStayed();
    void cardTexts();
    void cardClicksAndActions();

private:
    int addWork(const QString& title, const QString& path, qint64 bytes, bool createFile,
        const QString& captureMode = QStringLiteral("fullscreen"));
    QString dbPath() const { return m_dir.filePath(m_dbName); }

    test::TestEnv m_env;
    QTemporaryDir m_dir;
    QString m_dbName;
};

void TestLibraryView::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
}

void TestLibraryView::init()
{
    m_dbName = QStringLiteral("%1-%2.db").arg(QTest::currentTestFunction(), QTest::currentDataTag()).remove(' ');
    QVERIFY(test::openFreshDatabase(m_dir, m_dbName));
}

int TestLibraryView::addWork(const QString& title, const QString& path, qint64 bytes, bool createFile,
    const QString& captureMode)
{
    if (createFile) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
            return 0;
    }
    Recording row;
    row.filePath = path;
    row.fileName = QFileInfo(path).fileName();
    row.fileSize = bytes;
    row.durationMs = 65000;
    row.title = title;
    row.captureMode = captureMode;
    return row.store() ? row.id : 0;
}

void TestLibraryView::textsCountsAndEmptyStates()
{
    {
        Page empty;
        QVERIFY(empty.reload());
        QCOMPARE(empty.text("libraryEmptyText"), QString("还没有作品，录一段或让 AI 客户端做一条教程"));
        QVERIFY(!empty.shown("libraryClearSearch"));
        QVERIFY(!empty.shown("libraryScroll"));
        QCOMPARE(empty.text("libraryTrashButton"), QString("回收站"));
    }

    const QString videos = m_dir.filePath("texts");
    for (const char* title : { "Alpha demo", "Beta", "Gamma clip" })
        QVERIFY(addWork(title, videos + "/" + title + ".mp4", kMiB, true) > 0);
    Page page;
    QSignalSpy counts(page.view.get(), &LibraryView::countsChanged);
    QVERIFY(page.reload());
    QCOMPARE(page.text("libraryFilterAll"), QString("全部 3"));
    QCOMPARE(page.text("libraryFilterTutorial"), QString("教程成片 0"));
    QCOMPARE(page.text("libraryFilterRecording"), QString("普通录制 3"));
    QCOMPARE(page.text("librarySummary"), QString("3 个 · 3 MB"));
    QCOMPARE(counts.takeLast(), QVariantList({ 3, 3, 0 }));

    page.view->setSearchText("clip");
    QCOMPARE(page.child<QLineEdit>("librarySearch")->text(), QString("clip"));
    QCOMPARE(page.text("librarySummary"), QString("1 / 3 个"));
    QCOMPARE(counts.size(), 1); // once, through the box's change handler
    QCOMPARE(counts.takeLast(), QVariantList({ 1, 3, 0 }));
    QCOMPARE(page.liveCards().size(), 1);
    QCOMPARE(page.text("libraryFilterAll"), QString("全部 3")); // the tabs ignore the search

    page.view->setSearchText("zzz");
    QCOMPARE(page.text("libraryEmptyText"), QString("没有匹配的作品"));
    QVERIFY(page.shown("libraryClearSearch"));
    QVERIFY(!page.shown("libraryScroll"));
    QTest::mouseClick(page.child<QPushButton>("libraryClearSearch"), Qt::LeftButton);
    QCOMPARE(page.child<QLineEdit>("librarySearch")->text(), QString());
    QCOMPARE(page.view->visibleWorkIds().size(), 3);

    // Blanks match everything; a kind without works has its own text and no clear button.
    page.view->setSearchText("   ");
    QCOMPARE(page.text("librarySummary"), QString("3 个 · 3 MB"));
    QTest::mouseClick(page.child<QPushButton>("libraryFilterTutorial"), Qt::LeftButton);
    QCOMPARE(page.text("libraryEmptyText"), QString("这一类还没有作品"));
    QVERIFY(!page.shown("libraryClearSearch"));
    QCOMPARE(page.text("librarySummary"), QString("0 / 3 个"));
    // A screen reader's toggle chooses as a click does, and cannot leave no kind chosen.
    auto* recordings = page.child<QPushButton>("libraryFilterRecording");
    QVERIFY(orvanta::test::toggleAccessibly(recordings));
    QVERIFY(recordings->isChecked());
    QVERIFY(!page.child<QPushButton>("libraryFilterTutorial")->isChecked());
    QCOMPARE(page.view->visibleWorkIds().size(), 3);
    QVERIFY(orvanta::test::toggleAccessibly(recordings));
    QVERIFY(recordings->isChecked());
    QCOMPARE(page.view->visibleWorkIds().size(), 3);
    page.view->setFilter(WorkFilter(7));
    QVERIFY(page.child<QPushButton>("libraryFilterAll")->isChecked());
    QCOMPARE(page.view->visibleWorkIds().size(), 3);
}

void TestLibraryView::columnFormula_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    const int table[][2] = { { 0, 1 }, { 511, 1 }, { 512, 2 }, { 775, 2 }, { 776, 3 }, { 2095, 7 }, { 2096, 8 },
        { 2359, 8 }, { 2360, 9 } };
    for (const auto& row : table)
        QTest::addRow("%d px", row[0]) << row[0] << row[1];
}

void TestLibraryView::columnFormula()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(LibraryView::columnsForWidth(width), columns);
}

void TestLibraryView::everyColumnGetsTheSameWidth_data()
{
    QTest::addColumn<int>("viewport");
    QTest::addColumn<int>("columns");
    // The toolbar keeps the page's viewport at 776 px or more.
    for (const auto& row : { std::pair { 776, 3 }, { 1039, 3 }, { 1040, 4 }, { 2096, 8 }, { 2360, 9 } })
        QTest::addRow("%d px", row.first) << row.first << row.second;
}

// The viewports of the issue, on a real page: the count, and every column as wide as the first
// (a ninth column used to get no stretch and stayed narrow).
void TestLibraryView::everyColumnGetsTheSameWidth()
{
    QFETCH(int, viewport);
    QFETCH(int, columns);
    for (int i = 0; i < 12; ++i)
        QVERIFY(addWork(QStringLiteral("W%1").arg(i), m_dir.filePath(QStringLiteral("cols/w%1.mp4").arg(i)), kMiB, false));
    Page page;
    page.child<QScrollArea>("libraryScroll")->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QVERIFY(page.reload());
    const QWidget* port = page.child<QScrollArea>("libraryScroll")->viewport();
    page.view->resize(viewport + 48, 900);
    QTRY_COMPARE(port->width(), viewport);
    QCOMPARE(page.view->columnCount(), columns);
    QTRY_VERIFY(!page.view->slicesPending());
    const QList<WorkCard*> cards = page.liveCards();
    QCOMPARE(cards.size(), 12);
    QTRY_VERIFY(cards.first()->width() > 0);
    for (int c = 0; c < columns; ++c) {
        QVERIFY2(qAbs(cards.at(c)->width() - cards.first()->width()) <= 1,
            qPrintable(QStringLiteral("column %1: %2 px, column 0: %3 px").arg(c).arg(cards.at(c)->width()).arg(cards.first()->width())));
        QCOMPARE(cards.at(c)->y(), cards.first()->y());
    }
    if (columns < 12)
        QVERIFY(cards.at(columns)->y() > cards.first()->y());
}

void TestLibraryView::gridPlacesWhatChanged()
{
    QWidget host;
    auto* grid = new CardGridLayout(&host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(16);
    grid->setColumns(3);
    const auto cell = [&host](int w, int h) {
        auto* widget = new QWidget(&host);
        widget->setMinimumSize(w, h);
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true); // as the cards: the page is never shown here
        widget->setSizePolicy(policy);
        return widget;
    };
    QList<QWidget*> cells;
    for (int i = 0; i < 7; ++i)
        cells.append(cell(100, i == 5 ? 80 : 50)); // one taller item sets every row's height
    for (QWidget* widget : cells)
        grid->addWidget(widget);
    QCOMPARE(grid->minimumSize(), QSize(3 * 100 + 2 * 16, 3 * 80 + 2 * 16));
    const QRect area(0, 0, 333, 400);
    grid->setGeometry(area);
    // 333 - 32 = 301 px for three columns: the first is a pixel wider.
    QCOMPARE(cells.at(0)->geometry(), QRect(0, 0, 101, 80));
    QCOMPARE(cells.at(4)->geometry(), QRect(117, 96, 100, 80));
    QCOMPARE(cells.at(6)->geometry(), QRect(0, 192, 101, 80));

    // A new item in the same rectangle is placed alone; the others are not visited.
    cells.at(0)->move(5, 5);
    cells.append(cell(100, 50));
    grid->addWidget(cells.last());
    grid->setGeometry(area);
    QCOMPARE(cells.at(0)->pos(), QPoint(5, 5));
    QCOMPARE(cells.at(7)->geometry(), QRect(117, 192, 100, 80));
    // A new width, column count or a taller item places everything again.
    grid->setGeometry(QRect(0, 0, 332, 400));
    QCOMPARE(cells.at(0)->geometry(), QRect(0, 0, 100, 80));
    grid->setColumns(2);
    grid->setGeometry(QRect(0, 0, 332, 400));
    QCOMPARE(cells.at(2)->geometry(), QRect(0, 96, 158, 80));
    cells.append(cell(100, 120));
    grid->addWidget(cells.last());
    grid->setGeometry(QRect(0, 0, 332, 400));
    QCOMPARE(cells.at(2)->geometry(), QRect(0, 136, 158, 120));
    QCOMPARE(grid->count(), 9);
}

void TestLibraryView::cardsAreBuiltInSlices()
{
    QString error;
    QVERIFY2(test::seedRecordingsWithThumbnails(m_dir.filePath("slices"), 200, &error), qPrintable(error));
    Page page;
    // The first slice is there when the works arrive, before the first paint; the rest follows in
    // later turns.
    int first = -1;
    const QMetaObject::Connection arrived = QObject::connect(
        page.view.get(), &LibraryView::countsChanged, [&page, &first] { first = int(page.liveCards().size()); });
    QVERIFY(page.reload());
    QObject::disconnect(arrived);
    QVERIFY2(first >= 1 && first <= LibraryView::kCardsPerSlice, qPrintable(QString::number(first)));
    QVERIFY(page.view->slicesPending());
    QTRY_VERIFY(!page.view->slicesPending());
    QCOMPARE(page.liveCards().size(), 200);

    // A reload while slices are pending drops them: the new pool ends with one card per work.
    QVERIFY(page.reload());
    QVERIFY(page.view->slicesPending());
    QVERIFY(page.reload());
    QTRY_VERIFY(!page.view->slicesPending());
    // Cards of an emptied pool are deleted through the event loop, a slice per turn.
    QTRY_COMPARE((spinEventLoop(), page.child<QWidget>("libraryGridHost")->findChildren<WorkCard*>().size()), 200);
    QCOMPARE(page.child<QLayout>("libraryGrid")->count(), 200);

    // A search while slices are pending restarts them on the new result.
    QVERIFY(page.reload());
    page.view->setSearchText("录制 19");
    QTRY_VERIFY(!page.view->slicesPending());
    QCOMPARE(page.view->visibleWorkIds().size(), 11); // 19 and 190 … 199
    QCOMPARE(page.child<QLayout>("libraryGrid")->count(), 11);
}

void TestLibraryView::thumbnailsFromDiskAndFromTheService()
{
    // A thumbnail file on disk: decoded at card size, not at its own 960 × 540.
    QString error;
    QVERIFY2(test::seedRecordingsWithThumbnails(m_dir.filePath("thumbs"), 1, &error), qPrintable(error));
    // A real video without a thumbnail: the service makes one.
    const QString video = m_dir.filePath("thumbs/real.mp4");
    QVERIFY2(test::makeMedia({ "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=5", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=5", "-pix_fmt", "yuv420p", "-shortest" },
                 video, &error),
        qPrintable(error));
    const int real = addWork("real", video, QFileInfo(video).size(), false);
    services::history::ThumbnailService service;
    Page page;
    page.view->setThumbnailService(&service);
    QSignalSpy ready(&service, &services::history::ThumbnailService::thumbnailReady);
    QVERIFY(page.reload() && page.settled()); // every card built: they come in slices
    const QList<int> ids = page.view->visibleWorkIds();
    QCOMPARE(ids.size(), 2);
    const int seeded = ids.at(0) == real ? ids.at(1) : ids.at(0);
    WorkThumb* seededThumb = page.view->cardFor(seeded)->thumb;
    QTRY_VERIFY(!seededThumb->picture.isNull());
    QVERIFY2(seededThumb->picture.width() < 960 && seededThumb->picture.height() >= 140,
        qPrintable(QStringLiteral("%1 × %2").arg(seededThumb->picture.width()).arg(seededThumb->picture.height())));

    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 30000);
    QTRY_VERIFY(!page.view->cardFor(real)->thumb->picture.isNull());
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT thumbnail_path FROM recordings WHERE id=%1").arg(real)),
        services::history::ThumbnailService::thumbnailPathFor(real));

    // New cards take the picture from the cache; nothing is requested again.
    QVERIFY(page.reload() && page.settled()); // every card built: they come in slices
    QVERIFY(!page.view->cardFor(real)->thumb->picture.isNull());
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 1);

    // Trashed and restored, the card reads the service's picture from disk again.
    page.view->moveToTrash(real);
    QVERIFY(page.settled());
    QTest::mouseClick(page.child<QPushButton>("libraryToastUndo"), Qt::LeftButton);
    QVERIFY(page.settled());
    QVERIFY(page.view->cardFor(real));
    QTRY_VERIFY(!page.view->cardFor(real)->thumb->picture.isNull());
    QCOMPARE(ready.size(), 1);
}

void TestLibraryView::trashUndoAndPurgeIntoThePrivateTrash()
{
    const QString videos = m_env.root() + "/videos";
    const int keep = addWork("Keep", videos + "/keep.mp4", kMiB, true);
    const int id = addWork("Gone", videos + "/gone.mp4", kMiB, true);
    const QString thumb = services::history::ThumbnailService::thumbnailPathFor(id);
    const QString poster = services::history::ThumbnailService::posterPathFor(id, 500, 960);
    for (const QString& path : { thumb, poster }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Page page;
    QSignalSpy status(page.view.get(), &LibraryView::statusMessage);
    QVERIFY(page.reload() && page.settled()); // every card built: they come in slices
    QTest::mouseClick(page.view->cardFor(id)->findChild<QPushButton*>("workTrash"), Qt::LeftButton);
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT is_deleted FROM recordings WHERE id=%1").arg(id)), QString("1"));
    QCOMPARE(status.takeLast().first().toString(), QString("已移到回收站"));
    QVERIFY(page.settled());
    QVERIFY(page.shown("libraryToast"));
    QCOMPARE(page.text("libraryToastText"), QString("已移到回收站"));
    QVERIFY(page.shown("libraryToastUndo"));
    QCOMPARE(page.text("libraryToastUndo"), QString("撤销"));
    QCOMPARE(page.text("libraryTrashButton"), QString("回收站 1"));
    QCOMPARE(page.view->visibleWorkIds(), QList<int>({ keep }));

    QTest::mouseClick(page.child<QPushButton>("libraryToastUndo"), Qt::LeftButton);
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT is_deleted FROM recordings WHERE id=%1").arg(id)), QString("0"));
    QCOMPARE(status.takeLast().first().toString(), QString("已还原到作品库"));
    QVERIFY(page.settled());
    // The toast says so, with nothing left to undo.
    QCOMPARE(page.text("libraryToastText"), QString("已还原到作品库"));
    QVERIFY(!page.shown("libraryToastUndo"));
    QCOMPARE(page.text("libraryTrashButton"), QString("回收站"));

    // The toast stays for 6000 ms, then the undo is gone.
    page.view->moveToTrash(id);
    QTest::qWait(5000);
    QVERIFY(page.shown("libraryToast"));
    QTRY_VERIFY_WITH_TIMEOUT(!page.shown("libraryToast"), 5000);

    page.view->confirmPurge = [](const QString& title, const std::function<void(bool)>& confirmed) {
        if (title == QStringLiteral("\u2068Gone\u2069"))
            confirmed(true);
    };
    page.view->showTrash(true);
    QVERIFY(page.view->isShowingTrash());
    QCOMPARE(page.text("trashTitle"), QString("回收站 · 1 个"));
    QTest::mouseClick(page.child<QPushButton>(QStringLiteral("trashPurge_%1").arg(id)), Qt::LeftButton);
    QCOMPARE(status.takeLast().first().toString(), QString("已彻底删除，视频文件已移到系统回收站"));
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT COUNT(*) FROM recordings WHERE id=%1").arg(id)), QString("0"));
    const QString trash = m_env.dataHome() + "/Trash";
    QVERIFY(QFile::exists(trash + "/files/gone.mp4"));
    QVERIFY(QFile::exists(trash + "/info/gone.mp4.trashinfo"));
    QVERIFY(!QFile::exists(videos + "/gone.mp4"));
    QVERIFY(!QFile::exists(thumb));
    QVERIFY(!QFile::exists(poster));
    QVERIFY(page.settled());
    QCOMPARE(page.text("trashTitle"), QString("回收站"));
    QVERIFY(page.shown("trashEmpty"));
    QVERIFY(!page.child<QPushButton>("trashEmptyButton")->isEnabled());
    QTest::mouseClick(page.child<QPushButton>("trashBackButton"), Qt::LeftButton);
    QVERIFY(!page.view->isShowingTrash());
}

void TestLibraryView::purgeAnswers()
{
    const QString videos = m_env.root() + "/answers";
    const int id = addWork("Stays", videos + "/stays.mp4", kMiB, true);
    QVERIFY(trashWork(id));
    Page page;
    QSignalSpy status(page.view.get(), &LibraryView::statusMessage);
    int asked = 0;
    page.view->confirmPurge = [&asked](const QString&, const std::function<void(bool)>&) { ++asked; };
    QVERIFY(page.reload());
    page.view->showTrash(true);
    QTest::mouseClick(page.child<QPushButton>(QStringLiteral("trashPurge_%1").arg(id)), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(status.size(), 0);
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT is_deleted FROM recordings WHERE id=%1").arg(id)), QString("1"));

    // The row goes even when the file cannot go to the system trash; the message names it.
    page.view->confirmPurge = [](const QString&, const std::function<void(bool)>& confirmed) { confirmed(true); };
    page.view->moveFileToSystemTrash = [](const QString&) { return false; };
    QTest::mouseClick(page.child<QPushButton>(QStringLiteral("trashPurge_%1").arg(id)), Qt::LeftButton);
    QCOMPARE(status.takeLast().first().toString(),
        QStringLiteral("已彻底删除；视频文件删除失败，仍在 %1").arg(QDir::toNativeSeparators(videos + "/stays.mp4")));
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT COUNT(*) FROM recordings WHERE id=%1").arg(id)), QString("0"));
    QVERIFY(QFile::exists(videos + "/stays.mp4"));
}

// An imported file's name may carry a right-to-left override: in the trash's row, the buttons'
// accessible names and the purge question it stays plain and set apart, and the program's words
// after it read the right way round.
void TestLibraryView::outsideTitlesStayPlainInTheTrash()
{
    const QString title = QStringLiteral("\u202Ecod.exe\u200B\n2");
    const int id = addWork(title, m_dir.filePath("outside/rlo.mp4"), kMiB, true);
    QVERIFY(trashWork(id));
    Page page;
    QVERIFY(page.reload());
    page.view->showTrash(true);
    const QString plain = QStringLiteral("cod.exe 2");
    QLabel* cell = nullptr;
    for (QWidget* row : page.view->findChildren<QWidget*>(QStringLiteral("trashRow"))) {
        if (row->property("workId").toInt() == id)
            cell = row->findChild<QLabel*>(QStringLiteral("trashCell0"));
    }
    QVERIFY(cell);
    QCOMPARE(cell->text(), plain);
    auto* purge = page.child<QPushButton>(QStringLiteral("trashPurge_%1").arg(id));
    QCOMPARE(page.child<QPushButton>(QStringLiteral("trashRestore_%1").arg(id))->accessibleName(), "还原 " + plain);
    QCOMPARE(purge->accessibleName(), "彻底删除 " + plain);

    // The real question, as the page asks it.
    QTest::mouseClick(purge, Qt::LeftButton);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = page.view->findChild<QMessageBox*>()) && box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("从作品库彻底移除「\u2068%1\u2069」？打点和字幕记录一并清除，不能撤销。").arg(plain));
    box->reject();
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT is_deleted FROM recordings WHERE id=%1").arg(id)), QString("1"));
}

void TestLibraryView::failuresShowInTheToast_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("trigger"); // made from outside: the database refuses the change
    QTest::addColumn<QString>("expected"); // %1: the video's path
    // A refusal that no wait mends (not another program's lock) is said with what was not done and why.
    QTest::newRow("trash") << "trash" << "BEFORE UPDATE" << "「\u2068Work\u2069」没有移到回收站：作品库没有接受这次写入，不是因为被其他程序占用：可能数据库文件只读、已损坏，或磁盘已满。";
    QTest::newRow("restore") << "restore" << "BEFORE UPDATE" << "「\u2068Work\u2069」没有还原：作品库没有接受这次写入，不是因为被其他程序占用：可能数据库文件只读、已损坏，或磁盘已满。";
    QTest::newRow("purge") << "purge" << "BEFORE DELETE" << "「\u2068Work\u2069」没有彻底删除：作品库没有接受这次写入，不是因为被其他程序占用：可能数据库文件只读、已损坏，或磁盘已满。";
    QTest::newRow("file stays") << "purge" << QString() << "已彻底删除；视频文件删除失败，仍在 %1";
    QTest::newRow("restored") << "restore" << QString() << "已还原到作品库";
}

// What became of a trash action shows in the toast, with nothing to undo: a refusal, a file
// that stayed, and a restore.
void TestLibraryView::failuresShowInTheToast()
{
    QFETCH(QString, action);
    QFETCH(QString, trigger);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QStringLiteral("failures/%1.mp4").arg(QTest::currentDataTag()));
    const int id = addWork("Work", path, kMiB, true);
    if (action != QLatin1String("trash"))
        QVERIFY(trashWork(id));
    if (!trigger.isEmpty()) {
        QCOMPARE(sqlite(dbPath(), QStringLiteral("CREATE TRIGGER refuse %1 ON recordings BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                      .arg(trigger)),
            QString());
    }
    Page page;
    page.view->confirmPurge = [](const QString&, const std::function<void(bool)>& confirmed) { confirmed(true); };
    page.view->moveFileToSystemTrash = [](const QString&) { return false; };
    QVERIFY(page.reload() && page.settled());
    if (action == QLatin1String("trash")) {
        page.view->moveToTrash(id);
    } else {
        page.view->showTrash(true);
        QTest::mouseClick(page.child<QPushButton>(QStringLiteral("trash%1_%2").arg(action == QLatin1String("restore") ? "Restore" : "Purge").arg(id)),
            Qt::LeftButton);
    }
    QVERIFY(page.shown("libraryToast"));
    QCOMPARE(page.text("libraryToastText"), expected.arg(QDir::toNativeSeparators(path)));
    QVERIFY(!page.shown("libraryToastUndo"));
}

// The question counts the listed works, so exactly those are purged: a tutorial's step take in
// the trash, hidden from the list, stays for the tutorial trash to bring back.
void TestLibraryView::emptyingTheTrashPurgesOnlyTheListedWorks()
{
    const int listed = addWork("Listed", m_dir.filePath("empty/listed.mp4"), kMiB, false);
    const int take = addWork("", m_dir.filePath("rec/tutorials/tut_1/takes/s1_t1.mp4"), kMiB, false);
    QVERIFY(trashWork(listed));
    QVERIFY(trashWork(take));
    Page page;
    QSignalSpy status(page.view.get(), &LibraryView::statusMessage);
    QString question;
    page.view->confirm = [&question](const QString& title, const QString& text, const std::function<void()>& confirmed) {
        question = title + "|" + text;
        confirmed();
    };
    QVERIFY(page.reload());
    page.view->showTrash(true);
    QCOMPARE(page.text("trashTitle"), QString("回收站 · 1 个"));
    QTest::mouseClick(page.child<QPushButton>("trashEmptyButton"), Qt::LeftButton);
    QCOMPARE(question, QString("清空回收站|从作品库彻底移除回收站里的 1 个作品？视频文件会留在磁盘上，打点和字幕记录一并清除。"));
    QCOMPARE(status.takeLast().first().toString(), QString("已清空回收站 · 1 个"));
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT COUNT(*) FROM recordings WHERE id=%1").arg(listed)), QString("0"));
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT is_deleted FROM recordings WHERE id=%1").arg(take)), QString("1"));

    // Answered No: nothing goes.
    page.view->setShowTakes(true);
    QVERIFY(page.settled());
    QCOMPARE(page.text("trashTitle"), QString("回收站 · 1 个"));
    page.view->confirm = [](const QString&, const QString&, const std::function<void()>&) {};
    QTest::mouseClick(page.child<QPushButton>("trashEmptyButton"), Qt::LeftButton);
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT COUNT(*) FROM recordings")), QString("1"));
}

// Emptying the trash with one purge refused says how many went and names the work that stayed,
// its title as written.
void TestLibraryView::emptyingTheTrashNamesWhatStayed()
{
    const int gone = addWork("Gone", m_dir.filePath("partial/gone.mp4"), kMiB, false);
    const int kept = addWork("<b>Kept</b>", m_dir.filePath("partial/kept.mp4"), kMiB, false);
    QVERIFY(trashWork(gone));
    QVERIFY(trashWork(kept));
    QCOMPARE(sqlite(dbPath(),
                 QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON recordings WHEN OLD.id = %1 "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                     .arg(kept)),
        QString());
    Page page;
    QSignalSpy status(page.view.get(), &LibraryView::statusMessage);
    page.view->confirm = [](const QString&, const QString&, const std::function<void()>& confirmed) { confirmed(); };
    QVERIFY(page.reload());
    page.view->showTrash(true);
    QTest::mouseClick(page.child<QPushButton>("trashEmptyButton"), Qt::LeftButton);
    const QString expected = QStringLiteral("已删除 1 个，1 个没有删除：「\u2068<b>Kept</b>\u2069」。作品库没有接受这次写入，不是因为被其他程序占用：可能数据库文件只读、已损坏，或磁盘已满。");
    QCOMPARE(status.takeLast().first().toString(), expected);
    QVERIFY(page.shown("libraryToast"));
    QCOMPARE(page.text("libraryToastText"), expected);
    QVERIFY(page.settled());
    QCOMPARE(page.text("trashTitle"), QString("回收站 · 1 个"));
    QCOMPARE(sqlite(dbPath(), QStringLiteral("SELECT COUNT(*) FROM recordings")), QString("1"));
}

void TestLibraryView::cardTexts()
{
    LibraryView view;
    WorkItem tutorial;
    tutorial.id = 7;
    tutorial.title = QString::fromUtf8("<b>Intro</b>\u202e & \u200bmore\n");
    tutorial.source = WorkSource::TutorialVideo;
    tutorial.stepCount = 4;
    tutorial.narrationMs = 83000;
    tutorial.retakeSteps = { 2, 5 };
    tutorial.fileExists = true;
    tutorial.fileSizeBytes = 3 * kMiB;
    tutorial.createdAt = QDateTime::currentDateTime();
    WorkCard card(tutorial, true, &view, nullptr);
    auto* chip = card.findChild<BeatChip*>("workStepsChip");
    QVERIFY(chip);
    QCOMPARE(chip->count, 4);
    QCOMPARE(chip->label, QString("步 · 配音 01:23"));
    QCOMPARE(card.findChild<QLabel*>("workRedoTag")->text(), QString("第 2、5 步需重录"));
    QCOMPARE(card.findChild<QLabel*>("workNewBadge")->text(), QString("新"));
    const QString meta = card.findChild<QLabel*>("workMeta")->text();
    QVERIFY2(meta.startsWith("教程成片 · 今天 ") && meta.endsWith(" · 3 MB"), qPrintable(meta));
    // Titles come from outside: plain text of one line, without the marks that reorder or hide
    // text, escaped in the tooltip.
    auto* title = card.findChild<QLabel*>("workTitle");
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(static_cast<libraryui::ElidedLabel*>(title)->fullText, QString("<b>Intro</b> & more"));
    QVERIFY2(title->toolTip().contains("&lt;b&gt;Intro&lt;/b&gt; &amp; more"), qPrintable(title->toolTip()));
    QCOMPARE(card.thumb->durationText, QString("00:00"));

    WorkItem bare;
    bare.id = 8;
    bare.title = "Bare";
    bare.source = WorkSource::ManualRecording;
    bare.durationMs = 3725000;
    WorkCard none(bare, false, &view, nullptr);
    QCOMPARE(none.findChild<QLabel*>("workNoMarksTag")->text(), QString("未打点"));
    QVERIFY(!none.findChild<QLabel*>("workNewBadge"));
    const QString bareMeta = none.findChild<QLabel*>("workMeta")->text();
    QVERIFY2(bareMeta.endsWith(" · 文件不在了") && !bareMeta.contains("KB"), qPrintable(bareMeta));
    QCOMPARE(none.thumb->durationText, QString("1:02:05"));

    bare.markCount = 3;
    WorkCard marked(bare, false, &view, nullptr);
    QCOMPARE(marked.findChild<BeatChip*>("workSegmentsChip")->count, 4);
    QCOMPARE(marked.findChild<BeatChip*>("workSegmentsChip")->label, QString("段"));
    QVERIFY(!marked.findChild<QLabel*>("workNoMarksTag"));
}

void TestLibraryView::cardClicksAndActions()
{
    const QString path = m_dir.filePath("clicks/one.mp4");
    const int id = addWork("One", path, kMiB, true);
    Page page;
    QStringList copied;
    QStringList revealed;
    page.view->copyToClipboard = [&copied](const QString& text) { copied.append(text); };
    page.view->revealPath = [&revealed](const QString& p) { revealed.append(p); };
    QSignalSpy review(page.view.get(), &LibraryView::reviewRequested);
    QSignalSpy status(page.view.get(), &LibraryView::statusMessage);
    QVERIFY(page.reload() && page.settled()); // every card built: they come in slices
    WorkCard* card = page.view->cardFor(id);
    QVERIFY(QTest::qWaitForWindowExposed(page.view.get()));
    const QPoint centre = card->thumb->rect().center();

    QTest::mouseClick(card->thumb, Qt::LeftButton, {}, centre);
    QCOMPARE(review.takeFirst(), QVariantList({ id, true }));
    QTest::mouseClick(card->thumb, Qt::LeftButton, {}, centre - QPoint(30, 0));
    QCOMPARE(review.takeFirst(), QVariantList({ id, false }));
    QTest::mouseClick(card->thumb, Qt::RightButton, {}, centre);
    // A point of the card's body, in the card's own coordinates.
    auto* meta = card->findChild<QLabel*>("workMeta");
    QTest::mouseClick(card, Qt::LeftButton, {}, meta->mapTo(card, meta->rect().center()));
    QCOMPARE(review.takeFirst(), QVariantList({ id, false }));
    QCOMPARE(review.size(), 0); // the right click asked for nothing
    QTest::mouseClick(card->findChild<QPushButton*>("workReview"), Qt::LeftButton);
    QCOMPARE(review.takeFirst(), QVariantList({ id, false }));

    QTest::mouseClick(card->findChild<QPushButton*>("workCopyPath"), Qt::LeftButton);
    QCOMPARE(copied, QStringList { QDir::toNativeSeparators(path) });
    QCOMPARE(status.takeLast().first().toString(), QString("已复制路径，可粘给 AI 客户端"));
    QTest::mouseClick(card->findChild<QPushButton*>("workOpenFolder"), Qt::LeftButton);
    QCOMPARE(revealed, QStringList { path });
    QCOMPARE(status.takeLast().first().toString(), QString("已打开所在文件夹"));
    QCOMPARE(review.size(), 0); // the buttons take their own clicks
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestLibraryView)

#include "tst_library_view.moc"
