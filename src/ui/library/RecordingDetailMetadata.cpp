// Editing on the recording detail page: title, favourite, tags and notes stored at once, the
// share link and file path on the clipboard, reveal, move to the trash and jumps to a mark.
#include "ui/library/RecordingDetailView.h"

#include "ui/library/RecordingDetailWidgets.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "platform/session/ShellIntegration.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"
#include "ui/kit/WaitingWrites.h"
#include "ui/library/WorkWrites.h"
#include "cut/CutPlanSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace orvanta
{

// Takes the user's changes on the page and writes them to the library, keeping those the database
// refuses for a later try. Title, tags and notes go through saveMetadata, which parks a refused
// edit in unsavedMetadata, and storeUnsavedMetadata tries it again from a timer. Favourite and
// trash go through libraryui::workWrites, whose callbacks may run when the page shows another
// recording or is gone. For title, tags and notes the recording member follows what the database
// holds, not what is waiting, so code that shows or saves them has to look for a waiting edit
// first.
QString RecordingDetailView::storedTitle() const
{
    return recording.title.isEmpty() ? recording.fileName : recording.title;
}

// The second check is needed because cleaning can leave nothing of a title that was not empty; the
// cleaned file name then stands in.
QString RecordingDetailView::shownTitle() const
{
    const QString title = plainPeerName(storedTitle());
    return title.isEmpty() ? plainPeerName(recording.fileName) : title;
}

QString RecordingDetailView::titleInSentence() const
{
    return isolatedText(plainPeerText(shownTitle(), 40));
}

// The editor gets the title as stored, not the cleaned one of shownTitle. Otherwise opening and
// committing without typing would replace the stored title with its cleaned form.
void RecordingDetailView::beginTitleEdit()
{
    if (!titleEdit || !titleView)
        return;
    titleEdit->setText(storedTitle());
    titleView->hide();
    titleEdit->show();
    titleEdit->setFocus(Qt::OtherFocusReason);
    titleEdit->selectAll();
}

// Once the editor is hidden, commitTitleEdit returns early, so a commit that arrives after the
// cancel stores nothing.
void RecordingDetailView::cancelTitleEdit()
{
    titleEdit->setText(storedTitle());
    titleEdit->hide();
    titleView->show();
}

void RecordingDetailView::commitTitleEdit()
{
    // An open editor, also on a page out of sight (the program quits with the edit unsaved).
    if (!titleEdit || titleEdit->isHidden())
        return;
    const QString text = titleEdit->text().trimmed();
    titleEdit->hide();
    titleView->show();
    // The file name is not stored as a title. For the file "clip.mp4" the text "clip.mp4" becomes
    // an empty title, and storedTitle falls back to the file name again. An emptied editor ends
    // the same way.
    pendingTitle = text == recording.fileName ? QString() : text;
    saveMetadata();
}

// The pointer leads into unsavedMetadata itself and holds only until that list changes. Null means
// that nothing waits for this recording.
RecordingDetailView::UnsavedMetadata* RecordingDetailView::waitingMetadataFor(int recordingId)
{
    for (UnsavedMetadata& edit : unsavedMetadata) {
        if (edit.recordingId == recordingId)
            return &edit;
    }
    return nullptr;
}

const RecordingDetailView::UnsavedMetadata* RecordingDetailView::waitingMetadataFor(int recordingId) const
{
    return const_cast<RecordingDetailView*>(this)->waitingMetadataFor(recordingId);
}

// Collects the three fields, writes them in one go and, if the write fails, queues them as one
// edit. Only the title comes through pendingTitle; tags and notes are read from their editors.
void RecordingDetailView::saveMetadata()
{
    // The pending title is dropped here too, or a later save could put it on another recording.
    if (loading || recording.id <= 0) {
        pendingTitle.reset();
        return;
    }
    const bool titleGiven = pendingTitle.has_value();
    // An edit still waiting for the database is part of what is stored now.
    const UnsavedMetadata* waiting = waitingMetadataFor(recording.id);
    // A title just given wins, then the waiting one, then the stored one. If "A" is stored, "B"
    // waits and the user now changes only the notes, "B" is written along with them.
    const QString newTitle = titleGiven ? *pendingTitle : waiting ? waiting->title : recording.title;
    pendingTitle.reset();
    const QString newTags = tagEditor ? tagEditor->tags().join(QLatin1Char(',')) : recording.tags;
    const QString newNotes = notesEdit ? notesEdit->toPlainText() : recording.notes;
    // With an edit waiting, the save goes on even when nothing differs from the stored row. A user
    // who types the old text back would otherwise see the waiting edit written over it later.
    if (newTitle == recording.title && newTags == recording.tags && newNotes == recording.notes && !waiting)
        return;

    const database::Recording stored = recording;
    recording.title = newTitle;
    recording.tags = newTags;
    recording.notes = newNotes;
    if (!recording.store()) {
        // The page's copy goes back to what the database holds, so that the same edit made
        // again is stored rather than taken for "no change". The editors keep the user's text,
        // and the edit is tried again from a timer: the database may be held by another program
        // for a while, and the window does not wait for it.
        recording.title = stored.title;
        recording.tags = stored.tags;
        recording.notes = stored.notes;
        QStringList what;
        if (newTitle != stored.title)
            what << tr("标题");
        if (newTags != stored.tags)
            what << tr("标签");
        if (newNotes != stored.notes)
            what << tr("备注");
        // The fields are already rolled back here, so titleInSentence names the recording by its
        // stored title, not by the one that failed to save.
        UnsavedMetadata edit { recording.id, newTitle, newTags, newNotes, titleInSentence(), what };
        // A recording has at most one waiting edit. The newer one replaces it whole, which loses
        // nothing because the title was carried over above and the editors hold the rest.
        if (UnsavedMetadata* same = waitingMetadataFor(recording.id))
            *same = edit;
        else
            unsavedMetadata.append(edit);
        WaitingWrites::instance().notifyChanged();
        if (titleLabel)
            titleLabel->setText(newTitle.isEmpty() ? recording.fileName : newTitle);
        tell(recording.id, PageNotice::Kind::Warning, tr("修改还没有保存"),
            tr("录制库暂时写不进去（可能正被其他程序占用），标题、标签和备注的修改还没有保存。程序会自动再试，保存后这里会告诉你。"));
        if (!metadataRetry) {
            metadataRetry = new QTimer(this);
            metadataRetry->setSingleShot(true);
            connect(metadataRetry, &QTimer::timeout, this, &RecordingDetailView::storeUnsavedMetadata);
        }
        // A timer already running is left alone. Restarting it on each failed save would keep
        // pushing the retry back while the user goes on editing.
        if (!metadataRetry->isActive())
            metadataRetry->start(kMetadataRetryFirstMs);
        return;
    }
    if (waiting) {
        // This write included the waiting edit, so it must leave the queue, or the retry would
        // store the older text over the new. The waiting pointer is no longer valid after the
        // removal.
        unsavedMetadata.removeIf([id = recording.id](const UnsavedMetadata& edit) { return edit.recordingId == id; });
        if (unsavedMetadata.isEmpty() && metadataRetry)
            metadataRetry->stop();
        WaitingWrites::instance().notifyChanged();
    }
    if (titleLabel)
        titleLabel->setText(shownTitle());
    logInfo(QStringLiteral("RecordingDetailView: 已更新 id=%1").arg(recording.id));
    showSavedHint();
    emit recordingUpdated(recording.id);
}

void RecordingDetailView::storeUnsavedMetadata()
{
    bool refused = false;
    // One edit per recording, in the order made; what the database refuses waits on.
    const QList<UnsavedMetadata> edits = unsavedMetadata;
    // The loop runs over a copy, since entries are removed from unsavedMetadata on the way.
    for (const UnsavedMetadata& edit : edits) {
        // The row is read afresh and only three fields are set, so a favourite changed since the
        // edit was made is not put back by this write.
        std::optional<database::Recording> row = database::Recording::findById(edit.recordingId);
        if (!row && libraryui::workRowMayBeThere(edit.recordingId)) {
            // A read the database refused is not a row that went.
            refused = true;
            continue;
        }
        // The recording is gone or deleted, so another try cannot help: the edit leaves the queue
        // and is reported as lost.
        if (!row || row->isDeleted) {
            unsavedMetadata.removeIf([&edit](const UnsavedMetadata& e) { return e.recordingId == edit.recordingId; });
            logWarning(QStringLiteral("RecordingDetailView: 没写进去的修改所属的录制已不在 · id=%1").arg(edit.recordingId));
            WaitingWrites::instance().notifyLost(
                tr("「%1」的%2（录制已不在作品库里）").arg(edit.sentenceTitle, edit.what.join(tr("、"))));
            continue;
        }
        row->title = edit.title;
        row->tags = edit.tags;
        row->notes = edit.notes;
        if (!row->store()) {
            refused = true;
            continue;
        }
        unsavedMetadata.removeIf([&edit](const UnsavedMetadata& e) { return e.recordingId == edit.recordingId; });
        WaitingWrites::instance().notifyChanged();
        logInfo(QStringLiteral("RecordingDetailView: 先前没写进去的修改已保存 · id=%1").arg(edit.recordingId));
        // The page may have moved on to another recording since the edit was made; its copy
        // changes only if it still shows this one.
        if (recording.id == edit.recordingId) {
            recording.title = edit.title;
            recording.tags = edit.tags;
            recording.notes = edit.notes;
            showSavedHint();
        }
        tell(edit.recordingId, PageNotice::Kind::Information, tr("修改已保存"),
            tr("录制库又能写入了，先前没写进去的标题、标签和备注都已保存。"));
        emit recordingUpdated(edit.recordingId);
    }
    if (!metadataRetry)
        return;
    // Starting the timer with a delay also sets its interval, so the wait doubles from try to try:
    // kMetadataRetryFirstMs, then twice and four times that, up to kMetadataRetryLongestMs. An
    // empty queue brings it back to the first value.
    if (unsavedMetadata.isEmpty()) {
        metadataRetry->stop();
        metadataRetry->setInterval(kMetadataRetryFirstMs);
        return;
    }
    // A try of the quit's, between the timer's own, leaves the timer as it is.
    if (refused && !metadataRetry->isActive())
        metadataRetry->start(std::min(kMetadataRetryLongestMs, metadataRetry->interval() * 2));
}

// A waiting edit is shown in place of the stored row. This is more than display: saveMetadata
// reads tags and notes from the editors, so filling them with the stored values would let the next
// save discard the waiting ones.
void RecordingDetailView::showMetadataInEditors()
{
    const UnsavedMetadata* waiting = waitingMetadataFor(recording.id);
    if (titleLabel)
        titleLabel->setText(waiting ? (waiting->title.isEmpty() ? recording.fileName : waiting->title) : shownTitle());
    if (tagEditor)
        tagEditor->setTags(services::cut::splitWords(waiting ? waiting->tags : recording.tags));
    if (notesEdit)
        notesEdit->setPlainText(waiting ? waiting->notes : recording.notes);
}

void RecordingDetailView::showSavedHint()
{
    if (!savedHintLabel)
        return;
    savedHintLabel->setText(tr("● 已保存"));
    QLabel* label = savedHintLabel;
    // The label is the timer's context object, so the call is dropped if the label is destroyed
    // within the two seconds.
    QTimer::singleShot(2000, Qt::CoarseTimer, label, [label] { label->clear(); });
}

void RecordingDetailView::updateFavoriteButton()
{
    if (!favoriteButton)
        return;
    const Palette& p = UiStyle::palette();
    favoriteButton->setIcon(
        IconFactory::make(IconFactory::Star, UiStyle::color(recording.isFavorite ? p.warning : p.muted), 18));
    // The tooltip names what a click will do, not the present state, and doubles as the accessible
    // name of the button.
    favoriteButton->setToolTip(recording.isFavorite ? tr("取消收藏") : tr("收藏"));
    favoriteButton->setAccessibleName(favoriteButton->toolTip());
}

void RecordingDetailView::toggleFavorite()
{
    if (recording.id < 1)
        return;
    const int id = recording.id;
    // The target state is fixed once and captured. A retry then sets a definite value and does not
    // flip whatever the database holds by that time.
    const bool favourite = !recording.isFavorite;
    const QString title = titleInSentence();
    // The callbacks can outlive the page, so they check this pointer before touching it. The write
    // itself captures only values and works without the page.
    const QPointer<RecordingDetailView> self(this);
    const auto settled = [self, id] {
        if (!self)
            return;
        self->favouriteWanted.remove(id);
    };
    const RetriedWrites::Result result = libraryui::workWrites().submit({ libraryui::workFavouriteKey(id),
        favourite ? tr("收藏「%1」").arg(title) : tr("取消收藏「%1」").arg(title),
        [id, favourite] { return libraryui::setFavouriteNow(id, favourite); },
        [self, id, settled, favourite] {
            settled();
            if (!self)
                return;
            self->tell(id, PageNotice::Kind::Information, tr("收藏已保存"),
                favourite ? tr("录制库又能写入了，这条录制已收藏。") : tr("录制库又能写入了，这条录制已取消收藏。"));
            emit self->recordingUpdated(id);
        },
        settled,
        [self, id, settled, favourite] {
            settled();
            if (!self)
                return;
            // The write was given up after the star had already changed, so the star turns back,
            // but only if this recording is still the one shown.
            if (self->recording.id == id) {
                self->recording.isFavorite = !favourite;
                self->updateFavoriteButton();
            }
            self->tell(id, PageNotice::Kind::Warning, favourite ? tr("没有收藏") : tr("没有取消收藏"),
                tr("%1。").arg(libraryui::failedReason()));
        } });
    if (result == RetriedWrites::Result::Failed) {
        tell(id, PageNotice::Kind::Warning, favourite ? tr("没有收藏") : tr("没有取消收藏"),
            tr("%1。").arg(libraryui::failedReason()));
        return;
    }
    // Reached for a refused write as well as a stored one; a failed one has returned above with
    // the star untouched.
    recording.isFavorite = favourite;
    updateFavoriteButton();
    if (result == RetriedWrites::Result::Refused) {
        // The star shows the user's choice; the database gets it once it takes writes again.
        favouriteWanted.insert(id, favourite);
        tell(id, PageNotice::Kind::Warning, favourite ? tr("还没有收藏") : tr("还没有取消收藏"),
            tr("录制库暂时写不进去（可能正被其他程序占用），收藏状态还没有保存。程序会自动再试，保存后这里会告诉你。"));
        return;
    }
    // An earlier choice for this recording may still be noted as waiting; the stored one settles
    // it.
    favouriteWanted.remove(id);
    showSavedHint();
    emit recordingUpdated(id);
}

void RecordingDetailView::onShareLink()
{
    if (recording.id <= 0)
        return;
    QApplication::clipboard()->setText(QStringLiteral("orvanta://recordings/%1").arg(recording.id));
    showSavedHint();
}

void RecordingDetailView::copyPath()
{
    // Qt keeps paths with forward slashes. On Windows C:/Videos/a.mp4 is copied as
    // C:\Videos\a.mp4.
    QApplication::clipboard()->setText(QDir::toNativeSeparators(recording.filePath));
    showSavedHint();
}

void RecordingDetailView::revealFile()
{
    platform::revealInFileManager(recording.filePath);
}

bool RecordingDetailView::confirm(const QString& title, const QString& question)
{
    // When askQuestion is set it answers in place of the dialog, and no message box is opened.
    if (askQuestion)
        return askQuestion(title, question);
    // Questions name the user's titles: shown as written, never as markup.
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    // May wait: the user's own click asks and needs the answer now; modal to this window alone, the recording bar stays live.
    return box.exec() == QMessageBox::Yes;
}

void RecordingDetailView::moveToTrash()
{
    const QString title = tr("移到回收站");
    const QString question = tr("把「%1」移到回收站？").arg(titleInSentence());
    if (!confirm(title, question))
        return;
    const int id = recording.id;
    const QPointer<RecordingDetailView> self(this);
    // Stored now or later: the page leaves a recording that is in the trash.
    const auto trashed = [self, id] {
        if (!self)
            return;
        // Listeners hear of the change whichever recording is shown. Stopping playback and leaving
        // the page happen only if it is still the trashed one.
        emit self->recordingUpdated(id);
        if (self->recording.id != id)
            return;
        self->stopPlayback();
        emit self->recordingTrashed(id);
    };
    const auto failed = [self] {
        if (self)
            self->warn(tr("没有移到回收站"), tr("%1，这条录制还在原处。").arg(libraryui::failedReason()));
    };
    // Only Stored runs trashed at once. After Refused the recording stays on the page, and the
    // callbacks handed over here finish the work when a later try succeeds or is given up.
    switch (libraryui::workWrites().submit({ libraryui::workPlaceKey(id), tr("把「%1」移到回收站").arg(titleInSentence()),
        [id] { return libraryui::trashWorkNow(id); }, trashed, {}, failed })) {
    case RetriedWrites::Result::Stored:
        trashed();
        return;
    case RetriedWrites::Result::Refused:
        warn(tr("还没有移到回收站"),
            tr("录制库暂时写不进去（它可能正被其他程序占用），这条录制还在原处。程序会自动再试，移好后会离开这一页。"));
        return;
    case RetriedWrites::Result::Gone:
        warn(tr("没有移到回收站"), tr("这条录制已不在录制库里（可能已被彻底删除）。"));
        return;
    case RetriedWrites::Result::Failed:
        failed();
        return;
    }
}

void RecordingDetailView::jumpToMark(QListWidgetItem* item)
{
    // Reads the role that the row painting knows as kOffsetRole, so the two must change together.
    // A null item or a row without an offset does nothing.
    const QVariant data = item ? item->data(Qt::UserRole) : QVariant();
    if (!data.isValid())
        return;
    ensurePlayer();
    const QUrl source = QUrl::fromLocalFile(recording.filePath);
    // The source is set only when it differs, because setting it makes the player load the media
    // again; a jump within the same recording just seeks.
    if (player->source() != source)
        player->setSource(source);
    seekPlayer(data.toLongLong());
    showVideoSurface(true);
    player->play();
}

} // namespace orvanta
