#pragma once

#include "update/UpdateService.h"

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvanta
{

class SettingCard;
class SettingRow;

// Fills and drives the About page's update card: the running version with a status line and two
// buttons, a progress bar with sizes, speed and time left while a download runs or is paused, and
// the offered version's notes. Keeps a short notice of the last result (nothing newer, a failed
// check or download, a cancel, a skipped version). The card's child; GUI thread only.
class UpdateCardController : public QObject
{
public:
    // `service` null: the process-wide UpdateService::instance().
    explicit UpdateCardController(SettingCard* card, UpdateService* service = nullptr);

    void refresh();
    void refreshStats();
    QString lastCheckText() const;

    // The statistics items of a download: "r / t", the speed and the time left (only while
    // `downloading`), joined by "  ·  ". A total or speed not above 0 and a time left below 0
    // give no item.
    static QString statsText(qint64 received, qint64 total, double bytesPerSec, qint64 etaSeconds, bool downloading);
    static QString timeLeftText(qint64 seconds);

private:
    void clearNotice();
    QString progressSheet() const;

    UpdateService* m_service = nullptr;
    SettingCard* m_card = nullptr; // the parent: it outlives the controller
    SettingRow* m_row = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_mainButton = nullptr;
    QPushButton* m_secondaryButton = nullptr;
    QWidget* m_progressBox = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_statsLabel = nullptr;
    QLabel* m_notesLabel = nullptr;
    QString m_notice;
    QString m_noticeDetail;
    bool m_noticeIsError = false;
    bool m_showsPaused = false;
    // What the last refresh showed, so that progress reports that change nothing are skipped.
    int m_shownPhase = -1;
    bool m_shownVerifying = false;
};

} // namespace orvanta
