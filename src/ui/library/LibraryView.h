#pragma once

#include "library/WorksCatalog.h"
#include "ui/kit/RetriedWrites.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <functional>
#include <optional>

class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLayoutItem;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace orvanta
{

namespace services::history
{
class ThumbnailService;
}

class CardGridLayout;
class WorkCard;

// The works library page: a grid of pooled work cards with three filter tabs, a title search, the
// step takes switch, the import button and the trash page (soft delete with undo, restore, purge,
// empty). It reads the works catalog on reload only; filter and search changes reuse the cards.
// Cards are built in slices across event-loop turns and share one style sheet; only those near
// the viewport are shown (the others keep their cells hidden), and thumbnails are decoded at
// card size on a pool of two threads, so neither a large library nor its pictures hold the GUI
// thread.
// The desktop is reached only through the public hooks, which the constructor sets to desktop
// defaults. GUI thread only.
class LibraryView : public QWidget
{
    Q_OBJECT
public:
    // Cards created in one event-loop turn at most, and the time their making (or the deleting
    // of an emptied pool's cards) may take.
    static constexpr int kCardsPerSlice = 48;
    static constexpr int kSliceBudgetMs = 10;
    // The grid's column count for a viewport `width` pixels wide: a 264 px pitch with 16 px spacing.
    static int columnsForWidth(int width);

    explicit LibraryView(QWidget* parent = nullptr);
    ~LibraryView() override;

    // Hooks: replaceable, always callable.
    std::function<QString()> tutorialsRootFn; // unset: the catalog gets an empty root
    std::function<void(const QString& text)> copyToClipboard;
    std::function<void(const QString& path)> revealPath;
    // Questions: `confirmed` runs only on a yes, once the user has answered (the default asks
    // window-modal through open(), so the page never waits in a loop of its own for it).
    std::function<void(const QString& title, const QString& text, std::function<void()> confirmed)> confirm;
    // `title` is the work's title as the question shows it (plain, cut, isolated); `confirmed` gets
    // whether the video goes to the system trash as well; not called when cancelled.
    std::function<void(const QString& title, std::function<void(bool alsoDeleteFile)> confirmed)> confirmPurge;
    std::function<bool(const QString& path)> moveFileToSystemTrash;

    // Reads the catalog on a worker thread; the page shows the result when it arrives (a newer
    // reload replaces an older one that has not arrived yet).
    void reload();
    void reloadWhenVisible();
    void setFilter(services::library::WorkFilter filter);
    void setSearchText(const QString& text);
    void setShowTakes(bool on);
    void showTrash(bool on);
    bool isShowingTrash() const;
    void markNewWorkIds(const QSet<int>& ids);
    void setNewWorkIds(const QSet<int>& ids);
    QList<int> visibleWorkIds() const;
    // Why the library could not be opened (services::library::libraryUnavailableReason() at the
    // last load), empty when it was read. While set, the page says so where the empty state
    // would stand, never "还没有作品".
    QString libraryProblem() const { return m_libraryProblem; }
    void setThumbnailService(services::history::ThumbnailService* service);
    // Soft-deletes a work with undo through the toast.
    void moveToTrash(int workId);

    // For tests and tools: the column count of the last layout pass, the card of a work (null
    // while it is not built), whether a reload or card slices are still pending.
    int columnCount() const { return m_columns; }
    WorkCard* cardFor(int workId) const { return m_cardsById.value(workId); }
    bool slicesPending() const;

signals:
    void importRequested();
    void reviewRequested(int workId, bool autoPlay);
    void statusMessage(const QString& text);
    void countsChanged(int visible, int total, int trash);
    // The page changed the works itself: moved one to the trash, restored or purged some.
    void worksChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The style sheet (LibraryStyle.cpp).
    static QString pageStyleSheet();

    // Layout (LibraryLayout.cpp).
    void setupUi();
    QWidget* buildGridPage();
    QWidget* buildToolbar();

    // Loading, filter, toolbar and toast (LibraryView.cpp).
    void onWorksLoaded(quint64 generation, const QList<services::library::WorkItem>& works,
        const QList<services::library::WorkItem>& trashWorks, const QString& libraryProblem);
    // Puts the unopened library's reason where the empty state stands, when there is one.
    void tellUnopenedLibrary();
    void applyFilter();
    void updateToolbar();
    void showToast(const QString& text, bool withUndo);
    // A trash action that did not do all it should, in the toast (nothing to undo) and as a
    // status message.
    void tell(const QString& text);
    void placeToast();

    // The card grid (LibraryGrid.cpp).
    void rebuildGrid();
    void buildNextSlice();
    void takeSlice();
    WorkCard* createCard(const services::library::WorkItem& work);
    void placeCards(int from, QHash<QWidget*, QLayoutItem*>* items = nullptr);
    void relayoutGrid();
    void layOutGrid();
    void updateShownCards();
    // Work on the grid asked for while the grid is being changed (a resize or a scroll that a
    // card's hide() or show() caused): done once, on a later turn, when nothing of it is on the
    // stack.
    void queueGridFix();
    void fixGrid();
    void clearCardPool();
    void retireCards();

    // Thumbnails (LibraryThumbnails.cpp).
    QPixmap thumbnailFor(const services::library::WorkItem& work);
    void onThumbnailReady(int workId, const QString& jpgPath);
    void decodeThumbnail(int workId, const QString& path, bool fromService);
    void onThumbnailDecoded(int workId, const QString& path, bool fromService, const QImage& image);
    void showPicture(int workId, const QPixmap& picture);

    // Trash (LibraryTrash.cpp).
    QWidget* buildTrashPage();
    void rebuildTrash();
    void addTrashRow(const services::library::WorkItem& work);
    QHBoxLayout* fillTrashRow(QFrame* row, const QList<QString>& cells, bool header);
    void restoreFromTrash(int workId);
    void undoLastTrash();
    void purgeFromTrash(int workId, bool alsoDeleteFile);
    void emptyTrashAsked();
    void emptyTrashConfirmed(const QList<services::library::WorkItem>& asked);
    void askPurge(const QString& title, std::function<void(bool alsoDeleteFile)> confirmed);
    QString workTitleInText(int workId) const;
    void tellWaiting(const QString& what);
    void tellFailed(const QString& what);
    // What the page says of a write of a work's place that is not stored at once.
    struct WorkPlaceWords {
        QString notYet; // kept to be tried again: "「Demo」还没有移到回收站"
        QString notDone; // refused for good, at once or on a later try: "「Demo」没有移到回收站"
        QString goneNow; // the work is no longer there
    };
    bool writeWorkPlace(int workId, RetriedWrites::Write write, const WorkPlaceWords& words);

    QList<services::library::WorkItem> m_works;
    QList<services::library::WorkItem> m_trashWorks;
    QList<services::library::WorkItem> m_visibleWorks;
    services::library::WorkFilter m_filter = services::library::WorkFilter::All;
    QString m_searchText;
    bool m_showTakes = false;
    QSet<int> m_newWorkIds;
    QHash<int, QPixmap> m_thumbCache;
    QSet<int> m_requestedThumbIds;
    QSet<int> m_decodingIds; // thumbnail files being decoded
    QPointer<services::history::ThumbnailService> m_thumbnails;
    QHash<int, WorkCard*> m_cardsById;
    QList<WorkCard*> m_cards;
    QList<WorkCard*> m_shownCards; // the cards of m_cards near the viewport, in order
    // Depth of the grid work on the stack (relayout, placing, showing cards, slices, emptying the
    // pool): while above 0 no list of cards may be replaced by what that work calls, and a resize
    // or scroll that arrives then is queued (queueGridFix).
    int m_gridBusy = 0;
    bool m_showingCards = false; // updateShownCards is hiding and showing cards
    bool m_gridFixQueued = false;
    int m_nextSliceWork = -1; // index in m_visibleWorks where the next slice starts; -1: none pending
    int m_columns = 0;
    bool m_dirty = false;
    int m_lastTrashedId = 0;
    QString m_libraryProblem;

    QStackedWidget* m_pages = nullptr;
    QList<QPushButton*> m_filterButtons;
    QButtonGroup* m_filterGroup = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_showTakesButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_trashButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_gridHost = nullptr;
    CardGridLayout* m_grid = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QPushButton* m_clearSearch = nullptr;
    QTimer* m_sliceTimer = nullptr;
    QTimer* m_retireTimer = nullptr;
    QList<WorkCard*> m_retiredCards; // out of the pool, not yet handed to deleteLater (a slice per turn)

    QLabel* m_trashTitle = nullptr;
    QPushButton* m_emptyTrashButton = nullptr;
    QFrame* m_trashTable = nullptr;
    QVBoxLayout* m_trashRows = nullptr;
    QLabel* m_trashEmpty = nullptr;

    QFrame* m_toast = nullptr;
    QLabel* m_toastText = nullptr;
    QPushButton* m_toastUndo = nullptr;
    QTimer* m_toastTimer = nullptr;

    std::atomic<quint64> m_loadGeneration { 0 }; // of the latest reload
    bool m_loading = false;

    // Last members: destroyed first, so no load or decode outlives what it reports to.
    QThreadPool m_loadPool;
    QThreadPool m_decodePool;
};

} // namespace orvanta
