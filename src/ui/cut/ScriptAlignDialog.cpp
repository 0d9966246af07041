/*
 * Runs the script alignment of one recording and shows its stored findings. The constructor builds
 * the widgets, connects the service and loads what is already stored. A newly chosen outline
 * passes through an asynchronous question and an asynchronous file read before its text lands in
 * outlineText, which the start hands to the service. The service answers through signals, and
 * setBusy and updateAlignEnabled turn its state into enabled buttons, tooltips and status text.
 * Findings are read back from the database, not taken from the signal.
 */
#include "ui/cut/ScriptAlignDialog.h"

#include "cut/ScriptAlignService.h"
#include "database/AlignmentFinding.h"
#include "database/Recording.h"
#include "fs/UserFileLater.h"
#include "ui/kit/UiStyle.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta
{

using services::align::ScriptAlignService;

namespace
{

// 1,048,576 bytes, the limit given to the file reader. The refusal text in onOutlineRead spells it
// as 1 MB, so the two have to change together.
constexpr qint64 kMaxOutlineBytes = 1024 * 1024;

// The label's own stylesheet wins over the QLabel colour rule that setupUi puts on the whole
// dialog, so the muted colour stays.
QLabel* makeSectionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color:%1; font-size:12px; font-weight:700;").arg(UiStyle::palette().muted));
    return label;
}

// The leading dot in the selector matches plain QFrame objects and no subclasses. QLabel derives
// from QFrame, so without the dot the labels inside the panel would pick up its border too.
QFrame* makeAlignPanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::NoFrame);
    const Palette& p = UiStyle::palette();
    panel->setStyleSheet(
        QStringLiteral(".QFrame { background:%1; border:1px solid %2; border-radius:8px; }").arg(p.surface2, p.border));
    return panel;
}

// The placeholders are not in reading order: %3 is the caption below the number and %4 its muted
// colour. The caption goes in as markup without escaping, so it has to be plain words.
QString metricMarkup(const QString& caption, int value, const QString& colour)
{
    return QStringLiteral("<div style='color:%1; font-size:22px; font-weight:400'>%2</div>"
                          "<div style='color:%4; font-size:12px'>%3</div>")
        .arg(colour, QString::number(value), caption, UiStyle::palette().muted);
}

QLabel* makeAlignMetricLabel(const QString& caption, int value, const QString& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::RichText);
    label->setMinimumHeight(58);
    const Palette& p = UiStyle::palette();
    label->setStyleSheet(
        QStringLiteral("QLabel { background:%1; border:1px solid %2; border-radius:8px; padding:6px; }")
            .arg(p.canvas, p.border));
    label->setText(metricMarkup(caption, value, colour));
    return label;
}

// An unknown type is returned as stored, so such a finding still gets a tag in the list.
QString kindLabel(const QString& type)
{
    if (type == QLatin1String("missing"))
        return ScriptAlignDialog::tr("漏讲");
    if (type == QLatin1String("wrong"))
        return ScriptAlignDialog::tr("讲错");
    if (type == QLatin1String("disorder"))
        return ScriptAlignDialog::tr("顺序乱");
    return type;
}

// Anything other than high or low, an empty severity included, takes the warning colour.
QString severityColour(const QString& severity)
{
    const Palette& p = UiStyle::palette();
    if (severity == QLatin1String("high"))
        return p.danger;
    if (severity == QLatin1String("low"))
        return p.muted;
    return p.warning;
}

} // namespace

ScriptAlignDialog::ScriptAlignDialog(int recordingId, const QString& title, QWidget* parent)
    : QDialog(parent)
    , recordingId(recordingId)
    , recordingTitle(title)
    , service(new ScriptAlignService(this))
    , outlineChooser(openFileChooser())
{
    setObjectName(QStringLiteral("scriptAlignDialog"));
    setWindowTitle(tr("脚本对齐 — %1").arg(title));
    setMinimumSize(560, 460);

    database::Recording recording;
    // A failed fetch counts as no stored outline. A stored path enables the start button through
    // hasOutline, but the file is not read here: outlineText stays empty until the user chooses a
    // file in this dialog.
    const QString storedPath = recording.fetch(recordingId) ? recording.scriptPath : QString();
    hasOutline = !storedPath.isEmpty();
    setupUi();
    if (hasOutline) {
        outlineLabel->setText(QFileInfo(storedPath).fileName());
        outlineLabel->setToolTip(storedPath);
    }

    connect(service, &ScriptAlignService::started, this, [this](int) { setBusy(true, tr("正在对齐（云端 LLM）…")); });
    connect(service, &ScriptAlignService::finished, this, [this](int id, int count) {
        if (id != this->recordingId)
            return;
        // Findings first, then the status, then the signal: a host that reacts to alignDecided
        // meets a dialog that already shows the new result.
        loadFindings();
        setBusy(false, count > 0 ? tr("对齐完成：发现 %1 个问题").arg(count) : tr("对齐完成：未发现问题 ✓"));
        emit alignDecided(this->recordingId);
    });
    connect(service, &ScriptAlignService::failed, this, [this](int id, const QString& error) {
        if (id != this->recordingId)
            return;
        setBusy(false, tr("失败：") + error);
        // Has to follow setBusy, which clears the status label's stylesheet and would wipe the
        // danger colour.
        setStatusColour(UiStyle::palette().danger);
    });

    loadFindings();
    // Sets the first state of the start button and, with no outline at all, puts the request to
    // choose one in the still empty status label.
    updateAlignEnabled();
}

void ScriptAlignDialog::setOutlineChooser(FileChooser chooser)
{
    outlineChooser = std::move(chooser);
}

// Runs once, from the constructor, before anything touches the widget pointers. The stylesheet at
// the end selects the dialog and the findings list by object name, so renaming either means
// changing it there too.
void ScriptAlignDialog::setupUi()
{
    const Palette& p = UiStyle::palette();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 14);
    root->setSpacing(12);

    QFrame* hero = makeAlignPanel(this);
    hero->setObjectName(QStringLiteral("scriptAlignHeroPanel"));
    auto* heroLayout = new QVBoxLayout(hero);
    heroLayout->setContentsMargins(14, 12, 14, 12);
    heroLayout->setSpacing(6);
    auto* title = new QLabel(tr("脚本对齐审核"), hero);
    title->setObjectName(QStringLiteral("scriptAlignTitle"));
    title->setStyleSheet(QStringLiteral("font-weight:700; font-size:16px;"));
    heroLayout->addWidget(title);
    auto* subtitle = new QLabel(tr("把讲稿大纲与已识别字幕进行对照，标记漏讲、讲错和顺序异常。"), hero);
    subtitle->setObjectName(QStringLiteral("scriptAlignSubtitle"));
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(p.muted));
    heroLayout->addWidget(subtitle);
    root->addWidget(hero);

    auto* metrics = new QGridLayout;
    metrics->setSpacing(8);
    // The counters start at 0 and get their real values from loadFindings. Their captions and
    // colours are repeated in updateMetricLabels and have to match.
    totalMetric = makeAlignMetricLabel(tr("总问题"), 0, p.ink, this);
    totalMetric->setObjectName(QStringLiteral("scriptAlignTotalMetric"));
    missingMetric = makeAlignMetricLabel(tr("漏讲"), 0, p.danger, this);
    missingMetric->setObjectName(QStringLiteral("scriptAlignMissingMetric"));
    wrongMetric = makeAlignMetricLabel(tr("讲错"), 0, p.warning, this);
    wrongMetric->setObjectName(QStringLiteral("scriptAlignWrongMetric"));
    disorderMetric = makeAlignMetricLabel(tr("顺序乱"), 0, p.info, this);
    disorderMetric->setObjectName(QStringLiteral("scriptAlignDisorderMetric"));
    metrics->addWidget(totalMetric, 0, 0);
    metrics->addWidget(missingMetric, 0, 1);
    metrics->addWidget(wrongMetric, 0, 2);
    metrics->addWidget(disorderMetric, 0, 3);
    root->addLayout(metrics);

    QFrame* outlinePanel = makeAlignPanel(this);
    outlinePanel->setObjectName(QStringLiteral("scriptAlignOutlinePanel"));
    auto* outlineLayout = new QVBoxLayout(outlinePanel);
    outlineLayout->setContentsMargins(12, 12, 12, 12);
    outlineLayout->setSpacing(8);
    outlineLayout->addWidget(makeSectionLabel(tr("讲稿大纲"), outlinePanel));
    auto* outlineRow = new QHBoxLayout;
    outlineLabel = new QLabel(tr("未选择讲稿大纲"), outlinePanel);
    outlineLabel->setObjectName(QStringLiteral("scriptAlignOutlineLabel"));
    outlineLabel->setTextFormat(Qt::PlainText);
    outlineLabel->setWordWrap(true);
    // Ignored keeps a long file name from widening the dialog: the label takes the width the row
    // leaves and wraps.
    outlineLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    outlineLabel->setStyleSheet(
        QStringLiteral("color:%1; background:%2; border:1px solid %3; border-radius:8px; padding:8px;")
            .arg(p.muted, p.canvas, p.border));
    outlineRow->addWidget(outlineLabel, 1);
    chooseButton = new QPushButton(tr("选择 .md 大纲..."), outlinePanel);
    chooseButton->setObjectName(QStringLiteral("scriptAlignChooseOutlineButton"));
    chooseButton->setToolTip(tr("选择 Markdown 或文本格式的讲稿大纲"));
    chooseButton->setCursor(Qt::PointingHandCursor);
    outlineRow->addWidget(chooseButton);
    outlineLayout->addLayout(outlineRow);
    root->addWidget(outlinePanel);

    auto* actionRow = new QHBoxLayout;
    startButton = new QPushButton(tr("开始对齐"), this);
    startButton->setObjectName(QStringLiteral("scriptAlignStartButton"));
    startButton->setToolTip(tr("选择讲稿大纲后可开始与字幕对齐"));
    startButton->setCursor(Qt::PointingHandCursor);
    startButton->setStyleSheet(UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Regular));
    actionRow->addWidget(startButton);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("scriptAlignStatusLabel"));
    // Service and file errors land here, so their text is kept from being read as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    actionRow->addWidget(statusLabel, 1);
    root->addLayout(actionRow);

    root->addWidget(makeSectionLabel(tr("对齐发现"), this));
    findingsList = new QListWidget(this);
    findingsList->setObjectName(QStringLiteral("scriptAlignFindingsList"));
    findingsList->setAccessibleName(tr("对齐发现"));
    findingsList->setSpacing(2);
    findingsList->setWordWrap(true);
    root->addWidget(findingsList, 1);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttonBox->setObjectName(QStringLiteral("scriptAlignButtonBox"));
    buttonBox->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("scriptAlignCloseButton"));
    root->addWidget(buttonBox);

    connect(chooseButton, &QPushButton::clicked, this, &ScriptAlignDialog::onChooseOutline);
    connect(startButton, &QPushButton::clicked, this, &ScriptAlignDialog::onStartAlign);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // One arg call fills %1 to %9 in the order listed, from canvas to primaryStrong, so inserting
    // a colour in the middle shifts the numbers after it.
    setStyleSheet(
        QStringLiteral("QDialog#scriptAlignDialog { background:%1; color:%2; }"
                       "QDialog#scriptAlignDialog QLabel { color:%2; background:transparent; }"
                       "QDialog#scriptAlignDialog QPushButton { background:%3; color:%2; border:1px solid %4; "
                       "border-radius:8px; padding:7px 12px; }"
                       "QDialog#scriptAlignDialog QPushButton:hover { background:%5; border-color:%6; }"
                       "QDialog#scriptAlignDialog QPushButton:disabled { color:%7; border-color:%8; }"
                       "QListWidget#scriptAlignFindingsList { background:%1; color:%2; border:1px solid %8; "
                       "border-radius:8px; padding:6px; }"
                       "QListWidget#scriptAlignFindingsList::item { padding:8px; border:none; border-radius:6px; }"
                       "QListWidget#scriptAlignFindingsList::item:selected { background:%5; color:%9; }")
            .arg(p.canvas, p.ink, p.surface2, p.borderStrong, p.primarySoft, p.primary, p.faint, p.border,
                p.primaryStrong));
    // The start button keeps the kit's primary look over the dialog's button rule.
    startButton->setStyleSheet(UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Regular));
}

void ScriptAlignDialog::onChooseOutline()
{
    if (!outlineChooser)
        return;
    // The answer may come after the dialog is gone, so the callback checks a guarded pointer
    // instead of using this.
    const QPointer<ScriptAlignDialog> self(this);
    outlineChooser(this, tr("选择讲稿大纲"), QString(), tr("Markdown (*.md *.markdown);;文本 (*.txt);;所有文件 (*)"),
        [self](const QString& path) {
            if (self)
                self->onOutlineChosen(path);
        });
}

void ScriptAlignDialog::onOutlineChosen(const QString& path)
{
    if (path.isEmpty())
        return;
    // Only a regular file, without waiting on a FIFO, at most 1 MiB, read off the GUI thread:
    // nothing is stored otherwise. No second choice while it is read.
    chooseButton->setEnabled(false);
    fs::readUserFileLater(this, path, kMaxOutlineBytes, [this, path](fs::UserFileRead read) {
        // The button stays disabled if an alignment was started while the file was being read;
        // setBusy gives it back when that ends. Otherwise a refused file can be replaced at once.
        chooseButton->setEnabled(!service->isBusy());
        onOutlineRead(path, read);
    });
}

// Takes the outline over only when the read succeeded. A refused file changes just the status
// line: the text, stored path and label of an earlier choice stay in force.
void ScriptAlignDialog::onOutlineRead(const QString& path, const fs::UserFileRead& read)
{
    if (!read.ok()) {
        setStatusColour(UiStyle::palette().danger);
        statusLabel->setText(read.status == fs::UserFileRead::Status::TooLarge
                ? tr("大纲文件超过 1 MB，请精简后再选")
                : tr("无法打开大纲文件：%1").arg(read.why()));
        return;
    }
    outlineText = QString::fromUtf8(read.bytes);
    database::Recording::updateScriptPath(recordingId, path);
    hasOutline = true;
    outlineLabel->setText(QFileInfo(path).fileName());
    outlineLabel->setToolTip(path);
    updateAlignEnabled();
}

void ScriptAlignDialog::onStartAlign()
{
    if (service->isBusy())
        return;
    // Reset before the call, so that a failure reported while alignRecording is still running
    // keeps its danger colour.
    statusLabel->setStyleSheet(QString());
    service->alignRecording(recordingId, outlineText);
    // If the service failed at once, it is not busy here, and the status set by the failed handler
    // is left alone.
    if (service->isBusy()) // under way while the key is read: say so at once
        setBusy(true, tr("正在对齐（云端 LLM）…"));
}

// Replaces the status in the default colour, so a caller that wants another colour sets it
// afterwards. Freeing the buttons ends in updateAlignEnabled, which disables the start button
// again when there is no outline.
void ScriptAlignDialog::setBusy(bool busy, const QString& text)
{
    chooseButton->setEnabled(!busy);
    startButton->setEnabled(!busy);
    chooseButton->setToolTip(
        busy ? tr("脚本对齐执行中，暂不可更换讲稿大纲") : tr("选择 Markdown 或文本格式的讲稿大纲"));
    startButton->setToolTip(
        busy ? tr("正在对齐讲稿大纲与字幕，请等待任务完成") : tr("将讲稿大纲与当前录制字幕进行对齐审核"));
    statusLabel->setStyleSheet(QString());
    statusLabel->setText(text);
    if (!busy)
        updateAlignEnabled();
}

// Start needs an idle service and an outline, either read in this dialog or known from the stored
// path. The request to choose one goes only into an empty status label, so it does not cover a
// result or an error.
void ScriptAlignDialog::updateAlignEnabled()
{
    const bool busy = service->isBusy();
    if (!busy && (!outlineText.isEmpty() || hasOutline)) {
        startButton->setEnabled(true);
        startButton->setToolTip(tr("将讲稿大纲与当前录制字幕进行对齐审核"));
        return;
    }
    startButton->setEnabled(false);
    startButton->setToolTip(tr("请先选择讲稿大纲文件"));
    if (!busy && statusLabel->text().isEmpty()) {
        setStatusColour(UiStyle::palette().muted);
        statusLabel->setText(tr("请先选择讲稿大纲"));
    }
}

// Rebuilds the list and the counters from the database. The total counts rows while the other
// three compare types, so two missing findings, one wrong and one of an unknown type give 4, 2, 1
// and 0.
void ScriptAlignDialog::loadFindings()
{
    findingsList->clear();
    const QList<database::AlignmentFinding> findings = database::AlignmentFinding::findByRecording(recordingId);
    int missing = 0;
    int wrong = 0;
    int disorder = 0;
    for (const database::AlignmentFinding& finding : findings) {
        // Passing the list as parent appends the item and makes the list its owner, which is why
        // clear() above also deletes the old items. One arg call takes all three texts, so a %1
        // inside a finding is not replaced.
        auto* item = new QListWidgetItem(
            QStringLiteral("[%1] %2\n%3").arg(kindLabel(finding.findingType), finding.outlinePoint, finding.detail),
            findingsList);
        item->setForeground(UiStyle::color(severityColour(finding.severity)));
        missing += finding.findingType == QLatin1String("missing");
        wrong += finding.findingType == QLatin1String("wrong");
        disorder += finding.findingType == QLatin1String("disorder");
    }
    updateMetricLabels(int(findings.size()), missing, wrong, disorder);
    if (findings.isEmpty()) {
        auto* item = new QListWidgetItem(tr("尚无对齐结果。选择大纲后点击“开始对齐”。"), findingsList);
        item->setForeground(UiStyle::color(UiStyle::palette().muted));
    }
}

void ScriptAlignDialog::updateMetricLabels(int total, int missing, int wrong, int disorder)
{
    const Palette& p = UiStyle::palette();
    totalMetric->setText(metricMarkup(tr("总问题"), total, p.ink));
    missingMetric->setText(metricMarkup(tr("漏讲"), missing, p.danger));
    wrongMetric->setText(metricMarkup(tr("讲错"), wrong, p.warning));
    disorderMetric->setText(metricMarkup(tr("顺序乱"), disorder, p.info));
}

void ScriptAlignDialog::setStatusColour(const QString& colour)
{
    statusLabel->setStyleSheet(QStringLiteral("color:%1;").arg(colour));
}

} // namespace orvanta
