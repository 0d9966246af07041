#pragma once

#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpToolTypes.h"
#include "mcp/tools/StepTakeLife.h"
#include "recorder/RecordingTypes.h"
#include "tutorial/TutorialModel.h"
#include "tutorial/TutorialStore.h"

#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;

namespace orvanta::mcp
{

class McpRecordingSession;
class McpToolDispatcher;

// What the step recorder needs; the MCP host fills it.
struct StepRecordDeps {
    McpRecordingSession* session = nullptr;
    std::function<QString()> tutorialsRoot; // the folder holding the tutorial folders
    std::function<int()> keepTakes; // takes kept per step ("tutorial/keepTakes")
    int firstFrameTimeoutMs = 0; // 0 or less: 10000
};

// Records one silent take of one tutorial step at a time for an AI client into
// "takes/<take id>.mp4" of the tutorial folder. begin (StepTakeStart.cpp) answers at the first
// frame; end (StepTakeFinish.cpp) stops the recording and books the take in tutorial.json. Any
// other way the recording ends (first-frame time-out, stop by the user or another tool, error,
// abort) fails the take: a partial file becomes an interrupted take, the step's status is
// restored and "step_record_failed" is published.
//
// The take's phases (Idle, Booking, Starting, Recording, Ending) and every move between them
// belong to `m_life` (StepTakeLife.h); the handlers here ask it for the take in the phase they
// serve and leave every other phase alone. GUI thread only; the facade's stop() reports
// synchronously, so the handlers may run inside end() or the time-out: in Ending they stand aside.
//
// tutorial.json is read and written only in jobs of the tutorial's order (TutorialOrder.h), each
// loading it anew and changing only what the take changes; the recording starts and stops here,
// and the answers and events go out when the job is done. begin claims the recorder (Booking)
// before its status is saved, so a second begin is refused while the first one books.
class McpStepRecorder : public QObject
{
    Q_OBJECT
public:
    McpStepRecorder(StepRecordDeps deps, QObject* parent = nullptr);

    // The tools: each calls `reply` exactly once, at once or later, unless the recorder goes
    // first. step_record_begin answers at the first frame.
    void begin(const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply);
    void end(const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply);
    void selectTake(const QJsonObject& args, const ToolReplyFn& reply);

    // A take of that tutorial (and, unless `stepId` is empty, that step) is active, also while
    // it waits for its first frame.
    bool isStepRecording(const QString& tutorialId, const QString& stepId) const;
    // The step fields of get_status, once the active take's first frame has arrived.
    void fillSnapshot(RecordingSnapshot& snapshot) const;
    // The provider's value within 1..20; 3 without a provider.
    int keepTakes() const;
    QString root() const;

private:
    // A finished take as end() books it in tutorial.json.
    struct BookedTake {
        QString path; // the file, as the recording reported it
        qint64 videoMs = -1;
        std::optional<qint64> contentStart; // "content_start_epoch_ms", when given
        qint64 leadMs = 0;
        qint64 contentMs = 0;
        bool voiced = false;
        qint64 voiceMs = -1; // -1 without a voice
        QPair<bool, QString> verdict; // aligned, and by which rule (voiced takes)
        services::tutorial::StepStatus status = services::tutorial::StepStatus::NeedsVoice;
        QStringList pruned; // paths of the takes dropped to keep the step's number of takes
    };

    // What begin's checks found in tutorial.json: a refusal, or the take to record.
    struct TakePlan {
        std::optional<ToolReply> refusal;
        QString takeId;
        QString relPath;
        QString absPath;
        bool unvoiced = false;
        qint64 targetMs = -1;
        services::tutorial::StepStatus prevStatus = services::tutorial::StepStatus::NeedsVoice;
        QString actionHint; // the step's own
    };
    // What begin needs of the call between its jobs.
    struct BeginCall {
        CallContext ctx;
        QJsonObject args;
        ToolReplyFn reply;
    };

    void wire();
    // The steps of begin() (StepTakeStart.cpp). planTake runs in the tutorial's order: it loads
    // tutorial.json and checks the step; with `book` it also books leftover take files, marks
    // the step as recording and saves. claimTake and launchTake run on the GUI thread after the
    // checking and the booking job.
    static TakePlan planTake(
        const services::tutorial::TutorialStore& store, const QJsonObject& args, int keep, bool book);
    void claimTake(const BeginCall& call, const TakePlan& plan);
    void launchTake(const BeginCall& call, quint64 take, services::RecordingRequest request, const QRect& captureRect,
        const TakePlan& plan);
    // The step_recording_in_progress refusal, naming the take that holds the recorder.
    ToolReply takenReply() const;
    // The steps of end() (StepTakeFinish.cpp): its refusals, stopping the recording, booking
    // the take (in the tutorial's order), the step_record_done payload and the notes only the
    // caller gets.
    std::optional<ToolReply> refuseEnd(
        const CallContext& ctx, const QJsonObject& args, std::optional<qint64>* contentStart) const;
    // False when the recording did not stop with a file; `reply` has its answer then.
    bool stopTake(BookedTake& booked, const ToolReplyFn& reply);
    static std::optional<ToolReply> bookTake(
        const services::tutorial::TutorialStore& store, int keep, const StepTake& take, BookedTake& booked);
    void finishEnd(const StepTake& take, const BookedTake& booked, const ToolReplyFn& reply);
    QJsonObject endResult(const StepTake& take, const BookedTake& booked) const;
    static void addEndNotes(QJsonObject& result, const StepTake& take, const BookedTake& booked);
    void startDeferred(quint64 take, const services::RecordingRequest& request);
    void abandon(quint64 take, const ToolReply& reply);
    void onFirstFrame();
    void onStateChanged(services::RecordingState state);
    void onPublished(qint64 seq);
    void onStopped(const QString& path, qint64 durationMs);
    void onAborted(const QString& reason);
    void onFirstFrameTimeout();
    // By value: callers pass members that it clears. `then` runs after the event went out.
    void failActive(QString reason, QString message, const QString& path, qint64 videoMs,
        std::function<void()> then = {});
    // In the tutorial's order: books a partial file as an interrupted take and restores the
    // step's status; the kept file's path, or empty.
    static QString keepInterrupted(const services::tutorial::TutorialStore& store, int keep, const StepTake& take,
        const QString& reason, const QString& path, qint64 videoMs);
    int firstFrameTimeout() const;
    // {"tutorial_id", "step", "take_id"}: the start of every step event.
    QJsonObject takeBase(const StepTake& take) const;

    StepRecordDeps m_deps;
    StepTakeLife m_life;
    ToolReplyFn m_pendingReply;
    QTimer* m_firstFrameTimer = nullptr;
    QString m_lastError;
    QString m_pendingFailReason;
    QString m_pendingFailMessage;
    QString m_actionHint;
    QJsonObject m_targetEcho;
};

// step_record_begin (asynchronous), step_record_end and step_take_select over the recorder.
void registerStepRecordTools(McpToolDispatcher& dispatcher, McpStepRecorder& recorder);

} // namespace orvanta::mcp
