#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace orvanta::services::asr
{

// Every time below counts milliseconds on the recording's time line: 0 is the start of the
// recording and paused time is not counted (the time base of the recorded video).

// One recognised word.
struct AsrWord {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    QString punctuation; // empty when the service attached none
};

// One recognised sentence. A partial segment (isFinal false) is replaced by a later segment of
// the same sentence; the final one closes it.
struct AsrSegment {
    qint64 startMs = 0;
    qint64 endMs = 0; // for a partial result: the latest time covered so far
    QString text;
    bool isFinal = false;
    QString providerId; // "mock", "aliyun_nls", "aliyun_nls_file", "aliyun_flash", "dashscope_filetrans"
    QList<AsrWord> words; // empty when the provider gives none (the live providers)
};

// How a live session starts: compact JSON object text with the provider's settings (the
// streaming provider needs "appKey"; the demo provider ignores it).
struct AsrSpec {
    QString providerConfigJson;
};

// The word timings of a subtitle row (column subtitles.words_json): a compact JSON array with
// one [start, end, text] or [start, end, text, punctuation] array per word (punctuation only
// when not empty). No words gives an empty string, which the subtitle store keeps as NULL.
QString encodeAsrWords(const QList<AsrWord>& words);

// Reads that layout back. Never fails: text that is not a JSON array gives an empty list, and
// elements that are not arrays of at least three values with numeric times are skipped. Times
// are truncated toward zero; a non-string text reads as empty.
QList<AsrWord> decodeAsrWords(const QString& json);

} // namespace orvanta::services::asr

Q_DECLARE_METATYPE(orvanta::services::asr::AsrSegment)
Q_DECLARE_METATYPE(orvanta::services::asr::AsrSpec)
