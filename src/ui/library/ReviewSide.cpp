// The review page's side column: the steps and subtitles tabs, the revision notes card of a
// tutorial video and the file card of every other work.
#include "ui/library/ReviewView.h"

#include "ui/kit/ElidingLabel.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryWidgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvanta
{

// Builds the whole column and returns it as a child of the page. It must run before showNotes,
// refreshPositionUi or showStepsTab, which use the widgets made here without a null test. Both
// cards are built for any work, and nothing is hidden here.
QFrame* ReviewView::buildSide()
{
    auto* side = new QFrame(this);
    side->setObjectName(QStringLiteral("reviewSide"));
    // The margins of 12 here and 12 inside a card, on both sides, leave a card's content at most
    // 376 - 24 - 24 = 328 wide.
    side->setFixedWidth(376);
    auto* layout = new QVBoxLayout(side);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto* tabsRow = new QHBoxLayout;
    tabsRow->setContentsMargins(0, 0, 0, 0);
    auto* tabGroup = new QFrame(side);
    tabGroup->setObjectName(QStringLiteral("reviewTabGroup"));
    auto* tabLayout = new QHBoxLayout(tabGroup);
    tabLayout->setContentsMargins(3, 3, 3, 3);
    tabLayout->setSpacing(2);
    auto* tabs = new QButtonGroup(tabGroup);
    // Checking one tab unchecks the other, so a switch sends two toggled signals; the handlers act
    // only on the one that turns on.
    tabs->setExclusive(true);
    m_tabSteps = new QPushButton(tabGroup);
    m_tabSteps->setObjectName(QStringLiteral("reviewTabSteps"));
    m_tabSubs = new QPushButton(tabGroup);
    m_tabSubs->setObjectName(QStringLiteral("reviewTabSubs"));
    for (QPushButton* tab : { m_tabSteps, m_tabSubs }) {
        tab->setCheckable(true);
        tab->setCursor(Qt::PointingHandCursor);
        tabs->addButton(tab);
        tabLayout->addWidget(tab);
    }
    // Checked before the signals are connected: the handler would call showStepsTab, which needs
    // m_sideStack, and that is created further down.
    m_tabSteps->setChecked(true);
    // On the checked state, so a screen reader's toggle acts as a click.
    connect(m_tabSteps, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            showStepsTab(true);
    });
    connect(m_tabSubs, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            showStepsTab(false);
    });
    tabsRow->addWidget(tabGroup);
    tabsRow->addStretch();
    layout->addLayout(tabsRow);

    m_sideStack = new QStackedWidget(side);
    m_sideStack->setObjectName(QStringLiteral("reviewSideStack"));
    auto* scroll = new QScrollArea(m_sideStack);
    scroll->setObjectName(QStringLiteral("reviewStepList"));
    // The host widget follows the width of the view. With the horizontal bar off, wider rows would
    // be cut with no way to scroll to them.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHost = new QWidget(scroll);
    m_rowsHost->setObjectName(QStringLiteral("reviewRowsHost"));
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    // The stretch at the end keeps a few rows at the top instead of spreading them out; rows have
    // to be inserted before it.
    m_rowsLayout->addStretch();
    scroll->setWidget(m_rowsHost);
    // Added first and so page 0, with the subtitle list as page 1. showStepsTab relies on this
    // order.
    m_sideStack->addWidget(scroll);
    m_subtitleList = new QListWidget(m_sideStack);
    m_subtitleList->setObjectName(QStringLiteral("reviewSubtitleList"));
    m_subtitleList->setAccessibleName(tr("字幕"));
    m_subtitleList->setWordWrap(true);
    m_subtitleList->setSpacing(4);
    // A 2-hour video has thousands of lines: lay them out a batch per event-loop turn.
    m_subtitleList->setLayoutMode(QListView::Batched);
    m_subtitleList->setBatchSize(200);
    // itemClicked comes from the user's click, not from setCurrentRow, so the selection that
    // refreshPositionUi moves during playback doesn't trigger a seek.
    connect(m_subtitleList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = m_subtitleList->row(item);
        // An item's row is its index in m_cues, so both must keep the same order; the test covers
        // a list that is longer than the cues.
        if (row >= 0 && row < m_cues.size())
            seekTo(m_cues.at(row).startMs);
    });
    m_sideStack->addWidget(m_subtitleList);
    // The stretch factor gives the spare height to the tabs' content, while the cards below keep
    // the height they ask for.
    layout->addWidget(m_sideStack, 1);

    // Revision notes (tutorial videos)
    m_notesCard = new QFrame(side);
    m_notesCard->setObjectName(QStringLiteral("reviewNotes"));
    auto* notes = new QVBoxLayout(m_notesCard);
    notes->setContentsMargins(12, 12, 12, 12);
    notes->setSpacing(8);
    auto* notesHeader = new QHBoxLayout;
    notesHeader->setContentsMargins(0, 0, 0, 0);
    auto* terminal = new QLabel(m_notesCard);
    terminal->setFixedSize(16, 16);
    // The colour is fixed in the pixmap once drawn, so the icon is drawn now and again on each
    // theme change.
    const auto drawTerminal = [terminal] {
        terminal->setPixmap(IconFactory::renderPixmap(
            IconFactory::Terminal, UiStyle::color(UiStyle::palette().ink), 16, terminal->devicePixelRatioF()));
    };
    drawTerminal();
    UiStyle::onThemeChanged(terminal, drawTerminal);
    notesHeader->addWidget(terminal);
    auto* notesTitle = new QLabel(tr("修改意见"), m_notesCard);
    notesTitle->setObjectName(QStringLiteral("reviewNotesTitle"));
    notesHeader->addWidget(notesTitle);
    notesHeader->addStretch();
    m_notesCount = new QLabel(m_notesCard);
    m_notesCount->setObjectName(QStringLiteral("reviewNotesCount"));
    notesHeader->addWidget(m_notesCount);
    notes->addLayout(notesHeader);
    m_instructionBox = new QPlainTextEdit(m_notesCard);
    m_instructionBox->setObjectName(QStringLiteral("reviewInstruction"));
    m_instructionBox->setReadOnly(true);
    // Tab moves on to the buttons, so keyboard users don't get stuck in the box.
    m_instructionBox->setTabChangesFocus(true);
    // A fixed height keeps a long instruction from pushing the step list together; the text
    // scrolls inside the box.
    m_instructionBox->setFixedHeight(132);
    // Shows whenever showNotes sets an empty instruction, so the hint returns once there is
    // nothing to copy.
    m_instructionBox->setPlaceholderText(tr("给某一步点「标记重录」，这里会生成给 AI 客户端的修改意见"));
    notes->addWidget(m_instructionBox);
    auto* notesButtons = new QHBoxLayout;
    notesButtons->setSpacing(8);
    // copyInstruction puts this same text back after its 2 seconds, so a change here is needed
    // there too.
    m_copyInstruction = new QPushButton(tr("复制给 AI"), m_notesCard);
    m_copyInstruction->setObjectName(QStringLiteral("reviewCopyInstruction"));
    m_copyInstruction->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_copyInstruction, ButtonRole::Primary, ButtonSize::Medium);
    m_copyInstruction->setIconSize(QSize(16, 16));
    // The colour is passed as a function that reads the palette when called, not as a value fixed
    // at this moment.
    libraryui::bindIcon(
        m_copyInstruction, IconFactory::Duplicate, [] { return UiStyle::palette().onGold; }, 16);
    connect(m_copyInstruction, &QPushButton::clicked, this, &ReviewView::copyInstruction);
    m_clearMarks = new QPushButton(tr("清空标记"), m_notesCard);
    m_clearMarks->setObjectName(QStringLiteral("reviewClearMarks"));
    m_clearMarks->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_clearMarks, ButtonRole::Ghost, ButtonSize::Medium);
    connect(m_clearMarks, &QPushButton::clicked, this, &ReviewView::clearMarks);
    notesButtons->addWidget(m_copyInstruction);
    notesButtons->addWidget(m_clearMarks);
    notesButtons->addStretch();
    notes->addLayout(notesButtons);
    // Part of the notes card, so it can only be seen while that card is shown.
    m_noTutorial = new QLabel(tr("这条成片的教程已不在，不能标记重录"), m_notesCard);
    m_noTutorial->setObjectName(QStringLiteral("reviewNoTutorial"));
    m_noTutorial->setWordWrap(true);
    notes->addWidget(m_noTutorial);
    layout->addWidget(m_notesCard);

    // File information (every other work)
    m_fileInfoCard = new QFrame(side);
    m_fileInfoCard->setObjectName(QStringLiteral("reviewFileInfo"));
    auto* info = new QVBoxLayout(m_fileInfoCard);
    info->setContentsMargins(12, 12, 12, 12);
    info->setSpacing(4);
    m_fileInfoText = plainLabel(QStringLiteral("reviewFileInfoText"), m_fileInfoCard);
    m_fileInfoText->setWordWrap(true);
    // Lets the user select and copy the file details, which a label doesn't allow by default.
    m_fileInfoText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path never widens the card: cut in the middle, it keeps its start and its file
    // name, and is whole in its tooltip.
    m_fileInfoPath = new ElidingLabel(m_fileInfoCard);
    m_fileInfoPath->setObjectName(QStringLiteral("reviewFileInfoPath"));
    m_fileInfoPath->setElideMode(Qt::ElideMiddle);
    // Ignored takes the label's width hint out of the layout: it gets the width there is, however
    // long the path.
    m_fileInfoPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fileInfoPath->setToolTipWhenElided(false);
    info->addWidget(m_fileInfoText);
    info->addWidget(m_fileInfoPath);
    layout->addWidget(m_fileInfoCard);
    return side;
}

// Runs from the tabs' signals and can be called directly. A direct call for the other tab checks
// its button, whose signal calls this method again; the inner call finds the button already
// checked, so no further signal follows and the recursion ends there.
void ReviewView::showStepsTab(bool steps)
{
    (steps ? m_tabSteps : m_tabSubs)->setChecked(true);
    // Set even if the button was already checked, since then no signal comes to turn the page.
    m_sideStack->setCurrentIndex(steps ? 0 : 1);
}

} // namespace orvanta
