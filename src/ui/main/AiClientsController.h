#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace orvanta::services {
class RecordingFacade;
}

namespace orvanta {

class AiLiveModel;
class AiStartBanner;
class HomeView;
class OrvantaTray;
class RecordingFlow;

// What the window shows of AI clients' work and how it keeps out of it: the MCP events (the live
// model, the library and the recent works follow them), the emergency latch, the MCP notices,
// the window minimised for an AI recording, the user's take-over, the capture shield that keeps
// the program's windows out of an AI recording, the home page's AI stop question, and the AI live
// scene. It reaches the control bar through the recording flow. A child of its window; GUI
// thread only.
class AiClientsController : public QObject {
    Q_OBJECT
public:
    // What the AI side needs of its window and the window's other parts.
    struct Deps {
        QWidget* window = nullptr; // minimised for an AI recording; the parent of the stop question
        services::RecordingFacade* facade = nullptr;
        RecordingFlow* recording = nullptr;
        AiLiveModel* liveModel = nullptr;
        HomeView* home = nullptr;
        AiStartBanner* banner = nullptr;
        // The tray; null when none was made.
        std::function<OrvantaTray*()> tray;
        // The home page shows, its rail entry current.
        std::function<void()> showHomePage;
        // The review page shows and plays.
        std::function<bool()> reviewPlaying;
        // The works changed: the home page's recent works, a work to mark as new, and the library
        // (its new marks, reloaded when it shows).
        std::function<void()> refreshRecentWorks;
        std::function<void(int workId)> addNewWork;
        std::function<void()> reloadLibrary;
    };
    AiClientsController(Deps deps, QObject* parent);

    // The model of the AI client's live work.
    AiLiveModel* liveModel() const { return deps.liveModel; }
    // Whether the current recording belongs to an AI client (false without a facade).
    bool isAiRecording() const;
    // One event of the MCP event bus: the live model, the library and the recent works follow it.
    void handleMcpEvent(const QString& type, const QJsonObject& detail);
    void setAiRecordAllowed(bool allowed);
    // The emergency stop latched or released: the home page's AI row and the tray's resume entry.
    void setAiEmergencyPaused(bool latched);
    // The connected AI clients changed: a client that has left takes its stop question with it.
    void setConnectedClients(const QStringList& names);
    // Minimises the window when it overlaps `rect`, which an AI client is about to record;
    // returns whether it did.
    bool minimizeForAiRecording(const QRect& rect, const QString& clientName);
    // The AI client the window was minimised for, until its recording ends; empty otherwise.
    QString minimizedForClient() const { return minimizedForAi ? aiClientName : QString(); }
    // An MCP notice: on the control bar while recording, only logged during a countdown, else a
    // tray balloon.
    void notifyFromMcp(const QString& title, const QString& text);
    // An AI client asked to record while the user records.
    void notifyAiBusy(const QString& clientName);
    // The user takes the AI recording over (pausing it) or hands it back (resuming it).
    void toggleAiTakeover();
    void showAiLive();

    // The question "停止这条教程？" of the home page's AI stop, asked without waiting: `answered`
    // gets true for Yes. Returns the open question (null when it was answered at once), which is
    // closed, its answer then dropped, once the reason to ask has gone. Defaults to a
    // window-modal QMessageBox.
    std::function<QDialog*(const QString& title, const QString& text, std::function<void(bool)> answered)> askQuestion;

signals:
    // The user asked (the tray, the home page) to continue the AI recording that the emergency
    // stop paused.
    void resumeAiRecordingRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wireHome();
    void askToStop();
    void noteAiRecordingEnded();
    void beginCaptureShield();
    void endCaptureShield();
    void shieldFromCapture(QWidget* widget);
    void onAiLiveActiveChanged(bool active);
    void withdrawAiStopQuestion();

    Deps deps;
    bool minimizedForAi = false;
    QString aiClientName;
    bool captureShieldActive = false;
    QList<QPointer<QWidget>> shieldedWindows;
    QPointer<QWidget> ownCaptureExclusion;
    // The AI stop question of the home page, with the AI recording it would stop (empty when none
    // ran as it was asked) and the client whose work it is: closed when that recording ends, the
    // client leaves or its live work goes.
    QPointer<QDialog> aiStopQuestion;
    QString aiStopRecording;
    QString aiStopClient;
    quint64 aiStopAsked = 0; // counts the questions asked and withdrawn: an old one's answer is dropped
};

} // namespace orvanta
