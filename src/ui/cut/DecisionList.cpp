/*
 * Tells the panel when rows may have come into view, and presents the rows to assistive tools.
 * Showing, layout, scrolling and resizing all end in onRowsPlaced. On the accessible side, the
 * factory makes an interface for the list, which in turn makes one per row. A row's interface
 * reads text, tooltip, flags and check state from the list item, so it does not depend on a row
 * widget, and it sends actions out through the list's onDecide and onPreview.
 */
#include "ui/cut/DecisionList.h"

#include <QCoreApplication>
#include <QTimer>

namespace orvanta::cutui
{

namespace
{

// Asked by class name. Qt keeps an interface per object and class, so one made while the list's
// bases were still being built (a screen reader listening from the start asks then) is not the
// one asked for once the list is built; a list keyed by its base's name would keep it.
QAccessibleInterface* decisionListFactory(const QString& className, QObject* object)
{
    // The cast below relies on this name check. Null tells Qt that this factory does not serve the
    // class.
    if (className != QLatin1String(DecisionList::staticMetaObject.className()))
        return nullptr;
    return new DecisionListAccessible(static_cast<DecisionList*>(object));
}

} // namespace

DecisionList::DecisionList(QWidget* parent)
    : QListWidget(parent)
{
    // A static local runs its initialiser once, so further lists do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(decisionListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void DecisionList::rowsPlaced()
{
    if (onRowsPlaced)
        onRowsPlaced();
}

// At once, and once more after the layouts that the showing started.
void DecisionList::showEvent(QShowEvent* event)
{
    QListWidget::showEvent(event);
    rowsPlaced();
    // With the list as context, the call is dropped if the list is destroyed first.
    QTimer::singleShot(0, this, [this] { rowsPlaced(); });
}

// The base class goes first here and in the handlers below, because the callback asks for item
// positions, which have to be the new ones.
void DecisionList::doItemsLayout()
{
    QListWidget::doItemsLayout();
    rowsPlaced();
}

void DecisionList::scrollContentsBy(int dx, int dy)
{
    QListWidget::scrollContentsBy(dx, dy);
    rowsPlaced();
}

void DecisionList::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    rowsPlaced();
}

DecisionListAccessible::DecisionListAccessible(DecisionList* list)
    : ListAccessible(list)
{
}

QAccessibleInterface* DecisionListAccessible::makeItem(int row) const
{
    // The cast holds because the constructor accepts nothing but a DecisionList.
    return new DecisionItemAccessible(static_cast<DecisionList*>(list()), row);
}

DecisionItemAccessible::DecisionItemAccessible(DecisionList* list, int row)
    : ListItemAccessible(list, row)
{
}

DecisionList* DecisionItemAccessible::decisions() const
{
    return static_cast<DecisionList*>(list());
}

// The row's text (span, length, type, confidence) and the verdict in words; the tooltip's
// lines as the description.
QString DecisionItemAccessible::text(QAccessible::Text t) const
{
    const QListWidgetItem* entry = item();
    if (!entry)
        return {};
    // An entry without flags is no decision: it has a name but no verdict, state() reports it as
    // disabled, and it offers no actions.
    const bool decision = entry->flags() != Qt::NoItemFlags;
    if (t == QAccessible::Name) {
        if (!decision)
            return entry->text();
        // simplified() closes the double spaces between the row's fields, so a checked row reads
        // "00:05-00:08 -00:03 口癖 92% · 剪掉".
        return QCoreApplication::translate("orvanta::CutReviewPanel", "%1 · %2")
            .arg(entry->text().simplified(),
                entry->checkState() == Qt::Checked ? QCoreApplication::translate("orvanta::CutReviewPanel", "剪掉")
                                                 : QCoreApplication::translate("orvanta::CutReviewPanel", "保留"));
    }
    if (t == QAccessible::Description)
        return entry->toolTip();
    return {};
}

QAccessible::State DecisionItemAccessible::state() const
{
    QAccessible::State s;
    const QListWidgetItem* entry = item();
    if (!entry)
        return s;
    const DecisionList* l = decisions();
    s.invisible = !l->isVisible() || entry->isHidden();
    if (entry->flags() == Qt::NoItemFlags) {
        s.disabled = true;
        return s;
    }
    s.focusable = true;
    s.selectable = true;
    s.checkable = true;
    s.checked = entry->checkState() == Qt::Checked;
    const bool current = l->currentRow() == row();
    // Selection follows the current row, so one row at most is reported as selected. The focus
    // belongs to the list, hence a row counts as focused when it is current and the list has the
    // focus.
    s.selected = current;
    s.focused = current && l->hasFocus();
    return s;
}

// The translated word is the action's name and also what doAction compares with, so names have to
// come from these functions and not from literals.
QString DecisionItemAccessible::cutAction()
{
    return QCoreApplication::translate("orvanta::CutReviewPanel", "剪");
}

QString DecisionItemAccessible::keepAction()
{
    return QCoreApplication::translate("orvanta::CutReviewPanel", "留");
}

QString DecisionItemAccessible::previewAction()
{
    return QCoreApplication::translate("orvanta::CutReviewPanel", "试听此段");
}

QStringList DecisionItemAccessible::actionNames() const
{
    const QListWidgetItem* entry = item();
    if (!entry || entry->flags() == Qt::NoItemFlags)
        return {};
    return { toggleAction(), cutAction(), keepAction(), previewAction(), setFocusAction() };
}

QString DecisionItemAccessible::localizedActionDescription(const QString& actionName) const
{
    if (actionName == toggleAction())
        return QCoreApplication::translate("orvanta::CutReviewPanel", "在剪掉与保留之间切换");
    if (actionName == cutAction())
        return QCoreApplication::translate("orvanta::CutReviewPanel", "接受此剪切（导出时剪除该片段）");
    if (actionName == keepAction())
        return QCoreApplication::translate("orvanta::CutReviewPanel", "拒绝此剪切（导出时保留该片段）");
    if (actionName == previewAction())
        return QCoreApplication::translate("orvanta::CutReviewPanel", "试听此段（空格）");
    // The toggle has its own text above; what is left, such as the focus action, gets Qt's
    // standard description.
    return QAccessibleActionInterface::localizedActionDescription(actionName);
}

void DecisionItemAccessible::doAction(const QString& actionName)
{
    const QListWidgetItem* entry = item();
    // The name check also stops actions on entries that are no decisions, since their list of
    // names is empty.
    if (!entry || !actionNames().contains(actionName))
        return;
    DecisionList* l = decisions();
    if (actionName == setFocusAction()) {
        // The row is made current first, so that the focus arrives on it and not on the previous
        // row.
        l->setCurrentRow(row());
        l->setFocus(Qt::OtherFocusReason);
    } else if (actionName == previewAction()) {
        if (l->onPreview)
            l->onPreview(row());
    } else if (l->onDecide) {
        const bool accepted = entry->checkState() == Qt::Checked;
        // The argument is true for cutting. A toggle on a checked row sends false, the cut action
        // sends true and the keep action false, whatever the verdict was. The check state is not
        // written here; that is left to the callback.
        l->onDecide(row(), actionName == toggleAction() ? !accepted : actionName == cutAction());
    }
}

// Reports the keys without handling them. The toggle and focus actions have none.
QStringList DecisionItemAccessible::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == cutAction())
        return { QStringLiteral("N") };
    if (actionName == keepAction())
        return { QStringLiteral("Y") };
    if (actionName == previewAction())
        return { QStringLiteral("Space") };
    return {};
}

} // namespace orvanta::cutui
