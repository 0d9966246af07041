// Editing on the recording detail page: title, favourite, tags and notes stored at once, the
// share link and file path on the clipboard, reveal, move to the trash and jumps to a mark.
#include "ui/library/RecordingDetailView.h"

#include "ui/library/RecordingDetailWidgets.h"

#include "core/Logger.h"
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

namespace orvanta
{

void RecordingDetailView::beginTitleEdit()
{
    if (!titleEdit || !titleView)
        return;
    titleEdit->setText(titleLabel->text());
    titleView->hide();
    titleEdit->show();
    titleEdit->setFocus(Qt::OtherFocusReason);
    titleEdit->selectAll();
}

void RecordingDetailView::cancelTitleEdit()
{
    titleEdit->setText(titleLabel->text());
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
    const QString newTitle = titleGiven ? *pendingTitle : recording.title;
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
        // again is stored rather than taken for "no change". The editors keep the user's text;
        // a title reopens in its editor.
        recording.title = stored.title;
        recording.tags = stored.tags;
        recording.notes = stored.notes;
        warn(tr("保存失败"), tr("Recording::store 失败，见日志"));
        if (titleGiven && newTitle != stored.title && titleEdit && titleView) {
            titleEdit->setText(newTitle.isEmpty() ? recording.fileName : newTitle);
            titleView->hide();
            titleEdit->show();
            titleEdit->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (titleLabel)
        titleLabel->setText(newTitle.isEmpty() ? recording.fileName : newTitle);
    logInfo(QStringLiteral("RecordingDetailView: 已更新 id=%1").arg(recording.id));
    showSavedHint();
    emit recordingUpdated(recording.id);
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
        warn(tr("失败"), tr("收藏状态写入失败，见日志"));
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
    const QString question = tr("把「%1」移到回收站？").arg(titleLabel ? titleLabel->text() : recording.fileName);
    if (!confirm(title, question))
        return;
    if (!recording.remove()) {
        warn(tr("失败"), tr("软删除失败，见日志"));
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
