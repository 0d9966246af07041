// The batch recognition entry: the window's one BatchAsrManager, wired to the pages that start
// recognitions and to those that show their results, and its availability on the detail page.
#include "ui/main/MainWindow.h"

#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/speech/BatchAsrManager.h"


namespace orvanta {

void MainWindow::setupBatchAsr()
{
    batchAsr = new BatchAsrManager(this, this);
    // The detail page, made later, connects itself (connectDetailPage).
    connect(batchAsr, &BatchAsrManager::recordingSubtitlesChanged, this, [this](int recordingId, bool replaced) {
        if (libraryView)
            libraryView->reload();
        if (detailView)
            detailView->onSubtitlesRecognized(recordingId, replaced);
    });
    connect(batchAsr, &BatchAsrManager::openSummaryRequested, this, [this](int recordingId) {
        showRecordingDetail(recordingId, false, RecordingDetailView::Tab::Summary);
    }, Qt::QueuedConnection); // loading may ask about unsaved subtitle edits: not inside the manager's signal
    // The manager's own progress panel reports a finished batch.
    applyBatchAsrEntryState();
}

void MainWindow::applyBatchAsrEntryState()
{
    if (!batchAsr)
        return;
    const BatchAsrManager::EntryState state = batchAsr->entryState();
    if (detailView)
        detailView->setSubtitleRecognitionAvailability(state.enabled, state.reason);
}

} // namespace orvanta
