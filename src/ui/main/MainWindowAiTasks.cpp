// The AI tasks that follow a stored recording: the AI tag, the new-work marks and the saved
// notice, then summary with chapters, the cut plan and the script alignment, each with its entry
// in the task-status record.
#include "ui/main/MainWindow.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "core/Singleton.h"
#include "cut/CutPlanService.h"
#include "cut/CutPlanSettings.h"
#include "cut/ScriptAlignService.h"
#include "database/Recording.h"
#include "library/InsightService.h"
#include "library/RecordingHistoryService.h"
#include "library/WorksCatalog.h"
#include "core/PeerText.h"
#include "ui/kit/PageNotice.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/main/home/HomeView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace orvanta {

using services::align::ScriptAlignService;
using services::cut::CutPlanService;
using services::insight::InsightService;
using Status = MainWindow::AutoTaskStatus;

namespace {

// These names are the keys of autoTasks. setAutoTaskStatus ignores any other, so a new task has to
// be added there, in resetAutoTaskStatus and in the order list of noteAutoTaskProblem.
const QString kSummary = QStringLiteral("summary");
const QString kChapters = QStringLiteral("chapters");
const QString kCut = QStringLiteral("cut");
const QString kAlign = QStringLiteral("align");

// Service error texts may come from a cloud answer and carry credentials.
QString safeText(const QString& text) { return services::asr::scrubSensitivePatterns(text); }

// A missing or unknown word gives the brief level, so a mistyped setting still yields a summary.
services::insight::SummaryLevel summaryLevelSetting()
{
    const QString word = Singleton<ConfigManager>::instance().value(QStringLiteral("insight/summaryLevel"), QStringLiteral("brief")).toString();
    if (word == QLatin1String("medium"))
        return services::insight::SummaryLevel::Medium;
    if (word == QLatin1String("detail"))
        return services::insight::SummaryLevel::Detail;
    return services::insight::SummaryLevel::Brief;
}

// A free function has no tr(), so the context is named by hand to find the text among the
// MainWindow translations.
QString fallbackNote(bool usedFallback)
{
    return usedFallback ? QCoreApplication::translate("MainWindow", " · 本地回退") : QString();
}

} // namespace

QString MainWindow::autoTaskStatusText(AutoTaskStatus status) const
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
    // Leaves the switch for the shared return below. With no default case, a compiler can warn
    // when a new status is not handled here.
    case Status::Disabled:
        break;
    }
    return tr("未启用");
}

// The single way a status changes during the chain. Going through it matters, because it also
// reports failures and skips to the user.
void MainWindow::setAutoTaskStatus(const QString& task, AutoTaskStatus status, const QString& detail)
{
    if (task != kSummary && task != kChapters && task != kCut && task != kAlign)
        return;
    autoTasks[task] = AutoTask { status, detail };
    noteAutoTaskProblem(task, status, detail);
}

// A task after the latest recording that the user wanted and did not get: failed, or skipped
// for a reason other than being off (a busy service, no outline, no file). Told in words, in the
// status strip and on the recording's page, where its result is looked for.
void MainWindow::noteAutoTaskProblem(const QString& task, AutoTaskStatus status, const QString& detail)
{
    // The problem is filed under the latest recording, not under an id passed in. Service handlers
    // must therefore check isLatestChain first, or an older recording's failure would be told as
    // this one's.
    const int recordingId = autoChainRecordingId;
    if (recordingId <= 0)
        return;
    QString reason;
    // Only Failed and Skipped go further. Pending, Running, Done and Disabled return without a
    // word.
    if (status == Status::Failed) {
        reason = detail.isEmpty() ? tr("失败了，没有说明原因") : tr("失败：%1").arg(detail);
    } else if (status == Status::Skipped) {
        // Off by choice, or the chapters of a summary that failed (told with the summary).
        if (detail == tr("未启用") || detail == tr("摘要失败"))
            return;
        // The detail is compared as translated text, so these wordings must stay equal to the ones
        // the start methods pass. A detail that matches none is shown as it is.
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
    // The position in this list is the key in the problems map: summary 0, chapters 1, cut plan 2,
    // alignment 3. The notice button picks its tab by the same numbers, so the order cannot change
    // alone.
    static const QStringList order { kSummary, kChapters, kCut, kAlign };
    const QStringList names { tr("摘要"), tr("章节"), tr("剪辑方案"), tr("讲稿对齐") };
    const int index = int(order.indexOf(task));
    // Each entry is the task's name followed by the reason, which is why the test below uses
    // endsWith. With a busy service, the summary's entry already ends in the chapters' reason, and
    // the user reads it once.
    QMap<int, QString>& problems = autoTaskProblems[recordingId];
    // The chapters skipped for the same reason as the summary are told with it.
    if (task == kChapters && problems.contains(0) && problems.value(0).endsWith(reason))
        return;
    // QMap sorts by key, so the problems read in task order whichever task ended first. A second
    // problem of the same task replaces its first.
    problems.insert(index, tr("%1%2").arg(names.value(index), reason));
    const QString text = autoTaskProblemText(recordingId);
    if (autoTaskNotice) {
        autoTaskNoticeRecording = recordingId;
        // The property holds the full text whatever the label displays, and autoTaskNoticeText
        // reads it back from there.
        autoTaskNoticeLabel->setProperty("wholeText", text);
        autoTaskNoticeLabel->setToolTip(text);
        autoTaskNoticeLabel->setText(text);
        autoTaskNotice->show();
    }
    // The page is updated at once only if it is in front and shows this very recording. Otherwise
    // the strip notice alone tells the user.
    if (detailView && detailView->recordingId() == recordingId && pageStack && pageStack->currentWidget() == detailView)
        tellAutoTaskProblemsOnDetail(recordingId);
}

// Builds one sentence from all problems of a recording, for example 「Demo」 followed by two reasons
// joined with a semicolon. Without problems the result is empty.
QString MainWindow::autoTaskProblemText(int recordingId) const
{
    const QMap<int, QString> problems = autoTaskProblems.value(recordingId);
    if (problems.isEmpty())
        return {};
    QString title;
    // The title is preferred, then the file name. If the row is gone or nothing remains of the
    // name, the sentence speaks of the recording just made.
    if (const std::optional<database::Recording> row = database::Recording::findById(recordingId))
        title = shownPeerName(row->title.isEmpty() ? row->fileName : row->title, 40);
    const QString works = title.isEmpty() ? tr("刚才的录制") : tr("「%1」").arg(title);
    return tr("%1录制后的自动任务没有全部完成：%2").arg(works, QStringList(problems.values()).join(tr("；")));
}

void MainWindow::tellAutoTaskProblemsOnDetail(int recordingId)
{
    if (!detailView || !autoTaskProblems.contains(recordingId))
        return;
    detailView->notice()->showNotice(PageNotice::Kind::Warning, tr("录制后的自动任务没有全部完成"),
        QStringList(autoTaskProblems.value(recordingId).values()).join(tr("；")));
}

void MainWindow::buildAutoTaskNotice(QFrame* strip)
{
    QPushButton* open = nullptr;
    autoTaskNotice = makeStripNotice(strip, QStringLiteral("autoTaskNotice"), tr("查看"), &autoTaskNoticeLabel, &open);
    open->setAccessibleName(tr("查看这条录制"));
    // The recording is read at the click, not when the button is built, so the button opens the
    // one the strip last told about.
    connect(open, &QPushButton::clicked, this, [this] {
        const int recordingId = autoTaskNoticeRecording;
        // The tab of the first task that did not get done: its result belongs there.
        const QMap<int, QString> problems = autoTaskProblems.value(recordingId);
        // The lowest key decides the tab. Problems 2 and 3 open Cut, 3 alone opens Subtitles, and
        // 1 with 3 opens Summary, where 0 and an empty map lead as well.
        const int first = problems.isEmpty() ? 0 : problems.firstKey();
        const RecordingDetailView::Tab tab = first == 2 ? RecordingDetailView::Tab::Cut
            : first == 3                                ? RecordingDetailView::Tab::Subtitles
                                                        : RecordingDetailView::Tab::Summary;
        autoTaskNotice->hide();
        bringToFront();
        showRecordingDetail(recordingId, false, tab);
    });
}

QString MainWindow::autoTaskNoticeText() const
{
    // isVisibleTo asks whether the notice would show if the window did, so the text is still
    // returned while the main window itself is hidden.
    return autoTaskNotice && autoTaskNotice->isVisibleTo(this) ? autoTaskNoticeLabel->property("wholeText").toString()
                                                               : QString();
}

// Resets the statuses only. Problems already told stay in autoTaskProblems under their recording
// ids.
void MainWindow::resetAutoTaskStatus()
{
    for (const QString& task : { kSummary, kChapters, kCut, kAlign })
        autoTasks[task] = AutoTask {};
}

MainWindow::AutoTaskStatus MainWindow::autoTaskStatus(const QString& task) const
{
    // value() adds no entry: a task that was never set gives the status of a default AutoTask.
    return autoTasks.value(task).status;
}

QString MainWindow::autoTaskDetail(const QString& task) const { return autoTasks.value(task).detail; }

// Results come in later, when a newer recording may have been stored. If 8 is the latest and the
// summary of 7 arrives, it is logged but must not change the statuses shown for 8.
bool MainWindow::isLatestChain(int recordingId) const { return recordingId == autoChainRecordingId; }

// Creates the three services and turns their signals into statuses. Summary and chapters share one
// service and run one after the other, while the cut plan and the alignment each have their own.
void MainWindow::setupAiTaskServices()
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
                    setAutoTaskStatus(kSummary, Status::Done, tr("%1 字%2").arg(summary.size()).arg(fallbackNote(usedFallback)));
                // The chapters follow for the finished id even when a newer recording has become
                // the latest. Only the status entry is left out then.
                if (!insightService->isBusy()) {
                    // Set before generateChapters, because onInsightFailed tells a chapters
                    // failure from a summary failure by this Running status.
                    if (latest)
                        setAutoTaskStatus(kChapters, Status::Running, QString());
                    insightService->generateChapters(id);
                }
            });
    connect(insightService, &InsightService::chaptersFinished, this, [this](int id, int count, bool usedFallback) {
        logInfo(QStringLiteral("MainWindow: 自动章节完成 · id=%1 · count=%2 · fallback=%3")
                    .arg(id)
                    .arg(count)
                    .arg(usedFallback ? 1 : 0));
        if (isLatestChain(id))
            setAutoTaskStatus(kChapters, Status::Done, tr("%1 章%2").arg(count).arg(fallbackNote(usedFallback)));
    });
    // The failed signal covers both summary and chapters and does not say which, so
    // onInsightFailed works it out.
    connect(insightService, &InsightService::failed, this, &MainWindow::onInsightFailed);

    // Running is set when the service reports its start. Until then the task stays at the Pending
    // that startCutPlan gave it.
    connect(cutPlanService, &CutPlanService::started, this, [this](int id) {
        if (isLatestChain(id))
            setAutoTaskStatus(kCut, Status::Running, QString());
    });
    connect(cutPlanService, &CutPlanService::planReady, this, [this](int id, int segments) {
        logInfo(QStringLiteral("MainWindow: 自动剪辑计划完成 · id=%1 · segments=%2").arg(id).arg(segments));
        if (isLatestChain(id))
            setAutoTaskStatus(kCut, Status::Done, tr("%1 段").arg(segments));
    });
    connect(cutPlanService, &CutPlanService::failed, this, [this](int id, const QString& message) {
        // Scrubbed once, before both uses: the text goes to the log and, through the status
        // detail, to the notices on screen.
        const QString text = safeText(message);
        logWarning(QStringLiteral("MainWindow: 自动剪辑计划失败 · id=%1 · %2").arg(QString::number(id), text));
        if (isLatestChain(id))
            setAutoTaskStatus(kCut, Status::Failed, text);
    });

    connect(scriptAlignService, &ScriptAlignService::started, this, [this](int id) {
        if (isLatestChain(id))
            setAutoTaskStatus(kAlign, Status::Running, QString());
    });
    connect(scriptAlignService, &ScriptAlignService::finished, this, [this](int id, int findings) {
        logInfo(QStringLiteral("MainWindow: 自动脚本对齐完成 · id=%1 · findings=%2").arg(id).arg(findings));
        if (isLatestChain(id))
            setAutoTaskStatus(kAlign, Status::Done, tr("%1 条发现").arg(findings));
    });
    connect(scriptAlignService, &ScriptAlignService::failed, this, [this](int id, const QString& message) {
        // Scrubbed for the same two uses as a cut plan failure.
        const QString text = safeText(message);
        logWarning(QStringLiteral("MainWindow: 自动脚本对齐失败 · id=%1 · %2").arg(QString::number(id), text));
        if (isLatestChain(id))
            setAutoTaskStatus(kAlign, Status::Failed, text);
    });

    // This connection sets the whole chain going. Without a history service no recording is
    // announced here and no task starts.
    if (history)
        connect(history, &services::history::RecordingHistoryService::recordingAdded, this, &MainWindow::onRecordingAdded);
}

void MainWindow::onInsightFailed(int recordingId, const QString& message)
{
    const QString text = safeText(message);
    logWarning(QStringLiteral("MainWindow: 自动摘要/章节失败 · id=%1 · %2").arg(QString::number(recordingId), text));
    if (!isLatestChain(recordingId))
        return;
    // A failure while the chapters run is the chapters' own: the summary before it stays done.
    if (autoTaskStatus(kChapters) == Status::Running) {
        setAutoTaskStatus(kChapters, Status::Failed, text);
        return;
    }
    // A failed summary ends the pair: the waiting chapters become Skipped with a reason that
    // noteAutoTaskProblem passes over, so the user is told once.
    setAutoTaskStatus(kSummary, Status::Failed, text);
    if (autoTaskStatus(kChapters) == Status::Pending)
        setAutoTaskStatus(kChapters, Status::Skipped, tr("摘要失败"));
}

// Runs when the history has stored a recording: first the marks and the saved notice, then the
// three tasks.
void MainWindow::onRecordingAdded(int recordingId, const QString& path)
{
    logInfo(QStringLiteral("MainWindow: 历史库新增录制 · id=%1 · %2").arg(QString::number(recordingId), path));
    // The stored recording counts towards the month shown; the file line of a stop and the
    // statistics of a running recording stay.
    if (statusStorageLabel && statusStorageLabel->text().startsWith(tr("本月已用")))
        showMonthStorage();
    // Has to be set before any task starts. startSummaryAndChapters reads its id from here, and
    // every problem is filed under it.
    autoChainRecordingId = recordingId;
    // Paths are compared in cleaned form, so "a//b.mp4" and "a/b.mp4" count as the same file.
    const QString cleanPath = QDir::cleanPath(path);

    // remove() is true only if the path was noted as an AI recording, and it drops the note too,
    // so a later recording at the same path is not tagged because of it.
    if (aiRecordedPaths.remove(cleanPath)) {
        if (std::optional<database::Recording> row = database::Recording::findById(recordingId)) {
            row->tags = services::library::addTag(row->tags, QStringLiteral("ai-recording"));
            row->store();
        }
    }

    newWorkIds.insert(recordingId);
    if (libraryView) {
        libraryView->markNewWorkIds(newWorkIds);
        libraryView->reloadWhenVisible();
    }
    if (homeView) {
        refreshRecentWorks();
        // The duration and the mark count belong to the pending path. They are shown only if the
        // stored recording is that very file.
        if (!pendingSavedPath.isEmpty() && QDir::cleanPath(pendingSavedPath) == cleanPath)
            homeView->notifySaved(recordingId, pendingDurationMs, pendingMarkCount);
        // Cleared on a mismatch as well, so an old path cannot claim a later recording.
        pendingSavedPath.clear();
    }

    // Each of the three decides for itself whether to run. A skipped or busy one does not hold
    // back the others.
    startSummaryAndChapters();
    startCutPlan(recordingId, path);
    startScriptAlignment(recordingId);
}

void MainWindow::startSummaryAndChapters()
{
    const int recordingId = autoChainRecordingId;
    // This exact reason marks a choice of the user, which noteAutoTaskProblem does not report.
    if (!wantAutoSummary) {
        setAutoTaskStatus(kSummary, Status::Skipped, tr("未启用"));
        setAutoTaskStatus(kChapters, Status::Skipped, tr("未启用"));
        return;
    }
    // There is no queue: if the service still works on an earlier recording, this one's summary
    // and chapters are skipped and the user is told.
    if (!insightService || insightService->isBusy()) {
        setAutoTaskStatus(kSummary, Status::Skipped, tr("服务忙碌"));
        setAutoTaskStatus(kChapters, Status::Skipped, tr("服务忙碌"));
        return;
    }
    // Both statuses are set before the call, so a failure reported at once already finds the
    // chapters Pending and can mark them as skipped.
    setAutoTaskStatus(kSummary, Status::Running, QString());
    setAutoTaskStatus(kChapters, Status::Pending, QString());
    insightService->summarizeRecording(recordingId, summaryLevelSetting());
}

void MainWindow::startCutPlan(int recordingId, const QString& path)
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    const bool rulesEnabled = config.value(QStringLiteral("cut/subtitleRulesEnabled"), true).toBool();
    const bool silenceEnabled = config.value(QStringLiteral("cut/silenceEnabled"), true).toBool();
    const bool manualMarks = CutPlanService::hasManualCutMarks(recordingId);
    // The user's wish, the cut marks set by hand and the two settings are weighed together. The
    // decision also says which of the two methods the plan may use.
    const services::cut::PostRecordingDecision decision
        = CutPlanService::decidePostRecording(wantAutoCut, manualMarks, silenceEnabled, rulesEnabled);
    if (!decision.runPlan) {
        setAutoTaskStatus(kCut, Status::Skipped, tr("未启用"));
        return;
    }
    if (!cutPlanService || cutPlanService->isBusy()) {
        setAutoTaskStatus(kCut, Status::Skipped, tr("服务忙碌"));
        return;
    }
    // Pending lasts only until the service reports its start, or until the check below turns it
    // into Skipped.
    setAutoTaskStatus(kCut, Status::Pending, QString());
    const std::optional<database::Recording> row = database::Recording::findById(recordingId);
    // Both are needed: the row supplies the duration and the file is what the plan is made from.
    // Either may be gone by now.
    if (!row || !QFileInfo::exists(path)) {
        setAutoTaskStatus(kCut, Status::Skipped, tr("源文件不可用"));
        return;
    }

    // The switches are the decision's; the minimum silence after a recording is always 800 ms.
    services::cut::CutPlanChoices choices;
    choices.silenceEnabled = decision.useSilence;
    choices.subtitleRulesEnabled = decision.useSubtitleRules;
    choices.minSilenceMs = 800;
    // The choices go to the service before generatePlan, so that this plan is made with them.
    services::cut::applyCutPlanSettings(*cutPlanService, choices);
    cutPlanService->generatePlan(recordingId, path, row->durationMs, CutPlanService::subtitleLinesForRecording(recordingId));
}

// Checks the wish, then the outline, then the service. With no outline set, the user hears about
// that even when the service is busy.
void MainWindow::startScriptAlignment(int recordingId)
{
    if (!wantScriptAlignment) {
        setAutoTaskStatus(kAlign, Status::Skipped, tr("未启用"));
        return;
    }
    setAutoTaskStatus(kAlign, Status::Pending, QString());
    // A set outline is read by the service off the GUI thread, which names why one is not read.
    const QString outline = scriptOutlinePath.trimmed();
    if (outline.isEmpty()) {
        setAutoTaskStatus(kAlign, Status::Skipped, tr("未选择讲稿大纲"));
        logWarning(QStringLiteral("MainWindow: 脚本对齐跳过,讲稿路径无效 · id=%1 · %2").arg(QString::number(recordingId), outline));
        return;
    }
    if (!scriptAlignService || scriptAlignService->isBusy()) {
        setAutoTaskStatus(kAlign, Status::Skipped, tr("服务忙碌"));
        return;
    }
    // The call below passes no outline, so the path has to be in the recording's row before the
    // alignment starts.
    database::Recording::updateScriptPath(recordingId, outline);
    scriptAlignService->alignRecording(recordingId, QString());
}

} // namespace orvanta
