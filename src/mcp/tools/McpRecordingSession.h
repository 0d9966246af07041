#pragma once

#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpEmergency.h"
#include "mcp/server/McpSettingsStore.h"
#include "recorder/RecordingTypes.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace orvanta::services
{
class RecordingFacade;
}

namespace orvanta::mcp
{

class McpClientRegistry;
class McpEventBus;

// A capturable top-level window as the recording tools see it.
struct McpWindowEntry {
    quint64 id = 0;
    QString title;
};

// What the AI recording side needs of the program; the MCP host fills it. Every function may be
// empty: callers test each before calling (recordingFps then counts as 30).
struct RecordingToolDeps {
    services::RecordingFacade* facade = nullptr;
    McpEventBus* bus = nullptr;
    McpClientRegistry* registry = nullptr;
    std::function<McpCapabilities()> capabilities;
    std::function<QString()> recordingsDir;
    std::function<QList<McpWindowEntry>()> listWindows;
    std::function<std::optional<QRect>(quint64 window)> windowRect; // physical pixels
    std::function<bool(const QRect& logicalRect, const QString& clientName)> minimizeForRecording;
    std::function<void(const QString& title, const QString& text)> notifyUser;
    std::function<void(const QString& clientName)> notifyBusy;
    std::function<int()> recordingFps;
    std::function<std::optional<int>(const QString& path)> workIdForPath;
};

// The AI side of the one recording engine: gives every recording (user or AI) an id
// "rec_<yyyyMMdd_HHmmss>_<n>", binds AI recordings to the client that started them, turns the
// facade's signals into MCP events, keeps the emergency latch (after an emergency stop no AI
// client may start or resume until the user confirms) and pauses AI recordings while the
// workstation is locked. GUI thread only.
class McpRecordingSession : public QObject
{
    Q_OBJECT
public:
    McpRecordingSession(RecordingToolDeps deps, QObject* parent = nullptr);

    // After RecordingFacade::start succeeded (the Starting transition clears the binding).
    void bindAiClient(quint64 clientId, const QString& clientName, const QString& tutorialId);
    // "recording_id", "owner", plus "client" (AI, named) and "tutorial_id" (when bound).
    QJsonObject base() const;
    RecordingSnapshot snapshot() const;
    EmergencyStopOutcome emergencyStop(const QString& source, const QString& reason);
    // The user's confirmation after an emergency stop; true when an AI recording runs again.
    bool resumeAfterEmergencyByUser();

    bool isEmergencyLatched() const { return m_emergencyLatched; }
    // The source of the emergency stop as logged and told to clients (escaped), and as a person
    // reads it (plain, empty when nothing visible is left).
    QString emergencySource() const { return m_emergencySource; }
    QString shownEmergencySource() const { return m_emergencySourcePlain; }
    bool isSessionLocked() const { return m_sessionLocked; }
    const RecordingToolDeps& deps() const { return m_deps; }
    QString recordingId() const { return m_recordingId; }
    quint64 clientId() const { return m_clientId; }
    QString clientName() const { return m_clientName; }
    bool stoppedByUser() const { return m_stoppedByUser; }
    bool pauseByAi() const { return m_pauseByAi; }
    void setPauseByAi(bool on) { m_pauseByAi = on; }
    void setStopRequestedByTool(bool on) { m_stopRequestedByTool = on; }

    // "idle", "starting", "recording", "paused", "stopping"; "idle" for anything else.
    static QString stateName(services::RecordingState state);
    // {"index", "at_ms", "kind", "note" (when not empty)}.
    static QJsonObject markJson(const services::FacadeMark& mark);

public slots:
    void onSessionLocked();
    void onSessionUnlocked();

signals:
    void emergencyLatchChanged(bool latched);

private:
    void wire();
    void publish(const QString& type, const QJsonObject& detail);
    // At the end of a recording: keeps the error that ended it (none: empty) and, when there is
    // one, adds it to the end's event as "error"; true when there is one.
    bool noteEndingError(QJsonObject* detail);
    void onStateChanged(services::RecordingState state, services::RecordingOwner owner);
    void onReservationChanged(services::RecordingOwner owner, bool consumedByStart);
    void setEmergencyLatched(bool latched);
    void publishEmergencyPaused(bool alreadyPaused);
    void notify(const QString& title, const QString& text) const;

    RecordingToolDeps m_deps;
    QString m_recordingId;
    services::RecordingOwner m_owner = services::RecordingOwner::None;
    QString m_clientName;
    quint64 m_clientId = 0;
    QString m_tutorialId;
    bool m_sessionLocked = false;
    bool m_recordingActive = false;
    bool m_stopRequestedByTool = false;
    bool m_errorPending = false;
    bool m_pauseByAi = false;
    bool m_stoppedByUser = false;
    // The error that ended the last recording, in the recorder's words; empty when none did,
    // cleared by the next start.
    QString m_lastError;
    int m_recordingCounter = 0;
    services::RecordingState m_lastState = services::RecordingState::Idle;
    services::RecordingOwner m_lastReservationOwner = services::RecordingOwner::None;
    bool m_emergencyLatched = false;
    bool m_emergencyPausePending = false;
    QString m_emergencySource;
    QString m_emergencySourcePlain;
    QString m_emergencyReason;
    EmergencyStopOutcome m_lastEmergencyOutcome;
};

} // namespace orvanta::mcp
