// The home page on a real X server with a temporary HOME: driven through its setters and real
// clicks, with config.ini read back as bytes after each edit.
#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "support/AccessibleToggle.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/home/AiLiveView.h"
#include "ui/main/home/HomeView.h"
#include "ui/main/model/AiLiveModel.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QAccessible>
#include <QtTest>

using namespace orvanta;
using services::RecordingOwner;
using services::RecordingPrefs;
using services::RecordingState;

namespace {

// Reads the file afresh on each call, so a test sees what is on disk and not what the
// ConfigManager holds in memory. A file that cannot be opened gives the same empty result as an
// empty one.
QByteArray configBytes()
{
    QFile file(Singleton<ConfigManager>::instance().filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of the [recording] group of config.ini, as they are in the file.
QByteArrayList recordingLines()
{
    QByteArrayList lines;
    bool inGroup = false;
    for (const QByteArray& line : configBytes().split('\n')) {
        // Each group header sets the flag anew, so the keys of a group that follows [recording]
        // are left out. The header line itself is never added.
        if (line.startsWith('['))
            inGroup = line == "[recording]";
        else if (inGroup && !line.isEmpty())
            lines << line;
    }
    return lines;
}

// Counts the preference saves: every saveField notifies the subscribers once.
struct SaveCounter {
    // The callback captures this, so a counter must stay where it was built; the QObject member
    // makes the struct impossible to copy. Tests build it after the page, which keeps saves made
    // during construction out of the count.
    QObject context;
    int saves = 0;
    SaveCounter()
    {
        RecordingPrefs::subscribe(&context, [this] { ++saves; });
    }
};

// Searches the whole tree below the page by object name and type. The result is null when nothing
// matches, so a test that is unsure checks it before use.
template <typename T>
T* child(const QWidget& page, const char* name)
{
    return page.findChild<T*>(QString::fromLatin1(name));
}

// Tries a button first, then a label. When neither exists the result names the widget that was
// looked for, so the comparison fails with a readable message instead of a null pointer.
QString text(const QWidget& page, const char* name)
{
    if (auto* b = child<QAbstractButton>(page, name))
        return b->text();
    if (auto* l = child<QLabel>(page, name))
        return l->text();
    return QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// Refuses a hidden widget, so a test cannot press what a user could not reach. A failed check
// marks the test as failed but returns from this helper only; the calling test goes on.
void click(QWidget* w)
{
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// An AI run in its recording phase, as the MCP tools announce it.
void startAiRun(AiLiveModel& model)
{
    // Only the model hears of the run. A page shows it if the model was handed over with
    // setAiLiveModel(), and the client name given here is the one its AI row then displays.
    model.handleEvent(QStringLiteral("recording_started"),
        { { QStringLiteral("owner"), QStringLiteral("ai") }, { QStringLiteral("client"), QStringLiteral("Codex") } });
    QVERIFY(model.isActive());
}

} // namespace

// Qt Test calls initTestCase() once and init() before each test function and each data row, so
// rows do not inherit one another's settings. Most tests build their own page with newPage(), act
// through setters and clicks, and look widgets up by object name. Those names are therefore part
// of what the tests depend on: renaming a widget breaks them.
class TestHomeView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void hotkeysOnTheButtons();
    void userRecordingFace();
    void aiOwnedRecording();
    void audioSwitchesWriteOneField();
    void sourceAndPickersWriteOneField();
    void targetMonitor_data();
    void targetMonitor();
    void gearPopover();
    void overlayHintHiddenOnX11();
    void storageAndStats();
    void savedToast();
    void toastStaysWhileHovered();
    void examplePromptOnTheRealClipboard();
    void recentThumbnails_data();
    void recentThumbnails();
    void outsideTextIsPlain();
    void aiRowStates();
    void aiFaceAndHomePin();
    void composedToast();

private:
    std::unique_ptr<HomeView> newPage();

    // Set in initTestCase() and used by init() to find config.ini before every test.
    QString m_dataDir;
    // Holds the pictures written by recentThumbnails(); the folder is deleted together with the
    // test object.
    QTemporaryDir m_files;
};

void TestHomeView::initTestCase()
{
    QVERIFY(m_files.isValid());
    // The identity is applied before the data path is asked for, and the folder is made before the
    // configuration is loaded from it.
    applyApplicationIdentity(true);
    m_dataDir = sharedDataPath();
    QString error;
    QVERIFY2(ensurePrivateDir(m_dataDir, &error), qPrintable(error));
    Singleton<ConfigManager>::instance().load(m_dataDir + QStringLiteral("/config.ini"));
    // The expected captions are Chinese, so the locale is fixed. The light mode below is fixed as
    // well, because several tests compare colours with the current palette.
    applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
    UiStyle::setMode(ThemeMode::Light);
}

void TestHomeView::init()
{
    // Every test starts from the defaults: no config.ini.
    const QString path = m_dataDir + QStringLiteral("/config.ini");
    QFile::remove(path);
    // The ConfigManager is a singleton that outlives each test, so deleting the file is not
    // enough: loading again follows the removal.
    Singleton<ConfigManager>::instance().load(path);
    // A toast stays while the pointer is over it, so a pointer left there by an earlier test would
    // keep later toasts from timing out.
    QCursor::setPos(0, 0);
}

// Gives a shown page of fixed size, or null when the window is not exposed in time. Callers check
// the result with QVERIFY, since the helper itself reports no failure.
std::unique_ptr<HomeView> TestHomeView::newPage()
{
    auto page = std::make_unique<HomeView>();
    page->resize(1280, 900);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        return nullptr;
    return page;
}

void TestHomeView::hotkeysOnTheButtons()
{
    auto page = newPage();
    QVERIFY(page);
    QCOMPARE(text(*page, "homeStartButton"), QStringLiteral("开始录制"));
    page->setHotkeys(QStringLiteral("Ctrl+Shift+R"), QStringLiteral("Ctrl+Shift+M"), QStringLiteral("Ctrl+Shift+P"));
    // The key is joined to the caption by three spaces. Without a key, as before setHotkeys(), the
    // caption stands alone.
    QCOMPARE(text(*page, "homeStartButton"), QStringLiteral("开始录制   Ctrl+Shift+R"));

    QSignalSpy start(page.get(), &HomeView::startRequested);
    click(child<QPushButton>(*page, "homeStartButton"));
    QCOMPARE(start.count(), 1);

    // A recording that nobody owns yet: the button waits, the gear stays.
    page->setRecordingStatus(RecordingState::Starting, RecordingOwner::None);
    QVERIFY(!child<QPushButton>(*page, "homeStartButton")->isEnabled());
    QVERIFY(child<QPushButton>(*page, "homeGearButton")->isVisible());
}

// Walks one user recording through recording, paused, recording and idle, then into the next
// start. It checks captions, marks and the number of face changes on the way.
void TestHomeView::userRecordingFace()
{
    auto page = newPage();
    QVERIFY(page);
    page->setHotkeys(QStringLiteral("Ctrl+Shift+R"), QStringLiteral("Ctrl+Shift+M"), QStringLiteral("Ctrl+Shift+P"));
    QSignalSpy faces(page.get(), &HomeView::faceChanged);
    QSignalSpy stop(page.get(), &HomeView::stopRequested);
    QSignalSpy mark(page.get(), &HomeView::markRequested);

    page->setRecordingStatus(RecordingState::Recording, RecordingOwner::User);
    for (int i = 1; i <= 5; ++i)
        page->addMark(i, i * 25000);
    // One status change and five marks give a single faceChanged: marks do not announce a face
    // again.
    QCOMPARE(faces.count(), 1);
    QCOMPARE(faces.first().first().value<home::Face>(), home::Face::Recording);
    QCOMPARE(page->face(), home::Face::Recording);
    QCOMPARE(text(*page, "homeStartButton"), QStringLiteral("停止并保存   Ctrl+Shift+R"));
    QCOMPARE(text(*page, "homeMarkButton"), QStringLiteral("打点 · 已 5 个   Ctrl+Shift+M"));
    QCOMPARE(text(*page, "homeMarksCount"), QStringLiteral("5 个"));
    QCOMPARE(page->findChildren<QWidget*>(QStringLiteral("homeMarkRow")).size(), 5);
    // The marks lie 25 seconds apart, so the fifth is at 5 × 25000 = 125000 ms, which reads 02:05.
    QCOMPARE(page->findChildren<QLabel*>(QStringLiteral("homeMarkTime")).last()->text(), QStringLiteral("02:05"));
    QCOMPARE(text(*page, "homeRecSummary"), QStringLiteral("手动录制 · 全屏 · 麦克风"));
    QVERIFY(!child<QPushButton>(*page, "homeGearButton")->isVisible());
    click(child<QPushButton>(*page, "homeMarkButton"));
    QCOMPARE(mark.count(), 1);
    // The same button that starts a recording now asks to stop it; which signal it sends depends
    // on the recording state.
    click(child<QPushButton>(*page, "homeStartButton"));
    QCOMPARE(stop.count(), 1);

    page->setRecordingStatus(RecordingState::Paused, RecordingOwner::User);
    QCOMPARE(text(*page, "homeRecPill"), QStringLiteral("已暂停"));
    QCOMPARE(text(*page, "homePauseButton"), QStringLiteral("继续"));
    // The button's role is kept as an int in a dynamic property, which lets the test check its
    // look without comparing style text.
    QCOMPARE(child<QPushButton>(*page, "homeStartButton")->property("norvButtonRole").toInt(), int(ButtonRole::Secondary));
    QVERIFY(child<QLabel>(*page, "homeClockLabel")->styleSheet().contains(UiStyle::palette().faint));
    page->setRecordingStatus(RecordingState::Recording, RecordingOwner::User);
    QCOMPARE(text(*page, "homePauseButton"), QStringLiteral("暂停"));
    // Resuming must clear the clock's own style sheet, or the faint colour of the pause would
    // stay.
    QVERIFY(child<QLabel>(*page, "homeClockLabel")->styleSheet().isEmpty());

    // Stopping keeps the marks; the next recording starts with none.
    page->setRecordingStatus(RecordingState::Idle, RecordingOwner::None);
    QCOMPARE(page->face(), home::Face::Home);
    QCOMPARE(text(*page, "homeStartButton"), QStringLiteral("开始录制   Ctrl+Shift+R"));
    page->setRecordingStatus(RecordingState::Starting, RecordingOwner::User);
    // The count on the button is shown even at zero, while the count above the list becomes empty.
    QCOMPARE(text(*page, "homeMarkButton"), QStringLiteral("打点 · 已 0 个   Ctrl+Shift+M"));
    QCOMPARE(text(*page, "homeMarksCount"), QString());
    // The texts change at once, but the row widgets may need a turn of the event loop to go, hence
    // the retrying comparison.
    QTRY_COMPARE(page->findChildren<QWidget*>(QStringLiteral("homeMarkRow")).size(), 0);
    // The three changes are to Recording, back to Home and away from Home again at Starting.
    // Pausing and resuming add none.
    QCOMPARE(faces.count(), 3);
}

// While the AI owns the recording the page keeps its Home face, locks the recording choices and
// turns the start button into a takeover button. Once the recording is idle the choices come back.
void TestHomeView::aiOwnedRecording()
{
    auto page = newPage();
    QVERIFY(page);
    QSignalSpy takeover(page.get(), &HomeView::takeoverRequested);
    page->setRecordingStatus(RecordingState::Recording, RecordingOwner::Ai);
    QCOMPARE(page->face(), home::Face::Home);
    QCOMPARE(text(*page, "homeStartButton"), QStringLiteral("AI 录制中 · 接管"));
    QCOMPARE(text(*page, "homeTargetLabel"), QStringLiteral("AI 正在使用录制"));
    for (const char* name : { "homeSourceFullscreen", "homeSourceRegion", "homeSourceWindow" })
        QVERIFY2(!child<QPushButton>(*page, name)->isEnabled(), name);
    QVERIFY(!child<ToggleSwitch>(*page, "homeMicToggle")->isEnabled());
    QVERIFY(!child<ToggleSwitch>(*page, "homeSystemAudioToggle")->isEnabled());
    QVERIFY(!child<SegmentedPicker>(*page, "homeFpsSeg")->isEnabled());
    QVERIFY(!child<SegmentedPicker>(*page, "homeCountdownSeg")->isEnabled());
    QVERIFY(!child<QPushButton>(*page, "homeGearButton")->isVisible());
    QVERIFY(!child<QPushButton>(*page, "homePauseButton")->isVisible());
    // The colour of the state dot is published as a property, so the test can read it without
    // looking at pixels.
    QCOMPARE(child<QLabel>(*page, "homeAiRecordState")->property("aiRecordDot").toString(), UiStyle::palette().rec);
    // The click sends a request and no more; the page's state changes when setRecordingStatus() is
    // called next.
    click(child<QPushButton>(*page, "homeStartButton"));
    QCOMPARE(takeover.count(), 1);

    page->setRecordingStatus(RecordingState::Idle, RecordingOwner::None);
    QVERIFY(child<ToggleSwitch>(*page, "homeMicToggle")->isEnabled());
    QVERIFY(child<QPushButton>(*page, "homeGearButton")->isVisible());
}

// Two switches share one stored field. With both on it is Mixed, with system sound alone Loopback,
// with neither None, so each click has to work out the value from both switches.
void TestHomeView::audioSwitchesWriteOneField()
{
    auto page = newPage();
    QVERIFY(page);
    auto* mic = child<ToggleSwitch>(*page, "homeMicToggle");
    auto* system = child<ToggleSwitch>(*page, "homeSystemAudioToggle");
    QVERIFY(mic->isChecked());
    QVERIFY(!system->isChecked());
    SaveCounter counter;

    click(system);
    QCOMPARE(counter.saves, 1);
    // Comparing the whole list proves more than a search would: the save wrote this key and no
    // other into the group.
    QCOMPARE(recordingLines(), QByteArrayList { "lastAudioSource=Mixed" });
    click(mic);
    QCOMPARE(counter.saves, 2);
    QCOMPARE(recordingLines(), QByteArrayList { "lastAudioSource=Loopback" });
    QCOMPARE(text(*page, "homeAudioHint"), QString());
    click(system);
    QCOMPARE(counter.saves, 3);
    QCOMPARE(recordingLines(), QByteArrayList { "lastAudioSource=None" });
    QCOMPARE(text(*page, "homeAudioHint"), QStringLiteral("将录成无声视频"));
    // The page re-read what it saved.
    QVERIFY(!mic->isChecked() && !system->isChecked());

    // A switch set to the value it has writes nothing.
    const QByteArray before = configBytes();
    system->setChecked(false);
    // The signal is sent by hand with an unchanged value, which setChecked(false) on a switch
    // already off would not do. The page has to notice that nothing differs and skip the save.
    emit system->toggled(false);
    emit mic->toggled(false);
    QCOMPARE(counter.saves, 3);
    QCOMPARE(configBytes(), before);
}

void TestHomeView::sourceAndPickersWriteOneField()
{
    auto page = newPage();
    QVERIFY(page);
    SaveCounter counter;
    auto* fps = child<SegmentedPicker>(*page, "homeFpsSeg");
    click(fps->button(60));
    QCOMPARE(counter.saves, 1);
    QCOMPARE(recordingLines(), QByteArrayList { "fps=60" });
    // Clicking the segment that is already chosen must not save again.
    click(fps->button(60));
    QCOMPARE(counter.saves, 1);

    click(child<SegmentedPicker>(*page, "homeCountdownSeg")->button(0));
    QCOMPARE(counter.saves, 2);
    // The fps line from the step before is in the group too, so from here on the test looks for
    // one line instead of comparing the list.
    QVERIFY(recordingLines().contains("countdownSeconds=0"));

    click(child<QPushButton>(*page, "homeSourceRegion"));
    QCOMPARE(counter.saves, 3);
    QVERIFY(recordingLines().contains("lastSource=region"));
    QVERIFY(child<QPushButton>(*page, "homeSourceRegion")->isChecked());
    QVERIFY(!child<QPushButton>(*page, "homeSourceFullscreen")->isChecked());
    QCOMPARE(text(*page, "homeTargetLabel"), QStringLiteral("开始时框选区域"));

    // A screen reader's toggle chooses as a click does, and cannot leave no source chosen.
    auto* window = child<QPushButton>(*page, "homeSourceWindow");
    QVERIFY(orvanta::test::toggleAccessibly(window));
    QCOMPARE(counter.saves, 4);
    QVERIFY(recordingLines().contains("lastSource=window"));
    QVERIFY(!child<QPushButton>(*page, "homeSourceRegion")->isChecked());
    QCOMPARE(text(*page, "homeTargetLabel"), QStringLiteral("开始时选择窗口"));
    // A second toggle on the chosen source reports success but changes nothing: the button stays
    // checked and the save count stays at 4.
    QVERIFY(orvanta::test::toggleAccessibly(window));
    QVERIFY(window->isChecked());
    QCOMPARE(counter.saves, 4);
}

void TestHomeView::targetMonitor_data()
{
    QTest::addColumn<int>("monitorIndex");
    QTest::addColumn<QString>("target");
    // -1 stands for the primary screen. Other screens are labelled by index plus one, so index 1
    // reads 显示器 2.
    QTest::newRow("primary") << -1 << QStringLiteral("主屏 · 2560×1440");
    QTest::newRow("second") << 1 << QStringLiteral("显示器 2 · 1920×1080");
    // No screen has index 7, so the label falls back to the first one, as after a screen was
    // unplugged.
    QTest::newRow("unknown id: the first") << 7 << QStringLiteral("主屏 · 2560×1440");
}

void TestHomeView::targetMonitor()
{
    QFETCH(int, monitorIndex);
    QFETCH(QString, target);
    HomeView page;
    // Before any screen is known the label has no size to show and gives the bare name.
    QCOMPARE(text(page, "homeTargetLabel"), QStringLiteral("主屏"));
    platform::MonitorInfo first;
    first.index = 0;
    first.primary = true;
    first.geometry = QRect(0, 0, 2560, 1440);
    platform::MonitorInfo second;
    second.index = 1;
    second.geometry = QRect(2560, 0, 1920, 1080);
    page.setMonitors({ first, second });
    RecordingPrefs prefs;
    prefs.monitorIndex = monitorIndex;
    // The preferences are handed straight to the page, so config.ini plays no part in this test.
    // The screens are set first, and the label must then match the index against them.
    page.setPrefs(prefs);
    QCOMPARE(text(page, "homeTargetLabel"), target);
}

// Follows the popover from opening to closing. Each change in it has to save once, reach
// config.ini and show up on the page behind it.
void TestHomeView::gearPopover()
{
    auto page = newPage();
    QVERIFY(page);
    platform::MonitorInfo first;
    first.primary = true;
    first.geometry = QRect(0, 0, 1920, 1080);
    platform::MonitorInfo second;
    second.index = 1;
    second.geometry = QRect(1920, 0, 1280, 1024);
    page->setMonitors({ first, second });
    SaveCounter counter;
    QSignalSpy settings(page.get(), &HomeView::openRecordingSettingsRequested);

    click(child<QPushButton>(*page, "homeGearButton"));
    auto* popover = child<QFrame>(*page, "homeGearPopover");
    QVERIFY(popover);
    // The popover is a window of its own, so its position on screen is meaningful only after it is
    // exposed. That is also why the gear button's corner is mapped to global coordinates below.
    QVERIFY(QTest::qWaitForWindowExposed(popover));
    // Above the gear button.
    QVERIFY(popover->geometry().bottom() < child<QPushButton>(*page, "homeGearButton")->mapToGlobal(QPoint(0, 0)).y());

    auto* encoder = popover->findChild<QComboBox*>(QStringLiteral("homeGearEncoder"));
    QVERIFY(encoder);
    QStringList entries;
    for (int i = 0; i < encoder->count(); ++i)
        entries << QStringLiteral("%1=%2").arg(encoder->itemText(i)).arg(encoder->itemData(i).toInt());
    // The list order is not the stored number: the first entry carries 3 and the last carries 0.
    // What gets saved must come from the item data, not from the row.
    QCOMPARE(entries,
        QStringList({ QStringLiteral("H.264 · 系统=3"), QStringLiteral("H.264 · NVIDIA=1"), QStringLiteral("H.265 · NVIDIA=2"),
            QStringLiteral("H.264 · 软件=0") }));
    encoder->setCurrentIndex(1);
    QCOMPARE(counter.saves, 1);
    QVERIFY(recordingLines().contains("videoEncoder=1"));
    QCOMPARE(text(*page, "homeEncoderValue"), QStringLiteral("H.264 · NVIDIA"));

    auto* monitor = popover->findChild<QComboBox*>(QStringLiteral("homeGearMonitor"));
    QVERIFY(monitor);
    QCOMPARE(monitor->currentText(), QStringLiteral("主屏 · 1920×1080"));
    // Choosing the second screen changes the target label on the page at once, without closing the
    // popover.
    monitor->setCurrentIndex(1);
    QCOMPARE(counter.saves, 2);
    QVERIFY(recordingLines().contains("lastMonitorIndex=1"));
    QCOMPARE(text(*page, "homeTargetLabel"), QStringLiteral("显示器 2 · 1280×1024"));

    // One click sets two keys, for keystrokes and for mouse clicks, yet counts as a single save.
    click(popover->findChild<ToggleSwitch*>(QStringLiteral("homeGearKeystrokes")));
    QCOMPARE(counter.saves, 3);
    QVERIFY(recordingLines().contains("showKeystrokes=true"));
    QVERIFY(recordingLines().contains("showMouseClicks=true"));

    // The guarded pointer becomes null when the popover is destroyed, so the check at the end
    // proves deletion and not just hiding. Do not use the raw pointer after that click.
    QPointer<QFrame> alive(popover);
    click(popover->findChild<QPushButton*>(QStringLiteral("homeGearMore")));
    QCOMPARE(settings.count(), 1);
    QTRY_VERIFY(alive.isNull());
}

void TestHomeView::overlayHintHiddenOnX11()
{
    auto page = newPage();
    QVERIFY(page);
    page->setRecordingStatus(RecordingState::Recording, RecordingOwner::User);
    // The bar around the hint is visible, so the hidden hint below is hidden in its own right and
    // not through its parent.
    QVERIFY(child<QWidget>(*page, "homeRecBar")->isVisible());
    auto* hint = child<QLabel>(*page, "homeOverlayHint");
    QVERIFY(hint);
    QCOMPARE(hint->text(), QStringLiteral("浮条不会被录进去"));
    QVERIFY(!hint->isVisible());
}

void TestHomeView::storageAndStats()
{
    HomeView page;
    page.setStorage(QStringLiteral("/data/recordings"), 614400000);
    // 614400000 bytes are 585.9 MB, cut to 585. Both expected times fit a rate of roughly 3.7
    // billion bytes an hour: about 0.17 here, shown with one decimal, and 87 for 300 GB, shown
    // whole.
    QCOMPARE(text(page, "homeCapacityLabel"), QStringLiteral("可录约 0.2 小时 · 585 MB 可用"));
    page.setStorage(QStringLiteral("/data/recordings"), 300LL * 1024 * 1024 * 1024);
    QCOMPARE(text(page, "homeCapacityLabel"), QStringLiteral("可录约 87 小时 · 300 GB 可用"));
    // Unknown free space leaves the last figure.
    page.setStorage(QStringLiteral("/data/recordings"), -1);
    QCOMPARE(text(page, "homeCapacityLabel"), QStringLiteral("可录约 87 小时 · 300 GB 可用"));

    const QString longPath = QStringLiteral("/data/a-very-long-folder-name/with/many/levels/recordings");
    // An unknown free space does not stop the folder from being updated.
    page.setStorage(longPath, -1);
    auto* save = child<QLabel>(page, "homeSaveValue");
    // The label shortens a long path with "…" (U+2026), and the tooltip carries it in full.
    QVERIFY(save->text().contains(QChar(0x2026)));
    QCOMPARE(save->toolTip(), longPath);

    page.setRecordingStats(59999, 10485760, 30);
    // 59999 ms is one millisecond short of a minute and reads 00:59, so the clock never runs
    // ahead.
    QCOMPARE(text(page, "homeClockLabel"), QStringLiteral("00:59"));
    // Figures of one width: the counting clock keeps its width.
    auto* clock = child<QLabel>(page, "homeClockLabel");
    // This page is never shown, so the label must be polished first for its style to be applied to
    // the font that is measured.
    clock->ensurePolished();
    QCOMPARE(clock->fontMetrics().horizontalAdvance(QStringLiteral("11:11")),
        clock->fontMetrics().horizontalAdvance(QStringLiteral("08:08")));
    QCOMPARE(text(page, "homeStatsLabel"), QStringLiteral("已写入 10.0 MB · 30 fps"));
}

void TestHomeView::savedToast()
{
    auto page = newPage();
    QVERIFY(page);
    // The toast for a save without a work has to vanish within the retry time of QTRY_VERIFY, so
    // the test sets its own times.
    page->setToastTimes({ 50, 600000, 50 });
    QSignalSpy open(page.get(), &HomeView::openWorkRequested);
    QWidget* toast = page->toastWidget();

    page->notifySaved(12, 3723000, 4);
    QVERIFY(toast->isVisible());
    // 3723000 ms is 3600000 + 2 × 60000 + 3000, hence 1:02:03.
    QCOMPARE(text(*page, "homeToastText"), QStringLiteral("已保存 1:02:03 · 打点 4 个"));
    QCOMPARE(text(*page, "homeToastAction"), QStringLiteral("去审片"));
    // In the record card's bottom right corner, 16 pixels in from its right and bottom borders.
    const QRect r = toast->geometry();
    // The card may be nested deeper than the toast, so its corner is mapped into the page's
    // coordinates before the two are compared.
    auto* card = child<QWidget>(*page, "homeRecordCard");
    const QRect cardRect(card->mapTo(page.get(), QPoint(0, 0)), card->size());
    QCOMPARE(r.right(), cardRect.right() - 16);
    QCOMPARE(r.bottom(), cardRect.bottom() - 16);
    click(child<QPushButton>(*page, "homeToastAction"));
    QCOMPARE(open.count(), 1);
    // The signal carries the work id that was given to notifySaved().
    QCOMPARE(open.first().first().toInt(), 12);
    QVERIFY(!toast->isVisible());

    // An id of 0 means there is no work to open, so the toast comes without its action button and
    // goes away by itself.
    page->notifySaved(0, 5000, 2);
    QCOMPARE(text(*page, "homeToastText"), QStringLiteral("已保存 00:05 · 打点 2 个"));
    QVERIFY(!child<QPushButton>(*page, "homeToastAction")->isVisible());
    QTRY_VERIFY(!toast->isVisible());
    QCOMPARE(open.count(), 1);

    // Saved while the window is hidden (a recording that ended minimised): once the page shows,
    // the toast is in the card's corner, clear of 「全部」 below.
    page->hide();
    // The position cannot be taken from a visible layout at this moment. The card rectangle
    // measured earlier still applies, because the page keeps its size.
    page->notifySaved(12, 14000, 0);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->geometry().bottomRight(), cardRect.bottomRight() - QPoint(16, 16));
    auto* all = child<QPushButton>(*page, "homeRecentAll");
    QVERIFY(!toast->geometry().intersects(QRect(all->mapTo(page.get(), QPoint(0, 0)), all->size())));
}

void TestHomeView::toastStaysWhileHovered()
{
    auto page = newPage();
    QVERIFY(page);
    page->setToastTimes({ 20, 600000, 20 });
    page->showToast(QStringLiteral("提示"), QString(), {});
    QWidget* toast = page->toastWidget();
    QCursor::setPos(toast->mapToGlobal(toast->rect().center()));
    // The wait spans 400 / 20 = 20 periods, so a toast that ignored the pointer would be long
    // gone.
    QTest::qWait(400); // twenty time-outs and more
    QVERIFY(toast->isVisible());
    // Moving the pointer off the toast must let it time out again, not keep it for good.
    QCursor::setPos(0, 0);
    QTRY_VERIFY(!toast->isVisible());
}

void TestHomeView::examplePromptOnTheRealClipboard()
{
    auto page = newPage();
    QVERIFY(page);
    // With a client connected the row's button offers the example prompts; without one it would
    // lead to the connection settings.
    page->setMcpClients({ QStringLiteral("Claude Code") });
    auto* action = child<QPushButton>(*page, "homeAiAction");
    QCOMPARE(action->text(), QStringLiteral("复制示例指令"));
    click(action);
    auto* popover = child<QFrame>(*page, "homePromptsPopover");
    QVERIFY(popover);
    QVERIFY(QTest::qWaitForWindowExposed(popover));
    const QList<QPushButton*> copies = popover->findChildren<QPushButton*>(QStringLiteral("homePromptCopy"));
    QCOMPARE(copies.size(), 3);
    QPointer<QFrame> alive(popover);
    // Takes the second of the three prompts, whose text is compared at the end. Copying also
    // closes the popover and shows a toast.
    click(copies.at(1));
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(text(*page, "homeToastText"), QStringLiteral("已复制，粘到你的 AI 客户端里"));

    // Another X client reads the selection while this process serves it.
    QProcess xclip;
    // The spy is attached before the process starts, so its end cannot be missed.
    QSignalSpy done(&xclip, &QProcess::finished);
    xclip.start(QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    QVERIFY2(xclip.waitForStarted(), qPrintable(xclip.errorString()));
    // Waiting through the spy keeps this process's event loop running, which it needs to answer
    // the request for the clipboard. QProcess::waitForFinished() would block that loop while xclip
    // waits for the answer.
    QVERIFY(done.wait(20000));
    QCOMPARE(xclip.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), QStringLiteral("用 Orvanta 录下我接下来 30 秒的屏幕，录完告诉我文件在哪"));
}

void TestHomeView::recentThumbnails_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("picture");
    // The folder names hold characters that have a meaning in style sheets. A path pasted
    // unescaped into a url() there would break at the parenthesis, quote or brace.
    QTest::newRow("space and parentheses") << QStringLiteral("a b (c)") << true;
    QTest::newRow("quote, semicolon and brace") << QStringLiteral("x'\";}y") << true;
    // An empty folder name tells the test to write no picture.
    QTest::newRow("missing file") << QString() << false;
}

void TestHomeView::recentThumbnails()
{
    QFETCH(QString, folder);
    QFETCH(bool, picture);
    const QColor colour(0x2E, 0x9E, 0x5B);
    // The folder "gone" is never created, so this path leads nowhere unless it is replaced below.
    QString path = m_files.filePath(QStringLiteral("gone/work.png"));
    if (!folder.isEmpty()) {
        QVERIFY(QDir(m_files.path()).mkpath(folder));
        path = m_files.filePath(folder + QStringLiteral("/work.png"));
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        QVERIFY(image.save(path));
    }
    auto page = newPage();
    QVERIFY(page);
    QSignalSpy open(page.get(), &HomeView::openWorkRequested);
    RecentWork work;
    work.id = 12;
    work.title = QStringLiteral("周会录屏");
    work.durationMs = 83000;
    work.thumbnailPath = path;
    // Only month, day, hour and minute reach the card, each with two digits: 03-04 09:05.
    work.createdAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5));
    work.isNew = true;
    page->setRecentWorks({ work });
    QVERIFY(!child<QLabel>(*page, "homeRecentEmpty")->isVisible());
    auto* card = child<QPushButton>(*page, "homeRecentCard");
    QVERIFY(card);
    QCOMPARE(card->accessibleName(), QStringLiteral("打开作品 周会录屏"));
    QCOMPARE(text(*page, "homeRecentDuration"), QStringLiteral("01:23"));
    QCOMPARE(text(*page, "homeRecentCardMeta"), QStringLiteral("03-04 09:05"));
    QVERIFY(child<QLabel>(*page, "homeRecentNew"));

    auto* thumb = child<QLabel>(*page, "homeRecentThumb");
    // Grabs the label anew on each call, so that a repeated check sees a picture that arrives
    // later.
    const auto middle = [thumb] { return thumb->grab().toImage().pixelColor(thumb->width() / 2, thumb->height() / 2); };
    if (picture) {
        QTRY_COMPARE(middle(), colour);
    } else {
        // With no picture there is no change to wait for. Draining the thread pool and then
        // delivering pending events gives a late result its chance to appear before the colours
        // are judged.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(middle() != colour);
        // The centre must not show the bare surface colour either, so a card without a picture
        // still has something drawn in its place.
        QVERIFY(middle() != UiStyle::color(UiStyle::palette().surface));
    }
    click(card);
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.first().first().toInt(), 12);
}

// Client names and work titles come from outside the program. The test passes markup, very long
// names and direction marks, and checks that they show up as plain characters, keep the layout
// intact and remain readable in full.
void TestHomeView::outsideTextIsPlain()
{
    auto page = newPage();
    QVERIFY(page);
    const QString markup = QStringLiteral("<b>Claude</b>");
    page->setMcpClients({ markup });
    auto* lead = child<QLabel>(*page, "homeAiLead");
    QCOMPARE(lead->text(), isolatedText(markup));
    QCOMPARE(lead->textFormat(), Qt::PlainText);

    // A long name: the row keeps its width and ends the name in "…", its whole text still read.
    const QString longName = QStringLiteral("R&D Bot-") + QString(150, QLatin1Char('x'));
    auto* row = child<QWidget>(*page, "homeAiRow");
    // Measured while the short name is shown, as the reference for the comparison after the long
    // name is set.
    const int rowWidth = row->width();
    page->setMcpClients({ longName });
    // Whether the label is shortened is known only after the layout has run, hence the retry. The
    // text() compared below stays whole, because only the drawing is cut.
    QTRY_VERIFY(qobject_cast<ElidingLabel*>(lead)->isElided());
    QCOMPARE(row->width(), rowWidth);
    QVERIFY(child<QPushButton>(*page, "homeAiAction")->geometry().right() < row->width());
    QCOMPARE(lead->text(), isolatedText(longName));
    QCOMPARE(QAccessible::queryAccessibleInterface(lead)->text(QAccessible::Name), isolatedText(longName));
    QCOMPARE(lead->accessibleDescription(), isolatedText(longName));
    QCOMPARE(lead->toolTip(), isolatedText(longName));
    // Its toast wraps and stays inside the page.
    page->notifyAiBusy(longName);
    QWidget* toastFrame = page->toastWidget();
    QVERIFY(toastFrame->width() <= 420);
    QVERIFY(page->rect().contains(toastFrame->geometry()));
    auto* toastText = child<QLabel>(*page, "homeToastText");
    // The toast differs from the row here: its visible text is itself shortened, and the full name
    // is kept in the accessible name.
    QVERIFY(toastText->text().contains(QStringLiteral("…")));
    QCOMPARE(toastText->accessibleName(), isolatedText(longName) + QStringLiteral(" 想开始录制，当前正在手动录制"));
    // The wrapped text needs no more height than the label has, so no line is cut off.
    QVERIFY(toastText->heightForWidth(toastText->width()) <= toastText->height());
    page->setMcpClients({ markup });

    page->notifyAiBusy(QStringLiteral("<i>Cursor</i>"));
    auto* toast = child<QLabel>(*page, "homeToastText");
    QCOMPARE(toast->text(), isolatedText(QStringLiteral("<i>Cursor</i>")) + QStringLiteral(" 想开始录制，当前正在手动录制"));
    // Right-to-left overrides in a name cannot turn the program's words around.
    page->notifyAiBusy(QString::fromUtf16(u"\u202eCursor\u200f"));
    QCOMPARE(toast->text(), isolatedText(QStringLiteral("Cursor")) + QStringLiteral(" 想开始录制，当前正在手动录制"));
    QCOMPARE(toast->textFormat(), Qt::PlainText);

    RecentWork work;
    work.id = 3;
    work.title = QStringLiteral("<img src=x>");
    page->setRecentWorks({ work });
    auto* title = child<QLabel>(*page, "homeRecentCardTitle");
    QCOMPARE(title->text(), work.title);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    // The title label lets the mouse through: the card carries the whole title, shown as written.
    auto* card = child<QPushButton>(*page, "homeRecentCard");
    // Qt renders a tooltip as rich text when it looks like markup, so the title is escaped there.
    // The accessible description below is no rich text and holds the title unescaped.
    QVERIFY(card->toolTip().contains(QStringLiteral("&lt;img src=x&gt;")));
    QCOMPARE(card->accessibleDescription(), work.title);
}

// Takes the AI row from no client to several, then through a refused AI recording to the emergency
// latch. Each step relies on the state left by the one before.
void TestHomeView::aiRowStates()
{
    auto page = newPage();
    QVERIFY(page);
    QSignalSpy mcp(page.get(), &HomeView::openMcpSettingsRequested);
    QSignalSpy resume(page.get(), &HomeView::resumeEmergencyRequested);
    auto* action = child<QPushButton>(*page, "homeAiAction");

    QCOMPARE(text(*page, "homeAiLead"), QStringLiteral("还没有 AI 客户端连接"));
    // An empty detail hides its label instead of leaving an empty gap in the row.
    QVERIFY(!child<QLabel>(*page, "homeAiRest")->isVisible());
    QCOMPARE(action->text(), QStringLiteral("接入 AI 客户端"));
    click(action);
    QCOMPARE(mcp.count(), 1);

    page->setMcpClients({ QStringLiteral("Claude Code"), QStringLiteral("Codex"), QStringLiteral("Cursor") });
    QCOMPARE(text(*page, "homeAiLead"), isolatedText(QStringLiteral("Claude Code")));
    QCOMPARE(text(*page, "homeAiRest"), QStringLiteral("已连接 · 另有 2 个在线"));
    QCOMPARE(action->property("aiAction").toInt(), 0);
    QCOMPARE(child<QLabel>(*page, "homeAiRecordState")->property("aiRecordDot").toString(), UiStyle::palette().success);
    page->setAiRecordAllowed(false);
    // The dot has three meanings in these tests: the success colour when AI recording is allowed,
    // faint when it is not, and the recording colour while the AI records.
    QCOMPARE(child<QLabel>(*page, "homeAiRecordState")->property("aiRecordDot").toString(), UiStyle::palette().faint);

    page->setRecordingStatus(RecordingState::Recording, RecordingOwner::User);
    // An empty client name is replaced by a general one, which is isolated here like a real name.
    page->notifyAiBusy(QString());
    QCOMPARE(text(*page, "homeAiLead"), isolatedText(QStringLiteral("AI 客户端")));
    QCOMPARE(text(*page, "homeAiRest"), QStringLiteral("等你录完 · 停止后它会再试"));
    page->setRecordingStatus(RecordingState::Idle, RecordingOwner::None);
    // The end of the user's recording also clears the busy notice, and the row returns to the
    // first connected client.
    QCOMPARE(text(*page, "homeAiLead"), isolatedText(QStringLiteral("Claude Code")));

    AiLiveModel model;
    page->setAiLiveModel(&model);
    page->setEmergencyLatched(true);
    // The page passes the latch on to its model, so both agree on it.
    QVERIFY(model.emergencyLatched());
    QCOMPARE(text(*page, "homeAiLead"), QStringLiteral("已急停"));
    QCOMPARE(action->text(), QStringLiteral("继续"));
    QVERIFY(action->icon().isNull());
    click(action);
    // The button only asks for the resume; the latch is not checked as lifted after this click.
    QCOMPARE(resume.count(), 1);
}

// Checks which face wins. A run shows the live view, the home button pins the record face for the
// rest of that run, and the user's own recording comes before both.
void TestHomeView::aiFaceAndHomePin()
{
    auto page = newPage();
    QVERIFY(page);
    page->setHotkeys(QStringLiteral("Ctrl+Shift+R"), QString(), QString());
    // The model lives on the stack, so the page must not take ownership of it.
    AiLiveModel model;
    page->setAiLiveModel(&model);
    QSignalSpy faces(page.get(), &HomeView::faceChanged);
    QSignalSpy stop(page.get(), &HomeView::stopRequested);
    auto* stack = child<QStackedWidget>(*page, "homeFaceStack");
    auto* live = page->findChild<AiLiveView*>();
    QVERIFY(live);

    startAiRun(model);
    QCOMPARE(page->face(), home::Face::AiLive);
    QCOMPARE(faces.count(), 1);
    QCOMPARE(stack->currentWidget(), live);
    QCOMPARE(live->model(), &model);

    // The live view's home button keeps the record face while the run goes on.
    click(live->findChild<QPushButton*>(QStringLiteral("aiLiveHomeButton")));
    QCOMPARE(page->face(), home::Face::Home);
    // The caption carries no key during the run, although a record key was set above.
    QCOMPARE(text(*page, "homeStartButton"), QStringLiteral("AI 任务进行中 · 查看"));
    QCOMPARE(text(*page, "homeAiLead"), isolatedText(QStringLiteral("Codex")));
    QCOMPARE(text(*page, "homeAiRest"), QStringLiteral("正在执行任务"));
    QCOMPARE(text(*page, "homeAiAction"), QStringLiteral("回到 AI 现场"));
    QVERIFY(!child<QPushButton>(*page, "homeGearButton")->isVisible());
    click(child<QPushButton>(*page, "homeStartButton"));
    // Viewing the run lifts the pin. The button in the AI row, tried next, has to do the same.
    QCOMPARE(page->face(), home::Face::AiLive);

    click(live->findChild<QPushButton*>(QStringLiteral("aiLiveHomeButton")));
    click(child<QPushButton>(*page, "homeAiAction"));
    QCOMPARE(page->face(), home::Face::AiLive);

    // The user's own recording behind the pinned record face: the button stops it.
    click(live->findChild<QPushButton*>(QStringLiteral("aiLiveHomeButton")));
    page->setRecordingStatus(RecordingState::Recording, RecordingOwner::User);
    QCOMPARE(page->face(), home::Face::Recording);
    QCOMPARE(text(*page, "homeStartButton"), QStringLiteral("停止并保存"));
    click(child<QPushButton>(*page, "homeStartButton"));
    // With a run and a user recording at once the button must stop the recording, not jump to the
    // live view.
    QCOMPARE(stop.count(), 1);
    QCOMPARE(page->face(), home::Face::Recording);

    // The run ends: the pin goes with it.
    model.end(false, {});
    QCOMPARE(page->face(), home::Face::Recording);
    page->setRecordingStatus(RecordingState::Idle, RecordingOwner::None);
    QCOMPARE(page->face(), home::Face::Home);
    // No button lifted the pin after the last press of home, so the live face appearing here
    // proves that the end of the first run removed it.
    startAiRun(model);
    QCOMPARE(page->face(), home::Face::AiLive);
}

// A run that ends well gives a toast, and the toast can open the work only if the result names
// one.
void TestHomeView::composedToast()
{
    auto page = newPage();
    QVERIFY(page);
    QSignalSpy open(page.get(), &HomeView::openWorkRequested);
    AiLiveModel model;
    page->setAiLiveModel(&model);
    startAiRun(model);
    model.end(true, { { QStringLiteral("work_id"), 41 } });
    QCOMPARE(text(*page, "homeToastText"), QStringLiteral("成片已生成"));
    click(child<QPushButton>(*page, "homeToastAction"));
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.first().first().toInt(), 41);

    startAiRun(model);
    // The same successful end without a work_id: the toast still appears, but has no action
    // button.
    model.end(true, {});
    QVERIFY(page->toastWidget()->isVisible());
    QVERIFY(!child<QPushButton>(*page, "homeToastAction")->isVisible());

    // A detached model changes the page no more.
    page->setAiLiveModel(nullptr);
    // The model itself still becomes active, as the helper verifies, while the page keeps its Home
    // face.
    startAiRun(model);
    QCOMPARE(page->face(), home::Face::Home);
}

ORVANTA_XVFB_TEST_MAIN(TestHomeView)

#include "tst_home_view.moc"
