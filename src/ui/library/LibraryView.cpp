// The works library page: construction with its default hooks, loading the works off the GUI
// thread, the filter, search and step-take switches, the counts on the toolbar, and the toast.
#include "ui/library/LibraryView.h"

#include "platform/session/ShellIntegration.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>

namespace orvanta
{

using namespace services::library;

namespace
{

// Carries the works from the catalog to the screen: reload() reads them on a worker thread,
// onWorksLoaded takes them over on the GUI thread, and applyFilter derives the visible list,
// toolbar, grid and counts. Each reload has a generation number, by which outdated results are
// dropped. Filter and search changes start again at applyFilter, while the takes switch needs a
// reload, because takes are removed during loading. Changes that reach a hidden page can leave it
// marked dirty, and showEvent then reloads it.
constexpr int kToastMs = 6000;
constexpr int kToastMargin = 24;

} // namespace

LibraryView::LibraryView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("libraryView"));
    m_decodePool.setMaxThreadCount(2);
    // One thread keeps the loads in order, so an outdated one still waiting sees the newer
    // generation when its turn comes and returns at once.
    m_loadPool.setMaxThreadCount(1);
    copyToClipboard = [](const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); };
    revealPath = [](const QString& path) { platform::revealInFileManager(path); };
    confirm = [this](const QString& title, const QString& text, std::function<void()> confirmed) {
        auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QDialog::finished, this, [confirmed = std::move(confirmed)](int answer) {
            if (answer == QMessageBox::Yes)
                confirmed();
        });
        box->open();
    };
    confirmPurge = [this](const QString& title, std::function<void(bool)> confirmed) {
        askPurge(title, std::move(confirmed));
    };
    moveFileToSystemTrash = [](const QString& path) { return QFile::moveToTrash(path); };
    setupUi();
}

LibraryView::~LibraryView()
{
    // The widgets go after the members: nothing of theirs may reach the grid code any more.
    m_gridHost->removeEventFilter(this);
    m_scroll->viewport()->removeEventFilter(this);
    disconnect(m_scroll->verticalScrollBar(), nullptr, this, nullptr);
    // clear() drops the tasks that have not started, and waitForDone() lets the running ones
    // finish while the members they use still exist. Calls they queued to the page are discarded
    // with it.
    m_loadPool.clear();
    m_loadPool.waitForDone();
    m_decodePool.clear();
    m_decodePool.waitForDone();
}

void LibraryView::reload()
{
    m_dirty = false;
    // The hook is called here on the GUI thread; the worker gets only the resulting string.
    const QString root = tutorialsRootFn ? tutorialsRootFn() : QString();
    const bool showTakes = m_showTakes;
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    // Reading thousands of rows and checking their files takes longer than a turn may. The
    // worker thread reads through a database connection of its own.
    m_loadPool.start([this, root, showTakes, generation] {
        // If reloads 5, 6 and 7 come quickly and 5 is already reading, 6 stops here, 7 reads, and
        // the result of 5 is dropped in onWorksLoaded.
        if (generation != m_loadGeneration)
            return; // a newer reload is queued behind this one
        QList<WorkItem> works = loadWorks(false, root);
        QList<WorkItem> trashWorks = loadWorks(true, root);
        if (!showTakes) {
            works = withoutTakes(works);
            trashWorks = withoutTakes(trashWorks);
        }
        // Asked after the reads: an empty listing of a library that could not be opened is no
        // empty library.
        const QString problem = libraryUnavailableReason();
        // The destructor waits for the pool, so the page outlives this call.
        QMetaObject::invokeMethod(
            this,
            [this, generation, works, trashWorks, problem] { onWorksLoaded(generation, works, trashWorks, problem); },
            Qt::QueuedConnection);
    });
}

void LibraryView::onWorksLoaded(quint64 generation, const QList<WorkItem>& works, const QList<WorkItem>& trashWorks,
    const QString& libraryProblem)
{
    // m_loading stays true on this path, since the newer reload has yet to deliver.
    if (generation != m_loadGeneration)
        return;
    m_loading = false;
    m_libraryProblem = libraryProblem;
    m_works = works;
    m_trashWorks = trashWorks;
    // The pooled cards were made from the previous items, so they must go before applyFilter
    // rebuilds the grid, which would otherwise reuse them.
    clearCardPool();
    applyFilter();
    rebuildTrash();
}

void LibraryView::reloadWhenVisible()
{
    // However many changes arrive while the page is hidden, showEvent makes one reload of them.
    if (isVisible())
        reload();
    else
        m_dirty = true;
}

void LibraryView::setFilter(WorkFilter filter)
{
    m_filter = filter;
    const int f = static_cast<int>(filter);
    // Values other than 1 and 2 fall back to the first button, the one for all works.
    QPushButton* button = m_filterButtons[f == 1 || f == 2 ? f : 0];
    if (!button->isChecked())
        button->setChecked(true);
    applyFilter();
}

void LibraryView::setSearchText(const QString& text)
{
    // A text that differs from the field is only put into the field; the filter runs on a call
    // whose text matches it.
    if (m_search && m_search->text() != text) {
        m_search->setText(text);
        return;
    }
    m_searchText = text;
    applyFilter();
}

void LibraryView::setShowTakes(bool on)
{
    if (m_showTakesButton->isChecked() != on)
        m_showTakesButton->setChecked(on);
    // Checked after the button is set: if that has already led back here with the new value, the
    // catalog is not read a second time.
    if (on == m_showTakes)
        return;
    m_showTakes = on;
    reload();
}

void LibraryView::showTrash(bool on)
{
    if (on)
        rebuildTrash();
    m_pages->setCurrentIndex(on ? 1 : 0);
}

bool LibraryView::isShowingTrash() const
{
    return m_pages->currentIndex() == 1;
}

// Takes the ids without drawing them: the cards are dropped and the page stays dirty, whereas
// setNewWorkIds rebuilds a visible grid at once.
void LibraryView::markNewWorkIds(const QSet<int>& ids)
{
    if (ids == m_newWorkIds)
        return;
    m_newWorkIds = ids;
    clearCardPool();
    m_dirty = true;
}

void LibraryView::setNewWorkIds(const QSet<int>& ids)
{
    if (ids == m_newWorkIds)
        return;
    m_newWorkIds = ids;
    clearCardPool();
    if (isVisible()) {
        rebuildGrid();
        // Has to follow rebuildGrid, whose empty state would otherwise stand in place of the
        // reason.
        tellUnopenedLibrary();
    } else {
        m_dirty = true;
    }
}

QList<int> LibraryView::visibleWorkIds() const
{
    QList<int> ids;
    ids.reserve(m_visibleWorks.size());
    for (const WorkItem& work : m_visibleWorks)
        ids.append(work.id);
    return ids;
}

bool LibraryView::slicesPending() const
{
    // Index 0 is a pending slice too; only -1 means none.
    return m_loading || m_nextSliceWork >= 0;
}

void LibraryView::applyFilter()
{
    m_visibleWorks = filterWorks(m_works, m_filter, m_searchText);
    updateToolbar();
    rebuildGrid();
    tellUnopenedLibrary();
    emit countsChanged(m_visibleWorks.size(), m_works.size(), m_trashWorks.size());
}

void LibraryView::updateToolbar()
{
    const WorkCounts counts = countWorks(m_works);
    m_filterButtons[0]->setText(tr("全部 %1").arg(counts.total));
    m_filterButtons[1]->setText(tr("教程成片 %1").arg(counts.tutorials));
    m_filterButtons[2]->setText(tr("普通录制 %1").arg(counts.recordings));
    // A search that matches 3 of 20 works shows 3 / 20 个; without search or filter the total and
    // its size are shown.
    if (!m_searchText.trimmed().isEmpty() || (m_filter == WorkFilter::Tutorials || m_filter == WorkFilter::Recordings))
        m_summary->setText(tr("%1 / %2 个").arg(m_visibleWorks.size()).arg(counts.total));
    else
        m_summary->setText(tr("%1 个 · %2").arg(counts.total).arg(formatSize(counts.totalBytes)));
    m_trashButton->setText(m_trashWorks.isEmpty() ? tr("回收站") : tr("回收站 %1").arg(m_trashWorks.size()));
    // Comes last to replace the summary set above, whose count would pass for that of an empty
    // library.
    if (!m_libraryProblem.isEmpty())
        m_summary->setText(tr("作品库打不开"));
}

void LibraryView::tellUnopenedLibrary()
{
    // The grid's empty state would say there are no works: a library that could not be read
    // says why instead, with what to do, in the same place.
    const bool unopened = !m_libraryProblem.isEmpty();
    m_emptyLabel->setWordWrap(unopened);
    m_emptyLabel->setMaximumWidth(unopened ? 560 : QWIDGETSIZE_MAX);
    // The page width less 96 px, held between 240 and 560: a 500 px page gives 404, a 300 px page
    // 240.
    m_emptyLabel->setMinimumWidth(unopened ? std::min(560, std::max(240, width() - 96)) : 0);
    if (!unopened)
        return;
    m_emptyLabel->setText(m_libraryProblem);
    m_clearSearch->setVisible(false);
    m_scroll->setVisible(false);
    m_empty->setVisible(true);
}

void LibraryView::showToast(const QString& text, bool withUndo)
{
    m_toastText->setText(text);
    m_toastUndo->setVisible(withUndo);
    // Runs after the text and the undo button are set, because both change the size the toast is
    // placed by.
    placeToast();
    m_toast->raise();
    m_toast->show();
    // Starting a running timer begins its time anew, so a newer message also stays for the full 6
    // seconds.
    m_toastTimer->start(kToastMs);
}

void LibraryView::tell(const QString& text)
{
    showToast(text, false);
    emit statusMessage(text);
}

void LibraryView::placeToast()
{
    m_toast->adjustSize();
    // Bottom right corner: on a 1000 by 700 page, a toast of 300 by 40 goes to 676, 636.
    m_toast->move(width() - m_toast->width() - kToastMargin, height() - m_toast->height() - kToastMargin);
}

void LibraryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayoutGrid();
    if (m_toast->isVisible())
        placeToast();
}

void LibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_dirty)
        reload();
}

} // namespace orvanta
