#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

namespace orvanta {

// One step of the tutorial an AI client works on, as the live view shows it.
struct LiveStep {
    QString id;
    QString title;
    QString narration;
    qint64 voiceMs = -1; // -1: no voice-over yet
    QString status;      // "needs_voice", "voiced", "recording", "recorded", "needs_retake", ...
    qint64 contentMs = 0;
};

struct LiveTutorial {
    QString id;
    QString title;
    QString style;
    QList<LiveStep> steps;
};

// What the user sees of an AI client's tutorial work while it happens, fed with the MCP
// events one handleEvent call at a time. A live run ends on its own after five minutes
// without news unless an AI recording is running. GUI thread only.
class AiLiveModel : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle = 0, Voicing = 1, Recording = 2, Composing = 3 };
    Q_ENUM(Phase)

    static constexpr int kInactivityMs = 300000;

    explicit AiLiveModel(QObject* parent = nullptr);

    // The answer of a lookup: the tutorial, or none when it cannot be read.
    using TutorialAnswer = std::function<void(std::optional<LiveTutorial>)>;
    // Reads a tutorial from the tutorial store and calls `answer` on the GUI thread, at once or
    // later (the file is read off the GUI thread); set once by the program's start-up. Until
    // the answer comes the tutorial has its id and no steps; step news that arrived meanwhile
    // is applied to the steps when they come.
    std::function<void(const QString& id, TutorialAnswer answer)> tutorialLookup;

    void handleEvent(const QString& type, const QJsonObject& detail);
    void end(bool composed, const QJsonObject& detail);
    void dismiss();
    void touch();
    void enter(Phase phase);
    void ensureTutorial(const QString& tutorialId);
    int indexOf(const QString& stepId) const;

    void setClientName(const QString& name);
    void setTakenOver(bool takenOver);
    void setEmergencyLatched(bool latched);
    void setCurrentElapsedMs(qint64 ms);
    // Tests shorten the inactivity time-out with this.
    void setInactivityInterval(int ms);

    const LiveTutorial& tutorial() const { return m_tutorial; }
    QString clientName() const { return m_clientName; }
    Phase phase() const { return m_phase; }
    bool isActive() const { return m_phase != Phase::Idle; }
    int currentStepIndex() const { return m_currentStepIndex; }
    qint64 currentElapsedMs() const { return m_currentElapsedMs; }
    bool paused() const { return m_paused; }
    bool takenOver() const { return m_takenOver; }
    bool aiRecording() const { return m_aiRecording; }
    bool emergencyLatched() const { return m_emergencyLatched; }
    bool awaitingNextStep() const { return m_awaitingNextStep; }
    int composePercent() const { return m_composePercent; }

    qint64 totalVoiceMs() const;
    double currentProgress() const;

signals:
    void changed();
    void activeChanged(bool active);
    void finished(bool composed, const QJsonObject& detail);

private:
    struct HeldEvent {
        QString type;
        QJsonObject detail;
    };

    void onInactive();
    // What an event changes in the steps; kept while a lookup is pending, to be applied again
    // to the steps it brings.
    void updateSteps(const QString& type, const QJsonObject& detail);
    void applyToSteps(const QString& type, const QJsonObject& detail);
    void onTutorialFound(quint64 lookup, std::optional<LiveTutorial> found);
    // Sets the phase and restarts the timer; says whether the run just became active.
    bool enterQuietly(Phase phase);

    LiveTutorial m_tutorial;
    QString m_clientName;
    Phase m_phase = Phase::Idle;
    int m_currentStepIndex = -1;
    qint64 m_currentElapsedMs = 0;
    bool m_paused = false;
    bool m_takenOver = false;
    bool m_aiRecording = false;
    bool m_emergencyLatched = false;
    bool m_awaitingNextStep = false;
    int m_composePercent = 0;
    QTimer* m_inactivity = nullptr;
    quint64 m_lookup = 0; // counts the lookups asked; an answer to an older one is dropped
    bool m_lookupPending = false;
    bool m_askingLookup = false;
    QList<HeldEvent> m_held;
};

} // namespace orvanta
