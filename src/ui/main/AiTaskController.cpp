// The AI tasks that follow a stored recording: the AI tag, then summary with chapters, the cut
// plan and the script alignment, each with its entry in the task-status record.
#include "ui/main/AiTaskController.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "core/Singleton.h"
#include "cut/CutPlanService.h"
#include "cut/CutPlanSettings.h"
#include "cut/ScriptAlignService.h"
#include "database/Recording.h"
#include "library/InsightService.h"
#include "library/WorksCatalog.h"
#include "core/PeerText.h"
#include "ui/kit/PageNotice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace orvanta {

using services::align::ScriptAlignService;
using services::cut::CutPlanService;
using services::insight::InsightService;
using Status = AiTaskController::Status;

namespace {

// Drives the AI work on a stored recording and keeps a status for each of its four tasks. setWants
// stores the choices, beginChain makes a recording the latest, and startTasks then asks the
// services made by startServices, so the calls belong in that order. Finished and failed work is
// logged for whichever recording it belongs to, but only signals for chainRecordingId reach
// setStatus. From there failures and unwanted skips pass through noteProblem into the strip's
// notice and the detail page. Chapters have no start of their own: they follow a finished summary.
const QString kSummary = QStringLiteral("summary");
const QString kChapters = QStringLiteral("chapters");
const QString kCut = QStringLiteral("cut");
const QString kAlign = QStringLiteral("align");

// Service error texts may come from a cloud answer and carry credentials.
QString safeText(const QString& text) { return services::asr::scrubSensitivePatterns(text); }

services::insight::SummaryLevel summaryLevelSetting()
{
    const QString word = Singleton<ConfigManager>::instance().value(QStringLiteral("insight/summaryLevel"), QStringLiteral("brief")).toString();
    if (word == QLatin1String("medium"))
        return services::insight::SummaryLevel::Medium;
    if (word == QLatin1String("detail"))
        return services::insight::SummaryLevel::Detail;
    return services::insight::SummaryLevel::Brief;
}

// A free function has no tr of the class, so the context is named here. The note brings its own
// separator and can be appended directly, as in "120 字 · 本地回退".
QString fallbackNote(bool usedFallback)
{
    return usedFallback ? QCoreApplication::translate("MainWindow", " · 本地回退") : QString();
}

} // namespace

QString AiTaskController::statusText(Status status) const
{
    switch (status) {
    case Status::Pending:
        return tr("等待执行");
    case Status::Running:
        return tr("执行中");
    case Status::Done:
        return tr("已完成");
    case Status::Failed:
        return tr("失败");
    case Status::Skipped:
        return tr("已跳过");
    case Status::Disabled:
        break;
    }
    return tr("未启用");
}

void AiTaskController::setStatus(const QString& task, Status status, const QString& detail)
{
    // noteProblem turns the key into a position in its list of four; an unknown key would give -1
    // there.
    if (task != kSummary && task != kChapters && task != kCut && task != kAlign)
        return;
    tasks[task] = Task { status, detail };
    noteProblem(task, status, detail);
}

// A task after the latest recording that the user wanted and did not get: failed, or skipped
// for a reason other than being off (a busy service, no outline, no file). Told in words, in the
// status strip and on the recording's page, where its result is looked for.
void AiTaskController::noteProblem(const QString& task, Status status, const QString& detail)
{
    // Problems are filed under the latest chain, not under an id from the caller, which is why the
    // signal handlers test isLatestChain before they call setStatus. Before the first beginChain
    // the id is 0 and nothing is told.
    const int recordingId = chainRecordingId;
    if (recordingId <= 0)
        return;
    QString reason;
    if (status == Status::Failed) {
        reason = detail.isEmpty() ? tr("失败了，没有说明原因") : tr("失败：%1").arg(detail);
    } else if (status == Status::Skipped) {
        // Off by choice, or the chapters of a summary that failed (told with the summary).
        if (detail == tr("未启用") || detail == tr("摘要失败"))
            return;
        // These comparisons depend on the exact translated details that the start methods pass to
        // setStatus. A detail changed there but not here falls to the last branch and is shown as
        // it stands.
        if (detail == tr("服务忙碌"))
            reason = tr("没有做：上一条录制的同一任务还没做完");
        else if (detail == tr("未选择讲稿大纲"))
            reason = tr("没有做：没有选讲稿大纲（在「设置 · 录制」里选）");
        else if (detail == tr("源文件不可用"))
            reason = tr("没有做：找不到录制文件");
        else
            reason = tr("没有做：%1").arg(detail);
    } else {
        return;
    }
    // The position is both the map key and the sort order: 0 summary, 1 chapters, 2 cut, 3
    // alignment. setNotice tests for 2 and 3, so a new order here must be carried over there.
    static const QStringList order { kSummary, kChapters, kCut, kAlign };
    const QStringList names { tr("摘要"), tr("章节"), tr("剪辑方案"), tr("讲稿对齐") };
    const int index = int(order.indexOf(task));
    QMap<int, QString>& found = problems[recordingId];
    // The chapters skipped for the same reason as the summary are told with it.
    if (task == kChapters && found.contains(0) && found.value(0).endsWith(reason))
        return;
    // A second problem of the same task replaces the first. When a busy service skips both summary
    // and chapters, only key 0 is filled, because the chapters have already returned above.
    found.insert(index, tr("%1%2").arg(names.value(index), reason));
    const QString text = problemText(recordingId);
    if (notice) {
        noticeRecording = recordingId;
        noticeLabel->setProperty("wholeText", text);
        noticeLabel->setToolTip(text);
        noticeLabel->setText(text);
        notice->show();
    }
    RecordingDetailView* detailView = deps.detailPage ? deps.detailPage() : nullptr;
    if (detailView && detailView->recordingId() == recordingId && deps.detailPageShown && deps.detailPageShown())
        tellProblemsOnDetail(recordingId);
}

QString AiTaskController::problemText(int recordingId) const
{
    const QMap<int, QString> found = problems.value(recordingId);
    if (found.isEmpty())
        return {};
    QString title;
    if (const std::optional<database::Recording> row = database::Recording::findById(recordingId))
        title = shownPeerName(row->title.isEmpty() ? row->fileName : row->title, 40);
    const QString works = title.isEmpty() ? tr("刚才的录制") : tr("「%1」").arg(title);
    // Both values go into one arg call, so a "%2" inside the title stays as text. With two chained
    // calls the second would replace it.
    return tr("%1录制后的自动任务没有全部完成：%2").arg(works, QStringList(found.values()).join(tr("；")));
}

// Does nothing while the page is not made or the recording has no problems. It does not compare
// the page's recording with the given id, so the caller must make sure that they match.
void AiTaskController::tellProblemsOnDetail(int recordingId)
{
    RecordingDetailView* detailView = deps.detailPage ? deps.detailPage() : nullptr;
    if (!detailView || !problems.contains(recordingId))
        return;
    detailView->notice()->showNotice(PageNotice::Kind::Warning, tr("录制后的自动任务没有全部完成"),
        QStringList(problems.value(recordingId).values()).join(tr("；")));
}

// Call this once, with all three widgets present: noteProblem checks the strip before use but not
// the label, and a second call with the same button would add another click handler.
void AiTaskController::setNotice(QFrame* strip, QLabel* label, QPushButton* open)
{
    notice = strip;
    noticeLabel = label;
    open->setAccessibleName(tr("查看这条录制"));
    connect(open, &QPushButton::clicked, this, [this] {
        const int recordingId = noticeRecording;
        // The tab of the first task that did not get done: its result belongs there.
        const QMap<int, QString> found = problems.value(recordingId);
        // firstKey needs a map that is not empty. With problems under 2 and 3 the smaller key wins
        // and the cut tab opens; 0 and 1 both lead to the summary tab.
        const int first = found.isEmpty() ? 0 : found.firstKey();
        const RecordingDetailView::Tab tab = first == 2 ? RecordingDetailView::Tab::Cut
            : first == 3                                ? RecordingDetailView::Tab::Subtitles
                                                        : RecordingDetailView::Tab::Summary;
        notice->hide();
        deps.openRecording(recordingId, tab);
    });
}

QString AiTaskController::noticeText() const
{
    // isVisibleTo asks whether the strip would show if the window did, so the text is still
    // returned while the window itself is hidden.
    return notice && notice->isVisibleTo(deps.window) ? noticeLabel->property("wholeText").toString()
                                                               : QString();
}

// Writes the map directly, so noteProblem does not run, and leaves the problems, the notice and
// the chain id as they are: what an earlier recording lacked can still be read.
void AiTaskController::reset()
{
    for (const QString& task : { kSummary, kChapters, kCut, kAlign })
        tasks[task] = Task {};
}

AiTaskController::Status AiTaskController::status(const QString& task) const
{
    return tasks.value(task).status;
}

QString AiTaskController::detail(const QString& task) const { return tasks.value(task).detail; }

// A service may finish work for an earlier recording after a newer one was stored. That result is
// logged, but it must not overwrite the statuses of the newer one.
bool AiTaskController::isLatestChain(int recordingId) const { return recordingId == chainRecordingId; }

AiTaskController::AiTaskController(Deps deps, QObject* parent)
    : QObject(parent)
    , deps(std::move(deps))
{
}

void AiTaskController::setWants(bool summary, bool cut, bool scriptAlignment, const QString& outlinePath)
{
    wantAutoSummary = summary;
    wantAutoCut = cut;
    wantScriptAlignment = scriptAlignment;
    scriptOutlinePath = outlinePath;
}

// Cleaned here and again in beginChain so that two spellings match: "/a//b/../c.mkv" becomes
// "/a/c.mkv" both times. cleanPath works on the text alone, so a relative and an absolute path to
// one file stay different.
void AiTaskController::noteAiRecording(const QString& path)
{
    aiRecordedPaths.insert(QDir::cleanPath(path));
}

// The services are children of this object and are deleted with it. While their pointers are still
// null, the start methods treat them like busy ones.
void AiTaskController::startServices()
{
    insightService = new InsightService(this);
    cutPlanService = new CutPlanService(this);
    scriptAlignService = new ScriptAlignService(this);

    connect(insightService, &InsightService::summaryFinished, this,
            [this](int id, const QString& summary, bool usedFallback) {
                logInfo(QStringLiteral("MainWindow: 自动摘要完成 · id=%1 · chars=%2 · fallback=%3")
                            .arg(id)
                            .arg(summary.size())
                            .arg(usedFallback ? 1 : 0));
                const bool latest = isLatestChain(id);
                if (latest)
                    setStatus(kSummary, Status::Done, tr("%1 字%2").arg(summary.size()).arg(fallbackNote(usedFallback)));
                if (!insightService->isBusy()) {
                    // Running is set before the request because onInsightFailed uses it to tell a
                    // chapter failure from a summary failure, even one signalled from inside the
                    // call.
                    if (latest)
                        setStatus(kChapters, Status::Running, QString());
                    insightService->generateChapters(id);
                }
            });
    connect(insightService, &InsightService::chaptersFinished, this, [this](int id, int count, bool usedFallback) {
        logInfo(QStringLiteral("MainWindow: 自动章节完成 · id=%1 · count=%2 · fallback=%3")
                    .arg(id)
                    .arg(count)
                    .arg(usedFallback ? 1 : 0));
        if (isLatestChain(id))
            setStatus(kChapters, Status::Done, tr("%1 章%2").arg(count).arg(fallbackNote(usedFallback)));
    });
    connect(insightService, &InsightService::failed, this, &AiTaskController::onInsightFailed);

    connect(cutPlanService, &CutPlanService::started, this, [this](int id) {
        if (isLatestChain(id))
            setStatus(kCut, Status::Running, QString());
    });
    connect(cutPlanService, &CutPlanService::planReady, this, [this](int id, int segments) {
        logInfo(QStringLiteral("MainWindow: 自动剪辑计划完成 · id=%1 · segments=%2").arg(id).arg(segments));
        if (isLatestChain(id))
            setStatus(kCut, Status::Done, tr("%1 段").arg(segments));
    });
    connect(cutPlanService, &CutPlanService::failed, this, [this](int id, const QString& message) {
        // Scrubbed before the text goes to the log and, through the status detail, to the notice.
        const QString text = safeText(message);
        logWarning(QStringLiteral("MainWindow: 自动剪辑计划失败 · id=%1 · %2").arg(QString::number(id), text));
        if (isLatestChain(id))
            setStatus(kCut, Status::Failed, text);
    });

    connect(scriptAlignService, &ScriptAlignService::started, this, [this](int id) {
        if (isLatestChain(id))
            setStatus(kAlign, Status::Running, QString());
    });
    connect(scriptAlignService, &ScriptAlignService::finished, this, [this](int id, int findings) {
        logInfo(QStringLiteral("MainWindow: 自动脚本对齐完成 · id=%1 · findings=%2").arg(id).arg(findings));
        if (isLatestChain(id))
            setStatus(kAlign, Status::Done, tr("%1 条发现").arg(findings));
    });
    connect(scriptAlignService, &ScriptAlignService::failed, this, [this](int id, const QString& message) {
        const QString text = safeText(message);
        logWarning(QStringLiteral("MainWindow: 自动脚本对齐失败 · id=%1 · %2").arg(QString::number(id), text));
        if (isLatestChain(id))
            setStatus(kAlign, Status::Failed, text);
    });
}

// The service has one failure signal for both of its jobs, so the chapters' status decides:
// Running means that the summary had finished, Pending that it had not.
void AiTaskController::onInsightFailed(int recordingId, const QString& message)
{
    const QString text = safeText(message);
    logWarning(QStringLiteral("MainWindow: 自动摘要/章节失败 · id=%1 · %2").arg(QString::number(recordingId), text));
    if (!isLatestChain(recordingId))
        return;
    // A failure while the chapters run is the chapters' own: the summary before it stays done.
    if (status(kChapters) == Status::Running) {
        setStatus(kChapters, Status::Failed, text);
        return;
    }
    setStatus(kSummary, Status::Failed, text);
    // noteProblem keeps silent about this detail, so the user reads of one problem, the failed
    // summary, and not of two.
    if (status(kChapters) == Status::Pending)
        setStatus(kChapters, Status::Skipped, tr("摘要失败"));
}

void AiTaskController::beginChain(int recordingId, const QString& path)
{
    // Statuses and problems are credited to this id from here on, and signals for the former
    // recording stop changing them.
    chainRecordingId = recordingId;
    // remove reports whether the path was noted and forgets it in the same step, so a later
    // recording at the same path is tagged only if it is noted again.
    if (aiRecordedPaths.remove(QDir::cleanPath(path))) {
        if (std::optional<database::Recording> row = database::Recording::findById(recordingId)) {
            row->tags = services::library::addTag(row->tags, QStringLiteral("ai-recording"));
            row->store();
        }
    }
}

// beginChain must have been called with the same id, because the summary and the problem list take
// theirs from chainRecordingId. A task that is skipped does not hold back the next.
void AiTaskController::startTasks(int recordingId, const QString& path)
{
    startSummaryAndChapters();
    startCutPlan(recordingId, path);
    startScriptAlignment(recordingId);
}

void AiTaskController::startSummaryAndChapters()
{
    const int recordingId = chainRecordingId;
    if (!wantAutoSummary) {
        setStatus(kSummary, Status::Skipped, tr("未启用"));
        setStatus(kChapters, Status::Skipped, tr("未启用"));
        return;
    }
    if (!insightService || insightService->isBusy()) {
        setStatus(kSummary, Status::Skipped, tr("服务忙碌"));
        setStatus(kChapters, Status::Skipped, tr("服务忙碌"));
        return;
    }
    // Both statuses are in place before the call, so a failure signalled during it finds the
    // chapters Pending and marks them skipped.
    setStatus(kSummary, Status::Running, QString());
    setStatus(kChapters, Status::Pending, QString());
    insightService->summarizeRecording(recordingId, summaryLevelSetting());
}

void AiTaskController::startCutPlan(int recordingId, const QString& path)
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    const bool rulesEnabled = config.value(QStringLiteral("cut/subtitleRulesEnabled"), true).toBool();
    const bool silenceEnabled = config.value(QStringLiteral("cut/silenceEnabled"), true).toBool();
    const bool manualMarks = CutPlanService::hasManualCutMarks(recordingId);
    const services::cut::PostRecordingDecision decision
        = CutPlanService::decidePostRecording(wantAutoCut, manualMarks, silenceEnabled, rulesEnabled);
    if (!decision.runPlan) {
        setStatus(kCut, Status::Skipped, tr("未启用"));
        return;
    }
    if (!cutPlanService || cutPlanService->isBusy()) {
        setStatus(kCut, Status::Skipped, tr("服务忙碌"));
        return;
    }
    setStatus(kCut, Status::Pending, QString());
    const std::optional<database::Recording> row = database::Recording::findById(recordingId);
    if (!row || !QFileInfo::exists(path)) {
        setStatus(kCut, Status::Skipped, tr("源文件不可用"));
        return;
    }

    // The switches are the decision's; the minimum silence after a recording is always 800 ms.
    services::cut::CutPlanChoices choices;
    choices.silenceEnabled = decision.useSilence;
    choices.subtitleRulesEnabled = decision.useSubtitleRules;
    choices.minSilenceMs = 800;
    // The settings are put on the shared service just before its run; the busy check above keeps
    // them from changing under a plan in progress.
    services::cut::applyCutPlanSettings(*cutPlanService, choices);
    cutPlanService->generatePlan(recordingId, path, row->durationMs, CutPlanService::subtitleLinesForRecording(recordingId));
}

void AiTaskController::startScriptAlignment(int recordingId)
{
    if (!wantScriptAlignment) {
        setStatus(kAlign, Status::Skipped, tr("未启用"));
        return;
    }
    setStatus(kAlign, Status::Pending, QString());
    // A set outline is read by the service off the GUI thread, which names why one is not read.
    const QString outline = scriptOutlinePath.trimmed();
    // A path of blanks alone trims to nothing and counts as no choice. This is tested before the
    // busy check, so a missing outline is the reason the user is told.
    if (outline.isEmpty()) {
        setStatus(kAlign, Status::Skipped, tr("未选择讲稿大纲"));
        logWarning(QStringLiteral("MainWindow: 脚本对齐跳过,讲稿路径无效 · id=%1 · %2").arg(QString::number(recordingId), outline));
        return;
    }
    if (!scriptAlignService || scriptAlignService->isBusy()) {
        setStatus(kAlign, Status::Skipped, tr("服务忙碌"));
        return;
    }
    // The trimmed path is stored on the recording before the alignment is asked for.
    // alignRecording is not handed the path, so keep this order.
    database::Recording::updateScriptPath(recordingId, outline);
    scriptAlignService->alignRecording(recordingId, QString());
}

} // namespace orvanta
