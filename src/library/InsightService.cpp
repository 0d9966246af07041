/*
 * Runs one summary or chapter task at a time and stores its result with the recording. A public
 * entry point loads the subtitles, begin() picks and starts a provider, and the provider's signals
 * lead to the handlers that write to the database. The task's kind, level, recording id and
 * segments stay in members until finishTask(), so that a failed cloud run can be repeated with the
 * local rules on the same input. Handlers copy the id before finishTask() sets it to 0 and emit
 * their own signal last.
 */
#include "library/InsightService.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/SensitiveText.h"
#include "core/Singleton.h"
#include "cut/ChatCompletion.h"
#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "library/LlmInsightProvider.h"
#include "library/LocalInsightProvider.h"
#include "speech/SecretCache.h"

#include <algorithm>

namespace orvanta::services::insight
{

namespace
{

// Longest recording time a subtitle row may claim: 48 hours.
constexpr qint64 kMaxSegmentMs = 48LL * 3600 * 1000;
// Longest stored chapter title, in UTF-16 units.
constexpr int kMaxChapterTitleUnits = 200;

// A chapter title from a provider (a language model's reply among them) as it is stored:
// control and format characters dropped, blanks at both ends trimmed, cut at a code point.
QString cleanChapterTitle(const QString& title)
{
    QString clean;
    clean.reserve(title.size());
    for (const QChar c : title) {
        // Separators are dropped without a blank in their place: "A", U+2028, "B" becomes "AB".
        // The two halves of a surrogate pair have a category of their own and pass, so pairs stay
        // whole.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            continue;
        clean.append(c);
    }
    // Trimmed before the cut, so blanks at the ends don't use up the 200 units.
    return cutAtCodePoint(clean.trimmed(), kMaxChapterTitleUnits);
}

// Longest provider message written to the log.
constexpr int kLoggedErrorMax = 500;

} // namespace

InsightService::InsightService(QObject* parent)
    : QObject(parent)
    , m_chatEndpoint(cut::defaultChatCompletionEndpoint())
{
}

InsightService::~InsightService() = default;

void InsightService::summarizeRecording(int recordingId, SummaryLevel level)
{
    // Tested before anything is loaded, because m_segments belongs to the running task and its
    // fallback may still need it. The signal carries the id of the refused request, not of the
    // running one.
    if (m_busy) {
        emit failed(recordingId, QStringLiteral("内容理解任务进行中,请稍候"));
        return;
    }
    m_segments = loadSegments(recordingId);
    // Without subtitle rows the request ends here: no started(), no busy state, and a summary
    // already stored stays untouched.
    if (m_segments.isEmpty()) {
        emit summaryFinished(recordingId, QString(), false);
        return;
    }
    m_level = level;
    begin(recordingId, TaskKind::Summary);
}

void InsightService::generateChapters(int recordingId)
{
    if (m_busy) {
        emit failed(recordingId, QStringLiteral("内容理解任务进行中,请稍候"));
        return;
    }
    m_segments = loadSegments(recordingId);
    // As for summaries, nothing is written, so chapters stored earlier remain. Rows whose text is
    // blank do count here; it is the provider that skips them.
    if (m_segments.isEmpty()) {
        emit chaptersFinished(recordingId, 0, false);
        return;
    }
    begin(recordingId, TaskKind::Chapters);
}

void InsightService::begin(int recordingId, TaskKind kind)
{
    // The whole task state is set before a provider runs, because the local one answers inside
    // runProvider() and the handlers read these members.
    m_busy = true;
    m_taskKind = kind;
    m_recordingId = recordingId;
    emit started(recordingId); // a second task asked for from a slot here is refused as busy
    if (Singleton<ConfigManager>::instance().value(QStringLiteral("insight/provider"), QStringLiteral("local")).toString()
        != QLatin1String("llm")) {
        runProvider(makeProvider(QString()), false);
        return;
    }
    // The key comes from the keyring's worker; one it could not read counts as missing.
    security::SecretCache::instance().fetch(QStringLiteral("dashscope/api_key"), this,
                                            [this](const security::SecretEntry& entry) {
                                                // m_busy stays true while the key is awaited, so no
                                                // other task can replace the segments and kind this
                                                // callback works with.
                                                runProvider(makeProvider(entry.present() ? entry.value : QString()),
                                                            false);
                                            });
}

QList<InsightSegment> InsightService::loadSegments(int recordingId) const
{
    // Times from the database are clamped: a damaged row must not make the chapter split
    // walk to the end of time.
    auto clampMs = [](qint64 ms) { return std::clamp<qint64>(ms, 0, kMaxSegmentMs); };
    QList<InsightSegment> segments;
    for (const database::Subtitle& row : database::Subtitle::findByRecording(recordingId)) {
        const qint64 start = clampMs(row.startMs);
        // An end before its start is raised to the start: 5000 to 3000 becomes 5000 to 5000. The
        // polished text wins over the raw one when there is any.
        segments << InsightSegment { start, std::max(start, clampMs(row.endMs)),
            row.polishedText.isEmpty() ? row.rawText : row.polishedText };
    }
    return segments;
}

std::unique_ptr<IInsightProvider> InsightService::makeProvider(const QString& apiKey)
{
    auto& config = Singleton<ConfigManager>::instance();
    // Read again here, since the setting may have changed while the key was being fetched.
    if (config.value(QStringLiteral("insight/provider"), QStringLiteral("local")).toString() == QLatin1String("llm")) {
        if (!apiKey.isEmpty()) {
            auto llm = std::make_unique<LlmInsightProvider>();
            llm->setApiKey(apiKey);
            const QString model = config.value(QStringLiteral("insight/llmModel")).toString();
            if (!model.isEmpty())
                llm->setModel(model);
            llm->setEndpoint(m_chatEndpoint);
            llm->setTransferTimeoutMs(m_chatTimeoutMs);
            return llm;
        }
        logWarning(QStringLiteral("InsightService: 选了 LLM 但无 DashScope key,降级本地提取式"));
    }
    // Also the way out for a missing key. That run is not marked as a fallback; usedFallback is
    // true only for the rerun after a cloud failure.
    return std::make_unique<LocalInsightProvider>();
}

void InsightService::runProvider(std::unique_ptr<IInsightProvider> next, bool usedFallback)
{
    // Asked now, because `next` is moved away below; the failure handler needs to know which kind
    // of provider failed.
    const bool isCloud = next->isCloud();
    // On a fallback the old provider is still inside its failed() signal here, so it is detached
    // and deleted later, not destroyed on the spot.
    dropProvider();
    m_provider = std::move(next);
    IInsightProvider* provider = m_provider.get();
    connect(provider, &IInsightProvider::summaryReady, this,
        [this, usedFallback](const QString& text) { onSummaryReady(text, usedFallback); });
    connect(provider, &IInsightProvider::chaptersReady, this,
        [this, usedFallback](const QList<InsightChapter>& chapters) { onChaptersReady(chapters, usedFallback); });
    connect(provider, &IInsightProvider::failed, this,
        [this, isCloud](const QString& error) { onProviderFailed(error, isCloud); });
    // A provider may answer inside this call, and finishTask() then clears m_segments, which it
    // holds by reference. It must therefore be done with the segments before it emits. Nothing may
    // follow these calls either: a slot of the finishing signal may already have begun another
    // task.
    if (m_taskKind == TaskKind::Summary)
        provider->summarize(m_segments, m_level);
    else if (m_taskKind == TaskKind::Chapters)
        provider->splitChapters(m_segments);
}

void InsightService::onSummaryReady(const QString& text, bool usedFallback)
{
    const QString word = summaryLevelWord(m_level);
    database::Recording::updateSummary(m_recordingId, text, word); // a failed write is logged there
    logInfo(QStringLiteral("InsightService: 摘要落库 · id=%1 · level=%2 · fallback=%3")
                .arg(m_recordingId)
                .arg(word)
                .arg(usedFallback ? 1 : 0));
    const int id = m_recordingId;
    finishTask();
    emit summaryFinished(id, text, usedFallback);
}

void InsightService::onChaptersReady(const QList<InsightChapter>& chapters, bool usedFallback)
{
    QList<database::Chapter::Item> items;
    items.reserve(chapters.size());
    for (const InsightChapter& chapter : chapters)
        items << database::Chapter::Item { chapter.startMs, chapter.endMs, cleanChapterTitle(chapter.title) };
    // usedFallback implies the local provider, whose own id is the same "local_extract". The id
    // has to be read before finishTask() lets the provider go.
    const QString providerId = usedFallback ? QStringLiteral("local_extract")
        : m_provider                        ? m_provider->providerId()
                                            : QString();
    const int count = database::Chapter::replaceForRecording(m_recordingId, items, providerId);
    logInfo(QStringLiteral("InsightService: 章节落库 %1 章 · id=%2 · fallback=%3")
                .arg(count)
                .arg(m_recordingId)
                .arg(usedFallback ? 1 : 0));
    const int id = m_recordingId;
    finishTask();
    emit chaptersFinished(id, count, usedFallback);
}

void InsightService::onProviderFailed(const QString& error, bool isCloud)
{
    // The rerun is local and so arrives here with isCloud false if it fails, which ends the task
    // instead of looping. The log text is scrubbed before it is shortened, so patterns are looked
    // for in the whole message.
    if (isCloud) {
        logWarning(QStringLiteral("InsightService: 云端失败,回退本地 · ")
            + boundedPeerText(asr::scrubSensitivePatterns(error), kLoggedErrorMax));
        runProvider(std::make_unique<LocalInsightProvider>(), true);
        return;
    }
    const int id = m_recordingId;
    finishTask();
    emit failed(id, error);
}

void InsightService::finishTask()
{
    // Has to run before a finishing signal goes out; otherwise a slot that starts the next task
    // would be refused, or its new state wiped afterwards.
    m_busy = false;
    m_taskKind = TaskKind::None;
    m_segments.clear();
    dropProvider();
    m_recordingId = 0;
}

void InsightService::dropProvider()
{
    if (!m_provider)
        return;
    // It may be emitting right now: no further signal of it reaches us, and it goes later.
    IInsightProvider* old = m_provider.release();
    // Reaches the lambda connections too, because they were made with this object as their
    // context.
    old->disconnect(this);
    old->deleteLater();
}

} // namespace orvanta::services::insight
