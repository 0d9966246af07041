// The recording detail page's summary tab: the AI summary at three levels, the chapters, and up
// to eight keyframe cards (chapter starts and accepted cuts) whose frames the page's own
// thumbnail service grabs; a chapter or a card moves the player there.
#include "ui/library/RecordingDetailView.h"

#include "core/PeerText.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/kit/ToolTips.h"
#include "ui/library/RecordingDetailStyle.h"

#include "database/Chapter.h"
#include "database/CutDecision.h"
#include "library/InsightService.h"
#include "library/ThumbnailService.h"
#include "fs/PoolJob.h"
#include "ui/kit/PaintUtils.h"
#include "ui/kit/PictureFile.h"
#include "ui/kit/UiStyle.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvanta
{

using namespace detailview;
using services::history::ThumbnailService;
using services::insight::InsightService;

namespace
{

const QSize kKeyframeCardSize(120, 68);
constexpr int kMaxKeyframes = 8;
constexpr int kFrameWidth = 320;
constexpr qint64 kEarliestFrameMs = 500;

enum KeyframeRole {
    kSeekRole = Qt::UserRole,
    kStateRole = Qt::UserRole + 1,
    kCueTextRole = Qt::UserRole + 2,
    kFrameMsRole = Qt::UserRole + 3,
};
enum KeyframeState { kRequested = 0, kShown = 1, kFailed = 2 };

// One card: the frame (or an empty surface while none is there) with its time in a badge.
QPixmap renderKeyframeCard(const QImage& image, const QString& label, double ratio)
{
    const QSize pixels(
        int(std::ceil(kKeyframeCardSize.width() * ratio)), int(std::ceil(kKeyframeCardSize.height() * ratio)));
    QPixmap card(pixels);
    card.setDevicePixelRatio(ratio);
    card.fill(Qt::transparent);
    QPainter painter(&card);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF rect(QPointF(0, 0), QSizeF(kKeyframeCardSize));
    const Palette& p = UiStyle::palette();
    if (image.isNull()) {
        PaintUtils::fillAndStrokeRoundedRect(
            painter, rect, UiStyle::color(p.surface), QPen(UiStyle::color(p.border), 1), 8);
    } else {
        PaintUtils::drawRoundedPixmap(painter, rect, QPixmap::fromImage(image), PaintUtils::CornerRadii::uniform(8),
            Qt::KeepAspectRatioByExpanding, Qt::transparent, PaintUtils::PixmapCachePolicy::Uncached);
    }
    QFont font;
    font.setFamilies({ QStringLiteral("JetBrains Mono"), QStringLiteral("Consolas") });
    font.setPixelSize(10);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const double width = metrics.horizontalAdvance(label) + 10;
    const double height = metrics.height() + 2;
    const QRectF badge(rect.right() - 5 - width, rect.bottom() - 4 - height, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 178));
    painter.drawRoundedRect(badge, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, label);
    return card;
}

QPushButton* ghostButton(const QString& text, const QString& objectName, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    UiStyle::bindStyleSheet(button, ghostButtonQss);
    return button;
}

} // namespace

QWidget* RecordingDetailView::buildSummaryTab()
{
    // A window too short for the summary, the chapters and the keyframes scrolls the tab up and
    // down rather than laying them over each other.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("recordingDetailSummaryScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* tab = new QWidget(scroll);
    tab->setObjectName(QStringLiteral("recordingDetailSummaryTab"));
    tab->setAttribute(Qt::WA_StyledBackground);
    bindSheet(tab, [](const Palette& p) {
        return QStringLiteral("QWidget#recordingDetailSummaryTab { background:%1; }").arg(p.canvas);
    });
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(26, 20, 26, 22);
    layout->setSpacing(10);

    const bool busy = insightService && insightService->isBusy();
    auto* header = new QHBoxLayout;
    header->addWidget(makeGroupLabel(tr("AI 摘要"), tab));
    header->addStretch();
    summaryLevelCombo = new QComboBox(tab);
    summaryLevelCombo->setObjectName(QStringLiteral("recordingDetailSummaryLevelCombo"));
    summaryLevelCombo->addItem(tr("一句话"), QStringLiteral("brief"));
    summaryLevelCombo->addItem(tr("三段式"), QStringLiteral("medium"));
    summaryLevelCombo->addItem(tr("详细"), QStringLiteral("detail"));
    summaryLevelCombo->setFixedWidth(120);
    header->addWidget(summaryLevelCombo);
    summaryButton = ghostButton(
        tr("生成摘要"), QStringLiteral("recordingDetailSummaryButton"), tr("基于字幕生成当前录制的内容摘要"), tab);
    summaryButton->setEnabled(!busy);
    connect(summaryButton, &QPushButton::clicked, this, &RecordingDetailView::onGenerateSummary);
    header->addWidget(summaryButton);
    copySummaryButton
        = ghostButton(tr("复制"), QStringLiteral("recordingDetailCopySummaryButton"), tr("复制摘要正文到剪贴板"), tab);
    connect(copySummaryButton, &QPushButton::clicked, this, &RecordingDetailView::onCopySummary);
    header->addWidget(copySummaryButton);
    layout->addLayout(header);

    summaryView = new QTextEdit(tab);
    summaryView->setObjectName(QStringLiteral("recordingDetailSummaryView"));
    summaryView->setAccessibleName(tr("摘要"));
    summaryView->setReadOnly(true);
    summaryView->setTabChangesFocus(true);
    summaryView->setAcceptRichText(false);
    summaryView->setMinimumHeight(96);
    summaryView->setMaximumHeight(160);
    summaryView->setPlaceholderText(tr("（暂无摘要，点击「生成摘要」）"));
    bindSheet(summaryView, [](const Palette& p) {
        return QStringLiteral(
            "QTextEdit { background:%1; color:%2; border:1px solid %3; border-radius:8px; padding:6px 8px; }")
            .arg(p.surface, p.ink, p.border);
    });
    layout->addWidget(summaryView);

    layout->addSpacing(6);
    auto* chapterHeader = new QHBoxLayout;
    chapterHeader->addWidget(makeGroupLabel(tr("AI 章节"), tab));
    chapterHeader->addStretch();
    chaptersButton = ghostButton(
        tr("生成章节"), QStringLiteral("recordingDetailChaptersButton"), tr("基于字幕时间轴生成章节大纲"), tab);
    chaptersButton->setEnabled(!busy);
    connect(chaptersButton, &QPushButton::clicked, this, &RecordingDetailView::onGenerateChapters);
    chapterHeader->addWidget(chaptersButton);
    layout->addLayout(chapterHeader);

    chaptersList = new QListWidget(tab);
    chaptersList->setObjectName(QStringLiteral("recordingDetailChaptersList"));
    chaptersList->setAccessibleName(tr("章节"));
    UiStyle::bindStyleSheet(chaptersList, listQss);
    connect(chaptersList, &QListWidget::itemClicked, this, &RecordingDetailView::seekFromItem);
    layout->addWidget(chaptersList, 1);

    layout->addSpacing(6);
    layout->addWidget(makeGroupLabel(tr("关键帧"), tab));
    keyframesList = new QListWidget(tab);
    keyframesList->setObjectName(QStringLiteral("recordingDetailKeyframesList"));
    keyframesList->setAccessibleName(tr("关键帧"));
    keyframesList->setMovement(QListView::Static);
    keyframesList->setFlow(QListView::LeftToRight);
    keyframesList->setWrapping(true);
    keyframesList->setResizeMode(QListView::Adjust);
    keyframesList->setIconSize(kKeyframeCardSize);
    keyframesList->viewport()->setCursor(Qt::PointingHandCursor);
    keyframesList->setMaximumHeight(164);
    connect(keyframesList, &QListWidget::itemClicked, this, &RecordingDetailView::seekFromItem);
    layout->addWidget(keyframesList);
    scroll->setWidget(tab);
    return scroll;
}

void RecordingDetailView::seekFromItem(QListWidgetItem* item)
{
    if (!item || item->data(kSeekRole).isNull())
        return;
    previewSeekTo(item->data(kSeekRole).toLongLong());
}

void RecordingDetailView::reloadSummary()
{
    if (!summaryView)
        return;
    const std::optional<database::Recording> row = database::Recording::findById(recording.id);
    summaryView->setPlainText(row ? row->summary : QString());
    if (row && !row->summaryLevel.isEmpty() && summaryLevelCombo) {
        const int index
            = summaryLevelCombo->findData(row->summaryLevel, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            summaryLevelCombo->setCurrentIndex(index);
    }
}

void RecordingDetailView::ensureInsightService()
{
    if (insightService)
        return;
    insightService = new InsightService(this);
    const auto idle = [this] {
        if (summaryButton) {
            summaryButton->setEnabled(true);
            summaryButton->setText(tr("生成摘要"));
        }
        if (chaptersButton) {
            chaptersButton->setEnabled(true);
            chaptersButton->setText(tr("生成章节"));
        }
    };
    connect(insightService, &InsightService::started, this, [this](int) {
        if (summaryButton)
            summaryButton->setEnabled(false);
        if (chaptersButton)
            chaptersButton->setEnabled(false);
    });
    // A result may belong to a recording the user has left: the shown one is reloaded only for
    // its own, and only its own results are told.
    connect(insightService, &InsightService::summaryFinished, this,
        [this, idle](int recordingId, const QString&, bool fallback) {
            idle();
            emit recordingUpdated(recordingId);
            if (recordingId != recording.id)
                return;
            if (const std::optional<database::Recording> row = database::Recording::findById(recording.id))
                recording = *row;
            reloadSummary();
            reloadAiAssets();
            if (fallback)
                tell(recordingId, PageNotice::Kind::Information, tr("摘要完成"),
                    tr("云端摘要失败，已回退本地提取式摘要。"));
        });
    connect(insightService, &InsightService::chaptersFinished, this,
        [this, idle](int recordingId, int count, bool fallback) {
            idle();
            emit recordingUpdated(recordingId);
            if (recordingId != recording.id)
                return;
            reloadChapters();
            reloadAiAssets();
            QString text = tr("已生成 %1 个章节。").arg(count);
            if (fallback)
                text += tr("\n（云端切分失败，已回退本地规则）");
            tell(recordingId, PageNotice::Kind::Information, tr("章节完成"), text);
        });
    connect(insightService, &InsightService::failed, this, [this, idle](int recordingId, const QString& message) {
        idle();
        tell(recordingId, PageNotice::Kind::Warning, tr("内容理解失败"), message);
    });
}

void RecordingDetailView::onGenerateSummary()
{
    ensureInsightService();
    if (insightService->isBusy())
        return;
    const QString key = summaryLevelCombo ? summaryLevelCombo->currentData().toString() : QString();
    const services::insight::SummaryLevel level = key == QLatin1String("medium")
        ? services::insight::SummaryLevel::Medium
        : (key == QLatin1String("detail") ? services::insight::SummaryLevel::Detail
                                          : services::insight::SummaryLevel::Brief);
    if (summaryButton)
        summaryButton->setText(tr("生成中..."));
    insightService->summarizeRecording(recording.id, level);
}

void RecordingDetailView::onGenerateChapters()
{
    ensureInsightService();
    if (insightService->isBusy())
        return;
    if (chaptersButton)
        chaptersButton->setText(tr("生成中..."));
    insightService->generateChapters(recording.id);
}

void RecordingDetailView::onCopySummary()
{
    const QString text = summaryView ? summaryView->toPlainText().trimmed() : QString();
    if (text.isEmpty()) {
        inform(tr("复制摘要"), tr("还没有摘要，先点「生成摘要」。"));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    showSavedHint();
}

void RecordingDetailView::reloadChapters()
{
    if (!chaptersList)
        return;
    chaptersList->clear();
    const QList<database::Chapter> chapters = database::Chapter::findByRecording(recording.id);
    if (chapters.isEmpty()) {
        chaptersList->addItem(tr("（暂无章节，点击「生成章节」）"));
        chaptersList->setEnabled(false);
        return;
    }
    chaptersList->setEnabled(true);
    for (const database::Chapter& chapter : chapters) {
        const QString time = formatClockShort(chapter.startMs);
        auto* item = new QListWidgetItem(QStringLiteral("[%1] %2").arg(time, plainPeerName(chapter.title)), chaptersList);
        item->setData(kSeekRole, chapter.startMs);
        setPlainToolTip(item, tr("点击跳转到 %1").arg(time));
    }
}

void RecordingDetailView::reloadKeyframes()
{
    if (!keyframesList)
        return;
    keyframesList->clear();
    struct Cue {
        qint64 ms = 0;
        QString text;
    };
    QList<Cue> cues;
    for (const database::Chapter& chapter : database::Chapter::findByRecording(recording.id))
        cues.append({ chapter.startMs, chapter.title });
    for (const database::CutDecision& d : database::CutDecision::findByRecording(recording.id)) {
        if (d.decisionType == QLatin1String("cut") && d.accepted)
            cues.append({ d.startMs, d.reason.trimmed().isEmpty() ? tr("剪辑点") : CutReviewPanel::reasonText(d) });
    }
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.ms < b.ms; });
    if (cues.isEmpty()) {
        keyframesList->setViewMode(QListView::ListMode);
        keyframesList->setGridSize(QSize());
        UiStyle::bindStyleSheet(keyframesList, listQss);
        keyframesList->addItem(tr("（生成章节或 AI 剪辑方案后在这里列出候选画面）"));
        keyframesList->setEnabled(false);
        return;
    }
    keyframesList->setViewMode(QListView::IconMode);
    keyframesList->setIconSize(kKeyframeCardSize);
    keyframesList->setGridSize(QSize(130, 78));
    UiStyle::bindStyleSheet(keyframesList, [] {
        return QStringLiteral(
            "QListWidget { background:transparent; border:none; outline:0; }"
            "QListWidget::item { padding:0; margin:0; border:none; background:transparent; }"
            "QListWidget::item:hover, QListWidget::item:selected { background:transparent; border:none; }");
    });
    keyframesList->setEnabled(true);
    ensureFrameService();
    const double ratio = keyframesList->devicePixelRatioF();
    QSet<qint64> requested;
    for (int i = 0; i < std::min<int>(kMaxKeyframes, int(cues.size())); ++i) {
        const Cue& cue = cues.at(i);
        const QString label = formatClockShort(cue.ms);
        const qint64 frameMs = std::max(cue.ms, kEarliestFrameMs);
        auto* item = new QListWidgetItem(keyframesList);
        item->setIcon(QIcon(renderKeyframeCard(QImage(), label, ratio)));
        item->setData(Qt::AccessibleTextRole, label);
        setPlainToolTip(item, tr("%1 · %2 · 点击定位到此处").arg(label, cue.text));
        item->setData(kSeekRole, cue.ms);
        item->setData(kStateRole, kRequested);
        item->setData(kCueTextRole, cue.text);
        item->setData(kFrameMsRole, frameMs);
        if (!requested.contains(frameMs)) {
            requested.insert(frameMs);
            frameService->extractFrameAtAsync(recording.id, recording.filePath, frameMs, kFrameWidth);
        }
    }
}

void RecordingDetailView::ensureFrameService()
{
    if (frameService)
        return;
    frameService = new ThumbnailService(this);
    connect(frameService, &ThumbnailService::frameReady, this, &RecordingDetailView::onKeyframeReady);
    connect(frameService, &ThumbnailService::frameFailed, this, &RecordingDetailView::onKeyframeFailed);
}

void RecordingDetailView::onKeyframeReady(int recordingId, qint64 ms, const QString& jpgPath)
{
    if (!keyframesList || recordingId != recording.id)
        return;
    // Read and decoded on the pool, no larger than the card: a frame of a very large video must
    // not hold the window.
    const double ratio = keyframesList->devicePixelRatioF();
    const QSize box(int(std::ceil(kKeyframeCardSize.width() * ratio)), int(std::ceil(kKeyframeCardSize.height() * ratio)));
    fs::runOnPool(this, [this, recordingId, ms, jpgPath, box]() -> std::function<void()> {
        auto image = std::make_shared<QImage>(picture::readPictureFile(jpgPath, box, Qt::KeepAspectRatioByExpanding));
        return [this, recordingId, ms, image] { showKeyframe(recordingId, ms, *image); };
    });
}

void RecordingDetailView::showKeyframe(int recordingId, qint64 ms, const QImage& image)
{
    if (!keyframesList || recordingId != recording.id)
        return;
    if (image.isNull()) {
        onKeyframeFailed(recordingId, ms, tr("缩略图文件无法读取"));
        return;
    }
    const double ratio = keyframesList->devicePixelRatioF();
    for (int i = 0; i < keyframesList->count(); ++i) {
        QListWidgetItem* item = keyframesList->item(i);
        if (item->data(kFrameMsRole).isNull() || item->data(kFrameMsRole).toLongLong() != ms)
            continue;
        const QString label = formatClockShort(item->data(kSeekRole).toLongLong());
        item->setIcon(QIcon(renderKeyframeCard(image, label, ratio)));
        item->setData(kStateRole, kShown);
        setPlainToolTip(item, tr("%1 · %2 · 点击定位到此处").arg(label, item->data(kCueTextRole).toString()));
    }
}

void RecordingDetailView::onKeyframeFailed(int recordingId, qint64 ms, const QString& error)
{
    if (!keyframesList || recordingId != recording.id)
        return;
    for (int i = 0; i < keyframesList->count(); ++i) {
        QListWidgetItem* item = keyframesList->item(i);
        if (item->data(kFrameMsRole).isNull() || item->data(kFrameMsRole).toLongLong() != ms)
            continue;
        const QString label = formatClockShort(item->data(kSeekRole).toLongLong());
        item->setData(kStateRole, kFailed);
        setPlainToolTip(item,
            tr("%1 · %2 · 画面抽取失败：%3 · 点击仍可定位").arg(label, item->data(kCueTextRole).toString(), error));
    }
}

} // namespace orvanta
