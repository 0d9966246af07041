#include "style/PhraseMining.h"

#include "style/StyleStatistics.h"

#include <QChar>
#include <QHash>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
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
    int count = 0;
    int files = 0;
    int firstIndexSum = 0;
    int lastDocument = -1;
};

bool reaches(const Tally& tally, GramFloor floor)
{
    return tally.count >= floor.count && tally.files >= floor.files;
}

constexpr qsizetype kCancelCheckEvery = 65536;

} // namespace

QList<Gram> countGrams(const PhraseDocuments& documents, int maxLength, GramFloor floor, const std::atomic_bool* cancelled)
{
    const Letters letters = lettersOf(documents);
    const QStringView all(letters.text);
    // open[k]: the run of the previous length that starts at letter k reaches the floor. Every
    // single letter does.
    std::vector<bool> open(size_t(letters.text.size()), true);
    QList<Gram> out;
    for (int n = 2; n <= maxLength; ++n) {
        QHash<QStringView, Tally> table;
        qsizetype visited = 0;
        const auto looked = [&](qsizetype k) { return n == 2 || (open[size_t(k)] && open[size_t(k + 1)]); };
        for (const Letters::Entry& entry : letters.entries) {
            for (qsizetype k = entry.begin; k + n <= entry.begin + entry.length; ++k) {
                if (++visited % kCancelCheckEvery == 0 && isCancelled(cancelled))
                    return out;
                if (!looked(k))
                    continue;
                Tally& tally = table[all.mid(k, n)];
                ++tally.count;
                if (tally.lastDocument != entry.document) {
                    tally.lastDocument = entry.document;
                    ++tally.files;
                    tally.firstIndexSum += entry.index;
                }
            }
        }
        if (table.isEmpty())
            break;
        // Where the runs of this length reach the floor; the runs of the next length are looked
        // at only there. Letter k is written after it was read for k - 1 and k.
        for (const Letters::Entry& entry : letters.entries) {
            const qsizetype end = entry.begin + entry.length;
            for (qsizetype k = entry.begin; k < end; ++k) {
                if (++visited % kCancelCheckEvery == 0 && isCancelled(cancelled))
                    return out;
                open[size_t(k)] = k + n <= end && looked(k) && reaches(table.value(all.mid(k, n)), floor);
            }
        }
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (reaches(it.value(), floor) && wholeCharacters(it.key()))
                out.append(Gram { it.key().toString(), it.value().count, it.value().files, it.value().firstIndexSum });
        }
    }
    return out;
}

bool allStopChars(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar unit) { return stopChars().contains(unit); });
}

bool fragment(const QString& text)
{
    static const QString head = QStringLiteral("的了着过地得");
    static const QString tail = QStringLiteral("的地得");
    return head.contains(text.front()) || tail.contains(text.back());
}

bool isPhraseCandidate(const QString& text)
{
    return !allStopChars(text) && !std::all_of(text.begin(), text.end(), isDigitUnit) && !fragment(text);
}

QList<Gram> suppressSubstrings(QList<Gram> grams, const std::atomic_bool* cancelled)
{
    std::sort(grams.begin(), grams.end(), [](const Gram& a, const Gram& b) {
        if (a.text.size() != b.text.size())
            return a.text.size() > b.text.size();
        if (a.count != b.count)
            return a.count > b.count;
        return a.text < b.text;
    });
    // Every proper substring (two units or more) of a kept gram, with the highest count of the
    // kept grams that contain it. Views into `grams`, which outlives the table.
    QHash<QStringView, int> covering;
    QList<Gram> kept;
    for (const Gram& gram : std::as_const(grams)) {
        if (isCancelled(cancelled))
            return kept;
        const auto cover = covering.constFind(QStringView(gram.text));
        if (cover != covering.cend() && double(cover.value()) >= 0.7 * double(gram.count))
            continue;
        kept.append(gram);
        const QStringView text(gram.text);
        for (qsizetype n = 2; n < text.size(); ++n) {
            for (qsizetype p = 0; p + n <= text.size(); ++p) {
                int& highest = covering[text.mid(p, n)];
                highest = std::max(highest, gram.count);
            }
        }
    }
    std::sort(kept.begin(), kept.end(), [](const Gram& a, const Gram& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.text.size() != b.text.size())
            return a.text.size() > b.text.size();
        return a.text < b.text;
    });
    return kept;
}

QJsonArray catchphraseCandidates(
    const PhraseDocuments& documents, int totalChars, const std::atomic_bool* cancelled)
{
    QList<Gram> grams = countGrams(documents, 5, GramFloor { 3, 1 }, cancelled);
    grams.removeIf([](const Gram& gram) { return !isPhraseCandidate(gram.text); });
    QJsonArray out;
    for (const Gram& gram : suppressSubstrings(std::move(grams), cancelled)) {
        if (out.size() >= 20)
            break;
        const double per10k = totalChars < 1 ? 0.0 : std::round(double(gram.count) * 100000.0 / totalChars) / 10.0;
        out.append(QJsonObject {
            { "phrase", gram.text }, { "count", gram.count }, { "files", gram.files }, { "per_10k_chars", per10k } });
    }
    return out;
}

QJsonArray edgePhrases(const PhraseDocuments& documents, const std::atomic_bool* cancelled)
{
    // With one sample a phrase recurs within it; with more, it recurs across samples.
    const GramFloor recurs = documents.size() <= 1 ? GramFloor { 2, 1 } : GramFloor { 1, 2 };
    QList<Gram> grams = countGrams(documents, 12, recurs, cancelled);
    grams.removeIf([](const Gram& gram) { return !isPhraseCandidate(gram.text); });
    grams = suppressSubstrings(std::move(grams), cancelled);
    const auto averageIndex = [](const Gram& g) { return double(g.firstIndexSum) / double(std::max(g.files, 1)); };
    std::sort(grams.begin(), grams.end(), [&](const Gram& a, const Gram& b) {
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
        out.append(QJsonObject {
            { "phrase", grams.at(i).text }, { "files", grams.at(i).files }, { "count", grams.at(i).count } });
    return out;
}

} // namespace orvanta::services::style
