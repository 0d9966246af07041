// The review page's layout: the header, the stage with its caption, the controls and the
// scrubber, and the header and controls moved to rows of their own on a narrow page.
#include "ui/library/ReviewView.h"

#include "ui/kit/ElidingLabel.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/BeatChip.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/PosterLabel.h"
#include "ui/library/StepScrubber.h"
#include "ui/library/VideoFrameView.h"

#include <QButtonGroup>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>

namespace orvanta
{

namespace
{

QPushButton* headerButton(const QString& text, const QString& name, IconFactory::Kind kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    UiStyle::applyButtonRole(button, ButtonRole::Secondary, ButtonSize::Medium);
    button->setIconSize(QSize(16, 16));
    libraryui::bindIcon(button, kind, libraryui::inkToken, 16);
    return button;
}

} // namespace

// QLabel's default format guesses: a title such as "<b>x</b>" would show as a bold x. Plain text
// shows every character as it stands.
QLabel* ReviewView::plainLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // titles, paths and subtitles come from outside
    return label;
}

// The left column has stretch 1 and the side has 0, so extra width goes to the stage and the
// scrubber. buildLeft also makes the widgets that fitHeaderAndControls uses without a null check,
// so it has to run before the first fit.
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
    // Qt passes a resize to the widget's layout before this handler runs, so the left column
    // already has its new width when the fit measures it.
    QWidget::resizeEvent(event);
    fitHeaderAndControls();
}

// The header keeps room for a short title beside its actions and the controls for the time
// beside the switches; short of that, the actions and the switches move to a row of their own.
void ReviewView::fitHeaderAndControls()
{
    // The title and meta labels ignore their width hints, so the layout alone would let them
    // shrink to nothing beside the actions. This constant is what keeps room for them.
    constexpr int kTitleRoom = 160;
    const int width = m_headerActions->parentWidget()->width();
    // 42 is the back button's 30 plus the row's gap of 12, and the other 12 is the gap before the
    // actions. With actions 300 px wide the limit is 42 + 160 + 12 + 300 = 514: at 513 they move
    // down, at 514 they stay.
    const bool headerNarrow = width < 42 + kTitleRoom + 12 + m_headerActions->sizeHint().width();
    moveBetweenRows(m_headerActions, headerNarrow ? m_headerRow : m_headerWrapRow,
        headerNarrow ? m_headerWrapRow : m_headerRow, -1, 0, Qt::AlignTop);

    int needed = 8; // the play button, the time, the total, the caption switch and the tail, with their gaps
    for (QWidget* widget : std::initializer_list<QWidget*> { m_play, m_clock, m_total, m_subtitleToggle })
        needed += widget->sizeHint().width() + 12;
    // A layout leaves hidden widgets out of its size hint, so a hidden beat chip is added by hand
    // with its gap of 12. The limit then stays the same whether the chip shows or not, and the
    // tail does not change rows when a beat begins or ends.
    needed += m_controlsTail->sizeHint().width() + (m_beat->isHidden() ? m_beat->sizeHint().width() + 12 : 0);
    // 32 is the left and right margin of the controls frame, 16 each, so a column of 600 leaves
    // 568 for the row.
    const bool controlsNarrow = width - 32 < needed;
    // In its own row the tail goes before the stretch that keeps the caption switch at the end.
    moveBetweenRows(m_controlsTail, controlsNarrow ? m_controlsRow : m_controlsWrapRow,
        controlsNarrow ? m_controlsWrapRow : m_controlsRow, controlsNarrow ? -1 : 4, 1, Qt::Alignment());
}

// Does nothing when the widget is already in the target row, so repeated resizes cause no new
// layout work. Both rows of a pair lie in the same parent's layout, so a move changes the widget's
// place but not its parent. An index of -1 appends.
void ReviewView::moveBetweenRows(
    QWidget* widget, QBoxLayout* from, QBoxLayout* to, int index, int stretch, Qt::Alignment alignment)
{
    if (to->indexOf(widget) >= 0)
        return;
    from->removeWidget(widget);
    to->insertWidget(index, widget, stretch, alignment);
}

// Builds the column from top to bottom: header, its wrap row, stage, controls. The two wrap rows
// start empty, and fitHeaderAndControls moves the header actions and the controls tail into them
// and back. The object names are what style sheet selectors match, so a renamed widget needs its
// selectors changed too.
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
    // This width and the header's gap of 12 make up the 42 used in fitHeaderAndControls and in the
    // wrap row's left margin; change them together.
    back->setFixedWidth(30);
    back->setIconSize(QSize(16, 16));
    libraryui::bindIcon(back, IconFactory::ArrowLeft, libraryui::mutedToken, 16);
    connect(back, &QPushButton::clicked, this, [this] {
        // Playback stops before the signal, because directly connected slots run inside the emit
        // and may already switch to another page.
        stopPlayback();
        emit backRequested();
    });
    header->addWidget(back, 0, Qt::AlignTop);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = plainLabel(QStringLiteral("reviewTitle"), left);
    // With the width hint ignored, a long title cannot widen the column or push the actions out of
    // the page.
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
        // On Windows this turns Qt's forward slashes into backslashes, the form other programs
        // there expect.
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
    // The three buttons share one container, so a single move takes them all to the other row in
    // the same order.
    auto* actions = new QHBoxLayout(m_headerActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    for (QPushButton* button : { openFolder, copyPath, m_advancedCut })
        actions->addWidget(button, 0, Qt::AlignTop);
    header->addWidget(m_headerActions, 0, Qt::AlignTop);
    column->addLayout(header);
    m_headerWrapRow = new QHBoxLayout;
    // The indent of 42 lines the moved actions up with the title, past the back button and its
    // gap.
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
    // A label's size hint follows its pixmap, so without this a large poster would force the
    // stage, and with it the window, to grow.
    m_poster->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_poster->setCursor(Qt::PointingHandCursor);
    m_video = new VideoFrameView(screen);
    m_video->setObjectName(QStringLiteral("reviewVideo"));
    // A stacked layout shows one widget at a time and starts with the first one added, so the
    // poster is what a new page shows.
    m_stage->addWidget(m_poster);
    m_stage->addWidget(m_video);
    stageLayout->addWidget(screen, 1);
    m_caption = plainLabel(QStringLiteral("reviewCaption"), stage);
    m_caption->setAlignment(Qt::AlignCenter);
    // The height does not depend on the text, so the picture above keeps its size when a caption
    // comes or goes.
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
    // As a shortcut, Space works without the button having the focus. QAbstractButton::setText
    // replaces the shortcut with the text's mnemonic, so giving this button a text later would
    // mean setting the shortcut again.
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
    // The handler reads m_playing when the theme changes, so a switch during playback keeps the
    // icon of the playing state.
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
    // The stretch keeps the chip at the left and the speeds at the right of the tail, in whichever
    // row it stands.
    tail->addStretch();
    auto* speedGroup = new QFrame(m_controlsTail);
    speedGroup->setObjectName(QStringLiteral("reviewSpeedGroup"));
    auto* speedLayout = new QHBoxLayout(speedGroup);
    speedLayout->setContentsMargins(3, 3, 3, 3);
    speedLayout->setSpacing(2);
    auto* speeds = new QButtonGroup(speedGroup);
    speeds->setExclusive(true);
    // The suffix leaves out the decimal point, since a dot in a style sheet selector would end the
    // object name: 0.75 gives reviewSpeed075 and 1.5 gives reviewSpeed15.
    const std::pair<double, const char*> rates[] = { { 0.75, "075" }, { 1.0, "1" }, { 1.5, "15" } };
    for (const auto& [rate, suffix] : rates) {
        auto* button = new QPushButton(QStringLiteral("%1×").arg(rate), speedGroup);
        button->setObjectName(QStringLiteral("reviewSpeed") + QLatin1String(suffix));
        button->setCheckable(true);
        // Checked before the connection is made, so building the page does not call setSpeed.
        button->setChecked(rate == 1.0);
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("rate", rate);
        // Changing speed toggles two buttons, the old one off and the new one on; the test on `on`
        // makes that one setSpeed call. The rate is copied under a new name because C++17 lambdas
        // cannot capture a structured binding.
        connect(button, &QPushButton::toggled, this, [this, r = rate](bool on) {
            if (on)
                setSpeed(r);
        });
        speeds->addButton(button);
        speedLayout->addWidget(button);
        m_speedButtons << button;
    }
    tail->addWidget(speedGroup, 0, Qt::AlignVCenter);

    // The tail is item 4 of this row, after the play button, the time, the total and the spacing
    // (0 to 3). fitHeaderAndControls puts it back at that index, so an item added before it
    // changes the number there.
    row->addWidget(m_controlsTail, 1);
    row->addStretch(0); // holds the caption switch at the end while the tail is in its own row

    m_subtitleToggle = new QPushButton(tr("字幕 开"), controls);
    m_subtitleToggle->setObjectName(QStringLiteral("reviewSubtitleToggle"));
    m_subtitleToggle->setCheckable(true);
    // Also set before its connection, so setSubtitlesVisible does not run here; the text "字幕 开" is
    // written to match the checked state.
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
    // The scrubber reports positions in milliseconds through this callback. It is a descendant of
    // the page, so the captured pointer does not outlive the page in normal destruction.
    m_scrubber->onSeek = [this](qint64 ms) { seekTo(ms); };
    controlsLayout->addWidget(m_scrubber);
    // Added without stretch: the controls keep their own height, and the stage, added with stretch
    // 1, takes the rest.
    column->addWidget(controls);
    return left;
}

} // namespace orvanta
