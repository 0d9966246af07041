// The works library page: construction, hooks, toolbar, filter pass, the card grid built in
// slices, and the toast.
#include "ui/library/LibraryView.h"

#include "platform/session/ShellIntegration.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/CardGridLayout.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/WorkCard.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

using namespace libraryui;
using namespace services::library;

namespace
{

constexpr int kColumnPitch = 264;
constexpr int kSpacing = 16;
constexpr int kToastMs = 6000;
constexpr int kToastMargin = 24;

QString pageStyleSheet()
{
    const Palette& p = UiStyle::palette();
    return QStringLiteral(
        "QWidget#libraryView { background:transparent; }"
        "QFrame#libraryFilterGroup { background:%1; border-radius:8px; }"
        "QFrame#libraryFilterGroup QPushButton { background:transparent; border:none; border-radius:6px; color:%2;"
        " font-size:12px; padding:0 12px; min-height:26px; }"
        "QFrame#libraryFilterGroup QPushButton:hover { color:%3; }"
        "QFrame#libraryFilterGroup QPushButton:checked { background:%4; color:%3; font-weight:700; }"
        "QLabel#librarySummary { color:%2; font-size:12px; }"
        "QLabel#libraryEmptyText, QLabel#trashEmpty { color:%2; font-size:13px; }"
        "QLabel#trashTitle { color:%3; font-size:16px; font-weight:700; }"
        "QScrollArea#libraryScroll, QWidget#libraryGridHost { background:transparent; border:none; }"
        "QFrame#libraryToast { background:#1D2026; border-radius:8px; }"
        "QFrame#libraryToast QLabel { color:#ECEEF1; font-size:13px; }"
        "QFrame#libraryToast QPushButton { background:transparent; border:none; color:#FBBF24; font-weight:700;"
        " font-size:13px; padding:0 6px; }")
        .arg(p.surface2, p.muted, p.ink, p.surface);
}

} // namespace

int LibraryView::columnsForWidth(int width)
{
    return width > 511 ? (width + kSpacing) / kColumnPitch : 1;
}

LibraryView::LibraryView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("libraryView"));
    m_decodePool.setMaxThreadCount(2);
    m_loadPool.setMaxThreadCount(1);
    copyToClipboard = [](const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); };
    revealPath = [](const QString& path) { platform::revealInFileManager(path); };
    confirm = [this](const QString& title, const QString& text, std::function<void()> confirmed) {
        auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QDialog::finished, this, [confirmed = std::move(confirmed)](int answer) {
            if (answer == QMessageBox::Yes)
                confirmed();
        });
        box->open();
    };
    confirmPurge = [this](const QString& title, std::function<void(bool)> confirmed) {
        askPurge(title, std::move(confirmed));
    };
    moveFileToSystemTrash = [](const QString& path) { return QFile::moveToTrash(path); };
    setupUi();
}

LibraryView::~LibraryView()
{
    // The widgets go after the members: nothing of theirs may reach the grid code any more.
    m_gridHost->removeEventFilter(this);
    m_scroll->viewport()->removeEventFilter(this);
    disconnect(m_scroll->verticalScrollBar(), nullptr, this, nullptr);
    m_loadPool.clear();
    m_loadPool.waitForDone();
    m_decodePool.clear();
    m_decodePool.waitForDone();
}

void LibraryView::setupUi()
{
    UiStyle::bindStyleSheet(this, pageStyleSheet);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("libraryPages"));
    m_pages->addWidget(buildGridPage());
    m_pages->addWidget(buildTrashPage());
    layout->addWidget(m_pages);

    m_toast = new QFrame(this);
    m_toast->setObjectName(QStringLiteral("libraryToast"));
    auto* toastRow = new QHBoxLayout(m_toast);
    toastRow->setContentsMargins(16, 8, 8, 8);
    toastRow->setSpacing(8);
    m_toastText = new QLabel(m_toast);
    m_toastText->setObjectName(QStringLiteral("libraryToastText"));
    m_toastText->setTextFormat(Qt::PlainText);
    m_toastUndo = new QPushButton(tr("撤销"), m_toast);
    m_toastUndo->setObjectName(QStringLiteral("libraryToastUndo"));
    m_toastUndo->setCursor(Qt::PointingHandCursor);
    toastRow->addWidget(m_toastText);
    toastRow->addWidget(m_toastUndo);
    m_toast->hide();

    m_toastTimer = new QTimer(this);
    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer, &QTimer::timeout, m_toast, &QWidget::hide);
    connect(m_toastUndo, &QPushButton::clicked, this, &LibraryView::undoLastTrash);

    m_sliceTimer = new QTimer(this);
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &LibraryView::buildNextSlice);
    m_retireTimer = new QTimer(this);
    m_retireTimer->setSingleShot(true);
    m_retireTimer->setInterval(0);
    connect(m_retireTimer, &QTimer::timeout, this, &LibraryView::retireCards);
}

QWidget* LibraryView::buildGridPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("libraryGridPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 0);
    column->setSpacing(16);
    column->addWidget(buildToolbar());

    m_scroll = new QScrollArea(page);
    m_scroll->setObjectName(QStringLiteral("libraryScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_gridHost = new QWidget;
    m_gridHost->setObjectName(QStringLiteral("libraryGridHost"));
    // One sheet for every card, instead of a sheet of their own in each of thousands.
    UiStyle::bindStyleSheet(m_gridHost, &WorkCard::styleSheet);
    UiStyle::onThemeChanged(m_gridHost, [this] { // after the sheet above: the cards may change size
        m_grid->invalidate();
        layOutGrid();
    });
    m_gridHost->installEventFilter(this);
    auto* hostColumn = new QVBoxLayout(m_gridHost);
    hostColumn->setContentsMargins(0, 0, 0, 24);
    hostColumn->setSpacing(0);
    m_grid = new CardGridLayout;
    m_grid->setObjectName(QStringLiteral("libraryGrid"));
    m_grid->setSpacing(kSpacing);
    hostColumn->addLayout(m_grid);
    hostColumn->addStretch(1);
    // Off for good: layOutGrid lays the grid out when its cards or the host's size change, and
    // showing or hiding a card (which keeps its cell) lays out nothing.
    hostColumn->setEnabled(false);
    m_scroll->setWidget(m_gridHost);
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &LibraryView::updateShownCards);
    column->addWidget(m_scroll, 1);

    m_empty = new QWidget(page);
    m_empty->setObjectName(QStringLiteral("libraryEmpty"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setAlignment(Qt::AlignCenter);
    emptyColumn->setSpacing(12);
    m_emptyLabel = new QLabel(m_empty);
    m_emptyLabel->setObjectName(QStringLiteral("libraryEmptyText"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyLabel, 0, Qt::AlignHCenter);
    m_clearSearch = new QPushButton(tr("清除搜索"), m_empty);
    m_clearSearch->setObjectName(QStringLiteral("libraryClearSearch"));
    UiStyle::applyButtonRole(m_clearSearch, ButtonRole::Secondary, ButtonSize::Medium);
    emptyColumn->addWidget(m_clearSearch, 0, Qt::AlignHCenter);
    connect(m_clearSearch, &QPushButton::clicked, m_search, &QLineEdit::clear);
    m_empty->hide();
    column->addWidget(m_empty, 1);
    return page;
}

QWidget* LibraryView::buildToolbar()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* group = new QFrame(bar);
    group->setObjectName(QStringLiteral("libraryFilterGroup"));
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(3, 3, 3, 3);
    groupRow->setSpacing(2);
    m_filterGroup = new QButtonGroup(this);
    m_filterGroup->setExclusive(true);
    const char* names[] = { "libraryFilterAll", "libraryFilterTutorial", "libraryFilterRecording" };
    for (int f = 0; f < 3; ++f) {
        auto* button = new QPushButton(group);
        button->setObjectName(QString::fromLatin1(names[f]));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        m_filterGroup->addButton(button, f);
        groupRow->addWidget(button);
        m_filterButtons.append(button);
        // On the checked state, so a screen reader's toggle acts as a click.
        connect(button, &QPushButton::toggled, this, [this, f](bool on) {
            if (!on || m_filter == WorkFilter(f))
                return;
            m_filter = WorkFilter(f);
            applyFilter();
        });
    }
    m_filterButtons[0]->setChecked(true);
    row->addWidget(group);

    m_search = new QLineEdit(bar);
    m_search->setObjectName(QStringLiteral("librarySearch"));
    m_search->setPlaceholderText(tr("搜索标题"));
    m_search->setAccessibleName(tr("搜索标题"));
    m_search->setClearButtonEnabled(true);
    if (auto* clear = m_search->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(tr("清除搜索"));
        clear->setToolTip(tr("清除搜索"));
    }
    for (QToolButton* button : m_search->findChildren<QToolButton*>())
        button->setAccessibleName(tr("清除搜索"));
    m_search->setMinimumWidth(160);
    m_search->setMaximumWidth(240);
    m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* searchIcon = new QAction(tr("搜索"), m_search);
    const auto paintSearchIcon = [searchIcon] {
        searchIcon->setIcon(IconFactory::make(IconFactory::Search, UiStyle::color(UiStyle::palette().faint), 16));
    };
    paintSearchIcon();
    UiStyle::onThemeChanged(searchIcon, paintSearchIcon);
    m_search->addAction(searchIcon, QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchText = text;
        applyFilter();
    });
    row->addWidget(m_search);

    m_summary = new QLabel(bar);
    m_summary->setObjectName(QStringLiteral("librarySummary"));
    row->addWidget(m_summary);
    row->addStretch(1);

    m_showTakesButton = new QPushButton(tr("显示录制片段"), bar);
    m_showTakesButton->setObjectName(QStringLiteral("libraryShowTakes"));
    m_showTakesButton->setToolTip(tr("连同 AI 逐步录制的每步片段一起列出（排查用）"));
    m_showTakesButton->setCheckable(true);
    m_showTakesButton->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_showTakesButton, ButtonRole::Ghost, ButtonSize::Small);
    connect(m_showTakesButton, &QPushButton::toggled, this, &LibraryView::setShowTakes);
    row->addWidget(m_showTakesButton);

    m_importButton = new QPushButton(bar);
    m_importButton->setObjectName(QStringLiteral("libraryImportButton"));
    m_importButton->setToolTip(tr("导入视频"));
    m_importButton->setAccessibleName(tr("导入视频"));
    m_importButton->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_importButton, ButtonRole::Ghost, ButtonSize::Medium);
    m_importButton->setIconSize(QSize(16, 16));
    bindIcon(m_importButton, IconFactory::Folder, mutedToken, 16);
    connect(m_importButton, &QPushButton::clicked, this, &LibraryView::importRequested);
    row->addWidget(m_importButton);

    m_trashButton = new QPushButton(bar);
    m_trashButton->setObjectName(QStringLiteral("libraryTrashButton"));
    m_trashButton->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_trashButton, ButtonRole::Ghost, ButtonSize::Medium);
    m_trashButton->setIconSize(QSize(16, 16));
    bindIcon(m_trashButton, IconFactory::Trash, mutedToken, 16);
    connect(m_trashButton, &QPushButton::clicked, this, [this] { showTrash(true); });
    row->addWidget(m_trashButton);
    return bar;
}

void LibraryView::reload()
{
    m_dirty = false;
    const QString root = tutorialsRootFn ? tutorialsRootFn() : QString();
    const bool showTakes = m_showTakes;
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    // Reading thousands of rows and checking their files takes longer than a turn may. The
    // worker thread reads through a database connection of its own.
    m_loadPool.start([this, root, showTakes, generation] {
        if (generation != m_loadGeneration)
            return; // a newer reload is queued behind this one
        QList<WorkItem> works = loadWorks(false, root);
        QList<WorkItem> trashWorks = loadWorks(true, root);
        if (!showTakes) {
            works = withoutTakes(works);
            trashWorks = withoutTakes(trashWorks);
        }
        // The destructor waits for the pool, so the page outlives this call.
        QMetaObject::invokeMethod(
            this, [this, generation, works, trashWorks] { onWorksLoaded(generation, works, trashWorks); },
            Qt::QueuedConnection);
    });
}

void LibraryView::onWorksLoaded(quint64 generation, const QList<WorkItem>& works, const QList<WorkItem>& trashWorks)
{
    if (generation != m_loadGeneration)
        return;
    m_loading = false;
    m_works = works;
    m_trashWorks = trashWorks;
    clearCardPool();
    applyFilter();
    rebuildTrash();
}

void LibraryView::reloadWhenVisible()
{
    if (isVisible())
        reload();
    else
        m_dirty = true;
}

void LibraryView::setFilter(WorkFilter filter)
{
    m_filter = filter;
    const int f = static_cast<int>(filter);
    QPushButton* button = m_filterButtons[f == 1 || f == 2 ? f : 0];
    if (!button->isChecked())
        button->setChecked(true);
    applyFilter();
}

void LibraryView::setSearchText(const QString& text)
{
    if (m_search && m_search->text() != text) {
        m_search->setText(text);
        return;
    }
    m_searchText = text;
    applyFilter();
}

void LibraryView::setShowTakes(bool on)
{
    if (m_showTakesButton->isChecked() != on)
        m_showTakesButton->setChecked(on);
    if (on == m_showTakes)
        return;
    m_showTakes = on;
    reload();
}

void LibraryView::showTrash(bool on)
{
    if (on)
        rebuildTrash();
    m_pages->setCurrentIndex(on ? 1 : 0);
}

bool LibraryView::isShowingTrash() const
{
    return m_pages->currentIndex() == 1;
}

void LibraryView::markNewWorkIds(const QSet<int>& ids)
{
    if (ids == m_newWorkIds)
        return;
    m_newWorkIds = ids;
    clearCardPool();
    m_dirty = true;
}

void LibraryView::setNewWorkIds(const QSet<int>& ids)
{
    if (ids == m_newWorkIds)
        return;
    m_newWorkIds = ids;
    clearCardPool();
    if (isVisible())
        rebuildGrid();
    else
        m_dirty = true;
}

QList<int> LibraryView::visibleWorkIds() const
{
    QList<int> ids;
    ids.reserve(m_visibleWorks.size());
    for (const WorkItem& work : m_visibleWorks)
        ids.append(work.id);
    return ids;
}

bool LibraryView::slicesPending() const
{
    return m_loading || m_nextSliceWork >= 0;
}

void LibraryView::applyFilter()
{
    m_visibleWorks = filterWorks(m_works, m_filter, m_searchText);
    updateToolbar();
    rebuildGrid();
    emit countsChanged(m_visibleWorks.size(), m_works.size(), m_trashWorks.size());
}

void LibraryView::updateToolbar()
{
    const WorkCounts counts = countWorks(m_works);
    m_filterButtons[0]->setText(tr("全部 %1").arg(counts.total));
    m_filterButtons[1]->setText(tr("教程成片 %1").arg(counts.tutorials));
    m_filterButtons[2]->setText(tr("普通录制 %1").arg(counts.recordings));
    if (!m_searchText.trimmed().isEmpty() || (m_filter == WorkFilter::Tutorials || m_filter == WorkFilter::Recordings))
        m_summary->setText(tr("%1 / %2 个").arg(m_visibleWorks.size()).arg(counts.total));
    else
        m_summary->setText(tr("%1 个 · %2").arg(counts.total).arg(formatSize(counts.totalBytes)));
    m_trashButton->setText(m_trashWorks.isEmpty() ? tr("回收站") : tr("回收站 %1").arg(m_trashWorks.size()));
}

void LibraryView::rebuildGrid()
{
    QSet<int> wanted;
    wanted.reserve(m_visibleWorks.size());
    for (const WorkItem& work : m_visibleWorks)
        wanted.insert(work.id);
    for (auto it = m_cardsById.cbegin(); it != m_cardsById.cend(); ++it) {
        if (!wanted.contains(it.key()) && !it.value()->isHidden())
            it.value()->hide();
    }

    // The first slice now, before the page paints; the rest on the following turns.
    m_cards.clear();
    m_sliceTimer->stop();
    m_nextSliceWork = m_visibleWorks.isEmpty() ? -1 : 0;
    takeSlice();
    if (m_visibleWorks.isEmpty()) {
        const bool searching = !m_searchText.trimmed().isEmpty();
        if (searching)
            m_emptyLabel->setText(tr("没有匹配的作品"));
        else if (!m_works.isEmpty())
            m_emptyLabel->setText(tr("这一类还没有作品"));
        else
            m_emptyLabel->setText(tr("还没有作品，录一段或让 AI 客户端做一条教程"));
        m_clearSearch->setVisible(searching);
    }
    m_scroll->setVisible(!m_visibleWorks.isEmpty());
    m_empty->setVisible(m_visibleWorks.isEmpty());
    m_columns = 0;
    relayoutGrid();
    if (m_nextSliceWork >= 0)
        m_sliceTimer->start();
}

void LibraryView::buildNextSlice()
{
    if (m_nextSliceWork < 0)
        return;
    const int from = m_cards.size();
    takeSlice();
    if (m_columns > 0)
        placeCards(from);
    else
        relayoutGrid();
    if (m_nextSliceWork >= 0)
        m_sliceTimer->start();
}

// Appends the next visible works' cards to `cards`: pooled cards as they are, new ones until
// kCardsPerSlice are made or their making took kSliceBudgetMs. Leaves `m_nextSliceWork` at the
// first work left, -1 when none is.
void LibraryView::takeSlice()
{
    QElapsedTimer clock;
    clock.start();
    int created = 0;
    while (m_nextSliceWork >= 0 && m_nextSliceWork < m_visibleWorks.size()) {
        const WorkItem& work = m_visibleWorks.at(m_nextSliceWork);
        WorkCard* card = m_cardsById.value(work.id);
        if (!card) {
            if (created == kCardsPerSlice || (created > 0 && clock.elapsed() >= kSliceBudgetMs))
                return;
            card = createCard(work);
            card->ensurePolished(); // the dearest part of showing it, counted in the budget
            ++created;
        }
        m_cards.append(card);
        ++m_nextSliceWork;
    }
    m_nextSliceWork = -1;
}

WorkCard* LibraryView::createCard(const WorkItem& work)
{
    auto* card = new WorkCard(work, m_newWorkIds.contains(work.id), this, m_gridHost);
    // Shown only near the viewport (updateShownCards); a hidden card keeps its cell in the grid.
    QSizePolicy policy = card->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    card->setSizePolicy(policy);
    card->hide();
    card->onOpenFolder = [this](const QString& path) {
        revealPath(path);
        emit statusMessage(tr("已打开所在文件夹"));
    };
    card->onCopyPath = [this](const QString& path) {
        copyToClipboard(QDir::toNativeSeparators(path));
        emit statusMessage(tr("已复制路径，可粘给 AI 客户端"));
    };
    card->thumb->picture = thumbnailFor(work);
    card->thumb->update();
    m_cardsById.insert(work.id, card);
    return card;
}

// Appends the cards from index `from` on to the grid (reusing their layout items from `items`
// where there are any), lays the grid out once and shows the cards near the viewport.
void LibraryView::placeCards(int from, QHash<QWidget*, QLayoutItem*>* items)
{
    for (int i = from; i < m_cards.size(); ++i) {
        WorkCard* card = m_cards.at(i);
        if (QLayoutItem* item = items ? items->take(card) : nullptr)
            m_grid->addItem(item);
        else
            m_grid->addWidget(card);
    }
    layOutGrid();
}

// The host's column (the grid above a bottom margin and a stretch) is laid out by hand: activating
// it would visit every card, while the grid places only what changed.
void LibraryView::layOutGrid()
{
    QLayout* host = m_gridHost->layout();
    host->invalidate(); // its size follows the grid's
    const QRect area = m_gridHost->rect().marginsRemoved(host->contentsMargins());
    m_grid->setGeometry(QRect(area.topLeft(), QSize(area.width(), m_grid->sizeHint().height())));
    m_gridHost->updateGeometry();
    updateShownCards();
}

// Shows the cards that lie within the viewport or less than a viewport's height above or below
// it, and hides the others that were shown: a hidden card keeps its cell, costs nothing to lay
// out or to paint, and the grid never shows more than a few dozen cards. Cards are in grid order,
// so their rows come in order.
void LibraryView::updateShownCards()
{
    const int reach = m_scroll->viewport()->height();
    const int top = -m_gridHost->y() - reach;
    const int bottom = -m_gridHost->y() + 2 * reach;
    const auto first = std::partition_point(
        m_cards.cbegin(), m_cards.cend(), [top](const WorkCard* card) { return card->geometry().bottom() < top; });
    const auto last
        = std::partition_point(first, m_cards.cend(), [bottom](const WorkCard* card) { return card->y() <= bottom; });
    const QList<WorkCard*> wanted(first, last);
    if (wanted == m_shownCards)
        return;
    for (WorkCard* card : std::as_const(m_shownCards)) {
        if (!wanted.contains(card))
            card->hide();
    }
    for (WorkCard* card : wanted) {
        if (card->isHidden())
            card->show();
    }
    m_shownCards = wanted;
}

void LibraryView::relayoutGrid()
{
    const int columns = columnsForWidth(m_scroll->viewport()->width());
    if (columns == m_columns && m_grid->count() == m_cards.size())
        return;
    m_columns = columns;
    // The items are taken out and put back: adding a card that was laid out anew would search
    // the whole layout for it first.
    QHash<QWidget*, QLayoutItem*> items;
    for (int i = m_grid->count() - 1; i >= 0; --i) {
        QLayoutItem* item = m_grid->takeAt(i);
        if (item->widget())
            items.insert(item->widget(), item);
        else
            delete item;
    }
    m_grid->setColumns(columns); // which share the width equally
    placeCards(0, &items);
    qDeleteAll(items);
}

// The old cards leave the grid at once and are deleted a slice per turn: deleting a pool of
// thousands in one turn would hold the GUI thread.
void LibraryView::clearCardPool()
{
    m_sliceTimer->stop();
    m_nextSliceWork = -1;
    m_gridHost->setUpdatesEnabled(false);
    for (int i = m_grid->count() - 1; i >= 0; --i)
        delete m_grid->takeAt(i);
    for (WorkCard* card : std::as_const(m_shownCards))
        card->hide();
    m_shownCards.clear();
    for (WorkCard* card : std::as_const(m_cardsById))
        m_retiredCards.append(card);
    m_gridHost->setUpdatesEnabled(true);
    m_cardsById.clear();
    m_cards.clear();
    if (!m_retiredCards.isEmpty())
        m_retireTimer->start();
}

void LibraryView::retireCards()
{
    // Hidden and out of the grid, a retired card is deleted here directly, as many as fit in a
    // slice's time.
    QElapsedTimer clock;
    clock.start();
    while (!m_retiredCards.isEmpty() && clock.elapsed() < kSliceBudgetMs)
        delete m_retiredCards.takeLast();
    if (!m_retiredCards.isEmpty())
        m_retireTimer->start();
}

void LibraryView::showToast(const QString& text, bool withUndo)
{
    m_toastText->setText(text);
    m_toastUndo->setVisible(withUndo);
    placeToast();
    m_toast->raise();
    m_toast->show();
    m_toastTimer->start(kToastMs);
}

void LibraryView::tell(const QString& text)
{
    showToast(text, false);
    emit statusMessage(text);
}

void LibraryView::placeToast()
{
    m_toast->adjustSize();
    m_toast->move(width() - m_toast->width() - kToastMargin, height() - m_toast->height() - kToastMargin);
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        relayoutGrid();
        updateShownCards();
    } else if (watched == m_gridHost && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        layOutGrid();
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayoutGrid();
    if (m_toast->isVisible())
        placeToast();
}

void LibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_dirty)
        reload();
}

} // namespace orvanta
