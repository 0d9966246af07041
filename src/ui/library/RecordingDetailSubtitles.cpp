// The recording detail page's subtitle tab: the subtitle review panel bound to the shown
// recording, its requests relayed, and what only the main window knows (whether batch
// recognition is available, which recording's derived content is out of date) handed to it.
#include "ui/library/RecordingDetailView.h"

#include "database/Recording.h"
#include "ui/cut/SubtitleReviewPanel.h"
#include "ui/kit/UiStyle.h"
#include "ui/kit/WaitingWrites.h"
#include "ui/library/RecordingDetailStyle.h"
#include "core/Logger.h"

#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace orvanta
{

using namespace detailview;

QWidget* RecordingDetailView::buildSubtitleTab()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("recordingDetailSubtitleTab"));
    page->setAttribute(Qt::WA_StyledBackground);
    bindSheet(page, [](const Palette& p) {
        return QStringLiteral("QWidget#recordingDetailSubtitleTab { background:%1; }").arg(p.canvas);
    });
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(26, 20, 26, 22);
    layout->setSpacing(0);

    subtitlePanel = new SubtitleReviewPanel(page);
    subtitlePanel->setObjectName(QStringLiteral("recordingDetailSubtitleReview"));
    connect(subtitlePanel, &SubtitleReviewPanel::previewSeekRequested, this, &RecordingDetailView::previewSeekTo);
    connect(subtitlePanel, &SubtitleReviewPanel::subtitlesUpdated, this, [this](int recordingId) {
        reloadAiAssets();
        emit recordingUpdated(recordingId);
    });
    connect(subtitlePanel, &SubtitleReviewPanel::alignmentUpdated, this, [this](int recordingId) {
        if (const std::optional<database::Recording> row = database::Recording::findById(recordingId))
            recording = *row;
        reloadAiAssets();
    });
    connect(subtitlePanel, &SubtitleReviewPanel::statsChanged, this,
        [this](int lines, int) { setTabCount(Tab::Subtitles, lines); });
    connect(subtitlePanel, &SubtitleReviewPanel::recognizeRequested, this,
        &RecordingDetailView::subtitleRecognitionRequested);
    connect(subtitlePanel, &SubtitleReviewPanel::regenerateInsightsRequested, this,
        [this](int) { setCurrentTab(Tab::Summary); });
    subtitlePanel->setRecognitionAvailability(recognitionAvailable, recognitionUnavailableReason);
    layout->addWidget(subtitlePanel, 1);
    return page;
}

void RecordingDetailView::setSubtitleRecognitionAvailability(bool available, const QString& reason)
{
    recognitionAvailable = available;
    recognitionUnavailableReason = available ? QString() : reason;
    if (subtitlePanel)
        subtitlePanel->setRecognitionAvailability(recognitionAvailable, recognitionUnavailableReason);
}

void RecordingDetailView::onSubtitlesRecognized(int recordingId, bool replaced)
{
    if (replaced)
        staleDerivedRecordingId = recordingId;
    if (recordingId != recording.id)
        return;
    if (const std::optional<database::Recording> row = database::Recording::findById(recordingId))
        recording = *row;
    // The lines were replaced: edits of the old ones have nothing left to go to.
    if (subtitlePanel)
        subtitlePanel->setRecording(recording.id);
    reloadSubtitles();
    reloadAiAssets();
    emit recordingUpdated(recordingId);
}

// A table with unsaved edits of this recording stays as it is.
void RecordingDetailView::reloadSubtitles()
{
    if (!subtitlePanel)
        return;
    if (subtitlePanel->recordingId() != recording.id || !subtitlePanel->isDirty())
        subtitlePanel->setRecording(recording.id);
    subtitlePanel->setDerivedContentStale(recording.id == staleDerivedRecordingId);
}

bool RecordingDetailView::keepSubtitleEdits(int nextRecordingId)
{
    if (!subtitlePanel || !subtitlePanel->isDirty() || subtitlePanel->recordingId() == nextRecordingId)
        return true;
    const QString title = tr("字幕修改未保存");
    const QString question = tr("「%1」的字幕改动还没有保存，先保存吗？\n选“否”则放弃这些改动。")
                                 .arg(titleInSentence());
    return !confirm(title, question) || subtitlePanel->onSaveEdits();
}

QStringList RecordingDetailView::unsavedEdits() const
{
    QStringList edits;
    if (recording.id <= 0)
        return edits;
    // Against what is stored, or what waits to be stored (the quit names that on its own).
    const UnsavedMetadata* waiting = waitingMetadataFor(recording.id);
    if (subtitlePanel && subtitlePanel->isDirty() && subtitlePanel->recordingId() == recording.id)
        edits << tr("字幕修改");
    if (notesEdit && notesEdit->toPlainText() != (waiting ? waiting->notes : recording.notes))
        edits << tr("备注");
    const QString title = waiting ? (waiting->title.isEmpty() ? recording.fileName : waiting->title) : storedTitle();
    if (titleEdit && !titleEdit->isHidden() && titleEdit->text().trimmed() != title)
        edits << tr("标题");
    return edits;
}

bool RecordingDetailView::saveUnsavedEdits()
{
    if (recording.id <= 0)
        return true;
    // The title editor and the notes store as they do when they lose the focus.
    commitTitleEdit();
    saveMetadata();
    if (subtitlePanel && subtitlePanel->isDirty() && subtitlePanel->recordingId() == recording.id)
        subtitlePanel->onSaveEdits();
    return unsavedEdits().isEmpty() && unsavedMetadata.isEmpty();
}

void RecordingDetailView::discardUnsavedEdits()
{
    if (titleEdit && !titleEdit->isHidden())
        cancelTitleEdit();
    const UnsavedMetadata* waiting = waitingMetadataFor(recording.id);
    if (notesEdit && notesEdit->toPlainText() != (waiting ? waiting->notes : recording.notes))
        notesEdit->setPlainText(waiting ? waiting->notes : recording.notes);
    if (subtitlePanel && subtitlePanel->isDirty())
        subtitlePanel->setRecording(recording.id);
}

QStringList RecordingDetailView::waitingWork() const
{
    QStringList words;
    const QString title = titleInSentence();
    for (const QString& edit : unsavedEdits())
        words << tr("「%1」的%2").arg(title, edit);
    for (const UnsavedMetadata& edit : unsavedMetadata)
        words << tr("「%1」的%2").arg(edit.sentenceTitle, edit.what.join(tr("、")));
    return words;
}

void RecordingDetailView::storeWaitingWork()
{
    // Edits not yet tried first (they join what waits when the database refuses), then what waits.
    if (!unsavedEdits().isEmpty())
        saveUnsavedEdits();
    storeUnsavedMetadata();
}

void RecordingDetailView::dropWaitingWork()
{
    const QStringList dropped = waitingWork();
    if (dropped.isEmpty())
        return;
    unsavedMetadata.clear();
    if (metadataRetry)
        metadataRetry->stop();
    discardUnsavedEdits();
    // The page shows what the database holds again (its copy of the row never took what waited).
    if (recording.id > 0)
        showMetadataInEditors();
    logWarning(QStringLiteral("RecordingDetailView: 放弃了没保存的修改 · %1").arg(dropped.join(QStringLiteral("、"))));
    WaitingWrites::instance().notifyChanged();
}

} // namespace orvanta
