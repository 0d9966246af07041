// Load, autosave and reset of the settings window: every control fills itself from the
// settings, the preferences and the credential store while the loading flag is set; plain
// settings are written in one batch 250 ms after the last change, preferences at once.
#include "ui/settings/SettingsView.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "recorder/RecordingPrefs.h"
#include "speech/SecretCache.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/SettingsBuilders.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <utility>

namespace orvanta {

namespace {

    using services::RecordingPrefs;
    using services::security::SecretCache;

    // Used when no template is stored, and again by commit when the field is left blank.
    const QString kDefaultTemplate = QStringLiteral("Orvanta_{datetime}.mp4");

    ConfigManager& config() { return Singleton<ConfigManager>::instance(); }

    QVariant value(const QString& key, const QVariant& fallback = {}) { return config().value(key, fallback); }

    // A null toggle is passed over, so a page that is not built needs no special case. setChecked
    // emits toggled when the state changes, which is why loading runs under m_loading.
    void setCheck(PillToggle* toggle, const QString& key, bool fallback)
    {
        if (toggle)
            toggle->setChecked(value(key, fallback).toBool());
    }

    // Matches the stored string against the items' data, not their visible text, and with case:
    // "Light" does not find "light". A value that no item carries selects the first item, and the
    // next commit then stores that item's data.
    void selectData(QComboBox* combo, const QString& key, const QString& fallback)
    {
        if (!combo)
            return;
        const int index = combo->findData(value(key, fallback).toString(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        combo->setCurrentIndex(index < 0 ? 0 : index);
    }

    // QSpinBox holds a value to its own range, so a stored number beyond it shows as the nearest
    // bound, and the next commit writes that bound back.
    void setSpin(QSpinBox* spin, const QString& key, int fallback)
    {
        if (spin)
            spin->setValue(value(key, fallback).toInt());
    }

    void setEdit(QLineEdit* edit, const QString& text)
    {
        if (edit)
            edit->setText(text);
    }

    // `control` when it stands on `page`, or when no page is given; null otherwise.
    template <typename Control> Control* onPage(Control* control, const QWidget* page)
    {
        return control && (!page || page->isAncestorOf(control)) ? control : nullptr;
    }

    // The keys of one commit, written to disk together.
    class Batch {
    public:
        // Entries are kept in the order they are added. The helpers below skip a null control, so
        // the stored value of a setting whose page is not built stays untouched instead of being
        // overwritten with a blank.
        void put(const QString& key, const QVariant& value) { m_values.append({ key, value }); }
        void check(PillToggle* toggle, const QString& key)
        {
            if (toggle)
                put(key, toggle->isChecked());
        }
        void spin(QSpinBox* spin, const QString& key)
        {
            if (spin)
                put(key, spin->value());
        }
        void trimmed(QLineEdit* edit, const QString& key)
        {
            if (edit)
                put(key, edit->text().trimmed());
        }
        void data(QComboBox* combo, const QString& key)
        {
            // With no current item the data is invalid and is stored as an empty string.
            if (combo)
                put(key, combo->currentData().toString());
        }
        void write() const { config().setValues(m_values); }

    private:
        QList<std::pair<QString, QVariant>> m_values;
    };

} // namespace

// Also runs inside loadFromConfig, so it puts back the flag it found instead of clearing it.
// Called alone, the flag goes false, true, false; called from loadFromConfig it stays true, and
// the controls filled afterwards still cause no save.
void SettingsView::loadAppearance()
{
    const bool loading = std::exchange(m_loading, true);
    selectData(themeModeCombo, QStringLiteral("ui/themeMode"), QStringLiteral("light"));
    setCheck(compactModeCheck, QStringLiteral("ui/compactMode"), false);
    // The loaded look becomes the baseline that commit and reset compare with. Without it the
    // first commit could take an unchanged theme for a new one.
    if (themeModeCombo)
        m_appliedThemeMode = themeModeCombo->currentData().toString();
    if (compactModeCheck)
        m_appliedCompact = compactModeCheck->isChecked();
    m_loading = loading;
}

// Fills the controls on `page`, or every existing control when page is null, as the reset does.
// The flag is simply cleared at the end, not restored, so this must be the outermost load. A new
// setting needs its line here, in connectAutoSave and commit, and in defaultResettableKeys if the
// reset should cover it.
void SettingsView::loadFromConfig(const QWidget* page)
{
    const auto in = [page](auto* control) { return onPage(control, page); };
    m_loading = true;
    if (in(autoStartCheck)) {
        // Both hooks are required: a state that can be read but not changed, or the reverse,
        // counts as unsupported, and the toggle stays off and disabled.
        const bool supported = m_hooks.readAutostart && m_hooks.setAutostartEnabled;
        // Enabled once the entry has been read.
        autoStartCheck->setEnabled(false);
        autoStartCheck->setChecked(false);
        if (in(autoStartNote)) {
            autoStartNote->setText(supported ? tr("登录系统后自动启动（常驻托盘，不弹主窗口以外的东西）")
                                             : tr("当前构建 / 平台不支持开机自启"));
        }
        // The answer goes to showAutostartState, possibly after this load has ended. The autostart
        // toggle takes no part in connectAutoSave or commit, so unchecking it above writes
        // nothing.
        if (supported)
            m_hooks.readAutostart(this, [this](bool enabled, const QString& problem) { showAutostartState(enabled, problem); });
    }
    // The fallbacks from here on stand for keys that are missing, which is also the case after a
    // reset has removed them. Changing one therefore changes what the reset asks for too.
    setCheck(in(closeToTrayCheck), QStringLiteral("ui/closeToTray"), true);
    if (in(themeModeCombo) || in(compactModeCheck))
        loadAppearance();
    setCheck(in(localOnlyModeCheck), QStringLiteral("privacy/localOnlyMode"), false);
    setCheck(in(cloudConsentEveryTimeCheck), QStringLiteral("asr/consentEveryTime"), true);
    setCheck(in(redactLogsCheck), QStringLiteral("privacy/redactLogs"), true);

    // Shown with the platform's separators; commit turns them back into forward slashes before
    // storing.
    setEdit(in(outputDirEdit), QDir::toNativeSeparators(value(QStringLiteral("storage/outputDir"), defaultRecordingsFolder()).toString()));
    setEdit(in(filenameTemplateEdit), value(services::prefkeys::kFilenameTemplate, kDefaultTemplate).toString());
    setSpin(in(filenameSeqSpin), services::prefkeys::kFilenameSeq, 1);

    if (in(encoderActiveLabel)) {
        const QString name = value(QStringLiteral("recording/lastActiveEncoderName")).toString();
        encoderActiveLabel->setText(name.isEmpty() ? tr("尚未录制过；不可用时自动回退到可用的编码器")
                                                   : tr("上次录制实际使用：%1（不可用时自动回退）").arg(name));
    }
    setCheck(in(autoExportSrtCheck), QStringLiteral("subtitle/autoExportSrt"), true);
    // One control stands for its whole group: the page holding shortcutKeyStop gets the hotkey
    // display, and the page holding fpsCombo gets the recording preferences.
    if (in(shortcutKeyStop))
        loadHotkeyDisplay();
    if (in(fpsCombo))
        loadRecordingPrefs();

    selectData(in(asrProviderCombo), QStringLiteral("asr/provider"), QStringLiteral("mock"));
    if (in(llmModelEdit)) {
        // An empty insight model falls back to the subtitle key, which commit never writes. If
        // only the subtitle key holds "m1", the field shows "m1" and the next commit copies it to
        // the insight and align keys.
        QString model = value(QStringLiteral("insight/llmModel")).toString();
        if (model.isEmpty())
            model = value(QStringLiteral("subtitle/llmModel")).toString();
        llmModelEdit->setText(model);
    }
    selectData(in(insightProviderCombo), QStringLiteral("insight/provider"), QStringLiteral("local"));

    setCheck(in(cutSilenceEnabledCheck), QStringLiteral("cut/silenceEnabled"), true);
    setCheck(in(cutSubtitleEnabledCheck), QStringLiteral("cut/subtitleRulesEnabled"), true);
    setCheck(in(cutRetakeLlmCheck), QStringLiteral("cut/retakeLlmEnabled"), false);
    setSpin(in(cutThresholdDbSpin), QStringLiteral("cut/silenceThresholdDb"), -45);
    setSpin(in(cutGapMinMsSpin), QStringLiteral("cut/gapMinMs"), 800);
    setSpin(in(cutPauseMinMsSpin), QStringLiteral("cut/pauseMinMs"), 5000);
    setSpin(in(cutFillerResidueSpin), QStringLiteral("cut/fillerResidueMaxChars"), 2);
    setEdit(in(cutFillerWordsEdit), value(QStringLiteral("cut/fillerWords")).toString());
    setEdit(in(cutNgTriggersEdit), value(QStringLiteral("cut/ngTriggers")).toString());

    // Asks the keyring in the background; its answer sets the stored-key flag, which only
    // picks the placeholder: an empty field never deletes anything (see commit).
    if (in(dashscopeKeyEdit)) {
        dashscopeKeyEdit->setPlaceholderText(m_dashscopeKeyStored ? tr("●●●●（已保存，留空则不修改）")
                                                                  : QStringLiteral("sk-..."));
    }
    // These run after the fields are filled and before the flag is cleared, so a control changed
    // by them does not start an autosave.
    refreshCredentialStatus();
    refreshAsrDependentControls();
    m_loading = false;
}

// Shows the key that is really registered when the hook reports one, and the stored or default key
// otherwise. With "Ctrl+F9" stored but "Ctrl+F8" registered, the label shows Ctrl+F8.
void SettingsView::loadHotkeyDisplay()
{
    if (!shortcutKeyStop)
        return;
    QString text = value(QStringLiteral("hotkeys/startStop"), settingsui::defaultStartStopKeys()).toString();
    // The hooks are optional and are tested before each call. An empty sequence means nothing is
    // registered, and the stored text stays.
    if (m_hooks.startStopHotkey) {
        const QKeySequence registered = m_hooks.startStopHotkey();
        if (!registered.isEmpty())
            text = registered.toString(QKeySequence::PortableText);
    }
    shortcutKeyStop->setText(settingsui::prettyKeys(text));
    const QString problem = m_hooks.startStopHotkeyText ? m_hooks.startStopHotkeyText() : QString();
    // Decides both the wording and the button: advice to pick another combination is added only
    // when the change can actually be applied.
    const bool canChange = bool(m_hooks.applyStartStopHotkey);
    if (startStopHotkeyStatus) {
        settingsui::setLabelTone(startStopHotkeyStatus, problem.isEmpty() ? &Palette::faint : &Palette::danger);
        // Without a way to change the key, the problem is all there is to say.
        startStopHotkeyStatus->setText(problem.isEmpty() ? tr("已注册全局热键，任意窗口按下均生效")
                : canChange                               ? problem + tr("，点「更改」换一个组合")
                                                          : problem);
    }
    if (startStopHotkeyChangeButton) {
        startStopHotkeyChangeButton->setEnabled(canChange);
        if (!canChange)
            startStopHotkeyChangeButton->setToolTip(tr("当前构建没有接入改键"));
    }
}

// Connects the controls on `page`, or all existing ones when page is null. Each control must pass
// through here only once, since a second connection would run its handler twice. There are three
// routes: most settings wait for the batch timer, the theme and the key field commit at once, and
// recording preferences go straight to writePreference.
void SettingsView::connectAutoSave(const QWidget* page)
{
    const auto in = [page](auto* control) { return onPage(control, page); };
    for (QComboBox* combo : { in(asrProviderCombo), in(insightProviderCombo) }) {
        if (combo)
            connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &SettingsView::scheduleCommit);
    }
    // A theme is seen at once, not after the batch's wait.
    if (in(themeModeCombo)) {
        connect(themeModeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
            if (m_loading)
                return;
            // The commit below writes every existing control, including changes still waiting, so
            // leaving the timer running would only save the same values again.
            m_commitTimer->stop();
            commit(false);
        });
    }
    for (PillToggle* toggle : { in(autoExportSrtCheck), in(closeToTrayCheck), in(cutSilenceEnabledCheck),
             in(cutSubtitleEnabledCheck), in(cutRetakeLlmCheck), in(localOnlyModeCheck), in(cloudConsentEveryTimeCheck),
             in(redactLogsCheck), in(compactModeCheck) }) {
        if (toggle)
            connect(toggle, &QCheckBox::toggled, this, &SettingsView::scheduleCommit);
    }
    for (QSpinBox* spin : { in(filenameSeqSpin), in(cutThresholdDbSpin), in(cutGapMinMsSpin), in(cutPauseMinMsSpin),
             in(cutFillerResidueSpin) }) {
        // A held arrow key sends a run of changes; each restarts the timer, so the run ends in one
        // write.
        if (spin)
            connect(spin, &QSpinBox::valueChanged, this, &SettingsView::scheduleCommit);
    }
    // Text fields report on Enter or on losing focus, not at each keystroke, so typing a path does
    // not start a save for every letter.
    for (QLineEdit* edit : { in(outputDirEdit), in(filenameTemplateEdit), in(llmModelEdit), in(cutFillerWordsEdit),
             in(cutNgTriggersEdit) }) {
        if (edit)
            connect(edit, &QLineEdit::editingFinished, this, &SettingsView::scheduleCommit);
    }
    if (in(dashscopeKeyEdit)) {
        // Commits with secrets, so a finished key goes to the credential store. The batched
        // settings are written by the same call, which is why the timer is stopped here as well.
        connect(dashscopeKeyEdit, &QLineEdit::editingFinished, this, [this] {
            if (m_loading)
                return;
            m_commitTimer->stop();
            commit(true);
        });
    }
    // These are not in commit's batch. Each change writes its one preference, taken from the
    // item's data, so the data must convert to the type that writePreference expects for that
    // field.
    const std::pair<QComboBox*, RecordingPrefs::Field> combos[] = {
        { in(outputResolutionCombo), RecordingPrefs::Field::KeepNativeResolution },
        { in(fpsCombo), RecordingPrefs::Field::Fps },
        { in(encoderCombo), RecordingPrefs::Field::VideoEncoder },
        { in(countdownCombo), RecordingPrefs::Field::Countdown },
    };
    for (const auto& [combo, field] : combos) {
        if (!combo)
            continue;
        // Plain copies, because a C++17 lambda cannot capture structured bindings; the field
        // travels as the int that writePreference takes.
        QComboBox* c = combo;
        const int f = int(field);
        connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, c, f] { writePreference(f, c->currentData()); });
    }
    const std::pair<PillToggle*, RecordingPrefs::Field> toggles[] = {
        { in(realtimeSubtitlesCheck), RecordingPrefs::Field::RealtimeSubtitles },
        { in(autoInsightCheck), RecordingPrefs::Field::AutoSummary },
        { in(autoCutCheck), RecordingPrefs::Field::AutoCut },
    };
    for (const auto& [toggle, field] : toggles) {
        if (!toggle)
            continue;
        const int f = int(field);
        connect(toggle, &QCheckBox::toggled, this, [this, f](bool on) { writePreference(f, on); });
    }
}

// Starting a running timer restarts it: changes at 0, 100 and 200 ms lead to one commit at about
// 450 ms. Changes made while loading start nothing.
void SettingsView::scheduleCommit()
{
    if (!m_loading)
        m_commitTimer->start();
}

// Changes a single recording preference and leaves the others to RecordingPrefs::update. `field`
// must be the int of a RecordingPrefs::Field; one without a case below changes no member, though
// the hint and the signal still follow. A new preference needs a case here and an entry in
// connectAutoSave.
void SettingsView::writePreference(int field, const QVariant& data)
{
    if (m_loading)
        return;
    const auto f = RecordingPrefs::Field(field);
    // The field and its value are captured by copy, so the change does not depend on this call's
    // variables.
    RecordingPrefs::update(f, [f, data](RecordingPrefs& prefs) {
        switch (f) {
        case RecordingPrefs::Field::KeepNativeResolution: prefs.keepNativeResolution = data.toBool(); break;
        case RecordingPrefs::Field::Fps: prefs.fps = data.toInt(); break;
        case RecordingPrefs::Field::VideoEncoder: prefs.videoEncoder = data.toInt(); break;
        case RecordingPrefs::Field::Countdown: prefs.countdownSeconds = data.toInt(); break;
        case RecordingPrefs::Field::RealtimeSubtitles: prefs.realtimeSubtitles = data.toBool(); break;
        case RecordingPrefs::Field::AutoSummary: prefs.autoSummary = data.toBool(); break;
        case RecordingPrefs::Field::AutoCut: prefs.autoCut = data.toBool(); break;
        default: break;
        }
    });
    showSavedHint();
    emit settingsApplied();
}

// Writes all existing controls, not just the one that changed. The order matters: the batch is
// stored first, then the applied look is updated, and only then do settingsApplied and the theme
// notice go out, so listeners meet the new values. `withSecrets` adds only the API key. Does
// nothing while loading, when the controls may be half filled.
void SettingsView::commit(bool withSecrets)
{
    if (m_loading)
        return;
    Batch batch;
    batch.check(closeToTrayCheck, QStringLiteral("ui/closeToTray"));
    batch.data(themeModeCombo, QStringLiteral("ui/themeMode"));
    batch.check(compactModeCheck, QStringLiteral("ui/compactMode"));
    batch.check(localOnlyModeCheck, QStringLiteral("privacy/localOnlyMode"));
    batch.check(cloudConsentEveryTimeCheck, QStringLiteral("asr/consentEveryTime"));
    // While consent is to be asked every time, each commit withdraws the consent given earlier.
    // With the toggle off the key is left as it is.
    if (cloudConsentEveryTimeCheck && cloudConsentEveryTimeCheck->isChecked())
        batch.put(QStringLiteral("asr/consentGiven"), false);
    batch.check(redactLogsCheck, QStringLiteral("privacy/redactLogs"));

    QString folder;
    // At most one of the two ends up filled. "clips" is relative, so the swap moves it here and
    // leaves `folder` empty: neither the key nor a directory is written, and the hint at the end
    // names the refused text.
    QString refusedFolder;
    if (outputDirEdit) {
        folder = expandHomeFolder(QDir::fromNativeSeparators(outputDirEdit->text().trimmed()));
        // A blank field means the default folder, so clearing it goes back to that and is not
        // refused as a relative path.
        if (folder.isEmpty())
            folder = QDir::fromNativeSeparators(defaultRecordingsFolder());
        // A relative folder would be read against whatever the working folder is: the stored
        // folder stays, and the field keeps the text for the user to mend.
        if (QDir::isRelativePath(folder))
            std::swap(folder, refusedFolder);
        else
            batch.put(QStringLiteral("storage/outputDir"), folder);
    }
    if (filenameTemplateEdit) {
        const QString templ = filenameTemplateEdit->text().trimmed();
        batch.put(services::prefkeys::kFilenameTemplate, templ.isEmpty() ? kDefaultTemplate : templ);
    }
    batch.spin(filenameSeqSpin, services::prefkeys::kFilenameSeq);
    batch.check(autoExportSrtCheck, QStringLiteral("subtitle/autoExportSrt"));
    batch.data(asrProviderCombo, QStringLiteral("asr/provider"));

    batch.check(cutSilenceEnabledCheck, QStringLiteral("cut/silenceEnabled"));
    batch.check(cutSubtitleEnabledCheck, QStringLiteral("cut/subtitleRulesEnabled"));
    batch.check(cutRetakeLlmCheck, QStringLiteral("cut/retakeLlmEnabled"));
    batch.spin(cutThresholdDbSpin, QStringLiteral("cut/silenceThresholdDb"));
    batch.spin(cutGapMinMsSpin, QStringLiteral("cut/gapMinMs"));
    batch.spin(cutPauseMinMsSpin, QStringLiteral("cut/pauseMinMs"));
    batch.spin(cutFillerResidueSpin, QStringLiteral("cut/fillerResidueMaxChars"));
    batch.trimmed(cutFillerWordsEdit, QStringLiteral("cut/fillerWords"));
    batch.trimmed(cutNgTriggersEdit, QStringLiteral("cut/ngTriggers"));

    batch.data(insightProviderCombo, QStringLiteral("insight/provider"));
    // One field feeds two keys, so the insight and align models stay equal.
    batch.trimmed(llmModelEdit, QStringLiteral("insight/llmModel"));
    batch.trimmed(llmModelEdit, QStringLiteral("align/llmModel"));
    batch.write();
    // mkpath also creates missing parents and accepts a folder that already exists, so repeating
    // it at each commit does no harm. A refused folder has left `folder` empty and is skipped.
    if (!folder.isEmpty())
        QDir().mkpath(folder);

    if (withSecrets && m_credentialPersistence && dashscopeKeyEdit) {
        // An empty field never deletes a key (only "清除" does); a typed key is stored trimmed,
        // so a pasted line break cannot break every request.
        // Written on the keyring's worker; the field is emptied once the key is stored, unless
        // the user has typed something else meanwhile.
        const QString key = dashscopeKeyEdit->text().trimmed();
        if (!key.isEmpty()) {
            // The answer may come after the field is gone; the QPointer is null by then and the
            // callback returns.
            QPointer<QLineEdit> field = dashscopeKeyEdit;
            // Kept untrimmed for the comparison in the callback. If " abc " was typed, "abc" is
            // stored, and comparing the field with the trimmed key would never match, so the field
            // would not be emptied.
            const QString typed = dashscopeKeyEdit->text();
            SecretCache::instance().store(QStringLiteral("dashscope/api_key"), key, this,
                                          [this, field, typed](bool ok, const QString&) {
                                              if (!ok || !field || field->text() != typed)
                                                  return;
                                              // clear() does not emit editingFinished, so emptying
                                              // the field starts no further commit. The flag lets
                                              // a later load pick the same placeholder.
                                              field->clear();
                                              m_dashscopeKeyStored = true;
                                              field->setPlaceholderText(tr("●●●●（已保存，留空则不修改）"));
                                          });
        }
    }

    // Taken before the lines below overwrite the applied values; announceThemeIfChanged needs both
    // sides.
    const QString previousMode = m_appliedThemeMode;
    const bool previousCompact = m_appliedCompact;
    if (themeModeCombo)
        m_appliedThemeMode = themeModeCombo->currentData().toString();
    if (compactModeCheck)
        m_appliedCompact = compactModeCheck->isChecked();
    Singleton<Logger>::instance().write(Logger::Info, QStringLiteral("SettingsView: 设置已保存"));
    // A refused folder replaces the usual saved hint, although the other settings of this commit
    // have been written.
    if (refusedFolder.isEmpty())
        showSavedHint();
    else
        showHint(tr("保存目录「%1」不是绝对路径，未保存；请填以 / 或 ~/ 开头的文件夹").arg(refusedFolder), true);
    refreshNavSubtitles();
    emit settingsApplied();
    announceThemeIfChanged(previousMode, previousCompact);
}

// Compares the look before the commit or reset with the one applied now. Going from "light" to
// "dark" announces even if compact mode stays the same, while a change to closeToTray alone causes
// no restyling. The zero timer is bound to this view, so the notice is dropped if the view is
// destroyed first.
void SettingsView::announceThemeIfChanged(const QString& previousMode, bool previousCompact)
{
    if (previousMode == m_appliedThemeMode && previousCompact == m_appliedCompact)
        return;
    // On the next turn: the reset button or a field may be what asked for this commit.
    QTimer::singleShot(0, this, &UiStyle::notifyThemeChanged);
}

// The keys that the reset removes for each page. An empty list means the page has nothing to
// reset, which also disables the button. A setting missing here keeps its value: the start/stop
// hotkey, for instance, is in none of the lists.
QStringList SettingsView::defaultResettableKeys(Group group)
{
    switch (group) {
    case Group::General:
        // asr/consentGiven has no control of its own but is removed too, so a consent already
        // given does not outlive the reset.
        return { QStringLiteral("ui/closeToTray"), QStringLiteral("ui/themeMode"), QStringLiteral("ui/compactMode"),
            QStringLiteral("privacy/localOnlyMode"), QStringLiteral("asr/consentEveryTime"),
            QStringLiteral("asr/consentGiven"), QStringLiteral("privacy/redactLogs") };
    case Group::Recording:
        return { QStringLiteral("storage/outputDir"), services::prefkeys::kFilenameTemplate, services::prefkeys::kFilenameSeq,
            services::kKeepNativeResolutionKey, services::prefkeys::kFps, services::prefkeys::kVideoEncoder,
            services::prefkeys::kCountdownSeconds, services::prefkeys::kRealtimeSubtitles,
            services::prefkeys::kAutoSummary, services::prefkeys::kAutoCut };
    case Group::Subtitle:
        // subtitle/llmModel belongs here because loading falls back to it; if it stayed, the model
        // field would fill itself again after the reset.
        return { QStringLiteral("subtitle/autoExportSrt"), QStringLiteral("asr/provider"), QStringLiteral("subtitle/llmModel"),
            QStringLiteral("insight/provider"), QStringLiteral("insight/llmModel"), QStringLiteral("align/llmModel"),
            QStringLiteral("cut/silenceEnabled"), QStringLiteral("cut/subtitleRulesEnabled"),
            QStringLiteral("cut/retakeLlmEnabled"), QStringLiteral("cut/silenceThresholdDb"), QStringLiteral("cut/gapMinMs"),
            QStringLiteral("cut/pauseMinMs"), QStringLiteral("cut/fillerResidueMaxChars"), QStringLiteral("cut/fillerWords"),
            QStringLiteral("cut/ngTriggers") };
    default:
        return {};
    }
}

// Removes the page's keys and loads again, so the controls show the fallbacks without a commit.
// The stored API key is not among the keys and is kept. On a page without resettable keys nothing
// happens.
void SettingsView::resetCurrentPageToDefaults()
{
    const Group group = currentGroup();
    const QStringList keys = defaultResettableKeys(group);
    if (keys.isEmpty())
        return;
    // Must be read before loadFromConfig, which overwrites both through loadAppearance; otherwise
    // a reset theme would look unchanged and not be announced.
    const QString previousMode = m_appliedThemeMode;
    const bool previousCompact = m_appliedCompact;
    for (const QString& key : keys)
        config().remove(key);
    // Called without a page, so every existing control is filled again from the settings, not only
    // those whose keys were removed.
    loadFromConfig();
    // The keys were removed directly, without RecordingPrefs::update, so the change is announced
    // here, once the controls are filled again.
    if (group == Group::Recording)
        RecordingPrefs::notifyChanged();
    const QString title = navTitle(int(group));
    Singleton<Logger>::instance().write(
        Logger::Info, QStringLiteral("SettingsView: 已恢复「%1」页默认设置（%2 项）").arg(title).arg(keys.size()));
    showHint(tr("● 已恢复「%1」默认").arg(title));
    refreshNavSubtitles();
    emit settingsApplied();
    announceThemeIfChanged(previousMode, previousCompact);
}

// Asks the same key list as the reset itself, so the button is enabled exactly when a click would
// remove something. Returns early while the button or the navigation list does not exist.
void SettingsView::updateResetButtonState()
{
    if (!m_resetButton || !m_navList)
        return;
    const Group group = currentGroup();
    const bool enabled = !defaultResettableKeys(group).isEmpty();
    m_resetButton->setEnabled(enabled);
    const QString title = navTitle(int(group));
    m_resetButton->setToolTip(enabled ? tr("把「%1」这一页的设置恢复为默认值（只影响当前页）").arg(title)
                                      : tr("「%1」页没有可一键恢复的设置项").arg(title));
}

} // namespace orvanta
