#pragma once

#include "ui/settings/McpSettingsBackend.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace orvanta {

class PillToggle;
class SegmentedPicker;
class SettingRow;

// The MCP control panel of the settings window: the server's status, the master switch and the
// emergency latch, the capability switches, the connected clients, the audit log, one-click
// client setup and ready-to-paste snippets. Reads and changes everything through the backend,
// which may be null or go away. Refreshes triggered by the backend are gathered: at most one
// every 100 ms while changes keep coming, and always one after the last; while the page is
// hidden only its navigation subtitle follows them, and the rest is read again when it is shown.
// A refresh changes only what changed: the audit rows come from the backend's reading off the
// GUI thread, only those after the newest row read so far, and go on top of the table; the
// client rows are rebuilt only when the set of clients changes, else their texts are updated.
// GUI thread only.
class McpSettingsPage : public QWidget {
    Q_OBJECT
public:
    enum class SnippetTab { ClaudeCode = 0, Codex = 1, Json = 2 };

    struct SetupRow {
        QString key;
        QString displayName;
        SettingRow* row = nullptr;
        QLabel* chip = nullptr;
        QPushButton* installButton = nullptr;
        QPushButton* removeButton = nullptr;
        bool needsUpdate = false;
    };

    McpSettingsPage(McpSettingsBackend* backend, QWidget* parent);

    void setBackend(McpSettingsBackend* backend);
    void refresh();
    QString navSubtitle() const;

    // Reads the client-setup rows again; they show when the setup worker answers.
    void refreshSetupStatus();
    // One-click setup of `key` on the setup worker; the result line and the rows follow.
    void runSetup(const QString& key, bool remove);
    QString setupStatusText(const QString& key) const;
    bool setupNeedsUpdate(const QString& key) const;
    QString setupResultText() const;
    // How long the setup result line stays: 8 s after a success, 15 s after a failure. Tests
    // that wait for it to go shorten it.
    void setSetupResultLinger(int successMs, int failureMs);
    QString currentSnippet() const;
    void setSnippetTab(SnippetTab tab);

    std::function<void(const QString&)> copyHook;
    std::function<bool(const QString& clientName, bool withGuidance)> confirmRemoveHook;

signals:
    void subtitleChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildUi();
    void buildStatusCard(QVBoxLayout* layout);
    void buildCapsCard(QVBoxLayout* layout);
    void buildClientsCard(QVBoxLayout* layout);
    void buildAuditCard(QVBoxLayout* layout);
    void buildSetupCard(QVBoxLayout* layout);
    void buildConfigCard(QVBoxLayout* layout);
    void refreshStatus(const QList<McpClientRow>& clients);
    void refreshCaps();
    void refreshClients(const QList<McpClientRow>& rows);
    void rebuildClientRows(const QList<McpClientRow>& rows);
    QString clientMetaText(const McpClientRow& row, QLabel* label) const;
    // Asks the backend for the audit rows after the newest one read; one reading at a time.
    void readAudit();
    void showAudit(const QDate& day, const McpAuditUpdate& update);
    void showTodayCounts();
    void prependAuditRows(const QList<McpAuditRow>& rows);
    // The table anew: the rows read, through the filters.
    void fillAuditTable();
    QList<const McpAuditRow*> shownAuditRows() const;
    bool auditRowShown(const McpAuditRow& row) const;
    void setAuditItems(int tableRow, const McpAuditRow& row);
    void colourAuditItems(int tableRow, bool ok);
    void fitAuditColumns();
    void showAuditState();
    void refreshSnippet();
    void showSetupTargets(const QList<McpSetupTargetRow>& targets);
    void showSetupOutcome(const QString& name, bool remove, const McpSetupResult& result);
    void showSetupResult(const QString& text, bool ok);
    void copySnippet();
    void onBackendChanged();
    void refreshFromBackend();
    void updateSubtitle();
    SetupRow* setupRow(const QString& key);
    const SetupRow* setupRow(const QString& key) const;
    McpSettingsBackend* live() const { return m_backend.data(); }

    QPointer<McpSettingsBackend> m_backend;
    bool m_updating = false;
    static constexpr qint64 kRefreshGapMs = 100;
    QTimer* m_refreshTimer = nullptr;
    QElapsedTimer m_lastRefresh;
    bool m_stale = false;
    QString m_clientsSignature;
    QString m_themeInk; // the ink of the theme the audit items were coloured in
    QString m_onlineKey;
    QString m_setupCheckedKey;
    int m_setupReadSerial = 0;      // the latest read of the setup rows
    QSet<QString> m_setupRunning;   // targets whose one-click setup is under way
    QString m_subtitle;

    // Status.
    QLabel* m_statusIcon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_meta = nullptr;
    QLabel* m_todayCalls = nullptr;
    QLabel* m_todayDenied = nullptr;
    PillToggle* m_master = nullptr;
    QLabel* m_unavailable = nullptr;
    QLabel* m_emergency = nullptr;
    QPushButton* m_resume = nullptr;
    // Capabilities: record, tts, compose, delete, client config.
    QLabel* m_capsBadge = nullptr;
    QList<PillToggle*> m_caps;
    // Clients.
    QLabel* m_clientsBadge = nullptr;
    QLabel* m_clientsEmpty = nullptr;
    QVBoxLayout* m_clientRows = nullptr;
    QHash<quint64, QLabel*> m_clientMetas; // the meta label of each shown row, by connection id
    // Audit.
    QLineEdit* m_auditFilter = nullptr;
    QComboBox* m_resultFilter = nullptr;
    QTableWidget* m_auditTable = nullptr;
    QLabel* m_auditEmpty = nullptr;
    static constexpr int kAuditRows = 200;
    QList<McpAuditRow> m_auditRows; // the newest rows read, newest first, at most kAuditRows
    qint64 m_auditLastId = 0; // the newest row read; the next reading asks for the rows after it
    int m_auditSerial = 0; // readings of an earlier backend are dropped
    bool m_auditReading = false;
    bool m_auditAgain = false; // the backend changed while a reading was under way
    QDate m_countedDay; // the day the today counts are of
    McpTodayCounts m_today;
    // Per table row, the widths its cells ask for in the columns sized to their contents (0, 1,
    // 2 and 4): new rows are measured once, never the whole table again.
    QList<std::array<int, 4>> m_auditWidths;
    // Setup.
    QList<SetupRow> m_setupRows;
    QLabel* m_setupBadge = nullptr;
    QLabel* m_setupResult = nullptr;
    QLabel* m_setupUnavailable = nullptr;
    QTimer* m_setupResultTimer = nullptr;
    int m_setupSuccessLingerMs = 8000;
    int m_setupFailureLingerMs = 15000;
    // Snippets.
    SnippetTab m_snippetTab = SnippetTab::ClaudeCode;
    SegmentedPicker* m_snippetTabs = nullptr;
    QLabel* m_copyHint = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPlainTextEdit* m_snippetText = nullptr;
    QLabel* m_sidecarLabel = nullptr;
};

} // namespace orvanta
