// The library page's trash: the trash page, moving to the trash with undo, restore, purge and
// emptying the trash.
#include "ui/library/LibraryView.h"

#include "core/PeerText.h"

#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/WorkWrites.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvanta
{

using namespace libraryui;
using namespace services::library;

namespace
{

// Shows the trashed works as table rows and carries out the writes that trash, restore or purge a
// work. Single works go through writeWorkPlace: if the write is stored at once, the calling method
// does the follow-up itself, and if it is kept for a later try, the callbacks handed over with it
// do. Emptying the trash submits one write per work on its own and sums the outcomes up in one
// message. Rows are never edited after a write; a reload replaces m_trashWorks, and rebuildTrash
// draws the table anew from it.
constexpr int kOpsWidth = 200;
// How many titles each group of unpurged works names in the message after emptying the trash.
constexpr qsizetype kNamedRefusals = 3;
constexpr qsizetype kTitleChars = 40;

// A work's title inside a sentence: plain, cut and set apart from the text around it (an
// imported file's name is anyone's text), for the 「」 the sentence puts around it.
QString trashTitleInText(const QString& title)
{
    return shownPeerName(title, kTitleChars);
}

// Handed to bindStyleSheet as a function, not as a finished string, so the palette is read at the
// time of each call.
QString trashTableStyleSheet()
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral(
        "QFrame#trashTable { background:%1; border:1px solid %2; border-radius:12px; }"
        "QFrame#trashTable QLabel { background:transparent; color:%3; font-size:13px; }"
        "QFrame#trashTable QLabel[trashHeader=\"true\"] { color:%4; font-size:12px; }"
        "QFrame#trashHeaderRow, QFrame#trashRow { background:transparent; border:none; border-radius:8px; }"
        "QFrame#trashRow:hover { background:%5; }"
        "QScrollArea#trashScroll, QWidget#trashRowsHost, QWidget#trashOps { background:transparent; border:none; }")
        .arg(p.surface, p.line, p.ink, p.muted, p.hoverBg);
}

} // namespace

// Builds the page without any work rows. It sets the title, button, table, row layout and empty
// label that rebuildTrash uses without null checks, so it has to run before the first rebuild.
QWidget* LibraryView::buildTrashPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("libraryTrashPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* back = new QPushButton(tr("作品库"), page);
    back->setObjectName(QStringLiteral("trashBackButton"));
    back->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(back, ButtonRole::Ghost, ButtonSize::Medium);
    back->setIconSize(QSize(16, 16));
    bindIcon(back, IconFactory::ArrowLeft, mutedToken, 16);
    // Index 0 is the works grid and index 1 this page, the same numbers showTrash and
    // isShowingTrash use.
    connect(back, &QPushButton::clicked, this, [this] { m_pages->setCurrentIndex(0); });
    header->addWidget(back);
    m_trashTitle = new QLabel(tr("回收站"), page);
    m_trashTitle->setObjectName(QStringLiteral("trashTitle"));
    header->addWidget(m_trashTitle);
    header->addStretch(1);
    m_emptyTrashButton = new QPushButton(tr("清空回收站"), page);
    m_emptyTrashButton->setObjectName(QStringLiteral("trashEmptyButton"));
    m_emptyTrashButton->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_emptyTrashButton, ButtonRole::Danger, ButtonSize::Medium);
    connect(m_emptyTrashButton, &QPushButton::clicked, this, &LibraryView::emptyTrashAsked);
    header->addWidget(m_emptyTrashButton);
    column->addLayout(header);

    m_trashTable = new QFrame(page);
    m_trashTable->setObjectName(QStringLiteral("trashTable"));
    UiStyle::bindStyleSheet(m_trashTable, trashTableStyleSheet);
    auto* table = new QVBoxLayout(m_trashTable);
    table->setContentsMargins(8, 4, 8, 8);
    table->setSpacing(0);
    auto* headerRow = new QFrame(m_trashTable);
    headerRow->setObjectName(QStringLiteral("trashHeaderRow"));
    // The heading goes through the same function as the work rows, so both share the column widths
    // and margins.
    fillTrashRow(headerRow, { tr("名称"), tr("类型"), tr("时长"), tr("大小") }, true);
    table->addWidget(headerRow);
    auto* scroll = new QScrollArea(m_trashTable);
    scroll->setObjectName(QStringLiteral("trashScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowsHost = new QWidget;
    rowsHost->setObjectName(QStringLiteral("trashRowsHost"));
    m_trashRows = new QVBoxLayout(rowsHost);
    m_trashRows->setContentsMargins(0, 0, 0, 0);
    m_trashRows->setSpacing(4);
    // This stretch stays the last item for good: it keeps a few rows at the top, and both
    // rebuildTrash and addTrashRow count on it being there.
    m_trashRows->addStretch(1);
    scroll->setWidget(rowsHost);
    table->addWidget(scroll, 1);
    column->addWidget(m_trashTable, 1);

    m_trashEmpty = new QLabel(tr("回收站是空的"), page);
    m_trashEmpty->setObjectName(QStringLiteral("trashEmpty"));
    m_trashEmpty->setAlignment(Qt::AlignCenter);
    m_trashEmpty->hide();
    column->addWidget(m_trashEmpty, 1);
    return page;
}

// Lays out up to four text cells and returns the layout so that addTrashRow can append the
// buttons. Margins, spacing, the three fixed columns and the buttons take 24 + 48 + 232 + 200 =
// 504 px, so a row 800 px wide leaves 296 px for the name.
QHBoxLayout* LibraryView::fillTrashRow(QFrame* row, const QList<QString>& cells, bool header)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 8, 0);
    layout->setSpacing(12);
    row->setFixedHeight(header ? 36 : 44);
    // The first width is not used: the name column takes whatever room is left.
    static constexpr int kWidths[] = { 0, 88, 72, 72 };
    for (int i = 0; i < qMin<int>(4, cells.size()); ++i) {
        auto* cell = new QLabel(cells.at(i), row);
        cell->setObjectName(QStringLiteral("trashCell%1").arg(i));
        // Titles can come from imported files; without this the label could take one that looks
        // like HTML for rich text.
        cell->setTextFormat(Qt::PlainText);
        // The table's style sheet selects on this property to give heading cells their smaller,
        // muted text.
        if (header)
            cell->setProperty("trashHeader", true);
        if (i == 0) {
            cell->setMinimumWidth(0);
            // With the size hint ignored, a long title is cut at the cell's edge instead of
            // pushing the fixed columns out of the row.
            cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            layout->addWidget(cell, 1);
        } else {
            cell->setFixedWidth(kWidths[i]);
            layout->addWidget(cell, 0);
        }
    }
    // Stands in for the buttons a work row has here: 200 px plus the 12 px gap before them, 212 px
    // in all.
    if (header)
        layout->addSpacing(kOpsWidth + layout->spacing()); // no spacing is put beside a spacer item
    return layout;
}

void LibraryView::rebuildTrash()
{
    m_trashTitle->setText(m_trashWorks.isEmpty() ? tr("回收站") : tr("回收站 · %1 个").arg(m_trashWorks.size()));
    m_emptyTrashButton->setEnabled(!m_trashWorks.isEmpty());
    // Stops at one item, which is the trailing stretch: with three rows the count starts at 4 and
    // three items are taken.
    while (m_trashRows->count() > 1) {
        QLayoutItem* item = m_trashRows->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Detaching takes the old row off the page now, while its destruction waits for the
            // event loop.
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt passes ownership of the layout item to the caller, and deleting the item does not
        // delete the row widget it held.
        delete item;
    }
    for (const WorkItem& work : std::as_const(m_trashWorks))
        addTrashRow(work);
    m_trashTable->setVisible(!m_trashWorks.isEmpty());
    m_trashEmpty->setVisible(m_trashWorks.isEmpty());
}

// Adds one work's row above the stretch. The cell shows the full plain title, while the questions
// and messages use the cut form from trashTitleInText.
void LibraryView::addTrashRow(const WorkItem& work)
{
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("trashRow"));
    // Repaints the row as the pointer enters or leaves, for the :hover rule of the table's style
    // sheet.
    row->setAttribute(Qt::WA_Hover);
    row->setProperty("workId", work.id);
    QHBoxLayout* layout = fillTrashRow(row,
        { plainPeerName(work.title), workSourceLabel(work.source), formatClock(work.durationMs), formatSize(work.fileSizeBytes) },
        false);
    // Finds the name cell by the object name fillTrashRow gave it; a change of that name there
    // would lose the path tooltip without an error.
    if (auto* title = row->findChild<QLabel*>(QStringLiteral("trashCell0")))
        setPlainToolTip(title, QDir::toNativeSeparators(work.filePath));

    auto* ops = new QWidget(row);
    ops->setObjectName(QStringLiteral("trashOps"));
    // Must equal the width the heading row reserves, or the headings no longer stand over their
    // columns.
    ops->setFixedWidth(kOpsWidth);
    auto* opsRow = new QHBoxLayout(ops);
    opsRow->setContentsMargins(0, 0, 0, 0);
    opsRow->setSpacing(8);
    auto* restore = new QPushButton(tr("还原"), ops);
    restore->setObjectName(QStringLiteral("trashRestore_%1").arg(work.id));
    // The visible label is the same in every row, so the accessible name adds the title to tell
    // the buttons apart.
    restore->setAccessibleName(tr("还原 %1").arg(plainPeerName(work.title)));
    UiStyle::applyButtonRole(restore, ButtonRole::Secondary, ButtonSize::Small);
    auto* purge = new QPushButton(tr("彻底删除"), ops);
    purge->setObjectName(QStringLiteral("trashPurge_%1").arg(work.id));
    purge->setAccessibleName(tr("彻底删除 %1").arg(plainPeerName(work.title)));
    UiStyle::applyButtonRole(purge, ButtonRole::Danger, ButtonSize::Small);
    opsRow->addWidget(restore);
    opsRow->addWidget(purge);
    opsRow->addStretch(1);
    layout->addWidget(ops);

    // The button handlers keep copies of the id and title, because a reload replaces m_trashWorks
    // and the item behind this reference while the row or its question is still open.
    const int id = work.id;
    const QString title = trashTitleInText(work.title);
    connect(restore, &QPushButton::clicked, this, [this, id] { restoreFromTrash(id); });
    connect(purge, &QPushButton::clicked, this, [this, id, title] {
        confirmPurge(title, [this, id](bool alsoDeleteFile) { purgeFromTrash(id, alsoDeleteFile); });
    });
    // Inserts in front of the stretch: with two rows the count is 3, and the new row goes in at
    // index 2.
    m_trashRows->insertWidget(m_trashRows->count() - 1, row);
}

// The title of a work the page holds, inside a sentence.
QString LibraryView::workTitleInText(int workId) const
{
    for (const QList<WorkItem>* list : { &m_works, &m_trashWorks }) {
        for (const WorkItem& work : *list) {
            if (work.id == workId)
                return trashTitleInText(work.title);
        }
    }
    // Neither list holds the work, for example a step take while takes are hidden, so id 7 is
    // named as 作品 7.
    return tr("作品 %1").arg(workId);
}

// What a refused write of the works comes to: kept and tried again, said in plain words.
void LibraryView::tellWaiting(const QString& what)
{
    tell(tr("%1：作品库暂时写不进去（可能正被其他程序占用）。程序会自动再试，做完后这里会告诉你。").arg(what));
}

// What a write the database refused for good comes to, said with why.
void LibraryView::tellFailed(const QString& what)
{
    // Both texts go in through one arg() call; with two chained calls, a title that contains %2
    // would have the reason put into it.
    tell(tr("%1：%2。").arg(what, libraryui::failedReason()));
}

// Writes a work's place (into the trash, back to the library, out of it) under the work's key and
// says what came of it unless it was stored at once: kept to be tried again, `notYet` and why;
// refused for good, `notDone` and why (the write's onFailed says the same on a later try); the
// work no longer there, `goneNow` after a reload. True when it was stored at once.
bool LibraryView::writeWorkPlace(int workId, RetriedWrites::Write write, const WorkPlaceWords& words)
{
    // A kept write may be tried again after the page has been closed, so its callbacks check this
    // pointer before they touch the page.
    const QPointer<LibraryView> self(this);
    // The key and onFailed are filled in here for all callers, which leave both places empty;
    // anything they put there would be overwritten.
    write.key = libraryui::workPlaceKey(workId);
    write.onFailed = [self, notDone = words.notDone] {
        if (self)
            self->tellFailed(notDone);
    };
    // The write is moved from here on and must not be read again. The branches below use words,
    // from which onFailed took its own copy.
    switch (libraryui::workWrites().submit(std::move(write))) {
    case RetriedWrites::Result::Stored:
        return true;
    case RetriedWrites::Result::Refused:
        tellWaiting(words.notYet);
        return false;
    case RetriedWrites::Result::Failed:
        tellFailed(words.notDone);
        return false;
    // The page's lists still show a work that no longer exists, so they are read again before the
    // message.
    case RetriedWrites::Result::Gone:
        reload();
        tell(words.goneNow);
        return false;
    }
    return false;
}

// Trashes a work and offers an undo if the write is stored at once. A kept write that succeeds
// later does the same follow-up but only reports it: it sets no undo id, since its toast can
// appear long after the click.
void LibraryView::moveToTrash(int workId)
{
    // Read before the write, while the page still holds the work; the callbacks may run after a
    // reload has dropped it.
    const QString title = workTitleInText(workId);
    const QPointer<LibraryView> self(this);
    // The first callback runs when a later try stores the write, the second when that try finds
    // the work gone. The three texts after them cover the outcomes known right now.
    if (!writeWorkPlace(workId,
            { {}, tr("把「%1」移到回收站").arg(title), [workId] { return libraryui::trashWorkNow(workId); },
                [self, workId, title] {
                    if (!self)
                        return;
                    self->m_thumbCache.remove(workId);
                    self->reload();
                    emit self->worksChanged();
                    self->tell(tr("「%1」已移到回收站").arg(title));
                },
                [self, title] {
                    if (self)
                        self->tell(tr("「%1」已不在作品库里，没有可移到回收站的").arg(title));
                },
                {} },
            { tr("「%1」还没有移到回收站").arg(title), tr("「%1」没有移到回收站").arg(title),
                tr("「%1」已不在作品库里（可能已被彻底删除），没有移到回收站").arg(title) }))
        return;
    // Holds one step of undo: after trashing work 5 and then work 8, undo restores 8, and 5 has to
    // be restored from its row.
    m_lastTrashedId = workId;
    // The picture leaves the cache with the work; a card built after a restore asks for it again
    // through thumbnailFor.
    m_thumbCache.remove(workId);
    reload();
    emit worksChanged();
    // tell() would show the toast without its undo button, so the toast and the status message are
    // sent separately here.
    showToast(tr("已移到回收站"), true);
    emit statusMessage(tr("已移到回收站"));
}

void LibraryView::undoLastTrash()
{
    if (m_lastTrashedId <= 0)
        return;
    const int id = m_lastTrashedId;
    // Cleared before the restore starts, so a second click on undo finds nothing to do.
    m_lastTrashedId = 0;
    m_toast->hide();
    restoreFromTrash(id);
}

// Serves both the row's button and the toast's undo, and changes nothing on the page until the
// write is stored.
void LibraryView::restoreFromTrash(int workId)
{
    const QString title = workTitleInText(workId);
    const QPointer<LibraryView> self(this);
    if (!writeWorkPlace(workId,
            { {}, tr("把「%1」还原到作品库").arg(title), [workId] { return libraryui::restoreWorkNow(workId); },
                [self, title] {
                    if (!self)
                        return;
                    self->reload();
                    emit self->worksChanged();
                    self->tell(tr("「%1」已还原到作品库").arg(title));
                },
                [self, title] {
                    if (self)
                        self->tell(tr("「%1」已不在回收站里（可能已被彻底删除），没有还原").arg(title));
                },
                {} },
            { tr("「%1」还没有还原").arg(title), tr("「%1」没有还原").arg(title),
                tr("「%1」已不在回收站里（可能已被彻底删除），没有还原").arg(title) }))
        return;
    reload();
    emit worksChanged();
    tell(tr("已还原到作品库"));
}

void LibraryView::purgeFromTrash(int workId, bool alsoDeleteFile)
{
    // The path is looked up now because m_trashWorks may no longer hold the work when the write
    // goes through. It stays empty if the work is not listed, and then no file is touched.
    QString path;
    for (const WorkItem& work : std::as_const(m_trashWorks)) {
        if (work.id == workId) {
            path = work.filePath;
            break;
        }
    }
    const QString title = workTitleInText(workId);
    const QPointer<LibraryView> self(this);
    // After the row has gone: the video file too, when asked; says what came of both.
    const auto purged = [self, workId, path, alsoDeleteFile] {
        if (!self)
            return;
        self->m_thumbCache.remove(workId);
        self->reload();
        emit self->worksChanged();
        // The file is moved only after the record is gone, so a purge that is still waiting or was
        // refused leaves the video in place. A file that is already missing gets the plain message
        // below.
        if (alsoDeleteFile && !path.isEmpty() && QFileInfo(path).isFile()) {
            if (self->moveFileToSystemTrash(path))
                self->tell(tr("已彻底删除，视频文件已移到系统回收站"));
            else
                self->tell(tr("已彻底删除；视频文件删除失败，仍在 %1").arg(QDir::toNativeSeparators(path)));
            return;
        }
        self->tell(tr("已彻底删除"));
    };
    // The same purged function is passed as the callback for a later success and called directly
    // below for an immediate one, so the file is handled alike in both cases.
    if (!writeWorkPlace(workId,
            { {}, tr("彻底删除「%1」").arg(title), [workId] { return libraryui::purgeWorkNow(workId); }, purged,
                [self] {
                    if (self)
                        self->reload();
                },
                {} },
            { tr("「%1」还没有彻底删除").arg(title), tr("「%1」没有彻底删除").arg(title),
                tr("「%1」已不在回收站里，没有可删除的").arg(title) }))
        return;
    purged();
}

void LibraryView::emptyTrashAsked()
{
    // The button is disabled for an empty trash, but the check also covers a call that comes from
    // elsewhere.
    if (m_trashWorks.isEmpty())
        return;
    // The answer purges the works the question counted that are still in the trash, none added since.
    const QList<services::library::WorkItem> asked = m_trashWorks;
    confirm(tr("清空回收站"),
        tr("从作品库彻底移除回收站里的 %1 个作品？视频文件会留在磁盘上，打点和字幕记录一并清除。").arg(asked.size()),
        [this, asked] { emptyTrashConfirmed(asked); });
}

// Purges exactly the works the question counted: hidden step takes stay in the trash, since
// their tutorial may still come back from the tutorial trash.
void LibraryView::emptyTrashConfirmed(const QList<services::library::WorkItem>& asked)
{
    int purged = 0;
    QStringList kept;
    // Ids in the trash at the moment of the answer. If the question counted works 5, 8 and 9 and 8
    // was restored meanwhile, 5 and 9 are purged.
    QSet<int> stillInTrash;
    for (const WorkItem& work : std::as_const(m_trashWorks))
        stillInTrash.insert(work.id);
    QStringList refused;
    for (const WorkItem& work : asked) {
        if (!stillInTrash.contains(work.id))  // restored (or gone) while the question stood
            continue;
        const int id = work.id;
        const QPointer<LibraryView> self(this);
        // Submitted directly and not through writeWorkPlace, which would show a toast per work,
        // each replacing the one before.
        switch (libraryui::workWrites().submit({ libraryui::workPlaceKey(id),
            tr("彻底删除「%1」").arg(trashTitleInText(work.title)), [id] { return libraryui::purgeWorkNow(id); },
            [self, id] {
                if (!self)
                    return;
                self->m_thumbCache.remove(id);
                self->reload();
                emit self->worksChanged();
            },
            {},
            [self, title = trashTitleInText(work.title)] {
                if (self)
                    self->tellFailed(tr("「%1」没有彻底删除").arg(title));
            } })) {
        case RetriedWrites::Result::Stored:
            // Only the cache is handled per work; the reload and worksChanged follow once after
            // the loop.
            m_thumbCache.remove(id);
            ++purged;
            break;
        case RetriedWrites::Result::Refused:
            kept.append(QStringLiteral("「%1」").arg(trashTitleInText(work.title)));
            break;
        case RetriedWrites::Result::Failed:
            refused.append(QStringLiteral("「%1」").arg(trashTitleInText(work.title)));
            break;
        // Already gone, so it counts neither as purged nor as left over: three works asked with
        // one gone reports 2.
        case RetriedWrites::Result::Gone:
            break;
        }
    }
    reload();
    if (purged > 0)
        emit worksChanged();
    if (kept.isEmpty() && refused.isEmpty()) {
        tell(tr("已清空回收站 · %1 个").arg(purged));
        return;
    }
    // The titles of a long list are not all named: the count says how many there are.
    const auto names = [](const QStringList& titles) {
        // Five titles give three names followed by 等; exactly three give the names alone.
        const qsizetype listed = std::min<qsizetype>(titles.size(), kNamedRefusals);
        QString text = QStringList(titles.mid(0, listed)).join(tr("、"));
        if (listed < titles.size())
            text += tr(" 等");
        return text;
    };
    // With ten works asked, seven purged, two kept and one refused, the message reads 已删除 7 个,
    // then the part for the two, a ；, and the part for the one.
    QStringList parts;
    if (!kept.isEmpty())
        parts << tr("%1 个还没有删除：%2。作品库暂时写不进去（可能正被其他程序占用），程序会自动再试")
                     .arg(kept.size())
                     .arg(names(kept));
    // Names and reason share one arg() call, so a title that contains %3 is not mistaken for the
    // reason's place.
    if (!refused.isEmpty())
        parts << tr("%1 个没有删除：%2。%3").arg(refused.size()).arg(names(refused), libraryui::failedReason());
    tell(tr("已删除 %1 个，%2。").arg(purged).arg(parts.join(tr("；"))));
}

// The default behind the confirmPurge hook. It returns at once, and confirmed runs later, on a yes
// only.
void LibraryView::askPurge(const QString& title, std::function<void(bool alsoDeleteFile)> confirmed)
{
    auto* box = new QMessageBox(QMessageBox::Question, tr("彻底删除"),
        tr("从作品库彻底移除「%1」？打点和字幕记录一并清除，不能撤销。").arg(title), QMessageBox::Yes | QMessageBox::No,
        this);
    // The question contains a work's title, which must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* check = new QCheckBox(tr("同时删除视频文件（移到系统回收站）"), box);
    check->setObjectName(QStringLiteral("purgeAlsoDeleteFile"));
    box->setCheckBox(check);
    // The check box belongs to the message box, which still exists when finished is emitted, so
    // its state can be read here. With the page as context, the handler does not run once the page
    // is gone.
    connect(box, &QDialog::finished, this, [check, confirmed = std::move(confirmed)](int answer) {
        if (answer == QMessageBox::Yes)
            confirmed(check->isChecked());
    });
    box->open();
}

} // namespace orvanta
