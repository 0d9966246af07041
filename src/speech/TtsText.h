#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvanta::services::tts {

// One spoken word or character with its time in the audio.
struct TtsWord {
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;

    bool operator==(const TtsWord& other) const
    {
        return text == other.text && startMs == other.startMs && endMs == other.endMs;
    }
};

// Billed characters: the code points of `text` that are not white space.
int ttsCharCount(const QString& text);

// Cuts a narration into chunks of at most `maxUtf8Bytes` UTF-8 bytes: at sentence ends first,
// then at clause ends, then between code points (one code point is never split), packed
// greedily in order; chunks are trimmed and empty ones dropped.
QStringList splitForTts(const QString& text, int maxUtf8Bytes);

// The word-timing file that travels beside a voice-over WAV (".words.json"):
// {"schema_version":1,"duration_ms":N,"words":[{"w":"…","s":start,"e":end},…]}.
QJsonObject ttsWordsToJson(const QList<TtsWord>& words, qint64 durationMs);
// The words of such an object; none unless "schema_version" is exactly 1.
QList<TtsWord> ttsWordsFromJson(const QJsonObject& object);

} // namespace orvanta::services::tts
