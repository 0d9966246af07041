/*
 * Counts billed characters, cuts a narration by its UTF-8 size and converts word timings to and
 * from JSON. splitForTts() breaks the text down from sentences to clauses to code points until the
 * pieces fit, then packs neighbours together again and trims the result. The scanning loops step
 * through codePointAt(), which reports one or two UTF-16 units, so surrogate pairs stay whole.
 */
#include "speech/TtsText.h"

#include <QJsonArray>

#include <cmath>

namespace orvanta::services::tts {

namespace {

// Line feed, ellipsis, ideographic full stop, and the exclamation mark, question mark and
// semicolon in ASCII and full width. The ASCII full stop is not among them, so "3.14" is not cut
// here.
bool isSentenceEnd(char32_t c)
{
    switch (c) {
    case 0x000A:
    case 0x0021:
    case 0x003B:
    case 0x003F:
    case 0x2026:
    case 0x3002:
    case 0xFF01:
    case 0xFF1B:
    case 0xFF1F:
        return true;
    default:
        return false;
    }
}

// The comma and colon in both widths, and the ideographic comma.
bool isClauseEnd(char32_t c)
{
    switch (c) {
    case 0x002C:
    case 0x003A:
    case 0x3001:
    case 0xFF0C:
    case 0xFF1A:
        return true;
    default:
        return false;
    }
}

// Closing quotes and brackets that stay with the end before them.
bool isCloser(char32_t c)
{
    switch (c) {
    case 0x0022:
    case 0x0029:
    case 0x2019:
    case 0x201D:
    case 0x300D:
    case 0x300F:
    case 0x3011:
    case 0xFF09:
        return true;
    default:
        return false;
    }
}

// The code point at `i` and how many UTF-16 units it takes (a lone surrogate is one unit).
char32_t codePointAt(const QString& text, qsizetype i, int* units)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

// Bytes of a code point in UTF-8; a lone surrogate becomes the 3-byte replacement character.
int utf8Bytes(char32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

// Adds up the encoded size without building the byte array: "a中" gives 1 + 3 = 4.
qsizetype utf8Size(const QString& text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        bytes += utf8Bytes(codePointAt(text, i, &units));
        i += units;
    }
    return bytes;
}

// Pieces that end after each accepted code point and the closers that follow it; joined they
// give `text` back exactly.
template <typename Predicate> QStringList splitBy(const QString& text, Predicate accept)
{
    QStringList pieces;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        int units = 1;
        const char32_t c = codePointAt(text, i, &units);
        i += units;
        if (!accept(c))
            continue;
        // Looks ahead and moves `i` only past closers, so the outer loop still examines the next
        // ordinary code point. "好。」他" gives "好。」" and "他"; two ends in a row, as in "好？！", give
        // two pieces.
        while (i < text.size()) {
            const char32_t next = codePointAt(text, i, &units);
            if (!isCloser(next))
                break;
            i += units;
        }
        pieces << text.mid(start, i - start);
        start = i;
    }
    // Text after the last accepted end becomes a piece of its own, so nothing is lost.
    if (start < text.size())
        pieces << text.mid(start);
    return pieces;
}

// Cuts an over-long clause between code points.
void cutByCodePoints(const QString& text, qsizetype maxBytes, QStringList& out)
{
    qsizetype start = 0;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        const int size = utf8Bytes(codePointAt(text, i, &units));
        // With a limit of 7, "中中中" is cut after two characters, since 6 + 3 exceeds 7. The `i >
        // start` test prevents empty pieces; a code point larger than the limit stands alone.
        if (i > start && bytes + size > maxBytes) {
            out << text.mid(start, i - start);
            start = i;
            bytes = 0;
        }
        bytes += size;
        i += units;
    }
    if (start < text.size())
        out << text.mid(start);
}

qint64 wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // Every whole number up to this bound is exact in a double and fits qint64. A fraction such as
    // 12.5 gives 0, as a missing or non-numeric value does.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15)
        return 0;
    return qint64(d);
}

} // namespace

int ttsCharCount(const QString& text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = codePointAt(text, i, &units);
        // "你 好" followed by a line break counts as 2; a surrogate pair counts once.
        if (!QChar::isSpace(c))
            ++count;
        i += units;
    }
    return count;
}

QStringList splitForTts(const QString& text, int maxUtf8Bytes)
{
    QStringList pieces;
    // With a limit of 12, "你好。再见，朋友。" gives a sentence of 9 bytes, which is kept, and one of 18,
    // which is split into two clauses of 9 each.
    for (const QString& sentence : splitBy(text, isSentenceEnd)) {
        if (utf8Size(sentence) <= maxUtf8Bytes) {
            pieces << sentence;
            continue;
        }
        for (const QString& clause : splitBy(sentence, isClauseEnd)) {
            if (utf8Size(clause) <= maxUtf8Bytes)
                pieces << clause;
            else
                cutByCodePoints(clause, maxUtf8Bytes, pieces);
        }
    }

    QStringList chunks;
    QString chunk;
    qsizetype chunkBytes = 0;
    for (const QString& piece : pieces) {
        const qsizetype bytes = utf8Size(piece);
        // Pieces of 9, 9 and 9 bytes under a limit of 20 become chunks of 18 and 9. The empty test
        // avoids storing an empty chunk before an oversized first piece.
        if (!chunk.isEmpty() && chunkBytes + bytes > maxUtf8Bytes) {
            chunks << chunk;
            chunk.clear();
            chunkBytes = 0;
        }
        chunk += piece;
        chunkBytes += bytes;
    }
    if (!chunk.isEmpty())
        chunks << chunk;

    // Trimming comes last and can only shorten a chunk, so the limit still holds; a chunk of
    // nothing but line breaks disappears.
    QStringList trimmed;
    for (const QString& c : chunks) {
        const QString t = c.trimmed();
        if (!t.isEmpty())
            trimmed << t;
    }
    return trimmed;
}

QJsonObject ttsWordsToJson(const QList<TtsWord>& words, qint64 durationMs)
{
    QJsonArray array;
    for (const TtsWord& word : words)
        array.append(QJsonObject { { QStringLiteral("w"), word.text }, { QStringLiteral("s"), word.startMs },
            { QStringLiteral("e"), word.endMs } });
    return QJsonObject { { QStringLiteral("schema_version"), 1 }, { QStringLiteral("duration_ms"), durationMs },
        { QStringLiteral("words"), array } };
}

QList<TtsWord> ttsWordsFromJson(const QJsonObject& object)
{
    const QJsonValue version = object.value(QStringLiteral("schema_version"));
    // A missing version or the string "1" is rejected too, because only a JSON number passes.
    if (!version.isDouble() || version.toDouble() != 1.0)
        return {};
    QList<TtsWord> words;
    // A missing "words" array gives an empty list. An element that is not an object still adds a
    // word, with empty text and zero times.
    for (const QJsonValue& element : object.value(QStringLiteral("words")).toArray()) {
        const QJsonObject item = element.toObject();
        TtsWord word;
        word.text = item.value(QStringLiteral("w")).toString();
        word.startMs = wholeNumber(item.value(QStringLiteral("s")));
        word.endMs = wholeNumber(item.value(QStringLiteral("e")));
        words << word;
    }
    return words;
}

} // namespace orvanta::services::tts
