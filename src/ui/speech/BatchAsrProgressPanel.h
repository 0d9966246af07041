#pragma once

#include "speech/BatchAsrTypes.h"

#include <QDialog>
#include <QHash>
#include <QList>

#include <functional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace orvanta
{

class BatchAsrRowColumn;

// The window that follows one batch of subtitle recognition: a header with the counts and the
// overall bar, one row per recording (title, stage pill, message, "重试" and "去重新生成"
// where they apply) and a footer with "取消全部" and "关闭". A pure view: it knows no service;
// it is fed by startBatch/updateItem/setFinished and answers with its three signals. Closing
// while a batch runs asks first. An update touches only its own row and the header, whatever
// the size of the batch. Non-modal; GUI thread only.
class BatchAsrProgressPanel : public QDialog
{
    Q_OBJECT

public:
    struct Entry {
        int recordingId = 0;
        QString title;
    };

    explicit BatchAsrProgressPanel(QWidget* parent = nullptr);
    ~BatchAsrProgressPanel() override;

    // Discards every row and shows a new batch; a repeated id keeps its first row.
    void startBatch(const QList<Entry>& entries, bool replaceExisting);
    // A status for a recording without a row is ignored.
    void updateItem(const services::asr::BatchAsrItemStatus& status);
    // Takes the final statuses that have rows and ends the running state.
    void setFinished(const services::asr::BatchAsrSummary& summary);
    // Whether closing may go ahead now: at once when idle, else after the close question
    // (agreeing emits cancelAllRequested).
    bool confirmClose();

    // Progress of one recording, 0..1: extraction is the first tenth, recognition up to 0.95.
    static double itemFraction(const services::asr::BatchAsrItemStatus& status);
    double overallFraction() const;
    static QString stageText(const services::asr::BatchAsrItemStatus& status);

    // The close question; the constructor installs a message box. Empty counts as "no".
    void setCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }

signals:
    void cancelAllRequested();
    void retryRequested(int recordingId);
    void regenerateRequested(int recordingId);

public slots:
    void reject() override;

private:
    struct Row {
        services::asr::BatchAsrItemStatus status;
        QFrame* frame = nullptr;
        QLabel* titleLabel = nullptr;
        QLabel* stageLabel = nullptr;
        QLabel* messageLabel = nullptr;
        QPushButton* retryButton = nullptr;
        QPushButton* regenerateButton = nullptr;
        // What the row shows now, so that an update touches only what changes: the pill's tone,
        // whether the message reads as a failure, whether "重试" may be pressed, and which parts
        // are shown (or will be, with the column's next pass).
        int pillTone = -1;
        int messageDanger = -1;
        int retryEnabled = -1;
        bool messageShown = false;
        bool retryShown = false;
        bool regenerateShown = false;
    };

    // What the rows add up to, kept as they change so that the header costs the same for any
    // batch size. Progress is counted in fixed units, so that it adds up exactly.
    struct Tally {
        int done = 0;
        int failed = 0;
        int skipped = 0;
        int cancelled = 0;
        int running = 0;
        qint64 progressUnits = 0;
    };

    void setupUi();
    void addRow(const Entry& entry);
    void refreshRow(Row& row);
    // Shows or hides a part of the row through the column; true when that changes anything.
    bool showPart(Row& row, QWidget* part, bool shown, bool& current);
    void refreshSummary();
    // Adds (`sign` 1) or takes away (-1) one status from the tally.
    void count(const services::asr::BatchAsrItemStatus& status, int sign);
    // Replaces a row's status, keeping the tally.
    void setStatus(Row& row, const services::asr::BatchAsrItemStatus& status);
    void clearRows();
    void cancelAll();

    bool m_running = false;
    QList<int> m_order;
    QHash<int, Row> m_rows;
    Tally m_tally;
    std::function<bool()> m_closeGuard;
    QLabel* m_title = nullptr;
    QLabel* m_summary = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    QScrollArea* m_scroll = nullptr;
    BatchAsrRowColumn* m_rowsWidget = nullptr;
    QLabel* m_footerHint = nullptr;
    QPushButton* m_cancelAll = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace orvanta
