// The home page's marks and clock of the user's recording, the saved notice, and the row of
// recent works.
#include "ui/main/home/HomeView.h"

#include "fs/PoolJob.h"
#include "ui/kit/PaintUtils.h"
#include "ui/kit/PictureFile.h"
#include "ui/kit/ToolTips.h"
#include "ui/main/home/HomeWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvanta {

using namespace home;
using services::RecordingState;

namespace {

    // Serves both as the cut of the list and as the number of equal columns in the row, which
    // rebuildRecent fills up with stretches when there are fewer works.
    constexpr int kMaxRecentWorks = 5;

    // A thumbnail is never decoded larger than this.
    const QSize kMaxThumbnail(1280, 720);

    // The picture of a work's thumbnail file, or a null image when there is none (a missing or
    // unreadable file shows the gradient). Runs on the thread pool.
    QImage readThumbnail(const QString& path)
    {
        return picture::readPictureFile(path, kMaxThumbnail, Qt::KeepAspectRatio);
    }

    // The thumbnail area of a recent card: the palette's gradient from its sheet, and over it the
    // work's picture stretched to the whole area with the card's rounded top corners.
    class RecentThumb : public QLabel {
    public:
        using QLabel::QLabel;

        void setPicture(const QPixmap& picture)
        {
            // The picture is kept as it was decoded and scaled at paint time, so a resized card
            // needs no second read of the file.
            m_picture = picture;
            update();
        }

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            // The base class goes first because it draws the sheet's gradient, which would
            // otherwise cover the picture. With a null picture the gradient is what stays. The
            // badge and the duration are child widgets and so are drawn after this, on top of the
            // picture.
            QLabel::paintEvent(event);
            if (m_picture.isNull())
                return;
            QPainter painter(this);
            PaintUtils::drawRoundedPixmap(painter, QRectF(rect()), m_picture, { 12, 12, 0, 0 }, Qt::IgnoreAspectRatio,
                Qt::transparent);
        }

    private:
        QPixmap m_picture;
    };

    // A one-line title that ends in "…" when the card is narrower than the text; it never widens
    // the card, which carries the whole title as its tooltip.
    class ElidedTitle : public QLabel {
    public:
        ElidedTitle(const QString& text, QWidget* parent)
            : QLabel(parent)
            , m_full(text)
        {
            setTextFormat(Qt::PlainText); // titles come from outside
            // The layout ignores the text's width. Were the size hint to count, each shortened
            // text set on resize would change the hint and so disturb the layout again.
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            setText(text);
        }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            // Cuts from the whole title and not from the text shown now, so letters lost in a
            // narrow card come back when it widens. contentsRect leaves out the side margins given
            // to the label.
            setText(fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width()));
        }

    private:
        QString m_full;
    };

    // Fills the thumbnail in two steps: the pool reads the file into a QImage, which may be made
    // off the GUI thread, and the second function turns it into a QPixmap. The path is captured by
    // value, since the list of works may be replaced while the read is under way. A null image
    // changes nothing, so the gradient remains.
    void loadPicture(RecentThumb* thumb, const QString& path)
    {
        fs::runOnPool(
            thumb, [path] { return readThumbnail(path); },
            [thumb](const QImage& image) {
                if (!image.isNull())
                    thumb->setPicture(QPixmap::fromImage(image));
            });
    }

    // Takes every item out of `layout`; their widgets, except `keep`, are deleted later.
    void emptyLayout(QLayout* layout, QWidget* keep = nullptr)
    {
        // takeAt hands over the first item and moves the rest up, so index 0 serves until the
        // layout is empty and null ends the loop. Stretches are items without a widget and are
        // just deleted.
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget(); w && w != keep) {
                // Losing its parent takes the old widget off the page at once, while deleteLater
                // leaves it alive until control is back in the event loop, in case one of its own
                // signals led here.
                w->setParent(nullptr);
                w->deleteLater();
            }
            // An item taken out belongs to the caller. Deleting it does not delete its widget,
            // which is how `keep` survives.
            delete item;
        }
    }

} // namespace

// Builds the header and an empty list between it and a closing stretch. addMark later appends rows
// to m_marksList, and the stretch below holds them at the top of the panel.
QFrame* HomeView::buildMarksPanel()
{
    auto* panel = new QFrame(m_leftStack);
    panel->setObjectName(QStringLiteral("homeMarksPanel"));
    UiStyle::bindStyleSheet(panel, [] { return cardQss(QStringLiteral("homeMarksPanel"), UiStyle::palette().canvas); });
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("homePanelTitle"), tr("打点"), panel));
    header->addStretch(1);
    m_marksCount = label(QStringLiteral("homeMarksCount"), QString(), panel);
    header->addWidget(m_marksCount);
    layout->addLayout(header);
    m_marksList = new QVBoxLayout;
    m_marksList->setSpacing(8);
    layout->addLayout(m_marksList);
    layout->addStretch(1);
    return panel;
}

// Stacks title, clock and statistics from the top. The clock starts at "00:00", and
// setRecordingStats writes both labels from then on.
QFrame* HomeView::buildClockPanel()
{
    auto* panel = new QFrame(m_rightStack);
    panel->setObjectName(QStringLiteral("homeClockPanel"));
    UiStyle::bindStyleSheet(panel, [] { return cardQss(QStringLiteral("homeClockPanel"), UiStyle::palette().canvas); });
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(label(QStringLiteral("homePanelTitle"), tr("已录"), panel));
    // The clock must not jump while it counts. Qt 6.4 cannot switch on the "tnum" feature of a
    // font; the program's face (Noto Sans CJK) draws all figures one width already.
    m_clockLabel = label(QStringLiteral("homeClockLabel"), clockText(0), panel);
    // The colour depends on m_state as well as on the theme, so this function has to run again
    // when the recording pauses or resumes. The empty sheet for other states leaves the label to
    // the page's own rules.
    UiStyle::bindStyleSheet(m_clockLabel, [this] {
        return m_state == RecordingState::Paused ? QStringLiteral("color:%1;").arg(UiStyle::palette().faint) : QString();
    });
    layout->addWidget(m_clockLabel);
    m_statsLabel = label(QStringLiteral("homeStatsLabel"), QString(), panel);
    m_statsLabel->setWordWrap(true);
    layout->addWidget(m_statsLabel);
    layout->addStretch(1);
    return panel;
}

// Builds the header and a row that starts out as the empty library's label and a stretch.
// rebuildRecent later empties and refills m_cardsRow but keeps m_recentEmpty, so both are held as
// members.
QWidget* HomeView::buildRecentRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("homeRecent"));
    row->setStyleSheet(QStringLiteral("QWidget#homeRecent { background:transparent; }"));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("homeRecentTitle"), tr("最近作品"), row));
    header->addStretch(1);
    auto* all = new QPushButton(tr("全部"), row);
    all->setObjectName(QStringLiteral("homeRecentAll"));
    // Reversing the direction puts the chevron after the text instead of before it.
    all->setLayoutDirection(Qt::RightToLeft);
    bindIcon(all, IconFactory::ChevronRight, mutedToken, 14);
    UiStyle::applyButtonRole(all, ButtonRole::Ghost, ButtonSize::Small);
    connect(all, &QPushButton::clicked, this, &HomeView::openLibraryRequested);
    header->addWidget(all);
    layout->addLayout(header);

    m_cardsRow = new QHBoxLayout;
    m_cardsRow->setSpacing(12);
    m_recentEmpty = label(QStringLiteral("homeRecentEmpty"), tr("还没有作品"), row);
    UiStyle::bindStyleSheet(m_recentEmpty, [] { return QStringLiteral("color:%1;").arg(UiStyle::palette().faint); });
    m_cardsRow->addWidget(m_recentEmpty);
    m_cardsRow->addStretch(1);
    layout->addLayout(m_cardsRow);
    return row;
}

// Records the mark and adds its row at the end of the list, so the rows stand in the order of the
// calls and are not sorted by number or time.
void HomeView::addMark(int number, qint64 offsetMs)
{
    m_marks.append({ number, offsetMs });
    // Relies on the marks panel being page 1 of the left stack.
    QWidget* panel = m_leftStack->widget(1);
    auto* row = new QWidget(panel);
    row->setObjectName(QStringLiteral("homeMarkRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* chip = label(QStringLiteral("homeMarkChip"), QString::number(number), row);
    chip->setAlignment(Qt::AlignCenter);
    // A square of 20 px with a corner radius of 10 px comes out as a circle.
    chip->setFixedSize(20, 20);
    UiStyle::bindStyleSheet(chip, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel#homeMarkChip { background:%1; color:%2; border-radius:10px; font-size:%3px; "
                              "font-weight:700; }")
            .arg(p.gold, p.onGold)
            .arg(12);
    });
    layout->addWidget(chip);
    layout->addWidget(label(QStringLiteral("homeMarkTime"), clockText(offsetMs), row));
    layout->addStretch(1);
    m_marksList->addWidget(row);
    // Counts the marks held and does not take the new mark's number, so the count holds even if
    // the numbers have gaps.
    m_marksCount->setText(tr("%1 个").arg(m_marks.size()));
    refresh();
}

// Drops the marks, their rows and the elapsed time together, so that m_marks and the visible list
// stay in step. The count is left blank and not shown as zero.
void HomeView::clearMarks()
{
    m_marks.clear();
    m_elapsedMs = 0;
    emptyLayout(m_marksList);
    m_marksCount->clear();
}

void HomeView::setRecordingStats(qint64 elapsedMs, qint64 fileBytes, int fps)
{
    m_elapsedMs = elapsedMs;
    m_clockLabel->setText(clockText(elapsedMs));
    // For 1572864 bytes and 30 fps the line reads "已写入 1.5 MB · 30 fps".
    m_statsLabel->setText(tr("已写入 %1 · %2 fps").arg(home::writtenText(fileBytes)).arg(fps));
}

// Puts the message together from the parts that apply: 65000 ms and 3 marks give "已保存 01:05 · 打点 3
// 个", while zero marks leave out the second part.
void HomeView::notifySaved(int workId, qint64 durationMs, int markCount)
{
    QString text = tr("已保存 %1").arg(clockText(durationMs));
    if (markCount > 0)
        text += tr(" · 打点 %1 个").arg(markCount);
    // An id below 1 names no work to open, so the toast goes out with an empty action text, for
    // which showToast hides the button and uses the plain display time.
    if (workId >= 1)
        showToast(text, tr("去审片"), [this, workId] { emit openWorkRequested(workId); });
    else
        showToast(text, QString(), {});
}

void HomeView::setRecentWorks(const QList<RecentWork>& works)
{
    // mid copes with a shorter list, and the caller's order is kept: the first five works given
    // are the ones shown.
    m_recentWorks = works.mid(0, kMaxRecentWorks);
    rebuildRecent();
}

void HomeView::setLibraryProblem(const QString& reason)
{
    // An unchanged reason stops here, which spares rebuilding the cards and reading their
    // thumbnails again.
    if (reason == m_libraryProblem)
        return;
    m_libraryProblem = reason;
    rebuildRecent();
}

// Makes the row anew from m_recentWorks and m_libraryProblem instead of updating single cards.
// Both setters store their value first and then call this, so it needs no arguments.
void HomeView::rebuildRecent()
{
    // The label leaves the layout but lives on as a child of the row, ready to be added again
    // below when there are no works.
    emptyLayout(m_cardsRow, m_recentEmpty);
    // An empty row of a library that could not be read is no empty library: it says why.
    m_recentEmpty->setText(m_libraryProblem.isEmpty() ? tr("还没有作品") : m_libraryProblem);
    m_recentEmpty->setWordWrap(!m_libraryProblem.isEmpty());
    // Works take precedence: while there are cards to show, the label stays hidden even if a
    // library problem is set.
    m_recentEmpty->setVisible(m_recentWorks.isEmpty());
    if (m_recentWorks.isEmpty()) {
        // A reason takes the row's width to wrap in.
        m_cardsRow->addWidget(m_recentEmpty, m_libraryProblem.isEmpty() ? 0 : 1);
        if (m_libraryProblem.isEmpty())
            m_cardsRow->addStretch(1);
        return;
    }
    const Palette& p = UiStyle::palette();
    for (const RecentWork& work : std::as_const(m_recentWorks)) {
        auto* card = new QPushButton(m_recentRow);
        card->setObjectName(QStringLiteral("homeRecentCard"));
        card->setAccessibleName(tr("打开作品 %1").arg(work.title));
        setPlainToolTip(card, work.title);
        card->setProperty("workId", work.id);
        card->setCursor(Qt::PointingHandCursor);
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        UiStyle::bindStyleSheet(card, [] {
            const Palette& p = UiStyle::palette();
            return QStringLiteral("QPushButton#homeRecentCard { background:%1; border:1px solid %2; border-radius:%3px; "
                                  "padding:0; text-align:left; }"
                                  "QPushButton#homeRecentCard:hover { border-color:%4; }")
                .arg(p.surface, p.line)
                .arg(12)
                .arg(p.borderStrong);
        });
        // A copy for the click handler: `work` refers into m_recentWorks, which the next
        // setRecentWorks replaces.
        const int id = work.id;
        connect(card, &QPushButton::clicked, this, [this, id] { emit openWorkRequested(id); });
        auto* layout = new QVBoxLayout(card);
        // No margin at the sides and the top lets the thumbnail reach the card's edges. The texts
        // below bring their own 12 px at the sides.
        layout->setContentsMargins(0, 0, 0, 12);
        layout->setSpacing(8);

        auto* thumb = new RecentThumb(card);
        thumb->setObjectName(QStringLiteral("homeRecentThumb"));
        thumb->setFixedHeight(84);
        thumb->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        // The mouse passes through the thumbnail and its children to the button underneath, so a
        // click on the picture or the badge still opens the work.
        thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
        UiStyle::bindStyleSheet(thumb, [] {
            const Palette& p = UiStyle::palette();
            return QStringLiteral("QLabel#homeRecentThumb { background:qlineargradient(x1:0,y1:0,x2:1,y2:1, stop:0 %1, "
                                  "stop:1 %2); border-top-left-radius:%3px; border-top-right-radius:%3px; }")
                .arg(p.thumbStart, p.thumbEnd)
                .arg(12);
        });
        // Returns before the picture is there, so the card shows its gradient until the read ends.
        loadPicture(thumb, work.thumbnailPath);
        // Lays the labels over the picture: the badge, if the work is new, at the top left and the
        // duration at the bottom right, with the stretch holding them apart.
        auto* overlay = new QHBoxLayout(thumb);
        overlay->setContentsMargins(8, 8, 8, 8);
        if (work.isNew) {
            QLabel* badge = label(QStringLiteral("homeRecentNew"), tr("新"), thumb);
            badge->setStyleSheet(QStringLiteral("QLabel#homeRecentNew { background:%1; color:%2; border-radius:%3px; "
                                                "padding:1px 6px; font-size:%4px; font-weight:700; }")
                                     .arg(p.gold, p.onGold)
                                     .arg(4)
                                     .arg(11));
            overlay->addWidget(badge, 0, Qt::AlignTop | Qt::AlignLeft);
        }
        overlay->addStretch(1);
        QLabel* duration = label(QStringLiteral("homeRecentDuration"), clockText(work.durationMs), thumb);
        duration->setStyleSheet(QStringLiteral("QLabel#homeRecentDuration { background:rgba(0,0,0,0.6); color:%1; "
                                               "border-radius:%2px; padding:1px 6px; font-size:%3px; }")
                                    .arg(QStringLiteral("#ECEEF1"))
                                    .arg(4)
                                    .arg(12));
        overlay->addWidget(duration, 0, Qt::AlignBottom | Qt::AlignRight);
        layout->addWidget(thumb);

        auto* title = new ElidedTitle(work.title, card);
        title->setObjectName(QStringLiteral("homeRecentCardTitle"));
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        title->setAccessibleName(work.title); // whole, where the line is cut (the card's tooltip shows it too)
        title->setContentsMargins(12, 0, 12, 0);
        title->setStyleSheet(QStringLiteral("font-weight:700;"));
        layout->addWidget(title);
        QLabel* meta = label(QStringLiteral("homeRecentCardMeta"), work.createdAt.toString(QStringLiteral("MM-dd HH:mm")), card);
        meta->setAttribute(Qt::WA_TransparentForMouseEvents);
        meta->setContentsMargins(12, 0, 12, 0);
        meta->setStyleSheet(QStringLiteral("color:%1; font-size:%2px;").arg(p.muted).arg(12));
        layout->addWidget(meta);

        // The bold weight comes from the style sheet and reaches the font only on polishing, so
        // this must precede the measuring below.
        title->ensurePolished();
        // Two text lines plus fixed parts: 84 for the thumbnail, two gaps of 8 and the bottom
        // margin of 12 make 112, which leaves 12 to spare. A line spacing of 20 gives a card 164
        // px high.
        card->setFixedHeight(2 * title->fontMetrics().lineSpacing() + 124);
        m_cardsRow->addWidget(card, 1);
    }
    // Each missing work is replaced by a stretch of the same weight as a card. Two works get three
    // stretches, so the cards keep to about a fifth of the width and do not spread over the row.
    for (int i = int(m_recentWorks.size()); i < kMaxRecentWorks; ++i)
        m_cardsRow->addStretch(1);
}

} // namespace orvanta
