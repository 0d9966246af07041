#pragma once

#include "ui/library/RecordingDetailView.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace orvanta::services {
namespace insight {
    class InsightService;
}
namespace cut {
    class CutPlanService;
}
namespace align {
    class ScriptAlignService;
}
namespace history {
    class RecordingHistoryService;
}
}

namespace orvanta {

// The AI tasks that follow a stored recording of the user: the AI tag of a recording an AI client
// made, then summary with chapters, the cut plan and the script alignment, as the recording's
// wishes ask, each with its status; what did not get done is told in the status strip's notice
// and on the recording's detail page. GUI thread only.
class AiTaskController : public QObject {
    Q_OBJECT
public:
    // State of one task.
    enum class Status : int { Disabled = 0, Pending = 1, Running = 2, Done = 3, Failed = 4, Skipped = 5 };

    // What the tasks need of their window.
    struct Deps {
        QWidget* window = nullptr;
        // The detail page (null until it is made) and whether it is the page shown.
        std::function<RecordingDetailView*()> detailPage;
        std::function<bool()> detailPageShown;
        // Brings the window up on the recording's detail page, at `tab`.
        std::function<void(int recordingId, RecordingDetailView::Tab tab)> openRecording;
    };
    AiTaskController(Deps deps, QObject* parent);

    // Makes the services and follows the recordings `history` stores (through the window).
    void startServices();

    // "未启用", "等待执行", "执行中", "已完成", "失败", "已跳过"; any other value reads "未启用".
    QString statusText(Status status) const;
    // Stores status and detail of "summary", "chapters", "cut" or "align"; other keys are ignored.
    void setStatus(const QString& task, Status status, const QString& detail);
    // Every task back to Disabled with an empty detail; called at each recording start.
    void reset();
    Status status(const QString& task) const;
    QString detail(const QString& task) const;
    // The whole text of the status strip's notice about tasks after a recording that did not get
    // done (failed, or skipped for a reason other than being off), naming each and why; empty
    // while it is hidden. The same text shows on the recording's detail page.
    QString noticeText() const;

    // The tasks the recording that starts wants (all off for an AI client's recording).
    void setWants(bool summary, bool cut, bool scriptAlignment, const QString& outlinePath);
    // A recording an AI client started: tagged "ai-recording" once it is stored.
    void noteAiRecording(const QString& path);
    // A stored recording becomes the latest chain (tagged when an AI client made it); then
    // startTasks runs what it wants.
    void beginChain(int recordingId, const QString& path);
    void startTasks(int recordingId, const QString& path);

    // The strip's notice (made by the strip) with its action, which opens the recording.
    void setNotice(QFrame* notice, QLabel* label, QPushButton* open);
    // What the tasks after `recordingId` could not do, on its detail page.
    void tellProblemsOnDetail(int recordingId);

private:
    void startSummaryAndChapters();
    void startCutPlan(int recordingId, const QString& path);
    void startScriptAlignment(int recordingId);
    void onInsightFailed(int recordingId, const QString& message);
    bool isLatestChain(int recordingId) const;
    void noteProblem(const QString& task, Status status, const QString& detail);
    QString problemText(int recordingId) const;

    Deps deps;
    struct Task {
        Status status = Status::Disabled;
        QString detail;
    };
    QHash<QString, Task> tasks;
    // What the tasks after a recording could not do, by recording and task, in words.
    QHash<int, QMap<int, QString>> problems;
    QFrame* notice = nullptr;
    QLabel* noticeLabel = nullptr;
    int noticeRecording = 0;
    int chainRecordingId = 0; // the recording of the latest chain; 0 before the first
    services::insight::InsightService* insightService = nullptr;
    services::cut::CutPlanService* cutPlanService = nullptr;
    services::align::ScriptAlignService* scriptAlignService = nullptr;
    bool wantAutoSummary = false;
    bool wantAutoCut = false;
    bool wantScriptAlignment = false;
    QString scriptOutlinePath;
    QSet<QString> aiRecordedPaths; // cleaned paths of recordings an AI client started
};

} // namespace orvanta
