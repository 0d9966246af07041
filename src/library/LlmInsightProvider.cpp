/*
 * Turns subtitles into a capped prompt, sends it to a chat model and reads the answer back as a
 * summary or as chapters. Both tasks go through postChat(), which emits failed() itself or hands a
 * non-empty answer to the task's callback. Key, model, endpoint and timeout are read when a
 * request is built, so they must be set before the task starts. The prompt and parsing helpers are
 * static and share no state.
 */
#include "library/LlmInsightProvider.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "cut/ChatCompletion.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

namespace orvanta::services::insight
{

namespace
{

// Its length is not counted in the limit, so a cut text ends up longer than maxChars by the
// marker.
const QString kCutMarker = QStringLiteral("\n…(字幕过长已截断)");

// The lines joined by LF up to maxChars units (separators not counted); the first line that
// does not fit ends the text with the marker, cut to the limit itself when it is the first.
QString joinCapped(const QStringList& lines, int maxChars)
{
    QString result;
    for (const QString& line : lines) {
        // Works in whole lines: with maxChars 10, "abcdef" fits, "ghijk" would make 11, so the
        // result is "abcdef" and the marker. Shorter lines further on are not tried, which keeps
        // the text continuous.
        if (result.size() + line.size() > maxChars) {
            if (result.isEmpty())
                result = cutAtCodePoint(line, std::max(0, maxChars)); // never half a pair
            return result + kCutMarker;
        }
        if (!result.isEmpty())
            result += QLatin1Char('\n');
        result += line;
    }
    return result;
}

QString timestampOf(qint64 startMs)
{
    // 3,725,000 ms are 3725 s and give "62:05": minutes run on past 60 and there is no hour part.
    const qint64 seconds = startMs / 1000;
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds - 60 * (seconds / 60));
}

} // namespace

LlmInsightProvider::LlmInsightProvider(QObject* parent)
    : IInsightProvider(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_endpoint(cut::defaultChatCompletionEndpoint())
{
}

QString LlmInsightProvider::summarySystemPrompt(SummaryLevel level)
{
    switch (level) {
    case SummaryLevel::Brief:
        return QStringLiteral(
            "你是视频内容摘要助手。根据字幕用一句话(不超过50字)概括视频核心内容。只返回摘要本身,不要任何前缀或解释。");
    case SummaryLevel::Medium:
        return QStringLiteral("你是视频内容摘要助手。根据字幕生成三段式摘要:开头讲什么、核心重点、结论。每段一行,"
                              "共三行。只返回摘要,不要前缀或解释。");
    case SummaryLevel::Detail:
        return QStringLiteral(
            "你是视频内容摘要助手。根据字幕生成详细的分点总结,每个要点一行,以「- 」开头。只返回总结,不要前缀或解释。");
    }
    // Reached just by a value outside the enumeration, since each named level returns above.
    return QStringLiteral("你是视频内容摘要助手。");
}

QString LlmInsightProvider::chapterSystemPrompt()
{
    // Tied to two other places: the "[mm:ss]" input described here is what timestampOf() writes,
    // and the "mm:ss title" lines asked for are what parseChapterResponse() reads. Change them
    // together.
    return QStringLiteral("你是视频章节切分助手。我会给你带时间戳的字幕(格式 [mm:ss] "
                          "文本)。请按内容主题把视频切分为若干章节,每章一行,格式为「mm:ss "
                          "章节标题」,时间戳用该章开始处字幕的时间。章节标题简洁(不超过20字)。只返回章节列表,每行一章,"
                          "不要任何解释或额外内容。");
}

QString LlmInsightProvider::joinSubtitleText(const QList<InsightSegment>& segments, int maxChars)
{
    QStringList lines;
    for (const InsightSegment& segment : segments) {
        const QString line = segment.text.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return joinCapped(lines, maxChars);
}

QString LlmInsightProvider::joinWithTimestamps(const QList<InsightSegment>& segments, int maxChars)
{
    QStringList lines;
    for (const InsightSegment& segment : segments) {
        const QString line = segment.text.trimmed();
        if (!line.isEmpty())
            lines << QLatin1Char('[') + timestampOf(segment.startMs) + QStringLiteral("] ") + line;
    }
    return joinCapped(lines, maxChars);
}

qint64 LlmInsightProvider::parseTimestamp(const QString& text)
{
    // Parts above this are no time of any recording; the bound also keeps the sum in range.
    constexpr qint64 kMaxPart = 1'000'000;
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2 && parts.size() != 3)
        return -1;
    qint64 total = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok, 10);
        if (!ok || value > kMaxPart || value < -kMaxPart)
            return -1;
        // Each further part shifts the sum by 60: "1:02:03" goes 1, 62, 3723 and returns
        // 3,723,000. Parts above 59 are accepted, so "90:00" is 5,400,000, as the prompt's
        // unwrapped minutes need.
        total = total * 60 + value;
    }
    return total * 1000;
}

QList<InsightChapter> LlmInsightProvider::parseChapterResponse(
    const QString& response, const QList<InsightSegment>& segments)
{
    // Any number of minute digits: a chapter past the hundredth minute keeps its own time.
    static const QRegularExpression lineRe(QStringLiteral(R"((\d+:\d{2}(?::\d{2})?)\s*[\].、:：-]?\s*(.+))"));
    struct Raw {
        qint64 startMs;
        QString title;
    };

    // The largest end, not the last one, as the segments need not be ordered by end. Without
    // segments it stays 0 and the last chapter is dropped below.
    qint64 total = 0;
    for (const InsightSegment& segment : segments)
        total = std::max(total, segment.endMs);

    QList<Raw> raws;
    for (const QString& line : response.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Not anchored to the line start, so list marks and brackets are skipped: "- [05:30]
        // Setup" yields "05:30" and "Setup".
        const QRegularExpressionMatch match = lineRe.match(line);
        if (!match.hasMatch())
            continue;
        const qint64 time = parseTimestamp(match.captured(1));
        const QString title = match.captured(2).trimmed();
        // The -1 of a refused time is filtered here together with blank titles; such a line is
        // skipped and the others still count.
        if (time >= 0 && !title.isEmpty())
            raws << Raw { time, title };
    }

    const auto snapped = [&segments](qint64 time) {
        if (segments.isEmpty())
            return time;
        qint64 best = segments.first().startMs;
        for (const InsightSegment& segment : segments) {
            // A strict comparison, so on a tie the segment earlier in the list wins: with starts 0
            // and 10,000, a time of 5000 snaps to 0.
            if (std::abs(segment.startMs - time) < std::abs(best - time))
                best = segment.startMs;
        }
        return best;
    };

    QList<InsightChapter> chapters;
    for (int i = 0; i < raws.size(); ++i) {
        const qint64 start = snapped(raws.at(i).startMs);
        const qint64 end = i + 1 < raws.size() ? snapped(raws.at(i + 1).startMs) : total;
        // Drops chapters left empty or reversed by snapping. With starts 0, 10,000 and 300,000,
        // the times 0:00, 0:04 and 5:00 become 0, 0 and 300,000: the first chapter would run from
        // 0 to 0 and goes, the second covers 0 to 300,000.
        if (start < end)
            chapters << InsightChapter { start, end, raws.at(i).title };
    }
    return chapters;
}

void LlmInsightProvider::summarize(const QList<InsightSegment>& segments, SummaryLevel level)
{
    const QString userText = joinSubtitleText(segments, kMaxInputUnits);
    // No text means an empty summary inside the call, without a request and without needing a key.
    if (userText.isEmpty()) {
        emit summaryReady(QString());
        return;
    }
    postChat(summarySystemPrompt(level), userText, [this](const QString& answer) {
        logInfo(QStringLiteral("LlmInsightProvider: 摘要生成成功"));
        emit summaryReady(answer.trimmed());
    });
}

void LlmInsightProvider::splitChapters(const QList<InsightSegment>& segments)
{
    // Nothing to send (no line, or only blank ones) costs no request: no chapters, as locally.
    const QString userText = joinWithTimestamps(segments, kMaxInputUnits);
    if (userText.isEmpty()) {
        emit chaptersReady({});
        return;
    }
    // The segments are captured by value, because the reply comes later and the caller's list may
    // have been cleared by then.
    postChat(chapterSystemPrompt(), userText, [this, segments](const QString& answer) {
        const QList<InsightChapter> chapters = parseChapterResponse(answer, segments);
        // Reported as a failure, not as an empty result, so that the service runs the local rules
        // instead of storing no chapters.
        if (chapters.isEmpty()) {
            emit failed(QStringLiteral("LLM 章节解析为空,已回退本地规则"));
            return;
        }
        logInfo(QStringLiteral("LlmInsightProvider: 章节切分成功 %1 章").arg(chapters.size()));
        emit chaptersReady(chapters);
    });
}

void LlmInsightProvider::postChat(
    const QString& systemPrompt, const QString& userText, std::function<void(const QString&)> onContent)
{
    if (m_apiKey.isEmpty()) {
        emit failed(QStringLiteral("LlmInsightProvider: API Key 未配置"));
        return;
    }
    // Built from the current settings; a setter called after this point affects the next request.
    cut::ChatRequest request;
    request.endpoint = m_endpoint;
    request.apiKey = m_apiKey;
    request.model = m_model;
    request.temperature = 0.3;
    request.transferTimeoutMs = m_transferTimeoutMs;
    request.systemPrompt = systemPrompt;
    request.userPrompt = userText;
    cut::postChatCompletion(m_network, request, this, [this, onContent](const cut::ChatResult& result) {
        // The three branches exclude each other, which keeps the promise of one finishing signal
        // per task: onContent must emit once itself.
        if (!result.ok)
            emit failed(result.error);
        else if (result.answer.isEmpty())
            emit failed(QStringLiteral("DashScope 响应无 content"));
        else
            onContent(result.answer);
    });
}

} // namespace orvanta::services::insight
