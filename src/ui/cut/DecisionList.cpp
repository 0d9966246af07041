#include "ui/cut/DecisionList.h"

#include <QCoreApplication>
#include <QTimer>

namespace orvanta::cutui
{

namespace
{

QAccessibleInterface* decisionListFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QListWidget"))
        return nullptr;
    if (auto* list = dynamic_cast<DecisionList*>(object))
        return new DecisionListAccessible(list);
    return nullptr;
}

} // namespace

DecisionList::DecisionList(QWidget* parent)
    : QListWidget(parent)
{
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
    QTimer::singleShot(0, this, [this] { rowsPlaced(); });
}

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
    : QAccessibleWidget(list, QAccessible::List)
{
}

DecisionListAccessible::~DecisionListAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_children)) {
        if (id)
            QAccessible::deleteAccessibleInterface(id);
    }
}

DecisionList* DecisionListAccessible::list() const
{
    return static_cast<DecisionList*>(widget());
}

int DecisionListAccessible::childCount() const
{
    return list() ? list()->count() : 0;
}

QAccessibleInterface* DecisionListAccessible::child(int index) const
{
    DecisionList* l = list();
    if (!l || index < 0 || index >= l->count())
        return nullptr;
    if (m_children.size() < index + 1)
        m_children.resize(index + 1);
    if (!m_children[index])
        m_children[index] = QAccessible::registerAccessibleInterface(new DecisionItemAccessible(l, index));
    return QAccessible::accessibleInterface(m_children[index]);
}

int DecisionListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (int i = 0; i < m_children.size(); ++i) {
        if (m_children[i] && QAccessible::accessibleInterface(m_children[i]) == child)
            return i;
    }
    return -1;
}

QAccessibleInterface* DecisionListAccessible::childAt(int x, int y) const
{
    DecisionList* l = list();
    if (!l)
        return nullptr;
    const QModelIndex index = l->indexAt(l->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

DecisionItemAccessible::DecisionItemAccessible(DecisionList* list, int row)
    : m_list(list)
    , m_row(row)
{
}

QListWidgetItem* DecisionItemAccessible::item() const
{
    return m_list ? m_list->item(m_row) : nullptr;
}

bool DecisionItemAccessible::isValid() const
{
    return m_list && m_row < m_list->count();
}

QObject* DecisionItemAccessible::object() const
{
    return nullptr;
}

QWindow* DecisionItemAccessible::window() const
{
    return m_list ? m_list->window()->windowHandle() : nullptr;
}

QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> DecisionItemAccessible::relations(
    QAccessible::Relation) const
{
    return {};
}

QAccessibleInterface* DecisionItemAccessible::focusChild() const
{
    return nullptr;
}

QAccessibleInterface* DecisionItemAccessible::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* DecisionItemAccessible::parent() const
{
    return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
}

QAccessibleInterface* DecisionItemAccessible::child(int) const
{
    return nullptr;
}

int DecisionItemAccessible::childCount() const
{
    return 0;
}

int DecisionItemAccessible::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

// The row's text (span, length, type, confidence) and the verdict in words; the tooltip's
// lines as the description.
QString DecisionItemAccessible::text(QAccessible::Text t) const
{
    const QListWidgetItem* row = item();
    if (!row)
        return {};
    const bool decision = row->flags() != Qt::NoItemFlags;
    if (t == QAccessible::Name) {
        if (!decision)
            return row->text();
        return QCoreApplication::translate("orvanta::CutReviewPanel", "%1 · %2")
            .arg(row->text().simplified(),
                row->checkState() == Qt::Checked ? QCoreApplication::translate("orvanta::CutReviewPanel", "剪掉")
                                                 : QCoreApplication::translate("orvanta::CutReviewPanel", "保留"));
    }
    if (t == QAccessible::Description)
        return row->toolTip();
    return {};
}

void DecisionItemAccessible::setText(QAccessible::Text, const QString&) { }

QRect DecisionItemAccessible::rect() const
{
    const QListWidgetItem* row = item();
    if (!row)
        return {};
    const QRect visual = m_list->visualItemRect(row);
    return QRect(m_list->viewport()->mapToGlobal(visual.topLeft()), visual.size());
}

QAccessible::Role DecisionItemAccessible::role() const
{
    return QAccessible::ListItem;
}

QAccessible::State DecisionItemAccessible::state() const
{
    QAccessible::State s;
    const QListWidgetItem* row = item();
    if (!row)
        return s;
    s.invisible = !m_list->isVisible() || row->isHidden();
    if (row->flags() == Qt::NoItemFlags) {
        s.disabled = true;
        return s;
    }
    s.focusable = true;
    s.selectable = true;
    s.checkable = true;
    s.checked = row->checkState() == Qt::Checked;
    const bool current = m_list->currentRow() == m_row;
    s.selected = current;
    s.focused = current && m_list->hasFocus();
    return s;
}

void* DecisionItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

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
    const QListWidgetItem* row = item();
    if (!row || row->flags() == Qt::NoItemFlags)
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
    return QAccessibleActionInterface::localizedActionDescription(actionName);
}

void DecisionItemAccessible::doAction(const QString& actionName)
{
    const QListWidgetItem* row = item();
    if (!row || !actionNames().contains(actionName))
        return;
    if (actionName == setFocusAction()) {
        m_list->setCurrentRow(m_row);
        m_list->setFocus(Qt::OtherFocusReason);
    } else if (actionName == previewAction()) {
        if (m_list->onPreview)
            m_list->onPreview(m_row);
    } else if (m_list->onDecide) {
        const bool accepted = row->checkState() == Qt::Checked;
        m_list->onDecide(m_row, actionName == toggleAction() ? !accepted : actionName == cutAction());
    }
}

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
