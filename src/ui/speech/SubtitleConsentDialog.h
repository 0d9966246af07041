#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace orvanta
{

// What a batch of after-recording recognition will upload and cost, as the consent dialog
// shows it. The live variant keeps the defaults.
struct BatchConsentInfo {
    int recordingCount = 0;
    qint64 totalDurationMs = 0;
    double estimatedCostYuan = 0.0;
    double ratePerHourYuan = 0.0;
    int skippedCount = 0;
    QString skippedSummary;
    bool regionVerified = true;
    bool replacesExisting = false;
    bool realtimeFallback = true;
    double maxCostYuan = 0.0;
    double realtimeRatePerHourYuan = 0.0;
    qint64 realtimeDurationMs = 0;
    bool dashScopeEngine = false;
    QString engineDisplayName; // empty shows "阿里云百炼"
};

// The recording whose existing subtitles a new recognition would replace.
struct SubtitleReplaceInfo {
    QString title;
    int existingCount = 0;
    int editedCount = 0;
    bool hasDerivedContent = false; // chapters or a summary made from the current subtitles
};

// The question before any audio goes to cloud recognition: what is uploaded, where, what it
// costs and what cancelling means. Accepted means consent; the cancel button is the default,
// so Enter declines. The live variant asks before a recording with cloud live subtitles; the
// batch variant before after-recording recognition, and for the DashScope engine offers a
// reference document whose text goes along. Stores nothing itself. GUI thread, modal.
class SubtitleConsentDialog : public QDialog
{
    Q_DECLARE_TR_FUNCTIONS(SubtitleConsentDialog)

public:
    enum Mode { Live = 0, Batch = 1 };

    explicit SubtitleConsentDialog(QWidget* parent = nullptr, const QString& regionId = QString());
    SubtitleConsentDialog(QWidget* parent, const QString& regionId, const BatchConsentInfo& info);
    ~SubtitleConsentDialog() override;

    // The live variant's "do not ask before every recording" box is ticked.
    bool dontAskAgain() const;
    // The chosen reference document's trimmed text; empty when none is chosen.
    QString referenceText() const { return m_referenceText; }

    // "%1 秒", "%1 分 %2 秒" or "%1 小时 %2 分" for a duration in ms, rounded to whole seconds.
    static QString formatDurationText(qint64 ms);

    // Reads the document into the reference row on the thread pool (any path the user picks:
    // the GUI thread never waits on it), the accept button disabled meanwhile; a refusal is shown
    // in the row and the earlier choice stays. `done` (when given) learns whether it was taken,
    // on the GUI thread, unless a later choice came first or the dialog has gone. Public so that
    // callers and tests can choose without the file dialog.
    void setReferenceFile(const QString& path, std::function<void(bool accepted)> done = {});

private:
    void setupUi(const QString& regionName);
    void addBatchStats(QVBoxLayout* layout, const QString& regionName);
    void addReferenceRow(QVBoxLayout* layout);
    void refreshReferenceRow(const QString& error);
    void clearReference();
    void chooseReferenceFile();
    QString styleSheetText() const;

    Mode m_mode;
    BatchConsentInfo m_info;
    QCheckBox* m_dontAskAgain = nullptr;
    QString m_referencePath;
    QString m_referenceText;
    QLabel* m_referenceFileLabel = nullptr;
    QPushButton* m_referenceClearButton = nullptr;
    QPushButton* m_acceptButton = nullptr;
    int m_referenceReads = 0; // the choices made so far: only the last one's read counts
};

// The warning box asked before new recognition replaces a recording's subtitles ("替换" /
// "取消", cancel being default and escape). Not shown; the caller owns it, runs exec() and
// reads isReplaceConfirmed.
QMessageBox* createSubtitleReplaceConfirmBox(const SubtitleReplaceInfo& info, QWidget* parent);

// True only when `box` is not null and its clicked button is "subtitleReplaceConfirmButton".
bool isReplaceConfirmed(const QMessageBox* box);

} // namespace orvanta
