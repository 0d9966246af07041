// The settings window's credentials and General page against a real keyring (gnome-keyring on a
// private bus, looked at from outside with secret-tool), the real XDG autostart entry and the
// speech-recognition dialog, under Xvfb.

#include "ui/settings/SettingsView.h"

#include "SettingsTestKit.h"
#include "platform/session/Autostart.h"
#include "support/DbusSession.h"
#include "support/SecretWait.h"
#include "support/TestEnv.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/UiStyle.h"
#include "ui/speech/ModalAnswer.h"

#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

namespace {

const QString kDashKey = QStringLiteral("dashscope/api_key");
// Compared both ways: equal means the view knows of a stored key, different means it shows none.
const QString kStoredPlaceholder = QStringLiteral("●●●●（已保存，留空则不修改）");

// Commits the field as a user would: QLineEdit emits editingFinished on Return, so the focus need
// not move to another widget. Called with nothing typed, it commits an empty field.
void leaveField(QLineEdit* edit)
{
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Binds the General page to the real platform autostart functions. Reading reports through a
// callback, while writing returns its result directly and puts the reason for a refusal in error.
GeneralSettingsHooks autostartHooks()
{
    GeneralSettingsHooks hooks;
    // The callback is copied into the inner lambda, because the answer may come after this hook
    // has returned.
    hooks.readAutostart = [](QObject* context, std::function<void(bool, const QString&)> done) {
        platform::readAutoStartLater(
            context, [done](const platform::AutoStartState& state) { done(state.enabled, state.problem); });
    };
    hooks.setAutostartEnabled = [](bool on, QString* error) { return platform::setAutoStartEnabled(on, error); };
    return hooks;
}

} // namespace

// The cases share one private bus and one keyring daemon, so each is kept apart by emptying the
// keyring before and after it. Keys are put in through crypto(), the view is driven like a user
// would, and lookupOutside then checks what the keyring really holds, independent of what the view
// shows.
class TestSettingsCredentials : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void typedKeyIsStoredTrimmedAtOnce();
    void emptyFieldNeverDeletes();
    void clearRemovesTheThreeEntries();
    void developmentBuildKeepsItsOwnItems();
    void credentialChipStates_data();
    void credentialChipStates();
    void dialogCloseRefreshesTheChip();
    void autostartSwitchWritesTheEntry();
    void autostartRefusalAndMissingHooks();
    // Restarts the keyring daemon, so it runs last.
    void lockedKeyringAtLoadKeepsTheKey();

private:
    void clearAll();
    DbusSession m_bus;
    // Kept so that autostartSwitchWritesTheEntry can read the raw settings file. It searches for
    // "utostart" without the first letter, which matches both "Autostart" and "autostart".
    QString m_configPath;
};

void TestSettingsCredentials::initTestCase()
{
    // A value inherited from the environment would send every store to the development build's
    // items, and the lookups without a prefix would miss them.
    qunsetenv("ORVANTA_DEV");
    m_configPath = QDir::homePath() + QStringLiteral("/config.ini");
    config().load(m_configPath);
    if (!DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    // The bus must be up first, since the keyring daemon is reached over it.
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
}

void TestSettingsCredentials::init()
{
    clearAll();
}

void TestSettingsCredentials::cleanup()
{
    clearAll();
    // Switches autostart off even when a case failed between its two clicks, so no entry is left
    // for the next one.
    platform::setAutoStartEnabled(false);
}

void TestSettingsCredentials::clearAll()
{
    // Reads the last case left pending answer first, so none answers for the keyring as it was
    // before this case stores its keys.
    readSecrets({ QStringLiteral("aliyun/access_key_id"), QStringLiteral("aliyun/access_key_secret"), kDashKey });
    // Results are ignored, because in most cases some of these entries were never stored.
    for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" })
        crypto().remove(QLatin1String(key));
    config().remove(QStringLiteral("asr/aliyun/appKey"));
}

// Follows a key from the keyboard to the keyring. The typed text ends in a blank, 13 characters in
// all, and the 12 of "sk-fresh-123" must arrive.
void TestSettingsCredentials::typedKeyIsStoredTrimmedAtOnce()
{
    SettingsView view;
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    auto* edit = child<QLineEdit>(&view, "dashscopeKeyEdit");
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    // Waits for the view's first read before typing, so its answer cannot come in the middle of
    // the edit.
    QTRY_COMPARE(child<QLabel>(&view, "dashscopeCredentialStatusLabel")->text(), QStringLiteral("未配置"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("sk-fresh-123 "));
    leaveField(edit);
    // Committed before any commit delay could have run out; written on the keyring's worker.
    QCOMPARE(applied.count(), 1);
    // The field empties once the key is stored, which makes this the wait for the write before the
    // keyring is looked at from outside.
    QTRY_VERIFY(edit->text().isEmpty());
    QCOMPARE(lookupOutside(kDashKey), std::make_pair(true, QStringLiteral("sk-fresh-123")));
    QCOMPARE(edit->placeholderText(), kStoredPlaceholder);
    QTRY_COMPARE(child<QLabel>(&view, "dashscopeCredentialStatusLabel")->text(), QStringLiteral("已保存"));
}

// Leaves the field in three situations: untouched over a stored key, with only blanks over a
// stored key, and untouched with nothing stored. The first two must not delete the key and the
// last must not create an entry.
void TestSettingsCredentials::emptyFieldNeverDeletes()
{
    QVERIFY(crypto().store(kDashKey, QStringLiteral("sk-kept")));
    {
        SettingsView view;
        auto* edit = child<QLineEdit>(&view, "dashscopeKeyEdit");
        // The view must already know of the stored key; leaving the field earlier would not test
        // the case where there is something to lose.
        QTRY_COMPARE(edit->placeholderText(), kStoredPlaceholder);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        leaveField(edit);
        QCOMPARE(lookupOutside(kDashKey), std::make_pair(true, QStringLiteral("sk-kept")));
        // White space alone is no key either.
        QTest::keyClicks(edit, QStringLiteral("   "));
        leaveField(edit);
        QCOMPARE(lookupOutside(kDashKey), std::make_pair(true, QStringLiteral("sk-kept")));
    }
    // The first view is gone by now, so the second one starts with its own reading of the emptied
    // keyring.
    crypto().remove(kDashKey);
    SettingsView view;
    auto* edit = child<QLineEdit>(&view, "dashscopeKeyEdit");
    QTRY_COMPARE(child<QLabel>(&view, "dashscopeCredentialStatusLabel")->text(), QStringLiteral("未配置"));
    QVERIFY(edit->placeholderText() != kStoredPlaceholder);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    leaveField(edit);
    QCOMPARE(lookupOutside(kDashKey).first, false);
}

void TestSettingsCredentials::clearRemovesTheThreeEntries()
{
    QVERIFY(crypto().store(QStringLiteral("aliyun/access_key_id"), QStringLiteral("LTAIid")));
    QVERIFY(crypto().store(QStringLiteral("aliyun/access_key_secret"), QStringLiteral("secret")));
    QVERIFY(crypto().store(kDashKey, QStringLiteral("sk-gone")));
    SettingsView view;
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    // Both Aliyun keys are stored but the AppKey is not, hence "未填全" and not "已配置". Waiting for it
    // also lets the reads finish before the removals start.
    QTRY_COMPARE(child<QLabel>(&view, "asrCredentialChip")->text(), QStringLiteral("未填全"));
    QTRY_COMPARE(child<QLabel>(&view, "credentialBackendLabel")->text(), QStringLiteral("可用"));
    QTest::mouseClick(child<QPushButton>(&view, "clearCloudCredentialsButton"), Qt::LeftButton);
    // Told once all three removals are in.
    QTRY_COMPARE(applied.count(), 1);
    for (const char* key : { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" })
        QCOMPARE(lookupOutside(QLatin1String(key)).first, false);
    // With no keys and no AppKey the chip drops to "未配置". The Aliyun label further down has no
    // such state and stays at "未完整配置".
    QCOMPARE(child<QLabel>(&view, "asrCredentialChip")->text(), QStringLiteral("未配置"));
    // The colour belongs to the chip's state too, so it is checked along with the text.
    QVERIFY(child<QLabel>(&view, "asrCredentialChip")->styleSheet().contains(UiStyle::palette().surface2));
    QCOMPARE(child<QLabel>(&view, "dashscopeCredentialStatusLabel")->text(), QStringLiteral("未配置"));
    QCOMPARE(child<QLabel>(&view, "aliyunCredentialStatusLabel")->text(), QStringLiteral("未完整配置"));
    QVERIFY(child<QLineEdit>(&view, "dashscopeKeyEdit")->placeholderText() != kStoredPlaceholder);
}

void TestSettingsCredentials::developmentBuildKeepsItsOwnItems()
{
    // The installed program's key, then a development build that stores and clears its own.
    QVERIFY(crypto().store(kDashKey, QStringLiteral("sk-installed")));
    // The variable takes effect on the calls that follow in the same process, so one test can play
    // both programs.
    qputenv("ORVANTA_DEV", "1");
    // A failed QVERIFY returns from the function at once. The guard still leaves development mode
    // then, before cleanup() runs, so cleanup() and later cases work on the installed program's
    // items.
    const auto leaveDevelopmentMode = qScopeGuard([] { qunsetenv("ORVANTA_DEV"); });
    // The installed program's key must not show through to the development build, not even as a
    // fallback.
    QVERIFY(!crypto().fetch(kDashKey).has_value());
    QVERIFY(crypto().store(kDashKey, QStringLiteral("sk-dev")));
    // Makes lookupOutside search the development items; without it the call looks up the installed
    // program's.
    const QString devPrefix = QStringLiteral("Orvanta-Dev:orvanta/");
    QCOMPARE(lookupOutside(kDashKey, devPrefix), std::make_pair(true, QStringLiteral("sk-dev")));
    {
        // The view is destroyed right after the click, so the removal has to complete without the
        // window that asked for it.
        SettingsView view;
        QTest::mouseClick(child<QPushButton>(&view, "clearCloudCredentialsButton"), Qt::LeftButton);
    }
    // "清除" writes through the keyring worker.
    QTRY_COMPARE_WITH_TIMEOUT(lookupOutside(kDashKey, devPrefix).first, false, 15000);
    // Both builds use the same key name, so this shows that the removal stayed within its own
    // prefix.
    QCOMPARE(lookupOutside(kDashKey), std::make_pair(true, QStringLiteral("sk-installed")));
}

void TestSettingsCredentials::credentialChipStates_data()
{
    QTest::addColumn<bool>("id");
    QTest::addColumn<bool>("secret");
    QTest::addColumn<bool>("appKey");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("label");
    // The chip has three states and the label two. "AppKey only" and "nothing" therefore share the
    // label "未完整配置" and differ only in the chip: "未填全" as soon as one part is there, "未配置" when
    // none is.
    QTest::newRow("complete") << true << true << true << QStringLiteral("已配置") << QStringLiteral("已保存");
    QTest::newRow("no AppKey") << true << true << false << QStringLiteral("未填全") << QStringLiteral("未完整配置");
    QTest::newRow("AppKey only") << false << false << true << QStringLiteral("未填全") << QStringLiteral("未完整配置");
    QTest::newRow("nothing") << false << false << false << QStringLiteral("未配置") << QStringLiteral("未完整配置");
}

void TestSettingsCredentials::credentialChipStates()
{
    QFETCH(bool, id);
    QFETCH(bool, secret);
    QFETCH(bool, appKey);
    QFETCH(QString, chip);
    QFETCH(QString, label);
    // init() has emptied everything, so a false column needs no action: that part is simply
    // absent.
    if (id)
        QVERIFY(crypto().store(QStringLiteral("aliyun/access_key_id"), QStringLiteral("LTAIid")));
    if (secret)
        QVERIFY(crypto().store(QStringLiteral("aliyun/access_key_secret"), QStringLiteral("secret")));
    // The AppKey is kept in the settings file and not in the keyring, which is why clearAll
    // removes it separately.
    if (appKey)
        config().setValue(QStringLiteral("asr/aliyun/appKey"), QStringLiteral("appk"));
    SettingsView view;
    QTRY_COMPARE(child<QLabel>(&view, "asrCredentialChip")->text(), chip);
    // Compared without a wait, so the label must be up to date by the time the chip is.
    QCOMPARE(child<QLabel>(&view, "aliyunCredentialStatusLabel")->text(), label);
}

void TestSettingsCredentials::dialogCloseRefreshesTheChip()
{
    config().setValue(QStringLiteral("asr/aliyun/appKey"), QStringLiteral("appk"));
    SettingsView view;
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy applied(&view, &SettingsView::settingsApplied);
    // The AppKey alone is set, so the chip starts as incomplete and the later change can only come
    // from the two keys stored while the dialog is open.
    QTRY_COMPARE(child<QLabel>(&view, "asrCredentialChip")->text(), QStringLiteral("未填全"));
    // Credentials arrive while the dialog is open (as another program could store them); the
    // dialog is cancelled, and the chip still shows what the keyring holds.
    bool answered = false;
    // Has to be set up before the click that opens the dialog. The lambda writes to the local
    // answered, and the wait after the click keeps that variable alive until it has run.
    answerNextModal([&answered](QWidget* modal) {
        // After the dialog's own reads are answered (a read in flight would answer for the
        // keyring as it was).
        readSecrets({ QStringLiteral("aliyun/access_key_id"), QStringLiteral("aliyun/access_key_secret"),
                      QStringLiteral("dashscope/api_key") });
        crypto().store(QStringLiteral("aliyun/access_key_id"), QStringLiteral("LTAIid"));
        crypto().store(QStringLiteral("aliyun/access_key_secret"), QStringLiteral("secret"));
        answered = true;
        qobject_cast<QDialog*>(modal)->reject();
    });
    QTest::mouseClick(child<QPushButton>(&view, "openAsrSettingsButton"), Qt::LeftButton);
    // The dialog opens without waiting: its answer comes through the event loop.
    QTRY_VERIFY(answered);
    // Cancelling the dialog must still send settingsApplied, and only once.
    QTRY_COMPARE(applied.count(), 1);
    QTRY_COMPARE(child<QLabel>(&view, "asrCredentialChip")->text(), QStringLiteral("已配置"));
    QCOMPARE(child<QLabel>(&view, "aliyunCredentialStatusLabel")->text(), QStringLiteral("已保存"));
}

void TestSettingsCredentials::autostartSwitchWritesTheEntry()
{
    SettingsView view;
    // The hooks are given after the view is built. The toggle becomes usable only when the
    // autostart state has been read, which the wait below allows for.
    view.setGeneralHooks(autostartHooks());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* toggle = child<PillToggle>(&view, "autoStartCheck");
    auto* note = child<QLabel>(&view, "autoStartNote");
    QTRY_VERIFY(toggle->isEnabled());
    QVERIFY(!toggle->isChecked());
    QCOMPARE(note->text(), QStringLiteral("登录系统后自动启动（常驻托盘，不弹主窗口以外的东西）"));
    const QString entry = platform::autoStartEntryPath();
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    // The entry is written during the click itself, so the file can be checked without waiting.
    QVERIFY(QFileInfo(entry).isFile());
    QVERIFY(platform::autoStartEnabled());
    QCOMPARE(note->text(), QStringLiteral("已开启：登录后自动启动"));
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    QVERIFY(!QFileInfo::exists(entry));
    // Switching off leaves the note empty; the explanation seen at the start does not come back.
    QVERIFY(note->text().isEmpty());
    // Nothing of it goes into the settings file.
    QVERIFY(!fileBytes(m_configPath).contains("utostart"));
}

void TestSettingsCredentials::autostartRefusalAndMissingHooks()
{
    {
        // Without hooks the page cannot read or change autostart, so the toggle stays disabled and
        // the note says so.
        SettingsView view;
        auto* toggle = child<PillToggle>(&view, "autoStartCheck");
        QVERIFY(!toggle->isEnabled());
        QVERIFY(!toggle->isChecked());
        QCOMPARE(child<QLabel>(&view, "autoStartNote")->text(), QStringLiteral("当前构建 / 平台不支持开机自启"));
    }
    SettingsView view;
    GeneralSettingsHooks hooks;
    // Answers within the call, so unlike with the real read the toggle can be clicked without
    // waiting for it to become enabled.
    hooks.readAutostart = [](QObject*, std::function<void(bool, const QString&)> done) { done(false, {}); };
    // Stands for a system that refuses the change. The toggle must then go back to off and the
    // note must show this text as it is.
    hooks.setAutostartEnabled = [](bool, QString* error) {
        *error = QStringLiteral("写不进自启目录");
        return false;
    };
    view.setGeneralHooks(hooks);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* toggle = child<PillToggle>(&view, "autoStartCheck");
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    QVERIFY(!toggle->isChecked());
    QCOMPARE(child<QLabel>(&view, "autoStartNote")->text(), QStringLiteral("写不进自启目录"));
    // A refused change must not be announced as saved.
    QVERIFY(child<QLabel>(&view, "settingsSavedHint")->text().isEmpty());
}

// Checks that a key that could not be read is not treated as one that does not exist. The view
// loads while the keyring is locked, the keyring then becomes writable again, and only then is the
// empty field left, when a wrong deletion would succeed.
void TestSettingsCredentials::lockedKeyringAtLoadKeepsTheKey()
{
    QVERIFY(crypto().store(kDashKey, QStringLiteral("sk-locked")));
    QVERIFY(lockKeyring());
    SettingsView view;
    view.setCurrentGroup(SettingsView::Group::Subtitle);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* edit = child<QLineEdit>(&view, "dashscopeKeyEdit");
    // The locked keyring answers with a failure, shown as no key.
    QTRY_COMPARE(child<QLabel>(&view, "dashscopeCredentialStatusLabel")->text(), QStringLiteral("未配置"));
    QVERIFY(edit->placeholderText() != kStoredPlaceholder);
    // A fresh daemon over the same keyring files, unlocked: a field that took the unreadable
    // key for an absent one would now really delete it.
    m_bus.stopKeyring();
    QString error;
    // Only the keyring daemon is replaced; the bus keeps running, and so does the view with what
    // it learned from the locked keyring.
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    // Shows that the key survived the lock and the restart, so if it is missing in the last check,
    // leaving the field removed it.
    QCOMPARE(lookupOutside(kDashKey), std::make_pair(true, QStringLiteral("sk-locked")));
    leaveField(edit);
    QCOMPARE(lookupOutside(kDashKey), std::make_pair(true, QStringLiteral("sk-locked")));
}

ORVANTA_XVFB_TEST_MAIN(TestSettingsCredentials)
#include "tst_settings_credentials.moc"
