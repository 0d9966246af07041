#pragma once

#include "library/WorksCatalog.h"

#include <QFrame>
#include <QPixmap>
#include <QString>

#include <functional>

namespace orvanta
{

class LibraryView;

// The picture of a work card: the thumbnail cropped to fill, or the placeholder gradient, with
// the duration badge and, while the card is hovered, the play disc.
class WorkThumb : public QWidget
{
    Q_OBJECT

public:
    explicit WorkThumb(QWidget* parent = nullptr);

    QPixmap picture; // null until the library page supplies one
    QString durationText;
    bool hovered = false;

    // The 48 × 48 square at the centre that starts playback when clicked.
    QRect playSquare() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One tile of the works library grid, built from one work and fixed from then on except for its
// hover state and the thumb's picture, which the library page sets. It reports to the library
// page directly: a click emits the page's reviewRequested (autoplay on the thumb's centre), the
// trash button calls moveToTrash, the folder and path buttons run the two callbacks. A card has
// no style sheet of its own: the library page binds styleSheet() once on the widget that holds
// its cards, so that a thousand cards share one sheet. GUI thread only.
class WorkCard : public QFrame
{
    Q_OBJECT

public:
    WorkCard(const services::library::WorkItem& item, bool isNew, LibraryView* view, QWidget* parent);

    // The rules of every card and of its labels, tags and buttons in the current palette.
    static QString styleSheet();

    std::function<void(const QString& path)> onOpenFolder;
    std::function<void(const QString& path)> onCopyPath;

    const int workId;
    WorkThumb* const thumb;

protected:
    bool event(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void buildBody(const services::library::WorkItem& item, bool isNew);
    void buildActions(const services::library::WorkItem& item);

    LibraryView* m_view;
};

} // namespace orvanta
