/*
 * Finds spoken lines that were said again shortly after, by asking a chat model, and turns its
 * answers into cuts. detect gets the key if needed, splits the lines into chunks and starts a
 * chain: runNextChunk posts one request, and its reply handler stores verdicts or counts a
 * failure, then calls runNextChunk again. finish emits the result once the chunks are used up. The
 * run's state lives in members, so m_busy keeps a second run out until the first has ended.
 */
#include "cut/RetakeDetector.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "cut/ChatCompletion.h"
#include "speech/SecretCache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvanta::services::cut
{

namespace
{

constexpr int kChunkChars = 3000;
constexpr int kChunkOverlap = 3;
constexpr int kLineOverheadChars = 8;
constexpr int kMaxRedoDistance = 5;
constexpr int kLoggedDetectorErrorMax = 300;

// The range is checked before the cast, since converting a double outside int's range is undefined
// behaviour. 7.0 gives 7; 7.5, NaN and 1e12 give 0.
int wholeOrZero(double value)
{
    if (!std::isfinite(value) || value != std::floor(value) || value < INT_MIN || value > INT_MAX)
        return 0;
    return int(value);
}

// Minutes are not carried into hours: 83456 ms gives 01:23 and 3725000 ms gives 62:05.
QString minutesSeconds(qint64 ms)
{
    const qint64 minutes = ms / 60000;
    const qint64 seconds = ms / 1000 - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

} // namespace

RetakeDetector::RetakeDetector(QObject* parent)
    : QObject(parent)
    , endpoint(defaultChatCompletionEndpoint())
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<RawCut>();
    qRegisterMetaType<QList<RawCut>>();
}

// The wording is tied to the code around it: it describes the numbered lines that buildUserPrompt
// writes and asks for the drop, id and redo keys that parseResponse reads. Change them together.
QString RetakeDetector::systemPrompt()
{
    return QStringList {
        QStringLiteral("你是口播视频的剪辑助手。下面是一段课程录音的逐句字幕,每行格式为「[编号] 文本」。"),
        QStringLiteral("讲者说错、卡壳或不满意时,会紧接着把同一个意思重新说一遍;前面那遍应当剪掉,保留后面那遍。"),
        QStringLiteral("请找出这类被后面重说覆盖的句子。判定要求:"),
        QStringLiteral("1. 只有后面几句里确实有一句在重新表达同一内容时才算;"),
        QStringLiteral("2. 正常的强调、递进、举例、总结回顾都不算,拿不准就不要标;"),
        QStringLiteral("3. 只标被覆盖的那一句,重说的那一句不要标。"),
        QStringLiteral("只输出 JSON,不要任何解释:{\"drop\":[{\"id\":被覆盖句编号,\"redo\":重说句编号}]}。没有就输出 "
                       "{\"drop\":[]}。"),
    }
        .join(QLatin1Char('\n'));
}

QString RetakeDetector::buildUserPrompt(const QList<SubtitleLine>& lines, int first, int end)
{
    QStringList out;
    const int stop = std::min<int>(end, int(lines.size()));
    for (int i = std::max(first, 0); i < stop; ++i)
        out << QStringLiteral("[%1] %2").arg(i).arg(lines.at(i).text.trimmed());
    return out.join(QLatin1Char('\n'));
}

// With 20 lines of 292 characters, each line costs 300, so ten fill a chunk of 3000 and an overlap
// of 3 gives (0,10), (7,17) and (14,20). The overlap lets a line and its retake that straddle one
// chunk's end be seen together in the next.
QList<QPair<int, int>> RetakeDetector::chunkRanges(const QList<SubtitleLine>& lines, int maxChars, int overlap)
{
    QList<QPair<int, int>> chunks;
    const int n = int(lines.size());
    int start = 0;
    while (start < n) {
        qint64 total = 0;
        int end = start;
        while (end < n) {
            const qint64 cost = lines.at(end).text.size() + kLineOverheadChars;
            // The first line is taken whatever its length; otherwise a line longer than maxChars
            // would yield an empty chunk and never be sent.
            if (end > start && total + cost > maxChars)
                break;
            total += cost;
            ++end;
        }
        chunks.append({ start, end });
        if (end == n)
            break;
        // A chunk no longer than the overlap would otherwise begin again at or before its own
        // start: after (4,6) with overlap 3, the next start is 5, not 3.
        start = std::max(start + 1, end - overlap);
    }
    return chunks;
}

QList<RetakeDetector::Verdict> RetakeDetector::parseResponse(const QString& text, int first, int end)
{
    QList<Verdict> verdicts;
    // Taking the span from the first brace to the last drops any prose or code fence that a model
    // puts around its JSON.
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    if (text.isEmpty() || open < 0 || close <= open)
        return verdicts;
    const QJsonDocument document = QJsonDocument::fromJson(text.mid(open, close - open + 1).toUtf8());
    if (!document.isObject())
        return verdicts;
    const QJsonArray drops = document.object().value(QStringLiteral("drop")).toArray();
    QList<int> seen;
    for (const QJsonValue& element : drops) {
        const QJsonObject object = element.toObject();
        const QJsonValue idValue = object.value(QStringLiteral("id"));
        const QJsonValue redoValue = object.value(QStringLiteral("redo"));
        if (!element.isObject() || !idValue.isDouble() || !redoValue.isDouble())
            continue;
        const int id = wholeOrZero(idValue.toDouble());
        const int redo = wholeOrZero(redoValue.toDouble());
        const bool repeated = seen.contains(id);
        // The id counts as seen even when its entry is rejected below, so only its first
        // well-formed entry is considered. In chunk [7,17), id 9 with redo 12 passes, while redo
        // 15 is too far away and redo 17 is outside.
        seen.append(id);
        if (repeated || id < first || id >= end || redo < first || redo >= end || id >= redo
            || redo - id > kMaxRedoDistance)
            continue;
        verdicts.append({ id, redo });
    }
    return verdicts;
}

QList<RawCut> RetakeDetector::cutsFor(const QList<SubtitleLine>& lines, const QList<Verdict>& verdicts)
{
    QList<Verdict> sorted = verdicts;
    // Overlapping chunks can judge the same line twice. The stable sort keeps equal drops in
    // arrival order, so the earlier chunk's verdict wins and the later one is skipped as taken.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Verdict& a, const Verdict& b) { return a.drop < b.drop; });
    QList<RawCut> cuts;
    QList<int> taken;
    const int n = int(lines.size());
    for (const Verdict& verdict : sorted) {
        if (verdict.drop < 0 || verdict.drop >= n || verdict.redo < 0 || verdict.redo >= n
            || taken.contains(verdict.drop))
            continue;
        taken.append(verdict.drop);
        const SubtitleLine& dropped = lines.at(verdict.drop);
        if (dropped.startMs >= dropped.endMs)
            continue;
        cuts.append({ dropped.startMs, dropped.endMs,
            QStringLiteral("retake:重说见 ") + minutesSeconds(lines.at(verdict.redo).startMs), 0.7, false, true });
    }
    return cuts;
}

void RetakeDetector::detect(const QList<SubtitleLine>& lines)
{
    if (m_busy) {
        emit failed(QStringLiteral("重说检测进行中"));
        return;
    }
    if (keyFromStore) {
        // The key comes from the keyring's worker; a key it could not read counts as missing.
        m_busy = true;
        security::SecretCache::instance().fetch(QStringLiteral("dashscope/api_key"), this,
                                                [this, lines](const security::SecretEntry& entry) {
                                                    m_busy = false;
                                                    if (!entry.present()) {
                                                        logWarning(QStringLiteral(
                                                            "重说检测: 已开启但未配置 DashScope Key,跳过"));
                                                        emit ready({});
                                                        return;
                                                    }
                                                    apiKey = entry.value;
                                                    // With this cleared and m_busy already false, the
                                                    // repeated call passes both guards and goes on to
                                                    // the chunks; later runs reuse the key. A missing
                                                    // key leaves it set, so the next detect asks again.
                                                    keyFromStore = false;
                                                    detect(lines);
                                                });
        return;
    }
    if (apiKey.isEmpty()) {
        emit failed(QStringLiteral("未配置 DashScope API Key"));
        return;
    }
    // The chunks and verdicts hold indexes into this list, so the copy has to stay unchanged until
    // finish has built the cuts.
    m_lines = lines;
    m_chunks = chunkRanges(m_lines, kChunkChars, kChunkOverlap);
    m_nextChunk = 0;
    m_failedChunks = 0;
    m_lastError.clear();
    m_verdicts.clear();
    if (m_chunks.isEmpty()) {
        emit ready({});
        return;
    }
    m_busy = true;
    runNextChunk();
}

void RetakeDetector::runNextChunk()
{
    if (m_nextChunk >= m_chunks.size()) {
        finish();
        return;
    }
    const QPair<int, int> chunk = m_chunks.at(m_nextChunk++);
    ChatRequest request;
    request.endpoint = endpoint;
    request.apiKey = apiKey;
    request.model = model;
    request.temperature = 0.1;
    request.transferTimeoutMs = transferTimeoutMs;
    request.systemPrompt = systemPrompt();
    request.userPrompt = buildUserPrompt(m_lines, chunk.first, chunk.second);
    postChatCompletion(m_network, request, this, [this, chunk](const ChatResult& result) {
        if (!result.ok) {
            ++m_failedChunks;
            m_lastError = result.error;
            logWarning(QStringLiteral("RetakeDetector: 第 %1-%2 句 · %3")
                           .arg(chunk.first)
                           .arg(chunk.second - 1)
                           .arg(boundedPeerText(result.error, kLoggedDetectorErrorMax)));
        } else {
            m_verdicts += parseResponse(result.answer, chunk.first, chunk.second);
        }
        runNextChunk();
    });
}

void RetakeDetector::finish()
{
    // Cleared before a signal goes out, so that a directly connected slot can start the next
    // detect. The run fails only when no chunk succeeded: with 2 of 3 failed, the third one's
    // verdicts still become cuts.
    m_busy = false;
    if (m_failedChunks > 0 && m_failedChunks == m_chunks.size()) {
        emit failed(m_lastError);
        return;
    }
    const QList<RawCut> cuts = cutsFor(m_lines, m_verdicts);
    logInfo(QStringLiteral("RetakeDetector: %1 批 (失败 %2) → 建议剪除 %3 句")
                .arg(m_chunks.size())
                .arg(m_failedChunks)
                .arg(cuts.size()));
    emit ready(cuts);
}

RetakeDetector* createRetakeDetectorFromConfig(QObject* parent)
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    if (!config.value(QStringLiteral("cut/retakeLlmEnabled"), false).toBool())
        return nullptr;
    if (config.value(QStringLiteral("privacy/localOnlyMode"), false).toBool()) {
        logInfo(QStringLiteral("重说检测: 本地优先模式,跳过"));
        return nullptr;
    }
    auto* detector = new RetakeDetector(parent);
    detector->keyFromStore = true;
    const QString model = config.value(QStringLiteral("cut/retakeLlmModel")).toString();
    // An unset or empty model setting keeps the detector's default.
    if (!model.isEmpty())
        detector->model = model;
    return detector;
}

} // namespace orvanta::services::cut
