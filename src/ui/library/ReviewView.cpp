// The review page: its layout, its style sheet and the loading of a work.
#include "ui/library/ReviewView.h"

#include "core/PeerText.h"
#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "fs/UserFileLater.h"
#include "platform/session/ShellIntegration.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/PictureFile.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/BeatChip.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/PosterLabel.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/StepScrubber.h"
#include "ui/library/VideoFrameView.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace orvanta
{

namespace
{

namespace library = services::library;
using services::tutorial::TutorialStore;

// A subtitle file beside the video is read up to this size; a 2-hour video's SRT is far below.
constexpr qint64 kMaxSrtBytes = 16 * 1024 * 1024;
// A thumbnail shown as the poster is never decoded larger than this.
const QSize kMaxPosterSize(1920, 1080);

QString reviewStyleSheet()
{
    QString qss = QStringLiteral(
        "QWidget#reviewView { background:transparent; }"
        "QLabel#reviewTitle { color:{ink}; font-size:{fHead}px; font-weight:700; }"
        "QLabel#reviewMeta, QLabel#reviewTotal, QLabel#reviewNoTutorial { color:{muted}; font-size:{fSmall}px; }"
        "QFrame#reviewStage { background:{hudBg}; border-radius:{rCard}px; }"
        // Plain widgets would take the window canvas of the application sheet behind them.
        "QWidget#reviewScreen, QWidget#reviewScrubber, QWidget#reviewStepReasons, QWidget#reviewCurrentBeat,"
        " QWidget#reviewHeaderActions, QWidget#reviewControlsTail,"
        " QWidget#reviewStepBeat, QStackedWidget#reviewStepActions, QStackedWidget#reviewSideStack,"
        " QScrollArea#reviewStepList > QWidget { background:transparent; }"
        "QLabel#reviewPoster { background:transparent; color:{hudText2}; font-size:{fSmall}px; }"
        "QLabel#reviewCaption { color:{hudText}; font-size:{fMed}px; font-weight:700; background:transparent; }"
        "QFrame#reviewControls, QFrame#reviewSide { background:{surface}; border:1px solid {line}; "
        "border-radius:{rCard}px; }"
        "QLabel#reviewTime { color:{ink}; }"
        "QFrame#reviewSpeedGroup, QFrame#reviewTabGroup { background:{surface2}; border-radius:{rCtl}px; }"
        "QFrame#reviewSpeedGroup QPushButton { background:transparent; border:none; border-radius:{rSm}px; "
        "color:{muted};"
        " font-size:{fSmall}px; padding:0 10px; min-height:24px; }"
        "QFrame#reviewTabGroup QPushButton { background:transparent; border:none; border-radius:{rSm}px; color:{muted};"
        " font-size:{fBody}px; padding:0 14px; min-height:28px; }"
        "QFrame#reviewSpeedGroup QPushButton:checked, QFrame#reviewTabGroup QPushButton:checked"
        " { background:{surface}; color:{ink}; font-weight:700; }"
        "QPushButton#reviewSubtitleToggle { background:transparent; border:none; color:{muted}; font-size:{fSmall}px; }"
        "QPushButton#reviewSubtitleToggle:checked { color:{ink}; font-weight:700; }"
        "QFrame#reviewStepRow { background:transparent; border:none; border-radius:{rCtl}px; }"
        "QFrame#reviewStepRow:hover { background:{hover}; }"
        "QFrame#reviewStepRow[current=\"true\"] { background:{selFill}; }"
        "QFrame#reviewStepRow[marked=\"true\"] { background:{warnSoft}; }"
        "QLabel#reviewStepTitle { color:{ink}; font-size:{fBody}px; font-weight:400; background:transparent; }"
        "QLabel#reviewStepTitle[current=\"true\"] { font-weight:700; }"
        "QLabel#reviewStepDetail { color:{muted}; font-size:{fSmall}px; background:transparent; }"
        "QLabel#reviewStepTime { color:{muted}; background:transparent; }"
        "QPushButton[objectName^=\"reviewReason_\"] { background:{surface}; border:1px solid {line}; "
        "border-radius:11px;"
        " color:{ink}; font-size:{fSmall}px; padding:0 10px; min-height:22px; }"
        "QPushButton[objectName^=\"reviewReason_\"]:checked { border-color:{warn}; color:{warn}; font-weight:700; }"
        "QFrame#reviewNotes, QFrame#reviewFileInfo { background:{surface2}; border:none; border-radius:{rApp}px; }"
        "QLabel#reviewNotesTitle { color:{ink}; font-size:{fBody}px; font-weight:700; background:transparent; }"
        "QLabel#reviewNotesCount, QLabel#reviewFileInfoText, QLabel#reviewFileInfoPath"
        " { color:{muted}; font-size:{fSmall}px; background:transparent; }"
        "QPlainTextEdit#reviewInstruction { background:{surface}; border:1px solid {line}; border-radius:{rCtl}px;"
        " color:{ink}; font-size:{fSmall}px; padding:6px; }"
        "QListWidget#reviewSubtitleList { background:transparent; border:none; color:{ink}; font-size:{fSmall}px; }"
        "QListWidget#reviewSubtitleList::item { padding:8px 12px; border:none; border-radius:{rCtl}px; }"
        "QListWidget#reviewSubtitleList::item:hover { background:{hover}; }"
        "QListWidget#reviewSubtitleList::item:selected { background:{selFill}; color:{ink}; }"
        "QScrollArea#reviewStepList, QWidget#reviewRowsHost { background:transparent; border:none; }");
    const Palette& p = UiStyle::palette();
    const std::pair<const char*, QString> values[] = { { "{ink}", p.ink }, { "{muted}", p.muted },
        { "{surface}", p.surface }, { "{surface2}", p.surface2 }, { "{line}", p.line }, { "{hover}", p.hoverBg },
        { "{selFill}", p.selectedFill }, { "{warnSoft}", p.warningSoft }, { "{warn}", p.warning },
        { "{hudBg}", QStringLiteral("#1D2026") }, { "{hudText}", QStringLiteral("#ECEEF1") },
        { "{hudText2}", QStringLiteral("#A9AFB8") }, { "{fHead}", QStringLiteral("20") },
        { "{fMed}", QStringLiteral("14") }, { "{fBody}", QStringLiteral("13") }, { "{fSmall}", QStringLiteral("12") },
        { "{rCard}", QStringLiteral("12") }, { "{rApp}", QStringLiteral("10") }, { "{rCtl}", QStringLiteral("8") },
        { "{rSm}", QStringLiteral("6") } };
    for (const auto& [key, value] : values)
        qss.replace(QLatin1String(key), value);
    return qss;
}

QPushButton* headerButton(const QString& text, const QString& name, IconFactory::Kind kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    UiStyle::applyButtonRole(button, ButtonRole::Secondary, ButtonSize::Medium);
    button->setIconSize(QSize(16, 16));
    libraryui::bindIcon(button, kind, libraryui::inkToken, 16);
    return button;
}

QLabel* plainLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // titles, paths and subtitles come from outside
    return label;
}

// Each tab keeps room for its text at the checked (bold) weight.
void fitTab(QPushButton* tab)
{
    QFont bold = tab->font();
    bold.setWeight(QFont::Bold);
    tab->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(tab->text()) + 32);
}

} // namespace

ReviewView::ReviewView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reviewView"));
    copyToClipboard = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    revealPath = [](const QString& path) { platform::revealInFileManager(path); };
    setupUi();
    m_facts = new libraryui::FileFactsWatch(this);
    connect(m_facts, &libraryui::FileFactsWatch::factsChanged, this, &ReviewView::takeFileFacts);
}

// The header, the clock and the file card show what the file says, not what was stored when it
// was recorded: the file may have been replaced since.
void ReviewView::takeFileFacts(int workId, const libraryui::FileFacts& facts)
{
    if (workId != m_work.id)
        return;
    m_work.fileSizeBytes = facts.sizeBytes;
    m_work.durationMs = facts.durationMs;
    m_durationMs = facts.durationMs;
    showHeader();
    m_total->setText(QStringLiteral("/ %1").arg(library::formatClock(m_durationMs)));
    showCards();
    m_scrubber->durationMs = m_durationMs;
    m_scrubber->update();
    emit fileFactsChanged(workId);
}

// The player goes before its video surface: a surface that goes first is taken from a playing
// pipeline.
ReviewView::~ReviewView()
{
    delete std::exchange(m_player, nullptr);
}

void ReviewView::setupUi()
{
    UiStyle::bindStyleSheet(this, reviewStyleSheet);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 20, 16, 16);
    layout->setSpacing(16);
    layout->addWidget(buildLeft(), 1);
    layout->addWidget(buildSide(), 0);
}

void ReviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeaderAndControls();
}

// The header keeps room for a short title beside its actions and the controls for the time
// beside the switches; short of that, the actions and the switches move to a row of their own.
void ReviewView::fitHeaderAndControls()
{
    constexpr int kTitleRoom = 160;
    const int width = m_headerActions->parentWidget()->width();
    const bool headerNarrow = width < 42 + kTitleRoom + 12 + m_headerActions->sizeHint().width();
    moveBetweenRows(m_headerActions, headerNarrow ? m_headerRow : m_headerWrapRow,
        headerNarrow ? m_headerWrapRow : m_headerRow, -1, 0, Qt::AlignTop);

    int needed = 8; // the play button, the time, the total, the caption switch and the tail, with their gaps
    for (QWidget* widget : std::initializer_list<QWidget*> { m_play, m_clock, m_total, m_subtitleToggle })
        needed += widget->sizeHint().width() + 12;
    needed += m_controlsTail->sizeHint().width() + (m_beat->isHidden() ? m_beat->sizeHint().width() + 12 : 0);
    const bool controlsNarrow = width - 32 < needed;
    // In its own row the tail goes before the stretch that keeps the caption switch at the end.
    moveBetweenRows(m_controlsTail, controlsNarrow ? m_controlsRow : m_controlsWrapRow,
        controlsNarrow ? m_controlsWrapRow : m_controlsRow, controlsNarrow ? -1 : 4, 1, Qt::Alignment());
}

void ReviewView::moveBetweenRows(
    QWidget* widget, QBoxLayout* from, QBoxLayout* to, int index, int stretch, Qt::Alignment alignment)
{
    if (to->indexOf(widget) >= 0)
        return;
    from->removeWidget(widget);
    to->insertWidget(index, widget, stretch, alignment);
}

QWidget* ReviewView::buildLeft()
{
    auto* left = new QWidget(this);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Header
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_headerRow = header;
    auto* back = new QPushButton(left);
    back->setObjectName(QStringLiteral("reviewBack"));
    back->setToolTip(tr("回到作品库"));
    back->setAccessibleName(tr("回到作品库"));
    back->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(back, ButtonRole::Ghost, ButtonSize::Medium);
    back->setFixedWidth(30);
    back->setIconSize(QSize(16, 16));
    libraryui::bindIcon(back, IconFactory::ArrowLeft, libraryui::mutedToken, 16);
    connect(back, &QPushButton::clicked, this, [this] {
        stopPlayback();
        emit backRequested();
    });
    header->addWidget(back, 0, Qt::AlignTop);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = plainLabel(QStringLiteral("reviewTitle"), left);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_meta = new ElidingLabel(left);
    m_meta->setObjectName(QStringLiteral("reviewMeta"));
    m_meta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_title);
    titles->addWidget(m_meta);
    header->addLayout(titles, 1);

    auto* openFolder
        = headerButton(tr("打开文件夹"), QStringLiteral("reviewOpenFolder"), IconFactory::FolderOpen, left);
    connect(openFolder, &QPushButton::clicked, this, [this] {
        if (!m_work.filePath.isEmpty())
            revealPath(m_work.filePath);
    });
    auto* copyPath = headerButton(tr("复制路径"), QStringLiteral("reviewCopyPath"), IconFactory::Duplicate, left);
    connect(copyPath, &QPushButton::clicked, this, [this] {
        copyToClipboard(QDir::toNativeSeparators(m_work.filePath));
        emit statusMessage(tr("已复制路径，可粘给 AI 客户端"));
    });
    m_advancedCut = headerButton(tr("高级剪辑"), QStringLiteral("reviewAdvancedCut"), IconFactory::Scissors, left);
    m_advancedCut->setToolTip(tr("打开剪辑审核（按字幕 / 静音建议剪）"));
    connect(m_advancedCut, &QPushButton::clicked, this, [this] {
        stopPlayback();
        emit advancedCutRequested(m_work.id);
    });
    // The actions sit beside the title, or in a row of their own under it when the page is narrow.
    m_headerActions = new QWidget(left);
    m_headerActions->setObjectName(QStringLiteral("reviewHeaderActions"));
    auto* actions = new QHBoxLayout(m_headerActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    for (QPushButton* button : { openFolder, copyPath, m_advancedCut })
        actions->addWidget(button, 0, Qt::AlignTop);
    header->addWidget(m_headerActions, 0, Qt::AlignTop);
    column->addLayout(header);
    m_headerWrapRow = new QHBoxLayout;
    m_headerWrapRow->setContentsMargins(42, 0, 0, 0);
    column->addLayout(m_headerWrapRow);

    // Stage: the poster frame or the video, and one caption line.
    auto* stage = new QFrame(left);
    stage->setObjectName(QStringLiteral("reviewStage"));
    auto* stageLayout = new QVBoxLayout(stage);
    stageLayout->setContentsMargins(16, 16, 16, 8);
    stageLayout->setSpacing(8);
    auto* screen = new QWidget(stage);
    screen->setObjectName(QStringLiteral("reviewScreen"));
    m_stage = new QStackedLayout(screen);
    m_stage->setContentsMargins(0, 0, 0, 0);
    m_poster = new PosterLabel(screen);
    m_poster->setObjectName(QStringLiteral("reviewPoster"));
    m_poster->setTextFormat(Qt::PlainText);
    m_poster->setAlignment(Qt::AlignCenter);
    m_poster->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_poster->setCursor(Qt::PointingHandCursor);
    m_video = new VideoFrameView(screen);
    m_video->setObjectName(QStringLiteral("reviewVideo"));
    m_stage->addWidget(m_poster);
    m_stage->addWidget(m_video);
    stageLayout->addWidget(screen, 1);
    m_caption = plainLabel(QStringLiteral("reviewCaption"), stage);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFixedHeight(36);
    stageLayout->addWidget(m_caption);
    column->addWidget(stage, 1);

    // Controls
    auto* controls = new QFrame(left);
    controls->setObjectName(QStringLiteral("reviewControls"));
    auto* controlsLayout = new QVBoxLayout(controls);
    controlsLayout->setContentsMargins(16, 12, 16, 12);
    controlsLayout->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_play = new QPushButton(controls);
    m_play->setObjectName(QStringLiteral("reviewPlay"));
    m_play->setToolTip(tr("播放 / 暂停（空格）"));
    m_play->setAccessibleName(tr("播放或暂停"));
    m_play->setCursor(Qt::PointingHandCursor);
    m_play->setFixedSize(36, 36);
    m_play->setIconSize(QSize(16, 16));
    m_play->setShortcut(QKeySequence(Qt::Key_Space));
    UiStyle::bindStyleSheet(m_play, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QPushButton#reviewPlay { background:%1; border:none; border-radius:%2px; }"
                              "QPushButton#reviewPlay:hover { background:%3; }")
            .arg(p.swOn)
            .arg(8)
            .arg(p.ink);
    });
    updatePlayIcon(false);
    UiStyle::onThemeChanged(m_play, [this] { updatePlayIcon(m_playing); });
    connect(m_play, &QPushButton::clicked, this, &ReviewView::togglePlay);
    row->addWidget(m_play);

    m_clock = new QLabel(QStringLiteral("00:00"), controls);
    m_clock->setObjectName(QStringLiteral("reviewTime"));
    QFont clockFont = m_clock->font();
    clockFont.setPixelSize(48);
    clockFont.setWeight(QFont::Bold);
    m_clock->setFont(clockFont); // Qt 6.4 cannot switch on "tnum"; the program's face has even figures
    m_clock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred); // the time is never cut
    row->addWidget(m_clock, 0, Qt::AlignVCenter);
    m_total = new QLabel(controls);
    m_total->setObjectName(QStringLiteral("reviewTotal"));
    QFont totalFont = m_total->font();
    totalFont.setPixelSize(13);
    totalFont.setWeight(QFont::Normal);
    m_total->setFont(totalFont);
    row->addWidget(m_total, 0, Qt::AlignBottom);
    row->addSpacing(8);

    // The beat chip and the speeds follow the time, or go to a row under it when the page is narrow.
    m_controlsTail = new QWidget(controls);
    m_controlsTail->setObjectName(QStringLiteral("reviewControlsTail"));
    auto* tail = new QHBoxLayout(m_controlsTail);
    tail->setContentsMargins(0, 0, 0, 0);
    tail->setSpacing(12);
    m_beat = new BeatChip(m_controlsTail);
    m_beat->setObjectName(QStringLiteral("reviewCurrentBeat"));
    QFont beatFont = m_beat->font();
    beatFont.setPixelSize(12);
    m_beat->setFont(beatFont);
    m_beat->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_beat->hide();
    tail->addWidget(m_beat, 0, Qt::AlignVCenter);
    tail->addStretch();
    auto* speedGroup = new QFrame(m_controlsTail);
    speedGroup->setObjectName(QStringLiteral("reviewSpeedGroup"));
    auto* speedLayout = new QHBoxLayout(speedGroup);
    speedLayout->setContentsMargins(3, 3, 3, 3);
    speedLayout->setSpacing(2);
    auto* speeds = new QButtonGroup(speedGroup);
    speeds->setExclusive(true);
    const std::pair<double, const char*> rates[] = { { 0.75, "075" }, { 1.0, "1" }, { 1.5, "15" } };
    for (const auto& [rate, suffix] : rates) {
        auto* button = new QPushButton(QStringLiteral("%1×").arg(rate), speedGroup);
        button->setObjectName(QStringLiteral("reviewSpeed") + QLatin1String(suffix));
        button->setCheckable(true);
        button->setChecked(rate == 1.0);
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("rate", rate);
        connect(button, &QPushButton::toggled, this, [this, r = rate](bool on) {
            if (on)
                setSpeed(r);
        });
        speeds->addButton(button);
        speedLayout->addWidget(button);
        m_speedButtons << button;
    }
    tail->addWidget(speedGroup, 0, Qt::AlignVCenter);

    row->addWidget(m_controlsTail, 1);
    row->addStretch(0); // holds the caption switch at the end while the tail is in its own row

    m_subtitleToggle = new QPushButton(tr("字幕 开"), controls);
    m_subtitleToggle->setObjectName(QStringLiteral("reviewSubtitleToggle"));
    m_subtitleToggle->setCheckable(true);
    m_subtitleToggle->setChecked(true);
    m_subtitleToggle->setCursor(Qt::PointingHandCursor);
    connect(m_subtitleToggle, &QPushButton::toggled, this, &ReviewView::setSubtitlesVisible);
    row->addWidget(m_subtitleToggle, 0, Qt::AlignVCenter);
    controlsLayout->addLayout(row);
    m_controlsRow = row;
    m_controlsWrapRow = new QHBoxLayout;
    controlsLayout->addLayout(m_controlsWrapRow);

    m_scrubber = new StepScrubber(controls);
    m_scrubber->setObjectName(QStringLiteral("reviewScrubber"));
    m_scrubber->setFixedHeight(36);
    m_scrubber->setCursor(Qt::PointingHandCursor);
    QFont scrubberFont = m_scrubber->font();
    scrubberFont.setPixelSize(12);
    m_scrubber->setFont(scrubberFont);
    m_scrubber->onSeek = [this](qint64 ms) { seekTo(ms); };
    controlsLayout->addWidget(m_scrubber);
    column->addWidget(controls);
    return left;
}

QFrame* ReviewView::buildSide()
{
    auto* side = new QFrame(this);
    side->setObjectName(QStringLiteral("reviewSide"));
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
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHost = new QWidget(scroll);
    m_rowsHost->setObjectName(QStringLiteral("reviewRowsHost"));
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    m_rowsLayout->addStretch();
    scroll->setWidget(m_rowsHost);
    m_sideStack->addWidget(scroll);
    m_subtitleList = new QListWidget(m_sideStack);
    m_subtitleList->setObjectName(QStringLiteral("reviewSubtitleList"));
    m_subtitleList->setAccessibleName(tr("字幕"));
    m_subtitleList->setWordWrap(true);
    m_subtitleList->setSpacing(4);
    // A 2-hour video has thousands of lines: lay them out a batch per event-loop turn.
    m_subtitleList->setLayoutMode(QListView::Batched);
    m_subtitleList->setBatchSize(200);
    connect(m_subtitleList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = m_subtitleList->row(item);
        if (row >= 0 && row < m_cues.size())
            seekTo(m_cues.at(row).startMs);
    });
    m_sideStack->addWidget(m_subtitleList);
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
    m_instructionBox->setTabChangesFocus(true);
    m_instructionBox->setFixedHeight(132);
    m_instructionBox->setPlaceholderText(tr("给某一步点「标记重录」，这里会生成给 AI 客户端的修改意见"));
    notes->addWidget(m_instructionBox);
    auto* notesButtons = new QHBoxLayout;
    notesButtons->setSpacing(8);
    m_copyInstruction = new QPushButton(tr("复制给 AI"), m_notesCard);
    m_copyInstruction->setObjectName(QStringLiteral("reviewCopyInstruction"));
    m_copyInstruction->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_copyInstruction, ButtonRole::Primary, ButtonSize::Medium);
    m_copyInstruction->setIconSize(QSize(16, 16));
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
    m_fileInfoText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path never widens the card: cut in the middle, it keeps its start and its file
    // name, and is whole in its tooltip.
    m_fileInfoPath = new ElidingLabel(m_fileInfoCard);
    m_fileInfoPath->setObjectName(QStringLiteral("reviewFileInfoPath"));
    m_fileInfoPath->setElideMode(Qt::ElideMiddle);
    m_fileInfoPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fileInfoPath->setToolTipWhenElided(false);
    info->addWidget(m_fileInfoText);
    info->addWidget(m_fileInfoPath);
    layout->addWidget(m_fileInfoCard);
    return side;
}

void ReviewView::showStepsTab(bool steps)
{
    (steps ? m_tabSteps : m_tabSubs)->setChecked(true);
    m_sideStack->setCurrentIndex(steps ? 0 : 1);
}

QString ReviewView::tutorialsRoot() const
{
    return tutorialsRootFn ? tutorialsRootFn() : QString();
}

bool ReviewView::loadWork(int workId, bool autoPlay)
{
    // Without a tutorials folder: the tutorial is read below, off the GUI thread.
    WorkItem item;
    if (!library::loadWork(workId, QString(), &item))
        return false;

    stopPlayback();
    m_work = item;
    ++m_workSerial;
    m_tutorial.reset();
    m_tutorialPending = library::kindForSource(m_work.source) == 0 && !m_work.tutorialId.isEmpty();
    m_positionMs = 0;
    m_currentSegment = -1;
    m_currentCue = -1;
    m_durationMs = item.durationMs;

    loadSegments();
    loadCues();
    showHeader();
    m_total->setText(QStringLiteral("/ %1").arg(library::formatClock(m_durationMs)));

    m_posterCache.clear();
    m_lastPosterMs = -1;
    m_poster->image = QImage();
    m_poster->frameMs = -1;
    // The thumbnail is read and decoded on the pool, as the library's cards are; a frame shown
    // meanwhile, or another work, keeps it out.
    fs::readUserFileLater<QImage>(
        this, m_work.thumbnailPath, picture::kMaxPictureFileBytes,
        [](fs::UserFileRead read) {
            return read.ok() ? picture::decodePicture(read.bytes, kMaxPosterSize, Qt::KeepAspectRatio) : QImage();
        },
        [this, workId = m_work.id](QImage image) {
            if (m_work.id != workId || m_poster->frameMs >= 0 || !m_poster->image.isNull())
                return;
            m_poster->image = std::move(image);
            m_poster->update();
        });
    m_poster->notice.clear();
    // Over a picture the label draws no text, so it holds none.
    m_poster->setText(!m_work.fileExists ? tr("视频文件不在了")
            : m_poster->image.isNull()   ? tr("正在载入画面…")
                                         : QString());
    m_poster->update();
    m_stage->setCurrentIndex(0);

    const bool tutorialVideo = library::kindForSource(m_work.source) == 0;
    m_tabSteps->setText(tutorialVideo ? tr("按步骤看") : tr("按章节看"));
    fitTab(m_tabSteps);
    showCues();
    showStepsTab(true);

    showCards();
    m_scrubber->segments = m_segments;
    m_scrubber->durationMs = m_durationMs;
    m_scrubber->update();

    buildRows();
    showNotes({}, QString());
    readTutorial();
    m_facts->watch(m_work.id, m_work.fileExists ? m_work.filePath : QString(), m_work.fileSizeBytes, m_durationMs);
    requestPoster(m_segments.isEmpty() ? 0 : m_segments.first().startMs);
    refreshPositionUi();

    if (autoPlay && m_work.fileExists)
        togglePlay();
    return true;
}

void ReviewView::loadSegments()
{
    QList<library::ChapterSpan> chapters;
    for (const database::Chapter& chapter : database::Chapter::findByRecording(m_work.id))
        chapters << library::ChapterSpan { chapter.startMs, chapter.endMs, chapter.title };

    if (library::kindForSource(m_work.source) != 0) {
        if (!chapters.isEmpty()) {
            m_segments = library::segmentsFromChapters(chapters, m_durationMs);
        } else {
            QList<qint64> offsets;
            for (const database::RecordingMark& mark : database::RecordingMark::findByRecording(m_work.id)) {
                if (mark.kind == database::RecordingMark::Chapter)
                    offsets << mark.offsetMs;
            }
            m_segments = library::segmentsFromMarks(offsets, m_durationMs);
        }
        return;
    }

    m_segments = library::segmentsFromChapters(chapters, m_durationMs);
}

void ReviewView::readTutorial()
{
    if (!m_tutorialPending)
        return;
    const TutorialStore store(tutorialsRoot());
    const QString tutorialId = m_work.tutorialId;
    const int workId = m_work.id;
    const int serial = m_workSerial;
    // A page that has opened another work since leaves the answer; the page itself is the context.
    services::tutorial::runInTutorialOrder(this, tutorialId, [this, store, tutorialId, workId, serial] {
        TutorialFiles files = readTutorialFiles(store, tutorialId, workId);
        return std::function<void()>([this, serial, files = std::move(files)]() mutable {
            if (serial == m_workSerial)
                takeTutorial(std::move(files));
        });
    });
}

void ReviewView::takeTutorial(TutorialFiles files)
{
    m_tutorialPending = false;
    m_tutorial = std::move(files.tutorial);
    if (m_tutorial)
        takeSteps();
    showCards();
    buildRows();
    m_scrubber->segments = m_segments;
    m_scrubber->update();
    showNotes(files.notes, files.instruction);
    refreshPositionUi();
}

// The tutorial's steps name the chapters of its video, one step a chapter, in order.
void ReviewView::takeSteps()
{
    const QList<services::tutorial::TutorialStep>& steps = m_tutorial->steps;
    for (int i = 0; i < m_segments.size() && i < steps.size(); ++i) {
        const services::tutorial::TutorialStep& step = steps.at(i);
        ReviewSegment& segment = m_segments[i];
        segment.key = step.id;
        if (!step.title.isEmpty())
            segment.title = step.title;
        const library::StepDetail texts = library::stepDetail(step.narration, step.actionHint, 40);
        segment.summary = texts.summary;
        segment.detail = texts.detail;
        segment.voiceMs = step.voice ? step.voice->durationMs : -1;
        const QJsonObject take = services::tutorial::activeTake(step);
        if (!take.isEmpty())
            segment.takeMs = services::tutorial::takeContentMs(take);
    }
}

void ReviewView::loadCues()
{
    // The stored subtitles at once; a .srt beside the video takes their place once it has been
    // read and parsed off the GUI thread. A FIFO, a device or a folder by that name counts as
    // unreadable (without waiting on it), as does a file over the cap: the stored ones stay.
    m_cues.clear();
    const int serial = ++m_cueReadSerial;
    if (!m_work.filePath.isEmpty()) {
        const QFileInfo video(m_work.filePath);
        fs::readUserFileLater<QList<SubtitleCue>>(
            this, video.path() + QLatin1Char('/') + video.completeBaseName() + QStringLiteral(".srt"), kMaxSrtBytes,
            [](fs::UserFileRead srt) {
                return srt.ok() ? library::parseSrt(QString::fromUtf8(srt.bytes)) : QList<SubtitleCue>();
            },
            [this, serial](QList<SubtitleCue> cues) {
                if (serial != m_cueReadSerial || cues.isEmpty())
                    return;
                m_cues = std::move(cues);
                m_currentCue = -1;
                showCues();
                refreshPositionUi();
            });
    }
    int index = 0;
    for (const database::Subtitle& row : database::Subtitle::findByRecording(m_work.id)) {
        SubtitleCue cue;
        cue.index = ++index;
        cue.startMs = row.startMs;
        cue.endMs = row.endMs;
        cue.text = row.polishedText.isEmpty() ? row.rawText : row.polishedText;
        m_cues << cue;
    }
}

void ReviewView::showCues()
{
    m_tabSubs->setText(tr("字幕 %1 句").arg(m_cues.size()));
    fitTab(m_tabSubs);
    m_tabSubs->setVisible(!m_cues.isEmpty());
    m_subtitleToggle->setVisible(!m_cues.isEmpty());
    // All lines in one insertion: the view hears of one change, not of thousands.
    QStringList lines;
    lines.reserve(m_cues.size());
    for (const SubtitleCue& cue : m_cues)
        lines.append(QStringLiteral("%1   %2").arg(library::formatClock(cue.startMs), cue.text));
    m_subtitleList->clear();
    m_subtitleList->addItems(lines);
}

void ReviewView::showHeader()
{
    const bool tutorialVideo = library::kindForSource(m_work.source) == 0;
    const QString title = plainPeerName(m_work.title);
    m_title->setText(title);
    setPlainToolTip(m_title, title);
    const QStringList meta { library::workSourceLabel(m_work.source),
        (tutorialVideo ? tr("%1 步") : tr("%1 段")).arg(m_segments.size()), library::formatClock(m_durationMs),
        library::formatWorkTime(m_work.createdAt, QDateTime::currentDateTime()) };
    m_meta->setFullText(meta.join(QStringLiteral(" · ")));
    m_advancedCut->setVisible(!tutorialVideo);
}

void ReviewView::showCards()
{
    const bool tutorialVideo = library::kindForSource(m_work.source) == 0;
    m_notesCard->setVisible(tutorialVideo);
    m_fileInfoCard->setVisible(!tutorialVideo);
    const bool withTutorial = m_tutorial.has_value();
    for (QWidget* w :
        std::initializer_list<QWidget*> { m_copyInstruction, m_clearMarks, m_instructionBox, m_notesCount })
        w->setVisible(withTutorial);
    m_noTutorial->setVisible(tutorialVideo && !withTutorial && !m_tutorialPending);
    if (tutorialVideo)
        return;
    QStringList lines { tr("来源：%1").arg(library::workSourceLabel(m_work.source)),
        tr("大小：%1").arg(library::formatSize(m_work.fileSizeBytes)) };
    if (const std::optional<database::Recording> row = database::Recording::findById(m_work.id);
        row && !row->videoEncoder.isEmpty())
        lines << tr("编码：%1").arg(row->videoEncoder);
    if (m_segments.size() < 2)
        lines << tr("录制时按打点键分章节，审片按章节跳");
    m_fileInfoText->setText(lines.join(QLatin1Char('\n')));
    const QString path = tr("位置：%1").arg(QDir::toNativeSeparators(m_work.filePath));
    m_fileInfoPath->setFullText(path);
    setPlainToolTip(m_fileInfoPath, path);
}

void ReviewView::buildRows()
{
    for (ReviewStepRow* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    const bool markable = m_tutorial.has_value();
    for (int i = 0; i < m_segments.size(); ++i) {
        auto* row = new ReviewStepRow(m_segments.at(i), markable, this, m_rowsHost);
        if (i == m_currentSegment)
            row->setCurrent(true);
        m_rowsLayout->insertWidget(i, row);
        row->show();
        m_rows << row;
    }
}

} // namespace orvanta
