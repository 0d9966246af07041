// The Subtitle page: speech-recognition engine and credentials, the DashScope key and model,
// the summary engine, the SRT export and the cut planner's thresholds and word lists.
#include "ui/settings/SettingsView.h"

#include "core/AppIdentity.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/SettingsBuilders.h"
#include "ui/speech/AsrSettingsDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace orvanta {

using namespace settingsui;

namespace {

    QComboBox* subtitleCombo(const QString& name, const QString& tip)
    {
        auto* c = new QComboBox;
        c->setObjectName(name);
        c->setFixedWidth(220);
        c->setToolTip(tip);
        return c;
    }

    // The placeholder is only a hint: while the field is empty, text() returns an empty string,
    // not the example shown. The width set here is a default that a caller may override, as the
    // API key field does.
    QLineEdit* edit(const QString& name, const QString& placeholder, const QString& tip)
    {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setFixedWidth(220);
        e->setPlaceholderText(placeholder);
        e->setToolTip(tip);
        return e;
    }

    // The suffix is for display only, and value() still returns the bare number. The step governs
    // the arrows and the wheel, not typing: with a step of 500, 1250 can still be entered if it is
    // within the range.
    QSpinBox* spin(const QString& name, int low, int high, int step, const QString& suffix, const QString& tip)
    {
        auto* s = new QSpinBox;
        s->setObjectName(name);
        s->setRange(low, high);
        s->setSingleStep(step);
        s->setSuffix(suffix);
        s->setFixedWidth(110);
        s->setToolTip(tip);
        return s;
    }

} // namespace

// The cards come from addRecordingAiCards, and the stretch after them takes up the spare height,
// so they stay together at the top.
QWidget* SettingsView::buildSubtitlePage()
{
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsSubtitlePage"));
    QVBoxLayout* column = makePageColumn(page);
    addRecordingAiCards(column, page);
    column->addStretch(1);
    return page;
}

// The order of the cards matters to the reader: the summary engine and the retake search both
// refer to the DashScope key "above", so the model card has to come before them.
void SettingsView::addRecordingAiCards(QVBoxLayout* column, QWidget* parent)
{
    // Read once for the whole build, so the tooltip, the list of engines and the row's description
    // agree with each other.
    const bool dev = isDevelopmentMode();

    SettingCard* asr = makeCard(parent, QStringLiteral("asrSettingsCard"));
    asr->addCap(IconFactory::Captions, tr("语音识别（ASR）"));
    asrProviderCombo = subtitleCombo(QStringLiteral("asrProviderCombo"),
        dev ? tr("选择实时字幕使用本地 Mock 还是阿里云 NLS 云端识别") : tr("录制时实时字幕使用阿里云 NLS 云端识别"));
    // The mock engine is offered in development mode only, which moves the cloud engine from index
    // 0 to index 1. Select by the data string, never by position.
    if (dev)
        asrProviderCombo->addItem(tr("本地 Mock（演示）"), QStringLiteral("mock"));
    asrProviderCombo->addItem(tr("阿里云 NLS（实时流式）"), QStringLiteral("aliyun"));
    addRow(asr, IconFactory::Mic, tr("识别引擎"),
        dev ? tr("云端准确率高 · 本地 Mock 免费离线（开发版）") : tr("录制时实时字幕使用的识别服务"), asrProviderCombo);
    // This is a starting text; no credential is read while the card is built.
    asrCredentialChip = makeChip(tr("未配置"), &Palette::muted, &Palette::surface2);
    asrCredentialChip->setObjectName(QStringLiteral("asrCredentialChip"));
    auto* openSettings = new QPushButton(tr("配置…"));
    openSettings->setObjectName(QStringLiteral("openAsrSettingsButton"));
    openSettings->setToolTip(tr("打开语音识别设置，填写阿里云 AccessKey / AppKey 并测试连接"));
    // The lambda fixes the argument. Connected directly, the button's clicked(bool) would pass its
    // checked state as withGuide.
    connect(openSettings, &QPushButton::clicked, this, [this] { openAsrSettings(false); });
    addRow(asr, IconFactory::Key, tr("阿里云凭据"), tr("AccessKey 存于系统凭据托管，明文不落库"),
        inlineBox({ asrCredentialChip, openSettings }));
    auto* openGuide = new QPushButton(tr("查看申请步骤"));
    openGuide->setObjectName(QStringLiteral("openAsrGuideButton"));
    openGuide->setToolTip(tr("打开语音识别设置并展开阿里云申请步骤：开通服务、创建项目、RAM 授权、创建 AccessKey"));
    // Opens the same dialog as the button above, with the application steps already unfolded.
    connect(openGuide, &QPushButton::clicked, this, [this] { openAsrSettings(true); });
    addRow(asr, IconFactory::WandSparkles, tr("没有阿里云账号？"), tr("按 4 步申请 AccessKey 与 AppKey，每步附官方控制台链接"), openGuide);
    column->addWidget(asr);

    SettingCard* llm = makeCard(parent, QStringLiteral("llmEngineSettingsCard"));
    llm->addCap(IconFactory::Sparkles, tr("云端模型（DashScope）"));
    dashscopeKeyEdit = edit(QStringLiteral("dashscopeKeyEdit"), QStringLiteral("sk-..."),
        tr("DashScope API Key 仅保存到本机凭据托管，用于云端摘要、章节和脚本对齐"));
    // The typed key is masked. It is meant to be written when the field loses focus, and the
    // view's destructor commits once more if the focus is still here, so closing the window does
    // not drop the last text.
    dashscopeKeyEdit->setEchoMode(QLineEdit::Password);
    dashscopeKeyEdit->setFixedWidth(280); // room for the whole "stored" placeholder
    addRow(llm, IconFactory::Key, tr("DashScope API Key"), tr("仅保存在本机凭据托管，离开输入框时写入"), dashscopeKeyEdit);
    llmModelEdit = edit(QStringLiteral("llmModelEdit"), QStringLiteral("qwen-turbo"), tr("填写 DashScope 模型名称，例如 qwen-turbo"));
    addRow(llm, IconFactory::Sparkles, tr("LLM 模型"), tr("摘要 / 章节 / 脚本对齐共用同一模型"), llmModelEdit);
    column->addWidget(llm);

    SettingCard* insight = makeCard(parent, QStringLiteral("insightSettingsCard"));
    insight->addCap(IconFactory::Sparkles, tr("摘要 & 章节"));
    insightProviderCombo = subtitleCombo(QStringLiteral("insightProviderCombo"), tr("选择摘要和章节生成使用本地提取或云端模型"));
    insightProviderCombo->addItem(tr("本地提取式（离线，免费）"), QStringLiteral("local"));
    // navSubtitle compares the stored provider with this same string to choose between its cloud
    // and local wording, so a change here has to be made there too.
    insightProviderCombo->addItem(tr("云端通义（DashScope，计费）"), QStringLiteral("llm"));
    addRow(insight, IconFactory::WandSparkles, tr("摘要 / 章节引擎"), tr("云端引擎复用上方 DashScope API Key"), insightProviderCombo);
    // This row has no control: it only describes a function that is started from the review
    // screen.
    SettingRow* align = addRow(insight, IconFactory::Info, tr("脚本对齐（讲稿审核）"),
        tr("对比讲稿大纲与实际讲解，标出漏讲 / 讲错 / 顺序乱。纯云端 LLM，复用上述 Key 与模型，在审片的「高级剪辑」中触发。"));
    align->subtitleLabel()->setObjectName(QStringLiteral("scriptAlignmentDescription"));
    column->addWidget(insight);

    SettingCard* exports = makeCard(parent, QStringLiteral("autoExportSettingsCard"));
    exports->addCap(IconFactory::Captions, tr("自动产物"));
    autoExportSrtCheck = makeToggle(QStringLiteral("autoExportSrtCheck"), tr("录制完成并生成字幕后自动写出 SubRip 字幕文件"));
    addRow(exports, IconFactory::Captions, tr("自动导出 .srt 字幕"), tr("字幕生成后与录制文件一同落盘"), autoExportSrtCheck);
    column->addWidget(exports);

    SettingCard* silence = makeCard(parent, QStringLiteral("cutDetectionSettingsCard"));
    silence->addCap(IconFactory::Scissors, tr("AI 剪辑 · 静音与停顿"));
    cutSilenceEnabledCheck = makeToggle(QStringLiteral("cutSilenceEnabledCheck"), tr("根据音频静音段和长停顿生成可审核剪辑建议"));
    addRow(silence, IconFactory::Scissors, tr("启用静音 / 长停顿检测"), tr("只生成方案，仍需人工审核后才落刀"), cutSilenceEnabledCheck);
    // Decibels are negative here, so raising the value towards -20 treats more sound as silence.
    // By the row's rule, at -50 a passage at -55 is a candidate and one at -45 is not.
    cutThresholdDbSpin = spin(QStringLiteral("cutThresholdDbSpin"), -80, -20, 1, QStringLiteral(" dB"),
        tr("低于该音量阈值的片段会被视为静音候选"));
    addRow(silence, IconFactory::Volume, tr("静音阈值"), tr("低于此音量视为静音"), cutThresholdDbSpin);
    // The gap and the long pause have separate minimums, both in milliseconds: this one can go
    // down to 200, a fifth of a second, while the long pause starts at a full second.
    cutGapMinMsSpin = spin(QStringLiteral("cutGapMinMsSpin"), 200, 10000, 100, QStringLiteral(" ms"),
        tr("短停顿超过该时长后才会作为气口剪辑候选"));
    addRow(silence, IconFactory::SlidersHorizontal, tr("气口最短"), tr("短于此长度的停顿不剪"), cutGapMinMsSpin);
    cutPauseMinMsSpin = spin(QStringLiteral("cutPauseMinMsSpin"), 1000, 30000, 500, QStringLiteral(" ms"),
        tr("停顿超过该时长后才会作为长停顿剪辑候选"));
    addRow(silence, IconFactory::SlidersHorizontal, tr("长停顿最短"), tr("超过此长度判定为长停顿"), cutPauseMinMsSpin);
    column->addWidget(silence);

    SettingCard* rules = makeCard(parent, QStringLiteral("cutSubtitleSettingsCard"));
    rules->addCap(IconFactory::Scissors, tr("AI 剪辑 · 字幕规则"));
    cutSubtitleEnabledCheck = makeToggle(QStringLiteral("cutSubtitleEnabledCheck"), tr("根据字幕文本中的口癖词和 NG 触发词生成剪辑建议"));
    addRow(rules, IconFactory::Captions, tr("启用口癖 / NG 检测"), tr("基于字幕文本匹配，命中即入方案"), cutSubtitleEnabledCheck);
    // Kept apart from the word matching above because this search sends subtitle text to the cloud
    // and needs the DashScope key, so a user can have one without the other.
    cutRetakeLlmCheck = makeToggle(QStringLiteral("cutRetakeLlmCheck"),
        tr("把字幕文字发给百炼大模型，找出被后面重说覆盖的句子。复用上方 DashScope API Key；常规页开启「本地优先模式」时不生效"));
    addRow(rules, IconFactory::Sparkles, tr("大模型找出说错重说"), tr("字幕文字会上传；结果只作建议，审核时默认不勾选"), cutRetakeLlmCheck);
    // The rule is "fewer than", so at 3 a sentence with 2 characters left qualifies and one with 3
    // does not. At 0 no sentence can qualify by this count.
    cutFillerResidueSpin = spin(QStringLiteral("cutFillerResidueSpin"), 0, 20, 1, tr(" 字"),
        tr("口癖词附近剩余文字少于该数量时更容易判定为可剪除"));
    addRow(rules, IconFactory::SlidersHorizontal, tr("口癖剩余阈值"), tr("剩余文字少于该值时判定整句可剪"), cutFillerResidueSpin);
    // The whole list is one comma-separated string in a single field, and it is not split or
    // checked here.
    cutFillerWordsEdit = edit(QStringLiteral("cutFillerWordsEdit"), tr("嗯,呃,啊,就是说"), tr("用逗号分隔会被识别为口癖的词语"));
    addRow(rules, IconFactory::Tag, tr("口癖词"), tr("逗号分隔"), cutFillerWordsEdit);
    cutNgTriggersEdit = edit(QStringLiteral("cutNgTriggersEdit"), tr("重来一遍,重新说,这段不要"),
        tr("用逗号分隔明确表示重录或废弃片段的触发词"));
    addRow(rules, IconFactory::Ban, tr("NG 触发词"), tr("逗号分隔，命中即整段标记为废弃"), cutNgTriggersEdit);
    column->addWidget(rules);
}

// Returns as soon as the dialog is shown. Whatever depends on its outcome belongs in the finished
// handler, not after the call.
void SettingsView::openAsrSettings(bool withGuide)
{
    // Without waiting and modal to this window alone: the recording bar and the hotkeys stay live.
    auto* dialog = new AsrSettingsDialog(this, AsrSettingsDialog::Direct);
    // Done before the dialog opens, so that it first appears with the guide already unfolded.
    if (withGuide)
        dialog->setGuideExpanded(true);
    // Modality takes effect when a window is shown, so it is set before open().
    dialog->setWindowModality(Qt::WindowModal);
    // finished is emitted for accepting and rejecting alike, so the view is brought up to date
    // however the dialog closes. With this view as the context, the handler is dropped if the view
    // goes first.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // The dialog is still emitting its signal at this point. Deleting it at once would destroy
        // the sender under its own call, so deletion waits for the event loop.
        dialog->deleteLater();
        // The controls are reloaded from the configuration first, then the credential state and
        // the navigation lines. settingsApplied goes out last, so its listeners find the view
        // already updated.
        loadFromConfig();
        refreshCredentialStatus();
        refreshNavSubtitles();
        emit settingsApplied();
    });
    dialog->open();
}

} // namespace orvanta
