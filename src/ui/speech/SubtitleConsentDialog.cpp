/*
 * Builds a consent dialog in a live or a batch variant, chosen by the constructor and fixed
 * afterwards. Both constructors set the window title and then run setupUi once, which lays out the
 * heading, the notices, the variant's extra controls and the buttons. In a DashScope batch a
 * picked file goes from chooseReferenceFile to setReferenceFile, is read on the thread pool, and
 * comes back to update the stored path, text and row. m_referenceReads decides which read may
 * change that state. The caller then asks dontAskAgain or referenceText.
 */
#include "ui/speech/SubtitleConsentDialog.h"

#include "fs/PoolJob.h"
#include "speech/AliyunRegions.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/UiStyle.h"
#include "ui/speech/ReferenceDocument.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace orvanta
{
namespace
{

// Used only in the texts shown here: nothing in this dialog cuts the document, so referenceText()
// may be longer than this.
constexpr int kReferenceCharsSent = 3000;

// Fixes the locale so that amounts do not depend on the system settings: two decimals with digit
// grouping, so 1234.5 becomes 1,234.50.
QString money(double yuan)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(yuan, 'f', 2);
}

// Shared by both variants, so the notice about subtitle text going to DashScope cannot drift apart
// between them.
QString aiText()
{
    return SubtitleConsentDialog::tr("录后 AI 摘要 / 章节选用“云端通义（DashScope）”时，以及启用脚本对齐时，字幕文本会发送到阿里云 "
                                     "DashScope 大模型服务处理；选本地方式时不上传。");
}

// Appends one titled notice to the card and returns its body label, so that a caller can name that
// label, as the cost item does. Qt parenting owns the widgets: the labels belong to the item frame
// and the frame to `parent`.
QLabel* addConsentItem(QVBoxLayout* card, QWidget* parent, const QString& title, const QString& body)
{
    auto* item = new QFrame(parent);
    item->setObjectName(QStringLiteral("consentItem"));
    // The Maximum policy stops an item from growing past its size hint when the card has height to
    // spare.
    item->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(item);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    auto* titleLabel = new QLabel(title, item);
    titleLabel->setProperty("role", QStringLiteral("itemTitle"));
    auto* bodyLabel = new QLabel(body, item);
    bodyLabel->setProperty("role", QStringLiteral("itemBody"));
    bodyLabel->setWordWrap(true);
    // Ignoring the width hint lets a long paragraph wrap to the column instead of asking for a
    // wider one.
    bodyLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(titleLabel);
    layout->addWidget(bodyLabel);
    card->addWidget(item);
    return bodyLabel;
}

// Adds one caption-over-value tile with the same stretch as its neighbours. The object name goes
// on the value label, not on the frame, so that style rules and findChild reach the value itself.
void addStatTile(QHBoxLayout* row, QWidget* parent, const QString& caption, const QString& value,
    const QString& objectName)
{
    auto* tile = new QFrame(parent);
    tile->setProperty("role", QStringLiteral("statTile"));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    auto* captionLabel = new QLabel(caption, tile);
    captionLabel->setProperty("role", QStringLiteral("statCaption"));
    auto* valueLabel = new QLabel(value, tile);
    valueLabel->setProperty("role", QStringLiteral("statValue"));
    valueLabel->setObjectName(objectName);
    layout->addWidget(captionLabel);
    layout->addWidget(valueLabel);
    row->addWidget(tile, 1);
}

} // namespace

// m_info keeps its defaults here, since setupUi reads it only on the batch paths. The window title
// must be set before setupUi, which copies it into the heading.
SubtitleConsentDialog::SubtitleConsentDialog(QWidget* parent, const QString& regionId)
    : QDialog(parent)
    , m_mode(Live)
{
    setObjectName(QStringLiteral("subtitleConsentDialog"));
    setWindowTitle(tr("云端语音识别"));
    setMinimumSize(620, 420);
    resize(760, 520);
    setupUi(services::asr::aliyunRegionDisplayName(regionId));
}

SubtitleConsentDialog::SubtitleConsentDialog(QWidget* parent, const QString& regionId, const BatchConsentInfo& info)
    : QDialog(parent)
    , m_mode(Batch)
    , m_info(info)
{
    setObjectName(QStringLiteral("subtitleConsentDialog"));
    setWindowTitle(tr("录后识别字幕"));
    setMinimumSize(620, 460);
    // The extra 100 pixels of height make room for the reference row, which setupUi adds for the
    // DashScope engine alone.
    resize(760, info.dashScopeEngine ? 760 : 660);
    setupUi(services::asr::aliyunRegionDisplayName(regionId));
}

SubtitleConsentDialog::~SubtitleConsentDialog() = default;

bool SubtitleConsentDialog::dontAskAgain() const
{
    // The check box exists only in the live variant, so a batch dialog answers false.
    return m_dontAskAgain && m_dontAskAgain->isChecked();
}

// Rounds to seconds before choosing the form, so the unit follows the rounded value: 59,500 ms
// becomes 60 s and reads 1 分 0 秒. From one hour on, leftover seconds are dropped: 3,725,000 ms is
// 3725 s and reads 1 小时 2 分. Zero and negative input read 0 秒.
QString SubtitleConsentDialog::formatDurationText(qint64 ms)
{
    if (ms <= 0)
        return tr("%1 秒").arg(0);
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return tr("%1 小时 %2 分").arg(s / 3600).arg((s % 3600) / 60);
    if (s < 60)
        return tr("%1 秒").arg(s);
    return tr("%1 分 %2 秒").arg(s / 60).arg(s % 60);
}

// Relies on m_mode and m_info being set by the constructor. Widgets appear in the order they are
// added to the main layout, and only the scroll area gets a stretch factor there, so the
// statistics, the extra row and the buttons stay in view while the notices scroll.
void SubtitleConsentDialog::setupUi(const QString& regionName)
{
    UiStyle::bindStyleSheet(this, [this] { return styleSheetText(); });
    const bool batch = m_mode == Batch;

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(18, 18, 18, 18);
    main->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("consentTitle"));
    auto* badge = new QLabel(tr("需要确认"), this);
    badge->setObjectName(QStringLiteral("consentBadge"));
    header->addWidget(title, 1);
    header->addWidget(badge, 0, Qt::AlignTop);
    main->addLayout(header, 0);

    auto* subtitle = new QLabel(batch ? tr("将把 %n 条录制的音频上传到阿里云识别成字幕。每一批开始前都会请你确认。", nullptr,
                                            m_info.recordingCount)
                                      : tr("阿里云 NLS 会上传麦克风音频用于实时转写。请先确认以下信息。"),
        this);
    subtitle->setObjectName(QStringLiteral("consentSubtitle"));
    subtitle->setWordWrap(true);
    // A newly built QSizePolicy has no height-for-width flag, so it is set here to let the layout
    // give the wrapped text the height its width needs. The ignored width hint keeps a long
    // sentence from pushing the dialog wider.
    QSizePolicy subtitlePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitlePolicy.setHeightForWidth(true);
    subtitle->setSizePolicy(subtitlePolicy);
    main->addWidget(subtitle);

    if (batch)
        addBatchStats(main, regionName);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("consentScrollArea"));
    // The content follows the viewport's width, which together with the disabled horizontal bar
    // makes the body texts wrap rather than run off sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border:0; background:transparent; }"));
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("consentScrollContent"));
    // Selecting by object name confines the transparent background to this widget; a bare rule
    // would also reach the card and the labels inside it.
    content->setStyleSheet(QStringLiteral("QWidget#consentScrollContent { background: transparent; }"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    auto* card = new QFrame(content);
    card->setObjectName(QStringLiteral("consentCard"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->setSpacing(12);
    contentLayout->addWidget(card);
    // The stretch takes the spare height, keeping the card at the top.
    contentLayout->addStretch(1);
    scroll->setWidget(content);

    if (!batch) {
        addConsentItem(cardLayout, card, tr("上传内容"), tr("仅上传麦克风音频到阿里云 NLS，不上传屏幕画面或录制文件。"));
        addConsentItem(cardLayout, card, tr("发往地域"),
            tr("音频发往阿里云智能语音交互 %1 地域的实时识别服务（可在“ASR 设置”中更改）。").arg(regionName));
        addConsentItem(cardLayout, card, tr("传输与费用"), tr("音频通过加密 WebSocket 传输，费用以阿里云实际账单为准。"));
        addConsentItem(
            cardLayout, card, tr("本地存储"), tr("转写得到的字幕仅写入本地数据库，用于后续字幕审核和 AI 内容处理。"));
        addConsentItem(cardLayout, card, tr("字幕文本与 AI 处理"), aiText());
        addConsentItem(
            cardLayout, card, tr("取消后的行为"), tr("取消不会中断录屏，本次将降级为纯本地录制，不启动云端实时字幕。"));
    } else {
        const BatchConsentInfo& info = m_info;
        // tr fills %n from the count first, then arg fills %1 with the duration: 2 recordings of
        // 90,000 ms in total read 2 条 and 1 分 30 秒.
        QString scope = tr("将识别 %n 条录制，总时长 %1。", nullptr, info.recordingCount)
                            .arg(formatDurationText(info.totalDurationMs));
        if (info.skippedCount > 0)
            scope += tr("另有 %n 条不会上传：%1。", nullptr, info.skippedCount).arg(info.skippedSummary);
        addConsentItem(cardLayout, card, tr("识别范围"), scope);

        // The engine decides the destination named here, and the sentence about temporary storage
        // belongs to the DashScope text alone. The additions below are appended to whichever text
        // was chosen.
        QString upload = info.dashScopeEngine
            ? tr("从这些视频中抽出音轨（16kHz 单声道），只把音频上传到%1，不上传画面或视频文件。音频先存进百炼的临时存储，48 "
                 "小时后自动删除。")
                  .arg(info.engineDisplayName.isEmpty() ? tr("阿里云百炼") : info.engineDisplayName)
            : tr("从这些视频中抽出音轨（16kHz 单声道），只把音频上传到阿里云「录音文件识别极速版」，不上传画面或视频文件。");
        if (info.realtimeFallback)
            upload += tr("改用实时识别时同样只上传音频，经加密 WebSocket 发往阿里云实时识别服务。");
        if (info.dashScopeEngine)
            upload += tr("选了参考文档时，文档正文（最多前 %1 字）也会一并发送，用来纠正专有名词。").arg(kReferenceCharsSent);
        addConsentItem(cardLayout, card, tr("上传内容"), upload);

        QString region = info.dashScopeEngine
            ? tr("音频发往阿里云百炼 %1 地域。").arg(regionName)
            : tr("音频发往阿里云智能语音交互 %1 地域（可在“ASR 设置”中更改）。").arg(regionName);
        // The same flag also sets the warning colour of the region tile in addBatchStats, so the
        // notice and the tile agree.
        if (!info.regionVerified)
            region += tr("该地域的极速版服务地址尚未实测；如果识别失败，请在“ASR 设置”中改回华东2（上海）。");
        addConsentItem(cardLayout, card, tr("发往地域"), region);

        // There are three cost texts. DashScope gets the estimate and its hourly rate; otherwise a
        // second line tells either what the realtime fallback may take and cost, or that without
        // it recognition simply fails.
        QString cost;
        if (info.dashScopeEngine) {
            cost = tr("约 ¥%1：按 %2 元/小时 × "
                      "总时长估算，以阿里云实际账单为准。百炼新开通有一次性的免费额度，用完后按量计费，额度以百炼控制台为准。")
                       .arg(money(info.estimatedCostYuan), money(info.ratePerHourYuan));
        } else {
            cost = tr("约 ¥%1：按 %2 元/小时 × 总时长估算，偏保守，以阿里云实际账单为准。极速版需要在阿里云单独开通商用版，没有免费试用额度。")
                       .arg(money(info.estimatedCostYuan), money(info.ratePerHourYuan))
                + QLatin1Char('\n');
            if (info.realtimeFallback) {
                // qMax keeps the stated ceiling from falling below the estimate: with maxCostYuan
                // left at 0 and an estimate of 3.30, the text says 3.30.
                cost += tr("如未开通极速版，将自动改用实时识别（约 1 倍实时速度、%1 元/小时）：这些录制约需 %2 "
                           "才能识别完。无论走哪条通道，本批费用最高约 ¥%3。")
                            .arg(money(info.realtimeRatePerHourYuan), formatDurationText(info.realtimeDurationMs),
                                money(qMax(info.maxCostYuan, info.estimatedCostYuan)));
            } else {
                cost += tr("设置里「极速版不可用时自动改用实时识别」已关闭：未开通极速版时识别会直接失败，不会改走实时识别，也不会产生实时识别的费用。");
            }
        }
        // The name goes on the returned body label; the frame around it must keep the shared name
        // consentItem, which its style rule matches.
        addConsentItem(cardLayout, card, tr("预计费用"), cost)->setObjectName(QStringLiteral("consentCostBody"));

        if (info.replacesExisting) {
            addConsentItem(cardLayout, card, tr("替换现有字幕"),
                tr("识别成功后会用新结果替换这条录制现有的字幕，原来手动改过的字幕会丢失；识别失败则保留原字幕不动。"));
        }
        addConsentItem(cardLayout, card, tr("本地存储"), tr("识别得到的字幕写入本地数据库，并按设置自动导出 .srt。"));
        addConsentItem(cardLayout, card, tr("字幕文本与 AI 处理"), aiText());
        addConsentItem(cardLayout, card, tr("取消后的行为"), tr("取消不会上传任何音频，也不会改动现有字幕。"));
    }
    main->addWidget(scroll, 1);

    // A batch on the other engine gets neither control. The pointers of the controls not created
    // stay null, which dontAskAgain and refreshReferenceRow test for.
    if (!batch) {
        m_dontAskAgain = new QCheckBox(tr("以后不再每次确认（可在“ASR 设置”中重新开启）"), this);
        m_dontAskAgain->setObjectName(QStringLiteral("consentDontAskAgainCheck"));
        main->addWidget(m_dontAskAgain);
    } else if (m_info.dashScopeEngine) {
        addReferenceRow(main);
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("consentButtonBox"));
    auto* cancel = buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("consentCancelButton"));
    auto* accept = buttons->addButton(batch ? tr("同意并开始识别") : tr("同意并开始"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("consentAcceptButton"));
    // Kept so that setReferenceFile can block consent while a document is still being read.
    m_acceptButton = accept;
    accept->setProperty("primary", QStringLiteral("true"));
    UiStyle::bindStyleSheet(accept, [] { return UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Dialog); });
    // Without auto-default this button does not become the default on gaining focus, so Enter
    // still goes to cancel.
    accept->setAutoDefault(false);
    cancel->setMinimumWidth(82);
    accept->setMinimumWidth(118);
    // An explicit default also keeps QDialogButtonBox from promoting its first accept-role button
    // when it is shown.
    cancel->setDefault(true);
    cancel->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    main->addWidget(buttons);
}

void SubtitleConsentDialog::addBatchStats(QVBoxLayout* layout, const QString& regionName)
{
    auto* stats = new QFrame(this);
    stats->setObjectName(QStringLiteral("consentBatchStats"));
    auto* row = new QHBoxLayout(stats);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QString cost = QStringLiteral("¥%1").arg(money(m_info.estimatedCostYuan));
    // The range appears only when the fallback can cost more: an estimate of 3.30 with a maximum
    // of 4.95 reads ¥3.30 ~ ¥4.95, while an equal or lower maximum leaves the estimate alone.
    if (m_info.realtimeFallback && m_info.maxCostYuan > m_info.estimatedCostYuan)
        cost += QStringLiteral(" ~ ¥%1").arg(money(m_info.maxCostYuan));
    addStatTile(row, stats, tr("条数"), tr("%n 条", nullptr, m_info.recordingCount), QStringLiteral("consentStatCount"));
    addStatTile(
        row, stats, tr("总时长"), formatDurationText(m_info.totalDurationMs), QStringLiteral("consentStatDuration"));
    addStatTile(row, stats, tr("预计费用"), cost, QStringLiteral("consentStatCost"));
    addStatTile(row, stats, tr("上传地域"), regionName, QStringLiteral("consentStatRegion"));
    // addStatTile returns nothing, so the value label is found again by its object name. The
    // property is stored as text to match the [verified="false"] selector in styleSheetText.
    if (auto* region = stats->findChild<QLabel*>(QStringLiteral("consentStatRegion")))
        region->setProperty("verified", m_info.regionVerified ? QStringLiteral("true") : QStringLiteral("false"));
    layout->addWidget(stats);
}

void SubtitleConsentDialog::addReferenceRow(QVBoxLayout* layout)
{
    auto* row = new QFrame(this);
    row->setObjectName(QStringLiteral("consentReferenceRow"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 12, 12, 12);
    rowLayout->setSpacing(12);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* title = new QLabel(tr("参考文档（可选）"), row);
    title->setObjectName(QStringLiteral("consentReferenceTitle"));
    // One arg call replaces both %1 markers, so the limit is stated twice from the same constant.
    auto* hint = new QLabel(
        tr("选这次课程的讲稿或术语表（.md / .txt），识别时用来纠正产品名、英文术语等专有名词。超过 %1 字只用前 %1 字。")
            .arg(kReferenceCharsSent),
        row);
    hint->setObjectName(QStringLiteral("consentReferenceHint"));
    hint->setWordWrap(true);
    QSizePolicy hintPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hintPolicy.setHeightForWidth(true);
    hint->setSizePolicy(hintPolicy);
    m_referenceFileLabel = new QLabel(row);
    m_referenceFileLabel->setObjectName(QStringLiteral("consentReferenceFile"));
    m_referenceFileLabel->setWordWrap(true);
    // File names and error messages land in this label; plain text shows markup in them literally
    // instead of interpreting it.
    m_referenceFileLabel->setTextFormat(Qt::PlainText);
    text->addWidget(title);
    text->addWidget(hint);
    text->addWidget(m_referenceFileLabel);
    rowLayout->addLayout(text, 1);

    auto* choose = new QPushButton(tr("选择文件…"), row);
    choose->setObjectName(QStringLiteral("consentReferenceButton"));
    choose->setToolTip(tr("选择讲稿或术语表，正文会随音频一起发给百炼"));
    // Keeps Enter from opening the file dialog while this button has focus.
    choose->setAutoDefault(false);
    m_referenceClearButton = new QPushButton(tr("移除"), row);
    m_referenceClearButton->setObjectName(QStringLiteral("consentReferenceClearButton"));
    m_referenceClearButton->setToolTip(tr("不使用参考文档"));
    m_referenceClearButton->setAutoDefault(false);
    rowLayout->addWidget(choose, 0, Qt::AlignVCenter);
    rowLayout->addWidget(m_referenceClearButton, 0, Qt::AlignVCenter);
    connect(choose, &QPushButton::clicked, this, &SubtitleConsentDialog::chooseReferenceFile);
    connect(m_referenceClearButton, &QPushButton::clicked, this, &SubtitleConsentDialog::clearReference);
    layout->addWidget(row);
    // Comes last because it uses both the file label and the remove button. With no error and no
    // text yet, the row starts as unselected and the remove button is disabled.
    refreshReferenceRow(QString());
}

// Starts in the folder of the last accepted document, or passes an empty start folder when there
// is none. An empty answer leaves the current choice alone; any other path goes on to
// setReferenceFile.
void SubtitleConsentDialog::chooseReferenceFile()
{
    const QString start = m_referencePath.isEmpty() ? QString() : QFileInfo(m_referencePath).absolutePath();
    // Asked without waiting; the answer comes only while this dialog is there and shown.
    openFileDialog(this, FileDialogKind::OpenFile, tr("选择参考文档"), start,
                   tr("讲稿 / 术语表 (*.md *.markdown *.txt);;所有文件 (*)"), [this](const QString& path) {
                       if (!path.isEmpty())
                           setReferenceFile(path);
                   });
}

// Also works in a dialog without the reference row: the label is tested here and in
// refreshReferenceRow, while m_acceptButton needs no test because setupUi creates it in both
// variants.
void SubtitleConsentDialog::setReferenceFile(const QString& path, std::function<void(bool accepted)> done)
{
    // Numbers this read so that a late result can be recognised. After two quick picks, read 1
    // finds m_referenceReads at 2 and is dropped without calling its `done`.
    const int read = ++m_referenceReads;
    m_acceptButton->setEnabled(false);
    if (m_referenceFileLabel)
        m_referenceFileLabel->setText(tr("正在读取「%1」…").arg(QFileInfo(path).fileName()));
    // The outer function runs on the pool and works only with captured values, not with members.
    // The function it returns applies the result on the GUI thread, where members and widgets may
    // be touched.
    fs::runOnPool(this, [this, read, path, done = std::move(done)]() -> std::function<void()> {
        auto document = std::make_shared<ReferenceDocument>(readReferenceDocument(path));
        return [this, read, path, done, document] {
            // This test must come before the button is enabled: a stale result would otherwise
            // allow consent while the newest document is still being read.
            if (read != m_referenceReads)
                return;
            m_acceptButton->setEnabled(true);
            // Path and text change together and only on success, so after a refusal they still
            // describe the earlier document although the row shows the error.
            if (document->ok) {
                m_referencePath = path;
                m_referenceText = document->text;
            }
            refreshReferenceRow(document->error);
            if (done)
                done(document->ok);
        };
    });
}

// Path and text are emptied together, so the row never names a file whose text is gone; the
// refresh also replaces an error left by a failed pick.
void SubtitleConsentDialog::clearReference()
{
    m_referencePath.clear();
    m_referenceText.clear();
    refreshReferenceRow(QString());
}

// An error takes precedence over the accepted document, and that over the unselected text. The
// length shown is QString::size(), which counts UTF-16 units, so a character outside the basic
// plane counts as two.
void SubtitleConsentDialog::refreshReferenceRow(const QString& error)
{
    if (!m_referenceFileLabel)
        return;
    if (!error.isEmpty())
        m_referenceFileLabel->setText(error);
    else if (!m_referenceText.isEmpty())
        m_referenceFileLabel->setText(
            tr("已选：%1（%2 字）").arg(QFileInfo(m_referencePath).fileName()).arg(m_referenceText.size()));
    else
        m_referenceFileLabel->setText(tr("未选择，按普通方式识别"));
    m_referenceFileLabel->setProperty("state", error.isEmpty() ? QStringLiteral("normal") : QStringLiteral("error"));
    // Qt does not re-evaluate property selectors when a property changes, so the label is
    // unpolished and polished again to gain or lose the error colour.
    m_referenceFileLabel->style()->unpolish(m_referenceFileLabel);
    m_referenceFileLabel->style()->polish(m_referenceFileLabel);
    // Follows the stored text, not the message, so after a failed replacement the earlier document
    // can still be removed.
    m_referenceClearButton->setEnabled(!m_referenceText.isEmpty());
}

// The selectors depend on the object names and on the role, verified and state properties set
// elsewhere in this class and its helpers, so a rename must be made in both places.
QString SubtitleConsentDialog::styleSheetText() const
{
    const Palette& p = UiStyle::palette();
    QString dialog = QStringLiteral(
        "QDialog#subtitleConsentDialog { background:%canvas%; color:%ink%; }"
        "QLabel { color:%ink%; }"
        "QLabel#consentTitle { font-size:20px; font-weight:700; color:%ink%; }"
        "QLabel#consentSubtitle { color:%muted%; line-height:145%; }"
        "QLabel#consentBadge { background:%warningSoft%; color:%warning%; border:1px solid %warning%; border-radius:6px;"
        " padding:5px 9px; font-weight:400; }"
        "QFrame#consentCard { background:%surface%; border:1px solid %border%; border-radius:8px; }"
        "QFrame#consentItem { background:%canvas%; border:1px solid %border%; border-radius:8px; }"
        "QLabel[role=\"itemTitle\"] { font-weight:400; color:%ink%; }"
        "QLabel[role=\"itemBody\"] { color:%muted%; line-height:135%; }"
        "QPushButton { background:%surface2%; color:%ink%; border:1px solid %border%; border-radius:6px; padding:7px 14px; }"
        "QPushButton:hover { background:%surface%; border-color:%borderStrong%; }"
        "QPushButton:disabled { background:%surface2%; color:%faint%; border-color:%border%; }"
        "QCheckBox { color:%muted%; spacing:8px; }");
    QString stats = QStringLiteral(
        "QFrame#consentBatchStats { background:transparent; }"
        "QFrame[role=\"statTile\"] { background:%surface%; border:1px solid %border%; border-radius:8px; }"
        "QLabel[role=\"statCaption\"] { color:%muted%; font-size:12px; }"
        "QLabel[role=\"statValue\"] { color:%ink%; font-size:16px; font-weight:700; }"
        "QLabel#consentStatRegion[verified=\"false\"] { color:%warning%; }");
    QString reference = QStringLiteral(
        "QFrame#consentReferenceRow { background:%surface%; border:1px solid %border%; border-radius:8px; }"
        "QLabel#consentReferenceTitle { color:%ink%; }"
        "QLabel#consentReferenceHint { color:%muted%; }"
        "QLabel#consentReferenceFile { color:%ink%; }"
        "QLabel#consentReferenceFile[state=\"error\"] { color:%danger%; }");
    QString sheet = dialog + stats + reference;
    // Runs on the joined sheet, so the %name% colour placeholders of all three parts are filled
    // from the same palette.
    replacePaletteTokens(sheet, p, p.primary, p.hoverBg);
    return sheet;
}

} // namespace orvanta
