// The program's end while another program holds the database (a backup, a sync tool), through
// the real window: on 高级剪辑 a verdict (留), a new title and a tag, none of which the database
// takes. 关闭 (no tray, so the program ends), the tray's 退出 and a log-out each ask, naming all
// three; a second quit while the question is up shows the same question again and loses nothing;
// 保存 keeps the program running while the lock holds and quits once all three are stored;
// 放弃 drops them, naming them in the log; a signal stores what it can within its deadline.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/CutDecision.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "support/DatabaseHolder.h"
#include "support/LogCapture.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/OrvantaTray.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;
using database::CutDecision;

namespace {

constexpr qint64 kQuitWorkMs = 60000;

// Three cuts, all accepted (剪), with kept spans between them.
QList<CutDecision::Item> quitPlan()
{
    QList<CutDecision::Item> items;
    qint64 at = 0;
    for (int i = 0; i < 3; ++i) {
        const qint64 start = 5000 + i * 15000;
        items.append({ 0, QStringLiteral("keep"), at, start, QStringLiteral("正文"), 1.0, true });
        items.append({ 0, QStringLiteral("cut"), start, start + 2000, QStringLiteral("silence"), 0.9, true });
        at = start + 2000;
    }
    items.append({ 0, QStringLiteral("keep"), at, kQuitWorkMs, QStringLiteral("正文"), 1.0, true });
    for (int i = 0; i < items.size(); ++i)
        items[i].seq = i;
    return items;
}

QString quitVerdicts(int recordingId)
{
    QString verdicts;
    for (const CutDecision& d : CutDecision::findByRecording(recordingId)) {
        if (d.decisionType == QLatin1String("cut"))
            verdicts += d.accepted ? QLatin1Char('1') : QLatin1Char('0');
    }
    return verdicts;
}

// The visible boxes of the window with `name`.
int shownBoxes(const MainWindow& window, const QString& name)
{
    int shown = 0;
    for (const QMessageBox* box : window.findChildren<QMessageBox*>(name)) {
        if (box->isVisible())
            ++shown;
    }
    return shown;
}

const QString kNewTitle = QStringLiteral("Git 安装（终版）");
const QString kTag = QStringLiteral("教程");

} // namespace

class TestQuitWaiting : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void saveWaitsForTheLockThenQuits_data();
    void saveWaitsForTheLockThenQuits();
    void discardDropsAndSaysWhat();
    void secondQuitWhileSavingKeepsTheAnswer();
    void signalStoresWithinItsDeadline_data();
    void signalStoresWithinItsDeadline();

private:
    // The window on 高级剪辑 of the work, with 留, a new title and a tag given while the database
    // is held; false (with a failure) when a step did not take.
    void makeWaitingWork(MainWindow& window);
    QString dbPath() const { return Singleton<database::DatabaseManager>::instance().databasePath(); }

    QTemporaryDir m_dir;
    int m_recording = 0;
    std::unique_ptr<test::DatabaseHolder> m_holder;
    std::unique_ptr<test::LogCapture> m_log;
};

void TestQuitWaiting::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    // Closing ends the program, as it does where no tray shows the icon.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/closeToTray"), false);
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("quit.db")));
    database::Recording row;
    row.filePath = m_dir.filePath(QStringLiteral("git.mp4"));
    row.fileName = QStringLiteral("git.mp4");
    row.title = QStringLiteral("Git 安装");
    row.durationMs = kQuitWorkMs;
    QVERIFY(row.store());
    m_recording = row.id;
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("quit.log")));
}

// Every case starts from the stored work: all cuts 剪, its first title, no tags.
void TestQuitWaiting::init()
{
    QCOMPARE(CutDecision::replaceForRecording(m_recording, quitPlan()), 7);
    std::optional<database::Recording> row = database::Recording::findById(m_recording);
    QVERIFY(row);
    row->title = QStringLiteral("Git 安装");
    row->tags.clear();
    QVERIFY(row->store());
    m_log->mark();
}

void TestQuitWaiting::cleanup()
{
    m_holder.reset();
}

void TestQuitWaiting::makeWaitingWork(MainWindow& window)
{
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(m_recording, false, RecordingDetailView::Tab::Cut);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible() && list->count() == 3);
    QPushButton* keep = nullptr;
    QTRY_VERIFY((keep = list->itemWidget(list->item(0)) ? list->itemWidget(list->item(0))->findChild<QPushButton*>(
                     QStringLiteral("cutDecisionKeepButton")) : nullptr));

    m_holder = std::make_unique<test::DatabaseHolder>(dbPath());
    QVERIFY(m_holder->hold());

    // 留 on the first cut.
    QTest::mouseClick(keep, Qt::LeftButton);
    QTRY_COMPARE(list->item(0)->checkState(), Qt::Unchecked);
    // A new title: the title opens its editor, Return stores it.
    auto* titleView = window.findChild<QWidget*>(QStringLiteral("recordingDetailTitleView"));
    auto* titleEdit = window.findChild<QLineEdit*>(QStringLiteral("recordingDetailTitleInline"));
    QVERIFY(titleView && titleEdit);
    QTest::mouseClick(titleView, Qt::LeftButton);
    QTRY_VERIFY(titleEdit->isVisible());
    titleEdit->selectAll();
    titleEdit->insert(kNewTitle); // typed text that QTest cannot type key by key
    QTest::keyClick(titleEdit, Qt::Key_Return);
    QTRY_VERIFY(titleEdit->isHidden());
    // A tag.
    auto* tagInput = window.findChild<QLineEdit*>(QStringLiteral("recordingDetailTagInput"));
    QVERIFY(tagInput);
    tagInput->setFocus();
    tagInput->insert(kTag);
    QTest::keyClick(tagInput, Qt::Key_Return);

    // None of it is in the database; all of it waits, named.
    QCOMPARE(quitVerdicts(m_recording), QStringLiteral("111"));
    QCOMPARE(database::Recording::findById(m_recording)->title, QStringLiteral("Git 安装"));
    const QString waiting = window.unsavedWork().join(QLatin1Char('|'));
    QVERIFY2(waiting.contains(QStringLiteral("剪辑审核（1 个剪辑点）")), qPrintable(waiting));
    QVERIFY2(waiting.contains(QStringLiteral("标题、标签")), qPrintable(waiting));
}

void TestQuitWaiting::saveWaitsForTheLockThenQuits_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("again");
    QTest::newRow("close, then tray") << QStringLiteral("close") << QStringLiteral("tray");
    QTest::newRow("tray, then close") << QStringLiteral("tray") << QStringLiteral("close");
    QTest::newRow("logout, then tray") << QStringLiteral("logout") << QStringLiteral("tray");
    QTest::newRow("tray, then logout") << QStringLiteral("tray") << QStringLiteral("logout");
}

void TestQuitWaiting::saveWaitsForTheLockThenQuits()
{
    QFETCH(QString, road);
    QFETCH(QString, again);
    MainWindow window;
    int quits = 0;
    window.quitProgram = [&quits] { ++quits; };
    QSignalSpy closed(&window, &MainWindow::closed);
    makeWaitingWork(window);
    if (QTest::currentTestFailed())
        return;

    const auto quit = [&window](const QString& how) {
        if (how == QLatin1String("close")) {
            window.close();
        } else if (how == QLatin1String("tray")) {
            emit window.findChild<OrvantaTray*>()->quitRequested();
        } else {
            auto* manager = qGuiApp->findChild<QSessionManager*>();
            QVERIFY(manager);
            emit qGuiApp->commitDataRequest(*manager);
        }
    };
    quit(road);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<QMessageBox*>(QStringLiteral("quitUnsavedQuestion"))) && box->isVisible());
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    for (const QString& named : { QStringLiteral("「\u2068Git 安装\u2069」的剪辑审核（1 个剪辑点）"),
             QStringLiteral("的标题、标签") }) {
        QVERIFY2(box->text().contains(named), qPrintable(box->text()));
    }
    QVERIFY2(box->informativeText().contains(QStringLiteral("放弃")), qPrintable(box->informativeText()));
    QCOMPARE(quits, 0);
    QCOMPARE(closed.count(), 0);

    // A second quit while the question is up: the same question, no second box, nothing lost.
    quit(again);
    QTest::qWait(100);
    QCOMPARE(shownBoxes(window, QStringLiteral("quitUnsavedQuestion")), 1);
    QCOMPARE(window.findChild<QMessageBox*>(QStringLiteral("quitUnsavedQuestion")), box);
    QCOMPARE(quits, 0);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(window.unsavedWork().size(), 2);

    // 保存 while the lock holds: the program stays, says what waits, and tries again.
    box->button(QMessageBox::Save)->click();
    QMessageBox* saving = nullptr;
    QTRY_VERIFY((saving = window.findChild<QMessageBox*>(QStringLiteral("quitSavingNotice"))) && saving->isVisible());
    QVERIFY2(saving->text().contains(QStringLiteral("剪辑审核")) && saving->text().contains(QStringLiteral("标题、标签")),
        qPrintable(saving->text()));
    QTest::qWait(1500);
    QCOMPARE(quits, 0);
    QCOMPARE(closed.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(quitVerdicts(m_recording), QStringLiteral("111"));

    // The other program lets go: all three are stored, then the program ends, once.
    m_holder->release();
    QTRY_VERIFY_WITH_TIMEOUT(quits + closed.count() == 1, 10000);
    // A road other than 关闭 asked: the program quits (not only the window closes).
    if (road == QLatin1String("close") && again == QLatin1String("tray"))
        QCOMPARE(quits, 1);
    QCOMPARE(quitVerdicts(m_recording), QStringLiteral("011"));
    const std::optional<database::Recording> row = database::Recording::findById(m_recording);
    QCOMPARE(row->title, kNewTitle);
    QCOMPARE(row->tags, kTag);
    QVERIFY(window.unsavedWork().isEmpty());
    QCOMPARE(m_log->count(QStringLiteral("ERR"), QStringLiteral("已丢失")), 0);
    QCoreApplication::processEvents();
    QCOMPARE(quits + closed.count(), 1);
}

// 放弃 quits at once, with nothing stored, and the log names what was dropped.
void TestQuitWaiting::discardDropsAndSaysWhat()
{
    MainWindow window;
    int quits = 0;
    window.quitProgram = [&quits] { ++quits; };
    makeWaitingWork(window);
    if (QTest::currentTestFailed())
        return;
    emit window.findChild<OrvantaTray*>()->quitRequested();
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<QMessageBox*>(QStringLiteral("quitUnsavedQuestion"))) && box->isVisible());
    box->button(QMessageBox::Discard)->click();
    QTRY_COMPARE(quits, 1);
    QVERIFY(window.unsavedWork().isEmpty());
    QVERIFY(m_log->count(QStringLiteral("WRN"), QStringLiteral("退出前放弃未保存的修改")) == 1);
    const QString said = m_log->lines().filter(QStringLiteral("退出前放弃未保存的修改")).join(QLatin1Char('\n'));
    QVERIFY2(said.contains(QStringLiteral("剪辑审核")) && said.contains(QStringLiteral("标题、标签")), qPrintable(said));
    m_holder->release();
    QTest::qWait(800);
    QCOMPARE(quitVerdicts(m_recording), QStringLiteral("111"));
    QCOMPARE(database::Recording::findById(m_recording)->title, QStringLiteral("Git 安装"));
    QCOMPARE(m_log->count(QStringLiteral("ERR"), QStringLiteral("已丢失")), 0);
}

// While 保存 waits for the lock, another 退出 shows the same notice; 不退出 keeps the program and
// what waits, which is stored by itself once the lock goes.
void TestQuitWaiting::secondQuitWhileSavingKeepsTheAnswer()
{
    MainWindow window;
    int quits = 0;
    window.quitProgram = [&quits] { ++quits; };
    makeWaitingWork(window);
    if (QTest::currentTestFailed())
        return;
    auto* tray = window.findChild<OrvantaTray*>();
    emit tray->quitRequested();
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<QMessageBox*>(QStringLiteral("quitUnsavedQuestion"))) && box->isVisible());
    box->button(QMessageBox::Save)->click();
    QMessageBox* saving = nullptr;
    QTRY_VERIFY((saving = window.findChild<QMessageBox*>(QStringLiteral("quitSavingNotice"))) && saving->isVisible());
    emit tray->quitRequested();
    window.close();
    QTest::qWait(200);
    QCOMPARE(shownBoxes(window, QStringLiteral("quitSavingNotice")), 1);
    QCOMPARE(shownBoxes(window, QStringLiteral("quitUnsavedQuestion")), 0);
    QCOMPARE(quits, 0);
    auto* stay = saving->findChild<QPushButton*>(QStringLiteral("quitSavingStay"));
    QVERIFY(stay);
    stay->click();
    QTRY_VERIFY(!window.findChild<QMessageBox*>(QStringLiteral("quitSavingNotice")));
    QCOMPARE(quits, 0);
    QVERIFY(window.isVisible());
    QCOMPARE(window.unsavedWork().size(), 2);
    m_holder->release();
    QTRY_COMPARE_WITH_TIMEOUT(quitVerdicts(m_recording), QStringLiteral("011"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(database::Recording::findById(m_recording)->title, kNewTitle, 40000);
    QTRY_VERIFY(window.unsavedWork().isEmpty());
    QCOMPARE(quits, 0);
}

void TestQuitWaiting::signalStoresWithinItsDeadline_data()
{
    QTest::addColumn<bool>("letGo");
    QTest::newRow("lock goes within the deadline") << true;
    QTest::newRow("lock holds past the deadline") << false;
}

// No one to ask on a signal: an open question goes, what can be stored within the deadline is,
// and what cannot is named in the log as dropped; the program quits either way.
void TestQuitWaiting::signalStoresWithinItsDeadline()
{
    QFETCH(bool, letGo);
    MainWindow window;
    int quits = 0;
    window.quitProgram = [&quits] { ++quits; };
    window.signalStoreDeadlineMs = 3000;
    makeWaitingWork(window);
    if (QTest::currentTestFailed())
        return;
    emit window.findChild<OrvantaTray*>()->quitRequested();
    QTRY_VERIFY(window.findChild<QMessageBox*>(QStringLiteral("quitUnsavedQuestion")));
    QMetaObject::invokeMethod(&window, "requestQuit", Qt::QueuedConnection,
        Q_ARG(orvanta::MainWindow::QuitSource, MainWindow::QuitSource::Signal));
    QTRY_COMPARE(shownBoxes(window, QStringLiteral("quitUnsavedQuestion")), 0);
    QCOMPARE(quits, 0);
    if (letGo) {
        QTest::qWait(300);
        m_holder->release();
    }
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
    if (letGo) {
        QCOMPARE(quitVerdicts(m_recording), QStringLiteral("011"));
        QCOMPARE(database::Recording::findById(m_recording)->title, kNewTitle);
        QCOMPARE(m_log->count(QStringLiteral("ERR"), QStringLiteral("已丢弃")), 0);
    } else {
        const QString said = m_log->lines().filter(QStringLiteral("已丢弃")).join(QLatin1Char('\n'));
        QVERIFY2(said.contains(QStringLiteral("剪辑审核")) && said.contains(QStringLiteral("标题、标签")), qPrintable(said));
        m_holder->release();
        QTest::qWait(800);
        QCOMPARE(quitVerdicts(m_recording), QStringLiteral("111"));
    }
    QCoreApplication::processEvents();
    QCOMPARE(quits, 1);
    QCOMPARE(m_log->count(QStringLiteral("ERR"), QStringLiteral("已丢失")), 0);
}

QTEST_MAIN(TestQuitWaiting)
#include "tst_quit_waiting.moc"
