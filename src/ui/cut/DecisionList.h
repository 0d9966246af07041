#pragma once

#include "ui/kit/ListAccessible.h"

#include <QListWidget>

#include <functional>

// The cut review's decision list and how a screen reader meets it. GUI thread only.
namespace orvanta::cutui
{

// The decision list: it tells when rows may have come into view (after a layout, a scroll, a
// resize, and whenever it is shown: its tab, its page or its window shown again), and it carries
// what its rows do, for the rows' widgets and for a screen reader alike.
class DecisionList : public QListWidget
{
    Q_OBJECT
public:
    explicit DecisionList(QWidget* parent = nullptr);

    std::function<void()> onRowsPlaced;
    // Gives row `row` its verdict: cut out (true) or kept.
    std::function<void(int row, bool cut)> onDecide;
    // Plays row `row`'s span.
    std::function<void(int row)> onPreview;

protected:
    void showEvent(QShowEvent* event) override;
    void doItemsLayout() override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rowsPlaced();
};

// The list as a screen reader sees it: one list item per row (the rows' widgets are not in the
// tree), named by the item's text, checked while the cut is accepted.
class DecisionListAccessible : public ListAccessible
{
public:
    explicit DecisionListAccessible(DecisionList* list);

protected:
    QAccessibleInterface* makeItem(int row) const override;
};

// One row: its own actions are those of the row's buttons. Toggle turns the verdict over,
// "剪" and "留" give it, "试听此段" plays the span, and SetFocus makes it the current row.
class DecisionItemAccessible : public ListItemAccessible
{
public:
    DecisionItemAccessible(DecisionList* list, int row);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    QString localizedActionDescription(const QString& actionName) const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    static QString cutAction();
    static QString keepAction();
    static QString previewAction();

private:
    DecisionList* decisions() const;
};

} // namespace orvanta::cutui
