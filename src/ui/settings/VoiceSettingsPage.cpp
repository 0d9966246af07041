/*
 * Builds the voice page and keeps it in step with the credential cache and the saved voice
 * preferences. Credential edits go through commitField() and clearField() to the cache, and
 * refreshCredentials() redraws chips, hints and buttons from what the cache currently holds.
 * Voice, speed and pitch go straight to TtsVoicePrefs through savePrefs(), which m_loading mutes
 * while reload() fills the controls. A preview passes the current control values to m_previewHook,
 * and its callback writes the outcome into the status line that the hints also use.
 */
#include "ui/settings/VoiceSettingsPage.h"

#include "core/Logger.h"
#include "speech/TtsCredentialCache.h"
#include "speech/TtsVoicePrefs.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/SettingsBuilders.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace orvanta {

using services::tts::CredentialSource;
using services::security::SecretState;
using services::tts::TtsCredentialCache;
using services::tts::TtsCredentialRead;
using services::tts::TtsCredentialStore;
using services::tts::TtsVoicePrefs;
using services::tts::VolcCredentials;

namespace {

    const SettingCardNames& kVoiceCardNames = settingsui::cardNames();
    const QString kStandardVoice = QStringLiteral("zh_male_M392_conversation_wvae_bigtts");
    // userTextForStoreError() compares this as a whole with the store's message; a message that
    // differs in one character is shown unchanged.
    const QString kNoDpapiStoreText = QStringLiteral("当前平台没有 DPAPI，无法安全保存凭据");

    QLabel* mutedLabel(const QString& text = QString())
    {
        auto* label = new QLabel(text);
        // Plain text, because the preview status prints error messages that come from elsewhere
        // and must not be read as markup.
        label->setTextFormat(Qt::PlainText);
        UiStyle::bindStyleSheet(
            label, [] { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(UiStyle::palette().muted); });
        return label;
    }

    QPushButton* voiceButton(const QString& text, const QString& objectName, ButtonRole role)
    {
        auto* button = new QPushButton(text);
        button->setObjectName(objectName);
        button->setCursor(Qt::PointingHandCursor);
        UiStyle::applyButtonRole(button, role, ButtonSize::Small);
        return button;
    }

    QString twoDecimals(double value) { return QString::number(value, 'f', 2); }

} // namespace

VoiceSettingsPage::VoiceSettingsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsVoicePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // Both cards have to exist before reload(), which writes to their widgets without null checks.
    buildCredentialsCard(this, layout);
    buildEngineCard(this, layout);
    connect(&TtsCredentialCache::instance(), &TtsCredentialCache::changed, this, &VoiceSettingsPage::refreshCredentials);
    reload();
}

QString VoiceSettingsPage::userTextForStoreError(const QString& storeText)
{
    if (storeText == kNoDpapiStoreText)
        return tr("当前系统没有可用的密钥环（Secret Service），无法安全保存凭据");
    return storeText;
}

void VoiceSettingsPage::buildCredentialsCard(QWidget* parent, QVBoxLayout* layout)
{
    auto* card = new SettingCard(parent, QStringLiteral("voiceCredentialsCard"), kVoiceCardNames);
    card->addCap(IconFactory::Key, tr("火山引擎凭据"));
    // Left without text and colours here; refreshCredentials() sets both, and the constructor
    // reaches it through reload().
    m_statusChip = new QLabel;
    m_statusChip->setObjectName(QStringLiteral("voiceStatusChip"));
    card->addCapTrailing(m_statusChip);

    addCredentialRow(card, m_appIdUi, TtsCredentialStore::Field::AppId, QStringLiteral("AppId"), QStringLiteral("AppID"),
        tr("火山引擎控制台 · 语音技术 · 应用的 AppID"));
    addCredentialRow(card, m_tokenUi, TtsCredentialStore::Field::AccessToken, QStringLiteral("Token"),
        QStringLiteral("Access Token"), tr("同一应用的 Access Token"));
    addCredentialRow(card, m_voiceIdUi, TtsCredentialStore::Field::VoiceId, QStringLiteral("VoiceId"), tr("克隆音色 ID"),
        tr("声音复刻下单后得到的 S_ 开头的音色 ID；留空用出厂克隆声"));

    m_sourceNote = mutedLabel();
    m_sourceNote->setObjectName(QStringLiteral("voiceCredentialSourceNote"));
    m_sourceNote->setWordWrap(true);
    m_sourceNote->setContentsMargins(SettingRow::kTextIndent, 0, 0, 0); // in line with the row titles
    m_sourceNote->hide();
    card->contentLayout()->addWidget(m_sourceNote);

    settingsui::addRow(card, IconFactory::ShieldCheck, tr("存储方式"),
        tr("系统密钥环（Secret Service）密钥加密（仅当前用户可解开），配置文件里只有密文；界面与日志不显示明文"));
    layout->addWidget(card);
}

// `key` only names the child widgets: "AppId" gives voiceAppIdStatus, voiceAppIdEdit,
// voiceAppIdReplaceButton and voiceAppIdClearButton. `ui` must outlive the connections made here,
// since they keep its address; the callers pass members of the page.
void VoiceSettingsPage::addCredentialRow(SettingCard* card, FieldUi& ui, TtsCredentialStore::Field field,
    const QString& key, const QString& title, const QString& subtitle)
{
    ui.field = field;
    ui.status = new QLabel;
    ui.status->setObjectName(QStringLiteral("voice%1Status").arg(key));
    ui.edit = new QLineEdit;
    ui.edit->setObjectName(QStringLiteral("voice%1Edit").arg(key));
    ui.edit->setEchoMode(QLineEdit::Password);
    ui.edit->setPlaceholderText(tr("粘贴新值，回车保存"));
    ui.edit->setFixedWidth(220);
    // Hidden until the replace button is clicked, and hidden again by commitField(). A stored
    // value is not loaded into it, so it opens empty.
    ui.edit->hide();
    ui.replaceButton = voiceButton(tr("填写"), QStringLiteral("voice%1ReplaceButton").arg(key), ButtonRole::Secondary);
    ui.clearButton = voiceButton(tr("清除"), QStringLiteral("voice%1ClearButton").arg(key), ButtonRole::Ghost);
    QWidget* box = makeSettingInlineBox({ ui.status, ui.edit, ui.replaceButton, ui.clearButton },
        kVoiceCardNames.inlineBox);
    settingsui::addRow(card, IconFactory::Key, title, subtitle, box);

    FieldUi* row = &ui;
    connect(ui.replaceButton, &QPushButton::clicked, this, [row] {
        row->edit->show();
        row->edit->setFocus(Qt::OtherFocusReason);
    });
    // editingFinished comes on Enter and also when the field loses focus, so clicking elsewhere
    // commits the typed value too.
    connect(ui.edit, &QLineEdit::editingFinished, this, [this, row] { commitField(*row); });
    connect(ui.clearButton, &QPushButton::clicked, this, [this, row] { clearField(*row); });
}

void VoiceSettingsPage::buildEngineCard(QWidget* parent, QVBoxLayout* layout)
{
    auto* card = new SettingCard(parent, QStringLiteral("voiceEngineCard"), kVoiceCardNames);
    card->addCap(IconFactory::Volume, tr("声音与试听"));

    m_previewText = new QLineEdit(tr("你好，这是一段配音试听，听听语速和音调合不合适。"));
    m_previewText->setObjectName(QStringLiteral("voicePreviewText"));
    m_previewText->setMinimumWidth(320);
    // Previews are billed by character, so this cap also limits what one of them can cost.
    m_previewText->setMaxLength(60);
    // With the cursor at the start, a text wider than the field shows its beginning and not its
    // end.
    m_previewText->setCursorPosition(0);
    m_previewButton = voiceButton(tr("试听"), QStringLiteral("voicePreviewButton"), ButtonRole::Primary);
    SettingRow* previewRow = settingsui::addRow(card, IconFactory::PlayFilled, tr("试听"),
        tr("合成这一句并播放（会按字数计费，约 %1 字）").arg(30),
        makeSettingInlineBox({ m_previewText, m_previewButton }, kVoiceCardNames.inlineBox));
    m_billingNote = previewRow->subtitleLabel();
    if (m_billingNote)
        m_billingNote->setObjectName(QStringLiteral("voicePreviewBillingNote"));
    // Counts the trimmed text because startPreview() sends it trimmed: two characters with a space
    // on either side count as 2.
    connect(m_previewText, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_billingNote)
            m_billingNote->setText(tr("合成这一句并播放（会按字数计费，约 %1 字）").arg(text.trimmed().size()));
    });
    connect(m_previewButton, &QPushButton::clicked, this, &VoiceSettingsPage::startPreview);

    m_previewStatus = mutedLabel();
    m_previewStatus->setObjectName(QStringLiteral("voicePreviewStatus"));
    m_previewStatus->setWordWrap(true);
    m_previewStatus->setContentsMargins(SettingRow::kTextIndent, 0, 0, 0);
    card->contentLayout()->addWidget(m_previewStatus);

    m_voiceCombo = new QComboBox;
    m_voiceCombo->setObjectName(QStringLiteral("voiceCombo"));
    m_voiceCombo->setMinimumWidth(320);
    // The empty data string means "no voice chosen here", which the previewer resolves to the
    // voice ID in the credentials. This entry must stay first: refreshCredentials() renames it by
    // index 0.
    m_voiceCombo->addItem(tr("出厂克隆声（未填克隆音色 ID）"), QString());
    m_voiceCombo->addItem(tr("标准音色 · %1").arg(kStandardVoice), kStandardVoice);
    settingsui::addRow(card, IconFactory::Mic, tr("音色"), tr("克隆声不可用（未下单 / 换了账号）时可选标准音色"), m_voiceCombo);
    // Connected only after the items are in: the first addItem() selects entry 0, and that signal
    // would run savePrefs() while both slider pointers are still null.
    connect(m_voiceCombo, &QComboBox::currentIndexChanged, this, &VoiceSettingsPage::savePrefs);

    // Sliders count in hundredths: 80 to 140 means a speed of 0.80 to 1.40, and 111 resets it to
    // 1.11.
    m_speedSlider = addSliderRow(card, tr("语速"), tr("新建教程与试听的默认语速"), QStringLiteral("voiceSpeedSlider"), 80,
        140, 111, &m_speedValue);
    m_pitchSlider = addSliderRow(card, tr("音调"), tr("新建教程与试听的默认音调"), QStringLiteral("voicePitchSlider"), 90,
        110, 102, &m_pitchValue);
    layout->addWidget(card);
}

QSlider* VoiceSettingsPage::addSliderRow(SettingCard* card, const QString& title, const QString& subtitle,
    const QString& name, int low, int high, int defaultValue, QLabel** valueLabel)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setRange(low, high);
    slider->setFixedWidth(220);
    auto* value = mutedLabel();
    value->setObjectName(name + QStringLiteral("Value"));
    value->setMinimumWidth(36);
    *valueLabel = value;
    // Label and action come from the same number: a default of 111 gives a button reading 1.11
    // that sets the slider to 111.
    QPushButton* reset = voiceButton(tr("恢复 %1").arg(twoDecimals(defaultValue / 100.0)), name + QStringLiteral("Reset"),
        ButtonRole::Ghost);
    QWidget* box = makeSettingInlineBox(
        { mutedLabel(twoDecimals(low / 100.0)), slider, mutedLabel(twoDecimals(high / 100.0)), value, reset },
        kVoiceCardNames.inlineBox);
    settingsui::addRow(card, IconFactory::SlidersHorizontal, title, subtitle, box);
    // Connected after setRange(), which lifts a new slider from 0 to `low` and would otherwise
    // cause a save while the page is half built. The label follows during reload() as well; only
    // the save is muted then.
    connect(slider, &QSlider::valueChanged, this, [this, value](int v) {
        value->setText(twoDecimals(v / 100.0));
        savePrefs();
    });
    // Works through valueChanged, so a reset also updates the label and saves. If the slider
    // already stands at the default, nothing is emitted or written.
    connect(reset, &QPushButton::clicked, slider, [slider, defaultValue] { slider->setValue(defaultValue); });
    return slider;
}

void VoiceSettingsPage::reload()
{
    // Filling the controls fires their change signals. Without this flag, selecting the saved
    // voice would at once save it together with the sliders' old positions, overwriting the stored
    // speed and pitch.
    m_loading = true;
    const TtsVoicePrefs prefs = TtsVoicePrefs::load();
    int index = m_voiceCombo->findData(prefs.voice, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // A saved voice that is not in the list gets an entry of its own, so showing the page does
        // not lose it. The next reload() finds it by its data and adds no second one.
        m_voiceCombo->addItem(tr("标准音色 · %1").arg(prefs.voice), prefs.voice);
        index = m_voiceCombo->count() - 1;
    }
    m_voiceCombo->setCurrentIndex(index);
    // Rounded, not cut off: in double arithmetic 1.15 * 100 comes out just below 115, and a plain
    // int() would give 114. The slider then clamps to its range, so a stored 1.60 shows as 1.40.
    m_speedSlider->setValue(int(std::lround(prefs.speed * 100)));
    m_pitchSlider->setValue(int(std::lround(prefs.pitch * 100)));
    // Written by hand because setValue() emits nothing when the value does not change, as with a
    // stored 0.80 on a new slider standing at 80. Reading it back from the slider shows the
    // clamped value.
    m_speedValue->setText(twoDecimals(m_speedSlider->value() / 100.0));
    m_pitchValue->setText(twoDecimals(m_pitchSlider->value() / 100.0));
    m_loading = false;
    // Opened on the keyring's worker; the page shows what is known meanwhile.
    TtsCredentialCache::instance().refresh();
    refreshCredentials();
}

void VoiceSettingsPage::setPreview(SettingsView::VoicePreview hook)
{
    m_previewHook = std::move(hook);
    // Whether a hook is installed decides the preview button and its hint, and reload() ends by
    // bringing both up to date.
    reload();
}

// Runs on each value change, also during a drag, and writes all three preferences together.
void VoiceSettingsPage::savePrefs()
{
    if (m_loading)
        return;
    TtsVoicePrefs prefs;
    prefs.voice = m_voiceCombo->currentData().toString();
    prefs.speed = m_speedSlider->value() / 100.0;
    prefs.pitch = m_pitchSlider->value() / 100.0;
    prefs.save();
}

// A value in the store outranks one from the environment. `value` is only tested for being empty
// and is not displayed.
void VoiceSettingsPage::refreshField(FieldUi& ui, bool fromEnvironment, const QString& value)
{
    const bool stored = TtsCredentialStore::hasField(ui.field);
    QString text = tr("未设置");
    // Points to a palette member and not to a colour, so the style function below looks the colour
    // up in whichever palette is current when it runs.
    QString Palette::*colour = &Palette::muted;
    if (stored) {
        text = tr("已加密保存");
        colour = &Palette::success;
    } else if (fromEnvironment && !value.isEmpty()) {
        text = tr("来自环境变量");
        colour = &Palette::info;
    }
    ui.status->setText(text);
    UiStyle::bindStyleSheet(ui.status, [colour] {
        return QStringLiteral("QLabel { color:%1; font-size:12px; font-weight:700; }").arg(UiStyle::palette().*colour);
    });
    // Only a stored value can be cleared here; one that comes from the environment leaves the
    // button disabled.
    ui.clearButton->setEnabled(stored);
    ui.replaceButton->setText(stored ? tr("更换") : tr("填写"));
}

// Redraws everything that depends on the credentials. It runs on the cache's changed signal, after
// edits and after a preview, so it must be harmless to repeat.
void VoiceSettingsPage::refreshCredentials()
{
    const TtsCredentialRead read = TtsCredentialCache::instance().current();
    const VolcCredentials& c = read.credentials;
    // The voice ID is left out because it is optional: without one the factory voice is used.
    const bool complete = !c.appId.isEmpty() && !c.accessToken.isEmpty();
    const bool env = c.source == CredentialSource::Env;
    refreshField(m_appIdUi, env, c.appId);
    refreshField(m_tokenUi, env, c.accessToken);
    refreshField(m_voiceIdUi, env, c.voiceId);

    // The first matching state wins. Checking and Failed come before the tests on the credentials,
    // since these say little until the store has been read; a rejected login outranks
    // "configured". An incomplete set without a decryption failure keeps these defaults.
    QString chip = tr("未配置");
    QString Palette::*fg = &Palette::muted;
    QString Palette::*bg = &Palette::surface2;
    if (read.state == SecretState::Checking) {
        chip = tr("检测中…");
    } else if (read.state == SecretState::Failed) {
        chip = tr("读不到本机凭据库");
        fg = &Palette::warning;
        bg = &Palette::warningSoft;
    } else if (c.decryptFailed) {
        chip = tr("密文解不开 · 请重填");
        fg = &Palette::danger;
        bg = &Palette::dangerSoft;
    } else if (complete && TtsCredentialStore::lastAuthFailed()) {
        chip = tr("凭据无效");
        fg = &Palette::danger;
        bg = &Palette::dangerSoft;
    } else if (complete && c.source == CredentialSource::Dpapi) {
        chip = tr("已配置");
        fg = &Palette::success;
        bg = &Palette::successSoft;
    } else if (complete && env) {
        chip = tr("环境变量注入（开发）");
        fg = &Palette::info;
        bg = &Palette::infoSoft;
    }
    m_statusChip->setText(chip);
    UiStyle::bindStyleSheet(m_statusChip, [fg, bg] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel { color:%1; background:%2; border-radius:9px; padding:2px 8px; "
                              "font-size:12px; font-weight:700; }")
            .arg(p.*fg, p.*bg);
    });

    m_sourceNote->setText(env ? tr("设置里还没保存凭据，当前用的是环境变量（仅开发 / 测试用）；在这里填写后以设置为准。")
                              : QString());
    m_sourceNote->setVisible(env);
    m_voiceCombo->setItemText(0, c.voiceId.isEmpty() ? tr("出厂克隆声（未填克隆音色 ID）") : tr("我的克隆声"));

    // A rejected login does not disable the button, so a preview can still be tried with the same
    // credentials.
    m_previewButton->setEnabled(m_previewHook && complete);
    QString hint;
    if (!m_previewHook)
        hint = tr("当前构建没有接入试听");
    else if (read.state == SecretState::Checking)
        hint = tr("正在读取本机凭据库…");
    else if (read.state == SecretState::Failed)
        hint = tr("读不到本机凭据库，已保存的凭据不会被改动：%1").arg(read.error);
    else if (!complete)
        hint = tr("先在上方「火山引擎凭据」填写 AppID 与 Access Token 才能试听");
    m_previewButton->setToolTip(hint.isEmpty() ? tr("合成一句并播放（计费）") : hint);
    // m_hintShown records that the status line holds a hint written here. Once no hint applies,
    // only such a text is cleared; a preview result or save error stays.
    if (!hint.isEmpty()) {
        m_previewStatus->setText(hint);
        m_hintShown = true;
    } else {
        if (m_hintShown)
            m_previewStatus->clear();
        m_hintShown = false;
    }
    // navSubtitle() reads the same cache, so whoever shows it is told to fetch it again, even if
    // the text turns out the same.
    emit subtitleChanged();
}

void VoiceSettingsPage::commitField(FieldUi& ui)
{
    const QString text = ui.edit->text().trimmed();
    // Emptied before it is hidden: hiding takes the focus away and may emit editingFinished again,
    // and that second call then finds no text and returns.
    ui.edit->clear();
    ui.edit->hide();
    if (text.isEmpty())
        return;
    // With persistence off the typed value is dropped, and only the display is refreshed.
    if (!m_credentialPersistence) {
        refreshCredentials();
        return;
    }
    // Sealed on the keyring's worker; the page goes on meanwhile.
    TtsCredentialCache::instance().saveField(ui.field, text, this, [this](bool saved, const QString& error) {
        if (saved)
            logInfo(QStringLiteral("VoiceSettingsPage: 火山凭据已更新（DPAPI）"));
        refreshCredentials();
        if (!saved) {
            // After the refresh, whose preview hint would otherwise replace the failure at once.
            showPreviewStatus(userTextForStoreError(error));
            // The line now holds an error and not a hint, so a later refresh that has no hint to
            // show leaves it in place.
            m_hintShown = false;
            logWarning(QStringLiteral("VoiceSettingsPage: 凭据保存失败（%1）").arg(error));
        }
    });
}

void VoiceSettingsPage::clearField(FieldUi& ui)
{
    // Clearing is a save with an empty text. The callback ignores the outcome because the refresh
    // reads the state afresh.
    if (m_credentialPersistence)
        TtsCredentialCache::instance().saveField(ui.field, QString(), this, [this](bool, const QString&) { refreshCredentials(); });
    refreshCredentials();
}

void VoiceSettingsPage::showPreviewStatus(const QString& text) { m_previewStatus->setText(text); }

void VoiceSettingsPage::startPreview()
{
    if (!m_previewHook)
        return;
    const QString text = m_previewText->text().trimmed();
    // From here the status line belongs to the preview. A credential change during synthesis would
    // otherwise clear the progress text as if it were an old hint.
    m_hintShown = false;
    if (text.isEmpty()) {
        showPreviewStatus(tr("先写一句试听文本"));
        return;
    }
    m_previewButton->setEnabled(false);
    showPreviewStatus(tr("正在合成…"));
    VoicePreviewRequest request;
    request.text = text;
    request.voice = m_voiceCombo->currentData().toString();
    request.speed = m_speedSlider->value() / 100.0;
    request.pitch = m_pitchSlider->value() / 100.0;
    QPointer<VoiceSettingsPage> self(this);
    m_previewHook(request, [self](bool ok, const QString& line) {
        if (!self)
            return;
        // The refresh comes first because it may put a hint into the status line; the result is
        // written last and so remains visible.
        self->refreshCredentials();
        self->m_previewButton->setEnabled(true);
        self->showPreviewStatus(ok ? (line.isEmpty() ? tr("播放中") : line) : tr("试听失败：%1").arg(line));
    });
}

// Tests the states in the same order as the chip in refreshCredentials(), so the two agree. The
// last line is reached only with a complete set that was not rejected and does not come from the
// environment.
QString VoiceSettingsPage::navSubtitle() const
{
    const TtsCredentialRead read = TtsCredentialCache::instance().current();
    const VolcCredentials& c = read.credentials;
    if (read.state == SecretState::Checking)
        return tr("火山 · 检测中…");
    if (read.state == SecretState::Failed)
        return tr("火山 · 读不到凭据库");
    if (c.decryptFailed)
        return tr("火山 · 需重填");
    if (c.appId.isEmpty() || c.accessToken.isEmpty())
        return tr("火山 · 未配置");
    if (TtsCredentialStore::lastAuthFailed())
        return tr("火山 · 凭据无效");
    if (c.source == CredentialSource::Env)
        return tr("火山 · 环境变量");
    return tr("火山 · 已配置");
}

} // namespace orvanta
