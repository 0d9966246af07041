// What the main window shows of a recording, against a facade whose screen capture the test
// drives (and whose clock it can move), on a private X server with openbox and an XEmbed tray:
// the state and storage labels through a recording and its three ends (a stop, a capture error,
// a stop before the first frame), the finished-recording balloon, the notice for an annotation
// an AI recording refuses, the recordings folder written as "~/…" and changed while the
// program runs, the control bar's stop under the export's save dialog, and file dialogs answered
// after a recording.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "support/BalloonWatch.h"
#include "support/FileDialogAnswer.h"
#include "support/RecordingDesktopMain.h"
#include "support/ScriptedCapture.h"
#include "support/WidgetLookup.h"
#include "ui/cut/ExportDialog.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StatusStrip.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingControlOverlay.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>

using namespace orvanta;
using services::RecordingOwner;
using services::RecordingState;

namespace {

const int kLong = 30000; // generous: the machine is busy

// How a recording of the table ends.
enum class Ending : int { Stop = 0, CaptureError = 1, BeforeFirstFrame = 2 };

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestRecordingStates : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingStates(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordingStates_data();
    void recordingStates();
    void recordingsFolderFromHomeAndSettings();
    void aRecordingTheLibraryRefusesIsToldAndAddedLater();
    void aRefusedStartNamesNoEarlierFile_data();
    void aRefusedStartNamesNoEarlierFile();
    void theBarStopsUnderTheExportSaveDialog();
    void aFolderAskedBeforeARecordingIsAnsweredAfterIt();

private:
    std::unique_ptr<MainWindow> makeWindow();

    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
    test::ScriptedScreenCapture* m_screen = nullptr; // the current window's, owned by its facade
    std::atomic<qint64> m_frozenUs { -1 };            // the recording clock's time while >= 0
    QStringList m_warnings;
    int m_dbCount = 0;
};

void TestRecordingStates::initTestCase()
{
    if (!m_desktop)
        QSKIP("Xvfb, openbox or trayer is not installed");
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    qputenv("ORVANTA_DEV", "1");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    QString error;
    QVERIFY2(m_desktop->startTray(&error), qPrintable(error));
    // Every window of this test records from a screen capture the test drives, through the real
    // service and encoder; its clock is the steady clock until the test freezes it.
    MainWindow::setRecordingFacadeFactory([this](QObject* parent) {
        services::RecordingFacade::Components parts;
        auto screen = std::make_unique<test::ScriptedScreenCapture>();
        platform::MonitorInfo monitor;
        monitor.deviceName = monitor.name = QStringLiteral("scripted-0");
        monitor.geometry = QRect(0, 0, 1920, 1080);
        monitor.primary = true;
        screen->setMonitors({ monitor });
        screen->setAutoFrames(QSize(320, 180), 30);
        m_screen = screen.get();
        parts.screen = std::move(screen);
        auto mic = std::make_unique<test::ScriptedAudioCapture>(platform::AudioCaptureMode::Microphone);
        mic->setAutoPcm(440.0);
        parts.mic = std::move(mic);
        parts.encoder = std::make_unique<services::encode::FfmpegEncoder>();
        auto* facade = new services::RecordingFacade(std::move(parts), parent);
        facade->service()->setClock([this] {
            const qint64 frozen = m_frozenUs.load();
            return frozen >= 0 ? frozen : test::scriptedNowUs();
        });
        return facade;
    });
}

void TestRecordingStates::init()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db-%1.db").arg(++m_dbCount)));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("storage/outputDir"), m_dir.filePath(QStringLiteral("recordings")));
    config.setValue(services::prefkeys::kCountdownSeconds, 0);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    config.setValue(QStringLiteral("hotkeys/startStop"), QString());
    m_warnings.clear();
    m_frozenUs = -1;
}

void TestRecordingStates::cleanup()
{
    m_screen = nullptr;
}

std::unique_ptr<MainWindow> TestRecordingStates::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->showWarning = [this](const QString& title, const QString& body) { m_warnings << title + QLatin1Char('|') + body; };
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), kLong))
        qWarning("the main window was not exposed");
    return window;
}

void TestRecordingStates::recordingStates_data()
{
    QTest::addColumn<RecordingOwner>("owner");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("endState");  // the state label once it is over
    QTest::addColumn<QString>("warning");   // "title|text" of the box, or empty
    QTest::addColumn<bool>("doneBalloon");  // "Orvanta — 录制完成" from the tray
    const QString ready = QStringLiteral("● 就绪");
    QTest::newRow("user, stopped, window active")
        << RecordingOwner::User << false << Ending::Stop << ready << QString() << false;
    QTest::newRow("user, stopped, window minimised")
        << RecordingOwner::User << true << Ending::Stop << ready << QString() << true;
    QTest::newRow("AI, stopped, window minimised")
        << RecordingOwner::Ai << true << Ending::Stop << ready << QString() << false;
    // The error is told in the state line once the recording has stopped, never in a box.
    QTest::newRow("user, capture error")
        << RecordingOwner::User << false << Ending::CaptureError << QStringLiteral("● 录制出错已停止") << QString() << false;
    QTest::newRow("user, capture error, window minimised")
        << RecordingOwner::User << true << Ending::CaptureError << QStringLiteral("● 录制出错已停止") << QString() << false;
    QTest::newRow("user, stopped before the first frame")
        << RecordingOwner::User << false << Ending::BeforeFirstFrame
        << QStringLiteral("● 已取消：首帧到达前已停止，没有产生文件") << QString() << false;
}

void TestRecordingStates::recordingStates()
{
    QFETCH(RecordingOwner, owner);
    QFETCH(bool, minimized);
    QFETCH(Ending, ending);
    QFETCH(QString, endState);
    QFETCH(QString, warning);
    QFETCH(bool, doneBalloon);

    // This month's recordings hold 1.25 GB before this one.
    database::Recording earlier;
    earlier.filePath = m_dir.filePath(QStringLiteral("earlier.mp4"));
    earlier.fileName = QStringLiteral("earlier.mp4");
    earlier.fileSize = 1280 * 1048576LL;
    earlier.durationMs = 4000;
    QVERIFY(earlier.store());
    const QString monthText = QStringLiteral("本月已用 1.3 GB");

    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable() && m_screen);
    services::RecordingService* service = facade->service();
    auto* tray = window->findChild<OrvantaTray*>();
    QVERIFY(tray);
    QTRY_VERIFY_WITH_TIMEOUT(tray->isAvailable(), kLong);
    QCOMPARE(test::widgetText(*window, "statusStorageLabel"), monthText);
    // What the storage label reads when the window has heard of the Idle state (this slot runs
    // after the window's own).
    QStringList storageAtIdle;
    connect(service, &services::RecordingService::stateChanged, window.get(), [&](RecordingState state) {
        if (state == RecordingState::Idle)
            storageAtIdle << test::widgetText(*window, "statusStorageLabel");
    });
    if (minimized) {
        window->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized() && !window->isActiveWindow(), kLong);
    } else {
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kLong);
    }

    test::BalloonWatch balloons;
    QSignalSpy stopped(service, &services::RecordingService::stopped);
    m_screen->setSilentStart(ending == Ending::BeforeFirstFrame);
    services::RecordingRequest request;
    request.owner = owner;
    const services::FacadeVerdict verdict = facade->start(request);
    QVERIFY2(verdict.code == 0, qPrintable(verdict.message));

    if (ending == Ending::BeforeFirstFrame) {
        QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 正在启动"), kLong);
        QVERIFY(facade->stop());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
        // An hour and a quarter later: the minutes run on, with no hour field.
        const qint64 now = test::scriptedNowUs();
        const qint64 clockStartUs = now - service->effectiveElapsedMs() * 1000;
        m_frozenUs = clockStartUs + (75 * 60 + 3) * 1000000LL + 500000;
        QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 录制中 75:03"), kLong);
        QVERIFY(test::widgetText(*window, "statusStorageLabel").startsWith(QLatin1String("FPS ")));
        m_frozenUs = -1;
        if (owner == RecordingOwner::Ai) {
            // A full-screen AI recording keeps the bar collapsed: the refusal comes from the tray.
            auto* bar = test::topLevel<RecordingControlOverlay>("recordingControlOverlay");
            QVERIFY(bar);
            emit bar->annotateRequested();
            QTRY_VERIFY_WITH_TIMEOUT(balloons.sawText(QStringLiteral("AI 录制中不能标注")), kLong);
        }
        if (ending == Ending::CaptureError)
            m_screen->failAndStop(QStringLiteral("采集中断"));
        else
            QVERIFY(facade->stop());
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kLong);
        // The file's size replaces the running figures once the statistics went back to the month.
        QCOMPARE(storageAtIdle, QStringList { monthText });
        const QString path = stopped.at(0).at(0).toString();
        const qint64 sizeKb = QFileInfo(path).size() / 1024;
        QVERIFY(sizeKb > 0);
        QCOMPARE(test::widgetText(*window, "statusStorageLabel"), QStringLiteral("文件 %1 KB").arg(sizeKb));
        if (doneBalloon) {
            QTRY_VERIFY_WITH_TIMEOUT(balloons.sawText(QStringLiteral("Orvanta — 录制完成")), kLong);
            const QStringList texts = balloons.shown.last();
            QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                         [&](const QString& text) {
                             return text.startsWith(QFileInfo(path).fileName() + QStringLiteral("\n时长 00:"))
                                 && text.endsWith(QStringLiteral("，大小 %1 KB").arg(sizeKb));
                         }),
                qPrintable(texts.join(QLatin1Char('|'))));
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), endState, kLong);
    if (ending == Ending::BeforeFirstFrame) {
        QCOMPARE(stopped.size(), 0);
        QCOMPARE(test::widgetText(*window, "statusStorageLabel"), monthText);
    }
    QCOMPARE(m_warnings, warning.isEmpty() ? QStringList() : QStringList { warning });
    // Only a user's recording that ends out of the user's sight brings the balloon; one that an
    // error ended says so instead.
    QCOMPARE(balloons.sawText(QStringLiteral("Orvanta — 录制完成")), doneBalloon);
    QCOMPARE(balloons.sawText(QStringLiteral("Orvanta — 录制出错已停止")), ending == Ending::CaptureError && minimized);
}

void TestRecordingStates::recordingsFolderFromHomeAndSettings()
{
    // HOME is the test's temporary home.
    const QString home = QDir::homePath();
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), QStringLiteral("~/Rec"));
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    QSignalSpy stopped(facade->service(), &services::RecordingService::stopped);

    // The user's own recording, from the home page.
    auto* start = test::named<QPushButton>(*window, "homeStartButton");
    QVERIFY(start);
    QTRY_VERIFY_WITH_TIMEOUT(start->isVisible() && start->isEnabled(), kLong);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    QVERIFY(facade->stop());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kLong);
    const QFileInfo userFile(stopped.at(0).at(0).toString());
    QCOMPARE(userFile.absolutePath(), home + QStringLiteral("/Rec"));
    QVERIFY(userFile.isFile() && userFile.size() > 0);
    QVERIFY(!QFileInfo::exists(QStringLiteral("~")));

    // The folder changed on the settings page reaches an AI client's next recording at once.
    window->showSettingsPage(SettingsView::Group::Recording);
    auto* folder = test::named<QLineEdit>(*window, "outputDirEdit");
    QVERIFY(folder);
    QSignalSpy applied(window->settings(), &SettingsView::settingsApplied);
    folder->setText(QStringLiteral("~/Other"));
    emit folder->editingFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!applied.isEmpty(), kLong);
    QCOMPARE(Singleton<ConfigManager>::instance().value(QStringLiteral("storage/outputDir")).toString(),
        home + QStringLiteral("/Other"));
    services::RecordingRequest request;
    request.owner = RecordingOwner::Ai;
    const services::FacadeVerdict verdict = facade->start(request);
    QVERIFY2(verdict.code == 0, qPrintable(verdict.message));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    QVERIFY(facade->stop());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 2, kLong);
    const QFileInfo aiFile(stopped.at(1).at(0).toString());
    QCOMPARE(aiFile.absolutePath(), home + QStringLiteral("/Other"));
    QVERIFY(aiFile.isFile() && aiFile.size() > 0);
}


// The database refuses the finished recording's row (full, read-only): the strip names the file
// on disk and why, offers it in the file manager, and once the database takes rows again the
// recording arrives in the library by itself and the notice goes.
void TestRecordingStates::aRecordingTheLibraryRefusesIsToldAndAddedLater()
{
    auto window = makeWindow();
    QStringList revealed;
    window->revealFile = [&revealed](const QString& path) { revealed << path; };
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    QSignalSpy stopped(facade->service(), &services::RecordingService::stopped);
    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    QVERIFY2(query.exec(QStringLiteral("CREATE TEMP TRIGGER refuse_rows BEFORE INSERT ON recordings "
                                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")),
        qPrintable(query.lastError().text()));

    services::RecordingRequest request;
    QVERIFY(facade->start(request).code == 0);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    QVERIFY(facade->stop());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kLong);
    const QString path = QFileInfo(stopped.at(0).at(0).toString()).absoluteFilePath();
    QVERIFY(QFileInfo(path).isFile());
    QTRY_VERIFY_WITH_TIMEOUT(!window->statusStrip()->unstoredRecordingNotice().isEmpty(), kLong);
    QVERIFY2(window->statusStrip()->unstoredRecordingNotice().contains(path),
             qPrintable(window->statusStrip()->unstoredRecordingNotice()));
    QVERIFY(window->statusStrip()->unstoredRecordingNotice().contains(QStringLiteral("作品库暂时无法写入")));
    QVERIFY(database::Recording::fetchRecent(10).isEmpty());
    auto* text = test::named<QLabel>(*window, "unstoredRecordingNoticeText");
    QVERIFY(text && text->isVisible());
    QCOMPARE(text->toolTip(), window->statusStrip()->unstoredRecordingNotice());
    auto* reveal = test::named<QPushButton>(*window, "unstoredRecordingReveal");
    QVERIFY(reveal && reveal->isVisible());
    QTest::mouseClick(reveal, Qt::LeftButton);
    QCOMPARE(revealed, QStringList { path });

    // The database takes rows again: the recording is stored, the home page lists it.
    QVERIFY(query.exec(QStringLiteral("DROP TRIGGER refuse_rows")));
    QTRY_COMPARE_WITH_TIMEOUT(database::Recording::fetchRecent(10).size(), 1, kLong);
    QCOMPARE(database::Recording::fetchRecent(10).first().filePath, path);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusStrip()->unstoredRecordingNotice().isEmpty(), kLong);
    QVERIFY(!text->isVisible());
    QStringList titles;
    for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("homeRecentCardTitle")))
        titles << label->text();
    QCOMPARE(titles, QStringList { QFileInfo(path).completeBaseName() });
}

void TestRecordingStates::aRefusedStartNamesNoEarlierFile_data()
{
    QTest::addColumn<Ending>("earlier");
    QTest::newRow("after a recording that was stopped") << Ending::Stop;
    QTest::newRow("after a recording a capture error ended") << Ending::CaptureError;
}

// A recording ends, and then an AI client's start is refused (its file cannot be made): the
// window says the start was refused, why, and names no file of the recording before.
void TestRecordingStates::aRefusedStartNamesNoEarlierFile()
{
    QFETCH(Ending, earlier);
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable() && m_screen);
    QSignalSpy stopped(facade->service(), &services::RecordingService::stopped);
    services::RecordingRequest request;
    request.owner = RecordingOwner::Ai;
    QVERIFY(facade->start(request).code == 0);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    if (earlier == Ending::CaptureError)
        m_screen->failAndStop(QStringLiteral("采集中断"));
    else
        QVERIFY(facade->stop());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kLong);
    const QString earlierFile = QDir::toNativeSeparators(stopped.at(0).at(0).toString());
    if (earlier == Ending::CaptureError) {
        QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 录制出错已停止"), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(test::widgetText(*window, "homeToastText").contains(earlierFile), kLong);
    }

    // Under a regular file no folder, and so no output file, can be made (also as root).
    QFile blocker(m_dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    request.outputPath = blocker.fileName() + QStringLiteral("/refused.mp4");
    const services::FacadeVerdict verdict = facade->start(request);
    QCOMPARE(verdict.code, 2);
    QVERIFY2(verdict.message.startsWith(QStringLiteral("无法创建输出文件")), qPrintable(verdict.message));
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 无法开始录制"), kLong);
    const QString notice = test::widgetText(*window, "homeToastText");
    QCOMPARE(notice, QStringLiteral("无法开始录制：%1").arg(verdict.message));
    QVERIFY2(!notice.contains(earlierFile), qPrintable(notice));
    QCOMPARE(stopped.size(), 1);
}

// The export's save dialog, open during a recording, waits for its answer modal to the export
// dialog alone: the control bar's stop, clicked through the bar's window as the window system
// delivers it, ends the recording under it, and the dialog still stands for its answer. Driven
// from a timer, so that a dialog waiting in a loop of its own (with a dead stop button) is
// cancelled after some 20 s instead of holding the test forever.
void TestRecordingStates::theBarStopsUnderTheExportSaveDialog()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); // Qt's own dialog, in this process
    database::Recording work;
    work.filePath = m_dir.filePath(QStringLiteral("work.mp4"));
    work.fileName = QStringLiteral("work.mp4");
    work.durationMs = 4000;
    QFile file(work.filePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(work.store());

    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    services::RecordingRequest request;
    QVERIFY(facade->start(request).code == 0);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    QWidget* bar = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bar = test::visibleTopLevel("recordingControlOverlay")) != nullptr, kLong);
    auto* stop = test::named<QAbstractButton>(*bar, "recordingOverlayStopButton");
    QVERIFY(stop);
    QTRY_VERIFY_WITH_TIMEOUT(stop->isVisible() && stop->isEnabled(), kLong);

    const QPointer<ExportDialog> exporter = ExportDialog::openFor(work.id, work.filePath, window.get());
    QVERIFY(exporter);
    auto* choose = test::named<QAbstractButton>(*exporter, "exportChooseOutputButton");
    QVERIFY(choose);
    QTRY_VERIFY_WITH_TIMEOUT(choose->isEnabled(), kLong); // once ffmpeg has been probed

    QPointer<QFileDialog> saveDialog;
    bool stopClicked = false;
    bool clickReturned = false;
    int ticks = 0;
    QTimer driver;
    driver.setInterval(100);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (!saveDialog && exporter)
            saveDialog = exporter->findChild<QFileDialog*>();
        if (!saveDialog || !saveDialog->isVisible())
            return;
        if (!stopClicked) {
            stopClicked = true;
            QWidget* barWindow = stop->window();
            QTest::mouseClick(barWindow->windowHandle(), Qt::LeftButton, {},
                              stop->mapTo(barWindow, stop->rect().center()));
            return;
        }
        if (!clickReturned && ++ticks > 200)
            saveDialog->reject();
    });
    driver.start();
    choose->click();
    clickReturned = true;
    QTRY_VERIFY_WITH_TIMEOUT(stopClicked, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kLong);
    driver.stop();
    QVERIFY(saveDialog && saveDialog->isVisible());
    QCOMPARE(saveDialog->windowModality(), Qt::WindowModal);

    // Answered after the recording, as the user answers it (a name typed, Enter), it still names
    // the export's file.
    QVERIFY(test::typeFileDialogAnswer(saveDialog, QStringLiteral("after-the-recording.mp4")));
    const QString chosen = m_dir.filePath(QStringLiteral("after-the-recording.mp4"));
    QTRY_COMPARE_WITH_TIMEOUT(exporter->currentRequest().outputPath, chosen, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!saveDialog, kLong);

    // The export dialog's close takes a question still open with it.
    choose->click();
    QTRY_VERIFY_WITH_TIMEOUT((saveDialog = exporter->findChild<QFileDialog*>()) && saveDialog->isVisible(), kLong);
    exporter->reject();
    QTRY_VERIFY_WITH_TIMEOUT(!exporter && !saveDialog, kLong);
}

// The recordings folder asked for just before the user's recording starts (by the start/stop
// key, the window being blocked by the question): the window, sent to the task bar for the
// recording as far as the window manager lets it and brought back after it, keeps its question,
// whose answer is then stored.
void TestRecordingStates::aFolderAskedBeforeARecordingIsAnsweredAfterIt()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const QString chosen = m_dir.filePath(QStringLiteral("chosen-folder"));
    QVERIFY(QDir().mkpath(chosen));
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kLong);
    window->showSettingsPage(SettingsView::Group::Recording);
    auto* browse = test::named<QPushButton>(*window, "browseOutputDirButton");
    QVERIFY(browse);
    browse->click();
    QPointer<QFileDialog> dialog = window->findChild<QFileDialog*>();
    QVERIFY(dialog && dialog->isVisible());

    auto* start = test::named<QPushButton>(*window, "homeStartButton");
    QVERIFY(start);
    start->click(); // what the start/stop key does
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kLong);
    QVERIFY(facade->stop());
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized() && window->isVisible(), kLong);
    QVERIFY(dialog && dialog->isVisible());

    QVERIFY(test::typeFileDialogAnswer(dialog, chosen));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(Singleton<ConfigManager>::instance().value(QStringLiteral("storage/outputDir")).toString(),
        chosen, kLong);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "pulseaudio" }, [](test::TrayDesktop* desktop, bool) {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        return std::make_unique<TestRecordingStates>(desktop);
    });
}

#include "tst_recording_states.moc"
