/*
 * Turns a raw recognition error into advice the user can act on. friendlyAsrError() masks the text
 * first, then walks an ordered table of substrings from the top and stops at the first one the
 * masked text contains. The table holds untranslated source strings, marked with QT_TRANSLATE_NOOP
 * so that the translation tools find them. They are translated on each call, so the advice follows
 * the translator installed at that moment. The context "AsrReadiness" must be the same at the mark
 * and at the lookup, or the translation is not found.
 */
#include "speech/FriendlyAsrError.h"

#include "core/SensitiveText.h"

#include <QCoreApplication>

namespace orvanta::services::asr
{

namespace
{

// Both pointers refer to string literals, which live as long as the program, so a rule owns
// nothing. The needle is a plain UTF-8 substring, not a pattern; the text doubles as the
// translation key, so editing it orphans its existing translations.
struct Rule {
    const char* needle;
    const char* text;
};

// First match wins, so the specific texts come before the codes and words they contain
// ("FlashRecognizer status=403 · Forbidden" must meet its own row before "Forbidden").
constexpr const char* kApiKeyInvalid = QT_TRANSLATE_NOOP(
    "AsrReadiness", "百炼 API Key 无效或已删除，请在「设置 → 字幕与剪辑」重新填写 DashScope API Key");
// Serves the DashScope and the FlashRecognizer time-out rows, so both share one wording and one
// translation entry.
constexpr const char* kTimedOut = QT_TRANSLATE_NOOP("AsrReadiness", "上传音频或等待识别结果超时，请检查网络后重试");
constexpr const char* kNetwork = QT_TRANSLATE_NOOP("AsrReadiness", "网络连接失败，请检查网络后重试");
// Shared by the three FlashRecognizer status rows 50000000, 50000001 and 52010001.
constexpr const char* kBusy = QT_TRANSLATE_NOOP("AsrReadiness", "阿里云语音服务暂时繁忙，已自动重试仍失败，请稍后再试");

// A new row must stand above every row whose needle can occur in the same text. "FlashRecognizer
// status=40000004" meets its own row about the 50 seconds, while the bare "40000004" further down
// gives the advice for an idle connection. In the same way "DashScope 未配置 API Key" precedes "未配置",
// and "Arrearage" precedes "DashScope HTTP 403", so a text with both gets the advice to top up.
const Rule kRules[] = {
    { "InvalidApiKey", kApiKeyInvalid },
    { "DashScope HTTP 401", kApiKeyInvalid },
    { "Arrearage", QT_TRANSLATE_NOOP("AsrReadiness", "阿里云百炼账户欠费，请充值后重试") },
    { "DashScope HTTP 403",
        QT_TRANSLATE_NOOP("AsrReadiness",
            "百炼拒绝了请求（403）：这个 API Key 没有调用语音识别模型的权限，请到百炼控制台确认业务空间与模型授权") },
    { "DashScope HTTP 429",
        QT_TRANSLATE_NOOP("AsrReadiness", "百炼限制了请求频率（HTTP 429），已自动重试仍失败，请稍后再试") },
    { "DashScope 请求超时", kTimedOut },
    { "DashScope 网络错误", kNetwork },
    { "DashScope 未配置 API Key",
        QT_TRANSLATE_NOOP("AsrReadiness", "还没有填写 DashScope API Key，请在「设置 → 字幕与剪辑」填写") },
    { "FlashRecognizer status=40000010",
        QT_TRANSLATE_NOOP("AsrReadiness",
            "录音文件识别极速版需要开通商用版（不支持试用）或账户已欠费，请到阿里云控制台确认开通状态和余额") },
    { "FlashRecognizer status=403",
        QT_TRANSLATE_NOOP(
            "AsrReadiness", "阿里云拒绝了请求（403）：Token 无效，或该账号未开通录音文件识别极速版商用版") },
    { "FlashRecognizer status=40000004",
        QT_TRANSLATE_NOOP("AsrReadiness", "极速版提交后 50 秒内没有返回结果，请稍后重试") },
    { "FlashRecognizer status=40000003",
        QT_TRANSLATE_NOOP("AsrReadiness", "语音识别请求参数被服务端拒绝（程序内部问题），请把日志发给开发者") },
    { "FlashRecognizer status=40000005",
        QT_TRANSLATE_NOOP("AsrReadiness", "语音识别并发请求过多，请稍后重试，或降低批量并发数") },
    { "FlashRecognizer status=40000009",
        QT_TRANSLATE_NOOP("AsrReadiness", "音频文件头不合法，请重试；反复出现请把日志发给开发者") },
    { "FlashRecognizer status=40270001", QT_TRANSLATE_NOOP("AsrReadiness", "音频格式不受支持") },
    { "FlashRecognizer status=40270002", QT_TRANSLATE_NOOP("AsrReadiness", "这段音频里没有可识别的有效语音") },
    { "FlashRecognizer status=40270003", QT_TRANSLATE_NOOP("AsrReadiness", "音频解码失败，请确认文件没有损坏") },
    { "FlashRecognizer status=41010105", QT_TRANSLATE_NOOP("AsrReadiness", "这段音频是纯静音或噪音") },
    { "FlashRecognizer status=41050008", QT_TRANSLATE_NOOP("AsrReadiness", "音频采样率与识别模型不匹配") },
    { "FlashRecognizer status=50000000", kBusy },
    { "FlashRecognizer status=50000001", kBusy },
    { "FlashRecognizer status=52010001", kBusy },
    { "FlashRecognizer 请求超时", kTimedOut },
    { "FlashRecognizer HTTP 429",
        QT_TRANSLATE_NOOP("AsrReadiness", "阿里云限制了请求频率（HTTP 429），已自动重试仍失败，请稍后再试") },
    { "40020106",
        QT_TRANSLATE_NOOP(
            "AsrReadiness", "AppKey 与 AccessKey 不属于同一个阿里云账号，请用同一账号下的 AppKey 和 AccessKey") },
    { "40020503",
        QT_TRANSLATE_NOOP(
            "AsrReadiness", "RAM 用户没有语音识别权限，请在 RAM 控制台为该用户授予 AliyunNLSFullAccess") },
    { "InvalidAccessKeyId",
        QT_TRANSLATE_NOOP("AsrReadiness", "AccessKey ID 不存在或已停用，请到阿里云 RAM 控制台核对后重新填写") },
    { "SignatureDoesNotMatch",
        QT_TRANSLATE_NOOP("AsrReadiness", "AccessKey Secret 不正确，请在语音识别设置中重新填写") },
    { "Forbidden",
        QT_TRANSLATE_NOOP(
            "AsrReadiness", "该 AccessKey 没有语音识别权限，请在 RAM 控制台为用户授予 AliyunNLSFullAccess") },
    { "40020105", QT_TRANSLATE_NOOP("AsrReadiness", "AppKey 不存在，请到智能语音交互控制台的项目列表核对 AppKey") },
    { "40000010", QT_TRANSLATE_NOOP("AsrReadiness", "阿里云免费试用已到期或账户欠费，请开通商用版或充值后重试") },
    { "40000001",
        QT_TRANSLATE_NOOP("AsrReadiness", "阿里云 Token 无效或已过期，请在语音识别设置中点「测试连接」确认凭据") },
    { "40000004", QT_TRANSLATE_NOOP("AsrReadiness", "识别连接空闲超时（超过 10 秒没有收到音频）") },
    { "41010101", QT_TRANSLATE_NOOP("AsrReadiness", "音频采样率不受支持（只支持 8000 / 16000 Hz）") },
    { "缺少 appKey", QT_TRANSLATE_NOOP("AsrReadiness", "未填写 AppKey，请在语音识别设置中补全") },
    { "未配置", QT_TRANSLATE_NOOP("AsrReadiness", "阿里云凭据未配置，请在语音识别设置中填写") },
    { "网络错误", kNetwork },
    { "重连失败", QT_TRANSLATE_NOOP("AsrReadiness", "与阿里云的连接断开且重连失败，请检查网络") },
};

} // namespace

QString friendlyAsrError(const QString& text)
{
    // Matching runs on the masked text too, so a needle works only if masking leaves it intact.
    const QString s = scrubSensitivePatterns(text);
    for (const Rule& rule : kRules) {
        // The needles contain Chinese, hence fromUtf8; the search is case-sensitive. The
        // two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the raw error
        // is not taken for a place marker.
        if (s.contains(QString::fromUtf8(rule.needle)))
            return QStringLiteral("%1（%2）").arg(QCoreApplication::translate("AsrReadiness", rule.text), s);
    }
    // Empty text ends here as well, since no needle is empty.
    return QCoreApplication::translate("AsrReadiness", "语音识别出错：%1").arg(s);
}

} // namespace orvanta::services::asr
