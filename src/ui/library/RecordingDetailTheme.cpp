// The recording detail page's theme rebuild: every widget of the page is built again from the
// new palette, while the recording, the selected tab, an open title editor, the player with its
// video surface and the cut and subtitle panels stay. The work is spread over short turns of the event
// loop, so that the GUI thread is never held up for long.
#include "ui/library/RecordingDetailView.h"

#include "database/Recording.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/cut/SubtitleReviewPanel.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/VideoFrameView.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <utility>

namespace orvanta
{

namespace
{

// Runs `steps` one after the other, each on a later turn of the event loop that comes after
// the timers due by then. (A zero-delay single shot is a posted event, which the event loop
// delivers ahead of due timers and together with what the previous step posted, so two such
// steps would hold it up as one.)
void runInTurns(QObject* context, QList<std::function<void()>> steps)
{
    if (steps.isEmpty())
        return;
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, context, [context, timer, steps = std::move(steps)]() mutable {
        timer->deleteLater();
        steps.takeFirst()();
        runInTurns(context, std::move(steps));
    });
    timer->start(0);
}

// Stands in for the page's widgets while they are rebuilt. Where the page was on screen it
// paints nothing and is opaque, so the window keeps the old widgets' last picture there (no
// grab, which would paint the whole page once more); elsewhere it shows the page's canvas.
class StillPicture : public QWidget
{
public:
    StillPicture(bool keepPicture, QWidget* parent)
        : QWidget(parent)
        , m_keepPicture(keepPicture)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (m_keepPicture)
            return;
        QPainter(this).fillRect(event->rect(), UiStyle::color(UiStyle::palette().canvas));
    }

private:
    bool m_keepPicture;
};

// Polishes the widgets under `root` that are not yet, so that showing them later costs no
// style work.
void polishTree(QWidget* root)
{
    root->ensurePolished();
    for (QWidget* widget : root->findChildren<QWidget*>())
        widget->ensurePolished();
}

} // namespace

void RecordingDetailView::applyTheme()
{
    if (rebuilding) {
        rebuildAgain = true;
        return;
    }
    rebuilding = true;
    runInTurns(this, { [this] { rebuild(); } });
}

// Lets go of every widget of the page, as the theme is about to change (so that the new
// application sheet does not restyle widgets that are about to go) or, when no such notice came,
// as the rebuild starts. Nothing is lost on the way: the tab and an open title editor's text are
// remembered, a pending notes edit is stored, and the page stops watching its widgets before any
// of them is deleted (a focused notes editor would otherwise report its focus-out while it is
// being destroyed). The player and the services are no widgets and stay, playing on; the video
// surface wears no palette colour and stays too, shown where it was over a still picture of the
// page until the new widgets take the picture's place. The cut review panel keeps its history
// and the subtitle panel its unsaved edits; both wait, hidden, for their new tabs.
void RecordingDetailView::retireContent()
{
    if (!content)
        return;
    retiredTab = currentTab();
    retiredTitleEdit.reset();
    if (titleEdit && titleEdit->isVisible())
        retiredTitleEdit = titleEdit->text();
    saveMetadata();
    exitVideoFullScreen();
    for (QObject* watched :
        { static_cast<QObject*>(titleView), static_cast<QObject*>(previewLabel), static_cast<QObject*>(videoWidget),
            static_cast<QObject*>(notesEdit), static_cast<QObject*>(fullScreenWindow) }) {
        if (watched)
            watched->removeEventFilter(this);
    }
    if (titleEdit)
        titleEdit->disconnect(this);

    standIn = new StillPicture(content->isVisible(), this);
    standIn->setObjectName(QStringLiteral("recordingDetailStandIn"));
    layout()->replaceWidget(content, standIn);
    standIn->setGeometry(content->geometry());
    standIn->show();

    keptVideo = videoWidget;
    if (keptVideo) {
        const bool shown = keptVideo->isVisible();
        const QRect area(keptVideo->mapTo(this, QPoint(0, 0)), keptVideo->size());
        if (QWidget* holder = keptVideo->parentWidget(); holder && holder->layout())
            holder->layout()->removeWidget(keptVideo);
        keptVideo->setParent(this);
        keptVideo->setGeometry(area);
        keptVideo->setVisible(shown);
        keptVideo->raise();
    }
    for (QWidget* kept : { static_cast<QWidget*>(cutReviewPanel), static_cast<QWidget*>(subtitlePanel) }) {
        if (kept) {
            kept->hide();
            kept->setParent(this);
        }
    }
    if (QWidget* focus = QApplication::focusWidget(); focus && content->isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
    delete std::exchange(content, nullptr);
    delete std::exchange(fullScreenWindow, nullptr);

    tabButtons.clear();
    titleLabel = nullptr;
    titleEdit = nullptr;
    titleView = nullptr;
    metaLabel = nullptr;
    savedHintLabel = nullptr;
    favoriteButton = nullptr;
    previewLabel = nullptr;
    videoWidget = nullptr;
    playButton = nullptr;
    fullScreenButton = nullptr;
    positionSlider = nullptr;
    positionLabel = nullptr;
    durationLabel = nullptr;
    pathLabel = nullptr;
    infoGrid = nullptr;
    marksList = nullptr;
    tabStack = nullptr;
    tagEditor = nullptr;
    notesEdit = nullptr;
    subtitleAssetStatus = nullptr;
    insightAssetStatus = nullptr;
    cutAssetStatus = nullptr;
    subtitleAssetIcon = nullptr;
    insightAssetIcon = nullptr;
    cutAssetIcon = nullptr;
    shareButton = nullptr;
    // The cut and summary tabs went with the rest: a plan, summary or keyframe that the services
    // hand back before the new tabs stand finds no widget and is shown when they are built.
    aiCutButton = nullptr;
    aiCutCard = nullptr;
    summaryLevelCombo = nullptr;
    summaryButton = nullptr;
    copySummaryButton = nullptr;
    summaryView = nullptr;
    chaptersButton = nullptr;
    chaptersList = nullptr;
    keyframesList = nullptr;
}

// The new widgets are built and polished out of sight, part by part, one short turn of the
// event loop each, then laid out and given their native windows, and take the still picture's
// place.
void RecordingDetailView::rebuild()
{
    retireContent();
    const Tab tab = retiredTab;
    const std::optional<QString> editingTitle = std::exchange(retiredTitleEdit, std::nullopt);
    buildContent();
    polishTree(content);
    runInTurns(this,
        {
            [this] {
                tabStack->addWidget(buildSubtitleTab());
                polishTree(content);
            },
            [this] {
                tabStack->addWidget(buildCutTab());
                polishTree(content);
            },
            [this] {
                tabStack->addWidget(buildSummaryTab());
                polishTree(content);
            },
            [this] {
                addLeftColumn();
                polishTree(content);
            },
            [this, tab, editingTitle] {
                if (recording.id > 0) {
                    if (const std::optional<database::Recording> row = database::Recording::findById(recording.id))
                        recording = *row;
                    loadFromRecording();
                }
                if (editingTitle) {
                    beginTitleEdit();
                    titleEdit->setText(*editingTitle);
                }
                setCurrentTab(tab);
                updateFavoriteButton();
                polishTree(content);
            },
            // Laid out at the picture's size, with the native windows the video surface needs
            // up its chain of parents.
            [this] {
                content->setGeometry(standIn ? standIn->geometry() : rect());
                content->layout()->activate();
                previewLabel->parentWidget()->winId();
            },
            [this] {
                addVideoSurface(std::exchange(keptVideo, nullptr));
                restorePlayerView();
                if (standIn)
                    layout()->replaceWidget(standIn, content);
                else
                    layout()->addWidget(content);
                content->show();
            },
            [this] {
                delete std::exchange(standIn, nullptr);
                rebuilding = false;
                if (std::exchange(rebuildAgain, false))
                    applyTheme();
            },
        });
}

} // namespace orvanta
