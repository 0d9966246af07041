// Loading, saving and the connection test of the speech-recognition settings dialog. The form
// itself is built in AsrSettingsForm.cpp.

#include "ui/speech/AsrSettingsDialog.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "speech/AliyunNlsProbe.h"
#include "speech/AliyunTokenService.h"
#include "speech/BatchAsrService.h"
#include "speech/FriendlyAsrError.h"
#include "speech/SecretCache.h"
#include "ui/kit/UiStyle.h"
#include "ui/speech/AsrSettingsGuide.h"
#include "ui/speech/FormWrapLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

namespace orvanta
{

using services::asr::AsrConnectionProbe;
using services::asr::BatchAsrEngine;
using services::asr::BatchAsrService;
using services::security::SecretCache;

namespace
{

// Given to the probe as the limit for one step, not for the whole test, which fetches a token and
// then connects.
constexpr int kTestStepTimeoutMs = 10000;
const QString kIdKey = QStringLiteral("aliyun/access_key_id");
const QString kSecretKey = QStringLiteral("aliyun/access_key_secret");
const QString kDashScopeKey = QStringLiteral("dashscope/api_key");

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// A value that is not in the list selects the first entry, so the combo is not left without a
// selection.
void selectByData(QComboBox* combo, const QString& data)
{
    const int index = combo->findData(data);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

// The locale is fixed, so the format does not follow the system's: 1.5 reads 1.50 everywhere.
QString price(double yuan)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(yuan, 'f', 2);
}

} // namespace

// Copies the cached answers for the three keys into the dialog's flags, and the access key ID into
// its field. An ID typed by the user is kept: isModified() turns true on editing, and setText()
// resets it. The two secrets are not put into their fields; only whether they are stored is noted.
void AsrSettingsDialog::applyStoredCredentials()
{
    // What the keyring answered; an entry it has not answered yet, or could not read, is
    // "unknown": it fills nothing, and a Save with its field empty leaves the stored value alone.
    using services::security::SecretState;
    auto& cache = SecretCache::instance();
    const auto statusOf = [this](const services::security::SecretEntry& entry) {
        // The first failure supplies the message; later ones do not overwrite it.
        if (entry.state == SecretState::Failed && storeReadError.isEmpty())
            storeReadError = entry.error;
        // Checking also becomes Failed here, because both mean "unknown" when saving.
        // credentialsChecking keeps the difference for the status line.
        return entry.state == SecretState::Found ? LookupStatus::Found
            : entry.state == SecretState::NotFound ? LookupStatus::NotFound
                                                   : LookupStatus::Failed;
    };
    const services::security::SecretEntry id = cache.entry(kIdKey);
    const services::security::SecretEntry secret = cache.entry(kSecretKey);
    const services::security::SecretEntry dashScope = cache.entry(kDashScopeKey);
    // Must come before the statusOf() calls, which fill the message again. Otherwise an error from
    // an earlier pass would survive a successful read.
    storeReadError.clear();
    credentialsChecking = id.state == SecretState::Checking || secret.state == SecretState::Checking
        || dashScope.state == SecretState::Checking;
    idLookup = statusOf(id);
    secretLookupStatus = statusOf(secret);
    // Called only to record a read error for this key. Its status is not needed, because
    // onAccept() never writes an empty DashScope key.
    statusOf(dashScope);
    // The field follows the answers until the user types in it.
    if (id.state != SecretState::Checking && !asrAccessKeyIdEdit->isModified())
        asrAccessKeyIdEdit->setText(id.state == SecretState::Found ? id.value : QString());
    secretStored = secret.present();
    dashScopeKeyStored = dashScope.present();
}

// The placeholders tell whether a secret is stored without showing it, and say that an empty field
// keeps it.
void AsrSettingsDialog::showStoredState()
{
    asrAccessKeySecretEdit->setPlaceholderText(secretStored ? tr("●●●●（已保存，留空则不修改）")
                                                            : tr("尚未配置（见上方第 4 步）"));
    asrDashScopeKeyEdit->setPlaceholderText(dashScopeKeyStored
            ? tr("●●●●（已保存，留空则不修改）")
            : QString::fromLatin1(asrsettings::kDashScopeKeyPrefix) + tr("…（在阿里云百炼控制台创建）"));
}

void AsrSettingsDialog::onCredentialAnswered(const QString& key)
{
    if (key != kIdKey && key != kSecretKey && key != kDashScopeKey)
        return;
    // This has to run first: the calls below only read the flags it sets.
    applyStoredCredentials();
    showStoredState();
    refreshGuideState();
    if (!testStatusShown) // an answer arriving late never replaces a connection test's words
        refreshTestStatus();
    onBatchEngineChanged();
}

void AsrSettingsDialog::loadFromConfig()
{
    selectByData(asrProviderCombo, config().value(QStringLiteral("asr/provider"), QStringLiteral("mock")).toString());
    asrAppKeyEdit->setText(config().value(QStringLiteral("asr/aliyun/appKey")).toString());
    asrTokenEndpointEdit->setText(config().value(QStringLiteral("asr/aliyun/endpoint")).toString());
    selectByData(asrRegionCombo,
        services::asr::normalizeAliyunRegionId(config().value(QStringLiteral("asr/aliyun/region")).toString()));
    // Reads both the region combo and the endpoint field, so it has to follow the lines that fill
    // them.
    refreshRegionHint();
    asrConsentEveryTimeCheck->setChecked(config().value(QStringLiteral("asr/consentEveryTime"), true).toBool());
    asrBatchRealtimeFallbackCheck->setChecked(
        config().value(QStringLiteral("asr/batch/realtimeFallback"), true).toBool());

    // In other access modes the keyring is not asked, and the stored flags keep the values they
    // had.
    if (accessMode == Direct) {
        // Filled from what the keyring answered before; asked again in the background, and the
        // form follows the answers (onCredentialAnswered).
        auto& cache = SecretCache::instance();
        // Only starts the reads. applyStoredCredentials() right below works with the earlier
        // answers, and onCredentialAnswered() repeats it for the new ones.
        for (const QString& key : { kIdKey, kSecretKey, kDashScopeKey })
            cache.refresh(key);
        applyStoredCredentials();
    }
    showStoredState();

    // Without a valid saved engine, one is picked from the credentials known at this point, so
    // this must follow applyStoredCredentials(). An access key ID without a DashScope key gives
    // aliyun_flash; both, neither or only the DashScope key give dashscope.
    QString engine = config().value(QStringLiteral("asr/batch/engine")).toString();
    if (engine != QLatin1String("aliyun_flash") && engine != QLatin1String("dashscope")) {
        engine = !asrAccessKeyIdEdit->text().trimmed().isEmpty() && !dashScopeKeyStored ? QStringLiteral("aliyun_flash")
                                                                                          : QStringLiteral("dashscope");
    }
    selectByData(asrBatchEngineCombo, engine);
    refreshGuideState();
}

// Saves the credentials first and the plain settings only once every write has succeeded. If one
// fails, the dialog stays open and the configuration is untouched.
void AsrSettingsDialog::onAccept()
{
    if (savingCredentials)
        return;
    // A key that could not be read while loading may still be stored: an empty field over
    // it means "unknown", not "remove".
    QList<QPair<QString, QString>> writes;
    const QString id = asrAccessKeyIdEdit->text().trimmed();
    // An empty ID is written when the store has answered, which is how a stored ID gets removed.
    // With the lookup Failed, the same empty field is skipped.
    if (!(id.isEmpty() && idLookup == LookupStatus::Failed))
        writes.append({ kIdKey, id });
    const QString secret = asrAccessKeySecretEdit->text();
    // An empty secret over a stored one means "keep it", as the placeholder says. It is written
    // empty only when the store has answered that there is none. Unlike the ID, the text is not
    // trimmed.
    if (!secret.isEmpty() || (!secretStored && secretLookupStatus != LookupStatus::Failed))
        writes.append({ kSecretKey, secret });
    const QString dashScope = asrDashScopeKeyEdit->text().trimmed();
    // An empty field leaves a stored key as it is, so clearing the field does not remove it.
    if (!dashScope.isEmpty())
        writes.append({ kDashScopeKey, dashScope });

    // Three ways lead on from here. Direct mode without a writer stores asynchronously and
    // returns; an installed writer runs in the loop below and finishes within this call; any other
    // mode without a writer saves the settings and no credentials.
    if (accessMode == Direct && !credentialWriter) {
        setSaving(true);
        writeNextCredential(writes);
        return;
    }
    if (credentialWriter) {
        for (const auto& [key, value] : std::as_const(writes)) {
            QString error;
            if (!credentialWriter(key, value, &error)) {
                credentialWriteFailed(key, error);
                return;
            }
        }
    }
    saveSettingsAndAccept();
}

// Each call takes the first entry off its own copy of the list, and the callback passes on the
// rest. Nothing is rolled back: if the secret fails after the ID was stored, the ID stays stored
// and a DashScope key behind it is not attempted.
void AsrSettingsDialog::writeNextCredential(QList<QPair<QString, QString>> writes)
{
    // One after another on the keyring's worker; the first failure stops the rest.
    if (writes.isEmpty()) {
        // Cleared before accept(), so the Save button is usable again if the same dialog is
        // reopened.
        setSaving(false);
        saveSettingsAndAccept();
        return;
    }
    const QPair<QString, QString> next = writes.takeFirst();
    const QString key = next.first;
    SecretCache::instance().store(key, next.second, this, [this, key, writes](bool ok, const QString& error) {
        if (!savingCredentials)
            return; // the dialog was closed meanwhile
        if (ok) {
            writeNextCredential(writes);
            return;
        }
        setSaving(false);
        credentialWriteFailed(key, error);
    });
}

// The flag blocks a second Save in onAccept(), and it also tells a late store callback whether its
// result is still wanted. The button is found by object name, so renaming it would silently leave
// it enabled.
void AsrSettingsDialog::setSaving(bool saving)
{
    savingCredentials = saving;
    if (auto* save = findChild<QPushButton*>(QStringLiteral("asrSettingsSaveButton")))
        save->setEnabled(!saving);
}

void AsrSettingsDialog::credentialWriteFailed(const QString& key, const QString& error)
{
    // Logs the name of the entry and the error, not the value that was to be stored.
    logWarning(QStringLiteral("AsrSettingsDialog: 保存凭据失败 · key=%1 · %2").arg(key, error));
    asrSaveStatus->setText(tr("保存到系统凭据库失败：%1，请重试").arg(error.isEmpty() ? tr("未知原因") : error));
    asrSaveStatus->show();
}

void AsrSettingsDialog::saveSettingsAndAccept()
{
    // Removes the message of an earlier failed attempt, now that the credentials are through.
    asrSaveStatus->hide();
    const QString provider = asrProviderCombo->currentData().toString();
    config().setValue(QStringLiteral("asr/provider"), provider);
    config().setValue(QStringLiteral("asr/aliyun/appKey"), asrAppKeyEdit->text().trimmed());
    config().setValue(QStringLiteral("asr/aliyun/endpoint"), asrTokenEndpointEdit->text().trimmed());
    config().setValue(QStringLiteral("asr/aliyun/region"), asrRegionCombo->currentData().toString());
    config().setValue(QStringLiteral("asr/consentEveryTime"), asrConsentEveryTimeCheck->isChecked());
    config().setValue(QStringLiteral("asr/batch/realtimeFallback"), asrBatchRealtimeFallbackCheck->isChecked());
    config().setValue(QStringLiteral("asr/batch/engine"), asrBatchEngineCombo->currentData().toString());
    logInfo(QStringLiteral("AsrSettingsDialog: 已保存 provider=%1").arg(provider));
    accept();
}

// Writes the status line from the fields and the store's answers. It does nothing until the form's
// widgets exist, and it leaves the line alone while a test is running.
void AsrSettingsDialog::refreshTestStatus()
{
    if (!asrTestConnectionStatus || !asrProviderCombo || !asrAccessKeyIdEdit || !asrAccessKeySecretEdit)
        return;
    if (probe && probe->isRunning())
        return;
    // What follows describes the form and not a test result, so a late keyring answer may replace
    // it again.
    testStatusShown = false;
    const Palette& p = UiStyle::palette();
    const bool idEmpty = asrAccessKeyIdEdit->text().trimmed().isEmpty();
    const bool secretEmpty = asrAccessKeySecretEdit->text().isEmpty();
    // A failed lookup matters only where the field is empty, since a typed value does not need the
    // store. A typed ID and secret therefore count as ready even with an unreadable keyring.
    const bool unreadable = (idEmpty && idLookup == LookupStatus::Failed)
        || (secretEmpty && secretLookupStatus == LookupStatus::Failed);
    // The first match wins, so the reading state must come before the "please fill in" texts: an
    // empty field may only mean that the answer is still on its way.
    if (asrProviderCombo->currentData().toString() != QLatin1String("aliyun"))
        setTestStatus(tr("本地 Mock 不上传音频，也不需要连接测试"), p.muted);
    else if (unreadable && credentialsChecking)
        setTestStatus(tr("检测中…"), p.muted);
    else if (unreadable)
        setTestStatus(tr("读不到本机凭据库，已保存的凭据不会被改动：%1").arg(storeReadError), p.warning);
    else if (idEmpty)
        setTestStatus(tr("请填写 AccessKey ID 和 Secret 后测试连接"), p.muted);
    else if (!secretEmpty)
        setTestStatus(tr("凭据已填写，可直接测试连接（保存后才会写入本机）"), p.success);
    else if (secretStored && asrAccessKeyIdEdit->isModified())
        setTestStatus(tr("凭据已填写，可直接测试连接（保存后才会写入本机）"), p.success);
    else if (secretStored)
        setTestStatus(tr("已读取本机凭据，可直接测试连接"), p.success);
    else
        setTestStatus(tr("请填写 AccessKey Secret 后测试连接"), p.warning);
}

void AsrSettingsDialog::onProviderChanged()
{
    asrAliyunCredentialGroup->setEnabled(asrProviderCombo->currentData().toString() == QLatin1String("aliyun"));
    refreshTestStatus();
}

// Tests what the fields hold now, not what is saved, so new credentials can be tried before Save.
void AsrSettingsDialog::onTestConnection()
{
    if (probe && probe->isRunning())
        return;
    const QString id = asrAccessKeyIdEdit->text().trimmed();
    QString secret = asrAccessKeySecretEdit->text();
    const QString endpoint = asrTokenEndpointEdit->text().trimmed();
    // The stored secret stands in for an empty field for this request only; it is not put into the
    // field.
    if (secret.isEmpty() && secretStored && accessMode == Direct)
        secret = SecretCache::instance().entry(kSecretKey).value;
    if (id.isEmpty() || secret.isEmpty()) {
        setTestStatus(tr("请先填写 AccessKey ID 和 Secret"), UiStyle::palette().danger);
        return;
    }
    // A probe installed earlier through setConnectionProbe() is used again; the real one is
    // created on the first test.
    if (!probe)
        setConnectionProbe(new services::asr::AliyunNlsProbe(this));
    AsrConnectionProbe::Request request;
    request.accessKeyId = id;
    request.accessKeySecret = secret;
    request.appKey = asrAppKeyEdit->text().trimmed();
    request.endpoint = endpoint;
    request.region = asrRegionCombo->currentData().toString();
    request.stepTimeoutMs = kTestStepTimeoutMs;
    // Set before start(): if the probe reports its end within that call, the button is enabled
    // again and stays so.
    setTestRunning(true);
    probe->start(request);
}

// Takes ownership of `next` and retires the probe before it. Passing null only removes the current
// one, and the next test then creates the default.
void AsrSettingsDialog::setConnectionProbe(AsrConnectionProbe* next)
{
    // Without this check, installing the same probe again would schedule it for deletion.
    if (next == probe.data())
        return;
    if (probe) {
        probe->cancel();
        // The old probe lives on until the event loop deletes it; cut off here, it can no longer
        // write into the status line or enable the button.
        disconnect(probe.data(), nullptr, this, nullptr);
        probe->deleteLater();
    }
    probe = next;
    if (!next)
        return;
    next->setParent(this);
    wireProbe();
}

void AsrSettingsDialog::wireProbe()
{
    connect(probe.data(), &AsrConnectionProbe::stepChanged, this, &AsrSettingsDialog::onProbeStep);
    connect(probe.data(), &AsrConnectionProbe::finished, this, &AsrSettingsDialog::onProbeFinished);
}

void AsrSettingsDialog::onProbeStep(AsrConnectionProbe::Step step)
{
    // Marks the line as belonging to the test, so that onCredentialAnswered() does not overwrite
    // it.
    testStatusShown = true;
    setTestStatus(step == AsrConnectionProbe::FetchingToken ? tr("第 1/2 步：正在获取 Token…")
                                                            : tr("第 2/2 步：正在连接识别服务…"),
        UiStyle::palette().muted);
}

void AsrSettingsDialog::onProbeFinished(const AsrConnectionProbe::Result& result)
{
    const Palette& p = UiStyle::palette();
    // Rounds up to whole seconds and shows at least 1: 10000 ms gives 10, 1500 gives 2499 / 1000 =
    // 2, and 0 gives 1.
    const int seconds = result.stepTimeoutMs <= 1000 ? 1 : (result.stepTimeoutMs + 999) / 1000;
    testStatusShown = true;
    switch (result.outcome) {
    case AsrConnectionProbe::Success:
        setTestStatus(tr("✓ 凭据有效，AppKey 可用，已成功连上阿里云实时识别"), p.success);
        break;
    case AsrConnectionProbe::TokenFailed:
        setTestStatus(tr("✗ 获取 Token 失败：%1").arg(services::asr::friendlyAsrError(result.message)), p.danger);
        break;
    // A warning and not an error, because the token step has succeeded and only the AppKey is left
    // to check.
    case AsrConnectionProbe::AppKeyMissing:
        setTestStatus(tr("Token 获取正常，但还没验证 AppKey：请先填写 AppKey（见上方第 2 步）"), p.warning);
        break;
    case AsrConnectionProbe::TaskFailed:
    case AsrConnectionProbe::ConnectionFailed:
        setTestStatus(
            tr("✗ Token 正常，但连接实时识别失败：%1").arg(services::asr::friendlyAsrError(result.message)), p.danger);
        break;
    case AsrConnectionProbe::Timeout:
        // The step that ran out of time tells how far the test got: a timeout after the token step
        // means the credentials worked, so the text points to the network alone.
        if (result.step == AsrConnectionProbe::FetchingToken)
            setTestStatus(tr("✗ 获取 Token 超时（%1 秒无响应），请检查网络和 Token endpoint 后重试").arg(seconds), p.danger);
        else
            setTestStatus(
                tr("✗ Token 正常，但连接阿里云实时识别超时（%1 秒无响应），请检查网络后重试").arg(seconds), p.danger);
        break;
    }
    // Placed after the switch, so the button comes back whatever the outcome.
    setTestRunning(false);
}

void AsrSettingsDialog::setTestRunning(bool running)
{
    asrTestConnectionButton->setEnabled(!running);
    asrTestConnectionButton->setToolTip(running
            ? tr("正在测试连接，请等待结果返回")
            : tr("用当前 AccessKey 获取 Token，再用 AppKey 连一次阿里云实时识别（不上传音频）"));
}

void AsrSettingsDialog::setTestStatus(const QString& text, const QString& colour)
{
    asrTestConnectionStatus->setText(text);
    asrTestConnectionStatus->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour));
}

// Once set, the writer takes the place of the keyring in onAccept(), in Direct mode as well.
void AsrSettingsDialog::setCredentialWriter(CredentialWriter writer)
{
    credentialWriter = std::move(writer);
}

// Besides following the combo, this redraws the state of the DashScope key, which is why
// onCredentialAnswered() calls it without any change of engine.
void AsrSettingsDialog::onBatchEngineChanged()
{
    if (!asrBatchEngineCombo || !asrBatchEngineHint || !asrDashScopeKeyRow)
        return;
    const Palette& p = UiStyle::palette();
    const bool dashScope = asrBatchEngineCombo->currentData().toString() == QLatin1String("dashscope");
    if (dashScope) {
        // The price comes from the service's own rate for this engine, so the hint follows when
        // that rate changes.
        asrBatchEngineHint->setText(tr("用你的课程录音实测，字错误率约 2.7%，每个字都带时间戳；约 %1 元/小时，新开通有免费额度。API Key 与摘要、脚本对齐共用。")
                                        .arg(price(BatchAsrService::ratePerHourYuan(BatchAsrEngine::DashScopeFiletrans))));
    } else {
        asrBatchEngineHint->setText(tr("需要在阿里云单独开通极速版商用版，约 %1 元/小时；只有整句时间戳，剪口播只能整句删。使用下方「录制时实时字幕」里的阿里云 NLS 凭据。")
                                        .arg(price(BatchAsrService::ratePerHourYuan(BatchAsrEngine::AliyunFlash))));
    }
    // The DashScope key row and the realtime fallback exclude each other on screen. A hidden check
    // box keeps its state, and saveSettingsAndAccept() still writes it.
    asrDashScopeKeyRow->setVisible(dashScope);
    dashScopeKeyLabel->setVisible(dashScope);
    asrBatchRealtimeFallbackCheck->setVisible(!dashScope);

    // The label receives markup, so the translated texts are escaped before they go in.
    const QString status = QStringLiteral("<span style=\"color:%1;\">%2</span>");
    // A typed key takes precedence over a stored one, because it is what the next Save will write.
    if (!asrDashScopeKeyEdit->text().trimmed().isEmpty())
        asrDashScopeKeyStatus->setText(status.arg(p.success, tr("保存后生效").toHtmlEscaped()));
    else if (dashScopeKeyStored)
        asrDashScopeKeyStatus->setText(status.arg(p.success, tr("已保存").toHtmlEscaped()));
    else
        asrDashScopeKeyStatus->setText(asrsettings::guideLink(asrsettings::kDashScopeConsoleUrl, tr("去百炼获取")));
}

void AsrSettingsDialog::refreshRegionHint()
{
    if (!asrRegionCombo || !asrRegionHint || !asrTokenEndpointEdit)
        return;
    const QString custom = asrTokenEndpointEdit->text().trimmed();
    // Asked without the custom endpoint on purpose: tokenUrl is then the automatic address for the
    // region, which both the placeholder and the "if cleared" part of the hint need.
    const services::asr::AliyunNlsEndpoints endpoints
        = services::asr::aliyunNlsEndpoints(asrRegionCombo->currentData().toString(), QString());
    const QString gateway = endpoints.gatewayUrl.toString();
    asrTokenEndpointEdit->setPlaceholderText(tr("留空 = 按地域自动（%1）").arg(endpoints.tokenUrl));
    if (custom.isEmpty())
        asrRegionHint->setText(tr("实时识别网关：%1。Token 由上海签发（阿里云规定三个地域通用），下方 Token endpoint 留空即可。").arg(gateway));
    else
        asrRegionHint->setText(tr("实时识别网关：%1。Token endpoint 已自定义，以填写的为准：%2（清空则按地域自动：%3）。")
                                   .arg(gateway, custom, endpoints.tokenUrl));
}

} // namespace orvanta
