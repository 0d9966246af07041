/*
 * Condenses samples of timed or plain text into one JSON report with a draft profile.
 * analyzeSources walks the samples once: it splits cues into sentences, feeds them to a shared
 * StyleTotals, and collects sentences, edge sentences, paragraphs and summaries in lists ordered
 * like the samples. After the loop those lists become phrases, sample texts, figures and the
 * draft, whose source list is shortened last. The helpers match paragraphs and summaries to
 * samples by position, so each sample must append exactly one entry to both lists.
 */
#include "style/StyleAnalysis.h"

#include "style/PhraseMining.h"
#include "style/StyleProfile.h"
#include "style/StyleStatistics.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace orvanta::services::style
{
namespace
{

// Counts entries, not samples: a folder takes one entry however many samples it holds.
constexpr int kMaxRecordedSources = 50;
// Shared by all samples of a report; representativeSamples deals it out in rounds.
constexpr int kMaxSamples = 10;
// Limits of a source entry in a profile.
constexpr double kMaxSourceDurationS = 10000000;
// Caps the cue count written for a loose sample.
constexpr qint64 kMaxSourceCount = 10000000;
constexpr int kMaxSourcePathChars = 1000;
// An opening phrase is taken from the first units of a sentence, a closing one from its last.
constexpr qsizetype kEdgeSentenceUnits = 200;

// For output only; folder grouping compares the roots as they were given.
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Joins cues into paragraphs. A long pause ends a paragraph, and so does reaching 150 speech
// characters; cues without times are split by length alone.
QStringList paragraphsOf(const AnalyzeSource& sample)
{
    QStringList paragraphs;
    QString current;
    qint64 previousEnd = -1;
    for (const Cue& cue : sample.cues) {
        // The pause must be at least 2000 ms: after a cue ending at 5000, one starting at 7000
        // opens a new paragraph and one at 6999 does not. `previousEnd` stays -1 until a cue with
        // a valid span was seen, so the first cue never counts as following a pause.
        if (isTimed(cue) && previousEnd >= 0 && cue.startMs - previousEnd > 1999) {
            if (!current.isEmpty()) {
                paragraphs.append(current);
                current.clear();
            }
        } else if (!current.isEmpty()) {
            // Checked before the cue is added, so cues are never cut and a paragraph may run past
            // 150: at 149 it still takes the whole next cue, at 150 it is closed and the cue
            // starts a new one.
            if (speechChars(current) > 149) {
                paragraphs.append(current);
                current.clear();
            } else {
                // Two UTF-16 units are enough to hold any last character; taking one could yield
                // half of a surrogate pair.
                const QList<uint> tail = current.right(2).toUcs4();
                const char32_t last = tail.isEmpty() ? 0 : char32_t(tail.last());
                // Cues often break mid-sentence without punctuation. A comma keeps them apart,
                // unless the text already ends in a terminator or in a full-width or ASCII comma:
                // "今天讲" and "三件事" become "今天讲，三件事".
                if (!isSentenceTerminator(last) && last != U'\uFF0C' && last != U',')
                    current += QStringLiteral("，");
            }
        }
        current += cue.text;
        // A cue without a positive span leaves `previousEnd` alone, so the next pause is measured
        // from the last cue that had one.
        if (cue.startMs >= 0 && cue.startMs < cue.endMs)
            previousEnd = cue.endMs;
    }
    if (!current.isEmpty())
        paragraphs.append(current);
    return paragraphs;
}

// Picks up to ten paragraphs, dealt one per sample and round so that a long sample cannot crowd
// out short ones: samples with 1, 2 and 20 paragraphs get 1, 2 and 7. With more than ten samples,
// the later ones may get none.
QJsonArray representativeSamples(const QList<AnalyzeSource>& sources, const QList<QStringList>& paragraphs)
{
    QList<int> quota(sources.size(), 0);
    int budget = kMaxSamples;
    // Ends the rounds when every paragraph is handed out before the budget is used up.
    bool grew = true;
    while (budget > 0 && grew) {
        grew = false;
        for (qsizetype i = 0; i < sources.size() && budget > 0; ++i) {
            if (quota.at(i) < paragraphs.at(i).size()) {
                ++quota[i];
                --budget;
                grew = true;
            }
        }
    }
    QJsonArray out;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const qsizetype count = paragraphs.at(i).size();
        for (int k = 0; k < quota.at(i); ++k) {
            // Spreads the picks evenly from the first paragraph to the last: 7 out of 20 gives
            // indexes 0, 3, 6, 10, 13, 16 and 19. A quota of 1 is handled apart because the
            // divisor would be 0. A quota never exceeds the paragraph count, so no index repeats.
            const qsizetype index = quota.at(i) == 1 ? 0 : std::lround(double(count - 1) * k / (quota.at(i) - 1));
            out.append(QJsonObject {
                { "source", native(sources.at(i).path) }, { "text", clipText(paragraphs.at(i).at(index), 200) } });
        }
    }
    return out;
}

// The samples that share one `root`, gathered for a single "subtitle_dir" entry. `count` is the
// number of samples, not of cues.
struct FolderGroup {
    QString root;
    int count = 0;
    double durationS = 0;
};

// The draft's "meta"."sources": own entries for loose samples, one entry per folder; at most 50.
// Figures are clamped to what a profile allows (durations of samples whose cues run backwards
// are recorded as 0), so that the draft validates.
QJsonArray recordedSources(const QList<AnalyzeSource>& sources, const QJsonArray& summaries)
{
    const auto duration = [](double seconds) { return std::clamp(seconds, 0.0, kMaxSourceDurationS); };
    QJsonArray list;
    QList<FolderGroup> groups;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const AnalyzeSource& sample = sources.at(i);
        const QJsonObject summary = summaries.at(i).toObject();
        const double seconds = summary.value("duration_s").toDouble();
        if (!sample.root.isEmpty()) {
            auto group = std::find_if(
                groups.begin(), groups.end(), [&](const FolderGroup& g) { return g.root == sample.root; });
            if (group == groups.end())
                group = groups.insert(groups.end(), FolderGroup { sample.root, 0, 0 });
            ++group->count;
            // Negative durations are dropped before adding, so they cannot shrink the folder's
            // total: 60 and -5 give 60.
            group->durationS += std::max(0.0, seconds);
            continue;
        }
        // Own entries stop at 49, which leaves room for a folder entry. The loop goes on because
        // later samples may still belong to folders and must be counted there.
        if (list.size() > kMaxRecordedSources - 2)
            continue;
        // A "subtitle_dir" sample without a root is recorded as a file, since samplesListed reads
        // the count of a "subtitle_dir" entry as a number of samples, while the count here is
        // cues.
        QJsonObject entry {
            { "type", sample.type == QLatin1String("subtitle_dir") ? QStringLiteral("subtitle_file") : sample.type },
            { "path", clipText(native(sample.path), kMaxSourcePathChars) }, { "title", clipText(sample.title, 200) },
            { "count", std::min<qint64>(sample.cues.size(), kMaxSourceCount) }
        };
        // The summary has this key for timed samples only; an untimed one gets no duration rather
        // than 0.
        if (summary.contains("duration_s"))
            entry.insert("duration_s", duration(seconds));
        list.append(entry);
    }
    for (const FolderGroup& group : groups) {
        // Folders, in order of first appearance, fill the list up to 50 entries.
        if (list.size() > kMaxRecordedSources - 1)
            break;
        list.append(
            QJsonObject { { "type", "subtitle_dir" }, { "path", clipText(native(group.root), kMaxSourcePathChars) },
                { "title", clipText(QFileInfo(group.root).fileName(), 200) }, { "count", group.count },
                { "duration_s", duration(roundTo(group.durationS, 1)) } });
    }
    return list;
}

// How many samples the recorded list stands for: one per own entry, the members of a folder.
qint64 samplesListed(const QJsonArray& recorded)
{
    qint64 listed = 0;
    for (const QJsonValue& entry : recorded) {
        const QJsonObject object = entry.toObject();
        // Two own entries and a folder of 12 samples stand for 14.
        listed += object.value("type") == QLatin1String("subtitle_dir") ? object.value("count").toInteger() : 1;
    }
    return listed;
}

// Shortens "meta"."sources" from its end until the draft fits the profile size limit; when
// samples are left out of the list, "meta"."description" says how many.
void fitRecordedSources(QJsonObject& draft, qint64 sampleCount)
{
    QJsonObject meta = draft.value("meta").toObject();
    QJsonArray recorded = meta.value("sources").toArray();
    // `meta` and `recorded` are copies, so a change reaches the draft only through the two inserts
    // at the end. The description is rebuilt each time because its numbers follow the list.
    const auto describe = [&] {
        const qint64 listed = samplesListed(recorded);
        if (listed < sampleCount)
            meta.insert("description",
                QStringLiteral("meta.sources 只列出前 %1 条，另有 %2 个样例没有列出")
                    .arg(recorded.size())
                    .arg(sampleCount - listed));
        else
            meta.remove("description");
        meta.insert("sources", recorded);
        draft.insert("meta", meta);
    };
    // Needed before the first size check: the 50-entry limit may already have left samples out,
    // and the description itself adds to the size.
    describe();
    // Stops at the latest when the list is empty, even if the draft is still too large then.
    while (profileBytes(draft) > kMaxProfileBytes && !recorded.isEmpty()) {
        recorded.removeLast();
        describe();
    }
}

// The keys name fields of the draft built in analyzeSources, so both have to change together.
QJsonObject draftHints()
{
    return QJsonObject {
        { "meta.id / meta.name", QStringLiteral("换成有意义的 id（如 daily-tips）和显示名") },
        { "writing.guide",
            QStringLiteral("读 samples 与开场 / 收尾，归纳 5–10 条口播要点（markdown "
                           "列表，≤4KB）：怎么开头、怎么过渡、怎么强调、语气") },
        { "writing.opening_template / closing_template",
            QStringLiteral("从 openings / closings 的 phrases 与 samples 提炼，用 {主题} {收获} 之类占位") },
        { "writing.catchphrases",
            QStringLiteral("从 catchphrase_candidates 里挑真正属于讲师个人习惯的（剔除内容词，如软件名）") },
        { "writing.person / granularity",
            QStringLiteral("person 看样例里多用「我 / 我们 / 你」；granularity：每步讲得细 = fine，一般 = "
                           "normal，只讲要点 = coarse") },
        { "writing.terms / banned / examples",
            QStringLiteral("terms 记易读错的术语与读法；banned 记讲师从不说、你也不该写的；examples 选 ≤5 "
                           "句最能代表语气的（每句 ≤120 字）") },
        { "rhythm", QStringLiteral("已按样例统计填好；样例少（<3 个）时数字只作参考") },
    };
}

} // namespace

double estimateAsrCostYuan(qint64 durationMs, double ratePerHourYuan)
{
    // Dividing as double keeps parts of an hour: 5400000 ms at a rate of 2 gives 1.5 * 2 = 3.
    return double(std::max<qint64>(durationMs, 0)) / 3600000.0 * ratePerHourYuan;
}

QString clipText(const QString& text, int limit)
{
    // Counting code points rather than UTF-16 units keeps a cut from splitting a surrogate pair.
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit)
        return text;
    // A limit of 5 on 8 code points keeps 4 and adds the ellipsis. `limit` must be at least 1,
    // because fromUcs4 takes a length of -1 to mean zero-terminated text.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), limit - 1) + QChar(0x2026);
}

QJsonObject analyzeSources(const QList<AnalyzeSource>& sources, const QString& instructorId, const QString& styleId,
    const std::atomic_bool* cancelled)
{
    // Relaxed order is enough: the flag only asks to stop and publishes no other data.
    const auto stopped = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    StyleTotals totals;
    PhraseDocuments allDocs;
    PhraseDocuments openingDocs;
    PhraseDocuments closingDocs;
    QJsonArray openingTexts;
    QJsonArray closingTexts;
    QList<QStringList> paragraphs;
    QJsonArray summaries;
    bool anyTimed = false;

    for (const AnalyzeSource& sample : sources) {
        if (stopped())
            return {};
        // Split cue by cue, so no sentence here spans two cues.
        QStringList sentences;
        for (const Cue& cue : sample.cues)
            sentences += splitSentences(cue.text);
        const SourceFigures figures = totals.addSource(sample, sentences);
        anyTimed = anyTimed || figures.timed;

        allDocs.append(sentences);
        // Up to three sentences, first one first; the length cut bounds the phrase mining on text
        // without sentence ends.
        QStringList opening;
        for (qsizetype i = 0; i < sentences.size() && opening.size() < 3; ++i)
            opening.append(sentences.at(i).left(kEdgeSentenceUnits));
        openingDocs.append(opening);
        // Collected backwards, so index 0 is the last sentence. edgePhrases ranks equally
        // widespread phrases by their average index, which puts those nearest the end first.
        QStringList closing;
        for (qsizetype i = sentences.size() - 1; i >= 0 && closing.size() < 3; --i)
            closing.append(sentences.at(i).right(kEdgeSentenceUnits));
        // Appended even when empty: edgePhrases takes its floor from the number of documents,
        // which has to equal the number of samples.
        closingDocs.append(closing);
        // The quoted texts come from the first five samples that have any sentence.
        if (!sentences.isEmpty()) {
            if (openingTexts.size() < 5)
                openingTexts.append(clipText(sentences.first(), 120));
            if (closingTexts.size() < 5)
                closingTexts.append(clipText(sentences.last(), 120));
        }
        paragraphs.append(paragraphsOf(sample));

        QJsonObject summary { { "type", sample.type }, { "path", native(sample.path) }, { "title", sample.title },
            { "origin", sample.origin }, { "cues", qint64(sample.cues.size()) }, { "chars", figures.chars },
            { "timed", figures.timed } };
        if (sample.workId > 0)
            summary.insert("work_id", sample.workId);
        if (figures.timed) {
            // Milliseconds to seconds with one decimal: 83460 becomes 834.6, rounds to 835 and
            // gives 83.5.
            summary.insert("duration_s", std::round(double(figures.durationMs) / 100.0) / 10.0);
            summary.insert("chars_per_sec", roundTo(figures.charsPerSec, 2));
            summary.insert("segments", figures.segments);
        }
        summaries.append(summary);
    }

    const QJsonArray samples = representativeSamples(sources, paragraphs);
    const QJsonArray catchphrases = catchphraseCandidates(allDocs, totals.totalChars, cancelled);
    allDocs.clear();
    const QJsonObject metrics = totals.metrics(sources.size());
    const QJsonObject rhythm = totals.rhythm();
    const QJsonArray recorded = recordedSources(sources, summaries);
    const QString id = !styleId.isEmpty()
        ? styleId
        : QStringLiteral("analyzed-%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    const std::optional<QJsonObject> sentenceLength = totals.sentenceLength();

    // Null and empty "writing" fields are left for the client that completes the draft. Status
    // "draft" makes StyleStore refuse the style as a default or client binding until it is saved
    // as active.
    QJsonObject draft {
        { "schema_version", 1 },
        { "meta",
            QJsonObject { { "id", id },
                { "name", QStringLiteral("（待命名）基于 %1 个样例的分析").arg(sources.size()) },
                { "instructor", instructorId }, { "status", "draft" }, { "sources", recorded } } },
        { "writing",
            QJsonObject { { "guide", QJsonValue::Null }, { "opening_template", QJsonValue::Null },
                { "closing_template", QJsonValue::Null }, { "catchphrases", QJsonArray() },
                { "person", QJsonValue::Null },
                { "sentence_length", sentenceLength ? QJsonValue(*sentenceLength) : QJsonValue(QJsonValue::Null) },
                { "granularity", QJsonValue::Null }, { "terms", QJsonArray() }, { "banned", QJsonArray() },
                { "examples", QJsonArray() } } },
        { "rhythm", rhythm },
        { "voice",
            QJsonObject {
                { "voice_id", QJsonValue::Null }, { "speed", QJsonValue::Null }, { "pitch", QJsonValue::Null } } },
        { "visual", QJsonObject() },
    };

    // Has to follow the complete draft, since the size limit covers all of it, and takes the full
    // sample count so that the description can tell how many are missing.
    fitRecordedSources(draft, sources.size());

    QJsonArray notes;
    if (!anyTimed && !sources.isEmpty())
        notes.append(QStringLiteral("来源都没有时间轴（纯文本），只给文风统计；rhythm 留空"));
    if (sources.size() <= 2)
        notes.append(QStringLiteral("样例少于 3 个，统计只作参考，建议多给几期再分析"));

    const QJsonArray openingPhrases = edgePhrases(openingDocs, cancelled);
    const QJsonArray closingPhrases = edgePhrases(closingDocs, cancelled);
    // Cancelled mining returns partial lists, so this check must come after the last of it and
    // before the report is built.
    if (stopped())
        return {};
    return QJsonObject {
        { "metrics", metrics },
        { "sources", summaries },
        { "catchphrase_candidates", catchphrases },
        { "openings", QJsonObject { { "phrases", openingPhrases }, { "samples", openingTexts } } },
        { "closings", QJsonObject { { "phrases", closingPhrases }, { "samples", closingTexts } } },
        { "samples", samples },
        { "draft_profile", draft },
        { "draft_hints", draftHints() },
        { "notes", notes },
    };
}

} // namespace orvanta::services::style
