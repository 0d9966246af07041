// Editing on the recording detail page: title, favourite, tags and notes stored at once, the
// share link and file path on the clipboard, reveal, move to the trash and jumps to a mark.
#include "ui/library/RecordingDetailView.h"

#include "ui/library/RecordingDetailWidgets.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "platform/session/ShellIntegration.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace orvanta
{

QString RecordingDetailView::storedTitle() const
{
    return recording.title.isEmpty() ? recording.fileName : recording.title;
}

QString RecordingDetailView::shownTitle() const
{
    const QString title = plainPeerName(storedTitle());
    return title.isEmpty() ? plainPeerName(recording.fileName) : title;
}

QString RecordingDetailView::titleInSentence() const
{
    return isolatedText(plainPeerText(shownTitle(), 40));
}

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
    pendingTitle = text == recording.fileName ? QString() : text;
    saveMetadata();
}

void RecordingDetailView::saveMetadata()
{
    if (loading || recording.id <= 0) {
        pendingTitle.reset();
        return;
    }
    const bool titleGiven = pendingTitle.has_value();
    // An edit still waiting for the database is part of what is stored now.
    const bool waiting = unsavedMetadata && unsavedMetadata->recordingId == recording.id;
    const QString newTitle = titleGiven ? *pendingTitle : waiting ? unsavedMetadata->title : recording.title;
    pendingTitle.reset();
    const QString newTags = tagEditor ? tagEditor->tags().join(QLatin1Char(',')) : recording.tags;
    const QString newNotes = notesEdit ? notesEdit->toPlainText() : recording.notes;
    if (newTitle == recording.title && newTags == recording.tags && newNotes == recording.notes)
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
        unsavedMetadata = UnsavedMetadata { recording.id, newTitle, newTags, newNotes };
        if (titleLabel)
            titleLabel->setText(newTitle.isEmpty() ? recording.fileName : newTitle);
        tell(recording.id, PageNotice::Kind::Warning, tr("修改还没有保存"),
            tr("录制库暂时写不进去（可能正被其他程序占用），标题、标签和备注的修改还没有保存。程序会自动再试，保存后这里会告诉你。"));
        if (!metadataRetry) {
            metadataRetry = new QTimer(this);
            metadataRetry->setSingleShot(true);
            connect(metadataRetry, &QTimer::timeout, this, &RecordingDetailView::storeUnsavedMetadata);
        }
        if (!metadataRetry->isActive())
            metadataRetry->start(kMetadataRetryFirstMs);
        return;
    }
    if (waiting)
        unsavedMetadata.reset();
    if (titleLabel)
        titleLabel->setText(shownTitle());
    logInfo(QStringLiteral("RecordingDetailView: 已更新 id=%1").arg(recording.id));
    showSavedHint();
    emit recordingUpdated(recording.id);
}

void RecordingDetailView::storeUnsavedMetadata()
{
    if (!unsavedMetadata)
        return;
    const UnsavedMetadata edit = *unsavedMetadata;
    std::optional<database::Recording> row = database::Recording::findById(edit.recordingId);
    if (!row || row->isDeleted) {
        unsavedMetadata.reset();
        return;
    }
    row->title = edit.title;
    row->tags = edit.tags;
    row->notes = edit.notes;
    if (!row->store()) {
        metadataRetry->start(std::min(kMetadataRetryLongestMs, metadataRetry->interval() * 2));
        return;
    }
    unsavedMetadata.reset();
    logInfo(QStringLiteral("RecordingDetailView: 先前没写进去的修改已保存 · id=%1").arg(edit.recordingId));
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

void RecordingDetailView::showSavedHint()
{
    if (!savedHintLabel)
        return;
    savedHintLabel->setText(tr("● 已保存"));
    QLabel* label = savedHintLabel;
    QTimer::singleShot(2000, Qt::CoarseTimer, label, [label] { label->clear(); });
}

void RecordingDetailView::updateFavoriteButton()
{
    if (!favoriteButton)
        return;
    const Palette& p = UiStyle::palette();
    favoriteButton->setIcon(
        IconFactory::make(IconFactory::Star, UiStyle::color(recording.isFavorite ? p.warning : p.muted), 18));
    favoriteButton->setToolTip(recording.isFavorite ? tr("取消收藏") : tr("收藏"));
    favoriteButton->setAccessibleName(favoriteButton->toolTip());
}

void RecordingDetailView::toggleFavorite()
{
    if (recording.id < 1)
        return;
    const bool favourite = !recording.isFavorite;
    if (!database::Recording::updateFavorite(recording.id, favourite)) {
        warn(tr("收藏没有改"), tr("收藏状态没有写进录制库（它可能正被其他程序占用），请稍后再试。"));
        return;
    }
    recording.isFavorite = favourite;
    updateFavoriteButton();
    showSavedHint();
    emit recordingUpdated(recording.id);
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
    QApplication::clipboard()->setText(QDir::toNativeSeparators(recording.filePath));
    showSavedHint();
}

void RecordingDetailView::revealFile()
{
    platform::revealInFileManager(recording.filePath);
}

bool RecordingDetailView::confirm(const QString& title, const QString& question)
{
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
    if (!recording.remove()) {
        warn(tr("没有移到回收站"), tr("录制库暂时写不进去（它可能正被其他程序占用），这条录制还在原处，请稍后再试。"));
        return;
    }
    stopPlayback();
    emit recordingUpdated(recording.id);
    emit recordingTrashed(recording.id);
}

void RecordingDetailView::jumpToMark(QListWidgetItem* item)
{
    const QVariant data = item ? item->data(Qt::UserRole) : QVariant();
    if (!data.isValid())
        return;
    ensurePlayer();
    const QUrl source = QUrl::fromLocalFile(recording.filePath);
    if (player->source() != source)
        player->setSource(source);
    seekPlayer(data.toLongLong());
    showVideoSurface(true);
    player->play();
}

} // namespace orvanta
