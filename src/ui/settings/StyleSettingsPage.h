#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace orvanta {

class McpSettingsBackend;
class PillToggle;
class StyleRowTable;

// The Style page of the settings window: which style new tutorials get and why, the
// instructors, the styles (filtered by instructor) with their marks and actions, the trash, the
// switch that lets AI clients manage styles, and an example instruction to copy. The page holds
// no copy of the store: every refresh and every action opens the store over the styles root
// anew on the pool (profiles may be big) and rebuilds the lists from what it answers; the
// actions write one after another under the root. Names from profiles are shown as plain text.
// GUI thread only.
class StyleSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit StyleSettingsPage(QWidget* parent = nullptr);

    void setStylesRoot(const QString& root);
    QString stylesRoot() const { return m_stylesRoot; }
    void setBackend(McpSettingsBackend* backend);
    // Re-reads the store on the pool; when it answers, the summary, instructors and filter at
    // once, the style and trash rows a few per turn of the event loop (rowsBuilt() when the last
    // is in). Only the answer of the latest refresh is shown.
    void refresh();
    bool rowsPending() const;
    void refreshCapability();
    QString navSubtitle() const;
    // A style's read-only text from the store at `root`; reads the profile, so pool only.
    static QString viewText(const QString& root, const QString& ref);

    // The actions write on the pool and tell their result in the note (noteShown() then); false
    // when there is no store to act on.
    bool setDefault(const QString& ref);
    bool clearGlobalDefault();
    bool trash(const QString& ref);
    bool restore(const QString& trashId);

    void showNote(const QString& text, bool error);
    QString noteText() const;

    static QString exampleCommand();
    // "—" for an empty text; a valid ISO time as local "yyyy-MM-dd HH:mm"; anything else unchanged.
    static QString shortTime(const QString& iso);

    // Shows a style's read-only text; by default a non-modal dialog.
    std::function<void(const QString& title, const QString& text)> viewHook;
    // Puts a text where the user can paste it; by default the clipboard.
    std::function<void(const QString& text)> copyHook;

signals:
    void subtitleChanged();
    void rowsBuilt();
    void noteShown();

protected:
    void showEvent(class QShowEvent* event) override;

private:
    struct PendingRow {
        StyleRowTable* table = nullptr;
        QString key;
        QList<QString> cells;
        std::function<QWidget*()> trailing;
    };
    static constexpr int kRowsPerTurn = 4;

    struct Snapshot;
    struct ActionResult {
        bool ok = false;
        QString note;
    };

    void buildUi();
    void showSnapshot(const Snapshot& snapshot);
    void runAction(std::function<ActionResult(const QString& root)> work);
    void showView(const QString& ref, const QString& name);
    void addPendingRows(int generation);
    void copyExample();
    void onToggled(bool on);

    QString m_stylesRoot;
    QPointer<McpSettingsBackend> m_backend;
    bool m_syncing = false;
    int m_generation = 0;
    int m_readGeneration = 0;
    bool m_reading = false;
    QString m_navSubtitle;
    QList<PendingRow> m_pendingRows;
    QLabel* m_copyHint = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLabel* m_unavailableNote = nullptr;
    PillToggle* m_allowToggle = nullptr;
    QLabel* m_noteLabel = nullptr;
    QTableWidget* m_instructorTable = nullptr;
    QComboBox* m_filter = nullptr;
    StyleRowTable* m_styleTable = nullptr;
    QLabel* m_styleEmpty = nullptr;
    StyleRowTable* m_trashTable = nullptr;
    QLabel* m_trashEmpty = nullptr;
};

} // namespace orvanta
