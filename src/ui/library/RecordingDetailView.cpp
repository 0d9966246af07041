// The recording detail page: its shell (header, body, tab bar and pages), loading a
// recording, the tabs with their count badges and the page's event routing.
#include "ui/library/RecordingDetailView.h"

#include "ui/kit/FocusChain.h"
#include "ui/kit/ToolTips.h"
#include "ui/library/RecordingDetailStyle.h"
#include "ui/library/RecordingDetailWidgets.h"
#include "ui/library/VideoFrameView.h"

#include "core/Logger.h"
#include "cut/CutPlanSettings.h"
#include "fs/UserFileLater.h"
#include "ui/kit/PictureFile.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/MessageNotice.h"
#include "ui/kit/UiStyle.h"
#include "ui/kit/WaitingWrites.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace orvanta
{

using namespace detailview;

namespace
{

// Builds the recording detail page once and refills the same widgets for each recording.
// loadRecording fetches the row, lets unsaved subtitle edits hold the page back, copies the row
// into `recording`, and loadFromRecording spreads it over the header, poster, editors and tabs.
// Answers that arrive later, such as the poster or the measured file facts, carry a recording id
// and are dropped when the page has moved on. A tab's number serves as its index in kTabs,
// tabButtons and tabStack alike, so these must keep one order.
int s_liveDetailViews = 0;

// The poster is never decoded larger than this.
const QSize kMaxDetailPoster(1920, 1080);

// The text stays in its source language here and goes through tr() when the button is made, since
// the table is built without a translator call.
struct TabLook {
    const char* objectName;
    const char* text;
    IconFactory::Kind icon;
};

// Indexed by the tab's number: an entry moved here must move in the Tab enum and in the order
// setupUi adds the pages, or a button would open another tab's page.
const TabLook kTabs[] = {
    { "recordingDetailTabSubtitle", QT_TRANSLATE_NOOP("RecordingDetailView", "字幕"), IconFactory::Captions },
    { "recordingDetailTabCut", QT_TRANSLATE_NOOP("RecordingDetailView", "剪辑"), IconFactory::Scissors },
    { "recordingDetailTabSummary", QT_TRANSLATE_NOOP("RecordingDetailView", "摘要"), IconFactory::WandSparkles },
};

// Leaves the icon to the caller: the back button binds its own, while the favourite button's
// depends on state and is drawn by updateFavoriteButton.
QPushButton* headerIconButton(const char* name, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(34, 34);
    button->setFlat(true);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    UiStyle::bindStyleSheet(button, iconButtonQss);
    return button;
}

} // namespace

RecordingDetailView::RecordingDetailView(QWidget* parent)
    : QWidget(parent)
{
    // Counted up here and down in the destructor; a second living page is only logged, not
    // prevented.
    ++s_liveDetailViews;
    if (s_liveDetailViews > 1)
        logWarning(QStringLiteral(
            "RecordingDetailView: 同时存在 %1 份实例 —— 同一语义 UI 两份必漂移，检查是否有第二条构造路径")
                       .arg(s_liveDetailViews));
    setObjectName(QStringLiteral("recordingDetailView"));
    // The video surface lies in the left column's scroll area, so it and its parents up to the
    // window get native windows of their own; their siblings need none. Without this every
    // sibling on the way (the header, the tab side, every row of the left column) would be made
    // a native window too, some twenty of them to create, map and paint.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    fileFacts = new libraryui::FileFactsWatch(this);
    connect(fileFacts, &libraryui::FileFactsWatch::factsChanged, this,
        [this](int recordingId, const libraryui::FileFacts& facts) {
            // The facts may belong to a recording the page has since left; taking them would put
            // one file's size and length on another.
            if (recordingId != recording.id)
                return;
            // The page's own copy is updated before the signal goes out, so a listener that asks
            // the page back finds the new figures.
            recording.fileSize = facts.sizeBytes;
            recording.durationMs = facts.durationMs;
            showFileFigures();
            emit recordingUpdated(recordingId);
        });
    // The content is built hidden and outside the layout, then added and shown in one go, so the
    // half-built page is never laid out on screen.
    setupUi();
    page->addWidget(content);
    content->show();
    UiStyle::onThemeChanged(this, [this] { applyTheme(); });
    m_notice = new PageNotice(QStringLiteral("recordingDetailNotice"), this);
    // What the user changed and the database does not hold yet is asked about at quit.
    WaitingWrites::instance().add(
        this, { [this] { return waitingWork(); }, [this] { storeWaitingWork(); }, [this] { dropWaitingWork(); } });
}

// The player goes before its video surface: a surface that goes first is taken from a playing
// pipeline.
RecordingDetailView::~RecordingDetailView()
{
    // The registered callbacks capture this page, so they are withdrawn before anything they could
    // touch is torn down.
    WaitingWrites::forget(this);
    // The member becomes null before the player is destroyed, so code that runs during its
    // destruction and checks `player` finds none.
    delete std::exchange(player, nullptr);
    --s_liveDetailViews;
}

int RecordingDetailView::liveInstanceCount()
{
    return s_liveDetailViews;
}

void RecordingDetailView::tell(int recordingId, PageNotice::Kind kind, const QString& title, const QString& text)
{
    // Long work can end after the user has opened another recording; its notice is then dropped
    // rather than shown on the wrong page. An id of 0 or less stands for no recording, which also
    // matches an empty page and so needs its own check.
    if (recordingId != recording.id || recordingId <= 0)
        return;
    m_notice->showNotice(kind, title, text);
}

void RecordingDetailView::warn(const QString& title, const QString& text)
{
    // A set showWarning takes the place of the notice; the two are never both shown.
    if (showWarning)
        showWarning(title, text);
    else
        openMessageNotice(this, QMessageBox::Warning, title, text);
}

// Builds every widget of the page, once, into `content`, hidden and outside the page's layout.
void RecordingDetailView::setupUi()
{
    buildContent();
    // The order of these three calls gives each page its stack index, which setCurrentTab takes
    // straight from the Tab value.
    tabStack->addWidget(buildSubtitleTab());
    tabStack->addWidget(buildCutTab());
    tabStack->addWidget(buildSummaryTab());
    addLeftColumn();
    addVideoSurface();
    // Tab runs from the tab bar into the shown tab, then on to the left column.
    placeInTabOrder(tabButtons.constLast(), tabStack);
    // Has to come after the pages are added: with an empty stack setCurrentTab returns early, and
    // no button would be checked or given its icon and sheet.
    setCurrentTab(Tab::Subtitles);
    updateFavoriteButton();
}

// The new `content` with its header and the tab bar over an empty tab stack; the tab pages and
// the left column come after it.
void RecordingDetailView::buildContent()
{
    content = new QWidget(this);
    content->hide();
    content->setObjectName(QStringLiteral("recordingDetailContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    bindSheet(content, [](const Palette& p) {
        return QStringLiteral("QWidget#recordingDetailContent { background:%1; }"
                              "QLineEdit, QTextEdit, QComboBox { background:%2; color:%3; border:1px solid %4; "
                              "border-radius:8px; padding:6px 9px; font-size:13px; }"
                              "QComboBox { padding-right:0px; }"
                              "QLineEdit:focus, QTextEdit:focus, QComboBox:focus { border-color:%5; }")
            .arg(p.canvas, p.surface, p.ink, p.borderStrong, p.primary);
    });
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto* body = new QWidget(content);
    body->setObjectName(QStringLiteral("recordingDetailBody"));
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(buildTabSide(), 1);
    column->addWidget(body, 1);
}

// The left panel is built after the tab side but inserted at position 0, so it still stands to its
// left. The body is found by its object name, so renaming it in buildContent breaks this lookup.
void RecordingDetailView::addLeftColumn()
{
    auto* body = content->findChild<QWidget*>(QStringLiteral("recordingDetailBody"));
    static_cast<QHBoxLayout*>(body->layout())->insertWidget(0, buildLeftPanel());
}

QFrame* RecordingDetailView::buildHeader()
{
    auto* head = new QFrame(content);
    head->setObjectName(QStringLiteral("recordingDetailHead"));
    head->setFixedHeight(56);
    bindSheet(head, [](const Palette& p) {
        return QStringLiteral("QFrame#recordingDetailHead { background:%1; border:none; border-bottom:1px solid %2; }"
                              "QWidget#recordingDetailTitleView { background:transparent; }")
            .arg(p.surface, p.border);
    });
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(16, 6, 20, 6);
    row->setSpacing(12);

    auto* back = headerIconButton("recordingDetailBackButton", head);
    back->setToolTip(tr("返回审片"));
    back->setAccessibleName(back->toolTip());
    bindTokenIcon(back, IconFactory::ArrowLeft, &Palette::muted, 18);
    connect(back, &QPushButton::clicked, this, &RecordingDetailView::backRequested);
    row->addWidget(back);

    auto* titleColumn = new QVBoxLayout;
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(1);
    titleView = new QWidget(head);
    titleView->setObjectName(QStringLiteral("recordingDetailTitleView"));
    titleView->setCursor(Qt::IBeamCursor);
    titleView->setToolTip(tr("点击可重命名（也可按 F2）"));
    auto* titleRow = new QHBoxLayout(titleView);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(7);
    titleLabel = makeTextLabel(QString(), &Palette::ink, 16, true, titleView);
    titleLabel->setObjectName(QStringLiteral("recordingDetailTitleLabel"));
    titleRow->addWidget(titleLabel);
    auto* glyph = new QLabel(titleView);
    glyph->setFixedSize(14, 14);
    bindTokenPixmap(glyph, IconFactory::Edit, &Palette::faint, 13);
    titleRow->addWidget(glyph);
    titleRow->addStretch();
    // The title is a plain widget without a click signal; its mouse press reaches eventFilter,
    // which opens the editor. View and editor sit in the same column, and the editor starts
    // hidden.
    titleView->installEventFilter(this);
    titleColumn->addWidget(titleView);

    titleEdit = new QLineEdit(head);
    titleEdit->setObjectName(QStringLiteral("recordingDetailTitleInline"));
    bindSheet(titleEdit, [](const Palette& p) {
        return QStringLiteral("QLineEdit#recordingDetailTitleInline { background:%1; color:%2; border:1px solid %3; "
                              "border-radius:6px; padding:2px 8px; font-size:16px; font-weight:bold; }")
            .arg(p.surface, p.ink, p.primary);
    });
    titleEdit->hide();
    // Qt emits this on Enter and also when the field loses focus, so clicking elsewhere commits
    // the title too.
    connect(titleEdit, &QLineEdit::editingFinished, this, &RecordingDetailView::commitTitleEdit);
    titleColumn->addWidget(titleEdit);

    metaLabel = makeTextLabel(QString(), &Palette::faint, 12, false, head);
    metaLabel->setObjectName(QStringLiteral("recordingDetailMetaLine"));
    titleColumn->addWidget(metaLabel);
    row->addLayout(titleColumn, 1);

    savedHintLabel = makeTextLabel(QString(), &Palette::success, 12, false, head);
    savedHintLabel->setObjectName(QStringLiteral("recordingDetailSavedHint"));
    row->addWidget(savedHintLabel);

    favoriteButton = headerIconButton("recordingDetailFavoriteButton", head);
    connect(favoriteButton, &QPushButton::clicked, this, &RecordingDetailView::toggleFavorite);
    row->addWidget(favoriteButton);

    shareButton = new QPushButton(tr("分享"), head);
    shareButton->setObjectName(QStringLiteral("recordingDetailShareButton"));
    shareButton->setCursor(Qt::PointingHandCursor);
    shareButton->setToolTip(tr("复制本地引用链接（orvanta://recordings/N）到剪贴板"));
    UiStyle::bindStyleSheet(shareButton, ghostButtonQss);
    connect(shareButton, &QPushButton::clicked, this, &RecordingDetailView::onShareLink);
    row->addWidget(shareButton);

    auto* exportButton = new QPushButton(tr("导出"), head);
    exportButton->setObjectName(QStringLiteral("recordingDetailExportButton"));
    exportButton->setCursor(Qt::PointingHandCursor);
    exportButton->setToolTip(tr("导出成片（有已接受的剪辑则无损切片，否则按原片导出）"));
    bindTokenIcon(exportButton, IconFactory::Download, &Palette::onBrand, 16);
    exportButton->setIconSize(QSize(16, 16));
    UiStyle::bindStyleSheet(
        exportButton, [] { return UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Compact); });
    connect(exportButton, &QPushButton::clicked, this, [this] {
        // Before a first successful load the id isn't positive, and the button then does nothing.
        if (recording.id > 0)
            emit exportRequested(recording.id);
    });
    row->addWidget(exportButton);
    return head;
}

QWidget* RecordingDetailView::buildTabSide()
{
    auto* right = new QWidget(content);
    right->setObjectName(QStringLiteral("recordingDetailRight"));
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QFrame(right);
    bar->setObjectName(QStringLiteral("recordingDetailTabBar"));
    bar->setFixedHeight(56);
    bindSheet(bar, [](const Palette& p) {
        return QStringLiteral("QFrame#recordingDetailTabBar { background:%1; border:none; border-bottom:1px solid %2; }"
                              "QWidget#recordingDetailTabGroup { background:%3; border-radius:8px; }")
            .arg(p.surface, p.border, p.surface2);
    });
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 0, 20, 0);
    barRow->setSpacing(0);
    auto* group = new QWidget(bar);
    group->setObjectName(QStringLiteral("recordingDetailTabGroup"));
    group->setAttribute(Qt::WA_StyledBackground);
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(3, 3, 3, 3);
    groupRow->setSpacing(2);
    // The tabs switch on their checked state, so a screen reader's toggle acts as a click.
    auto* tabGroup = new QButtonGroup(group);
    // Exclusive, so checking one tab unchecks the others, and a click on the checked tab can't
    // leave the bar without a selection.
    tabGroup->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        const TabLook& look = kTabs[i];
        auto* button = new QPushButton(tr(look.text), group);
        button->setObjectName(QString::fromLatin1(look.objectName));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(17, 17));
        auto* badgeRow = new QHBoxLayout(button);
        // The badge sits in the padding the tab's sheet keeps for it; the tab's own size hint
        // stays its least width, so a narrow bar never cuts the text under the badge.
        badgeRow->setSizeConstraint(QLayout::SetNoConstraint);
        badgeRow->setContentsMargins(0, 0, 14, 0);
        badgeRow->addStretch();
        auto* badge = new QLabel(button);
        badge->setObjectName(button->objectName() + QStringLiteral("Count"));
        // The badge lies over the button; without this a click on the number would land on the
        // label instead of switching the tab.
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        const bool cut = i == int(Tab::Cut);
        bindSheet(badge, [=](const Palette& p) {
            return QStringLiteral(
                "QLabel { border-radius:9px; padding:0 5px; font-size:12px; background:%1; color:%2; }")
                .arg(cut ? p.warningSoft : p.surface2, cut ? p.warning : p.muted);
        });
        badge->hide();
        badgeRow->addWidget(badge, 0, Qt::AlignVCenter);
        tabGroup->addButton(button);
        // Only the tab being switched on acts, and only if the stack isn't there yet. A click on
        // tab 1 with the stack at 0 calls setCurrentTab, whose setChecked then changes nothing. A
        // call from code moves the stack to 1 first, so the signal from its setChecked finds the
        // index equal and stops here. The null check covers the time before tabStack is created
        // below.
        connect(button, &QPushButton::toggled, this, [this, i](bool on) {
            if (on && tabStack && tabStack->currentIndex() != i)
                setCurrentTab(Tab(i));
        });
        groupRow->addWidget(button);
        tabButtons.append(button);
    }
    barRow->addWidget(group, 0, Qt::AlignVCenter);
    barRow->addSpacing(12);
    // The hint takes the room the tabs leave and ends in "…" (whole in its tooltip) when narrow;
    // its text follows the tab (setCurrentTab).
    auto* autoSave = new ElidingLabel(bar);
    saveModeHint = autoSave;
    bindSheet(autoSave, [](const Palette& p) {
        return QStringLiteral("QLabel { color:%1; font-size:12px; background:transparent; }").arg(p.faint);
    });
    autoSave->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // With an ignored width hint the text's length can't push the bar wider; the stretch of 1
    // gives the label what the tabs leave.
    autoSave->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    autoSave->setObjectName(QStringLiteral("recordingDetailAutoSaveHint"));
    barRow->addWidget(autoSave, 1);
    column->addWidget(bar);

    tabStack = new QStackedWidget(right);
    tabStack->setObjectName(QStringLiteral("recordingDetailTabStack"));
    column->addWidget(tabStack, 1);
    return right;
}

bool RecordingDetailView::loadRecording(int recordingId, bool autoplay)
{
    const std::optional<database::Recording> row = database::Recording::findById(recordingId);
    // A recording in the recycle bin still has its row, but is refused just like a missing one.
    if (!row || row->isDeleted) {
        logWarning(QStringLiteral("RecordingDetailView: 找不到 id=%1%2")
                       .arg(recordingId)
                       .arg(row ? QStringLiteral("（在回收站里）") : QString()));
        return false;
    }
    // This can refuse the switch, so it runs before playback stops and before `recording` is
    // replaced: on false the page stays on the old recording with its edits.
    if (!keepSubtitleEdits(recordingId))
        return false;
    // Playback ends while `recording` still describes the file being played.
    stopPlayback();
    recording = *row;
    loadFromRecording();
    setCurrentTab(Tab::Subtitles);
    // Starts once control is back in the event loop, after this load has returned to its caller.
    if (autoplay)
        QTimer::singleShot(0, this, [this] { togglePlayback(); });
    return true;
}

// Refills every part of the page from `recording`, which must already hold the new row. The
// `loading` flag is up for the whole refill and comes down only once the last part is reloaded.
void RecordingDetailView::loadFromRecording()
{
    loading = true;
    pendingTitle.reset();
    if (titleLabel)
        titleLabel->setText(shownTitle());
    if (titleEdit)
        titleEdit->setText(storedTitle());
    showFileFigures();

    // The old poster is cleared at once, so the previous recording's picture doesn't stand in
    // while the new one is read, or for good if there is none to decode.
    posterPixmap = QPixmap();
    applyPosterPixmap();
    // Read and decoded on the pool, as the library's cards are; another recording keeps it out.
    fs::readUserFileLater<QImage>(
        this, recording.thumbnailPath, picture::kMaxPictureFileBytes,
        [](fs::UserFileRead read) {
            // The worker yields a QImage, which may be made off the GUI thread; it becomes a
            // QPixmap only in the callback below. A failed read gives a null image.
            return read.ok() ? picture::decodePicture(read.bytes, kMaxDetailPoster, Qt::KeepAspectRatio) : QImage();
        },
        [this, recordingId = recording.id](QImage image) {
            // Compared with the id captured at the start of the read: a slow picture for recording
            // 5 is dropped once the page shows 6. A null image leaves the poster empty.
            if (recording.id != recordingId || image.isNull())
                return;
            posterPixmap = QPixmap::fromImage(std::move(image));
            applyPosterPixmap();
        });

    if (pathLabel) {
        const QString path = QDir::toNativeSeparators(recording.filePath);
        // Leaves 18 pixels for the label's surroundings but never goes below 120, as the label may
        // not have its real width yet: 400 wide gives 382, while 100 wide gives 120 instead of 82.
        const int width = std::max(120, pathLabel->width() - 18);
        pathLabel->setText(pathLabel->fontMetrics().elidedText(path, Qt::ElideMiddle, width));
        setPlainToolTip(pathLabel, path);
    }
    fillMarks();
    showMetadataInEditors();
    // A favourite state held in favouriteWanted for this id takes precedence over the row just
    // read, and has to be applied before the button is drawn from it.
    if (const auto wanted = favouriteWanted.constFind(recording.id); wanted != favouriteWanted.cend())
        recording.isFavorite = *wanted;
    updateFavoriteButton();
    reloadSubtitles();
    reloadSummary();
    reloadChapters();
    reloadKeyframes();
    reloadCutPlan();
    reloadAiAssets();
    loading = false;
    // Comes last, with the stored size and length as the starting point; measured figures come
    // back through factsChanged in the constructor.
    fileFacts->watch(recording.id, recording.filePath, recording.fileSize, recording.durationMs);
}

// The length and size of the file, wherever the page shows them; the player's own length once
// it has opened the file.
void RecordingDetailView::showFileFigures()
{
    if (metaLabel) {
        metaLabel->setText(QStringLiteral("%1 · %2 · %3%4")
                               .arg(formatClockShort(recording.durationMs), formatSize(recording.fileSize),
                                   recording.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                   recording.hasCameraPip ? tr(" · 含摄像头 PiP") : QString()));
    }
    fillInfoGrid();
    // Until the player reports a length above 0, the label shows the recording's figure; from then
    // on the label is left alone here.
    const bool playerOpen = player && player->duration() > 0;
    if (durationLabel && !playerOpen)
        durationLabel->setText(formatClockShort(recording.durationMs));
    if (positionSlider) {
        // The slider gets the recording's length in either case, as the fallback for when it has
        // no player length.
        positionSlider->fallbackDurationMs = recording.durationMs;
        positionSlider->update();
    }
}

RecordingDetailView::Tab RecordingDetailView::currentTab() const
{
    // Before the stack exists the answer is the subtitle tab, the one setupUi opens with.
    return tabStack ? Tab(tabStack->currentIndex()) : Tab::Subtitles;
}

// Also run for the tab already shown: applyTheme calls it with currentTab() to redraw icons and
// sheets in the new colours, so an early return for an unchanged tab would leave the old ones.
void RecordingDetailView::setCurrentTab(Tab tab)
{
    const int index = int(tab);
    if (!tabStack || index < 0 || index >= tabStack->count())
        return;
    // The stack moves before the buttons are checked; the toggled handler compares with its index
    // and so doesn't call back in here.
    tabStack->setCurrentIndex(index);
    const Palette& p = UiStyle::palette();
    for (int i = 0; i < tabButtons.size(); ++i) {
        QPushButton* button = tabButtons.at(i);
        const bool checked = i == index;
        button->setChecked(checked);
        button->setIcon(IconFactory::make(kTabs[i].icon, UiStyle::color(checked ? p.primary : p.muted), 17));
        // The sheet is replaced whole, so the room for the badge is read back from the property
        // setTabCount left; without it the text would run under the badge.
        button->setStyleSheet(tabButtonQss(checked, button->property("countReserve").toInt()));
    }
    // The cut review stores each verdict as it is given; the subtitle tab keeps its edits until
    // 保存修改; the summary tab has nothing to edit.
    if (saveModeHint) {
        saveModeHint->setFullText(tab == Tab::Cut ? tr("改动即时保存，无需点确定")
                : tab == Tab::Subtitles              ? tr("字幕改动需点「保存修改」")
                                                     : QString());
    }
}

// Shows the count on the tab's badge and widens the tab's padding to match. A count of 0 or less
// hides the badge and gives the room back.
void RecordingDetailView::setTabCount(Tab tab, int count)
{
    const int index = int(tab);
    if (index < 0 || index >= tabButtons.size())
        return;
    QPushButton* button = tabButtons.at(index);
    auto* badge = button->findChild<QLabel*>(button->objectName() + QStringLiteral("Count"));
    if (!badge)
        return;
    badge->setText(QString::number(count));
    badge->setVisible(count >= 1);
    // Applies the badge's sheet before it is measured; otherwise the size hint could lack its font
    // size and padding, and the reserve would come out too small.
    badge->ensurePolished();
    // Kept on the button because setCurrentTab rebuilds the sheet later. If the badge measures 24
    // pixels the reserve is 24, and back to 0 once the count is gone.
    button->setProperty("countReserve", count >= 1 ? badge->sizeHint().width() : 0);
    button->setStyleSheet(tabButtonQss(button->isChecked(), button->property("countReserve").toInt()));
}

void RecordingDetailView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2) {
        beginTitleEdit();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Escape undoes one thing at a time: full screen first, then an open title editor. With
        // neither, the key goes on to the base class.
        if (isVideoFullScreen()) {
            exitVideoFullScreen();
            return;
        }
        if (titleEdit && titleEdit->isVisible()) {
            cancelTitleEdit();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool RecordingDetailView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == titleView && type == QEvent::MouseButtonPress) {
        beginTitleEdit();
        return true;
    }
    if (watched == previewLabel) {
        if (type == QEvent::MouseButtonPress) {
            togglePlayback();
            return true;
        }
        // Scales the poster to the label's new size; the event isn't consumed and still goes on to
        // the base class.
        if (type == QEvent::Resize)
            applyPosterPixmap();
    }
    // The video surface takes its own mouse events, so clicks on it are caught here: a press
    // toggles playback, a double click full screen.
    if (watched == videoWidget) {
        if (type == QEvent::MouseButtonDblClick) {
            toggleVideoFullScreen();
            return true;
        }
        if (type == QEvent::MouseButtonPress) {
            togglePlayback();
            return true;
        }
    }
    // Without full screen the window pointer may be null, so `watched` is tested first to keep two
    // nulls from counting as a match.
    if (watched && watched == fullScreenWindow) {
        if (type == QEvent::MouseButtonDblClick) {
            exitVideoFullScreen();
            return true;
        }
        if (type == QEvent::MouseButtonPress) {
            togglePlayback();
            return true;
        }
        // Closing the window from outside is turned into leaving full screen. The close itself is
        // ignored, so exitVideoFullScreen alone decides what becomes of the window.
        if (watched == fullScreenWindow && type == QEvent::Close) {
            exitVideoFullScreen();
            event->ignore();
            return true;
        }
    }
    // Notes are saved when the field loses focus. The event is passed on, as the editor needs it
    // for its own focus handling.
    if (watched == notesEdit && type == QEvent::FocusOut)
        saveMetadata();
    return QWidget::eventFilter(watched, event);
}

} // namespace orvanta
