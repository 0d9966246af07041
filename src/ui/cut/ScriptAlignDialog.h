#pragma once

#include "ui/cut/FileChooser.h"

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace orvanta
{

namespace services::align
{
class ScriptAlignService;
}
namespace fs
{
struct UserFileRead;
}

// Checks one recording's subtitles against a script outline through its own alignment service:
// the user picks the outline file (its path is stored with the recording), starts the alignment
// and reads the stored findings with a count of each kind. Opened window-modal by its host (never
// waited in), which connects alignDecided to refresh after an alignment. GUI thread only.
class ScriptAlignDialog : public QDialog
{
    Q_OBJECT
public:
    ScriptAlignDialog(int recordingId, const QString& title, QWidget* parent);

    // Asks for the outline file without waiting; the default is QFileDialog's open dialog, modal
    // to this dialog alone.
    void setOutlineChooser(FileChooser chooser);

signals:
    // After each finished alignment of the recording, once the list shows the new findings.
    void alignDecided(int recordingId);

private slots:
    void onChooseOutline();
    void onStartAlign();

private:
    void setupUi();
    void setBusy(bool busy, const QString& text);
    void updateAlignEnabled();
    // The outline file the user chose (empty: cancelled), read off the GUI thread.
    void onOutlineChosen(const QString& path);
    // The chosen outline file as read: stored and shown, or refused with a message.
    void onOutlineRead(const QString& path, const fs::UserFileRead& read);
    void loadFindings();
    void updateMetricLabels(int total, int missing, int wrong, int disorder);
    void setStatusColour(const QString& colour);

    int recordingId;
    QString recordingTitle;
    QString outlineText;
    bool hasOutline = false;
    services::align::ScriptAlignService* service;
    FileChooser outlineChooser;
    QLabel* outlineLabel = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* startButton = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* totalMetric = nullptr;
    QLabel* missingMetric = nullptr;
    QLabel* wrongMetric = nullptr;
    QLabel* disorderMetric = nullptr;
    QListWidget* findingsList = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

} // namespace orvanta
