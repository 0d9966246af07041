// The form of the speech-recognition settings dialog: widgets, texts, style and the guide.
// Loading, saving and the connection test are in AsrSettingsDialog.cpp.

#include "ui/speech/AsrSettingsDialog.h"

#include "core/Singleton.h"
#include "speech/AliyunRegions.h"
#include "speech/AliyunTokenService.h"
#include "speech/SecretCache.h"
#include "ui/kit/UiStyle.h"
#include "ui/speech/AsrSettingsGuide.h"
#include "ui/speech/FormWrapLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvanta
{

namespace asrsettings
{

// The visible text is HTML-escaped here, so callers pass it plain, while the address goes into the
// href unescaped and must be Latin-1 and free of quotes. All three values go through one
// multi-argument arg() call, which substitutes in a single pass, so a percent sequence inside the
// address is not taken for a placeholder. The colour is read from the palette now and stays fixed
// in the returned string.
QString guideLink(const char* url, const QString& text)
{
    return QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
        .arg(QString::fromLatin1(url), UiStyle::palette().primary, text.toHtmlEscaped());
}

// The text is interpreted as HTML, so a literal & or < has to be escaped by the caller, as
// guideLink() does for its link text. buildBatchCard() also uses this label for the key status,
// which can therefore hold a link.
QLabel* makeGuideText(const QString& text, const QString& objectName, QWidget* parent)
{
    // Its height follows its width, so that wrapped steps sit their spacing apart.
    auto* label = new FormWrapLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setText(text);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    // These flags replace the label's defaults, so link access has to be listed again next to text
    // selection. The keyboard flag also gives the label strong focus, which lets Tab reach its
    // links.
    label->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Ignored makes the layout disregard the natural width of the unwrapped text. A long step then
    // wraps to the width it is given instead of widening the form, whose scroll area has no
    // horizontal scroll bar.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The object name is what ties the label to the QLabel#asrCaption rules of the dialog's sheet,
// including the disabled colour. A caller that renames the label, as buildGuide() does for the
// summary, gives those rules up and falls back to the general QLabel colour.
QLabel* makeCaption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("asrCaption"));
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace asrsettings

using namespace asrsettings;

namespace
{

QFrame* makeCard(QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("asrCard"));
    card->setFrameShape(QFrame::NoFrame);
    return card;
}

// The minimum height equals that of a one-line field under the dialog's sheet: 22 px of content, 7
// px of padding above and below and a 1 px border on each side give 22 + 14 + 2 = 38. Together
// with the vertical centring this keeps a label level with its field, so a change to the field
// padding has to be repeated here.
QLabel* makeFieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("asrFieldLabel"));
    label->setMinimumHeight(38);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The layout is returned without a parent. The caller owns it until it passes it to addLayout(),
// which also takes over the widgets in its rows. Vertical spacing is left at the style's default,
// and buildBatchCard() sets its own.
QFormLayout* makeForm()
{
    auto* form = new QFormLayout;
    form->setHorizontalSpacing(16);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setContentsMargins(0, 4, 0, 0);
    return form;
}

void addSectionHeader(QWidget* card, QVBoxLayout* layout, const QString& title, const QString& pill, bool muted,
    const QString& caption)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(QStringLiteral("asrSectionTitle"));
    auto* pillLabel = new QLabel(pill, card);
    pillLabel->setObjectName(QStringLiteral("asrSectionPill"));
    // The property selects the [tone="muted"] rule in the dialog's sheet. It is set before the
    // label is first shown and polished; changing it later would not restyle the label until the
    // style is polished again.
    if (muted)
        pillLabel->setProperty("tone", QStringLiteral("muted"));
    row->addWidget(titleLabel);
    row->addWidget(pillLabel, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(makeCaption(caption, card));
}

// The rule selects by object name because a bare QFrame rule would also draw the border and
// background on nested frames and on labels, which are QFrames too. The name passed in must match
// the card's object name exactly, otherwise the card is drawn without its surface. The first arg()
// call fills %1 to %3, which leaves %4 for the radius.
QString cardSheet(const QString& name, const Palette& p)
{
    return QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:%4px; }")
        .arg(name, p.surface, p.border)
        .arg(12);
}

// A sheet set on the label itself takes precedence over the dialog's sheet, even over its more
// specific rules. The disabled colour therefore has to be repeated here, or the text would keep
// its normal colour when the group around it is disabled.
QString mutedSheet(const Palette& p)
{
    return QStringLiteral("QLabel { color:%1; } QLabel:disabled { color:%2; }").arg(p.muted, p.faint);
}

// Any non-empty value switches this on, so setting the variable to 0 enables it as well. An unset
// or empty variable means off.
bool devMode()
{
    return !qEnvironmentVariableIsEmpty("ORVANTA_DEV");
}

} // namespace

AsrSettingsDialog::AsrSettingsDialog(QWidget* parent, CredentialAccess access)
    : QDialog(parent)
    , accessMode(access)
{
    // Injected mode makes no connection to the cache, so its entryChanged signals do not reach the
    // form. In Direct mode the connection is in place before loadFromConfig() runs, so a change
    // announced from then on is not missed.
    if (accessMode == Direct) {
        // The keyring is read and written on its own worker (SecretCache); the form follows
        // its answers.
        connect(&services::security::SecretCache::instance(), &services::security::SecretCache::entryChanged, this,
                &AsrSettingsDialog::onCredentialAnswered);
    }
    setObjectName(QStringLiteral("asrSettingsDialog"));
    setWindowTitle(tr("语音识别设置"));
    setMinimumSize(640, 520);
    resize(760, 760);
    // The order matters: setupUi() creates the widgets that are null until then, and loading fills
    // them.
    setupUi();
    loadFromConfig();
    // Both slots are called by hand because a combo box emits currentIndexChanged only when its
    // index really changes. If loading selects the entry that is already current, no signal
    // arrives and the parts that depend on the choice would keep their initial state.
    onProviderChanged();
    onBatchEngineChanged();
}

AsrSettingsDialog::~AsrSettingsDialog() = default;

void AsrSettingsDialog::setupUi()
{
    const Palette& p = UiStyle::palette();
    // Each arg() call fills the lowest-numbered placeholders still left, so the values must stay
    // in the order of their numbers. Canvas and ink become %1 and %2, 20 becomes the title size
    // %3, muted %4, 16 the section title size %5, and so on up to hoverBg as %17. A new
    // placeholder needs the next free number and a value at the end; one put in the middle shifts
    // every later colour and size. Qt reads two digits, so %10 is not mistaken for %1 followed by
    // a zero.
    setStyleSheet(
        QStringLiteral(
            "QDialog { background:%1; color:%2; }"
            "QLabel { color:%2; background:transparent; }"
            "QWidget#asrSettingsContent, QWidget#asrGuideBody, QWidget#asrDashScopeKeyRow, QFrame#asrPrivacyCard {"
            " background:transparent; }"
            "QLabel#asrTitle { font-size:%3px; font-weight:400; color:%2; }"
            "QLabel#asrSubtitle { color:%4; }"
            "QLabel#asrCaption { color:%4; }"
            "QLabel#asrSectionTitle { font-size:%5px; font-weight:400; color:%2; }"
            "QLabel#asrFieldLabel { color:%2; }"
            "QLabel#asrFieldLabel:disabled, QLabel#asrCaption:disabled { color:%16; }"
            "QLabel#asrSectionPill { background:%6; color:%7; border-radius:9px; padding-left:8px; padding-right:8px;"
            " padding-top:2px; padding-bottom:2px; font-size:%8px; }"
            "QLabel#asrSectionPill[tone=\"muted\"] { background:%9; color:%4; }"
            "QFrame#asrCard { background:%10; border:1px solid %11; border-radius:%12px; }"
            "QGroupBox#asrAliyunCredentialGroup { background:%9; border:1px solid %11; border-radius:%13px;"
            " font-weight:400; }"
            "QGroupBox#asrAliyunCredentialGroup::title { color:%2; }"
            "QGroupBox#asrAliyunCredentialGroup::title:disabled { color:%16; }"
            "QGroupBox#asrAliyunCredentialGroup:disabled { background:%9; }"
            "QLineEdit, QComboBox { background:%10; border:1px solid %14; border-radius:%13px; color:%2;"
            " padding-top:7px; padding-bottom:7px; padding-left:10px; min-height:22px; }"
            "QLineEdit { padding-right:10px; }"
            "QLineEdit:focus, QComboBox:focus { border-color:%15; }"
            "QLineEdit:disabled, QComboBox:disabled { color:%16; background:%9; }"
            "QPushButton { background:%10; color:%2; border:1px solid %14; border-radius:%13px; padding-top:6px;"
            " padding-bottom:6px; padding-left:14px; padding-right:14px; }"
            "QPushButton:hover { background:%17; border-color:%14; }"
            "QPushButton:disabled { color:%16; background:%9; border-color:%11; }"
            "QPushButton#asrGuideToggleButton { background:transparent; border:none; color:%7; padding-left:4px;"
            " padding-right:4px; }"
            "QPushButton#asrGuideToggleButton:hover { background:%6; }"
            "QDialogButtonBox QPushButton { min-width:84px; }"
            "QCheckBox { color:%2; spacing:8px; background:transparent; }")
            .arg(p.canvas, p.ink)
            .arg(20)
            .arg(p.muted)
            .arg(16)
            .arg(p.primarySoft, p.primary)
            .arg(12)
            .arg(p.surface2, p.surface, p.border)
            .arg(12)
            .arg(8)
            .arg(p.borderStrong, p.primary, p.faint, p.hoverBg));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = new QLabel(tr("语音识别"), this);
    title->setObjectName(QStringLiteral("asrTitle"));
    auto* subtitle = new QLabel(tr("录完后整段识别，生成每个字都带时间戳的字幕，是精准字幕和自动剪口播的基础；录制时的实时字幕是可选项。所有敏感凭据只保存在本机系统凭据库。"),
        this);
    subtitle->setObjectName(QStringLiteral("asrSubtitle"));
    subtitle->setWordWrap(true);
    // Setting a policy replaces the whole previous one, including the height-for-width flag that
    // word wrap had switched on. The flag is set again here so that the layout asks for the height
    // of the wrapped text at the actual width.
    QSizePolicy subtitlePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitlePolicy.setHeightForWidth(true);
    subtitle->setSizePolicy(subtitlePolicy);
    header->addWidget(title);
    header->addWidget(subtitle);
    root->addLayout(header);

    // Only the cards scroll; the header, the save error and the buttons sit outside and stay in
    // view. The content follows the viewport's width, and with the horizontal bar switched off
    // anything wider would be cut off, which is why the long labels ignore their natural width.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("asrSettingsScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border:0; background:transparent; }"));
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("asrSettingsContent"));
    // This layout has to be installed before the cards are built, because both build functions add
    // their card through content->layout(). The order of those two calls is the order on screen.
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(16);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    buildBatchCard(content);
    buildEngineCard(content);
    contentLayout->addStretch(0);

    // The label belongs to the root layout rather than the scrolled content, so a save error is
    // visible at any scroll position. While hidden it takes up no space.
    asrSaveStatus = new QLabel(this);
    asrSaveStatus->setObjectName(QStringLiteral("asrSaveStatus"));
    asrSaveStatus->setWordWrap(true);
    asrSaveStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    asrSaveStatus->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(p.danger));
    asrSaveStatus->hide();
    root->addWidget(asrSaveStatus);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("asrSettingsButtonBox"));
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    save->setObjectName(QStringLiteral("asrSettingsSaveButton"));
    save->setText(tr("保存"));
    save->setStyleSheet(UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Regular));
    save->setToolTip(tr("保存识别引擎、凭据和隐私确认设置"));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("asrSettingsCancelButton"));
    cancel->setText(tr("取消"));
    cancel->setToolTip(tr("关闭语音识别设置，放弃尚未保存的修改"));
    root->addWidget(buttons);

    // The signals are connected after all widgets exist and the combo boxes are filled. Adding the
    // first item moves a combo box from index -1 to 0 and emits currentIndexChanged, which would
    // otherwise run these slots on a half-built form. Typing a DashScope key goes to the same slot
    // as choosing an engine, and the region hint follows both the region and the endpoint field.
    connect(asrDashScopeKeyEdit, &QLineEdit::textChanged, this, &AsrSettingsDialog::onBatchEngineChanged);
    connect(asrBatchEngineCombo, &QComboBox::currentIndexChanged, this, &AsrSettingsDialog::onBatchEngineChanged);
    connect(asrProviderCombo, &QComboBox::currentIndexChanged, this, &AsrSettingsDialog::onProviderChanged);
    connect(asrGuideToggleButton, &QPushButton::clicked, this, &AsrSettingsDialog::toggleGuide);
    connect(asrRegionCombo, &QComboBox::currentIndexChanged, this, &AsrSettingsDialog::refreshRegionHint);
    connect(asrTokenEndpointEdit, &QLineEdit::textChanged, this, &AsrSettingsDialog::refreshRegionHint);
    connect(asrTestConnectionButton, &QPushButton::clicked, this, &AsrSettingsDialog::onTestConnection);
    connect(asrAccessKeyIdEdit, &QLineEdit::textChanged, this, &AsrSettingsDialog::refreshTestStatus);
    connect(asrAccessKeySecretEdit, &QLineEdit::textChanged, this, &AsrSettingsDialog::refreshTestStatus);
    // Save goes to onAccept() and not straight to QDialog::accept(), so the button itself does not
    // close the dialog; it can stay open while secrets are written or when a write fails. Cancel
    // ends in done() through reject().
    connect(buttons, &QDialogButtonBox::accepted, this, &AsrSettingsDialog::onAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void AsrSettingsDialog::buildBatchCard(QWidget* content)
{
    const Palette& p = UiStyle::palette();
    QFrame* card = makeCard(content);
    // makeCard() has already given the frame a name. Renaming it detaches it from the sheet rules
    // for the old name, so the new name and the card's own sheet have to be set together.
    card->setObjectName(QStringLiteral("asrBatchCard"));
    card->setStyleSheet(cardSheet(QStringLiteral("asrBatchCard"), p));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(10);
    addSectionHeader(card, layout, tr("录后识别字幕"), tr("推荐"), false,
        tr("在审片页点「高级剪辑」，再在「字幕」页点「补字幕」或「重新识别」。整段识别比边录边识别准得多，每个字都有时间戳，剪口播可以精确到字。"));

    QFormLayout* form = makeForm();
    form->setVerticalSpacing(10);
    asrBatchEngineCombo = new QComboBox(card);
    asrBatchEngineCombo->setObjectName(QStringLiteral("asrBatchEngineCombo"));
    // The second argument is the item's data, an identifier that stays the same in every interface
    // language. The visible text goes through tr() and must not be used to recognise the engine.
    asrBatchEngineCombo->addItem(tr("阿里云百炼 · 千问录音文件识别（推荐）"), QStringLiteral("dashscope"));
    asrBatchEngineCombo->addItem(tr("阿里云 · 录音文件识别极速版"), QStringLiteral("aliyun_flash"));
    asrBatchEngineCombo->setToolTip(tr("「高级剪辑」的「字幕」页「补字幕」和「重新识别」使用的识别服务"));
    form->addRow(makeFieldLabel(tr("识别引擎"), card), asrBatchEngineCombo);

    asrBatchEngineHint = new FormWrapLabel(card);
    asrBatchEngineHint->setObjectName(QStringLiteral("asrBatchEngineHint"));
    asrBatchEngineHint->setWordWrap(true);
    asrBatchEngineHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    asrBatchEngineHint->setStyleSheet(mutedSheet(p));
    form->addRow(QString(), asrBatchEngineHint);

    dashScopeKeyLabel = makeFieldLabel(tr("API Key"), card);
    // A form row takes a single field widget, so the key field and its status share this wrapper.
    // The row's label is a separate widget outside it: hiding or disabling the wrapper does not
    // affect the label.
    asrDashScopeKeyRow = new QWidget(card);
    asrDashScopeKeyRow->setObjectName(QStringLiteral("asrDashScopeKeyRow"));
    auto* keyRow = new QHBoxLayout(asrDashScopeKeyRow);
    keyRow->setContentsMargins(0, 0, 0, 0);
    keyRow->setSpacing(10);
    asrDashScopeKeyEdit = new QLineEdit(asrDashScopeKeyRow);
    asrDashScopeKeyEdit->setObjectName(QStringLiteral("asrDashScopeKeyEdit"));
    asrDashScopeKeyEdit->setEchoMode(QLineEdit::Password);
    asrDashScopeKeyEdit->setToolTip(tr("阿里云百炼的 API Key（") + QString::fromLatin1(kDashScopeKeyPrefix)
        + QLatin1Char(' ') + tr("开头）。与摘要、脚本对齐共用，只保存在本机系统凭据库"));
    asrDashScopeKeyStatus = makeGuideText(QString(), QStringLiteral("asrDashScopeKeyStatus"), asrDashScopeKeyRow);
    // This undoes the wrapping set-up of makeGuideText(). The status sits beside a field with
    // stretch 1, and with an ignored width it could be squeezed to nothing; on one line with a
    // preferred width it keeps the room its text needs and the field takes the rest.
    asrDashScopeKeyStatus->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    asrDashScopeKeyStatus->setWordWrap(false);
    keyRow->addWidget(asrDashScopeKeyEdit, 1);
    keyRow->addWidget(asrDashScopeKeyStatus);
    form->addRow(dashScopeKeyLabel, asrDashScopeKeyRow);
    layout->addLayout(form);

    asrBatchRealtimeFallbackCheck = new QCheckBox(tr("极速版不可用时自动改用实时识别"), card);
    asrBatchRealtimeFallbackCheck->setObjectName(QStringLiteral("asrBatchRealtimeFallbackCheck"));
    asrBatchRealtimeFallbackCheck->setToolTip(tr("账号没有开通极速版商用版时改走实时识别：不需要另外开通，但约 1 倍实时速度（1 小时的视频要识别约 1 "
                                                 "小时），单价也略高。关闭后会直接失败并说明原因"));
    layout->addWidget(asrBatchRealtimeFallbackCheck);
    content->layout()->addWidget(card);
}

void AsrSettingsDialog::buildEngineCard(QWidget* content)
{
    const Palette& p = UiStyle::palette();
    QFrame* card = makeCard(content);
    card->setObjectName(QStringLiteral("asrEngineCard"));
    card->setStyleSheet(cardSheet(QStringLiteral("asrEngineCard"), p));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(10);
    addSectionHeader(card, layout, tr("录制时实时字幕"), tr("可选"), true,
        tr("边录边出字幕，方便确认收音正常。Mock 不上传音频；阿里云 NLS 会上传麦克风音频。精度不如录后识别，做字幕和剪辑请以录后识别为准。"));

    QFormLayout* providerForm = makeForm();
    asrProviderCombo = new QComboBox(card);
    asrProviderCombo->setObjectName(QStringLiteral("asrProviderCombo"));
    // The Mock entry exists in developer mode only, and then it comes first. Index 0 is therefore
    // "mock" in one case and "aliyun" in the other, so the provider has to be identified by item
    // data, not by position. Without developer mode, searching the combo box for "mock" finds
    // nothing and returns -1.
    if (devMode())
        asrProviderCombo->addItem(tr("Mock（本地演示，不上传）"), QStringLiteral("mock"));
    asrProviderCombo->addItem(tr("阿里云 NLS（云端实时）"), QStringLiteral("aliyun"));
    asrProviderCombo->setToolTip(
        devMode() ? tr("选择本地 Mock 演示或阿里云 NLS 云端实时识别") : tr("录制时实时字幕使用阿里云 NLS 云端识别"));
    providerForm->addRow(makeFieldLabel(tr("识别引擎"), card), asrProviderCombo);
    layout->addLayout(providerForm);

    layout->addWidget(buildGuide(card));

    asrAliyunCredentialGroup = new QGroupBox(tr("阿里云 NLS 凭据"), card);
    asrAliyunCredentialGroup->setObjectName(QStringLiteral("asrAliyunCredentialGroup"));
    // This form is installed directly on the group box with margins of its own, so it repeats the
    // alignment, growth and spacing settings of makeForm(). A change there does not reach this
    // form.
    auto* form = new QFormLayout(asrAliyunCredentialGroup);
    form->setContentsMargins(16, 4, 16, 4);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The credential widgets are all children of the group, so disabling the group disables them
    // together, and the :disabled rules of the sheets then grey them out.
    QWidget* group = asrAliyunCredentialGroup;
    form->addRow(makeCaption(tr("AccessKey ID 可回填；Secret 不显示明文，留空表示保持不变。"), group));

    const QString idPrefix = QString::fromLatin1(kAccessKeyIdPrefix);
    asrAccessKeyIdEdit = new QLineEdit(group);
    asrAccessKeyIdEdit->setObjectName(QStringLiteral("asrAccessKeyIdEdit"));
    // A placeholder is not part of text(), so the sample does not count as an entered ID in
    // refreshGuideState().
    asrAccessKeyIdEdit->setPlaceholderText(idPrefix + QStringLiteral("5t..."));
    asrAccessKeyIdEdit->setToolTip(tr("第 4 步：RAM 用户创建 AccessKey 后得到的 AccessKey ID（通常以") + QLatin1Char(' ')
        + idPrefix + QLatin1Char(' ') + tr("开头），用于请求 NLS Token"));
    form->addRow(makeFieldLabel(QStringLiteral("AccessKey ID"), group), asrAccessKeyIdEdit);

    asrAccessKeySecretEdit = new QLineEdit(group);
    asrAccessKeySecretEdit->setObjectName(QStringLiteral("asrAccessKeySecretEdit"));
    asrAccessKeySecretEdit->setEchoMode(QLineEdit::Password);
    asrAccessKeySecretEdit->setToolTip(
        tr("第 4 步：与 AccessKey ID 一起生成，只在创建时显示一次；留空会保留本机已保存的 Secret"));
    form->addRow(makeFieldLabel(QStringLiteral("AccessKey Secret"), group), asrAccessKeySecretEdit);

    asrAppKeyEdit = new QLineEdit(group);
    asrAppKeyEdit->setObjectName(QStringLiteral("asrAppKeyEdit"));
    asrAppKeyEdit->setPlaceholderText(tr("NLS 控制台项目 AppKey"));
    asrAppKeyEdit->setToolTip(tr("第 2 步：智能语音交互控制台 → 项目管理里项目的 AppKey，用于绑定识别项目"));
    form->addRow(makeFieldLabel(QStringLiteral("AppKey"), group), asrAppKeyEdit);

    asrRegionCombo = new QComboBox(group);
    asrRegionCombo->setObjectName(QStringLiteral("asrRegionCombo"));
    // The region id is stored as item data beside its display name. The entries and their order
    // come from the region list, so a region added there appears here without a change to the
    // form.
    for (const QString& id : services::asr::supportedAliyunRegionIds())
        asrRegionCombo->addItem(services::asr::aliyunRegionDisplayName(id), id);
    asrRegionCombo->setToolTip(tr("实时识别服务的接入地域，选离你近的可降低延迟；录制和「测试连接」都用这里选的地域"));
    form->addRow(makeFieldLabel(tr("服务地域"), group), asrRegionCombo);

    asrRegionHint = new FormWrapLabel(group);
    asrRegionHint->setObjectName(QStringLiteral("asrRegionHint"));
    asrRegionHint->setWordWrap(true);
    asrRegionHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    asrRegionHint->setTextFormat(Qt::PlainText);
    asrRegionHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    asrRegionHint->setStyleSheet(mutedSheet(p));
    form->addRow(QString(), asrRegionHint);

    asrTokenEndpointEdit = new QLineEdit(group);
    asrTokenEndpointEdit->setObjectName(QStringLiteral("asrTokenEndpointEdit"));
    asrTokenEndpointEdit->setToolTip(tr("获取 NLS Token 的服务地址。留空 = 按所选地域自动推导：阿里云规定上海、北京、深圳三个地域都用上海（cn-shanghai）签发的 "
                                        "Token，一般无需填写；填了就以填写的为准（代理等场景）"));
    form->addRow(makeFieldLabel(QStringLiteral("Token endpoint"), group), asrTokenEndpointEdit);

    auto* testRow = new QHBoxLayout;
    testRow->setSpacing(10);
    asrTestConnectionButton = new QPushButton(tr("测试连接"), group);
    asrTestConnectionButton->setObjectName(QStringLiteral("asrTestConnectionButton"));
    // Push buttons in a dialog are autoDefault and thus candidates for the Enter key. With that
    // switched off, Enter in a text field does not start a connection test and is left to the
    // button box. The guide's toggle button does the same.
    asrTestConnectionButton->setAutoDefault(false);
    asrTestConnectionButton->setToolTip(tr("用当前 AccessKey 获取 Token，再用 AppKey 连一次阿里云实时识别（不上传音频）"));
    asrTestConnectionStatus = new QLabel(group);
    asrTestConnectionStatus->setObjectName(QStringLiteral("asrTestConnectionStatus"));
    asrTestConnectionStatus->setWordWrap(true);
    // Plain text keeps Qt from guessing the format, so angle brackets in a status message are
    // shown literally instead of being read as markup.
    asrTestConnectionStatus->setTextFormat(Qt::PlainText);
    asrTestConnectionStatus->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(p.muted));
    testRow->addWidget(asrTestConnectionButton);
    testRow->addWidget(asrTestConnectionStatus, 1);
    form->addRow(QString(), testRow);
    layout->addWidget(asrAliyunCredentialGroup);

    auto* privacy = new QFrame(card);
    privacy->setObjectName(QStringLiteral("asrPrivacyCard"));
    privacy->setFrameShape(QFrame::NoFrame);
    auto* privacyLayout = new QVBoxLayout(privacy);
    privacyLayout->setContentsMargins(0, 4, 0, 0);
    privacyLayout->setSpacing(4);
    asrConsentEveryTimeCheck = new QCheckBox(tr("每次录制前确认云端上传（推荐）"), privacy);
    asrConsentEveryTimeCheck->setObjectName(QStringLiteral("asrConsentEveryTimeCheck"));
    asrConsentEveryTimeCheck->setToolTip(tr("开启后，每次使用云端 ASR 前都会确认是否上传麦克风音频"));
    QLabel* privacyCaption = makeCaption(tr("启用云端识别前可再次确认。取消确认只关闭云端字幕，录屏继续。"), privacy);
    privacyCaption->setContentsMargins(26, 0, 0, 0);
    privacyLayout->addWidget(asrConsentEveryTimeCheck);
    privacyLayout->addWidget(privacyCaption);
    layout->addWidget(privacy);
    content->layout()->addWidget(card);
}

// The summary and the toggle button are created without text. refreshGuideState() fills in the
// summary and, through setGuideExpanded(), the button's caption, so the card is complete only
// after that call. The returned frame is a child of parent and still has to be added to a layout.
QFrame* AsrSettingsDialog::buildGuide(QWidget* parent)
{
    const Palette& p = UiStyle::palette();
    asrGuideCard = new QFrame(parent);
    asrGuideCard->setObjectName(QStringLiteral("asrGuideCard"));
    asrGuideCard->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(asrGuideCard);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* title = new QLabel(tr("如何获取阿里云凭据？"), asrGuideCard);
    title->setObjectName(QStringLiteral("asrGuideTitle"));
    asrGuideToggleButton = new QPushButton(asrGuideCard);
    asrGuideToggleButton->setObjectName(QStringLiteral("asrGuideToggleButton"));
    asrGuideToggleButton->setToolTip(tr("展开或收起阿里云凭据申请步骤"));
    asrGuideToggleButton->setCursor(Qt::PointingHandCursor);
    asrGuideToggleButton->setAutoDefault(false);
    header->addWidget(title, 1);
    header->addWidget(asrGuideToggleButton);
    layout->addLayout(header);

    asrGuideSummary = makeCaption(QString(), asrGuideCard);
    asrGuideSummary->setObjectName(QStringLiteral("asrGuideSummary"));
    layout->addWidget(asrGuideSummary);

    asrGuideBody = new QWidget(asrGuideCard);
    asrGuideBody->setObjectName(QStringLiteral("asrGuideBody"));
    auto* body = new QVBoxLayout(asrGuideBody);
    body->setContentsMargins(0, 4, 0, 0);
    body->setSpacing(8);
    const QString steps[] = {
        tr("开通智能语音交互服务：%1。新用户可免费试用 3 个月（试用版有并发限制）；试用到期或额度不够时需升级商用版，按实际用量或资源包计费，以控制台为准。")
            .arg(guideLink(kNlsServiceBuyUrl, tr("打开开通页"))),
        tr("在智能语音交互控制台创建项目，复制项目的 AppKey，填到下方「AppKey」：%1")
            .arg(guideLink(kNlsAppListUrl, tr("打开项目管理"))),
        tr("在 RAM 访问控制创建 RAM 用户（推荐，不要用主账号的 AccessKey），并为它授予系统策略 AliyunNLSFullAccess：%1")
            .arg(guideLink(kRamUsersUrl, tr("打开 RAM 用户列表"))),
        tr("在该 RAM 用户详情里创建 AccessKey，把 AccessKey ID 和 Secret 填到下方（Secret 只在创建时显示一次），然后点「测试连接」：%1")
            .arg(guideLink(kRamUsersUrl, tr("去创建 AccessKey"))),
    };
    int number = 1;
    for (const QString& step : steps) {
        // The step is inserted by the last arg() call on purpose: nothing is substituted after it,
        // so a percent sequence within its link cannot be replaced by a later value. The first
        // step becomes "1." in the primary colour, two non-breaking spaces and then the text.
        body->addWidget(makeGuideText(QStringLiteral("<span style=\"color:%1;\">%2.</span>&nbsp;&nbsp;%3")
                                          .arg(p.primary)
                                          .arg(number++)
                                          .arg(step),
            QStringLiteral("asrGuideStepLabel"), asrGuideBody));
    }
    QLabel* footer = makeGuideText(
        tr("地域：在下方「服务地域」选择实时识别接入点（上海 / 北京 / 深圳，选离你近的）；阿里云规定三个地域都用上海签发的 Token，Token endpoint 一般留空即可。完整说明见 %1 · %2")
            .arg(guideLink(kNlsGettingStartedUrl, tr("官方快速入门")), guideLink(kNlsBillingUrl, tr("计费说明"))),
        QStringLiteral("asrGuideFooter"), asrGuideBody);
    // This mutes the plain words only. The links keep the primary colour, which guideLink() wrote
    // into each of them as an inline style.
    footer->setStyleSheet(mutedSheet(p));
    body->addWidget(footer);
    layout->addWidget(asrGuideBody);
    return asrGuideCard;
}

// Credentials count as configured when a secret is stored and both the AccessKey ID and the AppKey
// fields hold more than blanks; an AppKey of two spaces counts as missing. The secret is judged by
// its flag because its field may be empty although a value is stored. Each call also sets the
// guide open or closed again, so it overrides what the user chose with the toggle button.
void AsrSettingsDialog::refreshGuideState()
{
    credentialsConfigured = secretStored && !asrAccessKeyIdEdit->text().trimmed().isEmpty()
        && !asrAppKeyEdit->text().trimmed().isEmpty();
    asrGuideSummary->setText(credentialsConfigured
            ? tr("凭据已配置。需要换账号或重新申请时，可展开查看步骤。")
            : tr("还没有阿里云账号或凭据？按下面 4 步申请，拿到的值填进下方对应输入框。"));
    // The style is derived from credentialsConfigured, so that flag must be updated before this
    // call.
    applyGuideCardStyle();
    setGuideExpanded(!credentialsConfigured);
}

void AsrSettingsDialog::applyGuideCardStyle()
{
    const Palette& p = UiStyle::palette();
    asrGuideCard->setStyleSheet(QStringLiteral("QFrame#asrGuideCard { background:%1; border:none; border-radius:%2px; }")
                                    .arg(credentialsConfigured ? p.surface2 : p.selectedFill)
                                    .arg(8));
}

// Body and button caption change together here, which is why toggleGuide() and refreshGuideState()
// go through this method. The method is public, so the guard turns a call made before the guide is
// built into a no-op.
void AsrSettingsDialog::setGuideExpanded(bool expanded)
{
    if (!asrGuideBody || !asrGuideToggleButton)
        return;
    asrGuideBody->setVisible(expanded);
    asrGuideToggleButton->setText(expanded ? tr("收起") : tr("展开步骤"));
}

void AsrSettingsDialog::toggleGuide()
{
    if (!asrGuideBody || !asrGuideToggleButton)
        return;
    // isHidden() reports whether the body itself was hidden, even while the dialog is not on
    // screen. isVisible() would be false for every child of a dialog not yet shown, and an open
    // guide would be taken for a closed one.
    setGuideExpanded(asrGuideBody->isHidden());
}

bool AsrSettingsDialog::isGuideExpanded() const
{
    return asrGuideBody && !asrGuideBody->isHidden();
}

// accept(), reject(), Escape and the window's close button all end here, so the cleanup covers
// each way of closing. The probe pointer is a QPointer and turns null when the probe is deleted,
// so the check also holds for one that is already gone.
void AsrSettingsDialog::done(int result)
{
    if (probe)
        probe->cancel();
    // A closed dialog shows nothing new: later keyring answers and writes are not its own.
    disconnect(&services::security::SecretCache::instance(), nullptr, this, nullptr);
    savingCredentials = false; // a Save still writing stops after the write in progress
    // The base call comes last because it hides the dialog and emits finished(); whoever reacts to
    // that finds the probe cancelled and the saving flag cleared.
    QDialog::done(result);
}

} // namespace orvanta
