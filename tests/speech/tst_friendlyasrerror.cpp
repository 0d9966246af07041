/*
 * Checks friendlyAsrError(), which turns a raw error text into advice for the user, against a
 * table of raw and expected strings. When a rule matches, the result is the advice followed by the
 * raw text in parentheses; otherwise it is a general prefix followed by the raw text. The rows
 * share no state, and several of them exist to pin down which rule wins when more than one could
 * match.
 */
#include "speech/FriendlyAsrError.h"

#include <QtTest>

using orvanta::services::asr::friendlyAsrError;

class TestFriendlyAsrError : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

void TestFriendlyAsrError::rules_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");

    // Order matters: a specific text must win over the codes and words it contains.
    QTest::newRow("flash 403 before Forbidden")
        << "FlashRecognizer status=403 · Forbidden"
        << "阿里云拒绝了请求（403）：Token 无效，或该账号未开通录音文件识别极速版商用版（FlashRecognizer status=403 · "
           "Forbidden）";
    // The same code appears in the next row without the FlashRecognizer prefix and gets more
    // general advice there, so the prefixed rule must be tried first.
    QTest::newRow("flash billing before bare code")
        << "FlashRecognizer status=40000010 · FREE_TRIAL_EXPIRED"
        << "录音文件识别极速版需要开通商用版（不支持试用）或账户已欠费，请到阿里云控制台确认开通状态和余额（FlashRecogn"
           "izer status=40000010 · FREE_TRIAL_EXPIRED）";
    QTest::newRow("bare billing code")
        << "TaskFailed status=40000010"
        << "阿里云免费试用已到期或账户欠费，请开通商用版或充值后重试（TaskFailed status=40000010）";
    // Shares its "not configured" wording with the AccessKey row below, but must lead to the
    // DashScope settings.
    QTest::newRow("no api key")
        << "DashScope 未配置 API Key"
        << "还没有填写 DashScope API Key，请在「设置 → 字幕与剪辑」填写（DashScope 未配置 API Key）";
    QTest::newRow("dashscope 401") << "DashScope HTTP 401 · 取上传凭证"
                                   << "百炼 API Key 无效或已删除，请在「设置 → 字幕与剪辑」重新填写 DashScope API "
                                      "Key（DashScope HTTP 401 · 取上传凭证）";
    QTest::newRow("dashscope timeout")
        << "DashScope 请求超时 · 识别任务 20 分钟仍未完成"
        << "上传音频或等待识别结果超时，请检查网络后重试（DashScope 请求超时 · 识别任务 20 分钟仍未完成）";
    QTest::newRow("flash 429")
        << "FlashRecognizer HTTP 429"
        << "阿里云限制了请求频率（HTTP 429），已自动重试仍失败，请稍后再试（FlashRecognizer HTTP 429）";
    // The text also mentions a network error, but checking the connection would not help here; the
    // missing credentials must win.
    QTest::newRow("not configured before network")
        << "FlashRecognizer 网络错误 · 获取 Token 失败：阿里云 AccessKey / Secret 未配置"
        << "阿里云凭据未配置，请在语音识别设置中填写（FlashRecognizer 网络错误 · 获取 Token 失败：阿里云 AccessKey / "
           "Secret 未配置）";
    QTest::newRow("missing appkey") << "缺少 appKey"
                                    << "未填写 AppKey，请在语音识别设置中补全（缺少 appKey）";
    QTest::newRow("reconnect") << "重连失败 (3 次)"
                               << "与阿里云的连接断开且重连失败，请检查网络（重连失败 (3 次)）";
    // Differs from the service's "Forbidden" only in its first letter and must fall through to the
    // general prefix.
    QTest::newRow("case-sensitive") << "forbidden"
                                    << "语音识别出错：forbidden";
    QTest::newRow("no rule") << "something odd"
                             << "语音识别出错：something odd";
    // An "sk-" key is masked in both the advice's parenthesis and the fallback.
    QTest::newRow("key masked, rule") << "InvalidApiKey sk-abcdef0123456789"
                                      << "百炼 API Key 无效或已删除，请在「设置 → 字幕与剪辑」重新填写 DashScope API "
                                         "Key（InvalidApiKey sk-a***(19)）";
    // The key is 19 characters long, so its first four characters and the length remain:
    // sk-a***(19).
    QTest::newRow("key masked, fallback") << "odd sk-abcdef0123456789"
                                          << "语音识别出错：odd sk-a***(19)";
}

// Compares the complete string, so a change to wording, punctuation or the appended raw text fails
// the row.
void TestFriendlyAsrError::rules()
{
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    QCOMPARE(friendlyAsrError(raw), expected);
}

QTEST_GUILESS_MAIN(TestFriendlyAsrError)
#include "tst_friendlyasrerror.moc"
