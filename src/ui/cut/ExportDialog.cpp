// The export dialog: construction, the widgets of its three pages and its theme.
#include "ui/cut/ExportDialog.h"

#include "core/Logger.h"
#include "cut/ExportPlanner.h"
#include "ui/cut/ExportBackend.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/MessageNotice.h"
#include "ui/kit/PaintUtils.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/UiStyle.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvanta
{

using namespace services::cutexport;

namespace
{

// Wrapping makes the label's height depend on its width, which is why fitHeight has to measure the
// layout at the dialog's width. Plain text keeps a message or a path that holds "<" from being
// read as markup.
QLabel* makeHintLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Unlike makeHintLabel it neither wraps nor settles the text format, so QLabel guesses the format
// from the text until the caller sets PlainText, as the stage and result details do.
QLabel* makeLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    return label;
}

// The object name ties the button to its rules in kSheet. exportStartButton has none there and
// gets a sheet of its own in applyTheme.
QPushButton* makeExportButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Takes the values that buildFormPage gives to precisionPicker, 0 and 1; anything but 0 reads as
// re-encoding.
QString precisionLabel(int value)
{
    return value == 0 ? ExportDialog::tr("关键帧无损") : ExportDialog::tr("智能重编码");
}

// Takes the values of subtitlePicker; 0 has no test of its own and, like any number other than 1
// and 2, ends at the last line.
QString subtitleLabel(int value)
{
    if (value == 1)
        return ExportDialog::tr("软嵌");
    if (value == 2)
        return ExportDialog::tr("烧录");
    return ExportDialog::tr("不带字幕");
}

// The dialog's sheet; "{token}" stands for a palette colour or a size.
const char* const kSheet = R"(
QDialog#exportDialog, QWidget#exportHeader { background:{surface}; }
QWidget#exportHeader { border:none; }
QWidget#exportPages, QWidget#exportFormPage, QWidget#exportProgressPage, QWidget#exportResultPage,
QWidget#exportOptionsBox, QWidget#exportOutputRow, QWidget#exportResultButtons { background:transparent; }
QLabel#exportTitle { color:{ink}; font-size:{fs-lg}px; font-weight:700; }
QLabel#exportSubtitle { color:{faint}; font-size:{fs-xs}px; }
QLabel#exportPrecisionLabel, QLabel#exportSubtitleLabel, QLabel#exportFormatLabel { color:{muted}; font-size:{fs-sm}px; font-weight:700; }
QLabel#exportPrecisionHint, QLabel#exportSubtitleHint, QLabel#exportFormatHint { color:{faint}; font-size:{fs-xs}px; }
QCheckBox#exportSidecarSrtCheck { color:{ink}; font-size:{fs-sm}px; }
QCheckBox#exportSidecarSrtCheck:disabled { color:{faint}; }
QFrame#exportDivider { background:transparent; border:none; }
QLabel#exportOutputPathLabel { color:{muted}; font-size:{fs-sm}px; }
QLabel#exportEstimateLabel { color:{faint}; font-size:{fs-sm}px; }
QLabel#exportNoticeLabel { background:{infoSoft}; color:{ink}; font-size:{fs-sm}px; border-radius:{r-md}px; padding:8px 10px; margin-bottom:{sp-3}px; }
QLabel#exportNoticeLabel[tone="warning"] { background:{warningSoft}; }
QLabel#exportValidationLabel { color:{danger}; font-size:{fs-sm}px; }
QPushButton#exportChooseOutputButton, QPushButton#exportCancelButton, QPushButton#exportRevealButton,
QPushButton#exportBackButton, QPushButton#exportDoneButton { background:{surface}; color:{muted}; border:1px solid {border}; border-radius:{r-sm}px; padding:5px 12px; font-size:{fs-sm}px; }
QPushButton#exportChooseOutputButton:hover, QPushButton#exportCancelButton:hover, QPushButton#exportRevealButton:hover,
QPushButton#exportBackButton:hover, QPushButton#exportDoneButton:hover { background:{hover}; color:{ink}; border-color:{borderStrong}; }
QPushButton#exportChooseOutputButton:disabled, QPushButton#exportCancelButton:disabled { color:{faint}; }
QLabel#exportStageLabel { color:{ink}; font-size:{fs-md}px; font-weight:700; }
QLabel#exportStageDetailLabel, QLabel#exportPercentLabel { color:{faint}; font-size:{fs-xs}px; }
QProgressBar#exportProgressBar { background:{surface2}; border:none; border-radius:{bar-r}px; }
QProgressBar#exportProgressBar::chunk { border-radius:{bar-r}px; background:qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 {primary}, stop:1 {primaryStrong}); }
QLabel#exportResultTitle { color:{ink}; font-size:{fs-lg}px; font-weight:700; }
QLabel#exportResultDetail { color:{muted}; font-size:{fs-sm}px; }
QLabel#exportWarningsLabel { background:{warningSoft}; color:{ink}; font-size:{fs-sm}px; border-radius:{r-md}px; padding:8px 10px; }
QLabel#exportErrorLabel { background:{dangerSoft}; color:{danger}; font-size:{fs-sm}px; border-radius:{r-md}px; padding:8px 10px; }
)";

// Fills kSheet by plain text replacement, one token after another: "font-size:{fs-lg}px" becomes
// "font-size:16px". The braces are part of each token, so "{border}" does not match inside
// "{borderStrong}" and the order of the list does not matter. A token used in kSheet but absent
// from the list would stay in the sheet as it is and spoil the rule it stands in, so a new one has
// to be added in both places.
QString themedSheet()
{
    const Palette& p = UiStyle::palette();
    const QList<std::pair<const char*, QString>> tokens {
        { "{surface}", p.surface },
        { "{surface2}", p.surface2 },
        { "{borderStrong}", p.borderStrong },
        { "{border}", p.border },
        { "{ink}", p.ink },
        { "{muted}", p.muted },
        { "{faint}", p.faint },
        { "{primaryStrong}", p.primaryStrong },
        { "{primarySoft}", p.primarySoft },
        { "{primary}", p.primary },
        { "{warningSoft}", p.warningSoft },
        { "{warning}", p.warning },
        { "{dangerSoft}", p.dangerSoft },
        { "{danger}", p.danger },
        { "{infoSoft}", p.infoSoft },
        { "{info}", p.info },
        { "{hover}", p.hoverBg },
        { "{r-sm}", QStringLiteral("6") },
        { "{r-md}", QStringLiteral("8") },
        { "{fs-xs}", QStringLiteral("11") },
        { "{fs-sm}", QStringLiteral("12") },
        { "{fs-md}", QStringLiteral("14") },
        { "{fs-lg}", QStringLiteral("16") },
        { "{bar-r}", QStringLiteral("4") },
        { "{sp-3}", QStringLiteral("12") },
    };
    QString sheet = QString::fromUtf8(kSheet);
    for (const auto& [token, value] : tokens)
        sheet.replace(QLatin1String(token), value);
    return sheet;
}

} // namespace

// The order of the steps counts. setupUi comes first because the later steps work on its widgets,
// and the default output path is taken after restoreChoices, from the format that holds by then.
// The pickers and the check box are connected after that, so their changes up to this point reach
// no handler.
ExportDialog::ExportDialog(const RecordingExportSource& source, QWidget* parent, ExportBackend* backend)
    : QDialog(parent)
    , source(source)
{
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(tr("导出成片"));
    setModal(true);
    if (!backend)
        backend = new CutExportBackend(this);
    // A backend handed in by the caller becomes the dialog's child as well, so it is deleted with
    // the dialog and the caller must not delete it or share it with another dialog.
    backend->setParent(this);
    this->backend = backend;
    // absolutePath leaves the file name off: for /out/a.mp4 the folder /out is opened, not the
    // film.
    revealHandler
        = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); };
    outputChooser = saveFileChooser(false);

    setupUi();
    restoreChoices();
    outputPath = defaultOutputPath(source.videoPath, OutputFormat(format()));
    applyTheme();

    connect(precisionPicker, &SegmentedPicker::valueChanged, this, &ExportDialog::onPrecisionPicked);
    connect(subtitlePicker, &SegmentedPicker::valueChanged, this, &ExportDialog::onSubtitlePicked);
    connect(sidecarCheck, &QCheckBox::toggled, this, &ExportDialog::onSidecarToggled);
    connect(formatPicker, &SegmentedPicker::valueChanged, this, &ExportDialog::onFormatPicked);
    connect(chooseButton, &QPushButton::clicked, this, &ExportDialog::onChooseOutput);
    connect(startButton, &QPushButton::clicked, this, &ExportDialog::onStartClicked);
    connect(cancelButton, &QPushButton::clicked, this, [this] { onCancelClicked(); });
    connect(revealButton, &QPushButton::clicked, this, [this] { onRevealClicked(); });
    connect(backButton, &QPushButton::clicked, this, [this] { onBackClicked(); });
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ThemeEvents::instance(), &ThemeEvents::changed, this, &ExportDialog::applyTheme);
    connect(backend, &ExportBackend::capabilitiesReady, this, &ExportDialog::onCapabilitiesReady);
    connect(backend, &ExportBackend::sourceProbed, this, &ExportDialog::onSourceProbed);
    connect(backend, &ExportBackend::progress, this, &ExportDialog::onProgress);
    connect(backend, &ExportBackend::finished, this, &ExportDialog::onFinished);
    connect(backend, &ExportBackend::failed, this, &ExportDialog::onFailed);
    connect(backend, &ExportBackend::cancelled, this, &ExportDialog::onCancelled);

    // setupUi leaves all three pages hidden, so the first one has to be shown here.
    showPage(Page::Form);
    refreshForm();

    // Asked for last, when the slots are connected and the form is in place, so that even an
    // answer given within the call finds its receiver. The source is probed only if the dialog
    // still holds a backend after the first call.
    this->backend->probeCapabilitiesAsync();
    if (this->backend)
        this->backend->probeSourceAsync(source.videoPath);
}

// The connections are cut before the cancel, because a cancelled export ends in a signal and none
// may reach a dialog that is being destroyed. The backend itself is deleted afterwards with the
// other children, in the QObject base.
ExportDialog::~ExportDialog()
{
    if (!backend)
        return;
    disconnect(backend, nullptr, this, nullptr);
    if (backend->isBusy())
        backend->cancel();
}

// Returns null when the recording's cuts and subtitles cannot be loaded; the user has then been
// shown a notice. Otherwise the dialog is open and the call returns at once, without waiting for
// the export. The dialog deletes itself when it closes, so a caller that keeps the pointer has to
// guard it, for example with a QPointer. Without `from` it has no parent and is centred on its
// screen.
ExportDialog* ExportDialog::openFor(int recordingId, const QString& videoPath, QWidget* from)
{
    QWidget* window = from ? from->window() : nullptr;
    QString error;
    const std::optional<RecordingExportSource> source = loadRecordingExportSource(recordingId, videoPath, &error);
    if (!source) {
        logWarning(QStringLiteral("ExportDialog: 读取录制的剪辑与字幕失败 · id=%1 · %2").arg(recordingId).arg(error));
        openMessageNotice(window, QMessageBox::Warning, tr("导出成片"), tr("读取这条录制的剪辑和字幕失败，暂时无法导出：\n%1").arg(error));
        return nullptr;
    }
    auto* dialog = new ExportDialog(*source, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void ExportDialog::setupUi()
{
    // Only the height may vary; fitHeight works out what the wrapped texts need at this width.
    setFixedWidth(460);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());

    auto* pages = new QWidget(this);
    pages->setObjectName(QStringLiteral("exportPages"));
    auto* pagesLayout = new QVBoxLayout(pages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    pagesLayout->setSpacing(0);
    formPage = buildFormPage();
    progressPage = buildProgressPage();
    resultPage = buildResultPage();
    // The builders parent the pages to the dialog; here they move into one container and one
    // layout. A hidden widget takes no room in a layout, so the container is as tall as the page
    // that showPage leaves visible. A QStackedWidget would ask for the height of its tallest page
    // instead.
    for (QWidget* page : { formPage, progressPage, resultPage }) {
        page->setParent(pages);
        pagesLayout->addWidget(page);
        page->hide();
    }
    root->addWidget(pages);
}

QWidget* ExportDialog::buildHeader()
{
    header = new QWidget(this);
    header->setObjectName(QStringLiteral("exportHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);
    // Empty until applyTheme paints it; the pixmap made there has the same 34 by 34 size, so a
    // change here has to be made there too.
    badge = new QLabel(header);
    badge->setObjectName(QStringLiteral("exportBadge"));
    badge->setFixedSize(34, 34);
    layout->addWidget(badge, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(makeLabel(tr("导出成片"), QStringLiteral("exportTitle"), header));
    QString summary;
    // The count is tested first, so noPlan matters only when nothing was accepted: it tells a
    // recording without any cut analysis from one whose plan has no accepted cut. The text is set
    // once, from the source as it was when the dialog was built.
    if (source.acceptedCutCount > 0)
        summary = tr("应用 %1 项剪辑 · 原片保留不覆盖").arg(source.acceptedCutCount);
    else if (source.noPlan)
        summary = tr("未做剪辑分析，按整条原片导出 · 原片保留不覆盖");
    else
        summary = tr("没有已接受的剪辑，按原片导出 · 原片保留不覆盖");
    column->addWidget(makeLabel(summary, QStringLiteral("exportSubtitle"), header));
    layout->addLayout(column, 1);
    return header;
}

// Lays out the form without deciding any value: the hints, the path and the estimate start empty.
// The layouts have no spacing of their own; every gap is an explicit spacer, so that a hint can
// stand closer to its picker (6) than to the next heading (16).
QWidget* ExportDialog::buildFormPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("exportFormPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(0);

    notice = makeHintLabel(QStringLiteral("exportNoticeLabel"), page);
    // The gap below the notice is the bottom margin in its kSheet rule, not a spacer in the
    // layout, so it disappears together with the hidden label.
    notice->hide();
    layout->addWidget(notice);

    optionsBox = new QWidget(page);
    optionsBox->setObjectName(QStringLiteral("exportOptionsBox"));
    auto* options = new QVBoxLayout(optionsBox);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(0);
    options->addWidget(makeLabel(tr("剪切精度"), QStringLiteral("exportPrecisionLabel"), optionsBox));
    options->addSpacing(7);
    precisionPicker = new SegmentedPicker({ 0, 1 }, precisionLabel, optionsBox);
    precisionPicker->setObjectName(QStringLiteral("exportPrecisionPicker"));
    // The heading above is a separate label with no tie to the picker, so the picker is given the
    // same words for a screen reader.
    precisionPicker->setAccessibleTitle(tr("剪切精度"));
    options->addWidget(precisionPicker);
    options->addSpacing(6);
    precisionHint = makeHintLabel(QStringLiteral("exportPrecisionHint"), optionsBox);
    options->addWidget(precisionHint);
    options->addSpacing(16);
    options->addWidget(makeLabel(tr("字幕"), QStringLiteral("exportSubtitleLabel"), optionsBox));
    options->addSpacing(7);
    subtitlePicker = new SegmentedPicker({ 0, 1, 2 }, subtitleLabel, optionsBox);
    subtitlePicker->setObjectName(QStringLiteral("exportSubtitlePicker"));
    subtitlePicker->setAccessibleTitle(tr("字幕"));
    options->addWidget(subtitlePicker);
    options->addSpacing(8);
    sidecarCheck = new QCheckBox(tr("另存独立 .srt 字幕文件（与成片同名）"), optionsBox);
    sidecarCheck->setObjectName(QStringLiteral("exportSidecarSrtCheck"));
    options->addWidget(sidecarCheck);
    options->addSpacing(6);
    subtitleHint = makeHintLabel(QStringLiteral("exportSubtitleHint"), optionsBox);
    options->addWidget(subtitleHint);
    options->addSpacing(16);
    options->addWidget(makeLabel(tr("格式"), QStringLiteral("exportFormatLabel"), optionsBox));
    options->addSpacing(7);
    // The segment's number is cast straight to OutputFormat, here and for the default path in the
    // constructor. The numbers 0, 1 and 2 therefore have to stay in step with the values of that
    // enum.
    formatPicker = new SegmentedPicker(
        { 0, 1, 2 }, [](int value) { return ExportPlanner::formatLabel(OutputFormat(value)); }, optionsBox);
    formatPicker->setObjectName(QStringLiteral("exportFormatPicker"));
    formatPicker->setAccessibleTitle(tr("格式"));
    options->addWidget(formatPicker);
    options->addSpacing(6);
    formatHint = makeHintLabel(QStringLiteral("exportFormatHint"), optionsBox);
    options->addWidget(formatHint);
    layout->addWidget(optionsBox);

    layout->addSpacing(14);
    // kSheet gives this frame neither a background nor a border, so it draws nothing and counts as
    // space: 14 + 1 + 14 = 29 pixels lie between the options and the output row.
    auto* divider = new QFrame(page);
    divider->setObjectName(QStringLiteral("exportDivider"));
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    layout->addSpacing(14);

    auto* outputRow = new QWidget(page);
    outputRow->setObjectName(QStringLiteral("exportOutputRow"));
    auto* row = new QHBoxLayout(outputRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    folderIcon = new QLabel(outputRow);
    folderIcon->setObjectName(QStringLiteral("exportFolderIcon"));
    folderIcon->setFixedSize(14, 14);
    row->addWidget(folderIcon);
    outputPathLabel = new QLabel(outputRow);
    outputPathLabel->setObjectName(QStringLiteral("exportOutputPathLabel"));
    outputPathLabel->setTextFormat(Qt::PlainText);
    row->addWidget(outputPathLabel, 1);
    chooseButton = makeExportButton(tr("选择…"), QStringLiteral("exportChooseOutputButton"), outputRow);
    row->addWidget(chooseButton);
    layout->addWidget(outputRow);

    layout->addSpacing(6);
    estimateLabel = new QLabel(page);
    estimateLabel->setObjectName(QStringLiteral("exportEstimateLabel"));
    estimateLabel->setTextFormat(Qt::PlainText);
    estimateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(estimateLabel);
    layout->addSpacing(6);
    validationLabel = makeHintLabel(QStringLiteral("exportValidationLabel"), page);
    // While it is hidden the spacers around it remain, which leaves 6 + 12 = 18 pixels between the
    // estimate and the start button.
    validationLabel->hide();
    layout->addWidget(validationLabel);
    layout->addSpacing(12);
    startButton = makeExportButton(tr("开始导出"), QStringLiteral("exportStartButton"), page);
    // Enter starts the export unless another push button has the focus: within a QDialog push
    // buttons are auto-default and take over Enter while focused.
    startButton->setDefault(true);
    layout->addWidget(startButton);
    return page;
}

QWidget* ExportDialog::buildProgressPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("exportProgressPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(0);
    // Together with the stretch at the end this keeps the content in the middle when the page is
    // taller than it needs to be.
    layout->addStretch(1);
    stageLabel = makeLabel(QString(), QStringLiteral("exportStageLabel"), page);
    stageLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(stageLabel);
    layout->addSpacing(2);
    stageDetailLabel = makeLabel(QString(), QStringLiteral("exportStageDetailLabel"), page);
    stageDetailLabel->setAlignment(Qt::AlignCenter);
    stageDetailLabel->setWordWrap(true);
    stageDetailLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(stageDetailLabel);
    layout->addSpacing(18);
    progressBar = new QProgressBar(page);
    progressBar->setObjectName(QStringLiteral("exportProgressBar"));
    // A thousand steps let the bar move by tenths of a percent: 425 stands for 42.5 %. The number
    // itself has its own label below, so the bar shows no text.
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    // Twice the corner radius of 4 that themedSheet puts in for "{bar-r}", which makes the ends of
    // the bar half circles. The two have to change together.
    progressBar->setFixedHeight(8);
    layout->addWidget(progressBar);
    layout->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    percentLabel = makeLabel(QStringLiteral("0%"), QStringLiteral("exportPercentLabel"), page);
    row->addWidget(percentLabel);
    row->addStretch(1);
    cancelButton = makeExportButton(tr("取消"), QStringLiteral("exportCancelButton"), page);
    row->addWidget(cancelButton);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

// One page serves success and failure, with room for warnings as well as an error. Nothing is
// hidden here, so whoever shows the page has to settle first which labels and buttons apply to the
// outcome.
QWidget* ExportDialog::buildResultPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("exportResultPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 24, 20, 24);
    layout->setSpacing(0);
    layout->addStretch(1);
    resultIcon = new QLabel(page);
    resultIcon->setObjectName(QStringLiteral("exportResultIcon"));
    resultIcon->setFixedSize(56, 56);
    resultIcon->setAlignment(Qt::AlignCenter);
    layout->addWidget(resultIcon, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    resultTitle = makeLabel(QString(), QStringLiteral("exportResultTitle"), page);
    resultTitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(resultTitle);
    layout->addSpacing(4);
    resultDetail = makeLabel(QString(), QStringLiteral("exportResultDetail"), page);
    resultDetail->setAlignment(Qt::AlignCenter);
    resultDetail->setWordWrap(true);
    resultDetail->setTextFormat(Qt::PlainText);
    resultDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(resultDetail);
    layout->addSpacing(12);
    warningsLabel = makeHintLabel(QStringLiteral("exportWarningsLabel"), page);
    warningsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(warningsLabel);
    errorLabel = makeHintLabel(QStringLiteral("exportErrorLabel"), page);
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(errorLabel);
    layout->addSpacing(16);
    auto* buttons = new QWidget(page);
    buttons->setObjectName(QStringLiteral("exportResultButtons"));
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    revealButton = makeExportButton(tr("打开所在文件夹"), QStringLiteral("exportRevealButton"), buttons);
    backButton = makeExportButton(tr("返回修改"), QStringLiteral("exportBackButton"), buttons);
    doneButton = makeExportButton(tr("完成"), QStringLiteral("exportDoneButton"), buttons);
    row->addWidget(revealButton);
    row->addWidget(backButton);
    row->addWidget(doneButton);
    row->addStretch(1);
    layout->addWidget(buttons);
    layout->addStretch(1);
    return page;
}

// The pages are switched one by one, so on the way back from the result to the form both are
// visible for a moment. The fit that is asked for at the end runs later, from the event loop, and
// measures only the final state.
void ExportDialog::showPage(Page page)
{
    m_page = page;
    formPage->setVisible(page == Page::Form);
    progressPage->setVisible(page == Page::Progress);
    resultPage->setVisible(page == Page::Result);
    fitHeight();
}

bool ExportDialog::event(QEvent* event)
{
    // The base class goes first, so that the dialog has dealt with the event before its size or
    // place is changed in answer to it.
    const bool handled = QDialog::event(event);
    // Qt posts a LayoutRequest when a child's need for room changes, for example when a hint grows
    // by a line or the notice appears, so code that sets a text need not call fitHeight itself.
    // The dialog is centred only when the program shows it; a spontaneous show comes from the
    // window system, as after minimising, and leaves the dialog where it was.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    else if (event->type() == QEvent::Show && !event->spontaneous())
        centreOverAsker();
    return handled;
}

// Places the dialog's frame over the middle of the parent's window, or of the screen's available
// area if there is no parent, and keeps it within that area. Without a screen it stays where it
// is.
void ExportDialog::centreOverAsker()
{
    const QWidget* asker = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = asker ? asker->screen() : this->screen();
    if (!screen)
        return;
    const QRect over = asker ? asker->frameGeometry() : screen->availableGeometry();
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // The centring reckons with the frame's corner, while move takes the coordinates of pos(). The
    // difference is added back at the end and is zero where the two agree.
    const QPoint frameOffset = pos() - frame.topLeft();
    // For an asker's frame of 1200 by 800 at (100, 100) the centre is (699, 499), since QRect
    // rounds down; a dialog frame of 460 by 600 then goes to (469, 199).
    QPoint topLeft = over.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // right() is the last pixel inside the rectangle, hence the + 1: on an area from 0 to 1919 a
    // frame of 460 may start at 1920 - 460 = 1460 at most. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow; a frame wider than the
    // area then starts at its left edge. The next line does the same for the height, so the top
    // edge stays on the screen.
    topLeft.setX(std::clamp(topLeft.x(), available.left(), std::max(available.left(), available.right() + 1 - frame.width())));
    topLeft.setY(std::clamp(topLeft.y(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height())));
    move(topLeft + frameOffset);
    // Read back after the move, because fitHeight compares it with a later pos() to find out
    // whether the dialog has been moved since.
    centredAt = pos();
}

void ExportDialog::fitHeight()
{
    // Measured at once, the layout would still hold the hints of before the change: one fit,
    // after the changes of this turn of the event loop were laid out. The height the word-wrapped
    // texts need at the fixed width wins (adjustSize would keep a window within two thirds of the
    // screen and squeeze the form with the missing-ffmpeg notice), up to the screen's height.
    if (std::exchange(fitPending, true))
        return;
    // The exchange above returned false, so this call is the one that queues the fit; further
    // calls see true and return until the flag is cleared. With the dialog as the context object,
    // a fit still in the queue is discarded if the dialog is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the measuring, so that a change set off by this very fit can ask for
            // another one.
            fitPending = false;
            if (!layout())
                return;
            layout()->activate();
            // As soon as a visible label wraps, the layout has a height for each width, and the
            // one for the present width is taken. The size hint serves only a layout without such
            // widgets, whose height does not depend on the width.
            int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                       : layout()->totalSizeHint().height();
            // If the texts need 1100 pixels and the screen offers 1040, the dialog gets 1040.
            // Without a screen there is no upper limit.
            if (const QScreen* screen = this->screen())
                height = qMin(height, screen->availableGeometry().height());
            // The layout's own minimum comes from the wrapped texts at their narrowest and may
            // stand above the height they need at this width: the height found is the minimum.
            if (minimumHeight() != height)
                setMinimumHeight(height);
            // The size is touched only where it differs, so a further fit with the same content
            // changes nothing and the requests come to rest.
            if (this->height() != height)
                resize(width(), height);
            // A change of height shifts the middle, so the dialog is centred again: grown from 400
            // to 500 pixels, it moves up by 50 if there is room. Once it has been moved elsewhere,
            // pos() no longer equals centredAt and it stays put.
            if (isVisible() && centredAt && *centredAt == pos())
                centreOverAsker();
        },
        Qt::QueuedConnection);
}

// Qt matches selectors such as [tone="warning"] when it polishes a widget. After a property used
// in the sheet has changed, the widget has to be polished anew, or it keeps its former look.
void ExportDialog::restyle(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Run by the constructor and on every theme change. The sheets and the pixmaps hold the colours of
// the palette they were made from, so each has to be made again; a new icon in a palette colour
// belongs here, not in the page builders.
void ExportDialog::applyTheme()
{
    const Palette& p = UiStyle::palette();
    setStyleSheet(themedSheet());
    startButton->setStyleSheet(UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Regular));
    startButton->setIcon(IconFactory::make(IconFactory::Download, UiStyle::color(p.onBrand), 17));

    // The icons and the badge are rendered for this pixel ratio, while the drawing below reckons
    // in logical pixels: at a ratio of 2 the 34 by 34 badge covers 68 by 68 device pixels.
    const double dpr = devicePixelRatioF();
    QPixmap pixmap = PaintUtils::createHiDpiPixmap(QSizeF(34, 34), dpr);
    {
        // The inner block ends the painter before the pixmap is handed to the badge; a pixmap
        // should not be copied while it is still being painted on.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 34, 34);
        gradient.setColorAt(0, UiStyle::color(p.primary));
        gradient.setColorAt(1, UiStyle::color(p.primaryStrong));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(0, 0, 34, 34), 8, 8);
        // Centred, since 8 + 18 + 8 = 34. The empty source rectangle makes QPainter take the whole
        // icon.
        painter.drawPixmap(QRectF(8, 8, 18, 18),
            IconFactory::renderPixmap(IconFactory::Scissors, UiStyle::color(p.onBrand), 18, dpr), QRectF());
    }
    badge->setPixmap(pixmap);
    folderIcon->setPixmap(IconFactory::renderPixmap(IconFactory::FolderOpen, UiStyle::color(p.faint), 14, dpr));
    revealButton->setIcon(IconFactory::make(IconFactory::FolderOpen, UiStyle::color(p.muted), 14));
    applyResultIcon();
}

// Draws the outcome from resultOk, which has to be set before the call. Because the outcome is
// kept in a member, applyTheme can repeat the drawing in new colours without knowing how the
// export ended. The radius of 28 is half of the label's 56 pixels and makes the background a
// circle.
void ExportDialog::applyResultIcon()
{
    const Palette& p = UiStyle::palette();
    resultIcon->setStyleSheet(QStringLiteral("QLabel#exportResultIcon { background:%1; border-radius:%2px; }")
                                  .arg(resultOk ? p.successSoft : p.dangerSoft)
                                  .arg(28));
    resultIcon->setPixmap(IconFactory::renderPixmap(resultOk ? IconFactory::CircleCheck : IconFactory::Info,
        UiStyle::color(resultOk ? p.success : p.danger), 28, devicePixelRatioF()));
}

} // namespace orvanta
