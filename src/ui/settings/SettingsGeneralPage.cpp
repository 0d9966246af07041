// The General page: start-up and tray, appearance, privacy switches and the state of the cloud
// credentials with the button that deletes them.
#include "ui/settings/SettingsView.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/SecretCache.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/SettingsBuilders.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>
#include <memory>

namespace orvanta {

using namespace settingsui;
using services::security::SecretCache;

namespace {

    // The clearing and the refreshing loop both run over this list, and the clearing also counts
    // its answers by the list's size. showCredentialStatus spells the same names out, so a renamed
    // key has to change in both places.
    constexpr const char* kCloudCredentialKeys[] = { "aliyun/access_key_id", "aliyun/access_key_secret", "dashscope/api_key" };

    QLabel* valueLabel(const QString& name, const QString& tip)
    {
        // The label starts as "检测中…" and keeps that text until showCredentialStatus writes the
        // first real state. The tr of SettingsView is named because this free function has no
        // translation context of its own.
        QLabel* label = makeValue(SettingsView::tr("检测中…"));
        label->setObjectName(name);
        label->setToolTip(tip);
        return label;
    }

} // namespace

// Builds the cards and keeps their controls in members, through which other methods reach them
// later. Only the autostart switch and the clear button are connected here, and no switch gets its
// saved value here.
QWidget* SettingsView::buildGeneralPage()
{
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsGeneralPage"));
    QVBoxLayout* column = makePageColumn(page);

    SettingCard* startup = makeCard(page, QStringLiteral("generalStartupCard"));
    startup->addCap(IconFactory::Settings, tr("启动与托盘"));
    autoStartCheck = makeToggle(QStringLiteral("autoStartCheck"));
    autoStartCheck->setAccessibleName(tr("开机自启"));
    SettingRow* autoRow = addRow(startup, IconFactory::Settings, tr("开机自启"),
        tr("登录系统后自动启动（常驻托盘，不弹主窗口以外的东西）"), autoStartCheck);
    // The subtitle doubles as the result line: onAutostartToggled and showAutostartState replace
    // the description with their message.
    autoStartNote = autoRow->subtitleLabel();
    autoStartNote->setObjectName(QStringLiteral("autoStartNote"));
    // The note can show an error text handed in from outside, which must not be read as markup.
    autoStartNote->setTextFormat(Qt::PlainText);
    // toggled also fires when code changes the switch, not only on a click. That is why the
    // handler checks m_loading and why the code that sets the switch blocks its signals.
    connect(autoStartCheck, &QCheckBox::toggled, this, &SettingsView::onAutostartToggled);
    closeToTrayCheck = makeToggle(QStringLiteral("closeToTrayCheck"));
    closeToTrayCheck->setAccessibleName(tr("关闭窗口时最小化到托盘"));
    addRow(startup, IconFactory::Minus, tr("关闭窗口时最小化到托盘"),
        tr("关掉后点 × 直接退出；AI 客户端要随时能调用时建议保持开启"), closeToTrayCheck);
    column->addWidget(startup);

    SettingCard* appearance = makeCard(page, QStringLiteral("appearanceSettingsCard"));
    appearance->addCap(IconFactory::Palette, tr("外观"));
    themeModeCombo = new QComboBox;
    themeModeCombo->setObjectName(QStringLiteral("themeModeCombo"));
    themeModeCombo->setFixedWidth(160);
    themeModeCombo->setToolTip(tr("切换亮色 / 深色主题，立即生效"));
    // The item data "light" and "dark" does not change with the language, unlike the visible
    // label, so it is the part to compare or store.
    themeModeCombo->addItem(tr("亮色"), QStringLiteral("light"));
    themeModeCombo->addItem(tr("深色"), QStringLiteral("dark"));
    addRow(appearance, IconFactory::SunMoon, tr("主题"), tr("切换后立即应用到全部界面（录制浮条恒为深色）"), themeModeCombo);
    compactModeCheck = makeToggle(QStringLiteral("compactModeCheck"), tr("减少设置页和列表控件间距，提高信息密度"));
    addRow(appearance, IconFactory::ListOrdered, tr("紧凑间距"), tr("压缩列表与表单行距，提高信息密度"), compactModeCheck);
    column->addWidget(appearance);

    SettingCard* privacy = makeCard(page, QStringLiteral("privacyPolicySettingsCard"));
    privacy->addCap(IconFactory::ShieldCheck, tr("隐私守门员"));
    localOnlyModeCheck = makeToggle(QStringLiteral("localOnlyModeCheck"), tr("开启后不会把音频上传到云端 ASR 服务"));
    addRow(privacy, IconFactory::ShieldCheck, tr("本地优先模式"), tr("禁用云端 ASR 上传，音频不外传"), localOnlyModeCheck);
    cloudConsentEveryTimeCheck
        = makeToggle(QStringLiteral("cloudConsentEveryTimeCheck"), tr("每次开始云端识别前弹出确认，避免误上传"));
    addRow(privacy, IconFactory::Mic, tr("每次云端识别前确认"), tr("开启后每次录制前都要再确认一次"), cloudConsentEveryTimeCheck);
    redactLogsCheck = makeToggle(QStringLiteral("redactLogsCheck"), tr("日志输出时尽量隐藏本地路径、密钥标识等敏感信息"));
    addRow(privacy, IconFactory::Info, tr("日志脱敏"), tr("隐藏日志里的敏感路径与凭据标识"), redactLogsCheck);
    column->addWidget(privacy);

    SettingCard* credentials = makeCard(page, QStringLiteral("credentialStatusCard"));
    credentials->addCap(IconFactory::Key, tr("凭据托管"));
    credentialBackendLabel = valueLabel(QStringLiteral("credentialBackendLabel"), tr("显示本机安全凭据托管后端是否可用"));
    addRow(credentials, IconFactory::ShieldCheck, tr("凭据后端"), tr("敏感字段一律走系统凭据库，不落 INI"), credentialBackendLabel);
    aliyunCredentialStatusLabel = valueLabel(QStringLiteral("aliyunCredentialStatusLabel"),
        tr("需要同时保存 AccessKey ID 和 AccessKey Secret 才会显示为已保存"));
    addRow(credentials, IconFactory::Key, tr("阿里云 AccessKey"), tr("用于实时字幕的云端识别"), aliyunCredentialStatusLabel);
    dashscopeCredentialStatusLabel = valueLabel(QStringLiteral("dashscopeCredentialStatusLabel"),
        tr("DashScope API Key 用于摘要、章节、脚本对齐和重录识别等云端模型能力"));
    addRow(credentials, IconFactory::Key, tr("DashScope API Key"), tr("用于摘要 / 章节 / 脚本对齐"), dashscopeCredentialStatusLabel);
    clearCloudCredentialsButton = new QPushButton(tr("清除"));
    clearCloudCredentialsButton->setObjectName(QStringLiteral("clearCloudCredentialsButton"));
    clearCloudCredentialsButton->setCursor(Qt::PointingHandCursor);
    clearCloudCredentialsButton->setToolTip(tr("删除本机保存的阿里云和 DashScope 凭据（火山配音凭据在「配音」页单独管理）"));
    connect(clearCloudCredentialsButton, &QPushButton::clicked, this, &SettingsView::clearCloudCredentials);
    addRow(credentials, IconFactory::Trash, tr("清除已保存的云端凭据"), tr("清除后可重新写入，不影响服务端账号"),
        clearCloudCredentialsButton);
    column->addWidget(credentials);

    column->addStretch(1);
    return page;
}

// Passes the user's choice to the autostart hook and lets the switch follow the outcome: on
// success the note and the saved hint change, on failure the switch goes back and the note gives
// the reason.
void SettingsView::onAutostartToggled(bool on)
{
    // While settings are being loaded, a change of the switch is not the user's and must not touch
    // the autostart entry. An empty hook would throw if it were called.
    if (m_loading || !m_hooks.setAutostartEnabled)
        return;
    QString error;
    if (m_hooks.setAutostartEnabled(on, &error)) {
        // Switching off clears the note, so that "已开启" does not stay beside a switch that is off.
        if (autoStartNote)
            autoStartNote->setText(on ? tr("已开启：登录后自动启动") : QString());
        showSavedHint();
        return;
    }
    if (autoStartCheck) {
        // Setting the switch back would emit toggled again and call the hook a second time. With
        // the block, a failed switch to on returns to off without a request to disable autostart.
        const QSignalBlocker block(autoStartCheck);
        autoStartCheck->setChecked(!on);
    }
    // A hook may fail without giving a reason; a general message then stands in.
    if (autoStartNote)
        autoStartNote->setText(error.isEmpty() ? tr("设置启动项失败") : error);
}

// Shows a state that was read elsewhere and changes nothing in the system.
void SettingsView::showAutostartState(bool enabled, const QString& problem)
{
    // The switch exists only once the General page is built; a state that arrives earlier is
    // dropped here.
    if (!autoStartCheck)
        return;
    {
        // Without the block, merely showing the state would run onAutostartToggled and write the
        // entry again. The inner scope ends the block before the switch is enabled.
        const QSignalBlocker block(autoStartCheck);
        autoStartCheck->setChecked(enabled);
    }
    // The switch is enabled even when a problem is reported, so the user can still try to set it.
    autoStartCheck->setEnabled(true);
    // An empty problem leaves the note as it is.
    if (autoStartNote && !problem.isEmpty())
        autoStartNote->setText(tr("读不了开机自启项（%1）").arg(problem));
}

void SettingsView::clearCloudCredentials()
{
    // Removed on the keyring's worker; the labels follow each answer, and the shell hears of it
    // once the last one is in.
    auto remaining = std::make_shared<int>(int(std::size(kCloudCredentialKeys)));
    for (const char* key : kCloudCredentialKeys) {
        // Storing an empty string is how a key is removed. The callback ignores the success flag,
        // so a failed removal counts as an answer too and settingsApplied still follows.
        SecretCache::instance().store(QLatin1String(key), QString(), this, [this, remaining](bool, const QString&) {
            if (--*remaining == 0)
                emit settingsApplied();
        });
    }
    // The flag is cleared ahead of the answers. showCredentialStatus compares it with the cache,
    // so a key that is still present there sets it again and brings the "saved" placeholder back.
    m_dashscopeKeyStored = false;
    // The edit is not created by this page, so it may not exist yet.
    if (dashscopeKeyEdit) {
        dashscopeKeyEdit->clear();
        dashscopeKeyEdit->setPlaceholderText(QStringLiteral("sk-..."));
    }
    showCredentialStatus();
}

void SettingsView::refreshCredentialStatus()
{
    // Asked in the background; the labels show what is known meanwhile ("检测中…" until the
    // first answer) and follow each answer (showCredentialStatus, connected in the constructor).
    // A page built late asks nothing anew: the keyring has not changed since the window asked.
    SecretCache& cache = SecretCache::instance();
    if (m_reuseCredentialState) {
        // Even when the known state is reused, an availability still being checked is asked for
        // once more, as there is no answer to reuse.
        if (cache.availability() == services::security::SecretState::Checking)
            cache.refreshAvailability();
        for (const char* key : kCloudCredentialKeys)
            cache.request(QLatin1String(key));
    } else {
        cache.refreshAvailability();
        for (const char* key : kCloudCredentialKeys)
            cache.refresh(QLatin1String(key));
    }
    // This does not wait for the requests above; it paints what the cache holds at this moment.
    showCredentialStatus();
}

// Translates the cache's current entries into labels and starts no request itself, so it can run
// after each answer. Every widget is tested for null, because they sit on pages that need not all
// be built.
void SettingsView::showCredentialStatus()
{
    using services::security::SecretState;
    SecretCache& cache = SecretCache::instance();
    const auto entry = [&cache](const char* key) { return cache.entry(QLatin1String(key)); };
    const auto keyId = entry("aliyun/access_key_id");
    const auto secret = entry("aliyun/access_key_secret");
    const auto dashscope = entry("dashscope/api_key");
    // The app key comes from the configuration and not from the keyring, so it has no checking
    // state. The Aliyun set is complete only with all three parts.
    const bool appKey = !Singleton<ConfigManager>::instance().value(QStringLiteral("asr/aliyun/appKey")).toString().isEmpty();
    const bool aliyunChecking = keyId.state == SecretState::Checking || secret.state == SecretState::Checking;
    // What could not be read counts as missing; only a key the store really returned is stored.
    const bool complete = keyId.present() && secret.present() && appKey;
    // With an AccessKey ID and an app key but no secret, complete is false and partial is true,
    // which the chip shows as "未填全".
    const bool partial = !complete && (keyId.present() || secret.present() || appKey);
    const QString checking = tr("检测中…");

    // Nothing changes while the answer is pending, so the placeholder does not flip to "sk-..."
    // and back. After that it is rewritten only when the stored state really changed.
    if (dashscope.state != SecretState::Checking && m_dashscopeKeyStored != dashscope.present()) {
        m_dashscopeKeyStored = dashscope.present();
        if (dashscopeKeyEdit) {
            dashscopeKeyEdit->setPlaceholderText(m_dashscopeKeyStored ? tr("●●●●（已保存，留空则不修改）")
                                                                      : QStringLiteral("sk-..."));
        }
    }
    if (credentialBackendLabel) {
        const SecretState backend = cache.availability();
        // Every state other than Checking and Found reads as unavailable, failures included.
        credentialBackendLabel->setText(backend == SecretState::Checking ? checking
                                            : backend == SecretState::Found ? tr("可用")
                                                                            : tr("不可用"));
    }
    if (aliyunCredentialStatusLabel)
        aliyunCredentialStatusLabel->setText(aliyunChecking ? checking : complete ? tr("已保存") : tr("未完整配置"));
    if (dashscopeCredentialStatusLabel) {
        dashscopeCredentialStatusLabel->setText(dashscope.state == SecretState::Checking ? checking
                                                    : dashscope.present()                ? tr("已保存")
                                                                                         : tr("未配置"));
    }
    if (asrCredentialChip) {
        // Checking comes before partial: if the ID is known and the secret is still pending, the
        // chip must not claim yet that something is missing.
        if (aliyunChecking && !complete) {
            asrCredentialChip->setText(checking);
            setChipTones(asrCredentialChip, &Palette::muted, &Palette::surface2);
        } else if (complete) {
            asrCredentialChip->setText(tr("已配置"));
            setChipTones(asrCredentialChip, &Palette::success, &Palette::successSoft);
        } else if (partial) {
            asrCredentialChip->setText(tr("未填全"));
            setChipTones(asrCredentialChip, &Palette::warning, &Palette::warningSoft);
        } else {
            asrCredentialChip->setText(tr("未配置"));
            setChipTones(asrCredentialChip, &Palette::muted, &Palette::surface2);
        }
    }
}

} // namespace orvanta
