/*
 * Shows one batch of subtitle recognition as a header, a scrolling column of rows and a footer,
 * and turns the user's clicks into signals instead of doing the work itself. Control runs from
 * startBatch, which empties the panel and adds one row per distinct id, through updateItem for
 * each new status, to setFinished, which applies the last statuses and ends the running state. An
 * incoming status goes through setStatus, which keeps the shared tally in step, and then
 * refreshRow and refreshSummary redraw the row and the header. The running flag gates the retry
 * buttons, the cancel button and the question asked before closing.
 */
#include "ui/speech/BatchAsrProgressPanel.h"

#include "ui/kit/UiStyle.h"
#include "ui/speech/BatchAsrRowColumn.h"
#include "ui/speech/SubtitleConsentDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace orvanta
{

using services::asr::BatchAsrItemStatus;
using services::asr::BatchAsrStage;
using services::asr::BatchAsrSummary;

namespace
{

enum class Tone { Neutral, Info, Success, Danger };

// One row's whole progress in the tally's units.
constexpr qint64 kProgressUnits = qint64(1) << 40;

// The stages in which work is under way share one tone, so going from extracting to recognizing
// changes the pill's text but needs no restyling. Whatever reaches the default, such as a queued,
// skipped or cancelled row, stays neutral.
Tone toneOf(BatchAsrStage stage)
{
    switch (stage) {
    case BatchAsrStage::Preflight:
    case BatchAsrStage::Extracting:
    case BatchAsrStage::Recognizing:
    case BatchAsrStage::Writing:
        return Tone::Info;
    case BatchAsrStage::Done:
        return Tone::Success;
    case BatchAsrStage::Failed:
        return Tone::Danger;
    default:
        return Tone::Neutral;
    }
}

// The value of a pill's "tone" property, which the panel's sheet selects its colours by.
QString toneName(Tone tone)
{
    switch (tone) {
    case Tone::Info:
        return QStringLiteral("info");
    case Tone::Success:
        return QStringLiteral("success");
    case Tone::Danger:
        return QStringLiteral("danger");
    default:
        return QStringLiteral("neutral");
    }
}

// Styles `widget` again after a property its sheet selects by has changed: only its own rules
// are matched anew, nothing is parsed. A widget not polished yet is styled when it first is.
void restyle(QWidget* widget)
{
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

// The selectors go by object name and by the "tone" and "failed" properties, so a name or property
// changed in setupUi, addRow or refreshRow must be changed here too, or the widget silently loses
// its look.
QString panelStyleSheet()
{
    const Palette& p = UiStyle::palette();
    QString sheet = QStringLiteral(
        "QDialog#batchAsrProgressPanel { background:{surface}; }"
        "QWidget#batchAsrHeader { background:{surface}; border:none; }"
        "QWidget#batchAsrBody, QWidget#batchAsrRows, QWidget#batchAsrFooter { background:transparent; }"
        "QScrollArea#batchAsrRowsScroll { background:transparent; border:none; }"
        "QLabel#batchAsrTitle { color:{ink}; font-size:{fs-lg}px; font-weight:700; }"
        "QLabel#batchAsrSummary { color:{muted}; font-size:{fs-sm}px; }"
        "QLabel#batchAsrPercent, QLabel#batchAsrFooterHint { color:{faint}; font-size:{fs-xs}px; }"
        "QProgressBar#batchAsrProgressBar { background:{surface2}; border:none; border-radius:{bar-r}px; }"
        "QProgressBar#batchAsrProgressBar::chunk { border-radius:{bar-r}px; background:qlineargradient(x1:0, y1:0, "
        "x2:1, y2:0, stop:0 {primary}, stop:1 {primaryStrong}); }"
        "QFrame#batchAsrRow { background:{canvas}; border:1px solid {border}; border-radius:{r-md}px; }"
        "QLabel#batchAsrRowTitle { color:{ink}; font-size:{fs-base}px; background:transparent; }"
        // The stage pill in its four tones and the row's message, chosen by the labels' properties:
        // a row whose stage changes is restyled, never given a sheet of its own.
        "QLabel#batchAsrRowStage { background:{surface2}; color:{muted}; border-radius:{r-sm}px; padding-top:2px;"
        " padding-bottom:2px; padding-left:8px; padding-right:8px; font-size:{fs-xs}px; }"
        "QLabel#batchAsrRowStage[tone=\"info\"] { background:{infoSoft}; color:{info}; }"
        "QLabel#batchAsrRowStage[tone=\"success\"] { background:{successSoft}; color:{success}; }"
        "QLabel#batchAsrRowStage[tone=\"danger\"] { background:{dangerSoft}; color:{danger}; }"
        "QLabel#batchAsrRowMessage { color:{muted}; font-size:{fs-sm}px; background:transparent; }"
        "QLabel#batchAsrRowMessage[failed=\"true\"] { color:{danger}; }"
        "QPushButton#batchAsrRowRetryButton, QPushButton#batchAsrRowRegenerateButton, QPushButton#batchAsrCloseButton {"
        " background:{surface}; color:{muted}; border:1px solid {border}; border-radius:{r-sm}px; padding:4px 10px;"
        " font-size:{fs-sm}px; }"
        "QPushButton#batchAsrRowRetryButton:hover, QPushButton#batchAsrRowRegenerateButton:hover,"
        " QPushButton#batchAsrCloseButton:hover { background:{hover}; color:{ink}; border-color:{borderStrong}; }"
        "QPushButton#batchAsrCancelAllButton { background:{dangerSoft}; color:{danger}; border:1px solid {dangerSoft};"
        " border-radius:{r-sm}px; padding:4px 10px; font-size:{fs-sm}px; }"
        "QPushButton#batchAsrCancelAllButton:hover { border-color:{danger}; }"
        "QPushButton#batchAsrCancelAllButton:disabled { background:{surface2}; color:{faint}; border-color:{surface2}; }");
    // Each key carries both braces, so {surface} cannot match inside {surface2} and the order of
    // the entries does not matter. A placeholder used in the sheet but not listed here would stay
    // in it as literal text.
    const std::pair<const char*, QString> values[] = {
        { "{surface}", p.surface },
        { "{surface2}", p.surface2 },
        { "{canvas}", p.canvas },
        { "{border}", p.border },
        { "{borderStrong}", p.borderStrong },
        { "{ink}", p.ink },
        { "{muted}", p.muted },
        { "{faint}", p.faint },
        { "{primary}", p.primary },
        { "{primaryStrong}", p.primaryStrong },
        { "{danger}", p.danger },
        { "{dangerSoft}", p.dangerSoft },
        { "{info}", p.info },
        { "{infoSoft}", p.infoSoft },
        { "{success}", p.success },
        { "{successSoft}", p.successSoft },
        { "{hover}", p.hoverBg },
        { "{r-sm}", QStringLiteral("6") },
        { "{r-md}", QStringLiteral("8") },
        { "{fs-xs}", QStringLiteral("11") },
        { "{fs-sm}", QStringLiteral("12") },
        { "{fs-base}", QStringLiteral("13") },
        { "{fs-lg}", QStringLiteral("16") },
        { "{bar-r}", QStringLiteral("4") },
    };
    for (const auto& [placeholder, value] : values)
        sheet.replace(QLatin1String(placeholder), value);
    return sheet;
}

} // namespace

BatchAsrProgressPanel::BatchAsrProgressPanel(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("batchAsrProgressPanel"));
    setWindowTitle(tr("识别字幕"));
    setModal(false);
    setWindowModality(Qt::NonModal);
    resize(640, 520);
    setMinimumSize(520, 360);
    // The default close question. It only answers yes or no; confirmClose emits the cancel signal,
    // so a guard set through setCloseGuard need not do so.
    m_closeGuard = [this] {
        QMessageBox box(this);
        box.setObjectName(QStringLiteral("batchAsrCloseConfirm"));
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(tr("取消识别"));
        box.setText(tr("还有录制正在识别或排队。关闭面板会取消剩余的识别，已完成的字幕会保留。"));
        box.setStandardButtons(QMessageBox::NoButton);
        QPushButton* cancelRest = box.addButton(tr("取消剩余识别"), QMessageBox::AcceptRole);
        cancelRest->setObjectName(QStringLiteral("batchAsrCloseConfirmCancelButton"));
        QPushButton* keepGoing = box.addButton(tr("继续识别"), QMessageBox::RejectRole);
        keepGoing->setObjectName(QStringLiteral("batchAsrCloseConfirmContinueButton"));
        // Both Enter on the untouched box and Escape lead to the button that keeps the batch
        // going, so the guard returns true only when the other button was picked.
        box.setDefaultButton(keepGoing);
        box.setEscapeButton(keepGoing);
        // Blocks input to this panel only. The exec below still runs an event loop, so statuses
        // can arrive and rows can change while the question is open.
        box.setWindowModality(Qt::WindowModal);
        // May wait: the user's own click on the panel's close asks and needs the answer now; only the panel waits.
        box.exec();
        return box.clickedButton() == cancelRest;
    };
    setupUi();
}

BatchAsrProgressPanel::~BatchAsrProgressPanel() = default;

void BatchAsrProgressPanel::setupUi()
{
    UiStyle::bindStyleSheet(this, panelStyleSheet);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("batchAsrHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 18, 20, 16);
    headerLayout->setSpacing(8);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(12);
    m_title = new QLabel(tr("识别字幕"), header);
    m_title->setObjectName(QStringLiteral("batchAsrTitle"));
    m_summary = new QLabel(header);
    m_summary->setObjectName(QStringLiteral("batchAsrSummary"));
    firstLine->addWidget(m_title);
    firstLine->addStretch(1);
    firstLine->addWidget(m_summary);
    auto* secondLine = new QHBoxLayout;
    secondLine->setSpacing(12);
    m_bar = new QProgressBar(header);
    m_bar->setObjectName(QStringLiteral("batchAsrProgressBar"));
    // Steps of a thousandth, finer than the percent label: a fraction of 0.1234 puts the bar at
    // 123 while the label reads 12%.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_percent = new QLabel(QStringLiteral("0%"), header);
    m_percent->setObjectName(QStringLiteral("batchAsrPercent"));
    m_percent->setMinimumWidth(34);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    secondLine->addWidget(m_bar, 1);
    secondLine->addWidget(m_percent);
    headerLayout->addLayout(firstLine);
    headerLayout->addLayout(secondLine);
    root->addWidget(header, 0);

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("batchAsrBody"));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 16, 20, 12);
    bodyLayout->setSpacing(0);
    m_scroll = new QScrollArea(body);
    m_scroll->setObjectName(QStringLiteral("batchAsrRowsScroll"));
    // The scroll area gives the column the viewport's width, and the column answers with the
    // height its rows need at that width. Rows are therefore never wider than the view, and no
    // horizontal bar is needed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsWidget = new BatchAsrRowColumn(m_scroll);
    m_rowsWidget->setObjectName(QStringLiteral("batchAsrRows"));
    m_scroll->setWidget(m_rowsWidget);
    bodyLayout->addWidget(m_scroll, 1);
    root->addWidget(body, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("batchAsrFooter"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 8, 20, 16);
    footerLayout->setSpacing(8);
    m_footerHint = new QLabel(tr("失败原因来自阿里云接口，密钥等敏感信息已隐去。"), footer);
    m_footerHint->setObjectName(QStringLiteral("batchAsrFooterHint"));
    m_footerHint->setWordWrap(true);
    m_cancelAll = new QPushButton(tr("取消全部"), footer);
    m_cancelAll->setObjectName(QStringLiteral("batchAsrCancelAllButton"));
    m_cancelAll->setCursor(Qt::PointingHandCursor);
    m_cancelAll->setToolTip(tr("取消排队中和正在进行的识别；已完成的字幕保留"));
    m_cancelAll->setEnabled(false);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could trigger
    // this one by accident. The other buttons of the panel switch it off for the same reason.
    m_cancelAll->setAutoDefault(false);
    m_close = new QPushButton(tr("关闭"), footer);
    m_close->setObjectName(QStringLiteral("batchAsrCloseButton"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setAutoDefault(false);
    footerLayout->addWidget(m_footerHint, 1);
    footerLayout->addWidget(m_cancelAll);
    footerLayout->addWidget(m_close);
    root->addWidget(footer, 0);

    connect(m_cancelAll, &QPushButton::clicked, this, &BatchAsrProgressPanel::cancelAll);
    // Goes through the overridden reject, the way Escape and the window's own close button take as
    // well, so every one of them meets the question in confirmClose.
    connect(m_close, &QPushButton::clicked, this, &BatchAsrProgressPanel::reject);
    refreshSummary();
}

// Replaces whatever is shown without asking, even if a batch is still running. With an empty list
// the panel still counts as running until setFinished is called.
void BatchAsrProgressPanel::startBatch(const QList<Entry>& entries, bool replaceExisting)
{
    clearRows();
    // Must be set before the rows are added: refreshRow reads it to decide whether a row's retry
    // button may be pressed.
    m_running = true;
    m_title->setText(replaceExisting ? tr("重新识别字幕") : tr("识别字幕"));
    m_cancelAll->setText(tr("取消全部"));
    m_cancelAll->setEnabled(true);
    for (const Entry& entry : entries) {
        if (!m_rows.contains(entry.recordingId))
            addRow(entry);
    }
    refreshSummary();
}

// Builds the widgets of one row and enters it in the order list, the tally and the hash together.
// The caller must have ruled out a duplicate id, since a second insert would replace the stored
// row while the order and the tally counted it twice.
void BatchAsrProgressPanel::addRow(const Entry& entry)
{
    Row row;
    row.status.recordingId = entry.recordingId;
    row.frame = new QFrame(m_rowsWidget);
    row.frame->setObjectName(QStringLiteral("batchAsrRow"));
    row.frame->setProperty("recordingId", entry.recordingId);
    auto* layout = new QVBoxLayout(row.frame);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    row.titleLabel = new QLabel(row.frame);
    row.titleLabel->setObjectName(QStringLiteral("batchAsrRowTitle"));
    // A title may contain characters that look like markup; plain format shows them as they are
    // instead of rendering them.
    row.titleLabel->setTextFormat(Qt::PlainText);
    row.titleLabel->setText(entry.title);
    row.titleLabel->setToolTip(entry.title.toHtmlEscaped());
    // The title's own width is ignored, so a long one cannot push the pill and the buttons out of
    // the row. It takes the space they leave, and the tooltip carries the full text.
    row.titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row.stageLabel = new QLabel(row.frame);
    row.stageLabel->setObjectName(QStringLiteral("batchAsrRowStage"));
    row.regenerateButton = new QPushButton(tr("去重新生成"), row.frame);
    row.regenerateButton->setObjectName(QStringLiteral("batchAsrRowRegenerateButton"));
    row.regenerateButton->setToolTip(tr("打开高级剪辑的「摘要」，用新字幕重新生成章节和摘要"));
    row.regenerateButton->setAutoDefault(false);
    // Both buttons and the message label start hidden to match the false "shown" flags of a new
    // Row. showPart does nothing when flag and request agree, so a part left visible here would
    // stay visible.
    row.regenerateButton->hide();
    row.retryButton = new QPushButton(tr("重试"), row.frame);
    row.retryButton->setObjectName(QStringLiteral("batchAsrRowRetryButton"));
    row.retryButton->setToolTip(tr("重新识别这一条（会再次请你确认费用）"));
    row.retryButton->setAutoDefault(false);
    row.retryButton->hide();
    line->addWidget(row.titleLabel, 1);
    line->addWidget(row.stageLabel);
    line->addWidget(row.regenerateButton);
    line->addWidget(row.retryButton);
    layout->addLayout(line);
    row.messageLabel = new QLabel(row.frame);
    row.messageLabel->setObjectName(QStringLiteral("batchAsrRowMessage"));
    row.messageLabel->setTextFormat(Qt::PlainText);
    row.messageLabel->setWordWrap(true);
    row.messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps a long message from widening the row: it wraps at the width it is given, and the
    // column then measures the row's height for that width.
    row.messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row.messageLabel->hide();
    layout->addWidget(row.messageLabel);
    // The lambdas capture the id by value. Neither `entry`, which belongs to the caller's list,
    // nor a reference into the hash is sure to live until the click.
    const int id = entry.recordingId;
    connect(row.retryButton, &QPushButton::clicked, this, [this, id] { emit retryRequested(id); });
    connect(row.regenerateButton, &QPushButton::clicked, this, [this, id] { emit regenerateRequested(id); });
    m_order.append(id);
    count(row.status, 1);
    // `insert` stores a copy, so from here on the stored row must be used: refreshRow records in
    // it what the widgets show, and recording that in the local `row` would be lost.
    Row& added = *m_rows.insert(id, row);
    refreshRow(added);
    // Appended only after refreshRow has filled in the texts, so the first measuring already sees
    // the row's real content.
    m_rowsWidget->appendRow(added.frame);
}

// Does not look at the running flag, so a status that comes in after setFinished is still shown
// and counted.
void BatchAsrProgressPanel::updateItem(const BatchAsrItemStatus& status)
{
    auto it = m_rows.find(status.recordingId);
    if (it == m_rows.end())
        return;
    setStatus(*it, status);
    refreshRow(*it);
    refreshSummary();
}

// The old status has to leave the tally before it is overwritten, because `count` works out what
// to subtract from the status itself. Going from recognizing to done takes one from `running` and
// adds one to `done`. Writing to row.status directly would leave the header wrong until the next
// batch.
void BatchAsrProgressPanel::setStatus(Row& row, const BatchAsrItemStatus& status)
{
    count(row.status, -1);
    row.status = status;
    count(row.status, 1);
}

// A queued row gets no counter and shows up only in the total; the default gathers the stages in
// which work is under way.
void BatchAsrProgressPanel::count(const BatchAsrItemStatus& status, int sign)
{
    switch (status.stage) {
    case BatchAsrStage::Done:
        m_tally.done += sign;
        break;
    case BatchAsrStage::Failed:
        m_tally.failed += sign;
        break;
    case BatchAsrStage::Skipped:
        m_tally.skipped += sign;
        break;
    case BatchAsrStage::Cancelled:
        m_tally.cancelled += sign;
        break;
    case BatchAsrStage::Queued:
        break;
    default:
        m_tally.running += sign;
        break;
    }
    // Rounded before the sign is applied, so that taking a status away removes exactly the integer
    // it once added and no error builds up over many updates. Extraction at 0.5 is a fraction of
    // 0.05, or 54975581389 units; a final row is worth the full 2^40.
    m_tally.progressUnits += sign * std::llround(itemFraction(status) * double(kProgressUnits));
}

// A row the summary does not mention keeps its last status, and an item without a row is passed
// over.
void BatchAsrProgressPanel::setFinished(const BatchAsrSummary& summary)
{
    for (const BatchAsrItemStatus& item : summary.items) {
        auto it = m_rows.find(item.recordingId);
        if (it != m_rows.end())
            setStatus(*it, item);
    }
    // Cleared before the loop below, which visits all rows and not just the changed ones, since
    // each retry button has to follow the new running state.
    m_running = false;
    m_cancelAll->setText(tr("取消全部"));
    m_cancelAll->setEnabled(false);
    // The lookup needs no check: addRow enters an id in both the order and the hash, and clearRows
    // empties both.
    for (int id : std::as_const(m_order))
        refreshRow(*m_rows.find(id));
    refreshSummary();
}

QString BatchAsrProgressPanel::stageText(const BatchAsrItemStatus& status)
{
    switch (status.stage) {
    case BatchAsrStage::Queued:
        return tr("排队中");
    case BatchAsrStage::Preflight:
        return tr("预检");
    case BatchAsrStage::Extracting: {
        const double p = status.extractProgress;
        // Held to 0..100 whatever the status reports: -1 shows as 0%, 0.374 as 37% and 1.2 as
        // 100%.
        const int percent = p < 0 ? 0 : p > 1 ? 100 : int(std::round(p * 100));
        return tr("抽取音频 %1%").arg(percent);
    }
    case BatchAsrStage::Recognizing: {
        if (status.realtime) {
            // Rounded up to whole minutes and never below one: 60000 ms gives 1, 60001 ms gives 2
            // and 150000 ms gives 3. A missing or negative estimate also reads as one minute.
            const qint64 minutes = status.realtimeEtaMs <= 60000 ? 1 : (status.realtimeEtaMs + 59999) / 60000;
            return tr("实时识别中（约需 %1）")
                .arg(QCoreApplication::translate("BatchAsrProgressPanel", "%n 分钟", nullptr, int(minutes)));
        }
        // The index counts from zero and the text from one. With three segments, index 0 reads
        // 1/3, and index 3, past the end, still reads 3/3. A count of zero is shown as 1/1.
        const int count = qMax(1, status.segmentCount);
        return tr("识别第 %1/%2 段").arg(qMin(status.segmentIndex + 1, count)).arg(count);
    }
    case BatchAsrStage::Writing:
        return tr("写入字幕");
    case BatchAsrStage::Done:
        return tr("完成");
    case BatchAsrStage::Failed:
        return tr("失败");
    case BatchAsrStage::Skipped:
        return tr("跳过");
    case BatchAsrStage::Cancelled:
        return tr("已取消");
    }
    return QString();
}

// Brings a row's widgets in line with its status and the running flag. The cached ints start at
// -1, which matches no real value, so the first call sets each property and later calls set only
// what differs.
void BatchAsrProgressPanel::refreshRow(Row& row)
{
    const BatchAsrItemStatus& s = row.status;
    // A new pill text does not count as a reshaping: it stays on one line, and the title next to
    // it gives up or takes the width.
    row.stageLabel->setText(stageText(s));
    const Tone tone = toneOf(s.stage);
    if (row.pillTone != int(tone)) {
        row.pillTone = int(tone);
        row.stageLabel->setProperty("tone", toneName(tone));
        restyle(row.stageLabel);
    }

    QString message;
    switch (s.stage) {
    case BatchAsrStage::Recognizing: {
        QStringList parts;
        if (s.realtime) {
            parts << tr("极速版不可用，已改用实时通道（较慢，约 1 倍实时速度）");
            if (s.segmentCount > 1)
                parts << tr("第 %1/%2 段").arg(qMin(s.segmentIndex + 1, s.segmentCount)).arg(s.segmentCount);
        }
        if (s.audioMs > 0)
            parts << tr("音频 %1").arg(SubtitleConsentDialog::formatDurationText(s.audioMs));
        message = parts.join(QStringLiteral(" · "));
        break;
    }
    case BatchAsrStage::Done:
        message = tr("写入 %n 句字幕", nullptr, s.sentencesWritten);
        if (s.srtExported)
            message += tr("，已导出 .srt");
        if (s.realtime)
            message += tr("。极速版不可用，已改用实时通道（较慢）");
        if (s.replacedExisting)
            message += tr("。已替换原有 %1 句（丢弃手改 %2 句），章节和摘要需要重新生成")
                           .arg(s.replacedCount)
                           .arg(s.replacedEditedCount);
        break;
    case BatchAsrStage::Failed:
    case BatchAsrStage::Skipped:
    case BatchAsrStage::Cancelled:
        message = s.message;
        break;
    // The remaining stages have no message, which hides the label further down and makes the row
    // shorter.
    default:
        break;
    }
    // Only what changed is touched: an unchanged text or visibility costs nothing, and the
    // column measures the row again only when its height may have changed. Parts appear and
    // disappear with that measuring.
    bool reshaped = message != row.messageLabel->text();
    // Has to follow the comparison above, which needs the old text still on the label.
    row.messageLabel->setText(message);
    // showPart stands on the left of `||` on purpose, here and below: the other way round, a
    // `reshaped` that is already true would skip the call and the part would never change.
    reshaped = showPart(row, row.messageLabel, !message.isEmpty(), row.messageShown) || reshaped;
    const bool failed = s.stage == BatchAsrStage::Failed;
    if (row.messageDanger != int(failed)) {
        row.messageDanger = int(failed);
        row.messageLabel->setProperty("failed", failed);
        restyle(row.messageLabel);
    }

    // Offered only where old subtitles were replaced, since chapters and summary then still rest
    // on the old text.
    const bool regenerate = s.stage == BatchAsrStage::Done && s.replacedExisting;
    reshaped = showPart(row, row.retryButton, failed, row.retryShown) || reshaped;
    reshaped = showPart(row, row.regenerateButton, regenerate, row.regenerateShown) || reshaped;
    // A row that fails while the batch is running shows its retry button at once, but disabled and
    // with a tooltip saying to wait; the pass in setFinished enables it.
    if (row.retryEnabled != int(!m_running)) {
        row.retryEnabled = int(!m_running);
        row.retryButton->setEnabled(!m_running);
        row.retryButton->setToolTip(m_running ? tr("这一批结束后才能重试") : tr("重新识别这一条（会再次请你确认费用）"));
    }
    if (reshaped)
        m_rowsWidget->rowChanged(row.frame);
}

// `current` is the row's own flag for this part and holds the state last asked for. The widget's
// real visibility cannot serve instead, because the column may apply the change only with its next
// pass.
bool BatchAsrProgressPanel::showPart(Row& row, QWidget* part, bool shown, bool& current)
{
    if (current == shown)
        return false;
    current = shown;
    m_rowsWidget->setPartVisible(row.frame, part, shown);
    return true;
}

// Failed, skipped and cancelled rows count as complete, like done ones, so the overall bar can
// fill up even when nothing succeeded. Queued and preflight rows count as zero.
double BatchAsrProgressPanel::itemFraction(const BatchAsrItemStatus& status)
{
    switch (status.stage) {
    case BatchAsrStage::Extracting:
        if (status.extractProgress < 0)
            return 0.0;
        if (status.extractProgress > 1)
            return 0.1;
        return 0.1 * status.extractProgress;
    case BatchAsrStage::Recognizing: {
        // Guards the division below; without a known number of segments the row stays where
        // extraction ended.
        if (status.segmentCount < 1)
            return 0.1;
        const double p = qBound(0.0, status.segmentProgress, 1.0);
        // Finished segments plus the current one's share. Index 1 of 4 at half way gives 1.5 / 4 =
        // 0.375, so the row stands at 0.1 + 0.85 * 0.375 = 0.41875. An index past the end is held
        // at 0.95, where writing stands.
        const double f = (status.segmentIndex + p) / status.segmentCount;
        return f < 1 ? 0.1 + 0.85 * f : 0.95;
    }
    case BatchAsrStage::Writing:
        return 0.95;
    case BatchAsrStage::Done:
    case BatchAsrStage::Failed:
    case BatchAsrStage::Skipped:
    case BatchAsrStage::Cancelled:
        return 1.0;
    default:
        return 0.0;
    }
}

// Adds the fractions up afresh from the rows, so its cost grows with the batch; refreshSummary
// uses the running tally instead. One row done and one at half extraction give (1 + 0.05) / 2 =
// 0.525.
double BatchAsrProgressPanel::overallFraction() const
{
    if (m_order.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (int id : m_order)
        sum += itemFraction(m_rows.value(id).status);
    return sum / m_order.size();
}

void BatchAsrProgressPanel::refreshSummary()
{
    const Tally& t = m_tally;
    QStringList parts { tr("共 %1 条").arg(m_order.size()) };
    if (t.done > 0)
        parts << tr("完成 %1").arg(t.done);
    if (t.failed > 0)
        parts << tr("失败 %1").arg(t.failed);
    if (t.skipped > 0)
        parts << tr("跳过 %1").arg(t.skipped);
    if (t.cancelled > 0)
        parts << tr("取消 %1").arg(t.cancelled);
    if (t.running > 0)
        parts << tr("进行中 %1").arg(t.running);
    m_summary->setText(parts.join(QStringLiteral(" · ")));
    // The units of a batch in which every row is final. At 2^40 units a row, qint64 has room for
    // about eight million rows.
    const qint64 whole = qint64(m_order.size()) * kProgressUnits;
    const double fraction = m_order.isEmpty() ? 0.0 : double(t.progressUnits) / double(whole);
    // QProgressBar repaints at once when its value moves visibly; the bar is drawn with the
    // next frame instead, together with everything else an update changed.
    m_bar->setUpdatesEnabled(false);
    m_bar->setValue(int(std::round(fraction * 1000)));
    m_bar->setUpdatesEnabled(true);
    // 100% only once every row is final, however close the sum comes before.
    const int percent = int(std::floor(fraction * 100));
    // Completion is decided on the integers, not on the rounded double. With 999 of 1000 rows done
    // and the last one writing, the fraction is 0.99995: the bar rounds to 1000, but the label
    // stays at 99%.
    m_percent->setText(QStringLiteral("%1%").arg(
        m_order.isEmpty() ? 0 : t.progressUnits < whole ? std::min(percent, 99) : 100));
}

// The tally must be reset along with the rows, as nothing subtracts them one by one. The running
// flag is left to the caller.
void BatchAsrProgressPanel::clearRows()
{
    m_rowsWidget->clear();
    m_rows.clear();
    m_order.clear();
    m_tally = Tally();
}

// Only passes the request on. The batch counts as running until setFinished, which also restores
// the button's text; until then the disabled button prevents a second request.
void BatchAsrProgressPanel::cancelAll()
{
    if (!m_running)
        return;
    m_cancelAll->setEnabled(false);
    m_cancelAll->setText(tr("正在取消…"));
    emit cancelAllRequested();
}

bool BatchAsrProgressPanel::confirmClose()
{
    if (!m_running)
        return true;
    // Without a guard a running batch cannot be closed. On a yes the signal goes out before the
    // caller closes the panel, and the running flag stays set until setFinished.
    if (m_closeGuard && m_closeGuard()) {
        emit cancelAllRequested();
        return true;
    }
    return false;
}

// Leaving out the base call is what keeps the panel open when the user decides to go on.
void BatchAsrProgressPanel::reject()
{
    if (confirmClose())
        QDialog::reject();
}

} // namespace orvanta
