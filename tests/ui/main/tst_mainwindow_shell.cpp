/*
 * Builds a MainWindow inside the test process, drives it by emitting its pages' signals, clicking
 * widgets and sending keys, and checks what its labels, page stack and the recordings table hold
 * afterwards. Widgets are found by object name, so those names are part of what is tested. The
 * tests share one ConfigManager singleton, the process environment and one temporary folder, while
 * init() opens a new database for each run. Settings, environment variables and rows that a test
 * needs are put in place before its window is built. Warnings, questions and the file choice are
 * answered through function hooks on the window and its pages, so that no dialog waits for a hand.
 */
#include "core/ConfigManager.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "library/ThumbnailService.h"
#include "recorder/RecordingFacade.h"
#include "support/AccessibleToggle.h"
#include "support/GuiHeartbeat.h"
#include "support/LibraryFixture.h"
#include "support/LogCapture.h"
#include "support/MediaFixture.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "ui/kit/IconRail.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RecentWorks.h"
#include "ui/main/ShellWidgets.h"
#include "ui/main/VideoImport.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QComboBox>
#include <QListWidget>
#include <QTextEdit>
#include <QFileDialog>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;

namespace {

// Stores a recording row of fixed length and returns its id, or -1 when the store fails. The file
// itself is not touched, so callers may pass a path that does not exist.
int addRow(const QString& path, const QString& title)
{
    database::Recording row;
    row.filePath = path;
    row.fileName = QFileInfo(path).fileName();
    row.title = title;
    row.durationMs = 4000;
    return row.store() ? row.id : -1;
}

// Gives null when no descendant has both this type and this object name. The type matters: the
// strip's ASR entry is a push button, so asking for it as a QLabel finds nothing.
template <typename T> T* child(const QWidget& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

// Returns a marker with the name in place of a null dereference, so a failed comparison tells
// which label was not found.
QString shellLabel(const QWidget& window, const char* name)
{
    const QLabel* label = child<QLabel>(window, name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// Closes the next message box that shows and keeps its title and text.
struct BoxCatcher {
    // One entry per closed box, in the form "title|text".
    QStringList seen;
    QTimer timer;
    BoxCatcher()
    {
        // Timers go on firing inside the nested event loop of a modal dialog, so a box is closed
        // even while the code that opened it is blocked in exec().
        timer.setInterval(20);
        // The lambda writes through this, and the connection ends with the member timer, so it
        // cannot run after the struct is gone.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Other modal widgets are left open, since the cast gives null for them.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + QLatin1Char('|') + box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
};

} // namespace

// The shell of the main window built in this process: pages, titles, status strip, title bar,
// caption buttons, the content panel's mask, the video import and the home page's recent works.
class TestMainWindowShell : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order declared here, calls init() before each test and each
    // data row, and takes a test's rows from the slot of the same name ending in _data.
    void initTestCase();
    void init();
    void statusStrip_data();
    void statusStrip();
    void navigationTitlesAndChip();
    void exportOfAMissingFileWarns();
    void railLibraryFromEveryPage_data();
    void railLibraryFromEveryPage();
    void leavingTheDetailPageStopsItsPlayer_data();
    void leavingTheDetailPageStopsItsPlayer();
    void reviewPageShowsWhatTheDetailPageChanged();
    void titleBarDoubleClickAndCaptionPlacement();
    void glyphMetrics_data();
    void glyphMetrics();
    void panelMaskKeepsTopCornersSquare();
    void importStoresTheRowOnceAndFailsTheSecondTime();
    void importProbeNeverLeavesTheFile();
    void importRefusesWhatIsNotAVideo_data();
    void importRefusesWhatIsNotAVideo();
    void importTakesMkvAndTsWithTheirDurations();
    void importFilterNamesWhatTheImportTakes();
    void importedRecordRules_data();
    void importedRecordRules();
    void recentWorksSkipManyNewerTakes();
    void recentWorksFollowTheLibrary();
    void aFileCutShortShowsTheLengthItHolds();
    void tabWalksThroughTheNotesAndTypesNoTab();
    void focusOutlivesAThemeSwitchOnSettings();
    void waylandSessionShowsTheBoxAndTheWindowStillBrowses();
    void switchingPagesKeepsTheGuiResponsive();
    void storageLabelSumsThisMonth();
    void damagedSettingsAreToldAndKept();

private:
    test::TestEnv m_env;
    // Shared by the whole run: it holds the configuration, the databases and some media, so tests
    // that write real files here need names of their own.
    QTemporaryDir m_dir;
    // Numbers the database files, so that no run reopens the rows of an earlier one.
    int m_dbCount = 0;
};

// Sets up what holds for the whole run. What a test may change and the next one relies on is put
// back in init().
void TestMainWindowShell::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
    // The status strip test expects exactly this version, shown as "v1.0.0".
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // The damaged-settings test points the same singleton at another file and has to load this
    // path again at its end.
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    // A session type inherited from the desktop would change what the window offers, as the
    // Wayland test shows by setting it on purpose.
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
}

// Runs before each data row as well as each test. The counter is raised first, so the first run
// gets db-1.db, the second db-2.db, and ids and paths stored by one row do not reach the next.
void TestMainWindowShell::init()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db-%1.db").arg(++m_dbCount)));
    auto& config = Singleton<ConfigManager>::instance();
    // The status strip rows leave this setting and the variable below in different states, and
    // both outlive a window, so they are reset here.
    config.setValue(QStringLiteral("privacy/localOnlyMode"), false);
    qputenv("ORVANTA_DEV", "1");
}

// Each row pairs the environment and the setting with the ASR text and tooltip they must give.
void TestMainWindowShell::statusStrip_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<QString>("asr");
    QTest::addColumn<QString>("asrTip");
    QTest::newRow("development") << true << false << QStringLiteral("ASR 演示（开发版）")
                                 << QStringLiteral("开发版演示字幕（内容是假的）");
    QTest::newRow("installed") << false << false << QStringLiteral("ASR 未配置")
                               << QStringLiteral("未配置，去「设置」填写阿里云凭据");
    // The development flag is on here too, so this row also shows that local-only mode wins over
    // the demo captions.
    QTest::newRow("local only") << true << true << QStringLiteral("ASR 已关闭")
                                << QStringLiteral("本地优先模式已开，不上传音频");
}

void TestMainWindowShell::statusStrip()
{
    QFETCH(bool, dev);
    QFETCH(bool, localOnly);
    QFETCH(QString, asr);
    QFETCH(QString, asrTip);
    // Set before the window is built, because the labels are compared right after show(), with no
    // wait for a later change.
    dev ? qputenv("ORVANTA_DEV", "1") : qunsetenv("ORVANTA_DEV");
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("privacy/localOnlyMode"), localOnly);
    MainWindow window;
    window.show();
    QCOMPARE(window.windowTitle(), QStringLiteral("首页"));
    QCOMPARE(shellLabel(window, "appTitleName"), QStringLiteral("首页"));
    QCOMPARE(shellLabel(window, "statusStateLabel"), QStringLiteral("● 就绪"));
    // The new database has no rows, so the month's sum is zero.
    QCOMPARE(shellLabel(window, "statusStorageLabel"), QStringLiteral("本月已用 0 GB"));
    QCOMPARE(child<QPushButton>(window, "statusAsrLabel")->text(), asr);
    QCOMPARE(child<QPushButton>(window, "statusAsrLabel")->toolTip(), asrTip);
    QCOMPARE(shellLabel(window, "statusVersionLabel"), QStringLiteral("v1.0.0"));
    // Outside a development run the badge must not exist, which is stricter than being hidden.
    QCOMPARE(child<QLabel>(window, "appDevBadge") != nullptr, dev);
    // The strip sits in the content panel, below the page stack.
    auto* strip = child<QFrame>(window, "mainStatusBar");
    QVERIFY(strip);
    QCOMPARE(strip->parentWidget()->objectName(), QStringLiteral("mainContentPanel"));
    QVERIFY(strip->y() > child<QStackedWidget>(window, "mainViewStack")->geometry().bottom());
    // QMainWindow::statusBar() creates a bar when there is none, so what can be checked is that
    // none is on screen, not that none exists.
    QVERIFY(!window.statusBar()->isVisible());
}

// Walks through the pages in one window and compares title, section and chip after each move. The
// stack's order is fixed by these checks: 0 is the library, 1 the home page where the window
// starts, 2 the settings.
void TestMainWindowShell::navigationTitlesAndChip()
{
    QTemporaryDir videos;
    // The spaces around the title are deliberate: the review page's window title below must read
    // "审片：Demo", without them.
    const int demo = addRow(videos.filePath(QStringLiteral("a.mp4")), QStringLiteral("  Demo  "));
    addRow(videos.filePath(QStringLiteral("b.mp4")), QStringLiteral("Clip one"));
    addRow(videos.filePath(QStringLiteral("c.mp4")), QStringLiteral("Third"));
    QVERIFY(demo > 0);

    MainWindow window;
    window.show();
    auto* stack = child<QStackedWidget>(window, "mainViewStack");
    auto* rail = window.findChild<IconRail*>();
    auto* library = child<LibraryView>(window, "libraryView");
    auto* review = child<ReviewView>(window, "reviewView");
    auto* detail = window.recordingDetail();
    auto* chip = child<QPushButton>(window, "mcpConnPill");
    QVERIFY(stack && rail && library && review && detail && chip);
    QCOMPARE(stack->currentIndex(), 1);
    QVERIFY(!chip->isVisible());
    QCOMPARE(chip->text(), QStringLiteral("未连接 AI 客户端"));

    // Emitting the rail's signal tests the window's answer to it; real activation of the rail's
    // buttons comes at the end of this test.
    emit rail->viewSelected(IconRail::Library);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(window.windowTitle(), QStringLiteral("作品库"));
    // The count is awaited, as it need not be there in the same turn in which the page changes.
    QTRY_COMPARE(shellLabel(window, "appTitleSection"), QStringLiteral("3 个作品"));
    QVERIFY(chip->isVisible());
    // The search ignores case: "clip" has to find "Clip one" and leave out the other two works.
    library->setSearchText(QStringLiteral("clip"));
    QTRY_COMPARE(shellLabel(window, "appTitleSection"), QStringLiteral("1 个作品"));

    emit library->reviewRequested(demo, false);
    QCOMPARE(stack->currentWidget(), review);
    QCOMPARE(window.windowTitle(), QStringLiteral("审片：Demo"));
    QCOMPARE(shellLabel(window, "appTitleName"), QStringLiteral("审片"));
    QCOMPARE(shellLabel(window, "appTitleSection"), QStringLiteral("作品库 › 审片"));
    // A review belongs to the library, so the rail keeps the library entry while another page of
    // the stack shows.
    QCOMPARE(rail->currentView(), IconRail::Library);
    QVERIFY(chip->isVisible());

    emit review->advancedCutRequested(demo);
    // Awaited, where the review page above is compared at once: the detail page may take further
    // turns of the event loop to appear.
    QTRY_COMPARE(stack->currentWidget(), detail);
    QCOMPARE(detail->currentTab(), RecordingDetailView::Tab::Cut);
    QCOMPARE(shellLabel(window, "appTitleSection"), QStringLiteral("作品库 › 审片 › 高级剪辑"));
    QCOMPARE(window.windowTitle(), QStringLiteral("高级剪辑"));

    // Back goes one step at a time, from the detail page to the review and from there to the grid,
    // not straight to the library.
    emit detail->backRequested();
    QCOMPARE(stack->currentWidget(), review);
    emit review->backRequested();
    QCOMPARE(stack->currentIndex(), 0);

    // A work that no longer exists changes nothing.
    emit library->reviewRequested(demo + 100, false);
    QCOMPARE(stack->currentIndex(), 0);

    emit rail->viewSelected(IconRail::Settings);
    QCOMPARE(stack->currentIndex(), 2);
    QCOMPARE(shellLabel(window, "appTitleSection"), QStringLiteral("所有更改即时保存"));
    QCOMPARE(stack->currentWidget()->property("contentPanelSurfaceCorners").toInt(), 5);
    // The stack is on the settings already, so the index alone would prove nothing; the group
    // compared below shows that the chip went to the MCP part.
    chip->click();
    QCOMPARE(stack->currentIndex(), 2);
    QCOMPARE(qobject_cast<SettingsView*>(stack->currentWidget())->currentGroup(), SettingsView::Group::Mcp);

    emit rail->viewSelected(IconRail::Home);
    QCOMPARE(stack->currentIndex(), 1);
    QVERIFY(!chip->isVisible());
    QVERIFY(child<QLabel>(window, "statusStateLabel")->isVisible());

    // With several clients the chip names the first and counts them all, here "claude-code" and 2.
    window.setMcpConnectedClients({ QStringLiteral("claude-code"), QStringLiteral("codex") });
    QCOMPARE(chip->text(), isolatedText(QStringLiteral("claude-code")) + QStringLiteral(" 等 2 个已连接"));
    // The placeholder name is not shown to the user; a general word for an AI client takes its
    // place.
    window.setMcpConnectedClients({ QStringLiteral("(unknown)") });
    QCOMPARE(chip->text(), isolatedText(QStringLiteral("AI 客户端")) + QStringLiteral(" 已连接"));

    // A long name with "&": the chip keeps to 240 px and its 已连接, the name cut with "…" and
    // no mnemonic, whole for readers and in the tooltip.
    const QString longName = QStringLiteral("R&D Bot-") + QString(150, QLatin1Char('x'));
    window.setMcpConnectedClients({ longName });
    // The chip is hidden on the home page, so the library is opened before its width is measured.
    emit rail->viewSelected(IconRail::Library);
    QTRY_VERIFY(chip->isVisible());
    QVERIFY(chip->width() <= 240);
    // chopped(1) drops the closing isolate mark, because in the chip the cut name goes on after
    // this beginning. The line below drops the opening mark with mid(1) for the same reason.
    QVERIFY(chip->text().startsWith(isolatedText(QStringLiteral("R&&D Bot-")).chopped(1)));
    QVERIFY(chip->text().endsWith(isolatedText(QStringLiteral("…")).mid(1) + QStringLiteral(" 已连接")));
    // A doubled "&" is drawn as one, so it is folded back before measuring. text() returns a copy,
    // so the replace leaves the chip itself as it is.
    QVERIFY(chip->fontMetrics().horizontalAdvance(chip->text().replace(QStringLiteral("&&"), QStringLiteral("&")))
        + chip->iconSize().width() <= chip->width());
    // The readers' name carries the plain "&" and the full length, unlike the visible text.
    QCOMPARE(chip->accessibleName(), isolatedText(longName) + QStringLiteral(" 已连接"));
    QVERIFY(chip->toolTip().startsWith(isolatedText(longName)));
    QVERIFY(chip->accessibleDescription().startsWith(isolatedText(longName)));

    // The rail, worked as a screen reader works it, switches the page as a click does.
    rail->setCurrentView(IconRail::Library);
    // Looked up once and used again at the end, to see that choosing the library unchecks it.
    auto* settingsItem = rail->findChild<QPushButton*>(QStringLiteral("railItemSettings"));
    QVERIFY(test::toggleAccessibly(settingsItem));
    QCOMPARE(stack->currentIndex(), 2);
    QVERIFY(test::toggleAccessibly(rail->findChild<QPushButton*>(QStringLiteral("railItemLibrary"))));
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(!settingsItem->isChecked());
}

// Five starting pages, each left in two ways, give ten rows.
void TestMainWindowShell::railLibraryFromEveryPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("accessible"); // a screen reader's action, else a click
    for (const char* page : { "首页", "设置", "审片", "高级剪辑", "回收站" }) {
        QTest::addRow("%s, action", page) << QString::fromUtf8(page) << true;
        QTest::addRow("%s, click", page) << QString::fromUtf8(page) << false;
    }
}

// 作品库 on the rail goes to the grid from every page, worked as a screen reader works it or
// clicked, also where the entry is checked already (a work's review, its detail, the trash).
void TestMainWindowShell::railLibraryFromEveryPage()
{
    QFETCH(QString, page);
    QFETCH(bool, accessible);
    // Each data row has a database of its own, so this path is new every time. No file is needed,
    // as nothing is played.
    const int id = addRow(m_dir.filePath(QStringLiteral("rail.mp4")), QStringLiteral("Rail"));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* stack = child<QStackedWidget>(window, "mainViewStack");
    auto* rail = window.findChild<IconRail*>();
    auto* library = child<LibraryView>(window, "libraryView");
    auto* review = child<ReviewView>(window, "reviewView");
    auto* detail = window.recordingDetail();
    auto* libraryItem = rail->findChild<QPushButton*>(QStringLiteral("railItemLibrary"));
    // The window starts on the home page, so it goes to the library and back first; the page is
    // then one that was returned to, not just the initial state.
    if (page == QStringLiteral("首页")) {
        libraryItem->click();
        rail->findChild<QPushButton*>(QStringLiteral("railItemHome"))->click();
        QCOMPARE(stack->currentIndex(), 1);
    } else if (page == QStringLiteral("设置")) {
        rail->findChild<QPushButton*>(QStringLiteral("railItemSettings"))->click();
        QCOMPARE(stack->currentIndex(), 2);
    } else if (page == QStringLiteral("回收站")) {
        // The trash is part of the library view, so here the stack's current widget is already the
        // library before the entry is used.
        libraryItem->click();
        library->showTrash(true);
        QVERIFY(child<QWidget>(window, "libraryTrashPage")->isVisible());
    } else {
        // Shared by the last two pages: the detail page is reached through the review page, as a
        // user reaches it.
        emit library->reviewRequested(id, false);
        QCOMPARE(stack->currentWidget(), review);
        if (page == QStringLiteral("高级剪辑")) {
            emit review->advancedCutRequested(id);
            QTRY_COMPARE(stack->currentWidget(), detail);
        }
    }
    if (accessible)
        QVERIFY(test::toggleAccessibly(libraryItem));
    else
        QTest::mouseClick(libraryItem, Qt::LeftButton);
    // For the trash row this holds from the start; there it is the hidden trash page, checked
    // next, that proves the move.
    QCOMPARE(stack->currentWidget(), library);
    QVERIFY(!child<QWidget>(window, "libraryTrashPage")->isVisible());
    QVERIFY(libraryItem->isChecked());
    QCOMPARE(rail->currentView(), IconRail::Library);
}

// Exports a row whose file was never written and expects one warning that names the path.
void TestMainWindowShell::exportOfAMissingFileWarns()
{
    const QString path = m_dir.filePath(QStringLiteral("gone.mp4"));
    const int id = addRow(path, QStringLiteral("Gone"));
    MainWindow window;
    QStringList warnings;
    // Takes the place of the warning box and keeps what it would say, so nothing modal opens.
    window.showWarning = [&](const QString& title, const QString& text) { warnings << title + QLatin1Char('|') + text; };
    auto* detail = window.recordingDetail();
    // The warning is compared straight after the signal, so it must be given within the call.
    emit detail->exportRequested(id);
    QCOMPARE(warnings,
             QStringList { QStringLiteral("导出成片|找不到原始视频文件：\n") + QDir::toNativeSeparators(path) });
    emit detail->exportRequested(id + 100); // no row: nothing
    QCOMPARE(warnings.size(), 1);
}

// The rows name three exits: the rail, the page's back button and its trash button.
void TestMainWindowShell::leavingTheDetailPageStopsItsPlayer_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("rail") << QStringLiteral("rail");
    QTest::newRow("back") << QStringLiteral("back");
    QTest::newRow("trash") << QStringLiteral("trash");
}

// However the detail page is left, its player stops; a trashed work has no review page to go
// back to, so the library shows.
void TestMainWindowShell::leavingTheDetailPageStopsItsPlayer()
{
    QFETCH(QString, way);
    // The rows share one folder, so each makes its own file, for example leave-rail.mp4.
    const QString video = m_dir.filePath(QStringLiteral("leave-%1.mp4").arg(way));
    QString error;
    // A playable file is needed here, since the test waits until the player reports that it is
    // playing.
    QVERIFY2(test::makeTalkWithPause(video, &error), qPrintable(error));
    const int id = addRow(video, QStringLiteral("Talk"));
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* stack = child<QStackedWidget>(window, "mainViewStack");
    auto* rail = window.findChild<IconRail*>();
    auto* library = child<LibraryView>(window, "libraryView");
    auto* review = child<ReviewView>(window, "reviewView");
    auto* detail = window.recordingDetail();
    // Answers yes to the page's question, so that the trash row goes through without a dialog.
    detail->askQuestion = [](const QString&, const QString&) { return true; };
    emit library->reviewRequested(id, false);
    emit review->advancedCutRequested(id);
    QTRY_COMPARE(stack->currentWidget(), detail);
    child<QPushButton>(window, "recordingDetailPlayButton")->click();
    QMediaPlayer* player = nullptr;
    // The player is looked up again on each try, because it need not exist before playback was
    // asked for; the assignment inside the condition keeps the one found for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT((player = detail->findChild<QMediaPlayer*>())
                                 && player->playbackState() == QMediaPlayer::PlayingState,
                             15000);

    if (way == QLatin1String("rail"))
        emit rail->viewSelected(IconRail::Library);
    else if (way == QLatin1String("back"))
        child<QPushButton>(window, "recordingDetailBackButton")->click();
    else
        child<QPushButton>(window, "recordingDetailTrashButton")->click();
    // Compared with no wait: the player has to be stopped by the time the page has been left.
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    // An empty source shows that the player has let go of the file too, not just halted.
    QVERIFY(player->source().isEmpty());
    // The cast gives both branches of the conditional a common type, QWidget*.
    QCOMPARE(stack->currentWidget(), way == QLatin1String("back") ? static_cast<QWidget*>(review) : library);
    // Leaving by the rail or by back must not mark the work as deleted.
    QCOMPARE(database::Recording::findById(id)->isDeleted, way == QLatin1String("trash"));
}

// A title changed on the detail page shows on the review page it goes back to.
void TestMainWindowShell::reviewPageShowsWhatTheDetailPageChanged()
{
    // The row names a file that is not there; the title can be changed all the same.
    const int id = addRow(m_dir.filePath(QStringLiteral("renamed.mp4")), QStringLiteral("Before"));
    MainWindow window;
    window.show();
    auto* stack = child<QStackedWidget>(window, "mainViewStack");
    auto* library = child<LibraryView>(window, "libraryView");
    auto* review = child<ReviewView>(window, "reviewView");
    auto* detail = window.recordingDetail();
    emit library->reviewRequested(id, false);
    QCOMPARE(shellLabel(window, "reviewTitle"), QStringLiteral("Before"));
    emit review->advancedCutRequested(id);
    QTRY_COMPARE(stack->currentWidget(), detail);
    // F2 opens the title's inline editor and Return commits it; the row is read right after, so
    // the store happens within the key press.
    QTest::keyClick(detail, Qt::Key_F2);
    auto* edit = child<QLineEdit>(window, "recordingDetailTitleInline");
    edit->setText(QStringLiteral("After"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(database::Recording::findById(id)->title, QStringLiteral("After"));
    // The review page was filled with "Before" on the way in, so going back has to load the work
    // again, both for the label and for the work it holds.
    child<QPushButton>(window, "recordingDetailBackButton")->click();
    QCOMPARE(stack->currentWidget(), review);
    QCOMPARE(shellLabel(window, "reviewTitle"), QStringLiteral("After"));
    QCOMPARE(review->work().title, QStringLiteral("After"));
}

void TestMainWindowShell::titleBarDoubleClickAndCaptionPlacement()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* group = child<QWidget>(window, "windowControlGroup");
    auto* close = child<WindowControlButton>(window, "windowCloseButton");
    auto* max = child<WindowControlButton>(window, "windowMaxButton");
    QVERIFY(group && close && max);
    // The place of the three buttons in a restored window, one pixel in from the right and top
    // edges. With a width of 1330 the group starts at 1191 and is 138 wide, so it ends at 1329.
    const auto placedRestored = [&] {
        const int w = window.centralWidget()->width();
        return group->geometry() == QRect(w - 139, 1, 138, 39) && close->cornerRadius() == 11;
    };
    // The first layout and the window manager's sizing can take several turns, so the geometry is
    // awaited.
    QTRY_VERIFY(placedRestored());
    QCOMPARE(max->toolTip(), QStringLiteral("最大化"));

    // A double-click on the MCP chip is the chip's own; on the page title it maximises.
    QTest::mouseDClick(child<QPushButton>(window, "mcpConnPill"), Qt::LeftButton);
    QVERIFY(!window.isMaximized());
    QTest::mouseDClick(child<QLabel>(window, "appTitleName"), Qt::LeftButton);
    // Maximising is carried out by the window system, which may answer later than the double-click
    // returns.
    QTRY_VERIFY(window.isMaximized());
    // Maximised, the one-pixel margin is gone: the group touches both edges and is 40 high where
    // it was 39, and the close button loses its rounding.
    QTRY_VERIFY(group->geometry() == QRect(window.centralWidget()->width() - 138, 0, 138, 40));
    QCOMPARE(close->cornerRadius(), 0.0);
    QCOMPARE(max->glyph(), int(WindowControlButton::Restore));
    QCOMPARE(max->toolTip(), QStringLiteral("还原"));
    // With no mask set the maximised window is a plain rectangle, corners included.
    QVERIFY(window.mask().isEmpty());

    // Dragging a maximised window does not move it.
    const QPoint before = window.pos();
    QWidget* bar = child<QWidget>(window, "appTitleBar");
    // The pointer moves by 100 and 40 pixels, far enough that an ordinary drag would show in the
    // position.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 20));
    QTest::mouseMove(bar, QPoint(400, 60));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(400, 60));
    QCOMPARE(window.pos(), before);

    max->click();
    QTRY_VERIFY(!window.isMaximized());
    // Glyph and placement both have to return, so a change of state that updates just one of them
    // is caught.
    QTRY_VERIFY(placedRestored());
    QCOMPARE(max->glyph(), int(WindowControlButton::Maximize));
}

// The expected boxes fit ten times the ratio brought down to an even whole number: 1.5 gives 15
// and then 14, 1.25 gives 12.5 and then 12. The pen is as wide as the ratio, and smoothing is
// expected for the two fractional ratios alone.
void TestMainWindowShell::glyphMetrics_data()
{
    QTest::addColumn<double>("dpr");
    QTest::addColumn<int>("box");
    QTest::addColumn<double>("pen");
    QTest::addColumn<bool>("antialiased");
    QTest::newRow("1.0") << 1.0 << 10 << 1.0 << false;
    QTest::newRow("1.5") << 1.5 << 14 << 1.5 << true;
    QTest::newRow("2.0") << 2.0 << 20 << 2.0 << false;
    QTest::newRow("1.25") << 1.25 << 12 << 1.25 << true;
}

void TestMainWindowShell::glyphMetrics()
{
    QFETCH(double, dpr);
    QFETCH(int, box);
    QFETCH(double, pen);
    QFETCH(bool, antialiased);
    // A static function of the ratio, so no window and no screen of that scale are needed.
    const WindowControlButton::GlyphMetrics m = WindowControlButton::metricsFor(dpr);
    QCOMPARE(m.box, box);
    QCOMPARE(m.pen, pen);
    QCOMPARE(m.antialiased, antialiased);
}

// Reads the alpha of single pixels: 255 is kept, 0 is cut away. In a 200 by 100 image the last
// pixel is (199, 99).
void TestMainWindowShell::panelMaskKeepsTopCornersSquare()
{
    const QImage bottomOnly = ContentPanel::maskImage(QSize(200, 100), 1, false);
    QCOMPARE(qAlpha(bottomOnly.pixel(0, 0)), 255);
    QCOMPARE(qAlpha(bottomOnly.pixel(199, 0)), 255);
    QCOMPARE(qAlpha(bottomOnly.pixel(0, 99)), 0);
    QCOMPARE(qAlpha(bottomOnly.pixel(199, 99)), 0);
    QCOMPARE(qAlpha(bottomOnly.pixel(100, 50)), 255);
    // With the last argument true the top corner is cut as well, which is the difference from the
    // image above.
    const QImage all = ContentPanel::maskImage(QSize(200, 100), 0, true);
    QCOMPARE(qAlpha(all.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(all.pixel(199, 99)), 0);
}

void TestMainWindowShell::importStoresTheRowOnceAndFailsTheSecondTime()
{
    QTemporaryDir media;
    // The upper-case suffix is kept in the file name, but the row's container has to be the
    // lower-case "mov".
    const QString clip = media.filePath(QStringLiteral("Clip.MOV"));
    QString error;
    QVERIFY2(test::makeMedia({ "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=5", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mov" },
                 clip, &error),
             qPrintable(error));
    // Capturing starts before the window is built, and mark() is set before the imports whose
    // single log line is counted further down.
    test::LogCapture log(m_dir.filePath(QStringLiteral("import.log")));
    log.mark();
    MainWindow window;
    window.show();
    QStringList warnings;
    window.showWarning = [&](const QString& title, const QString& text) { warnings << title + QLatin1Char('|') + text; };
    QString answer;
    // Replaces the file dialog with an immediate reply. The answer is captured by reference, so
    // each import below takes the value set just before it, and an empty one stands for a
    // cancelled dialog.
    window.chooseImportFile = [&](std::function<void(const QString&)> chosen) { chosen(answer); };

    window.onImportVideo(); // cancelled: nothing
    // What is no file to import is refused with its reason.
    const QString fifo = media.filePath(QStringLiteral("pipe.mp4"));
    // Opening a pipe for reading blocks until someone writes to it, so the import has to refuse it
    // by its kind and not by trying to read it.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = media.filePath(QStringLiteral("dangling.mp4"));
    // A symbolic link may be made to a target that does not exist, which is what is wanted here.
    QVERIFY(QFile::link(media.filePath(QStringLiteral("gone.mp4")), dangling));
    // The three imports are started one after another without waiting for a result, so they can
    // overlap.
    for (const QString& noFile : { media.filePath(QStringLiteral("missing.mp4")), fifo, dangling }) {
        answer = noFile;
        window.onImportVideo();
    }
    QTRY_COMPARE_WITH_TIMEOUT(warnings.size(), 3, 30000);
    warnings.sort(); // the three are read side by side on the pool
    // The list is in the order sort() gives: after the common beginning 不存在 comes before 不是普通文件,
    // since 存 (U+5B58) is below 是 (U+662F), and 链 comes last.
    QCOMPARE(warnings,
        QStringList({ QStringLiteral("导入失败|读不了这个文件（不存在）。"), QStringLiteral("导入失败|读不了这个文件（不是普通文件）。"),
            QStringLiteral("导入失败|读不了这个文件（链接指向的文件不存在）。") }));
    // Emptied so that the successful import can be checked for having warned of nothing.
    warnings.clear();

    answer = clip;
    window.onImportVideo();
    QTRY_COMPARE_WITH_TIMEOUT(shellLabel(window, "statusStateLabel"), QStringLiteral("● 已导入"), 30000);
    QVERIFY(child<QLabel>(window, "statusStateLabel")->styleSheet().contains(QStringLiteral("#10B981")));
    const QList<database::Recording> rows = database::Recording::fetchRecent(10);
    // Exactly one row also shows that the cancelled and the three refused imports stored nothing.
    QCOMPARE(rows.size(), 1);
    const database::Recording& row = rows.first();
    QCOMPARE(row.filePath, clip);
    QCOMPARE(row.fileName, QStringLiteral("Clip.MOV"));
    QCOMPARE(row.captureMode, QStringLiteral("imported"));
    QCOMPARE(row.audioSource, QStringLiteral("imported"));
    QCOMPARE(row.videoEncoder, QStringLiteral("unknown"));
    QCOMPARE(row.container, QStringLiteral("mov"));
    QCOMPARE(row.title, QStringLiteral("Clip"));
    QCOMPARE(row.tags, QStringLiteral("imported"));
    QCOMPARE(row.notes, QStringLiteral("由导入视频入口添加。"));
    // The clip has 125 pictures at 25 per second, which is 5 seconds to the millisecond.
    QCOMPARE(row.durationMs, 5000);
    QCOMPARE(row.fileSize, QFileInfo(clip).size());
    QCOMPARE(log.count(QStringLiteral("INF"),
                       QStringLiteral("MainWindow: 导入视频到录制库 · id=%1 · %2").arg(row.id).arg(clip)),
             1);
    QVERIFY(warnings.isEmpty());

    // The answer is still the same clip, so this is the second import of one file.
    window.onImportVideo();
    // In the message the file name stands between U+2068 and U+2069, isolates that keep a
    // right-to-left name from reordering the sentence around it.
    QTRY_COMPARE_WITH_TIMEOUT(warnings.size(), 1, 30000);
    // Said as what it is: the file is in the library already.
    QCOMPARE(warnings.first(), QStringLiteral("没有导入|「\u2068Clip.MOV\u2069」已经在作品库里（也可能在回收站里），没有再导入一次。"));
    // The refusal must leave the first row alone and add no second one.
    QCOMPARE(database::Recording::fetchRecent(10).size(), 1);
}

void TestMainWindowShell::importProbeNeverLeavesTheFile()
{
    // A playlist named ".mp4" whose segment lies on a local server: the probe must not fetch it,
    // and what it cannot read is no video.
    QTcpServer server;
    // No port is given, so the system picks a free one; the playlist takes it from serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        // One signal can stand for several waiting connections, so the queue is emptied until it
        // returns null.
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++connections;
            s->close();
        }
    });
    QTemporaryDir media;
    const QString playlist = media.filePath(QStringLiteral("trap.mp4"));
    QFile file(playlist);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text is a valid HLS playlist with one segment, so a reader that goes by content and not
    // by suffix would want the address in it.
    file.write(QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:%1/seg.ts\n#EXT-X-ENDLIST\n")
                   .arg(server.serverPort())
                   .toUtf8());
    // Closing writes the buffered text out, so the import finds the whole playlist on disk.
    file.close();

    MainWindow window;
    window.show();
    // Settled before the heartbeat starts: the window's first paint and the pages it builds after
    // it, a turn each (the settings pages, the advanced-cut page), belong to the start-up, which
    // tst_app_startup_time bounds; this bound is the import's.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The detail and settings pages may not exist yet when the window is first exposed, so their
    // presence is awaited along with the settings' style page.
    QTRY_VERIFY(window.findChild<RecordingDetailView*>() && window.findChild<SettingsView*>()
        && window.findChild<SettingsView*>()->stylePage());
    QCoreApplication::processEvents();
    QStringList warnings;
    // Keeps the title alone; the reasons are compared in the tests that refuse other files.
    window.showWarning = [&](const QString& title, const QString&) { warnings << title; };
    window.chooseImportFile = [&](std::function<void(const QString&)> chosen) { chosen(playlist); };
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    window.onImportVideo();
    QTRY_COMPARE_WITH_TIMEOUT(warnings, QStringList { QStringLiteral("导入失败") }, 30000);
    // Stopped before the direct probe below, which runs on this thread and would otherwise be
    // measured as a stall of the window.
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
    QVERIFY(!probeImportedVideo(playlist).ok);
    // New connections are reported through the event loop, so it runs a little longer before the
    // count is taken as final.
    QTest::qWait(200);
    QCOMPARE(connections, 0);
    QVERIFY(database::Recording::fetchRecent(10).isEmpty());
}

// Each row is a file the import must refuse, with the exact reason the user reads.
void TestMainWindowShell::importRefusesWhatIsNotAVideo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("made"); // ffmpeg's arguments for the file; empty: written here
    const QString still = QStringLiteral("这是一张静态图片，不是视频。");
    // One frame of plain colour. The file's suffix picks the format, so the same arguments serve
    // for the PNG and the GIF.
    const QStringList picture { "-f", "lavfi", "-i", "color=size=64x64", "-frames:v", "1" };
    QTest::newRow("renamed text file") << "notes.mp4" << "读不出这个文件：它不是能播放的视频（可能是文本或其他格式，或已损坏）。"
                                       << QStringList();
    QTest::newRow("zero bytes") << "empty.mp4" << "文件是空的（0 字节），里面没有视频。" << QStringList();
    QTest::newRow("sound only") << "voice.m4a" << "文件里没有画面（只有声音或其他数据），不是视频。"
                                << QStringList { "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "aac" };
    QTest::newRow("song with cover art")
        << "song.mp3" << "文件里只有声音和一张封面图片（例如音乐文件），没有视频画面。"
        << QStringList { "-f", "lavfi", "-i", "sine=d=5", "-f", "lavfi", "-i", "color=size=64x64:d=1", "-map", "0:a", "-map",
               "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-frames:v", "1", "-disposition:v:0", "attached_pic" };
    QTest::newRow("png") << "still.png" << still << picture;
    QTest::newRow("one-frame gif") << "still.gif" << still << picture;
    // The added arguments force PNG data into a file named .mp4, so the reason has to come from
    // the content and not from the suffix.
    QTest::newRow("png named as a video") << "still.mp4" << still << (QStringList(picture) << "-f" << "image2" << "-c:v" << "png");
}

void TestMainWindowShell::importRefusesWhatIsNotAVideo()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QFETCH(QStringList, made);
    QTemporaryDir media;
    const QString path = media.filePath(name);
    QFile file(path);
    // Opening for writing creates the file, which is already all that the zero-byte row needs.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only the renamed text file gets content here; the files with arguments are made by ffmpeg
    // below.
    if (name.startsWith(QLatin1String("notes")))
        file.write("Shopping list\n- milk\n- bread\n");
    // Closed before ffmpeg writes to the same path.
    file.close();
    if (!made.isEmpty()) {
        QString error;
        QVERIFY2(test::makeMedia(made, path, &error), qPrintable(error));
    }
    MainWindow window;
    window.show();
    QStringList warnings;
    window.showWarning = [&](const QString& title, const QString& text) { warnings << title + QLatin1Char('|') + text; };
    window.chooseImportFile = [&](std::function<void(const QString&)> chosen) { chosen(path); };
    window.onImportVideo();
    // Comparing the whole list checks the title, the reason and that there was a single warning.
    QTRY_COMPARE_WITH_TIMEOUT(warnings, QStringList { QStringLiteral("导入失败|") + reason }, 30000);
    QVERIFY(database::Recording::fetchRecent(10).isEmpty());
    QVERIFY(shellLabel(window, "statusStateLabel") != QStringLiteral("● 已导入"));
}

void TestMainWindowShell::importTakesMkvAndTsWithTheirDurations()
{
    // Both start their pictures after the container's start (B-frames, the stream's clock). Two
    // TS files joined end to end restart their clock: the container spans only one of them.
    QTemporaryDir media;
    MainWindow window;
    window.show();
    QStringList warnings;
    window.showWarning = [&](const QString& title, const QString& text) { warnings << title + QLatin1Char('|') + text; };
    QString answer;
    window.chooseImportFile = [&](std::function<void(const QString&)> chosen) { chosen(answer); };
    // The number of rows expected so far; waiting for it tells that the import just started is
    // done before the next begins.
    int stored = 0;
    // Each name comes with its true length. The joined file holds the same four seconds twice,
    // hence 8000.
    const QList<std::pair<QString, qint64>> files { { QStringLiteral("clip.mkv"), 4000 },
        { QStringLiteral("clip.ts"), 4000 }, { QStringLiteral("joined.ts"), 8000 } };
    for (const auto& [name, lengthMs] : files) {
        answer = media.filePath(name);
        QString error;
        // Up to two B-frames in a row make the order of decoding differ from that of showing,
        // which is what moves the first picture's time. The sound track gives the container a
        // second stream to reckon with.
        QVERIFY2(test::makeMedia({ "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=4", "-f", "lavfi", "-i",
                                     "sine=f=440:d=4", "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt",
                                     "yuv420p", "-c:a", "aac", "-shortest", "-f", name.endsWith("ts") ? "mpegts" : "matroska" },
                     answer, &error),
            qPrintable(error));
        if (name.startsWith(QLatin1String("joined"))) {
            QFile joined(answer);
            QVERIFY(joined.open(QIODevice::ReadWrite));
            // Reading to the end leaves the file position there, so the write that follows appends
            // the copy instead of overwriting the start.
            const QByteArray once = joined.readAll();
            QVERIFY(joined.write(once) == once.size());
        }
        window.onImportVideo();
        ++stored;
        QTRY_COMPARE_WITH_TIMEOUT(database::Recording::fetchRecent(10).size(), stored, 30000);
        // The newest row comes first in this list, so it is the one imported last.
        const database::Recording row = database::Recording::fetchRecent(10).first();
        QCOMPARE(row.filePath, answer);
        // A tenth of a second is allowed for sound frames and time stamps that do not end exactly
        // on the cut: 4067 passes for 4000, 4150 does not.
        QVERIFY2(qAbs(row.durationMs - lengthMs) <= 100, qPrintable(QString::number(row.durationMs)));
    }
    QVERIFY(warnings.isEmpty());
}

// 导入视频's dialog names every kind of video the import takes, from one list: a short file of
// each kind, made by ffmpeg from its name, is taken with its length.
void TestMainWindowShell::importFilterNamesWhatTheImportTakes()
{
    // A native dialog would not be found as a QFileDialog with readable filters in this process.
    // The attribute belongs to the application and stays set for the tests that run later.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Returns while the dialog is open, since the dialog is looked for afterwards.
    window.onImportVideo();
    // Becomes null by itself when the dialog is deleted, which the wait after reject() relies on.
    QPointer<QFileDialog> dialog;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog*>()));
    const QString videos = dialog->nameFilters().value(0);
    // Takes what stands between the brackets and splits it at the spaces: "Name (*.mp4 *.mkv)"
    // gives "*.mp4" and "*.mkv".
    const QStringList patterns = videos.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).split(QLatin1Char(' '));
    // These kinds are spelled out so that dropping one from the shared list fails here; the
    // comparison further down would follow the list and not notice.
    for (const char* suffix : { "mp4", "mkv", "mov", "webm", "ts", "flv", "mpg", "mpeg" })
        QVERIFY2(patterns.contains(QStringLiteral("*.") + QLatin1String(suffix)), qPrintable(videos));
    QStringList named;
    for (const QString& suffix : importVideoSuffixes())
        named << QStringLiteral("*.") + suffix;
    // The order has to agree too, since lists are compared entry by entry.
    QCOMPARE(patterns, named);
    dialog->reject();
    QTRY_VERIFY(!dialog);

    QTemporaryDir media;
    for (const QString& suffix : importVideoSuffixes()) {
        const QString path = media.filePath(QStringLiteral("clip.") + suffix);
        QString error;
        // No format or codec is named, so ffmpeg chooses both from the suffix.
        QVERIFY2(test::makeMedia({ "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=2" }, path, &error),
            qPrintable(suffix + QLatin1String(": ") + error));
        const ImportProbe probe = probeImportedVideo(path);
        QVERIFY2(probe.ok, qPrintable(suffix + QLatin1String(": ") + probe.reason));
        // The clip is two seconds long; a second either way leaves room for containers that state
        // their length loosely.
        QVERIFY2(probe.durationMs > 1000 && probe.durationMs < 3000, qPrintable(suffix + QLatin1String(": ") + QString::number(probe.durationMs)));
    }
}

// The title loses the last suffix and nothing more, and a name without a suffix gets the container
// "video".
void TestMainWindowShell::importedRecordRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("container");
    QTest::newRow("upper-case suffix") << "Clip.MOV" << "Clip" << "mov";
    QTest::newRow("two suffixes") << "archive.tar.mp4" << "archive.tar" << "mp4";
    QTest::newRow("no suffix") << "screencast" << "screencast" << "video";
}

void TestMainWindowShell::importedRecordRules()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, container);
    // Built from the path and a length alone, so /v/ need not exist. The length of -5 has to be
    // stored as 0.
    const database::Recording row = importedRecording(QFileInfo(QStringLiteral("/v/") + name), -5);
    QCOMPARE(row.title, title);
    QCOMPARE(row.container, container);
    QCOMPARE(row.durationMs, 0);
    QCOMPARE(row.monitorIndex, -1);
}

// Stores five ordinary works and then sixty tutorial takes, so a list made from just the newest
// few rows would come out empty.
void TestMainWindowShell::recentWorksSkipManyNewerTakes()
{
    // Newest first, as the home page lists them: each id is put in front, so W4 leads and the
    // untitled work0 is last.
    QList<int> ordinary;
    for (int i = 0; i < 5; ++i)
        ordinary.prepend(addRow(QStringLiteral("/videos/work%1.mp4").arg(i), i == 0 ? QString() : QStringLiteral("W%1").arg(i)));
    // Stored after the five works and therefore newer; their place under a tutorial's takes folder
    // sets them apart.
    for (int i = 0; i < 60; ++i)
        QVERIFY(addRow(QStringLiteral("/videos/tutorials/tut_demo/takes/s%1.mp4").arg(i), QStringLiteral("take")) > 0);
    // To return five works the search has to go on past the sixty takes.
    const QList<RecentWork> works = collectRecentWorks(5);
    QList<int> ids;
    for (const RecentWork& w : works)
        ids << w.id;
    QCOMPARE(ids, ordinary);
    QCOMPARE(works.last().title, QStringLiteral("work0")); // no title: the file name
    for (const RecentWork& w : works)
        QVERIFY(!w.isNew);
    QCOMPARE(collectRecentWorks(10).size(), 5);            // the rows ran out

    // The works named new carry the badge, the others not.
    const QList<RecentWork> marked = collectRecentWorks(5, { ordinary.at(1), 99999 });
    QCOMPARE(marked.size(), 5);
    for (const RecentWork& w : marked)
        QCOMPARE(w.isNew, w.id == ordinary.at(1));
}

namespace {

// Reads the home page's card titles in the order of the object tree, which the tests compare as
// newest first.
QStringList recentTitles(const MainWindow& window)
{
    QStringList titles;
    for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("homeRecentCardTitle")))
        titles << label->text();
    return titles;
}

} // namespace

// 最近作品 shows what the library holds after every change made on any page, and a work in the
// trash opens from nowhere as a live one.
void TestMainWindowShell::recentWorksFollowTheLibrary()
{
    // Two works are in place before the window is built, so the home page has something to show at
    // its start.
    const int first = addRow(QStringLiteral("/videos/first.mp4"), QStringLiteral("第一个作品"));
    const int second = addRow(QStringLiteral("/videos/second.mp4"), QStringLiteral("第二个作品"));
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* stack = child<QStackedWidget>(window, "mainViewStack");
    // Kept to prove later that a refused request leaves the user on the page where they were.
    auto* home = stack->currentWidget();
    QCOMPARE(recentTitles(window), (QStringList { QStringLiteral("第二个作品"), QStringLiteral("第一个作品") }));

    // Moved to the trash on the library page: gone from the home page at once.
    auto* library = window.findChild<LibraryView*>();
    library->moveToTrash(first);
    // Compared with no wait: the home page has to follow within the call that moves the work.
    QCOMPARE(recentTitles(window), QStringList { QStringLiteral("第二个作品") });
    // Asked for as a live work (an old card, an AI client's navigation): no page opens it.
    window.showReview(first, false);
    QCOMPARE(stack->currentWidget(), home);
    // The second way in is tried as well, since each page is opened by a method of its own.
    window.showRecordingDetail(first, false, RecordingDetailView::Tab::Cut);
    QCOMPARE(stack->currentWidget(), home);
    QCOMPARE(shellLabel(window, "statusNoteLabel"), QStringLiteral("这个作品已在回收站里或已删除"));

    // Restored from the trash page: back.
    emit window.findChild<IconRail*>()->viewSelected(IconRail::Library);
    // The restore button is looked for by the work's id and has to be visible, so both the library
    // page and its trash are opened first.
    library->showTrash(true);
    QPushButton* restore = nullptr;
    QTRY_VERIFY((restore = window.findChild<QPushButton*>(QStringLiteral("trashRestore_%1").arg(first))) && restore->isVisible());
    QTest::mouseClick(restore, Qt::LeftButton);
    QCOMPARE(recentTitles(window), (QStringList { QStringLiteral("第二个作品"), QStringLiteral("第一个作品") }));

    // Renamed on the detail page: the new title.
    window.showRecordingDetail(second, false, RecordingDetailView::Tab::Subtitles);
    RecordingDetailView* detail = window.recordingDetail();
    QCOMPARE(stack->currentWidget(), detail);
    auto* edit = child<QLineEdit>(*detail, "recordingDetailTitleInline");
    QTest::keyClick(detail, Qt::Key_F2);
    QVERIFY(edit->isVisible());
    edit->setText(QStringLiteral("改过名的作品"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The row is checked before the card, so a failure tells whether the rename or the home page's
    // refresh went wrong.
    QCOMPARE(database::Recording::findById(second)->title, QStringLiteral("改过名的作品"));
    QCOMPARE(recentTitles(window), (QStringList { QStringLiteral("改过名的作品"), QStringLiteral("第一个作品") }));

    // Moved to the trash from the detail page: gone, and the trashed work's page is not offered.
    auto* trash = child<QPushButton>(*detail, "recordingDetailTrashButton");
    // Says yes to the question that the trash button asks, so no dialog opens.
    detail->askQuestion = [](const QString&, const QString&) { return true; };
    QTest::mouseClick(trash, Qt::LeftButton);
    // The flag in the row is awaited first; once it is set, the home page is expected to have
    // dropped the work already.
    QTRY_VERIFY(database::Recording::findById(second)->isDeleted);
    QCOMPARE(recentTitles(window), QStringList { QStringLiteral("第一个作品") });
}

// A minute's video whose file lost its second half (its index ahead of its data, as a copy or a
// full disk leaves it): the review page shows what the file still plays, not the minute the
// container and the row claim.
void TestMainWindowShell::aFileCutShortShowsTheLengthItHolds()
{
    const QString whole = m_dir.filePath(QStringLiteral("whole.mp4"));
    const QString path = m_dir.filePath(QStringLiteral("cut-short.mp4"));
    QString error;
    // faststart puts the index before the pictures, so the half that is kept still opens and still
    // claims 60 seconds. A key frame every 25 pictures, once a second, spreads places to start
    // decoding over the whole file.
    QVERIFY2(test::makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc=size=160x120:rate=25:duration=60"), QStringLiteral("-c:v"),
                                 QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-movflags"),
                                 QStringLiteral("+faststart") },
                 whole, &error),
        qPrintable(error));
    QFile source(whole);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QFile cut(path);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // Reading and writing are checked together: half of the size has to arrive in the new file.
    QCOMPARE(cut.write(source.read(source.size() / 2)), source.size() / 2);
    cut.close();
    database::Recording row;
    row.filePath = path;
    row.fileName = QStringLiteral("cut-short.mp4");
    // The row is given the whole file's size and the full minute, the claims that the page has to
    // see through.
    row.fileSize = source.size();
    row.durationMs = 60000;
    QVERIFY(row.store());

    MainWindow window;
    window.show();
    window.showReview(row.id, false);
    auto* total = child<QLabel>(window, "reviewTotal");
    QVERIFY(total);
    // Half the pictures: about 30 s, whatever the encoder's data rate put where.
    QTRY_VERIFY2_WITH_TIMEOUT(total->text() != QStringLiteral("/ 01:00"), qPrintable(total->text()), 20000);
    // The corrected length has to be in the row too, not just on the label. Bounds of 15 and 45
    // seconds leave room around the expected 30, as half the bytes is not exactly half the
    // pictures.
    const qint64 stored = database::Recording::findById(row.id)->durationMs;
    QVERIFY2(stored > 15000 && stored < 45000, qPrintable(QString::number(stored)));
}

// Tab from the detail page's tab buttons runs through the notes and on; the notes never get a
// tab character, in the editor or stored.
void TestMainWindowShell::tabWalksThroughTheNotesAndTypesNoTab()
{
    // The file does not exist; the notes and the tab order do not depend on it.
    const int work = addRow(m_dir.filePath(QStringLiteral("walk.mp4")), QStringLiteral("键盘走一遍"));
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Key focus is given to widgets of the active window alone, so the walk waits for activation.
    window.activateWindow();
    QTRY_VERIFY(window.isActiveWindow());
    window.showRecordingDetail(work, false, RecordingDetailView::Tab::Subtitles);
    RecordingDetailView* detail = window.recordingDetail();
    auto* notes = child<QTextEdit>(*detail, "recordingDetailNotesEdit");
    QVERIFY(notes);
    auto* tab = child<QPushButton>(*detail, "recordingDetailTabSubtitle");
    tab->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(tab->hasFocus());
    bool reachedNotes = false;
    bool leftNotes = false;
    // The limit of 80 presses ends the walk when focus stays in the notes or does not come to
    // them.
    for (int i = 0; i < 80 && !leftNotes; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const bool inNotes = QApplication::focusWidget() == notes;
        // Computed from the earlier presses before reachedNotes is updated. On the press that
        // enters the notes it stays false; on the next one that lands elsewhere it turns true and
        // ends the loop.
        leftNotes = reachedNotes && !inNotes;
        reachedNotes = reachedNotes || inNotes;
    }
    QVERIFY(reachedNotes);
    QVERIFY(leftNotes);
    QVERIFY2(!notes->toPlainText().contains(QLatin1Char('\t')), qPrintable(notes->toPlainText()));
    // The editor gives up focus and the page is left before the row is read, so a save made on
    // either occasion has happened by then.
    notes->clearFocus();
    emit window.findChild<IconRail*>()->viewSelected(IconRail::Home);
    QVERIFY(!database::Recording::findById(work)->notes.contains(QLatin1Char('\t')));
}

// The settings page restyles for a theme switch: the keyboard stays on the control it was on,
// which is the same control. The page's switches are reached by Tab.
void TestMainWindowShell::focusOutlivesAThemeSwitchOnSettings()
{
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Without an active window hasFocus() would stay false and the wait below would run out.
    window.activateWindow();
    QTRY_VERIFY(window.isActiveWindow());
    window.showSettingsPage(SettingsView::Group::General);
    SettingsView* settings = window.settings();
    auto* theme = child<QComboBox>(*settings, "themeModeCombo");
    QVERIFY(theme);
    theme->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(theme->hasFocus());
    // Switches away from whichever theme is in force, so the page is restyled whatever an earlier
    // test left behind.
    UiStyle::setMode(UiStyle::mode() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark);
    // The same pointer shows that the combo was restyled in place and not built anew, which would
    // have lost the focus.
    QCOMPARE(child<QComboBox>(*settings, "themeModeCombo"), theme);
    QCOMPARE(QApplication::focusWidget(), theme);
    QVERIFY(theme->isVisible());
    // The combo shows the theme switched to from outside the page.
    QCOMPARE(theme->currentData().toString(), UiStyle::mode() == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"));

    // Tab goes on from there to the page's switches, and Space turns one.
    PillToggle* toggle = nullptr;
    // Stops at the first switch that takes focus. The cast gives null for other widgets, so the
    // loop tabs on past them, forty times at most.
    for (int i = 0; i < 40 && !toggle; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        toggle = dynamic_cast<PillToggle*>(QApplication::focusWidget());
    }
    QVERIFY2(toggle, "no switch of the page took the keyboard");
    QVERIFY(settings->isAncestorOf(toggle));
    const bool was = toggle->isChecked();
    QTest::keyClick(toggle, Qt::Key_Space);
    QCOMPARE(toggle->isChecked(), !was);
    // The second press puts the setting back, since the configuration is shared with the tests
    // that follow.
    QTest::keyClick(toggle, Qt::Key_Space);
    QCOMPARE(toggle->isChecked(), was);

    // The navigation list, the same.
    auto* nav = child<QListWidget>(*settings, "settingsNavList");
    nav->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(nav->hasFocus());
    UiStyle::setMode(UiStyle::mode() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark);
    QCOMPARE(child<QListWidget>(*settings, "settingsNavList"), nav);
    QCOMPARE(QApplication::focusWidget(), nav);
    // The theme belongs to the whole process and init() does not reset it, so it is put back to
    // light here.
    UiStyle::setMode(ThemeMode::Light);
}

void TestMainWindowShell::waylandSessionShowsTheBoxAndTheWindowStillBrowses()
{
    // Set before the window is built, which then has to start in a session where it cannot record.
    qputenv("XDG_SESSION_TYPE", "wayland");
    QVERIFY(addRow(QStringLiteral("/videos/browsed.mp4"), QStringLiteral("看得见的作品")) > 0);
    // Created before the window, so it is already polling when the box comes up, and it outlives
    // the window.
    BoxCatcher boxes;
    {
        MainWindow window;
        window.show();
        // Everything that needs no capture is there: the recent works, the library's
        // thumbnails, the review page's posters and the tray.
        QCOMPARE(shellLabel(window, "homeRecentCardTitle"), QStringLiteral("看得见的作品"));
        QVERIFY(window.findChild<services::history::ThumbnailService*>());
        QVERIFY(window.findChild<OrvantaTray*>());
        // Posters come through this function, so it has to be set even though recording is not
        // available.
        QVERIFY(window.findChild<ReviewView*>()->posterRequester);
        // The box comes once the event loop runs, and holds nothing back.
        QTRY_COMPARE(boxes.seen, QStringList { QStringLiteral(
                                     "平台不支持|V0.1 仅支持 X11（Xorg）桌面会话。当前系统的屏幕捕获或编码器不可用。") });
        QVERIFY(!window.recordingFacade()->isAvailable());
        // The page says so instead of a start that does nothing.
        QCOMPARE(shellLabel(window, "statusStateLabel"), QStringLiteral("● 无法录制"));
        auto* start = child<QPushButton>(window, "homeStartButton");
        QVERIFY(start && !start->isEnabled());
        QCOMPARE(start->toolTip(), QStringLiteral("V0.1 仅支持 X11（Xorg）桌面会话。当前系统的屏幕捕获或编码器不可用。"));
        // The hotkey page has to give the same reason, as the start key has nothing to start.
        window.showSettingsPage(SettingsView::Group::Hotkeys);
        QCOMPARE(shellLabel(window, "startStopHotkeyStatus"),
            QStringLiteral("V0.1 仅支持 X11（Xorg）桌面会话。当前系统的屏幕捕获或编码器不可用。"));
        emit window.findChild<IconRail*>()->viewSelected(IconRail::Library);
        QCOMPARE(window.windowTitle(), QStringLiteral("作品库"));
    }
    // Unset once the window's scope has ended, so later tests build theirs without it.
    qunsetenv("XDG_SESSION_TYPE");
}

void TestMainWindowShell::storageLabelSumsThisMonth()
{
    // Two recordings of this month and one of the month before: the label sums this month's.
    const auto add = [](const QString& path, qint64 bytes) {
        database::Recording row;
        row.filePath = path;
        row.fileName = QFileInfo(path).fileName();
        row.fileSize = bytes;
        row.durationMs = 4000;
        return row.store() ? row.id : -1;
    };
    // 1048576 is one MiB, so this is 700 MiB. With the 580 MiB below the month comes to 1280 MiB,
    // or 1.25 GiB, which the label shows as 1.3 GB.
    QVERIFY(add(QStringLiteral("/videos/a.mp4"), 700 * 1048576LL) > 0);
    const int purged = add(QStringLiteral("/videos/b.mp4"), 580 * 1048576LL);
    QVERIFY(purged > 0);
    // Its 5 GiB would lift the label to more than 6 GB if the month were not taken into account.
    const int old = add(QStringLiteral("/videos/old.mp4"), 5 * 1073741824LL);
    const QDate today = QDate::currentDate();
    // One second before local midnight on the first is the last moment of the month before,
    // written in UTC. At UTC+8 the first of March gives 28 February 15:59:59, or the 29th in a
    // leap year. A month counted by UTC dates and one counted by local dates can differ here.
    const QString lastMonth = QDateTime(QDate(today.year(), today.month(), 1), QTime(0, 0))
                                  .addSecs(-1)
                                  .toUTC()
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    // The row is already stored, so its date is moved back directly in the table.
    QVERIFY(query.exec(QStringLiteral("UPDATE recordings SET created_at = '%1' WHERE id = %2").arg(lastMonth).arg(old)));
    MainWindow window;
    // Rounded as the library rounds its total.
    QCOMPARE(shellLabel(window, "statusStorageLabel"), QStringLiteral("本月已用 1.3 GB"));

    // A work purged from the trash is counted off at once; the purge's message shows in the strip.
    auto* library = child<LibraryView>(window, "libraryView");
    // Calling the callback is what confirms: the purge below goes through although false is
    // passed, so the flag is not the yes or no.
    library->confirmPurge = [](const QString&, const std::function<void(bool)>& confirmed) { confirmed(false); };
    // Purging is offered in the trash, so the work has to be moved there first.
    library->moveToTrash(purged);
    library->showTrash(true);
    QPushButton* purge = nullptr;
    QTRY_VERIFY((purge = window.findChild<QPushButton*>(QStringLiteral("trashPurge_%1").arg(purged))));
    purge->click();
    // 1280 less the purged 580 leaves 700 MiB, and below one GiB the label changes its unit.
    QTRY_COMPARE(shellLabel(window, "statusStorageLabel"), QStringLiteral("本月已用 700 MB"));
    QCOMPARE(shellLabel(window, "statusNoteLabel"), QStringLiteral("已彻底删除"));
}

// A config.ini that would not read back as it is on disk is kept byte for byte, and the window
// says so: what the user changes in this run is not stored.
void TestMainWindowShell::damagedSettingsAreToldAndKept()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged/config.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // The length is given because the text holds a zero byte, where a plain C string would end: 5
    // bytes for the section line, 8 up to "da", the zero, then "rk" and the line end make 17.
    const QByteArray bytes("[ui]\ntheme=da\0rk\n", 17);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    auto& config = Singleton<ConfigManager>::instance();
    // The same singleton that the window reads, so the damaged file has to be loaded before the
    // window is built.
    config.load(path);
    QVERIFY(config.isDamaged());
    {
        MainWindow window;
        auto* toast = child<QLabel>(window, "homeToastText");
        QVERIFY(toast);
        // The window is not shown yet, so isVisible() would be false; isVisibleTo() tells whether
        // the toast will show with its window.
        QVERIFY(toast->isVisibleTo(&window));
        QCOMPARE(toast->text(), QStringLiteral("设置文件 config.ini 已损坏，原文件保持不动；本次使用默认设置，改动不会保存"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Changes a setting while the file is damaged; the bytes read back below show that this
        // did not reach the disk.
        config.setValue(QStringLiteral("privacy/localOnlyMode"), true);
    }
    // Read after the window is gone, so anything written while it closes would show as well.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    // Gives the tests that follow the normal file again and drops the value changed in memory.
    config.load(m_dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(!config.isDamaged());
}

void TestMainWindowShell::switchingPagesKeepsTheGuiResponsive()
{
    QTemporaryDir thumbs;
    QString error;
    // A thousand works with thumbnails make the library's loading long enough to show whether it
    // blocks the window.
    QVERIFY2(test::seedRecordingsWithThumbnails(thumbs.path(), 1000, &error), qPrintable(error));
    const int work = database::Recording::fetchRecent(1).first().id;
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* rail = window.findChild<IconRail*>();
    auto* library = child<LibraryView>(window, "libraryView");
    auto* review = child<ReviewView>(window, "reviewView");
    auto* stack = child<QStackedWidget>(window, "mainViewStack");
    // Lets work left over from opening the window finish, so that it is not counted in the first
    // step.
    QTest::qWait(300);

    // The worst delay of each step, so that a slow one is named.
    test::GuiHeartbeat heartbeat;
    QStringList slow;
    // Measures one move by itself and notes its figures when the bound is broken, instead of
    // stopping, so a run reports each slow step.
    const auto step = [&](const QString& name, const std::function<void()>& action) {
        heartbeat.start();
        action();
        heartbeat.stop();
        if (!heartbeat.heldWithin(100, 1000))
            slow << QStringLiteral("%1: %2").arg(name, heartbeat.figures());
    };
    // The first round opens the pages for the first time, the second returns to them; the two can
    // be slow for different reasons.
    for (int round = 0; round < 2; ++round) {
        step(QStringLiteral("library"), [&] {
            emit rail->viewSelected(IconRail::Library);
            // Measured until the library has no more slices to add, so the loading counts and not
            // just the change of page. Inside the lambda a failed wait returns from this step
            // alone, and the following steps still run.
            QTRY_VERIFY_WITH_TIMEOUT(!library->slicesPending(), 60000);
        });
        step(QStringLiteral("home"), [&] {
            emit rail->viewSelected(IconRail::Home);
            QTest::qWait(150);
        });
        step(QStringLiteral("review"), [&] {
            emit library->reviewRequested(work, false);
            QCOMPARE(stack->currentWidget(), review);
            QTest::qWait(150);
        });
        step(QStringLiteral("detail"), [&] {
            emit review->advancedCutRequested(work);
            // Index 3 is the detail page; the review page has to be current first, since the
            // request comes from it.
            QTRY_COMPARE(stack->currentIndex(), 3);
            QTest::qWait(150);
        });
    }
    ORVANTA_TIME_BOUND(slow.isEmpty(), slow.join(QStringLiteral(", ")));
}

// Supplies main() with a QApplication and runs the class. The moc file is included below because
// the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestMainWindowShell)
#include "tst_mainwindow_shell.moc"
