// The main window's recording road on a private X server with openbox and PulseAudio, the real
// facade and encoder: the start from the home page with its countdown, the control bar while it
// runs, pause, marks and stop; Esc on the countdown; an AI client holding the recorder; a start
// the facade refuses; the start/stop hotkey and the in-recording hotkeys pressed with xdotool;
// the tray (trayer) and closing the window to it.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "support/BalloonWatch.h"
#include "support/ChildProcess.h"
#include "support/GuiHeartbeat.h"
#include "support/KeyGrabber.h"
#include "support/LogCapture.h"
#include "support/MediaFixture.h"
#include "support/PulseServer.h"
#include "support/RecordingDesktopMain.h"
#include "support/ScreenProbe.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "support/XvfbServer.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/AiClientsController.h"
#include "ui/main/HotkeysAndTray.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RecordingFlow.h"
#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/OrvantaTray.h"

#include <QApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace orvanta;
using services::RecordingOwner;
using services::RecordingState;

namespace {

const int kRecordingRoadWait = 30000; // generous: the machine is busy

QString netWmState(const QWidget& window)
{
    return test::runProgram(QStringLiteral("xprop"), { QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_STATE") });
}

void pressGlobalKeys(const QString& keys) { test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), keys }); }

// Whether something of this process plays into the test's sound server: a stream to a sink that
// is not corked.
bool soundPlays()
{
    return test::runProgram(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") })
        .contains(QLatin1String("Corked: no"));
}

QWidget* visibleOfClass(const char* className)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String(className))
            return w;
    }
    return nullptr;
}

int topLevelCount(const char* objectName)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->objectName() == QLatin1String(objectName) ? 1 : 0;
    return n;
}

// The pixels of `band` (screen rows) brighter than `floor` in one of `shot` and `want` with no
// such pixel within one pixel in the other: what a grab of the screen shows against what should
// be drawn, edges blended with a different background left aside. `wanted` counts `want`'s.
int maskDifference(const QImage& shot, const QImage& want, const QRect& band, int floor, int* wanted)
{
    const auto litNear = [floor](const QImage& image, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (qGray(image.pixel(x + dx, y + dy)) > floor)
                    return true;
        return false;
    };
    int differ = 0;
    *wanted = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            const bool lit = qGray(shot.pixel(x, y)) > floor;
            const bool wantLit = qGray(want.pixel(x, y)) > floor;
            *wanted += wantLit ? 1 : 0;
            differ += (lit && !litNear(want, x, y)) || (wantLit && !litNear(shot, x, y)) ? 1 : 0;
        }
    }
    return differ;
}

// The countdown's face at 3 on a black screen of `size`: the digit in bold at a third of the
// height, white, and the hint below it in light grey.
QImage countdownFaceAtThree(const QSize& size, const QFont& base)
{
    QImage face(size, QImage::Format_RGB32);
    face.fill(Qt::black);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont digit = base;
    digit.setWeight(QFont::Bold);
    digit.setPixelSize(360);
    painter.setFont(digit);
    painter.setPen(Qt::white);
    painter.drawText(face.rect(), Qt::AlignCenter, QStringLiteral("3"));
    QFont hint = base;
    hint.setPixelSize(30);
    painter.setFont(hint);
    painter.setPen(QColor(200, 200, 200));
    const int line = painter.fontMetrics().height();
    const int h = size.height();
    painter.drawText(QRect(0, h / 2 + h / 6 + line, size.width(), line + 8), Qt::AlignHCenter | Qt::AlignTop,
        QStringLiteral("即将开始录制   按 Esc 取消"));
    return face;
}

// "Absolute upper-left X/Y", "Width" and "Height" of an X window as the server has it.
QRect xGeometry(const QWidget& window)
{
    const QString info = test::runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(window.winId()) });
    const auto field = [&info](const char* name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

QSystemTrayIcon* trayIconOf(const MainWindow& window)
{
    return window.findChild<QSystemTrayIcon*>(QStringLiteral("orVantaSystemTrayIcon"));
}

QAction* trayAction(const MainWindow& window, const char* name)
{
    const QSystemTrayIcon* icon = trayIconOf(window);
    return icon && icon->contextMenu() ? icon->contextMenu()->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
}

void clickNamed(const QObject& root, const char* name)
{
    auto* button = test::named<QAbstractButton>(root, name);
    QVERIFY2(button, name);
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->isEnabled(), kRecordingRoadWait);
    QTest::mouseClick(button, Qt::LeftButton);
}

using test::BalloonWatch;

} // namespace

class TestRecordingRoad : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingRoad(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUpRegistersTheHotkeyAndFeedsTheHomePage();
    void userRecordingFromTheHomePageToTheStop();
    void escOnTheCountdownCancelsAndFreesTheRecorder();
    void aiRecordingKeepsTheUserOutAndCloseAsksFirst();
    void refusedStartIsToldAndBringsTheWindowBack();
    void closeQuestionLeavesTheBarWorkingAndGoesWithItsRecording();
    void hotkeysStartPauseMarkAndStop();
    void aRecordingAndTwentyPausesKeepTheGuiResponsive();
    void regionRecordingReadsItsTrueFrameRate();
    void takenHotkeysGiveNoticesAndNotes();
    void closeToTheTrayAndQuitFromIt();
    void playersStopWhenTheWindowGoesOrARecordingStarts_data();
    void playersStopWhenTheWindowGoesOrARecordingStarts();
    void withoutATrayHostClosingQuits();

private:
    std::unique_ptr<MainWindow> makeWindow();
    QStringList recordingFiles() const;
    QString sql(const QString& query) const;

    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
    QString m_recordings;
    QString m_dbPath;
    std::unique_ptr<test::LogCapture> m_log;
    QStringList m_warnings;
    int m_dbCount = 0;
};

void TestRecordingRoad::initTestCase()
{
    if (!m_desktop)
        QSKIP("Xvfb, xdotool, xprop, openbox or trayer is not installed");
    QVERIFY(m_dir.isValid());
    m_recordings = m_dir.filePath(QStringLiteral("recordings"));
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    qputenv("ORVANTA_DEV", "1");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
}

void TestRecordingRoad::init()
{
    m_dbPath = m_dir.filePath(QStringLiteral("db-%1.db").arg(++m_dbCount));
    QVERIFY(test::openFreshDatabase(m_dir, QFileInfo(m_dbPath).fileName()));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("storage/outputDir"), m_recordings);
    config.setValue(services::prefkeys::kCountdownSeconds, 3);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    config.setValue(QStringLiteral("hotkeys/startStop"), QString());
    m_warnings.clear();
    m_log->mark();
}

void TestRecordingRoad::cleanup()
{
    if (QWidget* box = QApplication::activeModalWidget())
        box->close();
}

std::unique_ptr<MainWindow> TestRecordingRoad::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->showWarning = [this](const QString& title, const QString& body) { m_warnings << title + QLatin1Char('|') + body; };
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), kRecordingRoadWait))
        qWarning("the main window was not exposed");
    return window;
}

QStringList TestRecordingRoad::recordingFiles() const
{
    return QDir(m_recordings).entryList({ QStringLiteral("*.mp4") }, QDir::Files, QDir::Name);
}

QString TestRecordingRoad::sql(const QString& query) const
{
    return test::runProgram(QStringLiteral("sqlite3"), { m_dbPath, query });
}

void TestRecordingRoad::startUpRegistersTheHotkeyAndFeedsTheHomePage()
{
    auto window = makeWindow();
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 全局热键 Ctrl+Alt+Shift+R 已就绪")), 1);
    QCOMPARE(test::widgetText(*window, "homeStartButton"), QStringLiteral("开始录制   Ctrl+Alt+Shift+R"));
    QVERIFY(window->hotkeys()->startStopHotkeyNotice().isEmpty());
    QSystemTrayIcon* icon = trayIconOf(*window);
    QVERIFY(icon && icon->isVisible());
    QCOMPARE(icon->toolTip(), QStringLiteral("[Dev] Orvanta · 就绪（Ctrl+Alt+Shift+R 开始）"));
    // No tray host on this desktop yet: the window says so, and closing would quit.
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("MainWindow: 系统托盘不可用 — 关闭窗口将真正退出应用")), 1);
    // Outside a recording the in-recording combinations are free for other programs.
    test::KeyGrabber other;
    QVERIFY(other.isConnected());
    QVERIFY(other.grab(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+P"))));
}

void TestRecordingRoad::userRecordingFromTheHomePageToTheStop()
{
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());

    clickNamed(*window, "homeStartButton");
    QTRY_COMPARE_WITH_TIMEOUT(
        m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 开录 · source=fullscreen fps=30 audio=")), 1, kRecordingRoadWait);
    QVERIFY(m_log->count(QStringLiteral("INF"), QStringLiteral(" countdown=3 asr=0")) == 1);
    QWidget* countdown = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((countdown = test::visibleTopLevel("countdownOverlay")) != nullptr, kRecordingRoadWait);
    // Held at 3 for the grab, so that the check cannot race the count: the screen shows the digit
    // at 360 px and the hint under it, over the dimmed desktop.
    auto* tick = countdown->findChild<QTimer*>(QStringLiteral("countdownOverlayTimer"));
    QVERIFY(tick);
    tick->stop();
    QVERIFY(QTest::qWaitForWindowExposed(countdown, kRecordingRoadWait));
    const QImage face = countdownFaceAtThree(QSize(1920, 1080), countdown->font());
    QImage shot;
    int wanted = 0;
    const QRect digitBand(660, 240, 600, 500);
    const QRect hintBand(560, 760, 800, 90);
    QTRY_VERIFY_WITH_TIMEOUT(
        (shot = test::grabRoot(QRect(0, 0, 1920, 1080)), maskDifference(shot, face, digitBand, 245, &wanted) < wanted / 20),
        kRecordingRoadWait);
    QVERIFY(wanted > 5000);
    const int hintDiffer = maskDifference(shot, face, hintBand, 120, &wanted);
    QVERIFY2(wanted > 500 && hintDiffer < wanted / 10, qPrintable(QStringLiteral("%1 of %2").arg(hintDiffer).arg(wanted)));
    tick->start();
    // A second request while the count runs changes nothing.
    clickNamed(*window, "homeStartButton");
    QCOMPARE(topLevelCount("countdownOverlay"), 1);

    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: started → ")), 1, kRecordingRoadWait);
    const QRegularExpression startedLine(QRegularExpression::anchoredPattern(
        QStringLiteral(".*MainWindow: started → %1/Orvanta_\\d{8}_\\d{6}\\.mp4").arg(QRegularExpression::escape(m_recordings))));
    QVERIFY2(m_log->lines().filter(startedLine).size() == 1, qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(topLevelCount("countdownOverlay"), 0);

    QTRY_VERIFY_WITH_TIMEOUT(netWmState(*window).contains(QLatin1String("_NET_WM_STATE_HIDDEN")), kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^● 录制中 \\d\\d:\\d\\d$")).match(test::widgetText(*window, "statusStateLabel")).hasMatch(), kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^FPS \\d+ · \\d+\\.\\d MB$")).match(test::widgetText(*window, "statusStorageLabel")).hasMatch(), kRecordingRoadWait);
    QVERIFY(!Singleton<ConfigManager>::instance().value(QStringLiteral("recording/lastActiveEncoderName")).toString().isEmpty());
    QCOMPARE(Singleton<ConfigManager>::instance().value(QStringLiteral("recording/lastActiveEncoderName")).toString(),
             facade->status().encoderName);

    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    QCOMPARE(bar->windowTitle(), QStringLiteral("Orvanta 录制控制条"));
    QVERIFY(bar->testAttribute(Qt::WA_Mapped));
    // Centred over the captured screen (an odd pill width leaves the centre half a pixel off),
    // its top at -10: where the X server has put the window, not only what Qt believes.
    QVERIFY2(qAbs(bar->geometry().center().x() - 960) <= 1, qPrintable(QString::number(bar->geometry().center().x())));
    QRect placed;
    QTRY_COMPARE_WITH_TIMEOUT((placed = xGeometry(*bar)).top(), -10, kRecordingRoadWait);
    QCOMPARE(placed.size(), bar->size());
    QVERIFY2(qAbs(placed.left() + placed.width() / 2 - 960) <= 1, qPrintable(QString::number(placed.left())));
    QCOMPARE(test::widgetText(*bar, "recordingOverlayState"), QStringLiteral("REC"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^1080p · \\d+ FPS · .+")).match(test::widgetText(*bar, "recordingOverlayStats")).hasMatch(), kRecordingRoadWait);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")).match(test::widgetText(*bar, "recordingOverlayDuration")).hasMatch());
    QCOMPARE(test::widgetText(*bar, "recordingOverlayAudioLabel"), QStringLiteral("Mic"));
    // The home page's mark row carries the in-recording key.
    QVERIFY2(test::widgetText(*window, "homeMarkButton").endsWith(QStringLiteral("   Ctrl+Alt+Shift+M")),
             qPrintable(test::widgetText(*window, "homeMarkButton")));
    QSystemTrayIcon* icon = trayIconOf(*window);
    QCOMPARE(icon->toolTip(), QStringLiteral("[Dev] Orvanta · ● 录制中"));

    clickNamed(*bar, "recordingOverlayPauseButton");
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*bar, "recordingOverlayState"), QStringLiteral("PAUSED"), kRecordingRoadWait);
    QCOMPARE(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 已暂停"));
    QCOMPARE(test::widgetText(*window, "homePauseButton"), QStringLiteral("继续"));
    QCOMPARE(icon->toolTip(), QStringLiteral("[Dev] Orvanta · ⏸ 已暂停（Ctrl+Alt+Shift+P 继续）"));
    QAction* entry = trayAction(*window, "orVantaTrayNewRecordingAction");
    QVERIFY(entry && entry->isEnabled());
    QCOMPARE(entry->text(), QStringLiteral("停止录制（&S）（已暂停）"));
    clickNamed(*bar, "recordingOverlayPauseButton");
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    QCOMPARE(test::widgetText(*bar, "recordingOverlayState"), QStringLiteral("REC"));

    clickNamed(*bar, "recordingOverlayMarkButton");
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^打点 #1 · 00:0\\d$")).match(test::widgetText(*bar, "recordingOverlayMarkToast")).hasMatch(), kRecordingRoadWait);
    // The bar keeps its cut button folded away; the cut key reaches the bar, which marks.
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+x"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->status().markCount, 2, kRecordingRoadWait);
    // So does the highlight key.
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+h"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->status().markCount, 3, kRecordingRoadWait);

    const QString path = facade->status().outputPath;
    clickNamed(*bar, "recordingOverlayStopButton");
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: stopped → %1 (durationMs=").arg(path)) == 1, kRecordingRoadWait);
    QVERIFY(!bar->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!netWmState(*window).contains(QLatin1String("_NET_WM_STATE_HIDDEN")), kRecordingRoadWait);
    QCOMPARE(test::widgetText(*window, "statusStorageLabel"), QStringLiteral("文件 %1 KB").arg(QFileInfo(path).size() / 1024));
    QCOMPARE(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 就绪"));

    QCOMPARE(test::runProgram(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("v"), QStringLiteral("-show_entries"),
                                              QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), path }),
             QStringLiteral("h264"));
    QTRY_COMPARE_WITH_TIMEOUT(sql(QStringLiteral("SELECT count(*) FROM recordings WHERE file_path = '%1'").arg(path)),
                              QStringLiteral("1"), kRecordingRoadWait);
    QCOMPARE(sql(QStringLiteral("SELECT group_concat(kind, ',') FROM (SELECT kind FROM recording_marks ORDER BY offset_ms)")),
             QStringLiteral("chapter,cut,highlight"));
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "homeRecentCardTitle"), QFileInfo(path).completeBaseName(), kRecordingRoadWait);
}

void TestRecordingRoad::escOnTheCountdownCancelsAndFreesTheRecorder()
{
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    const QStringList before = recordingFiles();
    clickNamed(*window, "homeStartButton");
    QWidget* countdown = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((countdown = test::visibleTopLevel("countdownOverlay")) != nullptr, kRecordingRoadWait);
    // The count takes the input focus itself, so Esc pressed on the keyboard reaches it.
    QTRY_VERIFY_WITH_TIMEOUT(countdown->hasFocus(), kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("Escape"));
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 已取消"), kRecordingRoadWait);
    QVERIFY(test::named<QLabel>(*window, "statusStateLabel")->styleSheet().contains(QLatin1String("#FBBF24")));
    QCOMPARE(facade->state(), RecordingState::Idle);
    QCOMPARE(recordingFiles(), before);
    // The reservation is gone: an AI client's start goes through at once.
    const services::FacadeVerdict verdict = facade->reserve(RecordingOwner::Ai);
    QCOMPARE(verdict.code, 0);
    QVERIFY(facade->releaseReservation(RecordingOwner::Ai));
}

void TestRecordingRoad::aiRecordingKeepsTheUserOutAndCloseAsksFirst()
{
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    const QString aiToast = QStringLiteral("AI 正在录制 · 按 Ctrl+Alt+Esc 或点「接管」");
    // An AI client holds the recorder for its start: the home page's start only shows the toast.
    QCOMPARE(facade->reserve(RecordingOwner::Ai).code, 0);
    clickNamed(*window, "homeStartButton");
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "homeToastText"), aiToast, kRecordingRoadWait);
    QCOMPARE(topLevelCount("countdownOverlay"), 0);

    // The client's window gets out of the way of its full-screen recording. Its name, as hostile
    // as a client likes, is cut and set apart wherever it is shown.
    const QString hostileName = QString::fromUtf16(u"\u202eevil\u200f") + QString(300, QLatin1Char('x'));
    const QString shownName = QChar(0x2068) + QStringLiteral("evil") + QString(27, QLatin1Char('x')) + QStringLiteral("…") + QChar(0x2069);
    QVERIFY(window->aiClients()->minimizeForAiRecording(QRect(0, 0, 1920, 1080), hostileName));
    services::RecordingRequest request;
    request.owner = RecordingOwner::Ai;
    request.outputDir = m_dir.path();
    const services::FacadeVerdict verdict = facade->start(request);
    QVERIFY2(verdict.code == 0, qPrintable(verdict.message));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);

    // No tray on this desktop: the bar stays on screen over the capture's top edge, the one sign
    // of the program, and tells that the AI records.
    QWidget* bar = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bar = test::visibleTopLevel("recordingControlOverlay")) != nullptr, kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(bar->testAttribute(Qt::WA_Mapped), kRecordingRoadWait);
    // A notice longer than the room the bar's screen leaves is elided, its whole text in the tooltip.
    const auto* toast = test::named<QLabel>(*bar, "recordingOverlayMarkToast");
    const auto wholeToast = [toast] { return toast->toolTip().isEmpty() ? toast->text() : toast->toolTip(); };
    QCOMPARE(wholeToast(), shownName + QStringLiteral(" 正在录制 · 主窗口已最小化，录完不会自动弹回"));
    QVERIFY(toast->toolTip().isEmpty() || toast->text().endsWith(QStringLiteral("…")));

    // The start/stop hotkey never stops an AI client's recording; the refusal shows on the bar.
    test::named<QLabel>(*window, "homeToastText")->clear();
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "homeToastText"), aiToast, kRecordingRoadWait);
    QTRY_COMPARE_WITH_TIMEOUT(wholeToast(), aiToast, kRecordingRoadWait);
    QVERIFY(bar->isVisible());
    QCOMPARE(facade->state(), RecordingState::Recording);
    QCOMPARE(topLevelCount("countdownOverlay"), 0);

    // A tray comes: the bar folds away out of the picture, and with the window out of sight the
    // refused keys answer in the notification area.
    QString error;
    QVERIFY2(m_desktop->startTray(&error), qPrintable(error));
    const auto noTray = qScopeGuard([this] { m_desktop->killTray(); });
    auto* tray = window->findChild<OrvantaTray*>();
    QVERIFY(tray);
    QTRY_VERIFY_WITH_TIMEOUT(tray->isAvailable(), kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(test::visibleTopLevel("recordingControlOverlay") == nullptr, kRecordingRoadWait);
    window->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized(), kRecordingRoadWait);
    {
        BalloonWatch balloons;
        pressGlobalKeys(QStringLiteral("ctrl+alt+shift+a"));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(balloons.shown.cbegin(), balloons.shown.cend(),
                                     [](const QStringList& texts) { return texts.contains(QStringLiteral("AI 录制中不能标注")); }),
            kRecordingRoadWait);
        pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(balloons.shown.cbegin(), balloons.shown.cend(),
                                     [](const QStringList& texts) { return texts.contains(QStringLiteral("AI 正在录制")); }),
            kRecordingRoadWait);
        QCOMPARE(facade->state(), RecordingState::Recording);
    }
    m_desktop->killTray();
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), kRecordingRoadWait);
    window->showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), kRecordingRoadWait);

    // Closing while it records asks first; No leaves the recording running.
    QVERIFY(!window->close());
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr,
                             kRecordingRoadWait);
    QCOMPARE(box->windowTitle() + QLatin1Char('|') + box->text(),
             QStringLiteral("正在录制|当前正在录制中。关闭窗口将先停止录制并保存文件，确定继续吗？"));
    box->button(QMessageBox::No)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kRecordingRoadWait);
    QCOMPARE(facade->state(), RecordingState::Recording);
    QVERIFY(window->isVisible());
    QVERIFY(facade->stop());
}

void TestRecordingRoad::refusedStartIsToldAndBringsTheWindowBack()
{
    // The recordings folder would have to be made below a plain file.
    QFile blocker(m_dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("storage/outputDir"), blocker.fileName() + QStringLiteral("/recordings"));
    // The start is refused at the end of the countdown, from inside its signal.
    config.setValue(services::prefkeys::kCountdownSeconds, 3);
    auto window = makeWindow();
    clickNamed(*window, "homeStartButton");
    // Told in the state line and the home page's notice, not in a box.
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 无法开始录制"), kRecordingRoadWait);
    const QString notice = test::widgetText(*window, "homeToastText");
    QVERIFY2(notice.startsWith(QStringLiteral("无法开始录制：")) && notice.size() > 7, qPrintable(notice));
    QCOMPARE(m_warnings, QStringList());
    QCOMPARE(window->recordingFacade()->state(), RecordingState::Idle);
    // The window comes back through the window manager: wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(!(window->windowState() & Qt::WindowMinimized), kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(!netWmState(*window).contains(QLatin1String("_NET_WM_STATE_HIDDEN")), kRecordingRoadWait);
    // Nothing of that start is held: the next one reserves again.
    QCOMPARE(window->recordingFacade()->reserve(RecordingOwner::Ai).code, 0);
    window->recordingFacade()->releaseReservation(RecordingOwner::Ai);
}

// The close question leaves the control bar working under it, and the recording's end takes it
// away: nothing is left that speaks of a recording, so no 是 can quit the program for it. 是 to a
// question whose recording still runs stops it and closes the window as usual.
void TestRecordingRoad::closeQuestionLeavesTheBarWorkingAndGoesWithItsRecording()
{
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kCountdownSeconds, 0);
    const qsizetype filesBefore = recordingFiles().size();
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    QWidget* bar = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bar = test::visibleTopLevel("recordingControlOverlay")) != nullptr, kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(bar->testAttribute(Qt::WA_Mapped), kRecordingRoadWait);
    auto* stop = test::named<QAbstractButton>(*bar, "recordingOverlayStopButton");
    QVERIFY(stop);
    window->showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), kRecordingRoadWait);

    // Driven from a timer, so that a question waiting in a loop of its own is answered (No, after
    // some 20 s of a dead stop button) instead of holding the test forever.
    QString asked;
    bool stopClicked = false;
    int ticks = 0;
    QTimer driver;
    driver.setInterval(100);
    connect(&driver, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!stopClicked) {
            asked = box->windowTitle() + QLatin1Char('|') + box->text();
            stopClicked = true;
            const QPoint at = stop->mapToGlobal(stop->rect().center());
            test::runProgram(QStringLiteral("xdotool"),
                             { "mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1" });
            return;
        }
        if (++ticks > 200)
            box->button(QMessageBox::No)->click();
    });
    driver.start();
    QVERIFY(!window->close());
    QTRY_VERIFY_WITH_TIMEOUT(stopClicked, kRecordingRoadWait);
    QCOMPARE(asked, QStringLiteral("正在录制|当前正在录制中。关闭窗口将先停止录制并保存文件，确定继续吗？"));
    // The bar's stop ends the recording under the question, and the question goes with it.
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kRecordingRoadWait);
    QVERIFY(window->findChildren<QMessageBox*>().isEmpty());
    driver.stop();
    QVERIFY(window->isVisible());
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("收回未答的「正在录制」")), 1);

    // 是 while its recording runs: stopped, then the window closes as it would without one.
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    window->showNormal();
    QVERIFY(!window->close());
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr,
                             kRecordingRoadWait);
    box->button(QMessageBox::Yes)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kRecordingRoadWait);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRecordingRoadWait);
    QTRY_COMPARE_WITH_TIMEOUT(recordingFiles().size(), filesBefore + 2, kRecordingRoadWait);
}

void TestRecordingRoad::hotkeysStartPauseMarkAndStop()
{
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kCountdownSeconds, 0);
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);

    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+p"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Paused, kRecordingRoadWait);
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*bar, "recordingOverlayState"), QStringLiteral("PAUSED"), kRecordingRoadWait);
    QCOMPARE(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 已暂停"));
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+p"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);

    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->status().markCount, 1, kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->status().markCount, 2, kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+a"));
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*bar, "recordingOverlayMarkToast"),
                              QStringLiteral("标注工具 · 已打开画笔画布 · C 清空 · Esc 退出"), kRecordingRoadWait);

    // The canvas holds the pointer and keyboard (no compositing manager here): the recording
    // keys still reach their handlers, a drawn stroke survives the caption key, and only a
    // bare C clears.
    auto* canvas = qobject_cast<AnnotationOverlay*>(test::visibleTopLevel("annotationOverlay"));
    QVERIFY(canvas);
    QTRY_VERIFY_WITH_TIMEOUT(canvas->holdsGrab(), kRecordingRoadWait);
    const QPoint from = canvas->geometry().center();
    test::runProgram(QStringLiteral("xdotool"), { "mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1" });
    test::runProgram(QStringLiteral("xdotool"), { "mousemove", QString::number(from.x() + 80), QString::number(from.y() + 40) });
    test::runProgram(QStringLiteral("xdotool"), { "mousemove", QString::number(from.x() + 160), QString::number(from.y() + 60), "mouseup", "1" });
    QTRY_COMPARE_WITH_TIMEOUT(canvas->strokes().size(), 1, kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+c"));
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->status().markCount, 3, kRecordingRoadWait);
    QCOMPARE(canvas->strokes().size(), 1);
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+p"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Paused, kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+p"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("c"));
    QTRY_VERIFY_WITH_TIMEOUT(canvas->strokes().isEmpty(), kRecordingRoadWait);
    QVERIFY(canvas->isVisible());

    const QString path = facade->status().outputPath;
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRecordingRoadWait);
    QTRY_COMPARE_WITH_TIMEOUT(sql(QStringLiteral("SELECT count(*) FROM recording_marks WHERE kind = 'chapter'")),
                              QStringLiteral("3"), kRecordingRoadWait);
    QVERIFY(QFileInfo::exists(path));
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->isVisible() && !canvas->holdsGrab(), kRecordingRoadWait);

    // The bar keeps its clicks under the canvas's grab: its stop ends the recording.
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+a"));
    QTRY_VERIFY_WITH_TIMEOUT(canvas->isVisible() && canvas->holdsGrab(), kRecordingRoadWait);
    bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    auto* stop = test::named<QAbstractButton>(*bar, "recordingOverlayStopButton");
    QVERIFY(stop);
    const QPoint stopAt = stop->mapToGlobal(stop->rect().center());
    test::runProgram(QStringLiteral("xdotool"), { "mousemove", QString::number(stopAt.x()), QString::number(stopAt.y()), "click", "1" });
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRecordingRoadWait);

    // A free combination replaces the hotkey; a taken one leaves the old one working.
    QString error;
    QVERIFY2(window->hotkeys()->applyStartStopHotkey(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F9")), &error), qPrintable(error));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 开始 / 停止热键改为 Ctrl+Alt+Shift+F9")), 1);
    QCOMPARE(test::widgetText(*window, "homeStartButton"), QStringLiteral("开始录制   Ctrl+Alt+Shift+F9"));
    test::KeyGrabber other;
    QVERIFY(other.grab(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F10"))));
    QVERIFY(!window->hotkeys()->applyStartStopHotkey(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F10")), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(test::widgetText(*window, "homeStartButton"), QStringLiteral("开始录制   Ctrl+Alt+Shift+F9"));
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+F9"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    pressGlobalKeys(QStringLiteral("ctrl+alt+shift+F9"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRecordingRoadWait);
}

void TestRecordingRoad::aRecordingAndTwentyPausesKeepTheGuiResponsive()
{
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    // A terminal printing the time keeps the screen changing: the capture only hands on frames
    // that changed, and so the home page gets preview frames all along.
    QProcess ticking;
    ticking.start(QStringLiteral("xterm"), { QStringLiteral("-geometry"), QStringLiteral("60x10+40+800"), QStringLiteral("-e"),
                                              QStringLiteral("sh"), QStringLiteral("-c"),
                                              QStringLiteral("while :; do date +%s%N; sleep 0.02; done") });
    QVERIFY(ticking.waitForStarted(10000));
    const auto endTicking = qScopeGuard([&ticking] { test::stopChild(ticking); });
    // A 1080p30 recording started beside the visible home page, its preview frames arriving as
    // the AI's live view asks for them: asked for here once the page has turned to its recording
    // face (which asks for none).
    services::RecordingRequest request;
    request.outputDir = m_recordings;
    QVERIFY(facade->start(request).code == 0);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    facade->service()->setPreviewInterval(200, 480);
    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    auto* pause = test::named<QAbstractButton>(*bar, "recordingOverlayPauseButton");
    QVERIFY(pause);

    // One toggle first: the paused looks of the bar, the home page and the tray are drawn for the
    // first time then (fonts, styles), once per run.
    QTest::mouseClick(pause, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Paused, kRecordingRoadWait);
    QTest::mouseClick(pause, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingRoadWait);
    QTest::qWait(300);

    test::GuiHeartbeat heartbeat;
    QSignalSpy previews(facade->service(), &services::RecordingService::previewFrame);
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    // Twenty pause and resume toggles, each arming or releasing the in-recording hotkeys.
    for (int i = 0; i < 20; ++i) {
        const RecordingState next = i % 2 == 0 ? RecordingState::Paused : RecordingState::Recording;
        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(facade->state(), next, kRecordingRoadWait);
        QTest::qWait(100);
    }
    QCOMPARE(facade->state(), RecordingState::Recording);
    while (clock.elapsed() < 10000)
        QTest::qWait(100);
    heartbeat.stop();
    qInfo("GUI heartbeat worst delay %d ms, busy at most %d ms between beats over 10 s, %d preview frames",
        int(heartbeat.worstDelayMs()), int(heartbeat.worstBusyMs()), int(previews.size()));
    // Work on the GUI thread is held to 100 ms between beats. A wait it blocks in (a thread
    // joined, a grab synced with the X server) shows in the delay, which a busy machine's slow X
    // server stretches too: held to half a second, so that it still catches a blocking stop.
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 500), heartbeat.figures());
    // Ten seconds at one preview each 200 ms, less the paused half seconds: far more than 20.
    QVERIFY2(previews.size() >= 20, qPrintable(QString::number(previews.size())));
    const QString path = facade->status().outputPath;
    QVERIFY(facade->stop());
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRecordingRoadWait);
    QCOMPARE(test::runProgram(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("v"), QStringLiteral("-show_entries"),
                                              QStringLiteral("stream=width,height,r_frame_rate"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), path }),
             QStringLiteral("1920,1080,30/1"));
}

void TestRecordingRoad::regionRecordingReadsItsTrueFrameRate()
{
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    services::RecordingService* service = facade->service();
    // A terminal printing the time inside the region: the capture hands on a picture every frame.
    QProcess ticking;
    ticking.start(QStringLiteral("xterm"), { QStringLiteral("-geometry"), QStringLiteral("60x10+200+200"), QStringLiteral("-e"),
                                              QStringLiteral("sh"), QStringLiteral("-c"),
                                              QStringLiteral("while :; do date +%s%N; sleep 0.01; done") });
    QVERIFY(ticking.waitForStarted(10000));
    const auto endTicking = qScopeGuard([&ticking] { test::stopChild(ticking); });
    QTest::qWait(500);

    // Each tick: the figure the bar shows and the window of the meter it came from.
    struct Tick {
        int figure;
        QList<FrameRateMeter::Reading> window;
    };
    QList<Tick> ticks;
    auto* tick = window->findChild<QTimer*>(QStringLiteral("recordingTickTimer"));
    QVERIFY(tick);
    connect(tick, &QTimer::timeout, this, [&] {
        QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
        const QRegularExpressionMatch figure
            = QRegularExpression(QStringLiteral(" (\\d+) FPS")).match(bar ? test::widgetText(*bar, "recordingOverlayStats") : QString());
        const QRegularExpressionMatch strip
            = QRegularExpression(QStringLiteral("^FPS (\\d+) ")).match(test::widgetText(*window, "statusStorageLabel"));
        QCOMPARE(strip.captured(1), figure.captured(1));
        ticks.append({ figure.hasMatch() ? figure.captured(1).toInt() : -1, window->recording()->frameRateMeter().window() });
        // A busy moment of the GUI thread: the next tick comes half a second late, the one
        // after it half a second early, and a count per tick would read 45 and 15.
        if (ticks.size() == 5)
            QThread::msleep(1500);
    });
    QSignalSpy stopped(service, &services::RecordingService::stopped);
    services::RecordingRequest request;
    request.mode = services::RecordingRequest::Mode::Region;
    request.region = QRect(160, 160, 640, 360);
    request.fps = 30;
    request.outputDir = m_recordings;
    QVERIFY(facade->start(request).code == 0);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 10, kRecordingRoadWait * 2);
    QVERIFY(facade->stop());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kRecordingRoadWait);

    // Where each picture lies on the file's timeline: the n-th picture written has the n-th
    // time stamp, and the video is then as long as up to the end of that picture.
    const QStringList stamps = test::runProgram(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
            stopped.at(0).at(0).toString() })
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QList<double> pts;
    for (const QString& stamp : stamps)
        pts.append(stamp.toDouble());
    std::sort(pts.begin(), pts.end());
    QVERIFY(!pts.isEmpty());
    const auto lengthAfter = [&pts](qint64 frames) { return frames <= 0 ? 0.0 : pts.at(frames - 1) - pts.first() + 1.0 / 30; };

    int steady = 0;
    for (int i = 0; i < ticks.size(); ++i) {
        const Tick& t = ticks.at(i);
        QVERIFY(t.window.size() >= 2 && t.window.size() <= FrameRateMeter::kWindowTicks + 1);
        // The window is the last three ticks' (from the start for the first ones), each reading
        // the one its tick took.
        if (i + 1 > FrameRateMeter::kWindowTicks)
            QCOMPARE(t.window.first().frames, ticks.at(i - FrameRateMeter::kWindowTicks).window.last().frames);
        else
            QCOMPARE(t.window.size(), i + 2);
        // The meter's readings are the file's: the frames it counted lie where it says.
        const FrameRateMeter::Reading& from = t.window.first();
        const FrameRateMeter::Reading& to = t.window.last();
        QVERIFY(to.frames <= pts.size());
        for (const FrameRateMeter::Reading& reading : t.window)
            QVERIFY2(qAbs(lengthAfter(reading.frames) - reading.lengthUs / 1e6) < 0.002,
                qPrintable(QStringLiteral("%1 frames: %2 s in the file, %3 s read").arg(reading.frames).arg(lengthAfter(reading.frames)).arg(reading.lengthUs / 1e6)));
        // The figure is the rate of the file over that window, rounded.
        const double seconds = lengthAfter(to.frames) - lengthAfter(from.frames);
        const double rate = seconds > 0 ? double(to.frames - from.frames) / seconds : 0;
        const QString figures = QStringLiteral("tick %1: figure %2, %3 frames over %4 s of the file")
                                    .arg(i + 1).arg(t.figure).arg(to.frames - from.frames).arg(seconds);
        QVERIFY2(t.figure == qRound(rate), qPrintable(figures));
        // A steady recording (the file missed no picture there) reads its 30 fps.
        if (to.frames - from.frames >= 25 && qAbs(rate - 30) < 0.1) {
            QVERIFY2(t.figure == 30, qPrintable(figures));
            ++steady;
        }
    }
    qInfo("%d of %lld ticks ran at a steady 30 fps", steady, qlonglong(ticks.size()));
}

void TestRecordingRoad::takenHotkeysGiveNoticesAndNotes()
{
    QString error;
    QVERIFY2(m_desktop->startTray(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kRecordingRoadWait);
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kCountdownSeconds, 0);
    test::KeyGrabber other;
    QVERIFY(other.grab(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+R"))));
    BalloonWatch balloons;
    auto window = makeWindow();
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("MainWindow: 全局热键注册失败（可能与其他应用冲突）: ")), 1);
    QCOMPARE(test::widgetText(*window, "homeStartButton"), QStringLiteral("开始录制"));
    const QString notice = window->hotkeys()->startStopHotkeyNotice();
    // X11's reason in Chinese: no Windows function, no X error code.
    QCOMPARE(notice, QStringLiteral("Ctrl+Alt+Shift+R 被其他程序占用（X11 报告这个组合已被另一个程序抓取），全局开始 / 停止热键未生效"));
    QTRY_COMPARE_WITH_TIMEOUT(balloons.shown.size(), 1, kRecordingRoadWait);
    const QStringList shown = balloons.shown.first();
    QVERIFY2(shown.contains(QStringLiteral("全局热键未生效")), qPrintable(shown.join(QLatin1Char('|'))));
    QVERIFY2(shown.contains(notice + QStringLiteral("\n可在「设置 · 录制 · 快捷键」换一个组合。")),
             qPrintable(shown.join(QLatin1Char('|'))));
    if (QWidget* balloon = visibleOfClass("QBalloonTip"))
        balloon->hide();

    // During a recording a combination another program holds becomes a note on the tray.
    QVERIFY(other.grab(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+M"))));
    clickNamed(*window, "homeStartButton");
    QTRY_COMPARE_WITH_TIMEOUT(window->recordingFacade()->state(), RecordingState::Recording, kRecordingRoadWait);
    auto* tray = window->findChild<OrvantaTray*>();
    QVERIFY(tray);
    QTRY_COMPARE_WITH_TIMEOUT(tray->statusNote(), QStringLiteral("Ctrl+Alt+Shift+M 被其他程序占用，请用悬浮条按钮"), kRecordingRoadWait);
    QVERIFY(window->recordingFacade()->stop());
    m_desktop->killTray();
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), kRecordingRoadWait);
}

void TestRecordingRoad::playersStopWhenTheWindowGoesOrARecordingStarts_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("way");
    QTest::newRow("review page, closed to the tray") << "review" << "tray";
    QTest::newRow("detail page, closed to the tray") << "detail" << "tray";
    QTest::newRow("review page, hotkey recording") << "review" << "hotkey";
    QTest::newRow("detail page, hotkey recording") << "detail" << "hotkey";
}

// A page's player stops when the window goes to the tray and when a recording starts by the
// hotkey, so that nothing plays unseen or into the new recording, and it stays stopped.
void TestRecordingRoad::playersStopWhenTheWindowGoesOrARecordingStarts()
{
    QFETCH(QString, page);
    QFETCH(QString, way);
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kCountdownSeconds, 0);
    const QString video = m_dir.filePath(QStringLiteral("talk-%1-%2.mp4").arg(page, way));
    QString error;
    QVERIFY2(test::makeTalkWithPause(video, &error), qPrintable(error));
    database::Recording row;
    row.filePath = video;
    row.fileName = QFileInfo(video).fileName();
    row.title = QStringLiteral("Talk");
    row.durationMs = 10000;
    QVERIFY(row.store());
    if (way == QLatin1String("tray"))
        QVERIFY2(m_desktop->startTray(&error), qPrintable(error));
    const auto noTray = qScopeGuard([this] { m_desktop->killTray(); });
    auto window = makeWindow();
    auto* review = window->findChild<ReviewView*>();
    auto* detail = window->recordingDetail();
    detail->askQuestion = [](const QString&, const QString&) { return true; };
    emit window->findChild<LibraryView*>()->reviewRequested(row.id, false);
    QPushButton* play = test::named<QPushButton>(*window, "reviewPlay");
    if (page == QLatin1String("detail")) {
        emit review->advancedCutRequested(row.id);
        QTRY_VERIFY_WITH_TIMEOUT(detail->isVisible(), kRecordingRoadWait);
        play = test::named<QPushButton>(*window, "recordingDetailPlayButton");
    }
    QVERIFY(play);
    QVERIFY(!soundPlays());
    play->click();
    QTRY_VERIFY_WITH_TIMEOUT(soundPlays(), kRecordingRoadWait);
    // Played in a loop, so that only a stop ends it.
    for (QMediaPlayer* player : window->findChildren<QMediaPlayer*>())
        player->setLoops(QMediaPlayer::Infinite);

    if (way == QLatin1String("tray")) {
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<OrvantaTray*>()->isAvailable(), kRecordingRoadWait);
        QVERIFY(!window->close());
        QVERIFY(!window->isVisible());
    } else {
        pressGlobalKeys(QStringLiteral("ctrl+alt+shift+r"));
        QTRY_COMPARE_WITH_TIMEOUT(window->recordingFacade()->state(), RecordingState::Recording, kRecordingRoadWait);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!soundPlays(), kRecordingRoadWait);
    for (QMediaPlayer* player : window->findChildren<QMediaPlayer*>())
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    if (way == QLatin1String("hotkey")) {
        QVERIFY(window->recordingFacade()->stop());
        QTRY_COMPARE_WITH_TIMEOUT(window->recordingFacade()->state(), RecordingState::Idle, kRecordingRoadWait);
    }
}

void TestRecordingRoad::closeToTheTrayAndQuitFromIt()
{
    auto window = makeWindow();
    // The tray host comes after the program: the icon docks, and closing then hides the window.
    QString error;
    QVERIFY2(m_desktop->startTray(&error), qPrintable(error));
    auto* tray = window->findChild<OrvantaTray*>();
    QVERIFY(tray);
    QTRY_VERIFY_WITH_TIMEOUT(tray->isAvailable(), kRecordingRoadWait);
    QTRY_VERIFY_WITH_TIMEOUT(!trayIconOf(*window)->geometry().isEmpty(), kRecordingRoadWait); // docked
    QCOMPARE(trayIconOf(*window)->toolTip(), QStringLiteral("[Dev] Orvanta · 就绪（Ctrl+Alt+Shift+R 开始）"));

    BalloonWatch balloons;
    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(balloons.shown.size(), 1, kRecordingRoadWait);
    QVERIFY2(balloons.shown.first().contains(QStringLiteral("Orvanta 已最小化到托盘")),
             qPrintable(balloons.shown.first().join('|')));
    emit tray->showMainWindowRequested();
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), kRecordingRoadWait);
    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    QTest::qWait(500);
    QCOMPARE(balloons.shown.size(), 1); // once per run

    // "退出" ends the event loop with 0, and the window then really closes.
    QAction* quit = trayAction(*window, "orVantaTrayQuitAction");
    QVERIFY(quit);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(window->close());
    m_desktop->killTray();
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), kRecordingRoadWait);
}

void TestRecordingRoad::withoutATrayHostClosingQuits()
{
    QString error;
    QVERIFY2(m_desktop->startTray(&error), qPrintable(error));
    auto window = makeWindow();
    auto* tray = window->findChild<OrvantaTray*>();
    QTRY_VERIFY_WITH_TIMEOUT(tray->isAvailable(), kRecordingRoadWait);
    m_desktop->killTray();
    QTRY_VERIFY_WITH_TIMEOUT(!tray->isAvailable(), kRecordingRoadWait);
    QVERIFY(window->close());
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "xprop", "ffprobe", "sqlite3", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) {
            QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
            return std::make_unique<TestRecordingRoad>(desktop);
        });
}

#include "tst_recording_road.moc"
