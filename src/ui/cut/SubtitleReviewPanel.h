#pragma once

#include "database/Recording.h"
#include "database/Subtitle.h"
#include "ui/cut/FileChooser.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace orvanta
{

class ScriptAlignDialog;
class SubtitleRowDelegate;

// The subtitle tab of a recording: its lines in a time / text table whose texts the user
// corrects and saves (only the edited text is written; the recognised one never changes), the
// line under the player highlighted, a click seeks, SRT export, (re)recognition requests, the
// script alignment dialog, and two cards: derived content out of date, and the latest alignment
// report. GUI thread only; every database call is synchronous.
class SubtitleReviewPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SubtitleReviewPanel(QWidget* parent = nullptr);

    // Loads the recording (none when the id does not exist) and discards unsaved edits; the
    // script alignment dialog of another recording closes.
    void setRecording(int recordingId);
    int recordingId() const { return m_recording.id; }
    void reload();
    void setPlaybackPosition(qint64 ms);
    void setCurrentRow(int row);
    int currentRow() const { return m_currentRow; }
    void setRecognitionAvailability(bool available, const QString& reason);
    void setDerivedContentStale(bool stale);
    bool derivedContentStale() const;
    int editedCount() const;
    void updateStats();
    void setDirty(bool dirty);
    bool isDirty() const { return m_dirty; }
    void showHint(const QString& text);
    // Whether every row has its wrapped height (rows are fitted in batches after a reload).
    bool rowsFitted() const;

    // Hooks for the SRT file chooser and, handed to each alignment dialog, the outline chooser.
    void setSrtChooser(FileChooser chooser);
    void setOutlineChooser(FileChooser chooser);

    // "00:00", "59:59", "1:00:00": whole seconds, truncated.
    static QString formatTime(qint64 ms);

signals:
    void subtitlesUpdated(int recordingId);
    void alignmentUpdated(int recordingId);
    void statsChanged(int count, int edited);
    void previewSeekRequested(qint64 ms);
    void recognizeRequested(int recordingId);
    void regenerateInsightsRequested(int recordingId);

public slots:
    // Writes the edited lines; true when none is left unsaved (a failure is shown in a box).
    bool onSaveEdits();
    // Asks where to export the subtitles, without waiting.
    void onExportSrt();
    void onOpenScriptAlign();
    void onCellClicked(int row, int column);
    void onItemChanged(QTableWidgetItem* item);

private:
    void setupUi();
    void forgetGoneRows(const QList<int>& goneIds);
    // Writes the bound recording's subtitles to `path` and says how it went.
    void exportSrtTo(const QString& path);
    void setIcons();
    void reloadSubtitles();
    void reloadAlignmentReport();
    void applyRecognitionAvailability();
    void fitRowsFrom(int first);

    database::Recording m_recording;
    QList<database::Subtitle> m_subtitles;
    bool m_populating = false;
    bool m_dirty = false;
    int m_currentRow = -1;
    bool m_recognitionAvailable = true;
    QString m_unavailableReason;
    FileChooser m_srtChooser;
    FileChooser m_outlineChooser;

    // The script alignment dialog while it is open (one at a time).
    QPointer<ScriptAlignDialog> m_alignDialog;
    SubtitleRowDelegate* m_delegate = nullptr;
    QTimer* m_resizeTimer = nullptr;
    QTimer* m_rowSizer = nullptr;
    int m_nextRowToFit = 0;
    QLabel* m_savedHint = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_alignButton = nullptr;
    QPushButton* m_recognizeButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QTableWidget* m_table = nullptr;
    QFrame* m_emptyBox = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QPushButton* m_fillButton = nullptr;
    QLabel* m_fillHint = nullptr;
    QFrame* m_staleCard = nullptr;
    QFrame* m_alignCard = nullptr;
    QLabel* m_alignIcon = nullptr;
    QLabel* m_alignText = nullptr;
};

} // namespace orvanta
