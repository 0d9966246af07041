/*
 * Shows one recording's subtitles in an editable table that follows playback, and offers export,
 * alignment and renewed recognition. m_recording names what is shown, and m_subtitles holds the
 * stored lines in the same order as the table rows, which the row numbers rely on. Edits live only
 * in the table cells until onSaveEdits compares them with m_subtitles and writes the differences
 * as one batch. Reloading fills the table again from the database and drops what was not saved.
 * Row heights are fitted in batches by timers, and file and alignment dialogs answer later through
 * callbacks and signals.
 */
#include "ui/cut/SubtitleReviewPanel.h"
#include "ui/kit/WaitingWrites.h"

#include "core/Logger.h"
#include "database/AlignmentFinding.h"
#include "speech/SubtitleExporter.h"
#include "ui/cut/AlignmentReport.h"
#include "ui/cut/ScriptAlignDialog.h"
#include "ui/cut/SubtitleRowDelegate.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/MessageNotice.h"
#include "ui/kit/UiStyle.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

using database::Subtitle;
using services::subtitle::SubtitleExporter;

namespace
{

// Reads the palette at each call, so a style bound to this function can be rebuilt in the colours
// then in force. The last three colours are for the disabled state.
QString ghostButtonQss()
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral("QPushButton { background:transparent; color:%1; border:1px solid %2; border-radius:8px; "
                          "padding:5px 11px; font-size:12px; }"
                          "QPushButton:hover, QPushButton:checked { color:%3; border-color:%3; background:%4; }"
                          "QPushButton:disabled { color:%5; border-color:%6; background:%7; }")
        .arg(p.muted, p.borderStrong, p.primary, p.primarySoft, p.faint, p.border, p.surface2);
}

QPushButton* makeReviewButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton* makeGhostButton(const QString& text, const QString& objectName, QWidget* parent)
{
    QPushButton* button = makeReviewButton(text, objectName, parent);
    UiStyle::bindStyleSheet(button, &ghostButtonQss);
    return button;
}

// The colour is baked into the icon when it is made, so unlike a bound stylesheet the icon has to
// be set again after a theme change; setIcons does that.
void setIcon(QPushButton* button, IconFactory::Kind kind, const QString& colour)
{
    button->setIcon(IconFactory::make(kind, UiStyle::color(colour), 13));
    button->setIconSize(QSize(13, 13));
}

// A 12 px label in a palette colour that follows the theme.
QLabel* makeSmallLabel(const QString& text, QString Palette::*colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    UiStyle::bindStyleSheet(
        label, [colour] { return QStringLiteral("font-size:12px; color:%1;").arg(UiStyle::palette().*colour); });
    return label;
}

// polishedText wins, and rawText stands in while it is empty. onSaveEdits compares the cells
// against this same choice, so what fills the table and what detects an edit have to agree.
QString shownText(const Subtitle& subtitle)
{
    return subtitle.polishedText.isEmpty() ? subtitle.rawText : subtitle.polishedText;
}

} // namespace

SubtitleReviewPanel::SubtitleReviewPanel(QWidget* parent)
    : QWidget(parent)
    , m_srtChooser(saveFileChooser())
    , m_outlineChooser(openFileChooser())
{
    setObjectName(QStringLiteral("subtitleReviewPanel"));
    // A QWidget subclass does not paint a stylesheet background by itself without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setupUi();
}

// Builds the panel once, from the constructor. The table and the empty box share the same space
// and reloadSubtitles shows one of them; the two cards below start hidden. setIcons comes after
// the widgets, as it needs the buttons and the card's icon label to exist.
void SubtitleReviewPanel::setupUi()
{
    UiStyle::bindStyleSheet(this,
        [] { return QStringLiteral("QWidget#subtitleReviewPanel { background:%1; }").arg(UiStyle::palette().canvas); });
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(10);
    auto* title = new QLabel(tr("字幕"), this);
    QFont titleFont = title->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    title->setFont(titleFont);
    UiStyle::bindStyleSheet(title,
        [] { return QStringLiteral("font-size:12px; font-weight:700; color:%1;").arg(UiStyle::palette().muted); });
    headerRow->addWidget(title);
    QLabel* hint = makeSmallLabel(tr("双击行可编辑 · 单击定位 · 播放时自动跟随高亮"), &Palette::faint, this);
    hint->setObjectName(QStringLiteral("subtitleReviewHint"));
    headerRow->addWidget(hint);
    headerRow->addStretch(1);
    m_savedHint = makeSmallLabel(QString(), &Palette::success, this);
    m_savedHint->setObjectName(QStringLiteral("subtitleReviewSavedHint"));
    headerRow->addWidget(m_savedHint);
    root->addLayout(headerRow);

    // The tools wrap onto a second line where the tab is too narrow for them and 保存修改.
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(8);
    auto* tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("subtitleReviewTools"));
    auto* toolsLayout = new FlowLayout(tools, 8);
    toolsLayout->setContentsMargins(0, 0, 0, 0);
    m_exportButton = makeGhostButton(tr("导出 .srt"), QStringLiteral("recordingDetailExportSrtButton"), this);
    connect(m_exportButton, &QPushButton::clicked, this, &SubtitleReviewPanel::onExportSrt);
    toolsLayout->addWidget(m_exportButton);
    m_alignButton = makeGhostButton(tr("脚本对齐..."), QStringLiteral("recordingDetailAlignButton"), this);
    m_alignButton->setToolTip(tr("对比讲稿大纲与实际讲解，标出漏讲 / 讲错 / 顺序乱"));
    connect(m_alignButton, &QPushButton::clicked, this, &SubtitleReviewPanel::onOpenScriptAlign);
    toolsLayout->addWidget(m_alignButton);
    m_recognizeButton = makeGhostButton(tr("重新识别"), QStringLiteral("subtitleReviewRecognizeButton"), this);
    connect(m_recognizeButton, &QPushButton::clicked, this, [this] {
        if (m_recording.id > 0)
            emit recognizeRequested(m_recording.id);
    });
    toolsLayout->addWidget(m_recognizeButton);
    actionRow->addWidget(tools, 1);
    m_saveButton = makeReviewButton(tr("保存修改"), QStringLiteral("subtitleReviewSaveButton"), this);
    UiStyle::bindStyleSheet(
        m_saveButton, [] { return UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Compact); });
    m_saveButton->setToolTip(tr("把表格里改过的字幕写回数据库"));
    m_saveButton->setEnabled(false);
    connect(m_saveButton, &QPushButton::clicked, this, &SubtitleReviewPanel::onSaveEdits);
    actionRow->addWidget(m_saveButton);
    root->addLayout(actionRow);

    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("subtitleReviewTable"));
    m_table->setAccessibleName(tr("字幕"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setWordWrap(true);
    m_table->setMouseTracking(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setFocusPolicy(Qt::StrongFocus);
    // The arrows move through the lines; Tab goes on to the next control, not through every cell.
    m_table->setTabKeyNavigation(false);
    // A single click is kept for seeking, so editing starts with a double click or the platform's
    // edit key.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The time column's contents are always 64 px wide (the delegate's size): a fixed section
    // spares measuring every row again on each change.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_table->horizontalHeader()->resizeSection(0, 64);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    UiStyle::bindStyleSheet(m_table, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QTableWidget { background:%1; border:1px solid %2; border-radius:8px; "
                              "outline:none; padding:4px; }"
                              "QTableWidget::item { border:none; padding:0; }"
                              "QTableWidget QLineEdit { background:%1; color:%3; border:1px solid %4; "
                              "border-radius:4px; padding:2px 6px; font-size:13px; }")
            .arg(p.surface, p.border, p.ink, p.primary);
    });
    m_delegate = new SubtitleRowDelegate(m_table);
    m_table->setItemDelegate(m_delegate);
    // Collects a run of width changes into one refit: each start() begins the 30 ms anew, so
    // changes at 0, 10 and 20 ms lead to a single fitRowsFrom(0) at about 50 ms.
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(30);
    connect(m_resizeTimer, &QTimer::timeout, this, [this] { fitRowsFrom(0); });
    // Interval 0 fires once pending events have been handled, which lets input and painting in
    // between two batches of rows.
    m_rowSizer = new QTimer(this);
    m_rowSizer->setSingleShot(true);
    m_rowSizer->setInterval(0);
    connect(m_rowSizer, &QTimer::timeout, this, [this] { fitRowsFrom(m_nextRowToFit); });
    connect(m_table, &QTableWidget::cellClicked, this, &SubtitleReviewPanel::onCellClicked);
    connect(m_table, &QTableWidget::itemChanged, this, &SubtitleReviewPanel::onItemChanged);
    connect(
        m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int oldSize, int newSize) {
            if (section == 1 && oldSize != newSize)
                m_resizeTimer->start();
        });
    root->addWidget(m_table, 1);

    m_emptyBox = new QFrame(this);
    m_emptyBox->setObjectName(QStringLiteral("subtitleReviewEmptyBox"));
    UiStyle::bindStyleSheet(m_emptyBox, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral(
            "QFrame#subtitleReviewEmptyBox { background:%1; border:1px solid %2; border-radius:8px; }")
            .arg(p.surface, p.border);
    });
    auto* emptyLayout = new QVBoxLayout(m_emptyBox);
    emptyLayout->setContentsMargins(28, 28, 28, 28);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch(1);
    m_emptyLabel = makeSmallLabel(tr("（本次录制无字幕）"), &Palette::faint, m_emptyBox);
    m_emptyLabel->setObjectName(QStringLiteral("subtitleReviewEmptyLabel"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyLabel);
    m_fillButton = makeReviewButton(tr("补字幕"), QStringLiteral("subtitleReviewFillButton"), m_emptyBox);
    UiStyle::bindStyleSheet(
        m_fillButton, [] { return UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Compact); });
    connect(m_fillButton, &QPushButton::clicked, this, [this] {
        if (m_recording.id > 0)
            emit recognizeRequested(m_recording.id);
    });
    emptyLayout->addWidget(m_fillButton, 0, Qt::AlignHCenter);
    m_fillHint = makeSmallLabel(QString(), &Palette::faint, m_emptyBox);
    m_fillHint->setObjectName(QStringLiteral("subtitleReviewFillHint"));
    m_fillHint->setAlignment(Qt::AlignCenter);
    m_fillHint->setWordWrap(true);
    m_fillHint->setTextFormat(Qt::PlainText);
    emptyLayout->addWidget(m_fillHint);
    emptyLayout->addStretch(1);
    m_emptyBox->hide();
    root->addWidget(m_emptyBox, 1);

    m_staleCard = new QFrame(this);
    m_staleCard->setObjectName(QStringLiteral("subtitleReviewStaleCard"));
    UiStyle::bindStyleSheet(m_staleCard, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#subtitleReviewStaleCard { background:%1; border:1px solid %2; "
                              "border-radius:12px; } QFrame#subtitleReviewStaleCard QLabel { color:%3; "
                              "font-size:12px; background:transparent; border:none; }")
            .arg(p.infoSoft, p.info, p.ink);
    });
    auto* staleLayout = new QHBoxLayout(m_staleCard);
    staleLayout->setContentsMargins(16, 10, 16, 10);
    staleLayout->setSpacing(12);
    auto* staleText = new QLabel(tr("字幕已用新的识别结果替换，原来手动改过的字幕已丢弃。这条录制的章节和摘要还是根据旧"
                                    "字幕生成的，建议重新生成。"),
        m_staleCard);
    staleText->setObjectName(QStringLiteral("subtitleReviewStaleText"));
    staleText->setWordWrap(true);
    staleLayout->addWidget(staleText, 1);
    QPushButton* regenerate
        = makeGhostButton(tr("去重新生成"), QStringLiteral("subtitleReviewRegenerateButton"), m_staleCard);
    regenerate->setToolTip(tr("切到「摘要」，用新字幕重新生成章节和摘要"));
    connect(regenerate, &QPushButton::clicked, this, [this] {
        if (m_recording.id > 0)
            emit regenerateInsightsRequested(m_recording.id);
    });
    staleLayout->addWidget(regenerate, 0, Qt::AlignVCenter);
    m_staleCard->hide();
    root->addWidget(m_staleCard);

    m_alignCard = new QFrame(this);
    m_alignCard->setObjectName(QStringLiteral("subtitleReviewAlignCard"));
    UiStyle::bindStyleSheet(m_alignCard, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral(
            "QFrame#subtitleReviewAlignCard { background:%1; border:1px solid %2; border-radius:12px; }")
            .arg(p.warningSoft, p.warning);
    });
    auto* alignLayout = new QHBoxLayout(m_alignCard);
    alignLayout->setContentsMargins(16, 12, 16, 12);
    alignLayout->setSpacing(12);
    m_alignIcon = new QLabel(m_alignCard);
    m_alignIcon->setFixedSize(16, 16);
    m_alignIcon->setStyleSheet(QStringLiteral("background:transparent; border:none;"));
    alignLayout->addWidget(m_alignIcon, 0, Qt::AlignTop);
    m_alignText = new QLabel(m_alignCard);
    m_alignText->setObjectName(QStringLiteral("subtitleReviewAlignText"));
    m_alignText->setTextFormat(Qt::RichText);
    m_alignText->setWordWrap(true);
    UiStyle::bindStyleSheet(m_alignText, [] {
        return QStringLiteral("font-size:12px; color:%1; background:transparent; border:none;")
            .arg(UiStyle::palette().muted);
    });
    alignLayout->addWidget(m_alignText, 1);
    QPushButton* detail = makeGhostButton(tr("详情"), QStringLiteral("subtitleReviewAlignDetailButton"), m_alignCard);
    detail->setToolTip(tr("查看完整对齐报告"));
    connect(detail, &QPushButton::clicked, this, &SubtitleReviewPanel::onOpenScriptAlign);
    alignLayout->addWidget(detail, 0, Qt::AlignTop);
    m_alignCard->hide();
    root->addWidget(m_alignCard);

    setIcons();
    // Covers what the bound stylesheets do not: icons already drawn, the HTML of the report, and
    // the rows in the table's viewport.
    UiStyle::onThemeChanged(this, [this] {
        setIcons();
        reloadAlignmentReport();
        m_table->viewport()->update();
    });
}

// The icons are drawn in the palette of the moment, and drawn again on a theme change.
void SubtitleReviewPanel::setIcons()
{
    const Palette& p = UiStyle::palette();
    setIcon(m_exportButton, IconFactory::Download, p.muted);
    setIcon(m_alignButton, IconFactory::FileText, p.muted);
    setIcon(m_recognizeButton, IconFactory::Languages, p.muted);
    setIcon(m_fillButton, IconFactory::Languages, p.onBrand);
    m_alignIcon->setPixmap(IconFactory::renderPixmap(
        IconFactory::FileText, UiStyle::color(p.warning), 16, m_alignIcon->devicePixelRatioF()));
}

// Binds the panel to another recording, or to an empty record when the id is not found. Edits have
// to be saved before this call, as reloadSubtitles refills the table. The dialog check needs the
// old id and so comes before the assignment.
void SubtitleReviewPanel::setRecording(int recordingId)
{
    // The alignment dialog belongs to the recording it was opened for.
    if (m_alignDialog && recordingId != m_recording.id)
        m_alignDialog->close();
    m_recording = database::Recording::findById(recordingId).value_or(database::Recording());
    reloadSubtitles();
    reloadAlignmentReport();
}

// Unlike setRecording, a recording that can no longer be found keeps its last known record here,
// while its subtitles and findings are still read again.
void SubtitleReviewPanel::reload()
{
    if (const std::optional<database::Recording> recording = database::Recording::findById(m_recording.id))
        m_recording = *recording;
    reloadSubtitles();
    reloadAlignmentReport();
}

// Rounds down to whole seconds and adds the hour field from 3,600,000 ms on: 59,999 gives 00:59,
// 3,599,999 gives 59:59 and 3,725,000 gives 1:02:05. Zero and negative times give 00:00.
QString SubtitleReviewPanel::formatTime(qint64 ms)
{
    if (ms < 1)
        return QStringLiteral("00:00");
    const qint64 seconds = ms / 1000;
    if (ms < 3600000)
        return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

// Replaces the table's contents with the stored lines and ends in a clean state: no highlight,
// nothing dirty, Save disabled. m_populating is set until the table is filled and fitted, so that
// onItemChanged does not take the filling for the user's editing.
void SubtitleReviewPanel::reloadSubtitles()
{
    m_populating = true;
    m_currentRow = -1;
    m_delegate->setHighlightedRow(-1);
    m_subtitles = m_recording.id > 0 ? Subtitle::findByRecording(m_recording.id) : QList<Subtitle>();

    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    // The row count changes while the model's signals still work, so the view and its header know
    // the rows before the items are filled in silently.
    m_table->setRowCount(int(m_subtitles.size()));
    // Thousands of items: the view learns of them at once below, not one change at a time.
    m_table->model()->blockSignals(true);
    for (int row = 0; row < m_subtitles.size(); ++row) {
        const Subtitle& subtitle = m_subtitles.at(row);
        const QString start = formatTime(subtitle.startMs);
        auto* time = new QTableWidgetItem(start);
        // Only column 1 is compared on saving, so the time must not be editable.
        time->setFlags(time->flags() & ~Qt::ItemIsEditable);
        time->setToolTip(tr("%1 - %2 · 单击定位到此处").arg(start, formatTime(subtitle.endMs)));
        time->setData(Qt::UserRole + 1, subtitle.startMs);
        time->setData(Qt::UserRole + 2, subtitle.endMs);
        auto* text = new QTableWidgetItem(shownText(subtitle));
        text->setData(Qt::UserRole, subtitle.rawText);
        text->setData(Qt::UserRole + 1, subtitle.startMs);
        text->setData(Qt::UserRole + 2, subtitle.endMs);
        text->setToolTip(tr("双击编辑字幕"));
        m_table->setItem(row, 0, time);
        m_table->setItem(row, 1, text);
    }
    m_table->model()->blockSignals(false);
    // Rows are sized after the signals are back and before updates are on again, so the first
    // batch is painted at its final height.
    fitRowsFrom(0);
    m_table->setUpdatesEnabled(true);

    const bool any = !m_subtitles.isEmpty();
    m_table->setVisible(any);
    m_emptyBox->setVisible(!any);
    m_emptyLabel->setVisible(!any);
    m_recognizeButton->setVisible(any);
    applyRecognitionAvailability();
    m_exportButton->setEnabled(any);
    m_exportButton->setToolTip(any ? tr("将当前录制的字幕导出为 SubRip 文件") : tr("本次录制没有字幕，无法导出 .srt"));

    m_populating = false;
    m_dirty = false;
    m_saveButton->setEnabled(false);
    emit statsChanged(int(m_subtitles.size()), editedCount());
}

// Sizes up to 150 rows from first on and leaves the rest to m_rowSizer. With 400 rows the calls
// cover 0 to 149, 150 to 299 and 300 to 399, and m_nextRowToFit goes 150, 300, 400. Starting again
// from 0 moves that mark back, so a refit replaces a pending batch. Stopping the timer matters
// when a shorter list is loaded while a batch of the old one still waits.
void SubtitleReviewPanel::fitRowsFrom(int first)
{
    // Word-wrapping every line of a long recording at once would hold the GUI thread: rows are
    // fitted a batch per turn of the event loop, the first batch (what shows) at once.
    constexpr int kBatch = 150;
    const int end = qMin(first + kBatch, m_table->rowCount());
    for (int row = first; row < end; ++row)
        m_table->resizeRowToContents(row);
    m_nextRowToFit = end;
    if (end < m_table->rowCount())
        m_rowSizer->start();
    else
        m_rowSizer->stop();
}

// True once no batch is pending. A column resize still waiting out its 30 ms is not counted.
bool SubtitleReviewPanel::rowsFitted() const
{
    return !m_rowSizer->isActive();
}

// Shows the card only when the recording has findings. The text is built from the script path too,
// so m_recording has to be current before the call.
void SubtitleReviewPanel::reloadAlignmentReport()
{
    const QList<database::AlignmentFinding> findings = m_recording.id >= 1
        ? database::AlignmentFinding::findByRecording(m_recording.id)
        : QList<database::AlignmentFinding>();
    if (findings.isEmpty()) {
        m_alignCard->hide();
        m_alignText->clear();
        return;
    }
    m_alignText->setText(alignmentReportHtml(findings, m_recording.scriptPath));
    m_alignCard->show();
}

void SubtitleReviewPanel::setPlaybackPosition(qint64 ms)
{
    if (m_subtitles.isEmpty())
        return;
    const auto after = std::upper_bound(m_subtitles.cbegin(), m_subtitles.cend(), ms,
        [](qint64 position, const Subtitle& subtitle) { return position < subtitle.startMs; });
    int row = -1;
    if (after != m_subtitles.cbegin()) {
        const int candidate = int(std::distance(m_subtitles.cbegin(), after)) - 1;
        if (m_subtitles.at(candidate).endMs >= ms)
            row = candidate;
    }
    setCurrentRow(row);
}

// Moves the highlight; -1 removes it. An unchanged row returns at once, so position updates within
// one line neither repaint nor scroll back a list that the user has moved.
void SubtitleReviewPanel::setCurrentRow(int row)
{
    if (row == m_currentRow)
        return;
    const int old = m_currentRow;
    m_currentRow = row;
    m_delegate->setHighlightedRow(row);
    // Repaints just the cells of the old or new row. The highlight is held by the delegate, so no
    // item changes that would make the view repaint by itself.
    const auto repaint = [this](int r) {
        for (int column = 0; column < 2; ++column) {
            if (QTableWidgetItem* item = m_table->item(r, column))
                m_table->viewport()->update(m_table->visualItemRect(item));
        }
    };
    if (old >= 0 && old < m_table->rowCount())
        repaint(old);
    if (row >= 0 && row < m_table->rowCount()) {
        if (QTableWidgetItem* text = m_table->item(row, 1))
            m_table->scrollToItem(text, QAbstractItemView::EnsureVisible);
        repaint(row);
    }
}

void SubtitleReviewPanel::setRecognitionAvailability(bool available, const QString& reason)
{
    m_recognitionAvailable = available;
    m_unavailableReason = available ? QString() : reason;
    applyRecognitionAvailability();
}

// Runs again on each reload, because the answer also depends on whether a recording is bound. With
// recognition available but no recording, the buttons are off with an empty tooltip and the hint
// stays hidden.
void SubtitleReviewPanel::applyRecognitionAvailability()
{
    const bool usable = m_recognitionAvailable && m_recording.id > 0;
    m_fillButton->setEnabled(usable);
    m_recognizeButton->setEnabled(usable);
    if (usable) {
        m_fillButton->setToolTip(tr("把这条录制的音频上传到阿里云识别成字幕（开始前确认费用）"));
        m_recognizeButton->setToolTip(tr("重新上传音频识别，成功后替换现有字幕（会先请你确认）"));
    } else {
        m_fillButton->setToolTip(m_unavailableReason);
        m_recognizeButton->setToolTip(m_unavailableReason);
    }
    m_fillHint->setText(m_recognitionAvailable ? QString() : m_unavailableReason);
    m_fillHint->setVisible(!m_recognitionAvailable && !m_unavailableReason.isEmpty());
}

void SubtitleReviewPanel::setDerivedContentStale(bool stale)
{
    m_staleCard->setVisible(stale);
}

// Asks for isHidden and not isVisible: the latter is also false while the panel itself is off
// screen, for example behind another tab, though the card is set to show.
bool SubtitleReviewPanel::derivedContentStale() const
{
    return !m_staleCard->isHidden();
}

// Counts stored lines whose polishedText is not blank. Cells edited but not saved do not count,
// since m_subtitles changes only on a reload or when lines are gone.
int SubtitleReviewPanel::editedCount() const
{
    return int(std::count_if(m_subtitles.cbegin(), m_subtitles.cend(),
        [](const Subtitle& subtitle) { return !subtitle.polishedText.trimmed().isEmpty(); }));
}

void SubtitleReviewPanel::updateStats()
{
    emit statsChanged(int(m_subtitles.size()), editedCount());
}

void SubtitleReviewPanel::setDirty(bool dirty)
{
    m_dirty = dirty;
    m_saveButton->setEnabled(dirty);
}

void SubtitleReviewPanel::showHint(const QString& text)
{
    m_savedHint->setText(text);
    QTimer::singleShot(2000, m_savedHint, [label = m_savedHint] { label->clear(); });
}

void SubtitleReviewPanel::setSrtChooser(FileChooser chooser)
{
    m_srtChooser = std::move(chooser);
}

void SubtitleReviewPanel::setOutlineChooser(FileChooser chooser)
{
    m_outlineChooser = std::move(chooser);
}

// Writes the changed texts as one batch and returns true when nothing is left to save. False means
// that nothing was stored and the table still holds the edits, apart from lines that are gone from
// the database.
bool SubtitleReviewPanel::onSaveEdits()
{
    QList<std::pair<int, QString>> edits;
    for (int row = 0; row < m_table->rowCount() && row < m_subtitles.size(); ++row) {
        const QTableWidgetItem* item = m_table->item(row, 1);
        if (!item)
            continue;
        // Both sides are trimmed, so added outer spaces alone are no edit. A cell changed back to
        // its stored text drops out as well, while an emptied cell is an edit with empty text.
        const QString text = item->text().trimmed();
        const Subtitle& subtitle = m_subtitles.at(row);
        if (text != shownText(subtitle).trimmed())
            edits.append({ subtitle.id, text });
    }
    if (edits.isEmpty()) {
        setDirty(false);
        showHint(tr("没有需要保存的修改"));
        return true;
    }
    QList<int> goneIds;
    const int saved = Subtitle::updatePolishedBatch(edits, &goneIds);
    // Checked before the count, because missing lines also leave the batch unsaved and need their
    // own handling, not the advice to try again later.
    if (!goneIds.isEmpty()) {
        forgetGoneRows(goneIds);
        return false;
    }
    if (saved < edits.size()) {
        // The batch is one transaction: a short count means nothing was kept, so the table keeps
        // the user's texts for another try.
        logWarning(QStringLiteral("SubtitleReviewPanel: 字幕修改保存失败 %1/%2 条 id=%3")
                       .arg(saved)
                       .arg(edits.size())
                       .arg(m_recording.id));
        // A quit that is storing what waits says itself what is not stored yet.
        if (!WaitingWrites::quietly())
            openMessageNotice(this, QMessageBox::Warning, tr("保存失败"), tr("字幕修改没有写进录制库（它可能正被其他程序占用）。修改都还在，请稍后再点保存。"));
        return false;
    }
    logInfo(QStringLiteral("SubtitleReviewPanel: 保存 %1 条字幕修改 id=%2").arg(saved).arg(m_recording.id));
    // Brings the new texts into m_subtitles, so the next save compares against them, and clears
    // the dirty state. The hint and the signal come after, when the table is up to date.
    reloadSubtitles();
    showHint(tr("● 已保存 %1 条").arg(saved));
    emit subtitlesUpdated(m_recording.id);
    return true;
}

// Lines removed underneath (a new recognition, an AI client) fail the save whole. They leave
// the table, the user's other edits stay in it for the next save, and the box names them.
void SubtitleReviewPanel::forgetGoneRows(const QList<int>& goneIds)
{
    QStringList times;
    // Removing rows must not count as editing, and the highlighted row number loses its meaning
    // once rows move up.
    m_populating = true;
    m_currentRow = -1;
    m_delegate->setHighlightedRow(-1);
    // Goes from the last row to the first, so a removal does not shift rows still to be checked:
    // with rows 2 and 5 gone, 5 leaves first and 2 is still in place. Prepending puts the times
    // back in table order for the message.
    for (int row = int(m_subtitles.size()) - 1; row >= 0; --row) {
        if (!goneIds.contains(m_subtitles.at(row).id))
            continue;
        times.prepend(formatTime(m_subtitles.at(row).startMs));
        // List and table lose the same row together, which keeps their row numbers in step. The
        // other cells are not refilled, so their edits survive.
        m_subtitles.removeAt(row);
        m_table->removeRow(row);
    }
    m_populating = false;
    logWarning(QStringLiteral("SubtitleReviewPanel: %1 条字幕已不在录制库里，整批修改未保存 id=%2")
                   .arg(goneIds.size())
                   .arg(m_recording.id));
    updateStats();
    // Other edits may remain and none has been stored. If none remain, the next save finds no
    // difference and clears the flag.
    setDirty(true);
    WaitingWrites::instance().notifyLost(tr("%1 条字幕的修改（字幕已不在录制库里）").arg(times.size()));
    openMessageNotice(this, QMessageBox::Warning, tr("保存失败"),
        tr("%1 条字幕已不在录制库里（可能已重新识别），这次没有保存任何修改。已从表中去掉：%2。"
           "其余修改还在，请再保存一次。")
            .arg(times.size())
            .arg(times.join(tr("、"))));
}

void SubtitleReviewPanel::onExportSrt()
{
    if (!m_srtChooser || m_recording.id <= 0)
        return;
    const int asked = m_recording.id;
    const QString defaultPath = SubtitleExporter::defaultSrtPath(m_recording.filePath);
    // The answer comes later and exports the recording asked about, while the panel still shows
    // it: gone or bound to another recording meanwhile, it does nothing.
    const QPointer<SubtitleReviewPanel> self(this);
    m_srtChooser(this, tr("导出字幕"), defaultPath, tr("SubRip 字幕 (*.srt)"), [self, asked](const QString& path) {
        if (self && !path.isEmpty() && self->m_recording.id == asked)
            self->exportSrtTo(path);
    });
}

// The exporter is given the id and the path, not the table, so texts still waiting to be saved are
// not handed to it.
void SubtitleReviewPanel::exportSrtTo(const QString& path)
{
    QString error;
    if (SubtitleExporter::exportRecording(m_recording.id, path, &error)) {
        openMessageNotice(this, QMessageBox::Information, tr("导出成功"),
            tr("字幕已导出到：\n%1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    // The literal has to stay equal to the text the exporter reports for a recording without
    // subtitles, which gets a fuller message here. Any other error is shown as received.
    openMessageNotice(this, QMessageBox::Warning, tr("导出失败"), error == QLatin1String("无字幕") ? tr("本次录制没有字幕，无法导出。") : error);
}

// Keeps at most one alignment dialog: a second request raises the open one. The panel owns it as
// parent, and it deletes itself on closing.
void SubtitleReviewPanel::onOpenScriptAlign()
{
    if (m_alignDialog) { // open already
        m_alignDialog->raise();
        m_alignDialog->activateWindow();
        return;
    }
    if (m_recording.id <= 0)
        return;
    const QString title = m_recording.title.isEmpty() ? m_recording.fileName : m_recording.title;
    auto* dialog = new ScriptAlignDialog(m_recording.id, title, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_alignDialog = dialog;
    dialog->setOutlineChooser(m_outlineChooser);
    connect(dialog, &ScriptAlignDialog::alignDecided, this, [this](int id) {
        if (id != m_recording.id)
            return;
        // The dialog may have stored another outline path, which the report uses, so the record is
        // read again. The subtitles are not reloaded, and unsaved edits in the table stay.
        if (const std::optional<database::Recording> recording = database::Recording::findById(id))
            m_recording = *recording;
        reloadAlignmentReport();
        emit alignmentUpdated(id);
    });
    dialog->open();
}

void SubtitleReviewPanel::onCellClicked(int row, int column)
{
    Q_UNUSED(column);
    if (row < 0 || row >= m_subtitles.size())
        return;
    setCurrentRow(row);
    emit previewSeekRequested(m_subtitles.at(row).startMs);
}

// Reacts to changes of the text column outside m_populating, which covers filling and removing
// rows. The new text may wrap differently, so its row is fitted again. Typing the old text back
// still sets the dirty flag; onSaveEdits then finds no difference and clears it.
void SubtitleReviewPanel::onItemChanged(QTableWidgetItem* item)
{
    if (m_populating || !item || item->column() == 0)
        return;
    m_table->resizeRowToContents(item->row());
    setDirty(true);
}

} // namespace orvanta
