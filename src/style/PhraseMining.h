#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// Recurring wording in the sentences of a style analysis, found without a dictionary: every
// short run of speech characters (character n-grams) is counted, runs of function characters
// only, digits only, or starting/ending with a particle are dropped, and runs that merely lie
// inside a longer frequent run are suppressed. Pure functions; the work and the memory grow
// linearly with the text, and each function returns early (with a partial result the caller
// drops) once `cancelled` is set.
namespace orvanta::services::style
{

// One document per sample; its entries are sentences.
using PhraseDocuments = QList<QStringList>;

struct Gram {
    QString text;
    int count = 0;
    int files = 0;
    int firstIndexSum = 0;
};

// The least a run must reach to be returned: occurrences and documents.
struct GramFloor {
    int count = 1;
    int files = 1;
};

// Every run of 2 to `maxLength` UTF-16 units that reaches `floor`. A run of length n is looked
// at only where both of its runs of length n - 1 reach the floor (a run never occurs more often
// or in more documents than its parts), so rare text costs one pass per length and no memory.
QList<Gram> countGrams(
    const PhraseDocuments& documents, int maxLength, GramFloor floor = {}, const std::atomic_bool* cancelled = nullptr);
bool allStopChars(const QString& text);
bool fragment(const QString& text);
bool isPhraseCandidate(const QString& text);
// A gram is dropped when a kept longer gram containing it occurs at least 0.7 times as often;
// looked up in a table of the substrings of the kept grams.
QList<Gram> suppressSubstrings(QList<Gram> grams, const std::atomic_bool* cancelled = nullptr);
// At most 20 {"phrase", "count", "files", "per_10k_chars"}.
QJsonArray catchphraseCandidates(
    const PhraseDocuments& documents, int totalChars, const std::atomic_bool* cancelled = nullptr);
// At most 8 {"phrase", "files", "count"}.
QJsonArray edgePhrases(const PhraseDocuments& documents, const std::atomic_bool* cancelled = nullptr);

} // namespace orvanta::services::style
