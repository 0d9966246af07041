// The Recording page: output folder and file names (plain settings), picture, encoder and
// countdown, and the post-recording switches (recording preferences, written at once).
#include "ui/settings/SettingsView.h"

#include "core/RecordingsFolder.h"
#include "recorder/EncoderSpec.h"
#include "recorder/RecordingPrefs.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/SettingCard.h"
#include "ui/settings/SettingsBuilders.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace orvanta {

using namespace settingsui;
using services::RecordingPrefs;
using services::encode::VideoEncoder;

namespace {

    QComboBox* combo(const QString& name, int width)
    {
        auto* c = new QComboBox;
        c->setObjectName(name);
        c->setFixedWidth(width);
        return c;
    }

    // fallback is an item index, not a data value. findData answers -1 when no item carries the
    // data, and passing that on would leave the combo blank. A stored countdown of 4 seconds, for
    // example, matches none of 0, 3 and 5, so fallback 1 shows the 3-second item.
    void selectDataOr(QComboBox* c, const QVariant& data, int fallback)
    {
        const int index = c->findData(data);
        c->setCurrentIndex(index < 0 ? fallback : index);
    }

} // namespace

// Creates the controls and their choices only, with no stored value read here. Loading and the
// auto-save connections follow once the page exists, so filling the combos is not taken for a
// user's edit.
QWidget* SettingsView::buildRecordingPage()
{
    // newPage parents the page to the viewport set by buildPage and hides it. placePage later
    // finds it there as a direct child and hands it to the scroll area.
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsRecordingPage"));
    QVBoxLayout* column = makePageColumn(page);

    SettingCard* output = makeCard(page, QStringLiteral("outputSettingsCard"));
    output->addCap(IconFactory::Folder, tr("输出"));
    outputDirEdit = new QLineEdit;
    outputDirEdit->setObjectName(QStringLiteral("outputDirEdit"));
    outputDirEdit->setMinimumWidth(260);
    outputDirEdit->setToolTip(tr("录制视频、字幕和报告等自动产物的默认输出目录"));
    browseOutputDirButton = new QPushButton(tr("更改…"));
    browseOutputDirButton->setObjectName(QStringLiteral("browseOutputDirButton"));
    browseOutputDirButton->setToolTip(tr("选择录制文件和自动导出产物的保存目录"));
    connect(browseOutputDirButton, &QPushButton::clicked, this, &SettingsView::chooseOutputDir);
    addRow(output, IconFactory::FolderOpen, tr("保存目录"), tr("录制视频与自动产物的落盘目录"),
        inlineBox({ outputDirEdit, browseOutputDirButton }));
    filenameTemplateEdit = new QLineEdit;
    filenameTemplateEdit->setObjectName(QStringLiteral("filenameTemplateEdit"));
    filenameTemplateEdit->setFixedWidth(220);
    filenameTemplateEdit->setPlaceholderText(QStringLiteral("Orvanta_{datetime}.mp4"));
    filenameTemplateEdit->setToolTip(tr("支持 {name}、{date}、{time}、{datetime}、{seq}、{type} 占位符"));
    addRow(output, IconFactory::Tag, tr("文件名模板"), tr("支持 {name} {date} {time} {datetime} {seq} {type}"), filenameTemplateEdit);
    filenameSeqSpin = new QSpinBox;
    filenameSeqSpin->setObjectName(QStringLiteral("filenameSeqSpin"));
    // A spin box clamps what it is given: a stored 0 would show as 1, and 1000000 as 999999.
    filenameSeqSpin->setRange(1, 999999);
    filenameSeqSpin->setFixedWidth(110);
    filenameSeqSpin->setToolTip(tr("下一次按文件名模板生成 {seq} 时使用的序号"));
    addRow(output, IconFactory::ListOrdered, tr("下一个序号"), tr("模板里的 {seq} 从这里开始递增"), filenameSeqSpin);
    column->addWidget(output);

    SettingCard* video = makeCard(page, QStringLiteral("videoSettingsCard"));
    video->addCap(IconFactory::Video, tr("画面与编码"));
    outputResolutionCombo = combo(QStringLiteral("outputResolutionCombo"), 180);
    // The order counts as well as the data: loadRecordingPrefs selects index 1 for native
    // resolution and 0 otherwise.
    outputResolutionCombo->addItem(tr("1080p（默认）"), false);
    outputResolutionCombo->addItem(tr("原始分辨率"), true);
    addRow(video, IconFactory::Monitor, tr("输出分辨率"),
        tr("1080p：等比缩到 1920×1080 以内；原始：按屏幕像素录，文件更大、编码更吃力"), outputResolutionCombo);
    fpsCombo = combo(QStringLiteral("fpsCombo"), 180);
    // Here too the loader goes by index: 60 selects the second item, and every other stored rate
    // shows as 30, as in the navigation line.
    fpsCombo->addItem(tr("30 fps"), 30);
    fpsCombo->addItem(tr("60 fps"), 60);
    addRow(video, IconFactory::CircleDot, tr("帧率"), tr("与首页录制选项同一份；AI 录制的缺省帧率也跟它走"), fpsCombo);
    encoderCombo = combo(QStringLiteral("encoderCombo"), 180);
    // The names belong to the translation context of HomeView, so both views share one set of
    // translations. The macro only marks the text for extraction; the lookup happens in the loop
    // below. A plain tr() would search this class's context instead.
    const std::pair<const char*, VideoEncoder> encoders[] = {
        { QT_TRANSLATE_NOOP("orvanta::HomeView", "H.264 · 系统"), VideoEncoder::MediaFoundation },
        { QT_TRANSLATE_NOOP("orvanta::HomeView", "H.264 · NVIDIA"), VideoEncoder::NvencH264 },
        { QT_TRANSLATE_NOOP("orvanta::HomeView", "H.265 · NVIDIA"), VideoEncoder::NvencHevc },
        { QT_TRANSLATE_NOOP("orvanta::HomeView", "H.264 · 软件"), VideoEncoder::OpenH264 },
    };
    // The encoder is kept as an int, so that findData compares plain numbers when the preference
    // is loaded.
    for (const auto& [text, encoder] : encoders)
        encoderCombo->addItem(QCoreApplication::translate("orvanta::HomeView", text), int(encoder));
    // The row's subtitle doubles as a status line. Its label is kept in a member so that the
    // starting text can be replaced later without building the row again.
    SettingRow* encoderRow = addRow(video, IconFactory::Video, tr("编码器"), tr("尚未录制过"), encoderCombo);
    encoderActiveLabel = encoderRow->subtitleLabel();
    encoderActiveLabel->setObjectName(QStringLiteral("encoderActiveLabel"));
    // With the default format, text that looks like markup would be rendered as rich text. Plain
    // text shows whatever is set later literally.
    encoderActiveLabel->setTextFormat(Qt::PlainText);
    countdownCombo = combo(QStringLiteral("countdownCombo"), 180);
    // The 3-second item has to stay at index 1, which loadRecordingPrefs uses when the stored
    // number has no item.
    countdownCombo->addItem(tr("不倒计时"), 0);
    countdownCombo->addItem(tr("3 秒"), 3);
    countdownCombo->addItem(tr("5 秒"), 5);
    addRow(video, IconFactory::SlidersHorizontal, tr("开录倒计时"), tr("手动开始录制前的倒数（AI 录制不倒数）"), countdownCombo);
    column->addWidget(video);

    SettingCard* ai = makeCard(page, QStringLiteral("recordingAiDefaultsCard"));
    ai->addCap(IconFactory::Sparkles, tr("录后处理"));
    realtimeSubtitlesCheck = new PillToggle;
    realtimeSubtitlesCheck->setObjectName(QStringLiteral("realtimeSubtitlesCheck"));
    // The visible caption is a separate label in the row, so the toggle needs a name of its own
    // for screen readers.
    realtimeSubtitlesCheck->setAccessibleName(tr("实时字幕"));
    SettingRow* realtimeRow = addRow(ai, IconFactory::Captions, tr("实时字幕"),
        tr("录制时边录边出字幕（需要语音识别可用；默认关）"), realtimeSubtitlesCheck);
    // refreshAsrDependentControls finds the label by this name. Renaming it in one place only
    // would leave the note unchanged, with no error.
    realtimeRow->subtitleLabel()->setObjectName(QStringLiteral("realtimeSubtitlesNote"));
    autoInsightCheck = new PillToggle;
    autoInsightCheck->setObjectName(QStringLiteral("autoInsightCheck"));
    autoInsightCheck->setAccessibleName(tr("录后摘要"));
    addRow(ai, IconFactory::WandSparkles, tr("录后摘要"), tr("停止后自动生成摘要与章节（引擎在「字幕与剪辑」页）"), autoInsightCheck);
    autoCutCheck = new PillToggle;
    autoCutCheck->setObjectName(QStringLiteral("autoCutCheck"));
    autoCutCheck->setAccessibleName(tr("剪辑建议"));
    addRow(ai, IconFactory::Scissors, tr("剪辑建议"), tr("停止后自动生成静音 / 口癖剪辑方案，仍需人工审核"), autoCutCheck);
    column->addWidget(ai);

    column->addStretch(1);
    return page;
}

// Also runs whenever the recording preferences report a change, so the controls follow edits made
// elsewhere.
void SettingsView::loadRecordingPrefs()
{
    // The pages are built one at a time, and a change can arrive before this one exists. fpsCombo
    // stands for all the controls below, which are created in the same build.
    if (!fpsCombo)
        return;
    // The earlier value is restored at the end rather than false, because this can run inside a
    // larger load that still needs the flag raised.
    const bool wasLoading = m_loading;
    m_loading = true;
    const RecordingPrefs prefs = RecordingPrefs::load();
    outputResolutionCombo->setCurrentIndex(prefs.keepNativeResolution ? 1 : 0);
    fpsCombo->setCurrentIndex(prefs.fps == 60 ? 1 : 0);
    // An encoder number without an item shows as the first entry. Only the display falls back;
    // nothing is written to the preferences here.
    selectDataOr(encoderCombo, prefs.videoEncoder, 0);
    selectDataOr(countdownCombo, prefs.countdownSeconds, 1);
    realtimeSubtitlesCheck->setChecked(prefs.realtimeSubtitles);
    autoInsightCheck->setChecked(prefs.autoSummary);
    autoCutCheck->setChecked(prefs.autoCut);
    m_loading = wasLoading;
}

void SettingsView::refreshAsrDependentControls()
{
    if (!realtimeSubtitlesCheck)
        return;
    // Without a provider the feature counts as ready. The order of the test matters too, since
    // calling an empty std::function throws.
    const bool ready = !m_asrReady || m_asrReady();
    // Only the enabled state changes. The checked state stays, so a user's choice survives a time
    // when recognition is not ready.
    realtimeSubtitlesCheck->setEnabled(ready);
    if (auto* note = findChild<QLabel*>(QStringLiteral("realtimeSubtitlesNote"))) {
        note->setText(ready ? tr("录制时边录边出字幕（默认关）")
                            : tr("语音识别还没配好（见「字幕与剪辑」页的「语音识别」卡），配好后才能开"));
    }
}

void SettingsView::chooseOutputDir()
{
    if (!outputDirEdit)
        return;
    // A field holding only spaces counts as empty, so the dialog then starts in the default
    // recordings folder.
    QString start = outputDirEdit->text().trimmed();
    if (start.isEmpty())
        start = defaultRecordingsFolder();
    // Asked over the window, not this view: a theme's rebuild replaces the view's children, the
    // field among them, while the question (where recordings go) stands. The answer comes later
    // and goes to the field that shows the folder then, while this view is there.
    const QPointer<SettingsView> self(this);
    openFileDialog(window(), FileDialogKind::Folder, tr("选择录制输出目录"), start, QString(),
                   [self](const QString& chosen) {
                       // An empty answer leaves the folder as it was. self is tested before
                       // outputDirEdit because the field is reached through it, and the pointer
                       // turns null once the view is destroyed.
                       if (chosen.isEmpty() || !self || !self->outputDirEdit)
                           return;
                       // Qt paths use forward slashes; on Windows D:/Videos becomes D:\Videos, the
                       // form users know.
                       self->outputDirEdit->setText(QDir::toNativeSeparators(chosen));
                       // setText does not emit textEdited, the signal for typed changes, so the
                       // save is requested explicitly.
                       self->scheduleCommit();
                   });
}

} // namespace orvanta
