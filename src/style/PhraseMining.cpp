#include "style/PhraseMining.h"

#include "style/StyleStatistics.h"

#include <QChar>
#include <QHash>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvanta::services::style
{
namespace
{

const QString& stopChars()
{
    static const QString chars = QStringLiteral(
        "的了是在我你他她它们这那就都也和与及而且或个一不有没要会能把被给对说吧呢啊吗哦嗯着过地得之其");
    return chars;
}

// Speech characters of an entry appended to `letters`, every other code point dropped.
void appendLetters(const QString& entry, QString& letters)
{
    for (const char32_t c : entry.toUcs4()) {
        if (!isSpeechChar(c))
            continue;
        if (QChar::requiresSurrogates(c)) {
            letters.append(QChar::highSurrogate(c));
            letters.append(QChar::lowSurrogate(c));
        } else {
            letters.append(QChar(c));
        }
    }
}

bool isDigitUnit(QChar unit)
{
    const ushort u = unit.unicode();
    if (u < 128)
        return u >= '0' && u <= '9';
    return unit.category() == QChar::Number_DecimalDigit;
}

bool isCancelled(const std::atomic_bool* cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// Runs never end in half a character, and runs that begin outside the Basic Multilingual
// Plane are not counted.
bool wholeCharacters(QStringView run)
{
    return !run.front().isSurrogate() && !run.back().isHighSurrogate();
}

// The letters of every entry, one after the other in one string.
struct Letters {
    struct Entry {
        int document = 0;
        int index = 0;
        qsizetype begin = 0;
        qsizetype length = 0;
    };
    QString text;
    std::vector<Entry> entries;
};

Letters lettersOf(const PhraseDocuments& documents)
{
    Letters out;
    for (qsizetype d = 0; d < documents.size(); ++d) {
        const QStringList& document = documents.at(d);
        for (qsizetype i = 0; i < document.size(); ++i) {
            const qsizetype begin = out.text.size();
            appendLetters(document.at(i), out.text);
            if (out.text.size() - begin >= 2)
                out.entries.push_back(Letters::Entry { int(d), int(i), begin, out.text.size() - begin });
            else
                out.text.truncate(begin);
        }
    }
    return out;
}

struct Tally {
    qsizetype at = 0; // where the run was first seen in the letters
    quint64 hash = 0;
    int count = 0;
    int files = 0;
    int firstIndexSum = 0;
    int lastDocument = -1;
};

bool reaches(const Tally& tally, GramFloor floor)
{
    return tally.count >= floor.count && tally.files >= floor.files;
}

// The runs of one length in the letters, each kept once with its figures: an open-addressing
// table of indexes into `tallies`, keyed by the run's text (compared where it was first seen).
class RunTable
{
public:
    // `expected`: about how many different runs to expect.
    RunTable(QStringView letters, int length, size_t expected)
        : m_letters(letters)
        , m_length(length)
    {
        size_t capacity = 1024;
        while (capacity < expected * 2)
            capacity *= 2;
        m_slots.assign(capacity, -1);
        tallies.reserve(expected);
    }

    // The tally of the run at `at`, made when it is new.
    int tallyOf(qsizetype at)
    {
        const quint64 hash = hashOf(at);
        size_t slot = hash & (m_slots.size() - 1);
        while (m_slots[slot] >= 0) {
            const Tally& tally = tallies[size_t(m_slots[slot])];
            if (tally.hash == hash && same(tally.at, at))
                return m_slots[slot];
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        m_slots[slot] = int(tallies.size());
        tallies.push_back(Tally { at, hash });
        if (tallies.size() * 2 > m_slots.size())
            grow();
        return int(tallies.size() - 1);
    }

    std::vector<Tally> tallies;

private:
    quint64 hashOf(qsizetype at) const
    {
        quint64 hash = 14695981039346656037ULL;
        for (const QChar unit : m_letters.sliced(at, m_length)) {
            hash ^= unit.unicode();
            hash *= 1099511628211ULL;
        }
        return hash ^ (hash >> 31);
    }

    bool same(qsizetype a, qsizetype b) const
    {
        return a == b || std::memcmp(m_letters.data() + a, m_letters.data() + b, size_t(m_length) * sizeof(QChar)) == 0;
    }

    void grow()
    {
        m_slots.assign(m_slots.size() * 2, -1);
        for (size_t i = 0; i < tallies.size(); ++i) {
            size_t slot = tallies[i].hash & (m_slots.size() - 1);
            while (m_slots[slot] >= 0)
                slot = (slot + 1) & (m_slots.size() - 1);
            m_slots[slot] = int(i);
        }
    }

    QStringView m_letters;
    int m_length;
    std::vector<int> m_slots;
};

constexpr qsizetype kCancelCheckEvery = 65536;

// A run found by countRuns: a view into the letters it was counted in.
struct Run {
    QStringView text;
    int count = 0;
    int files = 0;
    int firstIndexSum = 0;
};

QList<Run> countRuns(const Letters& letters, int maxLength, GramFloor floor, const std::atomic_bool* cancelled)
{
    const QStringView all(letters.text);
    // open[k]: the run of the previous length that starts at letter k reaches the floor. Every
    // single letter does. tallyAt[k]: the tally of the run of the current length at k, -1 when
    // that run was not looked at.
    std::vector<bool> open(size_t(letters.text.size()), true);
    std::vector<int> tallyAt(size_t(letters.text.size()), -1);
    QList<Run> out;
    size_t expected = 0;
    for (int n = 2; n <= maxLength; ++n) {
        RunTable table(all, n, expected);
        qsizetype visited = 0;
        for (const Letters::Entry& entry : letters.entries) {
            const qsizetype end = entry.begin + entry.length;
            for (qsizetype k = entry.begin; k < end; ++k) {
                if (++visited % kCancelCheckEvery == 0 && isCancelled(cancelled))
                    return out;
                if (k + n > end || (n > 2 && !(open[size_t(k)] && open[size_t(k + 1)]))) {
                    tallyAt[size_t(k)] = -1;
                    continue;
                }
                const int index = table.tallyOf(k);
                tallyAt[size_t(k)] = index;
                Tally& tally = table.tallies[size_t(index)];
                ++tally.count;
                if (tally.lastDocument != entry.document) {
                    tally.lastDocument = entry.document;
                    ++tally.files;
                    tally.firstIndexSum += entry.index;
                }
            }
        }
        if (table.tallies.empty())
            break;
        expected = table.tallies.size();
        // The runs of the next length are looked at only where the runs of this one reach the floor.
        for (const Letters::Entry& entry : letters.entries) {
            for (qsizetype k = entry.begin; k < entry.begin + entry.length; ++k) {
                const int index = tallyAt[size_t(k)];
                open[size_t(k)] = index >= 0 && reaches(table.tallies[size_t(index)], floor);
            }
        }
        for (const Tally& tally : table.tallies) {
            const QStringView run = all.sliced(tally.at, n);
            if (reaches(tally, floor) && wholeCharacters(run))
                out.append(Run { run, tally.count, tally.files, tally.firstIndexSum });
        }
    }
    return out;
}

bool allStopUnits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar unit) { return stopChars().contains(unit); });
}

bool fragmentRun(QStringView text)
{
    static const QString head = QStringLiteral("的了着过地得");
    static const QString tail = QStringLiteral("的地得");
    return head.contains(text.front()) || tail.contains(text.back());
}

bool candidateRun(QStringView text)
{
    return !allStopUnits(text) && !std::all_of(text.begin(), text.end(), isDigitUnit) && !fragmentRun(text);
}

// suppressSubstrings over grams whose `text` is a QString or a view.
template <typename G> QList<G> suppress(QList<G> grams, const std::atomic_bool* cancelled)
{
    std::sort(grams.begin(), grams.end(), [](const G& a, const G& b) {
        if (a.text.size() != b.text.size())
            return a.text.size() > b.text.size();
        if (a.count != b.count)
            return a.count > b.count;
        return QStringView(a.text) < QStringView(b.text);
    });
    // Every proper substring (two units or more) of a kept gram, with the highest count of the
    // kept grams that contain it. Views into `grams`, which outlives the table.
    QHash<QStringView, int> covering;
    QList<G> kept;
    for (const G& gram : std::as_const(grams)) {
        if (isCancelled(cancelled))
            return kept;
        const QStringView text(gram.text);
        const auto cover = covering.constFind(text);
        if (cover != covering.cend() && double(cover.value()) >= 0.7 * double(gram.count))
            continue;
        kept.append(gram);
        for (qsizetype n = 2; n < text.size(); ++n) {
            for (qsizetype p = 0; p + n <= text.size(); ++p) {
                int& highest = covering[text.mid(p, n)];
                highest = std::max(highest, gram.count);
            }
        }
    }
    std::sort(kept.begin(), kept.end(), [](const G& a, const G& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.text.size() != b.text.size())
            return a.text.size() > b.text.size();
        return QStringView(a.text) < QStringView(b.text);
    });
    return kept;
}

} // namespace

QList<Gram> countGrams(
    const PhraseDocuments& documents, int maxLength, GramFloor floor, const std::atomic_bool* cancelled)
{
    const Letters letters = lettersOf(documents);
    QList<Gram> out;
    for (const Run& run : countRuns(letters, maxLength, floor, cancelled))
        out.append(Gram { run.text.toString(), run.count, run.files, run.firstIndexSum });
    return out;
}

bool allStopChars(const QString& text)
{
    return allStopUnits(text);
}

bool fragment(const QString& text)
{
    return fragmentRun(text);
}

bool isPhraseCandidate(const QString& text)
{
    return candidateRun(text);
}

QList<Gram> suppressSubstrings(QList<Gram> grams, const std::atomic_bool* cancelled)
{
    return suppress(std::move(grams), cancelled);
}

QJsonArray catchphraseCandidates(const PhraseDocuments& documents, int totalChars, const std::atomic_bool* cancelled)
{
    const Letters letters = lettersOf(documents);
    QList<Run> runs = countRuns(letters, 5, GramFloor { 3, 1 }, cancelled);
    runs.removeIf([](const Run& run) { return !candidateRun(run.text); });
    QJsonArray out;
    for (const Run& run : suppress(std::move(runs), cancelled)) {
        if (out.size() >= 20)
            break;
        const double per10k = totalChars < 1 ? 0.0 : std::round(double(run.count) * 100000.0 / totalChars) / 10.0;
        out.append(QJsonObject { { "phrase", run.text.toString() }, { "count", run.count }, { "files", run.files },
            { "per_10k_chars", per10k } });
    }
    return out;
}

QJsonArray edgePhrases(const PhraseDocuments& documents, const std::atomic_bool* cancelled)
{
    // With one sample a phrase recurs within it; with more, it recurs across samples.
    const GramFloor recurs = documents.size() <= 1 ? GramFloor { 2, 1 } : GramFloor { 1, 2 };
    const Letters letters = lettersOf(documents);
    QList<Run> runs = countRuns(letters, 12, recurs, cancelled);
    runs.removeIf([](const Run& run) { return !candidateRun(run.text); });
    QList<Run> grams = suppress(std::move(runs), cancelled);
    const auto averageIndex = [](const Run& g) { return double(g.firstIndexSum) / double(std::max(g.files, 1)); };
    std::sort(grams.begin(), grams.end(), [&](const Run& a, const Run& b) {
        if (a.files != b.files)
            return a.files > b.files;
        if (averageIndex(a) != averageIndex(b))
            return averageIndex(a) < averageIndex(b);
        if (a.text.size() != b.text.size())
            return a.text.size() > b.text.size();
        return a.text < b.text;
    });
    QJsonArray out;
    for (qsizetype i = 0; i < grams.size() && i < 8; ++i)
        out.append(QJsonObject { { "phrase", grams.at(i).text.toString() }, { "files", grams.at(i).files },
            { "count", grams.at(i).count } });
    return out;
}

} // namespace orvanta::services::style
