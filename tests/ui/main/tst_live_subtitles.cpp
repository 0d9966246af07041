// Live subtitles of the user's recordings in the main window, on a private X server with openbox,
// PulseAudio's sine source as the microphone, a Secret Service on a private bus and the real
// facade: the demo captions in development mode across a pause and the stop; the cloud provider
// behind the consent dialog with the mock token service and streaming gateway reached through
// ORVANTA_CLOUD_OVERRIDE; the consent asked after the start with badges, ripples and camera on,
// answered while the recording runs or after a stop under the dialog; gateway
// errors; the batch recognition entry on the detail page; the status label's settings dialog.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "speech/AsrPipeline.h"
#include "speech/SecretCache.h"
#include "support/ChildProcess.h"
#include "support/CloudPortSplitter.h"
#include "support/DbusSession.h"
#include "support/FakeKeyring.h"
#include "support/SecretWait.h"
#include "support/GuiHeartbeat.h"
#include "support/LibraryFixture.h"
#include "support/LogCapture.h"
#include "support/MockNlsGateway.h"
#include "support/MockTokenServer.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "support/XvfbServer.h"
#include "ui/library/LibraryView.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/SettingsView.h"
#include "ui/overlays/SubtitleOverlay.h"
#include "ui/speech/AsrSettingsDialog.h"
#include "ui/speech/BatchAsrManager.h"
#include "ui/speech/SubtitleConsentDialog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace orvanta;
using services::RecordingState;
using services::asr::AsrPipeline;

namespace {

// An upper bound, not a delay: the QTRY macros return as soon as their condition holds, so only a
// failing check takes the full 30 seconds.
const int kLiveSubtitlesWait = 30000; // generous: the machine is busy
// Besides serving as a credential, this value is searched for in the whole captured log by
// recognitionErrorsAreMaskedAndShown, so nothing in a test may log it in clear.
const QString kKeyId = QStringLiteral("LTAI5tKeyIdForTests01");
// Shared by both ends: useCloud stores it as the client's secret and initTestCase hands it to the
// mock token server. A differing value on one side would make signatureValid false in
// cloudConsentAcceptedOnceIsRemembered.
const QString kSecret = QStringLiteral("secretForTheMockTokenServer42");
const QString kAppKey = QStringLiteral("AprXzdWcGayDjgzs62");

// Looks among the top-level widgets, because the captions are a window of their own rather than a
// child of the main window. It returns the first one found, so a test must keep a single
// MainWindow alive. The result is null when there is none, and several callers dereference it
// unchecked.
SubtitleOverlay* captions()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* overlay = qobject_cast<SubtitleOverlay*>(w))
            return overlay;
    }
    return nullptr;
}

// One instance for the whole process: a value set by one test stays until init() overwrites or
// removes it, so a key newly used by a test has to be added there too.
ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// Runs `answer` on the modal dialog of type T as soon as one is open, once.
template <typename T> class ModalAnswer : public QObject {
public:
    // Polls instead of waiting for a signal, since the dialog is created somewhere inside the
    // application and may spin its own event loop; the timer keeps firing in that loop. The object
    // has to be constructed before the action that opens the dialog, and must outlive it. It
    // answers a single dialog, so a second one needs a second ModalAnswer.
    explicit ModalAnswer(std::function<void(T*)> answer) : m_answer(std::move(answer))
    {
        m_timer.setInterval(30);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // dynamic_cast works for a T without Q_OBJECT too. A modal of another type is left
            // alone and polling goes on, which lets a ModalAnswer for the consent and one for a
            // message box run side by side.
            if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
                // Stopped before the answer runs: an answer may wait in an event loop of its own,
                // as the one in consentAfterTheStart does, and a live timer would then call it
                // again on the same dialog.
                m_timer.stop();
                ++seen;
                m_answer(dialog);
            }
        });
        m_timer.start();
    }
    int seen = 0;

private:
    std::function<void(T*)> m_answer;
    QTimer m_timer;
};

// Counts every consent dialog shown from now on.
class ConsentCount : public QObject {
public:
    // A filter on the application object sees the events of the widgets before they do, so dialogs
    // are counted without knowing who creates them. What is counted is Show events: one dialog
    // shown twice counts as two.
    ConsentCount() { qApp->installEventFilter(this); }
    ~ConsentCount() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && dynamic_cast<SubtitleConsentDialog*>(watched))
            ++shown;
        // False lets the event through; the count must not change how the dialog behaves.
        return false;
    }
};

} // namespace

// Runs the real MainWindow against mock cloud servers that live for the whole run, while init()
// gives each test, and each data row, its own database, default settings and emptied keys. A test
// typically picks a provider, makes the window, installs the dialog answers and only then starts
// recording. Because the servers keep their history between tests, connection and request counts
// are compared with a figure taken beforehand.
class TestLiveSubtitles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void demoCaptionsFollowTheRecording();
    void cloudConsentAcceptedOnceIsRemembered();
    void declinedConsentWritesNothing();
    void keysGoneWhileAskingAndAnUnknownRegion();
    void consentAfterTheStart_data();
    void consentAfterTheStart();
    void recognitionErrorsAreMaskedAndShown();
    void batchEntryFollowsTheSettings();
    void statusLabelOpensTheSpeechSettings();
    void silentKeyringNeverHoldsTheStart();

private:
    std::unique_ptr<MainWindow> makeWindow();
    void useCloud(const QString& region);
    void startRecording(MainWindow& window);
    void stopRecording(MainWindow& window);
    QString sql(const QString& query) const;

    // Declared first and so destroyed last: the log, the databases and the recordings all lie in
    // it and must be done with before the directory is removed.
    QTemporaryDir m_dir;
    QString m_recordings;
    // The database of the running test, kept as a path so that sql() can open the same file from
    // outside the application.
    QString m_dbPath;
    // Raised by init() before use: the first test gets db-1.db, the next db-2.db, and each data
    // row counts as one. It also keeps the thumbnail folders of batchEntryFollowsTheSettings
    // apart.
    int m_dbCount = 0;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<test::MockTokenServer> m_tokens;
    std::unique_ptr<test::MockNlsGateway> m_gateway;
    // Last of the three so that it is destroyed first, before the two servers whose ports it was
    // given.
    std::unique_ptr<test::CloudPortSplitter> m_splitter;
};

// Runs once. A failed check here ends the run before any test, which suits a setup that all of
// them share.
void TestLiveSubtitles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_recordings = m_dir.filePath(QStringLiteral("recordings"));
    config().load(m_dir.filePath(QStringLiteral("config.ini")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    // With no provider configured this is what brings up the demo captions; the status label then
    // reads "ASR 演示（开发版）".
    qputenv("ORVANTA_DEV", "1");
    // The tests run on a private X server, so traces of a Wayland session in the launching shell
    // must not reach code that looks at these variables.
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(Singleton<services::security::CryptoService>::instance().isBackendAvailable());

    m_tokens = std::make_unique<test::MockTokenServer>(kSecret);
    m_gateway = std::make_unique<test::MockNlsGateway>();
    QVERIFY(m_tokens->listen());
    QVERIFY(m_gateway->listen());
    // The ports are known only once both servers listen, so the splitter comes after them. Its own
    // address goes into the environment last, before any test makes a window.
    m_splitter = std::make_unique<test::CloudPortSplitter>(quint16(QUrl(m_tokens->url()).port()), m_gateway->port());
    QVERIFY(m_splitter->listen());
    qputenv("ORVANTA_CLOUD_OVERRIDE", m_splitter->url().toUtf8());
}

// Called by Qt Test before each test function and again before each row of consentAfterTheStart,
// so no row sees the settings, keys or recordings of the one before.
void TestLiveSubtitles::init()
{
    m_dbPath = m_dir.filePath(QStringLiteral("db-%1.db").arg(++m_dbCount));
    QVERIFY(test::openFreshDatabase(m_dir, QFileInfo(m_dbPath).fileName()));
    config().setValue(QStringLiteral("storage/outputDir"), m_recordings);
    // Zero lets a click on the start button record at once; demoCaptionsFollowTheRecording and
    // silentKeyringNeverHoldsTheStart also look for "countdown=0" in the log.
    config().setValue(services::prefkeys::kCountdownSeconds, 0);
    config().setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    config().setValue(services::prefkeys::kRealtimeSubtitles, true);
    config().setValue(QStringLiteral("hotkeys/startStop"), QString());
    // Removed rather than set to false: declinedConsentWritesNothing tells "never written" from
    // "written as false" through isValid(), which needs the consent keys to be absent at the
    // start.
    for (const char* key : { "asr/provider", "asr/aliyun/appKey", "asr/aliyun/region", "asr/aliyun/endpoint",
                             "asr/consentEveryTime", "asr/consentGiven", "privacy/localOnlyMode",
                             "recording/showKeystrokes", "recording/showMouseClicks", "recording/showCameraPip" })
        config().remove(QLatin1String(key));
    // Storing an empty string is how these tests clear a key; without it the credentials of an
    // earlier cloud test would still be in the keyring.
    QVERIFY(test::storeSecret(QStringLiteral("aliyun/access_key_id"), QString()));
    QVERIFY(test::storeSecret(QStringLiteral("aliyun/access_key_secret"), QString()));
    // Comes last, so that the setup's own lines stay out of the counts. Tests expect exact numbers
    // such as one "started" line, which would add up from row to row without a fresh mark.
    m_log->mark();
}

// Also runs after a failed check, which returns from the test at once and may leave a dialog open.
// A modal left over would block input to the next test's window.
void TestLiveSubtitles::cleanup()
{
    if (QWidget* box = QApplication::activeModalWidget())
        box->close();
}

std::unique_ptr<MainWindow> TestLiveSubtitles::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    // Warnings sent through this hook become log lines, so no test has to answer them. Dialogs
    // that do not pass through it, like the "ASR 未配置" box, still need a ModalAnswer.
    window->showWarning = [](const QString& title, const QString& body) { qWarning("%s: %s", qPrintable(title), qPrintable(body)); };
    window->show();
    // Only a warning, because QVERIFY returns without a value and so does not fit a function that
    // returns the window. A window that never appeared shows up in the checks that follow.
    if (!QTest::qWaitForWindowExposed(window.get(), kLiveSubtitlesWait))
        qWarning("the main window was not exposed");
    return window;
}

// Sets everything the cloud provider needs except the consent, which stays unanswered so that the
// dialog comes up. The region is stored as given, known or not. A failed check in here, as in the
// other helpers, is recorded but returns only from the helper.
void TestLiveSubtitles::useCloud(const QString& region)
{
    config().setValue(QStringLiteral("asr/provider"), QStringLiteral("aliyun"));
    config().setValue(QStringLiteral("asr/aliyun/appKey"), kAppKey);
    config().setValue(QStringLiteral("asr/aliyun/region"), region);
    QVERIFY(test::storeSecret(QStringLiteral("aliyun/access_key_id"), kKeyId));
    QVERIFY(test::storeSecret(QStringLiteral("aliyun/access_key_secret"), kSecret));
}

// Starts from the home page (no countdown) and waits until it records.
void TestLiveSubtitles::startRecording(MainWindow& window)
{
    auto* start = test::named<QAbstractButton>(window, "homeStartButton");
    QVERIFY(start);
    // Queued, so that the click runs inside the waiting loop below. Called directly, it would
    // return only after its handler, including any dialog the handler waits for.
    QTimer::singleShot(0, start, &QAbstractButton::click);
    QTRY_COMPARE_WITH_TIMEOUT(window.recordingFacade()->state(), RecordingState::Recording, kLiveSubtitlesWait);
}

// Waits until the facade is idle, so what callers check next describes a finished stop. Subtitle
// files and recognition may still take a little longer and are waited for separately.
void TestLiveSubtitles::stopRecording(MainWindow& window)
{
    window.recordingFacade()->stop();
    QTRY_COMPARE_WITH_TIMEOUT(window.recordingFacade()->state(), RecordingState::Idle, kLiveSubtitlesWait);
}

// Queries the file with the sqlite3 program, a separate process, so it sees only what the
// application has committed. Output that is no number becomes 0 through toInt(), which the
// callers' "> 0" checks reject.
QString TestLiveSubtitles::sql(const QString& query) const
{
    return test::runProgram(QStringLiteral("sqlite3"), { m_dbPath, query });
}

// init() has removed the provider, so this test runs on the demo source and meets no consent
// dialog.
void TestLiveSubtitles::demoCaptionsFollowTheRecording()
{
    auto window = makeWindow();
    auto* pipeline = window->findChild<AsrPipeline*>();
    QVERIFY(pipeline);
    startRecording(*window);
    const QString path = window->recordingFacade()->status().outputPath;
    QVERIFY(!path.isEmpty());
    // The start line records whether live subtitles were asked for: asr=1 here, asr=0 in
    // silentKeyringNeverHoldsTheStart.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral(" countdown=0 asr=1")), 1);

    SubtitleOverlay* overlay = captions();
    QVERIFY(overlay);
    // isVisible() turns true as soon as show() is called; WA_Mapped tells that the window is
    // really on the screen, which the geometry checks further down rely on.
    QTRY_VERIFY_WITH_TIMEOUT(overlay->isVisible() && overlay->testAttribute(Qt::WA_Mapped), kLiveSubtitlesWait);
    QCOMPARE(overlay->trackCountsText(), QStringLiteral("章节 0 · 剪除 0 · 精彩 0"));
    QCOMPARE(overlay->trackLiveText(), QStringLiteral("● 实时字幕 · 演示"));
    QVERIFY(pipeline->isRunning());

    // The demo text grows on the captions while the GUI stays responsive.
    QTRY_VERIFY_WITH_TIMEOUT(overlay->captionText().startsWith(QStringLiteral("欢迎")), kLiveSubtitlesWait);
    QCOMPARE(overlay->trackStatusText(), QStringLiteral("已连接"));
    QVERIFY(overlay->isAnimating());
    // Started only after the first words are up, so the cost of opening the window and starting
    // the recording stays out of the figures; it covers the text growing until the sentence is
    // confirmed.
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    // More than 6 characters means the text has gone on growing: 欢迎使用 takes 4, the space 1 and the
    // "O" 1, so a seventh lies inside "Orvanta". The whole sentence has 19.
    QTRY_VERIFY_WITH_TIMEOUT(overlay->captionText().size() > 6, kLiveSubtitlesWait);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->trackStatusText(), QStringLiteral("已确认"), kLiveSubtitlesWait);
    QCOMPARE(overlay->captionText(), QStringLiteral("欢迎使用 Orvanta 实时字幕功能"));
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
    // QRect::bottom() is the last row inside the rectangle, so 994 means the panel ends at 995,
    // leaving 85 rows below it on a screen 1080 high.
    QCOMPARE(overlay->captionRectGlobal().bottom(), 994);

    // The control bar dragged over the panel: the panel keeps 12 px above it.
    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    // Puts the middle of the bar at row 960 whatever its height. A bar 60 high goes to 930 and
    // covers rows 930 to 989, across the lower part of a panel that ends at 994.
    bar->move(bar->x(), 1080 - 120 - bar->height() / 2);
    // The null check matters: an empty QRect has bottom() -1, which would pass "< 994" with no
    // panel on the screen at all.
    QTRY_VERIFY_WITH_TIMEOUT(!overlay->captionRectGlobal().isNull()
                                 && overlay->captionRectGlobal().bottom() < 994,
                             kLiveSubtitlesWait);

    // Pause stops recognition, resume starts it again.
    window->recordingFacade()->pause();
    QTRY_VERIFY_WITH_TIMEOUT(!pipeline->isRunning(), kLiveSubtitlesWait);
    // The panel stays up during a pause; only recognition stops.
    QVERIFY(overlay->isVisible());
    window->recordingFacade()->resume();
    QTRY_VERIFY_WITH_TIMEOUT(pipeline->isRunning(), kLiveSubtitlesWait);
    QTRY_VERIFY_WITH_TIMEOUT(!overlay->captionText().isEmpty(), kLiveSubtitlesWait);

    stopRecording(*window);
    // Checked without waiting: the captions have to be gone by the time the facade reports Idle,
    // while recognition below is given time to wind down.
    QVERIFY(!overlay->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!pipeline->isRunning(), kLiveSubtitlesWait);
    // Saving goes on after the stop, hence the wait. The join on the file path makes sure the rows
    // belong to this recording and not just to some recording.
    QTRY_VERIFY_WITH_TIMEOUT(
        sql(QStringLiteral("SELECT count(*) FROM subtitles s JOIN recordings r ON r.id = s.recording_id WHERE r.file_path = '%1'")
                .arg(path))
                .toInt()
            > 0,
        kLiveSubtitlesWait);
    // The subtitle file lies beside the video under the same name. completeBaseName() cuts only
    // the last suffix, so "a.b.mp4" is matched by "a.b.srt".
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QFileInfo(path).path() + QLatin1Char('/') + QFileInfo(path).completeBaseName()
                                               + QStringLiteral(".srt")),
                             kLiveSubtitlesWait);
}

void TestLiveSubtitles::cloudConsentAcceptedOnceIsRemembered()
{
    useCloud(QStringLiteral("cn-shanghai"));
    auto window = makeWindow();
    // Made before the first recording and kept through the second, so the final count of 1 covers
    // both starts.
    ConsentCount consents;
    QStringList dialogTexts;
    // Copies the label texts while the dialog exists, because the checks run after it has closed
    // and may have been deleted.
    ModalAnswer<SubtitleConsentDialog> answer([&dialogTexts](SubtitleConsentDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            dialogTexts << label->text();
        // The box is found by its exact wording. If that text changes, nothing is ticked here and
        // the choice is no longer made to be remembered.
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if (box->text() == QStringLiteral("以后不再每次确认（可在“ASR 设置”中重新开启）"))
                box->setChecked(true);
        }
        dialog->accept();
    });
    const int before = m_gateway->connections().size();
    startRecording(*window);
    QTRY_COMPARE_WITH_TIMEOUT(answer.seen, 1, kLiveSubtitlesWait);
    // The dialog has to name the place the audio goes to in words: cn-shanghai appears as 上海.
    QVERIFY2(dialogTexts.join(QLatin1Char('|')).contains(QStringLiteral("上海")), qPrintable(dialogTexts.join('|')));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 启用阿里云 NLS 实时字幕 · 地域 cn-shanghai")), 1, kLiveSubtitlesWait);
    // Accepting with the box ticked writes both keys: consent given, and no question at each
    // start. recognitionErrorsAreMaskedAndShown sets this same pair to get past the dialog.
    QCOMPARE(config().value(QStringLiteral("asr/consentGiven")).toBool(), true);
    QCOMPARE(config().value(QStringLiteral("asr/consentEveryTime")).toBool(), false);

    // The gateway gets the AppKey and the microphone's audio.
    QTRY_VERIFY_WITH_TIMEOUT(m_gateway->connections().size() > before
                                 && m_gateway->connections().last().audioBytes() > 3200,
                             kLiveSubtitlesWait);
    const QJsonObject payload = m_gateway->connections().last().startFrame.value(QStringLiteral("payload")).toObject();
    const QJsonObject header = m_gateway->connections().last().startFrame.value(QStringLiteral("header")).toObject();
    QCOMPARE(header.value(QStringLiteral("appkey")).toString(), kAppKey);
    QVERIFY(!payload.isEmpty());
    QVERIFY(!m_tokens->received().isEmpty());
    // Valid only if the request was signed with the secret read back from the keyring, so this
    // covers the way from storage to the token request.
    QVERIFY(m_tokens->received().last().signatureValid);
    stopRecording(*window);

    // The next recording asks nothing and connects again.
    const int second = m_gateway->connections().size();
    startRecording(*window);
    QTRY_VERIFY_WITH_TIMEOUT(m_gateway->connections().size() > second, kLiveSubtitlesWait);
    QCOMPARE(consents.shown, 1);
    stopRecording(*window);
}

// Declining holds for this recording only: recording goes on locally, no consent key is written,
// and the gateway hears nothing.
void TestLiveSubtitles::declinedConsentWritesNothing()
{
    useCloud(QStringLiteral("cn-beijing"));
    auto window = makeWindow();
    ModalAnswer<SubtitleConsentDialog> answer([](SubtitleConsentDialog* dialog) { dialog->reject(); });
    const int before = m_gateway->connections().size();
    startRecording(*window);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 用户拒绝云端 ASR,降级为纯本地录制")), 1, kLiveSubtitlesWait);
    // isValid() is false only for a key that is absent; a stored "false" would fail here, as it
    // would mean the refusal had been remembered.
    QVERIFY(!config().value(QStringLiteral("asr/consentGiven")).isValid());
    QVERIFY(!config().value(QStringLiteral("asr/consentEveryTime")).isValid());
    QCOMPARE(window->recordingFacade()->state(), RecordingState::Recording);
    // The checks below are for things that must not happen, so there is nothing to wait for; the
    // half second gives a late start of recognition the chance to show.
    QTest::qWait(500);
    QVERIFY(!captions()->isVisible());
    QVERIFY(!window->findChild<AsrPipeline*>()->isRunning());
    QCOMPARE(m_gateway->connections().size(), before);
    stopRecording(*window);
}

// Two starts in one test. In the first the secret disappears under the dialog, so accepting ends
// in a message box and a local recording. In the second the secret is back and only the region is
// wrong, which must not stop the subtitles.
void TestLiveSubtitles::keysGoneWhileAskingAndAnUnknownRegion()
{
    useCloud(QStringLiteral("mars"));
    auto window = makeWindow();
    // The keys are cleared (as 设置's "清除" does) after the start checked them, while the user
    // reads the consent.
    ModalAnswer<SubtitleConsentDialog> consent([](SubtitleConsentDialog* dialog) {
        test::storeSecret(QStringLiteral("aliyun/access_key_secret"), QString());
        dialog->accept();
    });
    QStringList boxes;
    // Runs beside the consent answer: the box opens only after the consent was accepted, and it
    // has to be closed for the start to come to its end. The title and text are joined with "|" to
    // compare both at once.
    ModalAnswer<QMessageBox> box([&boxes](QMessageBox* message) {
        boxes << message->windowTitle() + QLatin1Char('|') + message->text();
        message->button(QMessageBox::Ok)->click();
    });
    startRecording(*window);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, kLiveSubtitlesWait);
    QCOMPARE(boxes.first(),
             QStringLiteral("ASR 未配置|尚未填写阿里云 AccessKey / AppKey。\n请在“设置 → 字幕与剪辑 → 语音识别”中配置后再启用云端字幕。\n\n本次将仅进行本地录制。"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_log->count(QStringLiteral("WRN"), QStringLiteral("MainWindow: 阿里云 ASR 凭据缺失,降级为纯本地录制")), 1, kLiveSubtitlesWait);
    QCOMPARE(window->recordingFacade()->state(), RecordingState::Recording);
    QVERIFY(!window->findChild<AsrPipeline*>()->isRunning());
    stopRecording(*window);

    // Keys back: the unknown region runs as the default one.
    QVERIFY(test::storeSecret(QStringLiteral("aliyun/access_key_secret"), kSecret));
    // The first answer is used up, so the second start needs its own. The first start never
    // reached the "启用" line, which is why exactly one is expected below.
    ModalAnswer<SubtitleConsentDialog> again([](SubtitleConsentDialog* dialog) { dialog->accept(); });
    startRecording(*window);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 启用阿里云 NLS 实时字幕 · 地域 cn-shanghai")), 1, kLiveSubtitlesWait);
    // The fallback applies to the connection only; the user's setting is not rewritten.
    QCOMPARE(config().value(QStringLiteral("asr/aliyun/region")).toString(), QStringLiteral("mars"));
    stopRecording(*window);
}

// Three answers with the recording running, then the same three with it stopped under the dialog.
// In the latter the callback returns before accepting or declining, so of the answers only
// "keysGone" still acts, by clearing the secret.
void TestLiveSubtitles::consentAfterTheStart_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("stopUnder"); // empty, "bar" (its stop button clicked) or "hotkey"
    QTest::addRow("accepted, running") << QStringLiteral("accept") << QString();
    QTest::addRow("declined, running") << QStringLiteral("decline") << QString();
    QTest::addRow("keys gone, running") << QStringLiteral("keysGone") << QString();
    QTest::addRow("accepted, stopped from the bar under it") << QStringLiteral("accept") << QStringLiteral("bar");
    QTest::addRow("declined, stopped by the hotkey under it") << QStringLiteral("decline") << QStringLiteral("hotkey");
    QTest::addRow("keys gone, stopped from the bar under it") << QStringLiteral("keysGone") << QStringLiteral("bar");
}

void TestLiveSubtitles::consentAfterTheStart()
{
    // The badges, ripples and camera begin with the recording; the consent is asked only once
    // every listener heard of the start, and whatever the answer, a recording stopped under the
    // dialog leaves nothing of its overlays, hooks or recognition behind.
    QFETCH(QString, answer);
    QFETCH(QString, stopUnder);
    useCloud(QStringLiteral("cn-shanghai"));
    // Each of the three leaves a line in the log when it starts, which is how the callback below
    // tells what was running before the question appeared.
    config().setValue(services::prefkeys::kShowKeystrokes, true);
    config().setValue(services::prefkeys::kShowMouseClicks, true);
    config().setValue(services::prefkeys::kShowCameraPip, true);
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    const int before = m_gateway->connections().size();
    const int tokensBefore = m_tokens->received().size();
    // Filled while the dialog is open and compared afterwards: an item missing from the list names
    // the listener that had not started in time.
    QStringList seenUnderTheDialog;
    ModalAnswer<SubtitleConsentDialog> consent([&](SubtitleConsentDialog* dialog) {
        if (m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: started → ")) == 1)
            seenUnderTheDialog << QStringLiteral("started");
        if (m_log->count(QStringLiteral("INF"), QStringLiteral("KeyboardHook installed")) == 1)
            seenUnderTheDialog << QStringLiteral("keys");
        if (m_log->count(QStringLiteral("INF"), QStringLiteral("MouseHook installed")) == 1)
            seenUnderTheDialog << QStringLiteral("clicks");
        // Info or warning, since the machine may have no camera; either line shows that the camera
        // overlay was asked to start, and the two together must make exactly one.
        if (m_log->count(QStringLiteral("INF"), QStringLiteral("CameraOverlay: ")) + m_log->count(QStringLiteral("WRN"), QStringLiteral("CameraOverlay: ")) == 1)
            seenUnderTheDialog << QStringLiteral("camera");
        if (answer == QLatin1String("keysGone"))
            test::storeSecret(QStringLiteral("aliyun/access_key_secret"), QString());
        if (!stopUnder.isEmpty()) {
            // The question holds neither the control bar nor the hotkey: a click on the bar's
            // stop button, as the X server delivers it, or the start/stop key ends the recording,
            // and the question goes with it, unanswered.
            const QPointer<SubtitleConsentDialog> asked(dialog);
            // Window modality blocks only the dialog's parent windows. An application-wide modal
            // would swallow the click on the control bar, which is a top-level window of its own.
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            if (stopUnder == QLatin1String("bar")) {
                QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
                QVERIFY(bar);
                auto* stop = test::named<QAbstractButton>(*bar, "recordingOverlayStopButton");
                QVERIFY(stop);
                // The click goes to a position on the screen, not to a widget, so the bar must
                // really be mapped there first.
                QTRY_VERIFY_WITH_TIMEOUT(bar->testAttribute(Qt::WA_Mapped), kLiveSubtitlesWait);
                const QPoint at = stop->mapToGlobal(stop->rect().center());
                test::runProgram(QStringLiteral("xdotool"),
                                 { "mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1" });
            } else {
                test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+r") });
            }
            // Runs an event loop inside the timer's callback, so the stop is carried out while the
            // question is still open.
            QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kLiveSubtitlesWait);
            QTRY_VERIFY_WITH_TIMEOUT(!asked || !asked->isVisible(), kLiveSubtitlesWait);
            return;
        }
        if (answer == QLatin1String("decline"))
            dialog->reject();
        else
            dialog->accept();
    });
    QStringList boxes;
    ModalAnswer<QMessageBox> box([&boxes](QMessageBox* message) {
        boxes << message->windowTitle();
        message->button(QMessageBox::Ok)->click();
    });
    // Not startRecording(): in the rows that stop under the dialog the recording may be Idle again
    // before control returns here, and waiting for Recording would then time out.
    auto* start = test::named<QAbstractButton>(*window, "homeStartButton");
    QTimer::singleShot(0, start, &QAbstractButton::click);
    QTRY_COMPARE_WITH_TIMEOUT(consent.seen, 1, kLiveSubtitlesWait);
    // Compared in order and in full, so a listener that started twice fails as well as one that
    // did not start: each item is added only when its log count is exactly 1.
    QCOMPARE(seenUnderTheDialog, QStringList({ "started", "keys", "clicks", "camera" }));
    auto* pipeline = window->findChild<AsrPipeline*>();

    if (stopUnder.isEmpty()) {
        if (answer == QLatin1String("keysGone"))
            QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList { QStringLiteral("ASR 未配置") }, kLiveSubtitlesWait);
        if (answer == QLatin1String("accept"))
            QTRY_VERIFY_WITH_TIMEOUT(pipeline->isRunning() && captions()->isVisible(), kLiveSubtitlesWait);
        QCOMPARE(facade->state(), RecordingState::Recording);
        // The badges and ripples go on with the recording whatever the answer.
        QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("KeyboardHook uninstalled")), 0);
        QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MouseHook uninstalled")), 0);
        // Of the three answers only "accept" may leave recognition running; after "decline" and
        // "keysGone" the recording goes on without it.
        QCOMPARE(pipeline->isRunning(), answer == QLatin1String("accept"));
        stopRecording(*window);
    } else {
        // A withdrawn question is not a refusal: the log has the line for taking it back and none
        // for declining. No token was requested, no connection opened and no message box shown,
        // even where the keys were gone.
        QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: stopped → ")), 1);
        QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 录制已结束,收回未答的「")), 1);
        QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 用户拒绝云端 ASR")), 0);
        QCOMPARE(m_gateway->connections().size(), before);
        QCOMPARE(m_tokens->received().size(), tokensBefore);
        QVERIFY(boxes.isEmpty());
    }
    // Time for anything started late by the answer to come up, before the checks that nothing is
    // left over.
    QTest::qWait(500);
    QCOMPARE(facade->state(), RecordingState::Idle);
    QVERIFY(!pipeline->isRunning());
    QVERIFY(!captions()->isVisible());
    // The overlay's name is the failure message, so the report says which of the four stayed on
    // the screen.
    for (const char* overlay : { "keystrokeOverlay", "mouseRippleOverlay", "cameraOverlay", "recordingControlOverlay" })
        QVERIFY2(!test::visibleTopLevel(overlay), overlay);
    // One "installed" and one "uninstalled" line: the hook was neither left in place nor put back
    // after the stop.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("KeyboardHook uninstalled")), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MouseHook uninstalled")), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("KeyboardHook installed")), 1);
    // Every listener heard of the start before the stop, and the window is back.
    const QStringList lines = m_log->lines();
    // The position of the first match in the log stands for the order of events. Both searches run
    // over the same const list, which makes comparing their iterators valid.
    const auto startedAt = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains(QStringLiteral("MainWindow: started → ")); });
    const auto stoppedAt = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains(QStringLiteral("MainWindow: stopped → ")); });
    QVERIFY(startedAt != lines.end() && stoppedAt != lines.end());
    QVERIFY(startedAt < stoppedAt);
    const QString windowId = QString::number(window->winId());
    QString wmState;
    // Asks the X server for the window manager's view instead of trusting Qt's own flags. The
    // assignment inside the condition keeps the last reading for the failure message.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (wmState = test::runProgram(QStringLiteral("xprop"), { "-id", windowId, "WM_STATE" })).contains(QStringLiteral("Normal")),
        qPrintable(wmState + QStringLiteral(" minimized=%1 visible=%2").arg(window->isMinimized()).arg(window->isVisible())), kLiveSubtitlesWait);
    if (answer == QLatin1String("keysGone"))
        QVERIFY(test::storeSecret(QStringLiteral("aliyun/access_key_secret"), kSecret));
}

void TestLiveSubtitles::recognitionErrorsAreMaskedAndShown()
{
    useCloud(QStringLiteral("cn-shanghai"));
    // The state a remembered consent leaves behind, so the recording connects without a dialog and
    // the test needs no answer for one.
    config().setValue(QStringLiteral("asr/consentGiven"), true);
    config().setValue(QStringLiteral("asr/consentEveryTime"), false);
    auto window = makeWindow();
    auto* pipeline = window->findChild<AsrPipeline*>();
    const int before = m_gateway->connections().size();
    startRecording(*window);
    // Waits for the start frame, not just for the connection: the failure sent next refers to a
    // recognition task, which has to have begun.
    QTRY_VERIFY_WITH_TIMEOUT(m_gateway->connections().size() > before
                                 && !m_gateway->connections().last().startFrame.isEmpty(),
                             kLiveSubtitlesWait);

    // The gateway fails the task: the bar tells the user in plain words.
    m_gateway->sendTaskFailed(m_gateway->connections().size() - 1, 40000005, QStringLiteral("Gateway:TOO_MANY_REQUESTS:Too many requests"));
    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(test::named<QLabel>(*bar, "recordingOverlayMarkToast")->text().startsWith(QStringLiteral("实时字幕出错 · ")),
                             kLiveSubtitlesWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("WRN"), QStringLiteral("AsrPipeline 错误: ")) >= 1, kLiveSubtitlesWait);

    // A raw error carrying a token and a signed address reaches the log masked.
    const QString token = QStringLiteral("a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6");
    const QString signature = QStringLiteral("Zm9vYmFyYmF6cXV4cXV1eDEyMzQ1Njc4OTA");
    // Emitted on the pipeline itself, to run the window's handling with a text that no mock sends.
    // It carries a token, a signature and the key id, one for each check below.
    emit pipeline->errorOccurred(QStringLiteral("handshake refused: wss://nls-gateway/ws/v1?token=%1&Signature=%2&AccessKeyId=%3")
                                     .arg(token, signature, kKeyId));
    // The readable start of the message must still be logged; without this, the checks for absent
    // secrets would also pass on an empty log.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("WRN"), QStringLiteral("AsrPipeline 错误: handshake refused")) == 1, kLiveSubtitlesWait);
    const QString logged = m_log->lines().join(QLatin1Char('\n'));
    QVERIFY(!logged.contains(token));
    QVERIFY(!logged.contains(signature));
    QVERIFY(!logged.contains(kKeyId));
    QVERIFY(!test::named<QLabel>(*bar, "recordingOverlayMarkToast")->text().contains(token));
    stopRecording(*window);
}

// No recording is made here: the library is seeded with one entry, and the signals of the settings
// and of the batch manager are emitted by hand to see what the window does with them.
void TestLiveSubtitles::batchEntryFollowsTheSettings()
{
    QString error;
    QVERIFY2(test::seedRecordingsWithThumbnails(m_dir.filePath(QStringLiteral("thumbs-%1").arg(m_dbCount)), 1, &error),
             qPrintable(error));
    // Read back from the database rather than assumed; a failed query gives 0 and stops the test
    // at the next line.
    const int id = sql(QStringLiteral("SELECT min(id) FROM recordings")).toInt();
    QVERIFY(id > 0);
    auto window = makeWindow();
    window->showRecordingDetail(id, false, RecordingDetailView::Tab::Subtitles);
    auto* recognize = test::named<QPushButton>(*window, "subtitleReviewRecognizeButton");
    QVERIFY(recognize);
    QVERIFY(recognize->isEnabled());

    config().setValue(QStringLiteral("privacy/localOnlyMode"), true);
    // Writing the setting alone tells nobody; this signal makes the window read it again. The
    // button is checked on the very next line, so the update has to happen within the emit.
    emit window->findChild<SettingsView*>()->settingsApplied();
    QVERIFY(!recognize->isEnabled());
    // Only the start and the end of the tooltip are fixed, the reason and the way out; the wording
    // between them may vary.
    QVERIFY2(recognize->toolTip().startsWith(QStringLiteral("识别字幕不可用：")), qPrintable(recognize->toolTip()));
    QVERIFY(recognize->toolTip().endsWith(QStringLiteral("如需使用，请先在「设置 → 常规 → 隐私守门员」关闭本地优先模式。")));
    QCOMPARE(test::named<QAbstractButton>(*window, "statusAsrLabel")->text(), QStringLiteral("ASR 已关闭"));
    config().setValue(QStringLiteral("privacy/localOnlyMode"), false);
    emit window->findChild<SettingsView*>()->settingsApplied();
    QVERIFY(recognize->isEnabled());

    // Subtitles recognised anew: the library reloads once, and the recording opened afterwards
    // says its summary and chapters are out of date.
    auto* library = window->findChild<LibraryView*>();
    test::named<QStackedWidget>(*window, "mainViewStack")->setCurrentWidget(library);
    // The page's first load has to be over before the spy is set up, or it would be counted as the
    // reload.
    QTRY_VERIFY_WITH_TIMEOUT(!library->slicesPending(), kLiveSubtitlesWait);
    QSignalSpy reloads(library, &LibraryView::countsChanged);
    emit window->findChild<BatchAsrManager*>()->recordingSubtitlesChanged(id, true);
    QTRY_COMPARE_WITH_TIMEOUT(reloads.size(), 1, kLiveSubtitlesWait);
    // Waits for the library to settle and then counts again: the first check shows that a reload
    // came, the second that it was not followed by another.
    QTRY_VERIFY_WITH_TIMEOUT(!library->slicesPending(), kLiveSubtitlesWait);
    QCOMPARE(reloads.size(), 1);
    window->showRecordingDetail(id, false, RecordingDetailView::Tab::Subtitles);
    QWidget* stale = test::named<QWidget>(*window, "subtitleReviewStaleCard");
    QVERIFY(stale);
    // isHidden() looks at the card's own state, whether or not the pages around it are on the
    // screen at this moment; isVisible() would need all of its parents shown too.
    QVERIFY(!stale->isHidden());
}

void TestLiveSubtitles::statusLabelOpensTheSpeechSettings()
{
    auto window = makeWindow();
    auto* label = test::named<QAbstractButton>(*window, "statusAsrLabel");
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("ASR 演示（开发版）"));
    // While the dialog is open the cloud provider and all three credentials get stored.
    ModalAnswer<AsrSettingsDialog> answer([this](AsrSettingsDialog* dialog) {
        useCloud(QStringLiteral("cn-shenzhen"));
        dialog->reject();
    });
    QTest::mouseClick(label, Qt::LeftButton);
    QTRY_COMPARE(answer.seen, 1);
    QCOMPARE(label->text(), QStringLiteral("☁ ASR 阿里云"));
    // A screen reader finds it by its text and opens the dialog with its press action.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(label);
    QVERIFY(access && access->actionInterface());
    QCOMPARE(access->text(QAccessible::Name), QStringLiteral("☁ ASR 阿里云"));
    QVERIFY(access->state().focusable);
    ModalAnswer<AsrSettingsDialog> again([](AsrSettingsDialog* dialog) { dialog->reject(); });
    // Takes the path of assistive technology instead of the mouse; the dialog it opens is met by
    // the second answer, the first being used up.
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(again.seen, 1);
}

void TestLiveSubtitles::silentKeyringNeverHoldsTheStart()
{
    // Cloud subtitles on, and a keyring that never answers (as one stopped after start-up).
    config().setValue(QStringLiteral("asr/provider"), QStringLiteral("aliyun"));
    config().setValue(QStringLiteral("asr/aliyun/appKey"), kAppKey);
    // Installed before the window exists, so the window's first look at the keys already meets the
    // silent keyring. useCloud() is not used here, because it would store real values and wait for
    // them.
    auto state = test::installFakeKeyring();
    state->set(QStringLiteral("aliyun/access_key_id"), test::FakeKeyring::Answer::Silent);
    state->set(QStringLiteral("aliyun/access_key_secret"), test::FakeKeyring::Answer::Silent);
    auto window = makeWindow();
    // Keys that cannot be read count as not configured, so the label does not promise cloud
    // subtitles.
    QCOMPARE(test::named<QAbstractButton>(*window, "statusAsrLabel")->text(), QStringLiteral("ASR 未配置"));
    ConsentCount consents;
    startRecording(*window);
    // It started before the keyring answered, without live subtitles, and the log says why.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral(" countdown=0 asr=0")), 1);
    // ("尚未回应" while the read waits, "读不到" once given up: a busy machine may take that long
    // to show the window.)
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("本次不开实时字幕 · key=aliyun/access_key_id")), 1);
    // Without readable keys there is nothing to ask consent for: the start goes straight on to a
    // local recording.
    QCOMPARE(consents.shown, 0);
    QVERIFY(!window->findChild<AsrPipeline*>()->isRunning());
    stopRecording(*window);
    // The cache is shared by the whole process, and init() stores keys before each test, so the
    // real backend has to be back before another test runs.
    services::security::SecretCache::instance().setBackend(services::security::SecretCache::secretServiceBackend());
}

// Brings up the surroundings before Qt: the session bus and its keyring, the X server, the sound
// server and the window manager. Locals are destroyed in reverse, so the test object and the
// application go before the servers they talk to.
ORVANTA_TEST_ENTRY(argc, argv)
{
    test::TestEnv env;
    test::XvfbServer xvfb;
    test::DbusSession bus;
    std::unique_ptr<test::TrayDesktop> desktop;
    std::unique_ptr<test::PulseServer> pulse;
    // Without one of them nothing here can run: that fails the test, naming what is missing.
    QStringList missing;
    for (const QString& some : { test::TrayDesktop::missingPrograms(), test::DbusSession::missingPrograms(true) }) {
        if (!some.isEmpty())
            missing << some;
    }
    for (const char* program : { "Xvfb", "xdotool", "sqlite3", "pulseaudio" }) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            missing << QLatin1String(program);
    }
    if (!missing.isEmpty()) {
        qCritical("missing programs: %s", qPrintable(missing.join(QStringLiteral(", "))));
        return 1;
    }
    QString error;
    pulse = std::make_unique<test::PulseServer>(env.root() + QStringLiteral("/pulse"));
    desktop = std::make_unique<test::TrayDesktop>();
    // The order matters: the keyring needs the bus, and the window manager needs the X server. The
    // chain stops at the first failure, so the error text is that of the step that failed.
    if (!bus.start(&error) || !bus.startKeyring(&error) || !xvfb.start(&error) || !pulse->start(&error)
        || !desktop->startWindowManager(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    // Has to be set before QApplication is constructed, which picks its platform plugin then and
    // does not change it later.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    TestLiveSubtitles test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_live_subtitles.moc"
