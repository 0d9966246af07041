/*
 * Turns a map of settings into INI text in the QSettings format and such text back into a map.
 * Writing groups the keys into sections, gives each value a text form (with an "@" tag where plain
 * text cannot carry the type) and then escapes it. Reading runs the other way: nextIniLine cuts
 * out logical lines, unescapedValue undoes escapes, quotes and commas, and valueOfText or
 * valueOfList interprets the tags. The two halves have to change together, because the tags,
 * escapes and stream versions written by one are what the other expects. Nothing is kept between
 * calls.
 */
#include "core/IniText.h"

#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace orvanta {

namespace {

bool isHexDigit(char32_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

char hexUpper(uint value)
{
    // Only the low four bits count, so callers shift without masking: for U+4E2D, `ch >> 4` is
    // 0x4E2 and gives "2".
    return "0123456789ABCDEF"[value & 0xF];
}

// A key or section name: letters, digits, "_", "-" and "." as they are, "/" as "\", any other
// character as %XX (up to U+00FF) or %UXXXX.
void appendEscapedKey(const QString& key, QByteArray& out)
{
    // Goes by UTF-16 units: "a b" becomes "a%20b", U+4E2D becomes "%U4E2D", and a character beyond
    // U+FFFF becomes two %U groups, which unescapedKey joins again by appending both units.
    for (const QChar qch : key) {
        uint ch = qch.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += hexUpper(ch >> 4);
            out += hexUpper(ch);
        } else {
            out += "%U";
            out += hexUpper(ch >> 12);
            out += hexUpper(ch >> 8);
            out += hexUpper(ch >> 4);
            out += hexUpper(ch);
        }
    }
}

// One value's text, escaped as QSettings escapes it: control characters, quotes and backslashes
// by their escapes, the whole in quotes when it holds ";", "," or "=" or starts or ends with a blank.
// The tagged binary forms keep every character as one byte, characters from U+007F as \x escapes.
void appendEscapedString(const QString& text, QByteArray& out)
{
    // An ordinary string that begins with "@" got a second "@" in variantText (or a "@String("
    // tag), so only real tagged forms match here.
    const bool utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
                        || text.startsWith(QLatin1String("@DateTime(")));
    const qsizetype start = out.size();
    bool needsQuotes = false;
    // The reader takes as many digits after "\x" or "\0" as it finds, so a digit that follows such
    // an escape has to be escaped as well. U+0001 followed by "b" is written "\x1\x62"; "\x1b"
    // would read back as the single character U+001B. The flag stays set through a row of such
    // digits.
    bool escapeNextIfDigit = false;
    QString run; // characters written as UTF-8, flushed before each escape
    // Characters are collected and encoded together because a surrogate pair must reach toUtf8()
    // whole; half a pair has no UTF-8 form.
    const auto flush = [&] {
        if (!run.isEmpty()) {
            out += run.toUtf8();
            run.clear();
        }
    };
    for (const QChar qch : text) {
        const uint ch = qch.unicode();
        // Unquoted, ";" would end the line in nextIniLine and "," would split the value into a
        // list.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            flush();
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            flush();
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            flush();
            out += "\\a";
            break;
        case '\b':
            flush();
            out += "\\b";
            break;
        case '\f':
            flush();
            out += "\\f";
            break;
        case '\n':
            flush();
            out += "\\n";
            break;
        case '\r':
            flush();
            out += "\\r";
            break;
        case '\t':
            flush();
            out += "\\t";
            break;
        case '\v':
            flush();
            out += "\\v";
            break;
        case '"':
        case '\\':
            flush();
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
                flush();
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                run += qch;
            } else {
                out += char(ch);
            }
        }
    }
    flush();
    // `out` may already hold the earlier part of the file, so the value's first byte is at
    // `start`, not at 0. Without quotes the reader would drop blanks at either end. An empty value
    // adds nothing and gets no quotes.
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A value as the text QSettings gives it before escaping.
QString variantText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to the character of the same number, so toLatin1() in valueOfText
        // gives the same bytes back.
        return QStringLiteral("@ByteArray(") + QLatin1String(bytes) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        // Checked before the "@" doubling and returned at once: inside "@String(...)" the text is
        // taken literally, so a leading "@" there must not be doubled.
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        // "@home" is stored as "@@home", so that reading does not take it for a tag; valueOfText
        // removes one "@" again.
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        // Types without a text form of their own are stored as their QDataStream bytes. The tag
        // tells the reader which stream version to use, so tag and version must stay paired as
        // they are in valueOfText.
        const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        // The length is passed along because the stream bytes can contain zeros, at which a plain
        // C string would end.
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
            + QLatin1Char(')');
    }
    }
}

void appendValue(const QVariant& value, QByteArray& out)
{
    const int type = value.metaType().id();
    // A one-item QVariantList is written as its item, as QSettings does.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        // An empty list has no items to separate by commas, so it shares the text of an invalid
        // value and reads back as an invalid QVariant.
        if (items.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i != 0)
                out += ", ";
            // Each item is escaped and quoted on its own: the items "a" and "b,c" give a, "b,c"
            // and the comma inside the quotes does not split.
            appendEscapedString(variantText(items.at(i)), out);
        }
        return;
    }
    appendEscapedString(variantText(value), out);
}

// ---- reading ----

bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The characters at which nextIniLine has to decide something; it runs over the others without a
// test of its state.
bool isSpecial(char ch)
{
    return ch == '\n' || ch == '\r' || ch == '"' || ch == ';' || ch == '=' || ch == '\\';
}

// The next logical line from `pos` on: leading blanks and blank lines skipped, a ";" comment at
// a line's start skipped whole, a backslash joining a line end, quotes keeping line ends and ";"
// inside; `equals` is the first "=" outside quotes (-1 when none). False at the end.
bool nextIniLine(const QByteArray& data, qsizetype& pos, qsizetype& lineStart, qsizetype& lineLen, qsizetype& equals)
{
    // `pos` is both input and output: it must be 0 for the first call and then be handed back
    // unchanged, as each call goes on where the last one stopped.
    const qsizetype size = data.size();
    bool inQuotes = false;
    equals = -1;
    lineStart = pos;
    while (lineStart < size && isSpace(data.at(lineStart)))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < size) {
        char ch = data.at(i);
        while (!isSpecial(ch)) {
            // Leaves both loops, so a last line without a line end is still returned.
            if (++i == size)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            // `i` is already past the character, hence the -1. Only the first "=" counts: in
            // "a=b=c" the key is "a" and the value "b=c".
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // Steps back so that the line end is not counted in the length; the next call
                // skips it as a leading blank.
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < size) {
                // The character after a backslash is consumed without a look at its meaning, so an
                // escaped quote does not toggle `inQuotes` and an escaped line end does not end
                // the line. "\r\n" and "\n\r" count as one line end.
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            // A quote left open carries the line over the following line ends, up to the next
            // quote or the end of the data.
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                // The line now begins behind the comment, so for ";x", a line end and "k=v" this
                // same call returns "k=v".
                lineStart = i;
            } else if (!inQuotes) {
                // Leaves `pos` on the ";", so the next call meets it at its line's start and skips
                // it as a comment: "k=v ; note" gives "k=v " and nothing for the rest.
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    lineLen = i - lineStart;
    // The length is 0 only when nothing but blanks and comments was left.
    return lineLen > 0;
}

// A key or section name: "\" is "/", %XX and %UXXXX are characters.
QString unescapedKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    const qsizetype size = decoded.size();
    QString out;
    out.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == QLatin1Char('\\')) {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        // A "%" as the last character cannot begin an escape and is kept.
        if (ch != QLatin1Char('%') || i == size - 1) {
            out += ch;
            ++i;
            continue;
        }
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(first) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // The bound is tested first, since sliced() must stay within the string. With too few
        // digits, or with none that parse, `ok` is false, the "%" is kept and reading goes on
        // right behind it: "%2" stays "%2".
        const ushort code = first + digits > size ? 0 : QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

// Removes trailing blanks but touches nothing before `limit`, the length the text had after its
// last escape or quote. The value a\t followed by two spaces loses the spaces and keeps the tab
// that came from the escape.
void chopTrailingBlanks(QString& text, qsizetype limit)
{
    qsizetype n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// A value's text: escapes, quotes and commas. True when it is a list (`list` holds the items),
// else `text` holds the one string.
bool unescapedValue(QByteArrayView bytes, QString& text, QStringList& list)
{
    // "\?" and "\'" are understood here although appendEscapedString does not write them.
    static const char escapes[][2] = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' }, { 'n', '\n' }, { 'r', '\r' },
        { 't', '\t' }, { 'v', '\v' }, { '"', '"' }, { '?', '?' }, { '\'', '\'' }, { '\\', '\\' } };
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    const qsizetype size = bytes.size();
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    qsizetype chopLimit = 0;
    // Besides skipping, this moves the chop limit up, so blanks already in `text` survive a later
    // chop.
    const auto skipBlanks = [&] {
        while (i < size && (bytes.at(i) == ' ' || bytes.at(i) == '\t'))
            ++i;
        chopLimit = text.size();
    };
    skipBlanks();
    while (i < size) {
        const char ch = bytes.at(i);
        if (ch == '\\') {
            ++i;
            // A backslash as the very last byte adds nothing.
            if (i >= size)
                break;
            const char code = bytes.at(i++);
            bool named = false;
            for (const auto& escape : escapes) {
                if (code == escape[0]) {
                    text += QLatin1Char(escape[1]);
                    named = true;
                    break;
                }
            }
            if (named) {
                chopLimit = text.size();
                continue;
            }
            if (code == 'x' || (code >= '0' && code <= '7')) {
                const bool hex = code == 'x';
                char16_t value = hex ? 0 : char16_t(code - '0');
                if (hex && !(i < size && isHexDigit(uchar(bytes.at(i))))) {
                    chopLimit = text.size();
                    continue; // "\x" without a digit: nothing
                }
                // There is no limit on the number of digits; the value keeps its low 16 bits.
                // "\x1b" gives 1, then 1 * 16 + 11 = 27; the octal "\033" gives 0, 3, then 3 * 8 +
                // 3 = 27.
                while (i < size) {
                    const char d = bytes.at(i);
                    if (hex && isHexDigit(uchar(d))) {
                        value = char16_t((value << 4) + QByteArray(1, d).toUInt(nullptr, 16));
                    } else if (!hex && d >= '0' && d <= '7') {
                        value = char16_t((value << 3) + (d - '0'));
                    } else {
                        break;
                    }
                    ++i;
                }
                text += QChar(value);
            } else if (code == '\n' || code == '\r') {
                // A backslash before a line end joins the lines and adds no character. A code that
                // none of these branches knows, such as "\q", is dropped together with its
                // backslash.
                if (i < size) {
                    const char next = bytes.at(i);
                    if ((next == '\n' || next == '\r') && next != code)
                        ++i;
                }
            }
            chopLimit = text.size();
            continue;
        }
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Blanks between the closing quote and the next comma are not part of the value. Text
            // after the quote still is: "a" b reads as ab.
            if (!inQuotes)
                skipBlanks();
            continue;
        }
        if (ch == ',' && !inQuotes) {
            // Blanks before a comma are dropped only from an unquoted item; quotes are what
            // protect them.
            if (!quoted)
                chopTrailingBlanks(text, chopLimit);
            if (!isList) {
                isList = true;
                list.clear();
            }
            list.append(text);
            text.clear();
            // The next item starts unquoted again, or its trailing blanks would wrongly be kept.
            quoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        // Starts at i + 1, so a comma inside quotes is copied as text and the loop still moves on.
        // The run stops at ASCII characters, which do not occur inside a multi-byte UTF-8
        // sequence, so valid text is not cut within a character.
        qsizetype j = i + 1;
        while (j < size && bytes.at(j) != '\\' && bytes.at(j) != '"' && bytes.at(j) != ',')
            ++j;
        text += fromUtf8(bytes.sliced(i, j - i));
        i = j;
    }
    if (!quoted)
        chopTrailingBlanks(text, chopLimit);
    // No comma follows the last item, so it is added here; "a," therefore gives "a" and an empty
    // string.
    if (isList)
        list.append(text);
    return isList;
}

// `from` is the index behind the opening parenthesis, and the -1 drops the closing one: 14
// characters from 6 on leave the 7 of "1 2 3 4".
QStringList splitArgs(const QString& text, qsizetype from)
{
    // "@Rect(1 2 3 4)": the numbers between the parentheses.
    return text.mid(from, text.size() - from - 1).split(QLatin1Char(' '));
}

// Text that starts with "@" but fits no known form, or has the wrong count of numbers, comes back
// as a string: "@Rect(1 2)" stays text.
QVariant valueOfText(const QString& text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return QStringView(text).sliced(8).chopped(1).toString();
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
            const bool dateTime = text.at(1) == QLatin1Char('D');
            // The closing parenthesis stays on as a last byte; the stream takes just the bytes its
            // value needs.
            QByteArray bytes = QStringView(text).sliced(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            return result;
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList args = splitArgs(text, 6);
            if (args.size() == 4)
                return QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList args = splitArgs(text, 6);
            if (args.size() == 2)
                return QSize(args[0].toInt(), args[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList args = splitArgs(text, 7);
            if (args.size() == 2)
                return QPoint(args[0].toInt(), args[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

// A list stays a QStringList as long as no item is tagged, with doubled "@" reduced to one. A
// single "@" at an item's start turns the whole list into a QVariantList, built from `items`
// because `plain` may already be partly stripped: "@@a" and "@Size(1 2)" give the string "@a" and
// a QSize.
QVariant valueOfList(const QStringList& items)
{
    QStringList plain = items;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (!plain.at(i).startsWith(QLatin1Char('@')))
            continue;
        if (plain.at(i).size() < 2 || plain.at(i).at(1) != QLatin1Char('@')) {
            QVariantList variants;
            for (const QString& item : items)
                variants.append(valueOfText(item));
            return variants;
        }
        plain[i].remove(0, 1);
    }
    return plain;
}

} // namespace

bool parseIniText(const QByteArray& data, QVariantMap* values)
{
    // A bad line only clears this flag; the lines after it are still parsed and stored, so a
    // caller that wants all or nothing has to check the result before using `values`.
    bool ok = true;
    // A byte order mark is not skipped: Qt 6.4's QSettings reads it as part of the first line.
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    qsizetype lineLen = 0;
    qsizetype equals = -1;
    QString section; // "" or "name/"
    while (nextIniLine(data, pos, lineStart, lineLen, equals)) {
        const QByteArrayView line = QByteArrayView(data).sliced(lineStart, lineLen);
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0) {
                // Without "]" the rest of the line serves as the section name, and the parse is
                // reported as failed.
                ok = false;
                close = line.size();
            }
            const QByteArrayView name = line.first(close).sliced(1).trimmed();
            // Keys under [General] have no section prefix. "%General" is how iniTextFor marks a
            // section whose own name is "General", so only that form yields the prefix "General/".
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
                section = QString::fromLatin1(name.sliced(1)) + QLatin1Char('/');
            } else {
                section = unescapedKey(name) + QLatin1Char('/');
            }
            continue;
        }
        if (equals < 0) {
            if (!line.startsWith(';'))
                ok = false;
            continue;
        }
        // `equals` counts from the start of the data, `line` from lineStart.
        const qsizetype at = equals - lineStart;
        const QString key = section + unescapedKey(line.first(at).trimmed());
        QString text;
        QStringList list;
        const QVariant value = unescapedValue(line.sliced(at + 1), text, list) ? valueOfList(list) : valueOfText(text);
        // A key that occurs twice keeps its last value.
        if (values)
            values->insert(key, value);
    }
    return ok;
}

QString normalizedIniKey(const QString& key)
{
    // "/a//b/" becomes "a/b", and a key made only of slashes becomes empty, which iniTextFor
    // leaves out.
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QByteArray iniTextFor(const QVariantMap& values)
{
    // Sections in name order ([General] first), each with its keys in name order: as QSettings
    // orders the keys it has not read from a file.
    QStringList sections;
    // Runs parallel to `sections`: the same index belongs to the same section, so an insertion
    // must be made in both.
    QList<QList<std::pair<QString, QVariant>>> entries;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString key = normalizedIniKey(it.key());
        if (key.isEmpty())
            continue;
        // Only the first slash separates the section: "a/b/c" is written under [a] as "b\c".
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : key.left(slash);
        const QString name = slash < 0 ? key : key.mid(slash + 1);
        qsizetype at = sections.indexOf(section);
        if (at < 0) {
            // Key order is not section order: "a-b/x" sorts before "a/x" because "-" is below "/",
            // yet section "a" belongs before "a-b". The empty name of keys without a section sorts
            // first.
            at = std::lower_bound(sections.cbegin(), sections.cend(), section) - sections.cbegin();
            sections.insert(at, section);
            entries.insert(at, QList<std::pair<QString, QVariant>>());
        }
        entries[at].append(std::pair<QString, QVariant>(name, it.value()));
    }
    QByteArray out;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        QByteArray header;
        // The name is escaped before the comparison, so a section really called "%General" becomes
        // "%25General" and cannot be mistaken for the "[%General]" mark.
        appendEscapedKey(sections.at(i), header);
        if (header.isEmpty())
            header = "[General]";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = "[%General]";
        else
            header = '[' + header + ']';
        if (i != 0)
            out += '\n';
        out += header + '\n';
        for (const auto& [name, value] : std::as_const(entries.at(i))) {
            appendEscapedKey(name, out);
            out += '=';
            appendValue(value, out);
            out += '\n';
        }
    }
    return out;
}

} // namespace orvanta
