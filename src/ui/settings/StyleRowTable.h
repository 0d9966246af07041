#pragma once

#include "ui/kit/SettingCard.h"
#include "ui/settings/SettingsBuilders.h"

#include <QList>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

namespace orvanta {

// The card names the Style page builds its cards with.
extern const SettingCardNames kStyleCardNames;

using settingsui::makeMuted;

// A grid of labels for the Style page: a header row of column titles, then one row per entry
// with plain-text cells and an optional trailing widget in the last column. Every row carries a
// key (the entry's style reference). Cleared rows are hidden at once and deleted on later turns
// of the event loop, so a button of a cleared row may itself have started the clearing.
// GUI thread only.
class StyleRowTable : public QWidget {
public:
    StyleRowTable(const QList<QString>& columns, const QString& objectName, QWidget* parent = nullptr);

    void addRow(const QString& key, const QList<QString>& cells, QWidget* trailing = nullptr);
    void clearRows();
    int rowCount() const { return int(m_rows.size()); }
    QString key(int row) const;
    // The label text at that position; empty out of range or for a trailing widget that is not a label.
    QString text(int row, int column) const;
    int rowOf(const QString& key) const;
    // The widget at that position of the row (cells, then the trailing widget); null out of range.
    QWidget* widgetAt(int row, int column) const;

private:
    static constexpr int kDeletesPerTurn = 40;

    void deleteSome();

    struct Row {
        QString key;
        QList<QWidget*> widgets;
    };

    QList<QString> m_columns;
    QGridLayout* m_grid = nullptr;
    QList<Row> m_rows;
    QList<QWidget*> m_doomed; // hidden, out of the grid, deleted on later turns
};

} // namespace orvanta
