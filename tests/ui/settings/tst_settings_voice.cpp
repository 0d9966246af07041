// The Voice page and the voice previewer against real parts: a private keyring on a private bus
// behind the sealed "dpapi:v1:" values, the real "config.ini" read back as bytes, the
// speech-synthesis mock on 127.0.0.1 through the development-mode override, and playback into a
// private PulseAudio server, under Xvfb.

#include "ui/settings/VoicePreviewer.h"
#include "ui/settings/VoiceSettingsPage.h"

#include "SettingsTestKit.h"
#include "speech/TtsCredentialStore.h"
#include "support/ChildProcess.h"
#include "support/DbusSession.h"
#include "support/LogCapture.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/TtsMock.h"
#include "support/XvfbServer.h"
#include "ui/kit/UiStyle.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::test;
using services::tts::TtsCredentialStore;

namespace {

// Drives the voice settings page and the previewer through their child widgets, then checks what
// reached the labels, the config file, the log, the mock speech service and the sound server. The
// entry point at the end brings up the environment, display and sound server before the
// application object. One test object then shares its bus, mock, config path and log capture among
// its slots. Stored credentials, preferences, environment variables and recorded requests are
// reset before each slot, so a slot sets up what it needs. The limit here is 30 s in milliseconds,
// for steps that finish on a later event-loop turn.
const int kLong = 30000;

// Looks the label up anew on each call, so it can sit inside a QTRY macro and be polled. A widget
// that is not found gives "<missing>", which fails the comparison with a readable text instead of
// a null dereference.
QString label(QWidget* root, const char* name)
{
    auto* l = child<QLabel>(root, name);
    return l ? l->text() : QStringLiteral("<missing>");
}

// Uses lstat, so a symbolic link is judged by itself and not by its target. The mask keeps the
// nine permission bits and drops the file type: a regular file with mode 0100600 gives 0600. A
// path that cannot be examined gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// PulseAudio's events as `pactl subscribe` prints them ("Event 'new' on sink-input #3"): a
// preview's stream lives a quarter of a second, too short to be caught by asking for the list.
class PulseEvents
{
public:
    // The subscription does not end by itself, so the process is killed and then waited for, up to
    // 5 s, before its QProcess goes away.
    ~PulseEvents()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Listening once it has seen the client that a `pactl info` makes.
    bool start()
    {
        m_process.start(QStringLiteral("pactl"), { QStringLiteral("subscribe") });
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        // A client that connects before the subscription is in force leaves no event, so one probe
        // could be missed. Each round makes a new client and waits up to 200 ms for output. The
        // time limit is checked between rounds.
        while (!seen(QStringLiteral("' on client #")) && waited.elapsed() < kLong) {
            runProgram(QStringLiteral("pactl"), { QStringLiteral("info") });
            m_process.waitForReadyRead(200);
        }
        return seen(QStringLiteral("' on client #"));
    }
    // Moves whatever has arrived into m_out and searches all of it. The text is never cleared, so
    // an event split over two reads still matches, and one that came before the call is still
    // found.
    bool seen(const QString& text)
    {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out.contains(text);
    }

private:
    QProcess m_process;
    QString m_out;
};

// setText() alone emits neither returnPressed nor editingFinished; the Return key is what makes
// the line edit report a finished entry, as a user's typing would.
void commit(QLineEdit* edit, const QString& text)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// Qt Test runs the test slots in the order of declaration, with initTestCase() once at the start
// and init() and cleanup() around each one. The slots share the members below, so a change that a
// slot makes to them reaches the next one unless it is undone.
class TestSettingsVoice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void environmentCredentials();
    void previewPlaysFromThePrivateFile();
    void previewWithoutCredentialsSendsNothing();
    void rejectedCredentialsShowAfterAPreview();
    void enteredValueIsSealed();
    void voicePrefsSaveAtOnce();
    // Stops the keyring, so it runs last.
    void noSecretServiceSavesNothing();

private:
    DbusSession m_bus;
    MockHttpServer m_tts;
    QString m_configPath;
    std::unique_ptr<LogCapture> m_log;
};

// Prepares what the slots share. The bus comes before the keyring that runs on it, and the mock
// listens before its base URL goes into the environment.
void TestSettingsVoice::initTestCase()
{
    // A skip here skips the whole class, so a machine without these programs reports no failures.
    if (!DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    m_configPath = QDir::homePath() + QStringLiteral("/config.ini");
    config().load(m_configPath);
    m_log = std::make_unique<LogCapture>(QDir::homePath() + QStringLiteral("/app.log"));
    QVERIFY(m_tts.listen());
    m_tts.setHandler(ttsSpeak);
    qputenv("ORVANTA_DEV", "1");
    qputenv("ORVANTA_CLOUD_OVERRIDE", m_tts.baseUrl().toUtf8());
}

void TestSettingsVoice::init()
{
    TtsCredentialStore::clear();
    // With these keys gone the page starts from its defaults; voicePrefsSaveAtOnce() relies on
    // that for its first slider value.
    for (const char* key : { "tts/defaultVoice", "tts/speed", "tts/pitch" })
        config().remove(QLatin1String(key));
    // Environment variables belong to the process, so values set by an earlier slot would
    // otherwise still count as credentials here.
    qunsetenv("VOLCENGINE_TTS_APP_ID");
    qunsetenv("VOLCENGINE_TTS_ACCESS_TOKEN");
    qunsetenv("VOLCENGINE_CLONE_SPEAKER_ID");
    m_tts.clearRequests();
    m_log->mark();
}

void TestSettingsVoice::cleanup()
{
    // Runs also after a slot that left early on a failed check, so its stored credentials do not
    // stay behind.
    TtsCredentialStore::clear();
}

void TestSettingsVoice::environmentCredentials()
{
    qputenv("VOLCENGINE_TTS_APP_ID", "app-4711");
    qputenv("VOLCENGINE_TTS_ACCESS_TOKEN", "tok-secret-abcdef");
    VoiceSettingsPage page;
    // The callback does nothing, since this slot looks at the button's state and never clicks it.
    page.setPreview([](const VoicePreviewRequest&, VoicePreviewer::Done) {});
    const auto& p = UiStyle::palette();
    auto* chip = child<QLabel>(&page, "voiceStatusChip");
    QCOMPARE(chip->text(), QStringLiteral("环境变量注入（开发）"));
    QVERIFY(chip->styleSheet().contains(QStringLiteral("color:%1; background:%2;").arg(p.info, p.infoSoft)));
    QCOMPARE(label(&page, "voiceAppIdStatus"), QStringLiteral("来自环境变量"));
    QCOMPARE(label(&page, "voiceTokenStatus"), QStringLiteral("来自环境变量"));
    QCOMPARE(label(&page, "voiceVoiceIdStatus"), QStringLiteral("未设置"));
    // The page is not shown, so isVisible() would be false for every child. isHidden() tells
    // whether the note itself was hidden.
    QVERIFY(!child<QLabel>(&page, "voiceCredentialSourceNote")->isHidden());
    QCOMPARE(page.navSubtitle(), QStringLiteral("火山 · 环境变量"));
    QVERIFY(child<QPushButton>(&page, "voicePreviewButton")->isEnabled());
    // Neither value is ever shown.
    for (QLabel* l : page.findChildren<QLabel*>())
        QVERIFY(!l->text().contains(QStringLiteral("tok-secret")) && !l->text().contains(QStringLiteral("app-4711")));

    // Without them: nothing configured, the preview held back with its reason.
    qunsetenv("VOLCENGINE_TTS_APP_ID");
    qunsetenv("VOLCENGINE_TTS_ACCESS_TOKEN");
    // The environment is read again on reload. The chip pointer from before is used afterwards, so
    // reload() must update the label and not replace it.
    page.reload();
    QCOMPARE(chip->text(), QStringLiteral("未配置"));
    QVERIFY(chip->styleSheet().contains(QStringLiteral("color:%1; background:%2;").arg(p.muted, p.surface2)));
    QVERIFY(child<QLabel>(&page, "voiceCredentialSourceNote")->isHidden());
    QVERIFY(!child<QPushButton>(&page, "voicePreviewButton")->isEnabled());
    QCOMPARE(label(&page, "voicePreviewStatus"), QStringLiteral("先在上方「火山引擎凭据」填写 AppID 与 Access Token 才能试听"));
    QCOMPARE(page.navSubtitle(), QStringLiteral("火山 · 未配置"));
}

// Follows one preview from the click through the request and the stored file to the sound server.
// Two links to a victim file show that writing neither goes through a link nor uses the shared
// name.
void TestSettingsVoice::previewPlaysFromThePrivateFile()
{
    qputenv("VOLCENGINE_TTS_APP_ID", "app-4711");
    qputenv("VOLCENGINE_TTS_ACCESS_TOKEN", "tok-secret-abcdef");
    // Someone planted a link at the old shared name, and one at our own private name.
    QTemporaryDir other;
    const QString victim = other.filePath(QStringLiteral("victim.txt"));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly) && v.write("keep me") == 7);
    v.close();
    const QString shared = QDir::tempPath() + QStringLiteral("/orvanta-voice-preview.wav");
    // QFile::link() fails when the name exists, so a leftover is removed first. Removing a link
    // leaves its target alone.
    QFile::remove(shared);
    QVERIFY(QFile::link(victim, shared));
    const QString privatePath = VoicePreviewer::previewFilePath();
    QVERIFY(!privatePath.isEmpty());
    // The private file must lie in a directory of its own, not directly in the temporary
    // directory.
    QVERIFY(QFileInfo(privatePath).absolutePath() != QDir(QDir::tempPath()).absolutePath());
    QFile::remove(privatePath);
    QVERIFY(QFile::link(victim, privatePath));

    // Declared before the page because the page's callback holds a reference to it; locals are
    // destroyed in reverse order, so the page goes first.
    VoicePreviewer previewer;
    VoiceSettingsPage page;
    page.setPreview([&previewer](const VoicePreviewRequest& r, VoicePreviewer::Done done) { previewer.preview(r, std::move(done)); });
    page.show();
    auto* button = child<QPushButton>(&page, "voicePreviewButton");
    QVERIFY(button->isEnabled());
    PulseEvents events;
    // Listening must begin before the click, or the short stream could be over before anyone
    // watches.
    QVERIFY(events.start());
    QTest::mouseClick(button, Qt::LeftButton);
    // Checked without a wait: the click itself must set the text and disable the button, which
    // keeps a second click from starting another paid request.
    QCOMPARE(label(&page, "voicePreviewStatus"), QStringLiteral("正在合成…"));
    QVERIFY(!button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(label(&page, "voicePreviewStatus").startsWith(QStringLiteral("播放中")), kLong);
    QCOMPARE(m_tts.requests().size(), 1);
    const QString text = QStringLiteral("你好，这是一段配音试听，听听语速和音调合不合适。");
    QCOMPARE(ttsChunkOf(m_tts.requests().at(0)), text);
    // 24 characters of 10 ms each.
    QCOMPARE(label(&page, "voicePreviewStatus"), QStringLiteral("播放中 · 24 字 · 0.2 秒（已计费）"));
    QVERIFY(button->isEnabled());

    // The mock's WAV, privately stored; neither link was followed.
    const QJsonObject reply = QJsonDocument::fromJson(ttsSpeak(m_tts.requests().at(0)).body).object();
    // The expected bytes come from running the mock's handler again on the recorded request and
    // decoding its base64 "data". This needs a handler that gives the same reply to the same
    // request.
    QCOMPARE(fileBytes(privatePath), QByteArray::fromBase64(reply.value("data").toString().toLatin1()));
    QVERIFY(!QFileInfo(privatePath).isSymLink());
    QCOMPARE(modeOf(privatePath), 0600);
    QCOMPARE(modeOf(QFileInfo(privatePath).absolutePath()), 0700);
    QCOMPARE(fileBytes(victim), QByteArray("keep me"));
    // The link still being there shows that the old shared name was neither replaced nor removed.
    QVERIFY(QFileInfo(shared).isSymLink());
    QFile::remove(shared);

    // It plays: a stream of the PulseAudio server starts (is uncorked), which a stream made and
    // left paused does not.
    QTRY_VERIFY_WITH_TIMEOUT(events.seen(QStringLiteral("Event 'change' on sink-input #")), kLong);
    // 24 characters at 10 ms give the 240 ms logged here; the status line shows the same length as
    // 0.2 s.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("VoicePreview: 试听合成 24 字 · 240 ms · 1 次请求")), 1);
}

void TestSettingsVoice::previewWithoutCredentialsSendsNothing()
{
    VoicePreviewer previewer;
    bool called = false;
    // Starts as true, so the later check passes only if the callback really reported a failure.
    bool ok = true;
    QString line;
    previewer.preview({ QStringLiteral("一句"), QString(), 1.0, 1.0 }, [&](bool o, const QString& l) {
        called = true;
        ok = o;
        line = l;
    });
    QVERIFY(!called); // on a later turn
    QTRY_VERIFY_WITH_TIMEOUT(called, kLong);
    QVERIFY(!ok);
    QCOMPARE(line, QStringLiteral("没有可用的火山凭据"));
    // Leaves time for a late request to arrive before the count of zero is judged.
    QTest::qWait(200);
    QCOMPARE(m_tts.requests().size(), 0);
}

void TestSettingsVoice::rejectedCredentialsShowAfterAPreview()
{
    qputenv("VOLCENGINE_TTS_APP_ID", "app-4711");
    qputenv("VOLCENGINE_TTS_ACCESS_TOKEN", "tok-secret-abcdef");
    // The mock now refuses every request, so the credentials look usable until a preview tries
    // them.
    m_tts.setHandler([](const MockHttpServer::Request&) { return ttsUnauthorized(); });
    VoicePreviewer previewer;
    VoiceSettingsPage page;
    page.setPreview([&previewer](const VoicePreviewRequest& r, VoicePreviewer::Done done) { previewer.preview(r, std::move(done)); });
    QTest::mouseClick(child<QPushButton>(&page, "voicePreviewButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(label(&page, "voicePreviewStatus").startsWith(QStringLiteral("试听失败：")), kLong);
    // The mock is shared, so the normal handler goes back before the checks below, any of which
    // may leave the slot early.
    m_tts.setHandler(ttsSpeak);
    QVERIFY(!label(&page, "voicePreviewStatus").contains(QStringLiteral("tok-secret")));
    // No reload() comes in between: the result of the preview itself must change the chip and the
    // subtitle.
    QCOMPARE(label(&page, "voiceStatusChip"), QStringLiteral("凭据无效"));
    QCOMPARE(page.navSubtitle(), QStringLiteral("火山 · 凭据无效"));
    QVERIFY(child<QPushButton>(&page, "voicePreviewButton")->isEnabled());
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("VoicePreview: 试听失败 · kind=")), 1);
    QVERIFY(!fileBytes(QDir::homePath() + QStringLiteral("/app.log")).contains("tok-secret"));
}

void TestSettingsVoice::enteredValueIsSealed()
{
    VoiceSettingsPage page;
    page.show();
    // commit() needs keyboard focus in the editor, so the window has to be up first.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(child<QPushButton>(&page, "voiceAppIdReplaceButton")->text(), QStringLiteral("填写"));
    QVERIFY(!child<QPushButton>(&page, "voiceAppIdClearButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>(&page, "voiceAppIdReplaceButton"), Qt::LeftButton);
    auto* edit = child<QLineEdit>(&page, "voiceAppIdEdit");
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    // The outer spaces must be trimmed before sealing: resolve() below gives "app-plain-9876"
    // without them.
    commit(edit, QStringLiteral("  app-plain-9876  "));
    // The field is emptied at once, without waiting for the sealing to finish, so the plain value
    // does not linger in the widget.
    QVERIFY(edit->text().isEmpty());
    // Sealed on the keyring's worker.
    QTRY_COMPARE_WITH_TIMEOUT(label(&page, "voiceAppIdStatus"), QStringLiteral("已加密保存"), kLong);
    // Read from the file itself, not through config(). Quotes around the value are stripped so
    // that the prefix check sees its first character.
    QString stored = iniSection(m_configPath, QStringLiteral("tts")).value(QStringLiteral("volcAppId"));
    stored.remove(QLatin1Char('"'));
    QVERIFY2(stored.startsWith(QStringLiteral("dpapi:v1:")), qPrintable(stored));
    QVERIFY(!fileBytes(m_configPath).contains("app-plain-9876"));
    // Opens the sealed value again, which shows that it can be recovered and not just that it is
    // unreadable in the file.
    QCOMPARE(TtsCredentialStore::resolve().appId, QStringLiteral("app-plain-9876"));
    QCOMPARE(label(&page, "voiceAppIdStatus"), QStringLiteral("已加密保存"));
    QCOMPARE(child<QPushButton>(&page, "voiceAppIdReplaceButton")->text(), QStringLiteral("更换"));
    QVERIFY(child<QPushButton>(&page, "voiceAppIdClearButton")->isEnabled());
    // Logged by the save's answer, which may come a turn after the cache showed the new state.
    QTRY_COMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("VoiceSettingsPage: 火山凭据已更新（DPAPI）")), 1);
    QVERIFY(!fileBytes(QDir::homePath() + QStringLiteral("/app.log")).contains("app-plain-9876"));

    QTest::mouseClick(child<QPushButton>(&page, "voiceAppIdClearButton"), Qt::LeftButton);
    // Clearing needs no sealing, so the key must be gone from the file right after the click.
    QVERIFY(!iniSection(m_configPath, QStringLiteral("tts")).contains(QStringLiteral("volcAppId")));
    QCOMPARE(label(&page, "voiceAppIdStatus"), QStringLiteral("未设置"));

    bool storageRow = false;
    for (QLabel* l : page.findChildren<QLabel*>())
        storageRow = storageRow
            || l->text() == QStringLiteral("系统密钥环（Secret Service）密钥加密（仅当前用户可解开），配置文件里只有密文；界面与日志不显示明文");
    QVERIFY(storageRow);
}

void TestSettingsVoice::voicePrefsSaveAtOnce()
{
    VoiceSettingsPage page;
    auto* speed = child<QSlider>(&page, "voiceSpeedSlider");
    // The slider counts hundredths, so 111 stands for a default speed of 1.11, and 125 below is
    // saved as "1.25".
    QCOMPARE(speed->value(), 111);
    QVERIFY(!iniSection(m_configPath, QStringLiteral("tts")).contains(QStringLiteral("speed"))); // loading writes nothing
    speed->setValue(125);
    // Read straight after setValue(), so a save that waits for a timer or for the slider's release
    // would fail here.
    QCOMPARE(iniSection(m_configPath, QStringLiteral("tts")).value(QStringLiteral("speed")), QStringLiteral("1.25"));
    QCOMPARE(label(&page, "voiceSpeedSliderValue"), QStringLiteral("1.25"));
    auto* combo = child<QComboBox>(&page, "voiceCombo");
    QCOMPARE(combo->itemText(1), QStringLiteral("标准音色 · zh_male_M392_conversation_wvae_bigtts"));
    combo->setCurrentIndex(1);
    QCOMPARE(iniSection(m_configPath, QStringLiteral("tts")).value(QStringLiteral("defaultVoice")),
        QStringLiteral("zh_male_M392_conversation_wvae_bigtts"));
    // The first entry means no choice of voice: selecting it removes the key instead of storing a
    // value.
    combo->setCurrentIndex(0);
    QVERIFY(!iniSection(m_configPath, QStringLiteral("tts")).contains(QStringLiteral("defaultVoice")));
    QCOMPARE(combo->itemText(0), QStringLiteral("出厂克隆声（未填克隆音色 ID）"));

    // A saved voice not in the list is offered once; an out-of-range speed shows at the end
    // without being rewritten.
    config().setValue(QStringLiteral("tts/defaultVoice"), QStringLiteral("zh_female_custom"));
    config().setValue(QStringLiteral("tts/speed"), 0.5);
    page.reload();
    // The second reload would add the custom voice again if the list were not checked: two
    // built-in entries plus one make 3, a duplicate would make 4.
    page.reload();
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentText(), QStringLiteral("标准音色 · zh_female_custom"));
    // 0.5 would be position 50, below the slider's lower end, so it shows 80. The file must keep
    // "0.5", which means that moving the slider during a reload must not trigger a save.
    QCOMPARE(speed->value(), 80);
    QCOMPARE(iniSection(m_configPath, QStringLiteral("tts")).value(QStringLiteral("speed")), QStringLiteral("0.5"));
}

void TestSettingsVoice::noSecretServiceSavesNothing()
{
    // The bus object is shared and nothing starts the keyring again, so a slot that seals a value
    // cannot follow this one.
    m_bus.stopKeyring();
    VoiceSettingsPage page;
    page.show();
    QTest::mouseClick(child<QPushButton>(&page, "voiceAppIdReplaceButton"), Qt::LeftButton);
    commit(child<QLineEdit>(&page, "voiceAppIdEdit"), QStringLiteral("app-plain-1234"));
    // The failure arrives later, like a successful save, and appears in the preview's status
    // label.
    QTRY_COMPARE_WITH_TIMEOUT(label(&page, "voicePreviewStatus"), QStringLiteral("当前系统没有可用的密钥环（Secret Service），无法安全保存凭据"), kLong);
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("VoiceSettingsPage: 凭据保存失败（当前平台没有 DPAPI，无法安全保存凭据）")), 1);
    // Without a keyring there must be no fallback to plain text: the value is dropped and the
    // status stays unset.
    QVERIFY(!fileBytes(m_configPath).contains("app-plain-1234"));
    QCOMPARE(label(&page, "voiceAppIdStatus"), QStringLiteral("未设置"));
}

// Order matters: the environment comes first because the sound server's directory lies under its
// root, and both servers must run before the application connects. Declared earlier, they also
// outlive the application and the test object.
ORVANTA_TEST_ENTRY(argc, argv)
{
    TestEnv env;
    if (!env.isValid())
        return 1;
    XvfbServer xvfb;
    PulseServer pulse(env.root() + QStringLiteral("/pulse"));
    QString error;
    // The second server is not tried when the first fails, so the error text belongs to the one
    // that failed.
    if (!xvfb.start(&error) || !pulse.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    // Must be set before QApplication is constructed, because its constructor loads the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestSettingsVoice test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_settings_voice.moc"
