#pragma once

#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingTypes.h"
#include "ui/main/home/HomeTypes.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>

class QFrame;
class QGridLayout;
class QScrollArea;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace orvanta {

class AiLiveModel;
class AiLiveView;
class ElidingLabel;
class MonitorPreview;
class SegmentedPicker;
class ToggleSwitch;
namespace home {
    class Dot;
}

// The home page: the record card (what and how to record, the monitor picture, the main
// buttons; while the user records, the marks and the clock), the recent works, the AI row on
// top and, while an AI client works on a tutorial, its live scene in place of the record page.
// The main window feeds it through the setters; the page answers only with signals and never
// starts or stops a recording itself. Every control edit saves one preference field at once;
// the page re-reads the preferences through its subscription. GUI thread only.
class HomeView : public QWidget {
    Q_OBJECT
public:
    // How long a toast stays: without action, with action, and again each time it would hide
    // while the pointer is over it. Tests shorten them.
    struct ToastTimes {
        int plainMs = 3000;
        int actionMs = 10000;
        int hoverMs = 3000;
    };

    explicit HomeView(QWidget* parent = nullptr);

    // Puts a text on the clipboard; the example prompts use it. By default the system clipboard.
    std::function<void(const QString&)> copyText_;

    void setToastTimes(const ToastTimes& times) { m_toastTimes = times; }

    // --- the page and its faces
    // Chooses the face and renders the record card and its buttons again; safe at any time.
    void refresh();
    home::Face face() const { return m_face; }
    void setRecordingStatus(services::RecordingState state, services::RecordingOwner owner);
    // Native key-sequence texts, shown on the main and the mark button.
    void setHotkeys(const QString& startStop, const QString& mark, const QString& pause);
    // Why this system cannot record: the start button is disabled with the reason as its
    // tooltip. Empty enables it again.
    void setRecordingUnavailable(const QString& reason);
    // A notice at the lower right; a new one replaces the one on screen. The action button is
    // shown only for a non-empty action text.
    void showToast(const QString& text, const QString& actionText, std::function<void()> action);
    QWidget* toastWidget() const;

    // --- capture and sound
    void setPrefs(const services::RecordingPrefs& prefs);
    void setMonitors(const QList<platform::MonitorInfo>& monitors);
    // The recordings folder and the free bytes on its drive (-1: unknown).
    void setStorage(const QString& path, qint64 freeBytes);
    void setDesktopSnapshot(const QPixmap& picture);
    // What a desktop snapshot should measure (device pixels) to fill the monitor preview.
    QSize desktopPictureSize() const;
    void setLivePreview(const QImage& frame);
    void savePref(services::RecordingPrefs::Field field);
    void showGearPopover();

    // --- marks, clock, saved notice and recent works
    void addMark(int number, qint64 offsetMs);
    void setRecordingStats(qint64 elapsedMs, qint64 fileBytes, int fps);
    void notifySaved(int workId, qint64 durationMs, int markCount);
    // Keeps the first five.
    void setRecentWorks(const QList<RecentWork>& works);
    // Why the library could not be opened (empty when it was): while set, the recent row says
    // so instead of "还没有作品".
    void setLibraryProblem(const QString& reason);

    // --- the AI row and the AI live scene
    // Not owned; null detaches.
    void setAiLiveModel(AiLiveModel* model);
    void setMcpClients(const QStringList& names);
    void setEmergencyLatched(bool latched);
    void setAiRecordAllowed(bool allowed);
    // An AI client asked to record while the user records.
    void notifyAiBusy(const QString& client);
    static QStringList examplePrompts();
    void showPromptsPopover();

signals:
    void startRequested();
    void stopRequested();
    void pauseResumeRequested();
    void markRequested();
    void takeoverRequested();
    void aiPauseResumeRequested();
    void aiStopRequested();
    void resumeEmergencyRequested();
    void openMcpSettingsRequested();
    void openRecordingSettingsRequested();
    void openLibraryRequested();
    void openWorkRequested(int workId);
    void faceChanged(orvanta::home::Face face);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The style sheet (HomeStyle.cpp)
    static QString pageQss();

    // Layout (HomeLayout.cpp; the record card's top bars in HomeTopBars.cpp)
    void setupUi();
    QFrame* buildRecordCard();
    QWidget* buildSourceBar();
    QWidget* buildRecordingBar();
    void buildButtonRow(QVBoxLayout* card);

    // The face and the buttons (HomeView.cpp)
    void onMainButton();
    void refreshMainButton(bool aiActive, bool aiRecording, bool paused);
    void refreshRecordingButtons(bool paused);
    bool aiActive() const;
    bool aiRecording() const;

    // The toast (HomeToast.cpp)
    void buildToast();
    void placeToast();
    void onToastTimeout();

    // Capture and sound (HomeCapture.cpp, HomeGear.cpp)
    QFrame* buildParamsPanel();
    QFrame* buildAudioPanel();
    void selectSource(services::RecordingPrefs::Source source);
    void refreshTarget();
    void refreshPreview();
    void refreshParamsText();
    void refreshAudioHint();
    void setControlsEnabled(bool enabled);

    // Marks, clock and recent works (HomeRecent.cpp)
    QFrame* buildMarksPanel();
    QFrame* buildClockPanel();
    QWidget* buildRecentRow();
    void clearMarks();
    void rebuildRecent();

    // AI row (HomeAiRow.cpp)
    QFrame* buildAiRow();
    void refreshAiRow();
    void onAiRowAction();

    services::RecordingPrefs m_prefs;
    QList<platform::MonitorInfo> m_monitors;
    services::RecordingState m_state = services::RecordingState::Idle;
    services::RecordingOwner m_owner = services::RecordingOwner::None;
    home::Face m_face = home::Face::Home;
    bool m_homePinned = false;
    QString m_unavailableReason;
    QString m_startStopHotkey;
    QString m_markHotkey;
    QString m_pauseHotkey;
    QString m_storagePath;
    qint64 m_storageFreeBytes = -1;
    qint64 m_elapsedMs = 0;
    QList<QPair<int, qint64>> m_marks;
    QList<RecentWork> m_recentWorks;
    QString m_libraryProblem;
    std::function<void()> m_toastAction;
    ToastTimes m_toastTimes;

    QStringList m_mcpClients;
    bool m_emergencyLatched = false;
    bool m_aiRecordAllowed = true;
    QString m_busyClient;
    QPointer<AiLiveModel> m_aiLiveModel;

    QStackedWidget* m_faceStack = nullptr;
    AiLiveView* m_aiLiveView = nullptr;
    QStackedWidget* m_topStack = nullptr;
    QStackedWidget* m_leftStack = nullptr;
    QStackedWidget* m_rightStack = nullptr;
    // The record card's middle: parameters, monitor and sound side by side where the page is wide
    // enough, else the monitor above the buttons and the other two below them. The record face scrolls up and down.
    QScrollArea* m_recordScroll = nullptr;
    QGridLayout* m_cardBody = nullptr;
    QHBoxLayout* m_cardBelow = nullptr; // under the buttons: the panels of a narrow card
    int m_cardBodyWide = -1; // unset, 0 or 1
    void placeCardBody(bool wide);
    std::array<QPushButton*, 3> m_sourceButtons {};
    QLabel* m_targetLabel = nullptr;
    QLabel* m_recPill = nullptr;
    QLabel* m_recSummary = nullptr;
    MonitorPreview* m_monitorPreview = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_markButton = nullptr;
    QPushButton* m_gearButton = nullptr;

    SegmentedPicker* m_fpsPicker = nullptr;
    SegmentedPicker* m_countdownPicker = nullptr;
    QLabel* m_qualityValue = nullptr;
    QLabel* m_encoderValue = nullptr;
    QLabel* m_saveValue = nullptr;
    ToggleSwitch* m_micToggle = nullptr;
    ToggleSwitch* m_systemAudioToggle = nullptr;
    QLabel* m_audioHint = nullptr;
    QLabel* m_capacityLabel = nullptr;

    QLabel* m_marksCount = nullptr;
    QVBoxLayout* m_marksList = nullptr;
    QLabel* m_clockLabel = nullptr;
    QLabel* m_statsLabel = nullptr;
    QFrame* m_recordCard = nullptr;
    QWidget* m_recentRow = nullptr;
    QHBoxLayout* m_cardsRow = nullptr;
    QLabel* m_recentEmpty = nullptr;

    QFrame* m_toast = nullptr;
    QLabel* m_toastText = nullptr;
    QPushButton* m_toastButton = nullptr;
    QTimer* m_toastTimer = nullptr;

    home::Dot* m_aiDot = nullptr;
    ElidingLabel* m_aiLead = nullptr;
    ElidingLabel* m_aiRest = nullptr;
    QPushButton* m_aiAction = nullptr;
    QLabel* m_aiRecordState = nullptr;
};

} // namespace orvanta
