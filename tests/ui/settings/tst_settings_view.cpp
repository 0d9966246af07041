// The settings window's frame: navigation lines, the autosave batch and the immediate
// preference writes against the real "config.ini", page resets, the navigation list through
// QAccessible, the restyle on a theme change (the hidden pages when next shown, nothing built
// again) and a window that builds its hidden pages when asked, under Xvfb with a private keyring.

#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/StyleSettingsPage.h"

#include "SettingsTestKit.h"
#include "core/RecordingsFolder.h"
#include "recorder/RecordingPrefs.h"
#include "support/DbusSession.h"
#include "support/FileDialogAnswer.h"
#include "support/GuiHeartbeat.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QScrollArea>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace orvanta;
using namespace orvanta::test;

namespace {

// The second line of each navigation entry, in row order. It is kept under Qt::UserRole + 1, apart
// from the title, which is the item's text. The tests index into the result: 0 is the general
// page, 1 recording, 4 to 6 voice, MCP and style.
QStringList navLines(QWidget* view)
{
    QStringList lines;
    auto* list = child<QListWidget>(view, "settingsNavList");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->data(Qt::UserRole + 1).toString();
    return lines;
}

// Sends a real mouse click to the middle of the toggle, so the change takes the path of a user's
// action and starts the autosave. Setting the state from code could bypass that path.
void clickToggle(QWidget* view, const char* name)
{
    auto* toggle = child<PillToggle>(view, name);
    QVERIFY(toggle);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
}

} // namespace

// The tests share one process-wide config(), its file, the log, the environment and the theme.
// init() empties the configuration and marks the log, cleanup() puts back the environment and the
// theme, so a test may change any of these without undoing it.
class TestSettingsView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void navigationLinesFollowTheSettings_data();
    void navigationLinesFollowTheSettings();
    void loadingWritesNothing();
    void threeTogglesMakeOneCommit();
    void frameRateIsWrittenAtOnce();
    void outputFolder_data();
    void outputFolder();
    void outputFolderChosenAcrossAThemeSwitch();
    void pageResetRemovesItsKeys();
    void outOfRangeGroupKeepsThePage();
    void navigationListThroughAccessibility();
    void themeChangeRestylesInPlace();
    void hiddenPagesFollowTheSwitch();
    void waitingPagesBuildWhenShownOrAsked();

private:
    // Counts log lines since the last mark(), which init() sets, so a count covers the running
    // test alone.
    std::unique_ptr<LogCapture> m_log;
    // A member, so that the bus and the keyring stay up from initTestCase() until the last test is
    // over.
    DbusSession m_bus;
    QString m_configPath;
};

void TestSettingsView::initTestCase()
{
    m_configPath = QDir::homePath() + QStringLiteral("/config.ini");
    config().load(m_configPath);
    m_log = std::make_unique<LogCapture>(QDir::homePath() + QStringLiteral("/app.log"));
    // Skipping inside initTestCase() skips the whole class, not just this function, so on a
    // machine without these programs none of the tests runs.
    if (!DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    // The application carries its sheet from the start, as in the program.
    UiStyle::notifyThemeChanged();
}

void TestSettingsView::init()
{
    qunsetenv("ORVANTA_DEV");
    // The file has to go before load(), which would otherwise read back what the previous test
    // stored. Afterwards the settings are at their defaults until the test stores its own.
    QFile::remove(m_configPath);
    config().load(m_configPath);
    m_log->mark();
}

void TestSettingsView::cleanup()
{
    qunsetenv("ORVANTA_DEV");
    // Qt calls cleanup() after a failed test as well, so a test that stops halfway in the dark
    // theme does not pass it on. The check avoids a restyle when the theme is already light.
    if (UiStyle::mode() != ThemeMode::Light)
        UiStyle::setMode(ThemeMode::Light);
}

void TestSettingsView::navigationLinesFollowTheSettings_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("expected");
    const QString none;
    // No synthesis credentials, no styles folder before the runtime gives one, and without an MCP
    // backend the MCP page reads "未启动".
    const QString voice = QStringLiteral("火山 · 未配置");
    const QString style = QStringLiteral("不可用");
    const QString mcp = QStringLiteral("未启动");
    // 45 is not a rate the page offers, so the line shows the default of 30. The eight expected
    // entries follow the order of the navigation; the last page has no line and stays empty.
    QTest::newRow("defaults, fps 45") << false << QVariantMap { { QStringLiteral("recording/fps"), 45 } }
                                      << QStringList { QStringLiteral("亮色 · 关窗进托盘"), QStringLiteral("30 fps · 1080p"),
                                             QStringLiteral("开始/停止 Ctrl+Shift+R"), QStringLiteral("阿里云识别 · 摘要本地"),
                                             voice, mcp, style, none };
    // Development mode changes two things at once: the default shortcut gains Alt, and a stored
    // "mock" is accepted and shown as the demonstration engine.
    QTest::newRow("development") << true << QVariantMap { { QStringLiteral("asr/provider"), QStringLiteral("mock") } }
                                 << QStringList { QStringLiteral("亮色 · 关窗进托盘"), QStringLiteral("30 fps · 1080p"),
                                        QStringLiteral("开始/停止 Ctrl+Alt+Shift+R"), QStringLiteral("演示识别 · 摘要本地"),
                                        voice, mcp, style, none };
    // Each stored value alters one part of a line: without the tray setting the suffix disappears,
    // the native resolution replaces 1080p, and the "llm" provider turns the summary from local to
    // cloud.
    QTest::newRow("stored values")
        << false
        << QVariantMap { { QStringLiteral("ui/themeMode"), QStringLiteral("dark") }, { QStringLiteral("ui/closeToTray"), false },
               { QStringLiteral("recording/fps"), 60 }, { QStringLiteral("recording/keepNativeResolution"), true },
               { QStringLiteral("hotkeys/startStop"), QStringLiteral("Ctrl+Shift+F9") },
               { QStringLiteral("insight/provider"), QStringLiteral("llm") } }
        << QStringList { QStringLiteral("深色"), QStringLiteral("60 fps · 原始分辨率"), QStringLiteral("开始/停止 Ctrl+Shift+F9"),
               QStringLiteral("阿里云识别 · 摘要云端"), voice, mcp, style, none };
}

void TestSettingsView::navigationLinesFollowTheSettings()
{
    QFETCH(bool, dev);
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, expected);
    // The environment and the settings are prepared before the view exists, because the lines are
    // compared right after construction, without a reload and without showing the window.
    if (dev)
        qputenv("ORVANTA_DEV", "1");
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        config().setValue(it.key(), it.value());
    SettingsView view;
    QCOMPARE(navLines(&view), expected);
    auto* list = child<QListWidget>(&view, "settingsNavList");
    QCOMPARE(list->item(7)->text(), QStringLiteral("关于"));
    QCOMPARE(list->item(4)->toolTip(), QStringLiteral("打开“配音”设置"));
}

void TestSettingsView::loadingWritesNothing()
{
    // Both values are ones the page cannot show as they are: 45 appears as 30 and "mock" as the
    // cloud engine. Filling the controls thus replaces them on screen, and the test makes sure
    // that the replacement is not saved.
    config().setValue(QStringLiteral("recording/fps"), 45);
    config().setValue(QStringLiteral("asr/provider"), QStringLiteral("mock"));
    // Taken after the setup's own writes, so any later difference comes from the view.
    const QByteArray before = fileBytes(m_configPath);
    SettingsView view;
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Filling the controls a second time must not count as an edit either.
    view.reload();
    view.setGeneralHooks({});
    QTest::qWait(400); // longer than the commit delay: nothing may be pending either
    QCOMPARE(fileBytes(m_configPath), before);
    QCOMPARE(applied.count(), 0);
    // Outside development mode a stored "mock" shows as the cloud engine.
    QCOMPARE(child<QComboBox>(&view, "asrProviderCombo")->currentData().toString(), QStringLiteral("aliyun"));
}

void TestSettingsView::threeTogglesMakeOneCommit()
{
    // A stored value that no toggle below touches. It shows that the commit writes the other
    // controls as well: the provider is checked for "aliyun" further down.
    config().setValue(QStringLiteral("asr/provider"), QStringLiteral("mock"));
    SettingsView view;
    view.resize(1100, 760);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    GuiHeartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    clickToggle(&view, "localOnlyModeCheck");
    clickToggle(&view, "redactLogsCheck");
    // Taken before the last click: its handling, which starts the delay, may take a while.
    const qint64 lastToggle = clock.elapsed();
    clickToggle(&view, "closeToTrayCheck");
    // Started after the clicks, so the figures cover the commit and not the handling of the
    // clicks.
    heartbeat.start(); // the commit follows 250 ms later
    QVERIFY(applied.wait(5000));
    // Measured from just before the last click, the earliest moment at which its delay can begin.
    // If that was at 40 ms, a commit before 290 ms fails.
    QVERIFY2(clock.elapsed() >= lastToggle + 250, "the commit came before the debounce ran out");
    // Longer than the 250 ms delay, so a second commit started by one of the clicks would have
    // arrived and raised the count.
    QTest::qWait(400);
    QCOMPARE(applied.count(), 1);
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());

    QCOMPARE(iniSection(m_configPath, QStringLiteral("privacy")).value(QStringLiteral("localOnlyMode")), QStringLiteral("true"));
    // The toggles are clicked from their defaults: local-only was off and becomes true, while log
    // redaction and closing to the tray were on and become false.
    QCOMPARE(iniSection(m_configPath, QStringLiteral("privacy")).value(QStringLiteral("redactLogs")), QStringLiteral("false"));
    QCOMPARE(iniSection(m_configPath, QStringLiteral("ui")).value(QStringLiteral("closeToTray")), QStringLiteral("false"));
    QCOMPARE(iniSection(m_configPath, QStringLiteral("asr")).value(QStringLiteral("consentGiven")), QStringLiteral("false"));
    // Outside development mode the demonstration engine is no choice: the cloud one is stored.
    QCOMPARE(iniSection(m_configPath, QStringLiteral("asr")).value(QStringLiteral("provider")), QStringLiteral("aliyun"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("SettingsView: 设置已保存")), 1);

    auto* hint = child<QLabel>(&view, "settingsSavedHint");
    // The pattern is anchored, so the hint has to be exactly the mark, the word and a time as
    // hh:mm:ss. It clears itself later, which the wait below allows six seconds for.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("● 已保存 \\d\\d:\\d\\d:\\d\\d")))
                 .match(hint->text())
                 .hasMatch(),
        qPrintable(hint->text()));
    QVERIFY(hint->styleSheet().contains(UiStyle::palette().success));
    QTRY_VERIFY_WITH_TIMEOUT(hint->text().isEmpty(), 6000);
    QCOMPARE(navLines(&view).at(0), QStringLiteral("亮色"));
}

void TestSettingsView::outputFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: refused, the earlier folder stays
    const QString home = QDir::homePath();
    // Only "~" alone or followed by a slash stands for the home folder. A relative path and
    // "~user" are refused, since the stored folder has to be absolute.
    QTest::newRow("~/Rec") << QStringLiteral("~/Rec") << home + QStringLiteral("/Rec");
    QTest::newRow("~") << QStringLiteral("~") << home;
    QTest::newRow("absolute") << home + QStringLiteral("/Abs") << home + QStringLiteral("/Abs");
    QTest::newRow("Rec") << QStringLiteral("Rec") << QString();
    QTest::newRow("./Rec") << QStringLiteral("./Rec") << QString();
    QTest::newRow("~user/Rec") << QStringLiteral("~user/Rec") << QString();
}

void TestSettingsView::outputFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    const QString earlier = QDir::homePath() + QStringLiteral("/Earlier");
    // An earlier folder is stored so that a refusal can be told from a reset: after refused input
    // this exact path must still be in the file.
    config().setValue(QStringLiteral("storage/outputDir"), earlier);
    SettingsView view;
    view.setCurrentGroup(SettingsView::Group::Recording);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    auto* edit = child<QLineEdit>(&view, "outputDirEdit");
    edit->setFocus();
    // The field already holds the earlier folder, so it is selected for the typed text to replace
    // it instead of being inserted into it.
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, Qt::Key_Return);
    // The signal comes in both cases. A refused folder does not stop the commit; it only leaves
    // the stored folder alone and turns the hint into a warning.
    QVERIFY(applied.wait(5000));
    const QString inFile = iniSection(m_configPath, QStringLiteral("storage")).value(QStringLiteral("outputDir"));
    auto* hint = child<QLabel>(&view, "settingsSavedHint");
    if (stored.isEmpty()) {
        QCOMPARE(inFile, earlier);
        QCOMPARE(hint->text(), QStringLiteral("保存目录「%1」不是绝对路径，未保存；请填以 / 或 ~/ 开头的文件夹").arg(typed));
        QVERIFY(hint->styleSheet().contains(UiStyle::palette().warning));
        QCOMPARE(edit->text(), typed); // kept for the user to mend
        // A relative path would be resolved against the working directory, so no folder may have
        // appeared there.
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("Rec"))));
    } else {
        QCOMPARE(inFile, stored);
        // The test does not create this folder itself, so it exists because saving the setting
        // made it.
        QVERIFY(QFileInfo(stored).isDir());
        QVERIFY(hint->styleSheet().contains(UiStyle::palette().success));
    }
    QCOMPARE(recordingsFolder(), stored.isEmpty() ? earlier : stored);
    // A folder stored by hand with "~/" is read as the home folder's.
    config().setValue(QStringLiteral("storage/outputDir"), QStringLiteral("~/ByHand"));
    QCOMPARE(recordingsFolder(), QDir::homePath() + QStringLiteral("/ByHand"));
}

// The folder dialog waits for nothing, modal to the window alone; a theme's rebuild of the
// page under it (new field, new button) neither closes it nor loses its answer, which goes to the
// field shown then and is stored.
void TestSettingsView::outputFolderChosenAcrossAThemeSwitch()
{
    // A dialog of the desktop would not be a QFileDialog with widgets that the test can find and
    // type into.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); // Qt's own dialog, in this process
    const QString chosen = QDir::homePath() + QStringLiteral("/Chosen");
    QVERIFY(QDir().mkpath(chosen));
    QWidget window; // the main window the page lives in
    // The window is the view's parent and deletes it, hence the bare new. It is also where the
    // dialog is searched for below.
    auto* view = new SettingsView(&window);
    (new QVBoxLayout(&window))->addWidget(view);
    view->setCurrentGroup(SettingsView::Group::Recording);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    child<QPushButton>(view, "browseOutputDirButton")->click();
    // click() has returned with the dialog still open, so the question is asked without a nested
    // event loop. The QPointer turns null when the dialog is deleted, which is what the test waits
    // for after the answer.
    QPointer<QFileDialog> dialog = window.findChild<QFileDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);

    // A theme switch restyles the page: the question stands and the field it answers stays.
    const QPointer<QLineEdit> before = child<QLineEdit>(view, "outputDirEdit");
    UiStyle::setMode(ThemeMode::Dark);
    QCoreApplication::processEvents();
    // The guarded pointer is checked first and then compared with a new lookup. Together they show
    // that the field was neither deleted nor replaced by another of the same name.
    QVERIFY(before && child<QLineEdit>(view, "outputDirEdit") == before.data());
    QVERIFY(dialog && dialog->isVisible());

    QSignalSpy applied(view, &SettingsView::settingsApplied);
    QVERIFY(test::typeFileDialogAnswer(dialog, chosen));
    QTRY_VERIFY(!dialog);
    // The field shows the answer before the delayed commit stores it, so the applied.wait() that
    // follows still has its signal ahead of it.
    QTRY_COMPARE(child<QLineEdit>(view, "outputDirEdit")->text(), chosen);
    QVERIFY(applied.wait(5000));
    QCOMPARE(iniSection(m_configPath, QStringLiteral("storage")).value(QStringLiteral("outputDir")), chosen);
}

void TestSettingsView::frameRateIsWrittenAtOnce()
{
    SettingsView view;
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    int subscriberRuns = 0;
    QObject context;
    // Stands for another part of the program that follows the preferences. One change in the combo
    // must reach it once.
    services::RecordingPrefs::subscribe(&context, [&subscriberRuns] { ++subscriberRuns; });
    view.setCurrentGroup(SettingsView::Group::Recording);
    auto* fps = child<QComboBox>(&view, "fpsCombo");
    // Looks the entry up by its stored rate, so the test does not depend on the order of the list.
    // The page was chosen but the window is not shown; the combo works all the same.
    fps->setCurrentIndex(fps->findData(60));
    // At once, without waiting for the commit timer.
    QCOMPARE(iniSection(m_configPath, QStringLiteral("recording")).value(QStringLiteral("fps")), QStringLiteral("60"));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(subscriberRuns, 1);
    QCOMPARE(navLines(&view).at(1), QStringLiteral("60 fps · 1080p"));
    // Gives the delayed commit time to run if the change had started one. The log check after it
    // shows that it did not: this preference goes its own way, past the batch.
    QTest::qWait(400);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("SettingsView: 设置已保存")), 0);

    // A change made elsewhere reaches the combo without being written back.
    services::RecordingPrefs::update(services::RecordingPrefs::Field::Fps, [](services::RecordingPrefs& p) { p.fps = 30; });
    // Read without a wait, so the combo follows within the update() call itself. The signal count
    // staying at one shows that following it was not taken for an edit.
    QCOMPARE(fps->currentData().toInt(), 30);
    QCOMPARE(applied.count(), 1);
}

void TestSettingsView::pageResetRemovesItsKeys()
{
    // The keys of the recording page, ten in number, which is the figure the log line has to name
    // at the end. A setting added to that page belongs in this list too.
    const QStringList recordingKeys { QStringLiteral("storage/outputDir"), QStringLiteral("recording/filenameTemplate"),
        QStringLiteral("recording/filenameSeq"), QStringLiteral("recording/keepNativeResolution"), QStringLiteral("recording/fps"),
        QStringLiteral("recording/videoEncoder"), QStringLiteral("recording/countdownSeconds"),
        QStringLiteral("recording/ai/realtimeSubtitles"), QStringLiteral("recording/ai/autoSummary"),
        QStringLiteral("recording/ai/autoCut") };
    config().setValue(QStringLiteral("storage/outputDir"), QDir::homePath() + QStringLiteral("/elsewhere"));
    config().setValue(QStringLiteral("recording/filenameTemplate"), QStringLiteral("X_{seq}.mp4"));
    config().setValue(QStringLiteral("recording/filenameSeq"), 7);
    config().setValue(QStringLiteral("recording/keepNativeResolution"), true);
    config().setValue(QStringLiteral("recording/fps"), 60);
    config().setValue(QStringLiteral("recording/videoEncoder"), 1);
    config().setValue(QStringLiteral("recording/countdownSeconds"), 5);
    config().setValue(QStringLiteral("recording/ai/realtimeSubtitles"), true);
    config().setValue(QStringLiteral("recording/ai/autoSummary"), false);
    config().setValue(QStringLiteral("recording/ai/autoCut"), false);
    // Belongs to another page and must survive the reset.
    config().setValue(QStringLiteral("ui/themeMode"), QStringLiteral("light"));
    SettingsView view;
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    view.setCurrentGroup(SettingsView::Group::Recording);
    auto* reset = child<QPushButton>(&view, "settingsResetDefaultsButton");
    QVERIFY(reset->isEnabled());
    QCOMPARE(child<QComboBox>(&view, "fpsCombo")->currentData().toInt(), 60);
    QTest::mouseClick(reset, Qt::LeftButton);
    // The reset removes the keys and does not write the defaults in their place, so value() finds
    // nothing and the default applies on reading.
    for (const QString& key : recordingKeys)
        QVERIFY2(!config().value(key).isValid(), qPrintable(key));
    QCOMPARE(config().value(QStringLiteral("ui/themeMode")).toString(), QStringLiteral("light"));
    QCOMPARE(applied.count(), 1);
    // The controls are filled again with the defaults: 30 instead of 60 frames, a countdown of 3
    // instead of 5, and automatic cutting on.
    QCOMPARE(child<QComboBox>(&view, "fpsCombo")->currentData().toInt(), 30);
    QCOMPARE(child<QComboBox>(&view, "countdownCombo")->currentData().toInt(), 3);
    QVERIFY(child<PillToggle>(&view, "autoCutCheck")->isChecked());
    QCOMPARE(child<QLabel>(&view, "settingsSavedHint")->text(), QStringLiteral("● 已恢复「录制」默认"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("SettingsView: 已恢复「录制」页默认设置（10 项）")), 1);

    view.setCurrentGroup(SettingsView::Group::Hotkeys);
    // A page without settings of this kind disables the button and says why in the tooltip. The
    // button is shared by the pages, so its state has to follow each change of page.
    QVERIFY(!reset->isEnabled());
    QCOMPARE(reset->toolTip(), QStringLiteral("「快捷键」页没有可一键恢复的设置项"));
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    QCOMPARE(reset->toolTip(), QStringLiteral("把「字幕与剪辑」这一页的设置恢复为默认值（只影响当前页）"));
}

void TestSettingsView::outOfRangeGroupKeepsThePage()
{
    SettingsView view;
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    // The eight pages have the numbers 0 to 7, so 8 is the first value past the end and -1 the
    // last one before the start. Both must be ignored and not clamped, which would move to another
    // page.
    view.setCurrentGroup(SettingsView::Group(8));
    view.setCurrentGroup(SettingsView::Group(-1));
    QCOMPARE(view.currentGroup(), SettingsView::Group::Subtitle);
    QCOMPARE(child<QStackedWidget>(&view, "settingsPageStack")->currentIndex(), 3);
}

void TestSettingsView::navigationListThroughAccessibility()
{
    SettingsView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* list = child<QListWidget>(&view, "settingsNavList");
    // Qt keeps and owns the interface, so it must not be deleted here. The same holds for the rows
    // got from child().
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::List);
    QCOMPARE(iface->childCount(), 8);
    int selected = 0;
    for (int i = 0; i < 8; ++i) {
        QAccessibleInterface* row = iface->child(i);
        QVERIFY(row);
        QCOMPARE(row->role(), QAccessible::ListItem);
        const QString title = list->item(i)->text();
        QCOMPARE(row->text(QAccessible::Name), title);
        QCOMPARE(row->text(QAccessible::Description), QStringLiteral("打开“%1”设置").arg(title));
        QVERIFY(!row->rect().isEmpty());
        // Asking twice must give the same object. With a new one on each call this comparison
        // would fail, and a client could not recognise a row it already knows.
        QCOMPARE(iface->child(i), row);
        QCOMPARE(iface->indexOfChild(row), i);
        if (row->state().selected)
            ++selected;
    }
    QCOMPARE(selected, 1);
    // Positions just outside the list give null and no stray row.
    QVERIFY(!iface->child(8));
    QVERIFY(!iface->child(-1));

    QAccessibleActionInterface* action = iface->child(4)->actionInterface();
    QVERIFY(action);
    // An action name the row does not know must do nothing, so the view is still on its first page
    // before the real press.
    action->doAction(QStringLiteral("no such action"));
    QCOMPARE(view.currentGroup(), SettingsView::Group::General);
    action->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(view.currentGroup(), SettingsView::Group::Voice);
    QVERIFY(iface->child(4)->state().selected);
    QVERIFY(!iface->child(0)->state().selected);
    QCOMPARE(child<QPushButton>(&view, "settingsResetDefaultsButton")->isEnabled(), false);

    const QRect second = iface->child(1)->rect();
    // Accessible rectangles and childAt() both use screen coordinates, so the centre of a row can
    // be passed on without mapping.
    QCOMPARE(iface->childAt(second.center().x(), second.center().y()), iface->child(1));

    // Any other list keeps Qt's own interface.
    QListWidget other;
    other.setObjectName(QStringLiteral("otherList"));
    other.addItem(QStringLiteral("x"));
    QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(&other);
    QVERIFY(plain);
    // The two casts belong together: the second shows that the type is really in use for the
    // navigation list, so the first is not fulfilled merely because the type never appears.
    QVERIFY(!dynamic_cast<settingsui::NavListAccessible*>(plain));
    QVERIFY(dynamic_cast<settingsui::NavListAccessible*>(iface));
}

void TestSettingsView::themeChangeRestylesInPlace()
{
    SettingsView view;
    view.resize(1100, 760);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Keyboard focus needs an active window, and the focus is one of the things compared after the
    // switch.
    view.activateWindow();
    QTRY_VERIFY(view.isActiveWindow());
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    // The key is written only when its field is left: what is typed lives in the field alone.
    QPointer<QLineEdit> key = child<QLineEdit>(&view, "dashscopeKeyEdit");
    QTRY_VERIFY(key->isVisible());
    key->setFocus();
    QTRY_VERIFY(key->hasFocus());
    QTest::keyClicks(key, QStringLiteral("sk-typed"));
    // In the middle of the eight characters on purpose: setting the text again would put the
    // cursor at the end, and the check below would notice.
    key->setCursorPosition(3);
    // Guarded pointers to the widgets below the view. One that is deleted during the switch turns
    // its pointer to null, even if a similar widget takes its place.
    QList<QPointer<QWidget>> widgets;
    for (QWidget* widget : view.findChildren<QWidget*>())
        widgets.append(widget);
    auto* list = child<QListWidget>(&view, "settingsNavList");
    // The key identifies the pixmap's content, so a different key afterwards means that the icon
    // was drawn again.
    const qint64 iconBefore = list->item(0)->icon().pixmap(16).cacheKey();
    // The window's first layout and polish, still pending when it is exposed, are not part of
    // the theme change.
    QCoreApplication::sendPostedEvents();

    GuiHeartbeat heartbeat;
    heartbeat.start();
    // The restyle runs within this call, and the next line delivers the events it posted, so both
    // parts fall between the start and stop of the heartbeat.
    UiStyle::setMode(ThemeMode::Dark);
    QCoreApplication::sendPostedEvents();
    heartbeat.stop();
    qInfo("GUI thread through the theme change: %s", qPrintable(heartbeat.figures()));
    // The bound is on the work done on the GUI thread; a loaded machine's X server stretches
    // the waits around it, so the whole hold is only kept from a blocking call's seconds.
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(250, 5000), heartbeat.figures());

    // Every widget stays the one it was: what is typed, where the cursor stands and the focus too.
    for (const QPointer<QWidget>& widget : std::as_const(widgets))
        QVERIFY(widget);
    QVERIFY(key->hasFocus());
    QCOMPARE(key->text(), QStringLiteral("sk-typed"));
    QCOMPARE(key->cursorPosition(), 3);
    QCOMPARE(view.currentGroup(), SettingsView::Group::Subtitle);
    QCOMPARE(list->currentRow(), 3);
    // In the new theme: the window, the navigation panel and its icons.
    const auto background = [](const QWidget* widget) { return widget->palette().color(widget->backgroundRole()); };
    QCOMPARE(background(child<QWidget>(&view, "settingsNavPanel")), UiStyle::color(UiStyle::darkPalette().surface));
    QCOMPARE(background(&view), UiStyle::color(UiStyle::darkPalette().canvas));
    QVERIFY(list->item(0)->icon().pixmap(16).cacheKey() != iconBefore);
    // The theme was switched from outside the page, so the combo has to follow it.
    QCOMPARE(child<QComboBox>(&view, "themeModeCombo")->currentData().toString(), QStringLiteral("dark"));
    // The navigation's line under 常规 names the theme it now has.
    QVERIFY(list->item(0)->data(Qt::UserRole + 1).toString().startsWith(QStringLiteral("深色")));
}

void TestSettingsView::hiddenPagesFollowTheSwitch()
{
    config().setValue(QStringLiteral("cut/gapMinMs"), 1234);
    SettingsView view;
    view.resize(1100, 760);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* combo = child<QComboBox>(&view, "themeModeCombo");
    auto* note = child<QLabel>(&view, "settingsKeysReadOnlyNote");
    const QColor lightMuted = UiStyle::color(UiStyle::lightPalette().muted);
    QCOMPARE(note->palette().color(note->foregroundRole()), lightMuted);
    // Kept as a plain pointer and used again after the switch, which works because the page is
    // restyled and not rebuilt.
    QLabel* rowIcon = child<SettingCard>(&view, "recordShortcutsCard")->rows().first()->iconLabel();
    const QImage lightIcon = rowIcon->pixmap().toImage();
    // In the switch's own turn the shown page is restyled; a hidden one waits for its show.
    QString noteSheetInTheTurn;
    // Qt calls slots in the order they were connected, so this probe runs after those the view
    // connected while it was built. It records the hidden note's sheet at a point where an
    // immediate restyle would already be visible.
    QMetaObject::Connection probe = connect(ThemeEvents::instance(), &ThemeEvents::changed, &view,
        [&] { noteSheetInTheTurn = note->styleSheet(); });
    QSignalSpy announced(ThemeEvents::instance(), &ThemeEvents::changed);
    combo->setCurrentIndex(combo->findData(QStringLiteral("dark")));
    QTRY_COMPARE(announced.count(), 1);
    disconnect(probe);
    QCOMPARE(UiStyle::mode(), ThemeMode::Dark);
    QCOMPARE(config().value(QStringLiteral("ui/themeMode")).toString(), QStringLiteral("dark"));
    // The sheet still holds the light colour in that turn: the hidden page was left for later.
    QVERIFY2(noteSheetInTheTurn.contains(UiStyle::lightPalette().muted), qPrintable(noteSheetInTheTurn));
    QCOMPARE(child<QSpinBox>(&view, "cutGapMinMsSpin")->value(), 1234);

    // Shown, the page wears the new theme before it paints: its cards and texts in the dark
    // colours, nothing in the light ones.
    view.setCurrentGroup(SettingsView::Group::Hotkeys);
    auto* area = child<QScrollArea>(&view, "settingsHotkeysScrollArea");
    QTRY_VERIFY(area->widget() && area->widget()->isVisible());
    // Waits until the page has been laid out to the width of its viewport, so that the picture
    // below is not taken of a half-arranged page.
    QTRY_COMPARE(area->widget()->width(), area->viewport()->width());
    QCOMPARE(note->palette().color(note->foregroundRole()), UiStyle::color(UiStyle::darkPalette().muted));
    const QImage shot = area->grab().toImage();
    const QRgb lightColours[] = { UiStyle::color(UiStyle::lightPalette().canvas).rgb(),
        UiStyle::color(UiStyle::lightPalette().surface).rgb(), UiStyle::color(UiStyle::lightPalette().surface2).rgb() };
    const QRgb darkSurface = UiStyle::color(UiStyle::darkPalette().surface).rgb();
    int light = 0;
    int dark = 0;
    // Every second pixel in both directions is read, a quarter of the picture, which is enough to
    // find filled areas and keeps the loop short.
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb pixel = shot.pixel(x, y);
            // Adds one if the pixel equals one of the three light colours. These are exact
            // matches, so blended edges of text count neither as light nor as dark.
            light += std::count(std::begin(lightColours), std::end(lightColours), pixel);
            dark += pixel == darkSurface;
        }
    }
    QCOMPARE(light, 0);
    // The lower limit keeps an empty picture from passing, as it would contain no light pixels
    // either.
    QVERIFY2(dark > 1000, qPrintable(QString::number(dark)));
    // The row icons are drawn again in the new colours.
    QCOMPARE(rowIcon->pixmap().toImage() == lightIcon, false);

    // The pages still save themselves.
    child<QSpinBox>(&view, "cutGapMinMsSpin")->setValue(900);
    QTRY_COMPARE(config().value(QStringLiteral("cut/gapMinMs")).toInt(), 900);
}

void TestSettingsView::waitingPagesBuildWhenShownOrAsked()
{
    config().setValue(QStringLiteral("cut/gapMinMs"), 1234);
    // In this mode the constructor builds only the page that is shown first; the tests above use
    // the default, where the controls of hidden pages can be found at once.
    SettingsView view(nullptr, SettingsView::PageBuild::ShownFirst);
    view.resize(1100, 760);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The shown page stands; the hidden ones wait for the window's call.
    QVERIFY(child<PillToggle>(&view, "closeToTrayCheck"));
    // A page that waits has no controls yet, so the lookup gives null. Code that uses stylePage()
    // has to expect null as well until the page is built.
    QVERIFY(!child<QSpinBox>(&view, "cutGapMinMsSpin"));
    QVERIFY(!view.stylePage());
    // A page chosen before then is built whole at once, filled from the settings; the others
    // still wait.
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    auto* gap = child<QSpinBox>(&view, "cutGapMinMsSpin");
    QVERIFY(gap);
    // Found without a wait after the page was chosen and already filled: 1234 is the value stored
    // before the view was made.
    QCOMPARE(gap->value(), 1234);
    QVERIFY(!child<QPushButton>(&view, "startStopHotkeyChangeButton"));
    QVERIFY(!view.stylePage());
    // Asked, the window builds the rest, filled, with the lines only their pages tell.
    view.buildWaitingPages();
    // The remaining pages may be built over later turns, hence the waits and not a direct check.
    QTRY_VERIFY(view.stylePage());
    QTRY_VERIFY(child<QPushButton>(&view, "startStopHotkeyChangeButton"));
    // Entries 4 to 6 are voice, MCP and style, whose lines stay empty until their pages exist.
    // Entry 7 is left out because it has no line at all.
    QTRY_VERIFY(!navLines(&view).mid(4, 3).contains(QString()));
    // The pointer was taken before the other pages were built, so using it shows that the page
    // built earlier was kept and still saves.
    gap->setValue(900);
    QTRY_COMPARE(config().value(QStringLiteral("cut/gapMinMs")).toInt(), 900);
    QCOMPARE(view.currentGroup(), SettingsView::Group::Subtitle);
}

ORVANTA_XVFB_TEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
