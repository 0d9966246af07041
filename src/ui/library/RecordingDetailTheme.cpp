// The recording detail page's theme rebuild: every widget of the page is built again from the
// new palette, while the recording, the selected tab, an open title editor, the player with its
// video surface and the cut review panel stay. The work is spread over short turns of the event
// loop, so that the GUI thread is never held up for long.
#include "ui/library/RecordingDetailView.h"

#include "database/Recording.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVideoWidget>

#include <functional>
#include <utility>


namespace orvanta {

namespace {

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
    // The widgets that are going keep showing what they show until the new ones take their
    // place, rather than being painted again, half in the new theme.
    if (content)
        content->setUpdatesEnabled(false);
    runInTurns(this, { [this] { rebuild(); } });
}

// Nothing is lost on the way: a pending notes edit is stored first, and the page stops watching
// its widgets before any of them is deleted (a focused notes editor would otherwise report its
// focus-out while it is being destroyed). The player and the services are no widgets and stay,
// playing on. The new widgets are built and polished out of sight, part by part, then laid out
// and given their native windows, and take the old ones' place; the old ones go last.
void RecordingDetailView::rebuild()
{
    const Tab tab = currentTab();
    std::optional<QString> editingTitle;
    if (titleEdit && titleEdit->isVisible())
        editingTitle = titleEdit->text();
    saveMetadata();
    exitVideoFullScreen();
    for (QObject* watched : { static_cast<QObject*>(titleView), static_cast<QObject*>(previewLabel),
             static_cast<QObject*>(videoWidget), static_cast<QObject*>(notesEdit),
             static_cast<QObject*>(fullScreenWindow), static_cast<QObject*>(fullScreenVideo) }) {
        if (watched)
            watched->removeEventFilter(this);
    }
    if (titleEdit)
        titleEdit->disconnect(this);
    const QPointer<QWidget> old = content;
    // The video surface wears no palette colour and moves to the new player box as it is.
    const QPointer<QVideoWidget> video = videoWidget;
    const QPointer<QWidget> oldFullScreen = fullScreenWindow;
    tabButtons.clear();
    titleLabel = nullptr;
    titleEdit = nullptr;
    titleView = nullptr;
    metaLabel = nullptr;
    savedHintLabel = nullptr;
    favoriteButton = nullptr;
    previewLabel = nullptr;
    videoWidget = nullptr;
    fullScreenWindow = nullptr;
    fullScreenVideo = nullptr;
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
    subtitlePanel = nullptr;
    insightAssetStatus = nullptr;
    cutAssetStatus = nullptr;
    subtitleAssetIcon = nullptr;
    insightAssetIcon = nullptr;
    cutAssetIcon = nullptr;
    shareButton = nullptr;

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
            // Laid out at the old widgets' size, with the native windows the video surface
            // needs up its chain of parents.
            [this, old] {
                content->setGeometry(old ? old->geometry() : rect());
                content->layout()->activate();
                previewLabel->parentWidget()->winId();
            },
            [this, old, video] {
                addVideoSurface(video);
                restorePlayerView();
                if (old) {
                    if (QWidget* focus = QApplication::focusWidget(); focus && old->isAncestorOf(focus))
                        setFocus(Qt::OtherFocusReason);
                    layout()->replaceWidget(old, content);
                    old->hide();
                } else {
                    layout()->addWidget(content);
                }
                content->show();
            },
            [this, old, oldFullScreen] {
                delete old.data();
                delete oldFullScreen.data();
                rebuilding = false;
                if (std::exchange(rebuildAgain, false))
                    applyTheme();
            },
        });
}

} // namespace orvanta
