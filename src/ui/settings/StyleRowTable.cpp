/*
 * Lays out keyed rows under a fixed header in one grid, and looks them up by row, column or key.
 * Adding a row puts its widgets in the grid and records them with the key; lookups read that
 * record, not the layout. Clearing empties the record at once but moves the widgets to a waiting
 * list, which timer turns then delete in parts.
 */
#include "ui/settings/StyleRowTable.h"

#include "ui/kit/UiStyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

namespace orvanta
{

const SettingCardNames kStyleCardNames = settingsui::cardNames();

StyleRowTable::StyleRowTable(const QList<QString>& columns, const QString& objectName, QWidget* parent)
    : QWidget(parent)
    , m_columns(columns)
{
    setObjectName(objectName);
    markCardTransparent(this);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(8);
    for (int column = 0; column < m_columns.size(); ++column) {
        QLabel* header = makeMuted(m_columns.at(column), this);
        header->setObjectName(QStringLiteral("styleRowTableHeader"));
        m_grid->addWidget(header, 0, column);
        // The first column takes the spare width; the others get no stretch.
        m_grid->setColumnStretch(column, column == 0 ? 1 : 0);
    }
}

void StyleRowTable::addRow(const QString& key, const QList<QString>& cells, QWidget* trailing)
{
    // Grid row 0 holds the header, so entry 0 goes to grid row 1. After a clear the numbering
    // starts there again.
    const int gridRow = int(m_rows.size()) + 1;
    Row row { key, {} };
    // Cells beyond the columns are dropped; missing ones leave gaps.
    for (int j = 0; j < cells.size() && j < m_columns.size(); ++j) {
        auto* label = new QLabel(cells.at(j), this);
        label->setTextFormat(Qt::PlainText);
        // A narrow window wraps the cells rather than widening the page past the window.
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("styleRowTableCell"));
        label->setProperty("styleRef", key);
        if (j == 0)
            label->setToolTip(key); // a style reference: ids the store checked, no markup
        UiStyle::bindStyleSheet(label,
            [] { return QStringLiteral("QLabel { color:%1; font-size:%2px; }").arg(UiStyle::palette().ink).arg(13); });
        m_grid->addWidget(label, gridRow, j);
        row.widgets.append(label);
    }
    if (trailing) {
        // Changing the parent hides a widget, hence the show() below.
        trailing->setParent(this);
        // Placed in the last grid column but recorded right after the cells: with four columns and
        // two cells it sits in grid column 3, yet widgetAt() finds it at 2.
        m_grid->addWidget(trailing, gridRow, int(m_columns.size()) - 1, Qt::AlignLeft | Qt::AlignVCenter);
        trailing->show();
        row.widgets.append(trailing);
    }
    m_rows.append(row);
}

void StyleRowTable::clearRows()
{
    // Read before the loop fills the list: widgets still waiting mean a timer is already pending,
    // which will take the new ones too.
    const bool scheduled = !m_doomed.isEmpty();
    for (const Row& row : std::as_const(m_rows)) {
        for (QWidget* widget : row.widgets) {
            m_grid->removeWidget(widget);
            widget->hide();
            m_doomed.append(widget);
        }
    }
    m_rows.clear();
    if (!scheduled && !m_doomed.isEmpty())
        QTimer::singleShot(0, this, [this] { deleteSome(); });
}

// With 100 widgets waiting, three turns delete 40, 40 and 20.
void StyleRowTable::deleteSome()
{
    // Never in the turn that cleared them (a button of a cleared row may be what asked), and a
    // long list a part per turn, so the window keeps answering.
    for (int n = 0; n < kDeletesPerTurn && !m_doomed.isEmpty(); ++n)
        delete m_doomed.takeFirst();
    if (!m_doomed.isEmpty())
        QTimer::singleShot(0, this, [this] { deleteSome(); });
}

QString StyleRowTable::key(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).key : QString();
}

QWidget* StyleRowTable::widgetAt(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows.at(row).widgets.size())
        return nullptr;
    return m_rows.at(row).widgets.at(column);
}

QString StyleRowTable::text(int row, int column) const
{
    const auto* label = qobject_cast<const QLabel*>(widgetAt(row, column));
    return label ? label->text() : QString();
}

// With duplicate keys the first row wins; -1 when none matches.
int StyleRowTable::rowOf(const QString& key) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).key == key)
            return i;
    }
    return -1;
}

} // namespace orvanta
