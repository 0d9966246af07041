// The left column of the recording detail page: player box and bar, marks, tags, notes, the
// AI products, the file, the recording information and the move to the trash.
#include "ui/library/RecordingDetailView.h"
#include "ui/library/VideoFrameView.h"

#include "ui/library/RecordingDetailStyle.h"
#include "ui/library/RecordingDetailWidgets.h"

#include "database/RecordingMark.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextEdit>
#include <QVBoxLayout>

namespace orvanta
{

using namespace detailview;

namespace
{

// A separator line with `before` px above it and 14 px below it.
void addLine(QVBoxLayout* column, int before, QWidget* parent)
{
    column->addSpacing(before);
    column->addWidget(makeHLine(parent));
    column->addSpacing(14);
}

// The button has no text, so the tip doubles as its accessible name.
QPushButton* rowIconButton(const char* name, const QString& tip, IconFactory::Kind kind, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFixedSize(32, 32);
    button->setFlat(true);
    button->setIconSize(QSize(17, 17));
    button->setCursor(Qt::PointingHandCursor);
    bindTokenIcon(button, kind, &Palette::muted, 17);
    UiStyle::bindStyleSheet(button, iconButtonQss);
    return button;
}

// Used for both the rows of the marks list and the tips of the slider's ticks, so the two stay
// worded alike. A kind without a case gives an empty string. A free function has no translation
// context of its own, so the class's tr() is borrowed.
QString kindName(int kind)
{
    switch (kind) {
    case database::RecordingMark::Chapter:
        return RecordingDetailView::tr("章节点");
    case database::RecordingMark::Cut:
        return RecordingDetailView::tr("剪掉刚才");
    case database::RecordingMark::Highlight:
        return RecordingDetailView::tr("精彩");
    default:
        return {};
    }
}

// Maps the stored mode to its display text; "monitor" and "fullscreen" share one. An unknown value
// comes back as it is stored, so the information row shows the raw word instead of nothing.
QString captureModeText(const QString& mode)
{
    if (mode == QLatin1String("window"))
        return RecordingDetailView::tr("窗口");
    if (mode == QLatin1String("region"))
        return RecordingDetailView::tr("区域");
    if (mode == QLatin1String("monitor") || mode == QLatin1String("fullscreen"))
        return RecordingDetailView::tr("全屏");
    return mode;
}

// Like captureModeText, this passes an unknown value through unchanged. "none" is a real value
// with its own text, while an empty string stays empty.
QString audioSourceText(const QString& source)
{
    if (source == QLatin1String("none"))
        return RecordingDetailView::tr("无");
    if (source == QLatin1String("both"))
        return RecordingDetailView::tr("麦克风 + 系统声音");
    if (source == QLatin1String("mic"))
        return RecordingDetailView::tr("麦克风");
    if (source == QLatin1String("loopback"))
        return RecordingDetailView::tr("系统声音");
    return source;
}

} // namespace

// Builds the column from top to bottom and stores the widgets that are filled later in the page's
// members. The marks list and the information grid are left empty here, for fillMarks() and
// fillInfoGrid(). `content` must exist already, since it becomes the parent.
QScrollArea* RecordingDetailView::buildLeftPanel()
{
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("recordingDetailLeftScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The panel follows the width of the viewport and there is no horizontal bar, so whatever
    // needs more than the fixed 420 px is cut off at the right. That is why long texts in this
    // column are wrapped or have an ignored width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(420);
    // These rules hold no palette colour, so they are joined once and captured by value. The part
    // that depends on the theme is built anew at each call of the lambda below. A plain holder
    // widget added to the column gets this rule only if its object name is in the list.
    QString transparent;
    for (const char* name : { "recordingDetailInfoGrid", "recordingDetailPathRow", "recordingDetailPlayerBox",
             "recordingDetailPlayerBar", "recordingDetailLeftRest", "recordingDetailMarksHead",
             "recordingDetailAssetRow", "recordingDetailDangerRow" })
        transparent += QStringLiteral("QWidget#%1 { background:transparent; }").arg(QString::fromLatin1(name));
    bindSheet(scroll, [transparent](const Palette& p) {
        return QStringLiteral(
                   "QScrollArea#recordingDetailLeftScroll { background:%1; border:none; border-right:1px solid %2; }"
                   "QWidget#recordingDetailLeftPanel { background:%1; }")
                   .arg(p.surface, p.border)
            + transparent;
    });
    // Made without a parent: the scroll area takes ownership in setWidget() at the end.
    auto* leftPanel = new QWidget;
    leftPanel->setObjectName(QStringLiteral("recordingDetailLeftPanel"));

    // The video surface needs native windows up its chain of parents inside a scroll area, and
    // Qt makes every sibling along that chain native too. So the column holds only the player's
    // box, its bar and one holder for everything below them.
    auto* column = new QVBoxLayout(leftPanel);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(0);
    buildPlayer(column);
    auto* rest = new QWidget(leftPanel);
    rest->setObjectName(QStringLiteral("recordingDetailLeftRest"));
    column->addWidget(rest);
    // Takes up the spare height in a tall window, so that the player and the holder stay at the
    // top.
    column->addStretch();

    QWidget* panel = rest;
    // From here on `column` is the layout of the holder, no longer that of the left panel. The
    // later build methods take their parent from column->parentWidget(), so their widgets become
    // children of the holder and stay out of the chain of parents above the video surface.
    column = new QVBoxLayout(rest);
    column->setContentsMargins(0, 0, 0, 0);
    // The layout adds no gaps of its own; each one is an explicit addSpacing() or part of
    // addLine(). A line added with 16 thus has exactly 16 px above it and 14 px below it.
    column->setSpacing(0);
    addLine(column, 16, panel);
    auto* marksHead = new QWidget(panel);
    marksHead->setObjectName(QStringLiteral("recordingDetailMarksHead"));
    auto* marksRow = new QHBoxLayout(marksHead);
    marksRow->setContentsMargins(0, 0, 0, 0);
    marksRow->setSpacing(6);
    auto* marksIcon = new QLabel(marksHead);
    bindTokenPixmap(marksIcon, IconFactory::Bookmark, &Palette::warning, 13);
    marksRow->addWidget(marksIcon);
    marksRow->addWidget(makeGroupLabel(tr("时间轴打点"), marksHead));
    marksRow->addStretch();
    column->addWidget(marksHead);
    column->addSpacing(8);
    marksList = new QListWidget(panel);
    marksList->setObjectName(QStringLiteral("recordingDetailMarksList"));
    marksList->setAccessibleName(tr("时间轴打点"));
    UiStyle::bindStyleSheet(marksList, listQss);
    // The view does not take ownership of a delegate, so the list is given as its parent to have
    // it deleted along with the list.
    marksList->setItemDelegate(new MarkRowDelegate(marksList));
    connect(marksList, &QListWidget::itemClicked, this, &RecordingDetailView::jumpToMark);
    column->addWidget(marksList);

    addLine(column, 16, panel);
    column->addWidget(makeTextLabel(tr("标签"), &Palette::muted, 12, true, panel));
    column->addSpacing(6);
    tagEditor = new TagEditor(panel);
    // These are assigned callbacks, not signals: assigning another one replaces the first. A
    // change of the tags goes straight to saveMetadata().
    tagEditor->onTagsChanged = [this] { saveMetadata(); };
    tagEditor->onWarning = [this](const QString& title, const QString& text) { warn(title, text); };
    column->addWidget(tagEditor);
    column->addSpacing(6);
    auto* tagHint = makeTextLabel(tr("回车添加"), &Palette::faint, 12, false, panel);
    tagHint->setWordWrap(true);
    column->addWidget(tagHint);

    column->addSpacing(18);
    column->addWidget(makeTextLabel(tr("备注"), &Palette::muted, 12, true, panel));
    column->addSpacing(6);
    notesEdit = new QTextEdit(panel);
    notesEdit->setObjectName(QStringLiteral("recordingDetailNotesEdit"));
    notesEdit->setAccessibleName(tr("备注"));
    // Pasted text arrives without its formatting.
    notesEdit->setAcceptRichText(false);
    notesEdit->setTabChangesFocus(true); // a tab in the notes means nothing: Tab goes on to the next control
    notesEdit->setPlaceholderText(tr("可选：这次录制的上下文、待办、复盘要点…"));
    notesEdit->setMinimumHeight(96);
    notesEdit->setMaximumHeight(140);
    // The page's eventFilter() sees the events of the notes field before the field itself does.
    notesEdit->installEventFilter(this);
    column->addWidget(notesEdit);

    addLine(column, 22, panel);
    // Both calls get the holder's layout, and their order is the order on the page: AI products,
    // file, information, trash.
    buildAssetRows(column);
    buildFileAndInfo(column);
    // Comes last because the scroll area expects the widget's layout to be in place when it is
    // handed over.
    scroll->setWidget(leftPanel);
    return scroll;
}

// Expects the layout of the left panel itself, not that of the holder below it, and the layout
// must already be installed on its widget, as the parent is read from it. The box starts with the
// poster alone; addVideoSurface() adds the second page to the same stack.
void RecordingDetailView::buildPlayer(QVBoxLayout* column)
{
    QWidget* panel = column->parentWidget();
    auto* box = new QWidget(panel);
    box->setObjectName(QStringLiteral("recordingDetailPlayerBox"));
    box->setMinimumHeight(232);
    auto* stack = new QStackedLayout(box);
    previewLabel = new QLabel(box);
    previewLabel->setObjectName(QStringLiteral("recordingDetailPreview"));
    previewLabel->setMinimumHeight(232);
    // With an ignored width, a wide pixmap or a long text in the label cannot push the column
    // wider.
    previewLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    previewLabel->setAlignment(Qt::AlignCenter);
    previewLabel->setCursor(Qt::PointingHandCursor);
    previewLabel->setToolTip(tr("点击播放"));
    // The text colour is a fixed value that stays the same in both themes; only the two ends of
    // the gradient come from the palette.
    bindSheet(previewLabel, [](const Palette& p) {
        return QStringLiteral("QLabel#recordingDetailPreview { border-radius:12px; color:%1; font-size:12px; "
                              "background:qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %2, stop:1 %3); }")
            .arg(QStringLiteral("#ECEEF1"), p.thumbStart, p.thumbEnd);
    });
    // A QLabel has no clicked signal, so the page watches the label's events through its event
    // filter.
    previewLabel->installEventFilter(this);
    stack->addWidget(previewLabel);
    column->addWidget(box);

    auto* bar = new QWidget(panel);
    bar->setObjectName(QStringLiteral("recordingDetailPlayerBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 10, 0, 0);
    row->setSpacing(9);
    playButton = new QPushButton(bar);
    playButton->setObjectName(QStringLiteral("recordingDetailPlayButton"));
    playButton->setFixedSize(32, 32);
    playButton->setFlat(true);
    playButton->setIconSize(QSize(17, 17));
    playButton->setCursor(Qt::PointingHandCursor);
    UiStyle::bindStyleSheet(playButton, iconButtonQss);
    connect(playButton, &QPushButton::clicked, this, &RecordingDetailView::togglePlayback);
    row->addWidget(playButton);
    positionLabel = makeTextLabel(QStringLiteral("0:00"), &Palette::muted, 12, false, bar);
    positionLabel->setObjectName(QStringLiteral("recordingDetailPositionLabel"));
    row->addWidget(positionLabel);
    positionSlider = new SeekSlider(bar);
    positionSlider->setObjectName(QStringLiteral("recordingDetailPositionSlider"));
    positionSlider->setAccessibleName(tr("播放位置"));
    // An empty range until a duration is set: the handle has nowhere to go.
    positionSlider->setRange(0, 0);
    positionSlider->setFixedHeight(16);
    positionSlider->setCursor(Qt::PointingHandCursor);
    // The slider can exist without a player; a seek is then dropped.
    positionSlider->seekHandler = [this](int ms) {
        if (player)
            seekPlayer(ms);
    };
    // The slider gets the width that is left over. The two 32 px buttons and the four 9 px gaps
    // take 100 px, the two time labels take what their text needs, and the rest is the slider's.
    row->addWidget(positionSlider, 1);
    durationLabel = makeTextLabel(QStringLiteral("0:00"), &Palette::faint, 12, false, bar);
    durationLabel->setObjectName(QStringLiteral("recordingDetailDurationLabel"));
    row->addWidget(durationLabel);
    fullScreenButton = new QPushButton(bar);
    fullScreenButton->setObjectName(QStringLiteral("recordingDetailFullScreenButton"));
    fullScreenButton->setToolTip(tr("全屏播放（也可双击画面；Esc 退出）"));
    fullScreenButton->setAccessibleName(fullScreenButton->toolTip());
    fullScreenButton->setFixedSize(32, 32);
    fullScreenButton->setFlat(true);
    fullScreenButton->setIconSize(QSize(17, 17));
    fullScreenButton->setCursor(Qt::PointingHandCursor);
    bindTokenIcon(fullScreenButton, IconFactory::SelectArea, &Palette::muted, 17);
    UiStyle::bindStyleSheet(fullScreenButton, iconButtonQss);
    connect(fullScreenButton, &QPushButton::clicked, this, &RecordingDetailView::toggleVideoFullScreen);
    row->addWidget(fullScreenButton);
    column->addWidget(bar);
    // The play button has no icon so far and the poster no picture, as both depend on the state of
    // the page. These calls stand last so that the widgets made above exist when they run.
    updatePlayButtonIcon();
    applyPosterPixmap();
}

// The video surface, under the poster in the player box. It is made once: moving a playing
// player to another surface holds the GUI thread while the back-end reconnects its pipeline.
void RecordingDetailView::addVideoSurface()
{
    // Relies on buildPlayer() having run: it made `previewLabel` and put a QStackedLayout on the
    // label's parent. The cast is not checked, so the layout of the box must stay of that type.
    auto* stack = static_cast<QStackedLayout*>(previewLabel->parentWidget()->layout());
    videoWidget = new VideoFrameView(previewLabel->parentWidget());
    videoWidget->setObjectName(QStringLiteral("recordingDetailVideoWidget"));
    // The box is as high as with the poster: the video's own size does not stretch it.
    videoWidget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    videoWidget->installEventFilter(this);
    // Adding a page to a stack that already has one does not switch to it: the poster stays in
    // front until the current page is changed.
    stack->addWidget(videoWidget);
}

// Builds the three rows from one table. The status texts stay empty here; paintAiAssets() fills
// them from the counts and can be called again at no cost to the rows, since it changes just the
// labels kept in the members.
void RecordingDetailView::buildAssetRows(QVBoxLayout* column)
{
    const Palette& p = UiStyle::palette();
    QWidget* panel = column->parentWidget();
    column->addWidget(makeGroupLabel(tr("AI 产物"), panel));
    column->addSpacing(10);
    // `status` and `iconLabel` point to members of the page, through which the loop hands out the
    // labels it makes. Those members are QPointers and turn null when a label is deleted, which
    // setAssetIcon() and setAssetStatus() check for.
    struct AssetRow {
        IconFactory::Kind icon;
        QString title;
        const char* statusName;
        QString button;
        Tab tab;
        QPointer<QLabel>* status;
        QPointer<QLabel>* iconLabel;
    };
    const AssetRow rows[] = {
        { IconFactory::Captions, tr("字幕"), "recordingDetailAssetSubtitle", tr("查看"), Tab::Subtitles,
            &subtitleAssetStatus, &subtitleAssetIcon },
        { IconFactory::WandSparkles, tr("AI 摘要 · 章节"), "recordingDetailAssetInsight", tr("查看"), Tab::Summary,
            &insightAssetStatus, &insightAssetIcon },
        { IconFactory::Scissors, tr("剪辑方案"), "recordingDetailAssetCut", tr("审核"), Tab::Cut, &cutAssetStatus,
            &cutAssetIcon },
    };
    for (const AssetRow& asset : rows) {
        auto* rowWidget = new QWidget(panel);
        // The rows share one object name, so the single transparent rule in the scroll area's
        // sheet covers all of them. A lookup by that name cannot tell them apart; the status
        // labels have names of their own.
        rowWidget->setObjectName(QStringLiteral("recordingDetailAssetRow"));
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 5, 0, 5);
        row->setSpacing(9);
        auto* icon = new QLabel(rowWidget);
        icon->setFixedSize(18, 18);
        // A first picture in the "not there yet" state. It is not bound to the theme as other
        // icons are, because paintAiAssets() has to redraw it anyway: the icon changes to a check
        // mark when the product exists.
        icon->setPixmap(IconFactory::renderPixmap(asset.icon, UiStyle::color(p.faint), 17, devicePixelRatioF()));
        row->addWidget(icon);
        row->addWidget(makeTextLabel(asset.title, &Palette::ink, 13, false, rowWidget), 1);
        auto* status = makeTextLabel(QString(), &Palette::faint, 12, false, rowWidget);
        status->setObjectName(QString::fromLatin1(asset.statusName));
        row->addWidget(status);
        auto* button = new QPushButton(asset.button, rowWidget);
        button->setCursor(Qt::PointingHandCursor);
        UiStyle::bindStyleSheet(button, ghostButtonQss);
        // Copied because `asset` refers to the local table, which is gone by the time the button
        // is clicked.
        const Tab tab = asset.tab;
        connect(button, &QPushButton::clicked, this, [this, tab] { setCurrentTab(tab); });
        row->addWidget(button);
        *asset.status = status;
        *asset.iconLabel = icon;
        column->addWidget(rowWidget);
    }
}

// Adds the file row, the information grid and the trash row to the holder. The path label and the
// grid get no content here, as they depend on the recording shown.
void RecordingDetailView::buildFileAndInfo(QVBoxLayout* column)
{
    QWidget* panel = column->parentWidget();
    column->addSpacing(16);
    column->addWidget(makeGroupLabel(tr("文件"), panel));
    column->addSpacing(8);
    auto* pathRow = new QWidget(panel);
    pathRow->setObjectName(QStringLiteral("recordingDetailPathRow"));
    auto* row = new QHBoxLayout(pathRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    pathLabel = new QLabel(pathRow);
    pathLabel->setObjectName(QStringLiteral("recordingDetailPathLabel"));
    // A path may contain characters such as & or <, which must be shown as they are and not be
    // read as markup.
    pathLabel->setTextFormat(Qt::PlainText);
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bindSheet(pathLabel, [](const Palette& p) {
        return QStringLiteral("QLabel#recordingDetailPathLabel { background:%1; color:%2; border-radius:6px; "
                              "padding:7px 9px; font-size:12px; }")
            .arg(p.surface2, p.muted);
    });
    row->addWidget(pathLabel, 1);
    auto* reveal
        = rowIconButton("recordingDetailRevealButton", tr("在文件管理器中显示"), IconFactory::FolderOpen, pathRow);
    connect(reveal, &QPushButton::clicked, this, &RecordingDetailView::revealFile);
    row->addWidget(reveal);
    auto* copy = rowIconButton("recordingDetailCopyPathButton", tr("复制文件路径"), IconFactory::Duplicate, pathRow);
    connect(copy, &QPushButton::clicked, this, &RecordingDetailView::copyPath);
    row->addWidget(copy);
    column->addWidget(pathRow);

    addLine(column, 16, panel);
    column->addWidget(makeGroupLabel(tr("录制信息"), panel));
    column->addSpacing(10);
    // Just an empty form: fillInfoGrid() makes its rows and relies on the layout being a
    // QFormLayout.
    infoGrid = new QWidget(panel);
    infoGrid->setObjectName(QStringLiteral("recordingDetailInfoGrid"));
    auto* form = new QFormLayout(infoGrid);
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(9);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(infoGrid);

    addLine(column, 22, panel);
    auto* dangerLabel = makeGroupLabel(tr("危险操作"), panel, &Palette::danger);
    column->addWidget(dangerLabel);
    column->addSpacing(10);
    auto* dangerRow = new QWidget(panel);
    dangerRow->setObjectName(QStringLiteral("recordingDetailDangerRow"));
    auto* danger = new QHBoxLayout(dangerRow);
    danger->setContentsMargins(0, 0, 0, 0);
    danger->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeTextLabel(tr("移到回收站"), &Palette::ink, 13, false, dangerRow));
    auto* detail = makeTextLabel(
        tr("只是软删除，MP4 文件不会被物理删除，可在回收站还原"), &Palette::faint, 12, false, dangerRow);
    // On one line this sentence would give the label a minimum width as long as its text, too wide
    // for the fixed column.
    detail->setWordWrap(true);
    texts->addWidget(detail);
    danger->addLayout(texts);
    danger->addStretch();
    auto* trash = new QPushButton(tr("移到回收站"), dangerRow);
    trash->setObjectName(QStringLiteral("recordingDetailTrashButton"));
    trash->setCursor(Qt::PointingHandCursor);
    bindTokenIcon(trash, IconFactory::Trash, &Palette::danger, 16);
    trash->setIconSize(QSize(16, 16));
    // %2 is used twice: the danger colour is the text at rest and becomes the background under the
    // pointer, where the text changes to %3.
    bindSheet(trash, [](const Palette& p) {
        return QStringLiteral("QPushButton#recordingDetailTrashButton { background:%1; color:%2; border:none; "
                              "border-radius:8px; padding:6px 12px; font-size:12px; font-weight:bold; }"
                              "QPushButton#recordingDetailTrashButton:hover { background:%2; color:%3; }")
            .arg(p.dangerSoft, p.danger, p.onBrand);
    });
    connect(trash, &QPushButton::clicked, this, &RecordingDetailView::moveToTrash);
    danger->addWidget(trash);
    column->addWidget(dangerRow);
}

// Throws away the old rows and makes new ones from `recording`, so it can be called again whenever
// the recording changes. Before the grid is built it does nothing.
void RecordingDetailView::fillInfoGrid()
{
    if (!infoGrid)
        return;
    auto* form = static_cast<QFormLayout*>(infoGrid->layout());
    // removeRow() also deletes the labels of the row, and the rows below move up. Removing index 0
    // until none is left therefore clears the form without skipping a row.
    while (form->rowCount() > 0)
        form->removeRow(0);
    const auto add = [&](const QString& key, const QString& value) {
        auto* valueLabel = makeTextLabel(value, &Palette::ink, 12, false, infoGrid);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(makeTextLabel(key, &Palette::faint, 12, false, infoGrid), valueLabel);
    };
    add(tr("大小"), formatSize(recording.fileSize));
    add(tr("时长"), formatClockShort(recording.durationMs));
    // Encoder and container are shown as stored, without a display text of their own.
    add(tr("编码"), QStringLiteral("%1 · %2").arg(recording.videoEncoder, recording.container));
    add(tr("捕获源"), captureModeText(recording.captureMode));
    add(tr("音频源"), audioSourceText(recording.audioSource));
    // Both halves are always filled, so a recording with neither overlay says so twice instead of
    // leaving the row blank.
    add(tr("叠加层"),
        QStringLiteral("%1 · %2").arg(recording.hasCameraPip ? tr("摄像头 PiP") : tr("无 PiP"),
            recording.hasKeystroke ? tr("按键浮层") : tr("无按键浮层")));
    // Converted to the local time zone for display; the recording keeps its own value. HH is the
    // 24-hour form, so five past two in the afternoon reads 14:05:00.
    add(tr("录制时间"), recording.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// Reads the marks from the database into the list, then has the slider's ticks drawn from the
// list's items. The items are thus the one source for both, and paintMarkTicks() needs no second
// query.
void RecordingDetailView::fillMarks()
{
    if (!marksList)
        return;
    marksList->clear();
    const QList<database::RecordingMark> marks = database::RecordingMark::findByRecording(recording.id);
    for (const database::RecordingMark& mark : marks) {
        const QString time = formatClockShort(mark.offsetMs);
        QString text = time + QStringLiteral("   ") + kindName(mark.kind);
        // The label is optional; without one the row ends after the kind, with no trailing gap.
        if (!mark.label.isEmpty())
            text += QStringLiteral("   ") + mark.label;
        // Given the list as parent, the item is appended to it and owned by it, so clear() above
        // deletes the items of the previous call.
        auto* item = new QListWidgetItem(text, marksList);
        // Keep these roles in step with paintMarkTicks(): UserRole is the offset in milliseconds,
        // the next one the kind, the one after that the label.
        item->setData(Qt::UserRole, mark.offsetMs);
        item->setData(Qt::UserRole + 1, int(mark.kind));
        item->setData(Qt::UserRole + 2, mark.label);
        item->setToolTip(tr("点击跳转到 %1").arg(time));
    }
    // The enabled state also tells the rows apart. Without marks the list is disabled and holds
    // one placeholder row, which then cannot be clicked and which paintMarkTicks() skips. Left
    // enabled, that row would yield a tick at offset 0, since its roles are unset.
    marksList->setEnabled(!marks.isEmpty());
    if (marks.isEmpty())
        new QListWidgetItem(tr("（本次录制无打点）"), marksList);
    // The list grows with its rows up to 132 px and scrolls beyond that. With a 1 px frame and
    // rows of 30 px, three rows give 2 + 8 + 90 = 100 px; five would give 160 and are held to 132.
    int height = 2 * marksList->frameWidth() + 8;
    for (int i = 0; i < marksList->count(); ++i)
        height += marksList->sizeHintForRow(i);
    marksList->setFixedHeight(std::min(height, 132));
    // Must follow both the filling and setEnabled(), because it reads the items and that state.
    paintMarkTicks();
}

// The marks' ticks on the seek slider, in the theme's colours, from the list's items: a theme
// switch draws them again without reading the marks anew.
void RecordingDetailView::paintMarkTicks()
{
    // Either widget may still be missing, as they are made in different build methods; there is
    // nothing to draw until both exist.
    if (!marksList || !positionSlider)
        return;
    QList<SeekSlider::Tick> ticks;
    const Palette& p = UiStyle::palette();
    // A disabled list holds just the placeholder, so the loop does not run and the ticks end up
    // empty.
    for (int i = 0; marksList->isEnabled() && i < marksList->count(); ++i) {
        const QListWidgetItem* item = marksList->item(i);
        const qint64 offsetMs = item->data(Qt::UserRole).toLongLong();
        const int kind = item->data(Qt::UserRole + 1).toInt();
        const QString label = item->data(Qt::UserRole + 2).toString();
        // Cuts and highlights have colours of their own; chapters and unknown kinds share the
        // primary one.
        const QString colour = kind == database::RecordingMark::Cut ? p.danger
            : kind == database::RecordingMark::Highlight            ? p.warning
                                                                    : p.primary;
        QString tip = kindName(kind) + QStringLiteral(" · ") + formatClockShort(offsetMs);
        if (!label.isEmpty())
            tip += QLatin1Char(' ') + label;
        ticks.append({ offsetMs, UiStyle::color(colour), toolTipMarkup(tip) });
    }
    // Replaces the whole list, so the ticks of the previous recording go even when this one has no
    // marks.
    positionSlider->ticks = ticks;
    // Passed along because the slider's own range starts out as 0 to 0, which says nothing about
    // the length of the recording.
    positionSlider->fallbackDurationMs = recording.durationMs;
    // Assigning the two fields does not repaint anything by itself.
    positionSlider->update();
}

} // namespace orvanta
