/*
 * Builds and paints one work's card in the library: a thumbnail, a body of title, facts and chips,
 * and a row of action buttons, stacked in one vertical layout. The constructor installs that
 * layout first, because buildBody and buildActions fetch it back through layout() to append their
 * parts. Hovering the card restyles its border and tells the thumbnail to show a play disc. Clicks
 * leave through the LibraryView (review, trash) or through the card's optional callbacks (open
 * folder, copy path).
 */
#include "ui/library/WorkCard.h"

#include "core/PeerText.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/BeatChip.h"
#include "ui/library/LibraryView.h"
#include "ui/library/LibraryWidgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace orvanta
{

using namespace libraryui;
using services::library::WorkItem;

namespace
{

constexpr int kThumbHeight = 140;
// One less than the 12 pixel radius in styleSheet(): the thumbnail sits inside the card's 1 pixel
// border, so its curve has to be that much tighter to follow the edge.
constexpr int kCorner = 11;
constexpr int kPlayDisc = 48;

// Looks the text up in the "LibraryView" translation context, so the card's strings belong with
// that view's; without a translation the source text comes back unchanged.
QString trText(const char* text)
{
    return QCoreApplication::translate("LibraryView", text);
}

BeatChip* beatChip(const QString& objectName, int count, const QString& label, QWidget* parent)
{
    auto* chip = new BeatChip(parent);
    chip->setObjectName(objectName);
    chip->count = count;
    chip->label = label;
    QFont font = chip->font();
    font.setPixelSize(12);
    chip->setFont(font);
    // A fixed size keeps the chip at its size hint, and the stretch at the end of the row takes
    // the spare width.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

} // namespace

WorkThumb::WorkThumb(QWidget* parent)
    : QWidget(parent)
{
}

// Centred square of the play disc, in the thumbnail's own coordinates: at 320 by 140 it starts at
// (136, 46). Both painting and the card's click test use it, so what is drawn and what starts
// playback stay together. The corners outside the round disc count as a hit too.
QRect WorkThumb::playSquare() const
{
    return QRect(width() / 2 - kPlayDisc / 2, height() / 2 - kPlayDisc / 2, kPlayDisc, kPlayDisc);
}

void WorkThumb::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    // Only the top corners are round: the card's body continues below.
    QPainterPath clip;
    clip.moveTo(0, h);
    clip.lineTo(0, kCorner);
    clip.quadTo(0, 0, kCorner, 0);
    clip.lineTo(w - kCorner, 0);
    clip.quadTo(w, 0, w, kCorner);
    clip.lineTo(w, h);
    clip.closeSubpath();
    painter.setClipPath(clip);
    if (picture.isNull()) {
        const Palette& palette = UiStyle::palette();
        QLinearGradient gradient(0, 0, w, h);
        gradient.setColorAt(0, UiStyle::color(palette.thumbStart));
        gradient.setColorAt(1, UiStyle::color(palette.thumbEnd));
        painter.fillRect(rect(), gradient);
    } else {
        // The picture covers the whole area and its overflow is cut evenly by the clip: 1920 by
        // 1080 in a 320 by 140 area becomes 320 by 180, drawn from y = -20.
        const QSize scaled = picture.size().scaled(w, h, Qt::KeepAspectRatioByExpanding);
        painter.drawPixmap(
            QRect((w - scaled.width()) / 2, (h - scaled.height()) / 2, scaled.width(), scaled.height()), picture);
    }
    painter.setClipping(false);

    if (!durationText.isEmpty()) {
        QFont font = this->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        const int advance = QFontMetrics(font).horizontalAdvance(durationText);
        // The badge has 8 pixels of padding on each side of the text and stands 8 pixels off the
        // right and bottom edges. With a text 30 wide in a width of 320, it starts at 266, is 46
        // wide and ends at 312.
        const QRect badge(w - advance - 24, h - 30, advance + 16, 22);
        painter.setPen(Qt::NoPen);
        // Fixed colours, not palette ones: the badge lies on a picture, so its contrast must not
        // depend on the theme.
        painter.setBrush(QColor(0x1D, 0x20, 0x26));
        painter.drawRoundedRect(badge, 6, 6);
        painter.setPen(QColor(0xEC, 0xEE, 0xF1));
        painter.drawText(badge, Qt::AlignCenter, durationText);
    }

    if (hovered) {
        const QRect disc = playSquare();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(22, 24, 29, 170));
        painter.drawEllipse(disc);
        const QPointF c = QRectF(disc).center();
        // The triangle reaches 4 pixels left and 11 right of the centre, which puts its centre of
        // gravity only 1 pixel off the middle of the disc, so it looks centred.
        const QPointF triangle[3] = { { c.x() - 4, c.y() - 9 }, { c.x() + 11, c.y() }, { c.x() - 4, c.y() + 9 } };
        painter.setBrush(Qt::white);
        painter.drawPolygon(triangle, 3);
    }
}

// Rules for the card and its children, matched by object name: a name changed in buildBody or
// buildActions must change here as well, or that widget loses its look. The colours are those of
// the palette at the time of the call, so a palette change needs a new sheet.
QString WorkCard::styleSheet()
{
    const Palette& p = UiStyle::palette();
    QString sheet
        = QStringLiteral("QFrame#workCard { background:%1; border:1px solid %2; border-radius:%3px; }"
                         "QFrame#workCard[hot=\"true\"] { border-color:%4; }"
                         "QLabel#workTitle { color:%5; font-size:%6px; font-weight:700; background:transparent; }"
                         "QLabel#workMeta { color:%7; font-size:%8px; background:transparent; }")
              .arg(p.surface, p.line)
              .arg(12)
              .arg(p.goldEdge, p.ink)
              .arg(14)
              .arg(p.muted)
              .arg(12);
    sheet += tagRules(QStringLiteral("workNewBadge"), p.successSoft, p.success);
    sheet += tagRules(QStringLiteral("workRedoTag"), p.warningSoft, p.warning);
    sheet += tagRules(QStringLiteral("workNoMarksTag"), p.surface2, p.muted);
    for (const char* name : { "workOpenFolder", "workCopyPath", "workTrash" })
        sheet += iconButtonRules(QLatin1String(name));
    // The review button's role sheet, narrowed to it.
    sheet += UiStyle::buttonStyleSheet(ButtonRole::Secondary, ButtonSize::Small)
                 .replace(QLatin1String("QPushButton"), QLatin1String("QPushButton#workReview"));
    return sheet;
}

// The view must not be null: the button connections and the release handler use it unchecked. The
// item is only read during construction; what the handlers need later is copied out of it.
WorkCard::WorkCard(const WorkItem& item, bool isNew, LibraryView* view, QWidget* parent)
    : QFrame(parent)
    , workId(item.id)
    , thumb(new WorkThumb(this))
    , m_view(view)
{
    setObjectName(QStringLiteral("workCard"));
    setProperty("workId", item.id);
    setCursor(Qt::PointingHandCursor);
    // Without this attribute Qt sends the card no HoverEnter or HoverLeave, and event() would have
    // nothing to react to.
    setAttribute(Qt::WA_Hover);

    auto* root = new QVBoxLayout(this);
    // One pixel all round leaves the style sheet's border visible; the thumbnail would otherwise
    // paint over it.
    root->setContentsMargins(1, 1, 1, 1);
    root->setSpacing(0);

    thumb->setObjectName(QStringLiteral("workThumb"));
    thumb->setFixedHeight(kThumbHeight);
    thumb->setCursor(Qt::PointingHandCursor);
    thumb->durationText = services::library::formatClock(item.durationMs);
    root->addWidget(thumb);

    buildBody(item, isNew);
    root->addSpacing(4);
    buildActions(item);
}

// Adds the title row, the line of facts and the chips below the thumbnail. The chips depend on the
// kind of source: steps with their narration and retakes, or the segments of a recording.
void WorkCard::buildBody(const WorkItem& item, bool isNew)
{
    using namespace services::library;
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = new ElidedLabel(body);
    title->setObjectName(QStringLiteral("workTitle"));
    // Ignoring the title's own width keeps a long title from widening the card; it takes what the
    // row has left and is elided to fit.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A title an AI client or another program chose: shown as plain text of one line, nothing in
    // it able to hide or reorder what stands around it.
    const QString shownTitle = plainPeerName(item.title);
    setPlainToolTip(title, shownTitle);
    title->setFullText(shownTitle);
    titleRow->addWidget(title, 1);
    if (isNew) {
        titleRow->addWidget(tag(QStringLiteral("workNewBadge"), trText("新"), body));
    }
    column->addLayout(titleRow);

    QStringList facts { workSourceLabel(item.source), formatWorkTime(item.createdAt, QDateTime::currentDateTime()) };
    // A size of zero or less is left out of the line, not shown as an empty file.
    if (item.fileSizeBytes > 0)
        facts.append(formatSize(item.fileSizeBytes));
    if (!item.fileExists)
        facts.append(trText("文件不在了"));
    auto* meta = new QLabel(facts.join(QStringLiteral(" · ")), body);
    meta->setObjectName(QStringLiteral("workMeta"));
    // Keeps QLabel from guessing that the text is rich text and interpreting markup in it.
    meta->setTextFormat(Qt::PlainText);
    column->addWidget(meta);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    if (kindForSource(item.source) == 0) {
        const QString label
            = item.narrationMs <= 0 ? trText("步") : trText("步 · 配音 %1").arg(formatClock(item.narrationMs));
        chips->addWidget(beatChip(QStringLiteral("workStepsChip"), item.stepCount, label, body));
        if (!item.retakeSteps.isEmpty()) {
            // Retake steps 2 and 5 are joined by an ideographic comma, giving "第 2、5 步需重录".
            QStringList numbers;
            for (const int step : item.retakeSteps)
                numbers.append(QString::number(step));
            chips->addWidget(
                tag(QStringLiteral("workRedoTag"), trText("第 %1 步需重录").arg(numbers.join(QChar(0x3001))), body));
        }
    } else if (const int segments = recordingSegmentCount(item); segments < 1) {
        // Fewer than one segment gets a tag of its own in place of a chip counting zero.
        chips->addWidget(tag(QStringLiteral("workNoMarksTag"), trText("未打点"), body));
    } else {
        chips->addWidget(beatChip(QStringLiteral("workSegmentsChip"), segments, trText("段"), body));
    }
    chips->addStretch(1);
    column->addLayout(chips);
    // The cast holds because the constructor made the card's layout a QVBoxLayout; another layout
    // type there would break this and buildActions.
    static_cast<QVBoxLayout*>(layout())->addWidget(body);
}

// Adds the button row at the foot of the card and wires each button. The buttons handle their own
// clicks, so pressing one does not also open the review through mouseReleaseEvent.
void WorkCard::buildActions(const WorkItem& item)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(2);

    auto* review = new QPushButton(trText("审片"), this);
    review->setObjectName(QStringLiteral("workReview"));
    review->setCursor(Qt::PointingHandCursor);
    review->setProperty("norvButtonRole", int(ButtonRole::Secondary)); // its rules are in styleSheet()
    review->setIconSize(QSize(14, 14));
    bindIcon(review, IconFactory::Eye, inkToken, 14);
    row->addWidget(review);
    row->addStretch(1);
    auto* folder = iconButton(QStringLiteral("workOpenFolder"), IconFactory::FolderOpen, trText("打开文件夹"), this);
    auto* copy = iconButton(
        QStringLiteral("workCopyPath"), IconFactory::Duplicate, trText("复制路径（粘给 AI 客户端）"), this);
    auto* trash = iconButton(QStringLiteral("workTrash"), IconFactory::Trash, trText("移到回收站"), this);
    row->addWidget(folder);
    row->addWidget(copy);
    row->addWidget(trash);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);

    // The handlers run long after the caller's item may have gone, so they capture copies of the
    // id and path, not the reference.
    const int id = item.id;
    const QString path = item.filePath;
    LibraryView* view = m_view;
    connect(review, &QPushButton::clicked, view, [view, id] { emit view->reviewRequested(id, false); });
    // The callback is tested at the click, not here, so it can be set after construction; unset,
    // the click does nothing.
    connect(folder, &QPushButton::clicked, view, [this, path] {
        if (onOpenFolder)
            onOpenFolder(path);
    });
    connect(copy, &QPushButton::clicked, view, [this, path] {
        if (onCopyPath)
            onCopyPath(path);
    });
    connect(trash, &QPushButton::clicked, view, [view, id] { view->moveToTrash(id); });
}

// Qt does not re-evaluate a property selector when a dynamic property changes, so the style is
// taken off and put back for the [hot="true"] border to apply or lift. The thumbnail paints itself
// and needs its own flag and update.
bool WorkCard::event(QEvent* e)
{
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
        const bool hot = e->type() == QEvent::HoverEnter;
        setProperty("hot", hot);
        style()->unpolish(this);
        style()->polish(this);
        thumb->hovered = hot;
        thumb->update();
    }
    return QFrame::event(e);
}

void WorkCard::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    // The review opens on release, and only with the pointer still over the card, so dragging off
    // before letting go cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(at)) {
        const QPoint inThumb = thumb->mapFrom(this, at);
        // The release point is in card coordinates and playSquare() in the thumbnail's, hence the
        // mapping. Only a hit on the square asks for playback at once; elsewhere on the card the
        // review opens without it.
        const bool autoPlay = thumb->rect().contains(inThumb) && thumb->playSquare().contains(inThumb);
        emit m_view->reviewRequested(workId, autoPlay);
    }
    QWidget::mouseReleaseEvent(e);
}

} // namespace orvanta
