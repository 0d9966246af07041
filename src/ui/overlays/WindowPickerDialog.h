#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

class QDialogButtonBox;
class QListWidget;
class QPushButton;

namespace orvanta {

// The modal dialog in which the user chooses the top-level window to record: the recordable
// windows the platform reports, each with its icon (or the "app-window" glyph) and title, never
// the parent's own top-level window. After exec() returns Accepted, selectedHandle() and
// selectedTitle() name the choice; any other result, or a handle of 0, is a cancelled choice.
// The list is taken once, at construction. GUI thread only.
class WindowPickerDialog : public QDialog {
    Q_OBJECT
public:
    struct WindowEntry {
        quint64 handle = 0;
        QString title;
        QIcon icon; // null when the window has none
    };

    explicit WindowPickerDialog(QWidget* parent = nullptr);

    // Fills the entries and the list from the platform.
    void populate();
    // Shows `entries` as they are, in place of the platform's list (the page pictures).
    void setEntries(const QList<WindowEntry>& entries);

    quint64 selectedHandle() const { return m_selectedHandle; }
    QString selectedTitle() const { return m_selectedTitle; }
    const QList<WindowEntry>& entries() const { return m_entries; }

private:
    void fillList();
    void showEmpty(const QString& itemText, const QString& listTip, const QString& startTip);
    void onCurrentRowChanged();
    // The selected row, -1 without one.
    int chosenRow() const;
    void onAccepted();

    QListWidget* m_list = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_start = nullptr;
    QList<WindowEntry> m_entries;
    quint64 m_selectedHandle = 0;
    QString m_selectedTitle;
};

} // namespace orvanta
