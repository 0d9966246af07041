// The works library page's layout: the grid page with its toolbar (filter tabs, title search, the
// step-take switch, the trash button) and the toast, and the grid's columns for a width.
#include "ui/library/LibraryView.h"

#include "ui/kit/UiStyle.h"
#include "ui/library/CardGridLayout.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/WorkCard.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvanta
{

using namespace libraryui;
using namespace services::library;

namespace
{

// One column and the gap after it: 264 leaves at least 248 for the column itself once the gap of
// 16 is taken off.
constexpr int kColumnPitch = 264;
constexpr int kSpacing = 16;

} // namespace

// n columns need n * 264 - 16 pixels, as the last one has no gap after it; adding one gap to the
// width makes the division exact. A width of 512 gives 528 / 264 = 2 and 776 gives 792 / 264 = 3,
// while 511 stays at 1. The lower bound also keeps very narrow widths, where the division would
// give 0, at one column.
int LibraryView::columnsForWidth(int width)
{
    return width > 511 ? (width + kSpacing) / kColumnPitch : 1;
}

void LibraryView::setupUi()
{
    UiStyle::bindStyleSheet(this, pageStyleSheet);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("libraryPages"));
    // Added first, the grid page is the one the stack shows at the start.
    m_pages->addWidget(buildGridPage());
    m_pages->addWidget(buildTrashPage());
    layout->addWidget(m_pages);

    // The toast is in no layout, so it takes no room from the pages; as a later child of the view
    // it is stacked above them.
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
    // An interval of 0 fires once control is back in the event loop, so input and painting get
    // their turn between slices. The timer is single-shot because buildNextSlice starts it again
    // itself while works are left.
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &LibraryView::buildNextSlice);
    m_retireTimer = new QTimer(this);
    m_retireTimer->setSingleShot(true);
    // The same pattern for deleting: retireCards starts the timer again until no retired card is
    // left.
    m_retireTimer->setInterval(0);
    connect(m_retireTimer, &QTimer::timeout, this, &LibraryView::retireCards);
}

// The toolbar has to be built first, because the clear-search button further down connects to
// m_search, which buildToolbar makes. The scroll area and the empty notice share the rest of the
// column, and rebuildGrid shows one or the other depending on whether any work is visible.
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
    // The host follows the viewport's width, which is the width relayoutGrid counts the columns
    // from.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_gridHost = new QWidget;
    m_gridHost->setObjectName(QStringLiteral("libraryGridHost"));
    // One sheet for every card, instead of a sheet of their own in each of thousands.
    UiStyle::bindStyleSheet(m_gridHost, &WorkCard::styleSheet);
    UiStyle::onThemeChanged(m_gridHost, [this] { // after the sheet above: the cards may change size
        // layOutGrid takes the grid's height from its size hint, so the grid is invalidated before
        // that hint is asked for.
        m_grid->invalidate();
        layOutGrid();
    });
    // The filter lays the grid out again when the host is resized or shown; the one on the
    // viewport below handles a change in the number of columns.
    m_gridHost->installEventFilter(this);
    auto* hostColumn = new QVBoxLayout(m_gridHost);
    // These margins count even with the layout switched off: layOutGrid reads them from it and
    // takes them off the host's area.
    hostColumn->setContentsMargins(0, 0, 0, 24);
    hostColumn->setSpacing(0);
    m_grid = new CardGridLayout;
    m_grid->setObjectName(QStringLiteral("libraryGrid"));
    // The same gap that columnsForWidth reckons with; the two must agree, or the column count no
    // longer fits the width.
    m_grid->setSpacing(kSpacing);
    hostColumn->addLayout(m_grid);
    hostColumn->addStretch(1);
    // Off for good: layOutGrid lays the grid out when its cards or the host's size change, and
    // showing or hiding a card (which keeps its cell) lays out nothing.
    hostColumn->setEnabled(false);
    m_scroll->setWidget(m_gridHost);
    m_scroll->viewport()->installEventFilter(this);
    // A scroll that the grid's own work caused (a card hidden or shown moved the focus, the bar
    // came or went) is caught up with on a later turn.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_gridBusy > 0)
            queueGridFix();
        else
            updateShownCards();
    });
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
    // Clearing the field emits textChanged, whose handler filters again, so nothing else has to
    // refresh the grid.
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
    // The order matters: the index is both the button's id in the group and the value cast to
    // WorkFilter.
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
            // Switching tabs toggles two buttons, the one going off and the one coming on; only
            // the latter filters, and only if its filter is not already in force.
            if (!on || m_filter == WorkFilter(f))
                return;
            m_filter = WorkFilter(f);
            applyFilter();
        });
    }
    // The handler is connected by now, but with m_filter already at WorkFilter(0) it returns
    // before applyFilter. That matters here, as the search field and the scroll area are not built
    // yet.
    m_filterButtons[0]->setChecked(true);
    row->addWidget(group);

    m_search = new QLineEdit(bar);
    m_search->setObjectName(QStringLiteral("librarySearch"));
    m_search->setPlaceholderText(tr("搜索标题"));
    m_search->setAccessibleName(tr("搜索标题"));
    m_search->setClearButtonEnabled(true);
    // The clear action is found by the object name Qt gives it internally; where no action has
    // that name, its texts are left alone.
    if (auto* clear = m_search->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(tr("清除搜索"));
        clear->setToolTip(tr("清除搜索"));
    }
    // Done before the search icon is added below, since that action gets a tool button of its own,
    // which would otherwise be named as the clear button too.
    for (QToolButton* button : m_search->findChildren<QToolButton*>())
        button->setAccessibleName(tr("清除搜索"));
    m_search->setMinimumWidth(160);
    m_search->setMaximumWidth(240);
    m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* searchIcon = new QAction(tr("搜索"), m_search);
    // The icon is painted in a fixed colour, so it is made once now and again on each theme
    // change.
    const auto paintSearchIcon = [searchIcon] {
        searchIcon->setIcon(IconFactory::make(IconFactory::Search, UiStyle::color(UiStyle::palette().faint), 16));
    };
    paintSearchIcon();
    UiStyle::onThemeChanged(searchIcon, paintSearchIcon);
    m_search->addAction(searchIcon, QLineEdit::LeadingPosition);
    // Runs on every change, whether typed or cleared by either button. The text is kept untrimmed;
    // rebuildGrid trims it itself when it picks the message for an empty grid.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchText = text;
        applyFilter();
    });
    row->addWidget(m_search);

    m_summary = new QLabel(bar);
    m_summary->setObjectName(QStringLiteral("librarySummary"));
    row->addWidget(m_summary);
    // Pushes the buttons that follow to the right end of the bar.
    row->addStretch(1);

    m_showTakesButton = new QPushButton(tr("显示录制片段"), bar);
    m_showTakesButton->setObjectName(QStringLiteral("libraryShowTakes"));
    m_showTakesButton->setToolTip(tr("连同 AI 逐步录制的每步片段一起列出（排查用）"));
    m_showTakesButton->setCheckable(true);
    m_showTakesButton->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_showTakesButton, ButtonRole::Ghost, ButtonSize::Small);
    // Follows the checked state rather than the click, so a change made from code reaches
    // setShowTakes as well.
    connect(m_showTakesButton, &QPushButton::toggled, this, &LibraryView::setShowTakes);
    row->addWidget(m_showTakesButton);

    m_importButton = new QPushButton(bar);
    m_importButton->setObjectName(QStringLiteral("libraryImportButton"));
    m_importButton->setToolTip(tr("导入视频"));
    // The button shows only an icon, so a screen reader needs the name given here.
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
    // The clicked signal carries a checked flag, which is false for a button that is not
    // checkable, so the lambda passes true itself.
    connect(m_trashButton, &QPushButton::clicked, this, [this] { showTrash(true); });
    row->addWidget(m_trashButton);
    return bar;
}

} // namespace orvanta
