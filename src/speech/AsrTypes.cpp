/*
 * Converts the word timings of a segment to compact JSON text and back. The decoder skips unusable
 * elements one by one, so a bad word does not cost the others.
 */
#include "speech/AsrTypes.h"
#include "speech/ServerTime.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvanta::services::asr
{

// A word from 120 to 480 with text "hi" and punctuation "," becomes [[120,480,"hi",","]].
QString encodeAsrWords(const QList<AsrWord>& words)
{
    if (words.isEmpty())
        return QString();
    QJsonArray outer;
    for (const AsrWord& word : words) {
        // Doubles hold whole milliseconds exactly up to 2^53.
        QJsonArray inner { double(word.startMs), double(word.endMs), word.text };
        if (!word.punctuation.isEmpty())
            inner.append(word.punctuation);
        outer.append(inner);
    }
    return QString::fromUtf8(QJsonDocument(outer).toJson(QJsonDocument::Compact));
}

QList<AsrWord> decodeAsrWords(const QString& json)
{
    QList<AsrWord> words;
    if (json.isEmpty())
        return words;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return words;
    const QJsonArray outer = document.array();
    for (const QJsonValue& element : outer) {
        if (!element.isArray())
            continue;
        const QJsonArray inner = element.toArray();
        if (inner.size() < 3)
            continue;
        const std::optional<qint64> startMs = serverTimeMs(inner.at(0), std::nullopt);
        const std::optional<qint64> endMs = serverTimeMs(inner.at(1), std::nullopt);
        // A word that ends before it starts is dropped; one with equal times is kept.
        if (!startMs || !endMs || *endMs < *startMs)
            continue;
        AsrWord word;
        word.startMs = *startMs;
        word.endMs = *endMs;
        word.text = inner.at(2).toString();
        // Three-value elements come from words without punctuation, which then stays empty.
        if (inner.size() >= 4)
            word.punctuation = inner.at(3).toString();
        words.append(word);
    }
    return words;
}

} // namespace orvanta::services::asr
