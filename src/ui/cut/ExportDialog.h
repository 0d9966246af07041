#pragma once

#include <QPoint>

#include <optional>

#include "cut/CutExportService.h"
#include "cut/ExportSource.h"
#include "cut/ExportTypes.h"
#include "cut/FfmpegCapabilities.h"
#include "cut/MediaProbe.h"
#include "ui/cut/FileChooser.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QWidget;

namespace orvanta
{

class ExportBackend;
class SegmentedPicker;

// Exports the kept segments of one recording into a new video file through an ExportBackend,
// never touching the source: a form (cut precision, subtitles, separate .srt, format, output
// file), a progress page while the export runs and a result page. The four choices are
// remembered in the "export" group of config.ini; values out of range read as the defaults, and a
// choice the dialog falls back from by itself is never written. Closing the dialog (Escape, the
// window's close button) cancels a running export without waiting for it. GUI thread only.
class ExportDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Page { Form = 0, Progress = 1, Result = 2 };

    // A null backend makes the dialog create a CutExportBackend; either way the dialog owns it.
    // Both probes start at once.
    ExportDialog(
        const services::cutexport::RecordingExportSource& source, QWidget* parent, ExportBackend* backend = nullptr);
    ~ExportDialog() override;

    // Builds the dialog for a recording on the main window, the top-level window of `from`, so
    // that nothing but the user's own close ends a running export (a page that rebuilds its
    // widgets takes no dialog with it). Shown with open() and deleted on close. Null, after a
    // warning box, when the recording's cut decisions and subtitles cannot be read.
    static ExportDialog* openFor(int recordingId, const QString& videoPath, QWidget* from);

    Page page() const { return m_page; }
    int precision() const;
    int subtitleEmbed() const;
    int format() const;
    bool sidecarSrt() const;

    void setRevealHandler(std::function<void(const QString&)> handler);
    // Asks for the output file without waiting; the default is QFileDialog's save dialog, modal to
    // this dialog alone and without its own overwrite question (Start asks).
    void setOutputChooser(FileChooser chooser);
    void setOutputPath(const QString& path);
    void setFormEnabled(bool enabled);

    // The question before existing files are replaced ("覆盖" or Cancel, Cancel the default).
    static QMessageBox* makeOverwriteQuestion(const QList<QString>& paths, QWidget* parent);

    static QString defaultOutputPath(const QString& videoPath, services::cutexport::OutputFormat format);
    // "5.5 MB", "100 MB", "3.0 GB" in the default locale.
    static QString fmtSize(qint64 bytes);
    // "00:02", "59:59", "1:00:00": whole seconds, cut down, as on every clock of the library.
    static QString fmtDuration(qint64 ms);

    QList<services::cut::KeepSegment> effectiveKeepSegments() const;
    services::cutexport::ExportRequest currentRequest() const;

public slots:
    void reject() override;
    // Closing, whichever way, withdraws a standing overwrite question unanswered.
    void done(int result) override;

protected:
    // A layout request (a text, a hint shown or hidden) fits the height again.
    bool event(QEvent* event) override;

private:
    void setupUi();
    QWidget* buildHeader();
    QWidget* buildFormPage();
    QWidget* buildProgressPage();
    QWidget* buildResultPage();
    void showPage(Page page);
    // Gives the dialog the height its content needs at the fixed width, once the changes made
    // until the event loop runs again are laid out: hints shown, hidden or wrapped anew.
    void fitHeight();
    // Centred over the window that asked, within its screen; again after each fit of the height
    // while the user has not moved it.
    void centreOverAsker();
    void refreshForm();
    void restoreChoices();
    void applyTheme();
    void applyResultIcon();
    void restyle(QWidget* widget);

    void onPrecisionPicked(int value);
    void onSubtitlePicked(int value);
    void onSidecarToggled(bool checked);
    void onFormatPicked(int value);
    void onChooseOutput();
    void onCapabilitiesReady(const services::cutexport::FfmpegCapabilities& capabilities);
    void onSourceProbed(const services::cutexport::SourceInfo& info);

    void onStartClicked();
    // Asks, without waiting, before `existing` (some of the request's `targets`) are replaced; a
    // yes starts the export only while the request writes the same targets, replaces none but
    // those named and no run goes on.
    void askOverwrite(const QList<QString>& targets, const QList<QString>& existing);
    void withdrawOverwriteQuestion();
    void startExport();
    void onProgress(const services::cutexport::ExportProgress& progress);
    void onFinished(const services::cutexport::ExportResult& result);
    void onFailed(const QString& message);
    void onCancelled();
    void onCancelClicked();
    void onRevealClicked();
    void onBackClicked();

    services::cutexport::RecordingExportSource source;
    QPointer<ExportBackend> backend;
    std::function<void(const QString&)> revealHandler;
    FileChooser outputChooser;
    services::cutexport::FfmpegCapabilities capabilities;
    services::cutexport::SourceInfo sourceInfo;
    bool sourceProbed = false;
    QString outputPath;
    QString resultPath;
    bool updating = false;
    bool running = false;
    bool resultOk = false;
    Page m_page = Page::Form;
    bool fitPending = false;
    std::optional<QPoint> centredAt; // where centreOverAsker last put it
    // The overwrite question while it stands (one at a time).
    QPointer<QMessageBox> overwriteQuestion;

    QWidget* header = nullptr;
    QLabel* badge = nullptr;
    QWidget* formPage = nullptr;
    QWidget* progressPage = nullptr;
    QWidget* resultPage = nullptr;
    QLabel* notice = nullptr;
    QWidget* optionsBox = nullptr;
    SegmentedPicker* precisionPicker = nullptr;
    QLabel* precisionHint = nullptr;
    SegmentedPicker* subtitlePicker = nullptr;
    QCheckBox* sidecarCheck = nullptr;
    QLabel* subtitleHint = nullptr;
    SegmentedPicker* formatPicker = nullptr;
    QLabel* formatHint = nullptr;
    QLabel* folderIcon = nullptr;
    QLabel* outputPathLabel = nullptr;
    QPushButton* chooseButton = nullptr;
    QLabel* estimateLabel = nullptr;
    QLabel* validationLabel = nullptr;
    QPushButton* startButton = nullptr;
    QLabel* stageLabel = nullptr;
    QLabel* stageDetailLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* percentLabel = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* resultIcon = nullptr;
    QLabel* resultTitle = nullptr;
    QLabel* resultDetail = nullptr;
    QLabel* warningsLabel = nullptr;
    QLabel* errorLabel = nullptr;
    QPushButton* revealButton = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* doneButton = nullptr;
};

} // namespace orvanta
