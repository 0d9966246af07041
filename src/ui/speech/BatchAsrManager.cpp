/*
 * Turns recording ids into a running recognition batch through callbacks instead of blocking
 * dialogs. A request first waits for stored credentials, then startBatch estimates it and opens
 * the consent question, and only an accepted answer reaches runBatch, which configures and starts
 * the service. Replacing the subtitles of a single recording puts one more question in front of
 * that path. Because time passes between these steps, readyCredentials and inLibrary are run again
 * after an answer instead of relying on earlier results. The shared state is small: m_question
 * allows one open question, m_panel may vanish with its parent window, and m_lastReplaceExisting
 * carries the mode of the last started batch to a retry.
 */
#include "ui/speech/BatchAsrManager.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "speech/BatchAsrManager.h"
#include "speech/BatchAsrService.h"
#include "speech/SecretCache.h"
#include "ui/kit/MessageNotice.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QSet>
#include <QTimer>

namespace orvanta
{

using services::asr::BatchAsrCredentials;
using services::asr::BatchAsrEngine;
using services::asr::BatchAsrEstimate;
using services::asr::BatchAsrItemStatus;
using services::asr::BatchAsrService;
using services::asr::BatchAsrSkippedInfo;
using services::asr::BatchAsrSkipReason;
using services::asr::BatchAsrStage;
using services::asr::BatchAsrSummary;
using SettingsReaders = services::asr::BatchAsrManager;

namespace
{

// For display only: consentInfoFrom puts it beside the maximum cost, which comes ready-made from
// the service's estimate, so changing it here does not change that amount.
constexpr double kRealtimeRatePerHourYuan = 3.5;
// How often an open question looks whether the recordings it names are still in the library.
constexpr int kLibraryWatchMs = 500;

QString noticeTitle()
{
    return BatchAsrManager::tr("识别字幕");
}

} // namespace

BatchAsrManager::BatchAsrManager(QWidget* parentWidget, QObject* parent)
    : QObject(parent)
    , m_parentWidget(parentWidget)
    , m_service(new BatchAsrService(this))
{
    // The default hooks read their setting at each call and keep nothing, so a changed setting
    // counts from the next check without the manager being told.
    m_credentialsProvider = [] { return loadCredentials(); };
    m_localOnlyProvider = [] { return localOnlyMode(); };
    m_regionProvider
        = [] { return Singleton<ConfigManager>::instance().value(QStringLiteral("asr/aliyun/region")).toString(); };
    m_realtimeFallbackProvider = [] { return realtimeFallbackEnabled(); };
    m_notifier = [this](const QString& title, const QString& text) {
        openMessageNotice(m_parentWidget.data(), QMessageBox::Information, title, text)
            ->setObjectName(QStringLiteral("batchAsrNotice"));
    };

    // The panel is optional here, but the signal to the rest of the interface is not: a finished
    // recording is announced even when the panel is gone.
    connect(m_service, &BatchAsrService::itemChanged, this, [this](const BatchAsrItemStatus& status) {
        if (m_panel)
            m_panel->updateItem(status);
        if (status.stage == BatchAsrStage::Done)
            emit recordingSubtitlesChanged(status.recordingId, status.replacedExisting);
    });
    connect(m_service, &BatchAsrService::batchFinished, this, [this](const BatchAsrSummary& summary) {
        if (m_panel)
            m_panel->setFinished(summary);
        emit batchFinished(summary);
    });
}

BatchAsrManager::~BatchAsrManager()
{
    // Must come before cancel(): the service is a child object and outlives this destructor body,
    // so signals it emits while cancelling would otherwise run the lambdas above on a manager that
    // is being torn down.
    disconnect(m_service, nullptr, this, nullptr);
    if (m_service->isRunning())
        m_service->cancel();
}

bool BatchAsrManager::localOnlyMode()
{
    // The alias is needed because the class in services::asr has the same name; an unqualified
    // call here would call itself.
    return SettingsReaders::localOnlyMode();
}

bool BatchAsrManager::realtimeFallbackEnabled()
{
    return SettingsReaders::realtimeFallbackEnabled();
}

BatchAsrCredentials BatchAsrManager::loadCredentials()
{
    return SettingsReaders::loadCredentials();
}

BatchAsrEngine BatchAsrManager::resolveEngine(const QString& configured, bool hasDashScopeKey, bool hasAliyunKey)
{
    return SettingsReaders::resolveEngine(configured, hasDashScopeKey, hasAliyunKey);
}

// Only local-only mode disables the entry. Missing keys leave it enabled and are reported by
// readyCredentials when the user tries to start.
BatchAsrManager::EntryState BatchAsrManager::entryState() const
{
    EntryState state;
    if (m_localOnlyProvider && m_localOnlyProvider()) {
        // Called just for its explanatory text, with local-only passed as true, so empty
        // credentials will do and the keys need not be read.
        const auto readiness = BatchAsrService::evaluateAvailability(BatchAsrCredentials(), true);
        state.enabled = false;
        state.reason = tr("识别字幕不可用：%1。如需使用，请先在「设置 → 常规 → 隐私守门员」关闭本地优先模式。").arg(readiness.detail);
    }
    return state;
}

void BatchAsrManager::refreshEntryState()
{
    const EntryState state = entryState();
    emit entryStateChanged(state.enabled, state.reason);
}

// The gate in front of every question and every start: local-only mode, then a running batch, then
// usable credentials. Each refusal has already notified the user when nullopt comes back, so
// callers simply return.
std::optional<BatchAsrCredentials> BatchAsrManager::readyCredentials()
{
    const EntryState state = entryState();
    if (!state.enabled) {
        notify(noticeTitle(), state.reason);
        return std::nullopt;
    }
    if (m_service->isRunning()) {
        ensurePanel();
        if (m_panel) {
            m_panel->show();
            m_panel->raise();
            m_panel->activateWindow();
        }
        notify(noticeTitle(), tr("已有一批录制正在识别，请等它结束或先取消。"));
        return std::nullopt;
    }
    const BatchAsrCredentials credentials = m_credentialsProvider ? m_credentialsProvider() : BatchAsrCredentials();
    const bool localOnly = m_localOnlyProvider && m_localOnlyProvider();
    const auto readiness = BatchAsrService::evaluateAvailability(credentials, localOnly);
    if (!readiness.usable) {
        notify(noticeTitle(), readiness.detail);
        return std::nullopt;
    }
    return credentials;
}

void BatchAsrManager::withStoredCredentials(std::function<void()> next)
{
    // The credentials come from the keyring's worker; whatever it could not read counts as
    // missing, and the checks below say so. What follows (questions included) runs on a turn of
    // its own, not inside the cache's callback.
    services::security::SecretCache::instance().fetchAll(
        { QStringLiteral("aliyun/access_key_id"), QStringLiteral("aliyun/access_key_secret"),
            QStringLiteral("dashscope/api_key") },
        this, [this, next = std::move(next)] { QMetaObject::invokeMethod(this, next, Qt::QueuedConnection); });
}

QList<int> BatchAsrManager::inLibrary(const QList<int>& recordingIds)
{
    QList<int> present;
    // Order and duplicates are kept. Each id costs one lookup, which an open question repeats for
    // its ids at every tick of its timer.
    for (int id : recordingIds) {
        const std::optional<database::Recording> recording = database::Recording::findById(id);
        if (recording && !recording->isDeleted)
            present.append(id);
    }
    return present;
}

// Takes over the question: it is either deleted at once or deletes itself on closing, so callers
// must not keep the pointer. A dropped question never runs its `answered`.
void BatchAsrManager::ask(QDialog* question, const QList<int>& recordingIds, std::function<void(QDialog*)> answered)
{
    if (m_question) {
        // One question at a time: the one that is up comes forward, the new one is dropped.
        delete question;
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    m_question = question;
    question->setAttribute(Qt::WA_DeleteOnClose);
    // The recordings it names can leave the library while it is up (the library's trash, the
    // detail page, an AI client): once none is left, it goes unanswered.
    auto* watch = new QTimer(question);
    // The timer is a child of the question and the question is the connection's context, so the
    // watch ends with the dialog and needs no separate stop.
    watch->setInterval(kLibraryWatchMs);
    connect(watch, &QTimer::timeout, question, [this, question, recordingIds] {
        // One remaining recording keeps the question open: if two of three are trashed it stays,
        // and runBatch later drops those two.
        if (!inLibrary(recordingIds).isEmpty())
            return;
        logInfo(QStringLiteral("BatchAsrManager: 要识别的录制已不在作品库,收回「%1」").arg(question->windowTitle()));
        // Closing a dialog emits finished, which would run `answered` as if the user had replied.
        // Cutting that connection first prevents it, and since the same handler normally clears
        // m_question, it is cleared by hand here.
        disconnect(question, nullptr, this, nullptr);
        m_question.clear();
        question->close();
    });
    watch->start();
    // finished arrives for rejection as well as acceptance, so `answered` has to inspect the
    // result itself. The dialog is still alive during the call, because delete-on-close is
    // deferred to the event loop.
    connect(question, &QDialog::finished, this, [this, question, answered = std::move(answered)] {
        m_question.clear(); // the answer may ask the next question
        answered(question);
    });
    question->open();
}

void BatchAsrManager::recognize(const QList<int>& recordingIds)
{
    if (recordingIds.isEmpty()) {
        notify(noticeTitle(), tr("没有选择要识别的录制。"));
        return;
    }
    withStoredCredentials([this, recordingIds] { startBatch(recordingIds, false); });
}

void BatchAsrManager::recognizeOne(int recordingId)
{
    if (recordingId <= 0)
        return;
    withStoredCredentials([this, recordingId] { recognizeOneWithCredentials(recordingId); });
}

// Without subtitles there is nothing to confirm and the usual consent path follows. With them, the
// replacement question comes first and the consent question second.
void BatchAsrManager::recognizeOneWithCredentials(int recordingId)
{
    const QList<database::Subtitle> subtitles = database::Subtitle::findByRecording(recordingId);
    if (subtitles.isEmpty()) {
        startBatch({ recordingId }, false);
        return;
    }
    // Only asks whether a start is possible, so the user does not confirm a replacement that would
    // then be refused; startBatch loads the credentials again for its own use.
    if (!readyCredentials())
        return;
    SubtitleReplaceInfo info;
    info.title = titleOf(recordingId);
    info.existingCount = int(subtitles.size());
    // A subtitle counts as edited when its polishedText is not empty: 120 subtitles of which 3
    // have such text give existingCount 120 and editedCount 3.
    for (const database::Subtitle& subtitle : subtitles) {
        if (!subtitle.polishedText.isEmpty())
            ++info.editedCount;
    }
    const std::optional<database::Recording> recording = database::Recording::findById(recordingId);
    // Chapters or a summary that is more than whitespace count as derived content.
    info.hasDerivedContent = !database::Chapter::findByRecording(recordingId).isEmpty()
        || (recording && !recording->summary.trimmed().isEmpty());
    auto* box = createSubtitleReplaceConfirmBox(info, m_parentWidget.data());
    ask(box, { recordingId }, [this, recordingId](QDialog* answered) {
        if (!isReplaceConfirmed(qobject_cast<QMessageBox*>(answered))) {
            logInfo(QStringLiteral("BatchAsrManager: 用户取消重新识别 · id=%1").arg(recordingId));
            return;
        }
        // The timer looks only every 500 ms, so the recording can leave the library just before
        // the answer without the question having been withdrawn.
        if (inLibrary({ recordingId }).isEmpty()) {
            logInfo(QStringLiteral("BatchAsrManager: 录制已不在作品库,不再识别 · id=%1").arg(recordingId));
            return;
        }
        startBatch({ recordingId }, true);
    });
}

void BatchAsrManager::startBatch(const QList<int>& ids, bool replaceExisting)
{
    const std::optional<BatchAsrCredentials> credentials = readyCredentials();
    if (!credentials)
        return;
    // The region hook affects the estimate and the dialog; the credentials handed to the service
    // keep their own region.
    const QString region = m_regionProvider ? m_regionProvider() : credentials->region;
    const BatchAsrEstimate estimate = BatchAsrService::estimate(ids, replaceExisting, region, credentials->engine);
    // Nothing is left to run, so the reasons for skipping are shown instead of a consent question.
    // The hint about replacing is added only if some recording was skipped for having subtitles.
    if (estimate.count == 0) {
        const QString summary = skippedSummaryText(estimate.skipped);
        QString text = summary.isEmpty() ? tr("没有需要识别的录制。") : tr("没有需要识别的录制：%1。").arg(summary);
        const bool hadSubtitles = std::any_of(estimate.skipped.cbegin(), estimate.skipped.cend(),
            [](const BatchAsrSkippedInfo& s) { return s.reason == BatchAsrSkipReason::HasSubtitles; });
        if (hadSubtitles)
            text += QStringLiteral("\n\n") + tr("要替换已有字幕，请在审片页点「高级剪辑」，再在「字幕」页点「重新识别」。");
        notify(noticeTitle(), text);
        return;
    }
    // Read once and passed along to runBatch, so the batch runs with the same fallback choice that
    // the consent dialog showed, even if the setting changes while it is open.
    const bool realtimeFallback = m_realtimeFallbackProvider ? m_realtimeFallbackProvider() : true;
    BatchConsentInfo info = consentInfoFrom(estimate, realtimeFallback, credentials->engine);
    info.replacesExisting = replaceExisting;

    QSet<int> skipped;
    for (const BatchAsrSkippedInfo& s : estimate.skipped)
        skipped.insert(s.recordingId);
    // The consent covers the requested ids minus the skipped ones, each once and in order: ids 5,
    // 7, 5, 9 with 7 skipped become 5, 9.
    QList<int> named;
    for (int id : ids) {
        if (!skipped.contains(id) && !named.contains(id))
            named.append(id);
    }
    auto* dialog = new SubtitleConsentDialog(m_parentWidget.data(), estimate.regionId, info);
    const int count = estimate.count;
    // Everything is captured by value because startBatch has returned long before the answer
    // comes.
    ask(dialog, named, [this, named, replaceExisting, realtimeFallback, count](QDialog* answered) {
        if (answered->result() != QDialog::Accepted) {
            logInfo(QStringLiteral("BatchAsrManager: 用户未同意上传 · %1 条").arg(count));
            return;
        }
        // The static_cast holds because ask hands back the very dialog created above. The
        // reference text is copied out now, before the dialog is deleted.
        runBatch(named, replaceExisting, realtimeFallback, static_cast<SubtitleConsentDialog*>(answered)->referenceText());
    });
}

void BatchAsrManager::runBatch(const QList<int>& consented, bool replaceExisting, bool realtimeFallback, QString referenceText)
{
    // Checked again as the answer comes: the settings, the keys and a batch started meanwhile,
    // and only the recordings still in the library go.
    const std::optional<BatchAsrCredentials> credentials = readyCredentials();
    if (!credentials)
        return;
    const QList<int> accepted = inLibrary(consented);
    if (accepted.size() < consented.size())
        logInfo(QStringLiteral("BatchAsrManager: %1 条录制在确认期间离开了作品库,不再识别").arg(consented.size() - accepted.size()));
    if (accepted.isEmpty())
        return;
    // The reference text goes into a copy made for this batch, so it never mixes with the stored
    // credentials.
    BatchAsrCredentials batch = *credentials;
    batch.contextText = std::move(referenceText);
    if (!batch.contextText.isEmpty())
        logInfo(QStringLiteral("BatchAsrManager: 本批带参考文档 · %1 字").arg(batch.contextText.size()));
    m_service->setCredentials(batch);
    m_service->setLocalOnlyMode(m_localOnlyProvider && m_localOnlyProvider());
    m_service->setRealtimeFallbackEnabled(realtimeFallback);

    // The panel gets its rows before start(), so that status changes reported from then on find
    // their entries.
    ensurePanel();
    if (m_panel) {
        QList<BatchAsrProgressPanel::Entry> entries;
        for (int id : accepted)
            entries.append({ id, titleOf(id) });
        m_panel->startBatch(entries, replaceExisting);
    }
    const auto started = m_service->start(accepted, replaceExisting);
    if (started.ok) {
        // Set only after a successful start; a refused batch leaves the mode used by retries as it
        // was.
        m_lastReplaceExisting = replaceExisting;
        showPanel();
        return;
    }
    // The panel was already told that a batch began, so an empty summary ends it there before the
    // refusal is shown.
    if (m_panel)
        m_panel->setFinished(BatchAsrSummary());
    notify(noticeTitle(), started.message);
}

void BatchAsrManager::ensurePanel()
{
    // Since m_panel is a QPointer, it turns null if the panel is destroyed, and the next call
    // builds and connects a new one.
    if (m_panel)
        return;
    m_panel = new BatchAsrProgressPanel(m_parentWidget.data());
    // Makes the panel a window of its own although it has a parent.
    m_panel->setWindowFlag(Qt::Window);
    connect(m_panel, &BatchAsrProgressPanel::cancelAllRequested, this, [this] {
        if (m_service->isRunning())
            m_service->cancel();
    });
    // A retry passes through startBatch, so it is estimated and needs consent again, with the
    // replacement mode of the last batch that started.
    connect(m_panel, &BatchAsrProgressPanel::retryRequested, this,
        [this](int id) { startBatch({ id }, m_lastReplaceExisting); });
    connect(m_panel, &BatchAsrProgressPanel::regenerateRequested, this, &BatchAsrManager::openSummaryRequested);
}

void BatchAsrManager::showPanel()
{
    if (!m_panel)
        return;
    m_panel->show();
    m_panel->raise();
}

void BatchAsrManager::notify(const QString& title, const QString& text)
{
    logInfo(QStringLiteral("BatchAsrManager: %1").arg(text));
    if (m_notifier)
        m_notifier(title, text);
}

QString BatchAsrManager::titleOf(int recordingId)
{
    const std::optional<database::Recording> recording = database::Recording::findById(recordingId);
    if (!recording)
        return tr("录制 #%1").arg(recordingId);
    // Trimming first lets a title of nothing but spaces fall through to the file name.
    const QString title = recording->title.trimmed();
    if (!title.isEmpty())
        return title;
    if (!recording->fileName.isEmpty())
        return recording->fileName;
    return QFileInfo(recording->filePath).fileName();
}

QString BatchAsrManager::skippedSummaryText(const QList<BatchAsrSkippedInfo>& skipped)
{
    // The hash has no order, so the list remembers when each reason first appeared. Reasons A, B,
    // A yield A with 2, then B with 1.
    QList<BatchAsrSkipReason> reasons;
    QHash<int, int> counts;
    for (const BatchAsrSkippedInfo& s : skipped) {
        if (!counts.contains(int(s.reason)))
            reasons.append(s.reason);
        ++counts[int(s.reason)];
    }
    QStringList parts;
    for (BatchAsrSkipReason reason : std::as_const(reasons))
        parts << tr("%1 %2 条").arg(BatchAsrService::skipReasonText(reason)).arg(counts.value(int(reason)));
    return parts.join(QStringLiteral("、"));
}

BatchConsentInfo BatchAsrManager::consentInfoFrom(
    const BatchAsrEstimate& estimate, bool realtimeFallback, BatchAsrEngine engine)
{
    BatchConsentInfo info;
    info.recordingCount = estimate.count;
    info.totalDurationMs = estimate.totalDurationMs;
    info.estimatedCostYuan = estimate.costYuan;
    info.ratePerHourYuan = BatchAsrService::ratePerHourYuan(engine);
    info.skippedCount = int(estimate.skipped.size());
    info.skippedSummary = skippedSummaryText(estimate.skipped);
    info.regionVerified = estimate.regionVerified;
    // Only a default: the estimate does not say whether subtitles are replaced, so startBatch
    // overwrites this afterwards.
    info.replacesExisting = false;
    // The fallback is offered for the AliyunFlash engine alone; with any other engine the setting
    // has no effect on the dialog, though the realtime figures below are still filled in.
    info.realtimeFallback = engine == BatchAsrEngine::AliyunFlash && realtimeFallback;
    info.maxCostYuan = estimate.realtimeCostYuan;
    info.realtimeRatePerHourYuan = kRealtimeRatePerHourYuan;
    info.realtimeDurationMs = estimate.realtimeEtaMs;
    info.dashScopeEngine = engine == BatchAsrEngine::DashScopeFiletrans;
    info.engineDisplayName = BatchAsrService::engineDisplayName(engine);
    return info;
}

} // namespace orvanta
