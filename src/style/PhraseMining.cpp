#include "style/PhraseMining.h"

#include "style/StyleStatistics.h"

#include <QChar>
#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>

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

QString letterString(const QString& entry)
{
    QString letters;
    letters.reserve(entry.size());
    for (const char32_t c : entry.toUcs4()) {
        if (isSpeechChar(c)) {
            const QChar units[2] = { QChar::highSurrogate(c), QChar::lowSurrogate(c) };
            if (QChar::requiresSurrogates(c))
                letters.append(units, 2);
            else
                letters.append(QChar(c));
        }
    }
    return letters;
}

bool isDigitUnit(QChar unit)
{
    const ushort u = unit.unicode();
    if (u < 128)
        return u >= '0' && u <= '9';
    return unit.category() == QChar::Number_DecimalDigit;
}

} // namespace

QList<Gram> countGrams(const PhraseDocuments& documents, int maxLength)
{
    QHash<QString, Gram> table;
    for (const QStringList& document : documents) {
        QSet<QString> seen;
        for (qsizetype i = 0; i < document.size(); ++i) {
            const QString letters = letterString(document.at(i));
            for (qsizetype n = 2; n <= maxLength; ++n) {
                for (qsizetype p = 0; p + n <= letters.size(); ++p) {
                    if (letters.at(p).isSurrogate() || letters.at(p + n - 1).isHighSurrogate())
                        continue;
                    const QString run = letters.mid(p, n);
                    Gram& gram = table[run];
                    if (gram.text.isEmpty())
                        gram.text = run;
                    ++gram.count;
                    if (!seen.contains(run)) {
                        seen.insert(run);
                        ++gram.files;
                        gram.firstIndexSum += int(i);
                    }
                }
            }
        }
    }
    return table.values();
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

QList<Gram> suppressSubstrings(QList<Gram> grams)
{
    std::sort(grams.begin(), grams.end(), [](const Gram& a, const Gram& b) {
        if (a.text.size() != b.text.size())
            return a.text.size() > b.text.size();
        if (a.count != b.count)
            return a.count > b.count;
        return a.text < b.text;
    });
    QList<Gram> kept;
    for (const Gram& gram : grams) {
        const bool covered = std::any_of(kept.begin(), kept.end(),
            [&](const Gram& k) { return double(k.count) >= 0.7 * double(gram.count) && k.text.contains(gram.text); });
        if (!covered)
            kept.append(gram);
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

QJsonArray catchphraseCandidates(const PhraseDocuments& documents, int totalChars)
{
    QList<Gram> grams;
    for (const Gram& gram : countGrams(documents, 5)) {
        if (gram.count > 2 && isPhraseCandidate(gram.text))
            grams.append(gram);
    }
    QJsonArray out;
    for (const Gram& gram : suppressSubstrings(grams)) {
        if (out.size() >= 20)
            break;
        const double per10k = totalChars < 1 ? 0.0 : std::round(double(gram.count) * 100000.0 / totalChars) / 10.0;
        out.append(QJsonObject {
            { "phrase", gram.text }, { "count", gram.count }, { "files", gram.files }, { "per_10k_chars", per10k } });
    }
    return out;
}

QJsonArray edgePhrases(const PhraseDocuments& documents)
{
    const qsizetype d = documents.size();
    QList<Gram> grams;
    for (const Gram& gram : countGrams(documents, 12)) {
        const bool recurs = d <= 1 ? gram.count > 1 : gram.files > 1;
        if (recurs && isPhraseCandidate(gram.text))
            grams.append(gram);
    }
    grams = suppressSubstrings(grams);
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
