#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QListWidget>
#include <QPointer>
#include <QVector>

#include <functional>

// The cut review's decision list and how a screen reader meets it. GUI thread only.
namespace orvanta::cutui
{

// The decision list: it tells when rows may have come into view (after a layout, a scroll, a
// resize, and whenever it is shown: its tab, its page or its window shown again), and it carries
// what its rows do, for the rows' widgets and for a screen reader alike.
class DecisionList : public QListWidget
{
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
class DecisionListAccessible : public QAccessibleWidget
{
public:
    explicit DecisionListAccessible(DecisionList* list);
    ~DecisionListAccessible() override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    DecisionList* list() const;
    mutable QVector<QAccessible::Id> m_children;
};

// One row: its own actions are those of the row's buttons. Toggle turns the verdict over,
// "剪" and "留" give it, "试听此段" plays the span, and SetFocus makes it the current row.
class DecisionItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    DecisionItemAccessible(DecisionList* list, int row);
    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    QStringList actionNames() const override;
    QString localizedActionDescription(const QString& actionName) const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    static QString cutAction();
    static QString keepAction();
    static QString previewAction();

private:
    QListWidgetItem* item() const;

    QPointer<DecisionList> m_list;
    int m_row;
};

} // namespace orvanta::cutui
