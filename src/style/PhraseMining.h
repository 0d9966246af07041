#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// Recurring wording in the sentences of a style analysis, found without a dictionary: every
// short run of speech characters (character n-grams) is counted, runs of function characters
// only, digits only, or starting/ending with a particle are dropped, and runs that merely lie
// inside a longer frequent run are suppressed. Pure functions.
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

QList<Gram> countGrams(const PhraseDocuments& documents, int maxLength);
bool allStopChars(const QString& text);
bool fragment(const QString& text);
bool isPhraseCandidate(const QString& text);
QList<Gram> suppressSubstrings(QList<Gram> grams);
// At most 20 {"phrase", "count", "files", "per_10k_chars"}.
QJsonArray catchphraseCandidates(const PhraseDocuments& documents, int totalChars);
// At most 8 {"phrase", "files", "count"}.
QJsonArray edgePhrases(const PhraseDocuments& documents);

} // namespace orvanta::services::style
