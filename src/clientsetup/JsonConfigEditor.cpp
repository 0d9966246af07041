#include "clientsetup/ConfigEditors.h"

#include <QByteArrayList>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// The editor works on UTF-8 bytes, as client files are stored; positions are byte offsets. The
// comment mask keeps the text's length, so a position found in the masked text is the same
// position in the real text. Every JSON token is ASCII and no byte of a multi-byte character is,
// so a scan byte by byte finds what a scan of the decoded text would; where white space counts,
// the Unicode spaces of QChar::isSpace count as they would in a QString.

namespace orvanta::mcp::clientconfig
{

namespace
{

const QString kServersKey = QStringLiteral("mcpServers");

const QStringList& priorityKeys()
{
    static const QStringList keys { QStringLiteral("type"), QStringLiteral("command"), QStringLiteral("args"),
        QStringLiteral("env") };
    return keys;
}

struct JsonMember {
    QString key;
    qsizetype keyPos = -1;
    qsizetype valueStart = -1;
    qsizetype valueEnd = -1;
    qsizetype comma = -1;
};

struct JsonObjectSpan {
    qsizetype open = -1;
    qsizetype close = -1;
    QList<JsonMember> members;
};

// The byte length of the character starting at `i` (1 for a stray byte); `code` receives it.
int utf8CharAt(QByteArrayView text, qsizetype i, char32_t* code)
{
    const uchar lead = uchar(text.at(i));
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) {
        *code = lead;
        return 1;
    }
    char32_t c = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
        c = (c << 6) | (uchar(text.at(i + k)) & 0x3F);
    *code = c;
    return length;
}

// The byte length of the white-space character (QChar::isSpace) at `i`, 0 for any other.
int spaceLength(QByteArrayView text, qsizetype i)
{
    const uchar c = uchar(text.at(i));
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
    char32_t code = 0;
    const int length = utf8CharAt(text, i, &code);
    // A character beyond U+FFFF is a surrogate pair in a QString, and neither half is white space.
    return length < 4 && QChar::isSpace(code) ? length : 0;
}

qsizetype skipSpace(QByteArrayView text, qsizetype i)
{
    int length = 0;
    while (i < text.size() && (length = spaceLength(text, i)) > 0)
        i += length;
    return i;
}

// Empty or white space only, as QString::trimmed() sees it.
bool isBlank(QByteArrayView text)
{
    return skipSpace(text, 0) == text.size();
}

// Line and block comments outside strings become spaces (line breaks inside block comments stay).
QByteArray maskJsonComments(const QByteArray& text)
{
    QByteArray out = text;
    const qsizetype n = text.size();
    bool inString = false;
    qsizetype i = 0;
    while (i < n) {
        const char c = text.at(i);
        if (inString) {
            if (c == '\\')
                i += 2;
            else {
                if (c == '"')
                    inString = false;
                ++i;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
        } else if (c == '/' && i + 1 < n && text.at(i + 1) == '/') {
            while (i < n && text.at(i) != '\r' && text.at(i) != '\n')
                out[i++] = ' ';
        } else if (c == '/' && i + 1 < n && text.at(i + 1) == '*') {
            const qsizetype close = text.indexOf("*/", i + 2);
            const qsizetype end = close < 0 ? n : close + 2;
            for (; i < end; ++i) {
                if (text.at(i) != '\r' && text.at(i) != '\n')
                    out[i] = ' ';
            }
        } else {
            ++i;
        }
    }
    return out;
}

// A comma outside strings whose next non-space character is "]" or "}" becomes a space.
void blankTrailingCommas(QByteArray& masked)
{
    const qsizetype n = masked.size();
    bool inString = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = masked.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ',') {
            const qsizetype j = skipSpace(masked, i + 1);
            if (j < n && (masked.at(j) == ']' || masked.at(j) == '}'))
                masked[i] = ' ';
        }
    }
}

// The parser's offset in a masked text, counted as messages count it: in the UTF-8 form of a
// text masked one space per UTF-16 unit, so a masked character of several bytes counts one
// (two beyond U+FFFF).
qsizetype messageOffset(QByteArrayView text, QByteArrayView masked, qsizetype offset)
{
    qsizetype out = offset;
    for (qsizetype i = 0; i < offset && i < text.size();) {
        char32_t code = 0;
        const int length = utf8CharAt(text, i, &code);
        if (length > 1 && i + length <= offset && masked.at(i) == ' ')
            out -= length - (length == 4 ? 2 : 1);
        i += length;
    }
    return out;
}

// `plain` is set when Qt's parser took the text as it is.
bool parseJsoncObject(const QByteArray& text, QJsonObject* object, QString* error, bool* plain = nullptr)
{
    // Plain JSON first: a text Qt's parser accepts as it is has no comment and no trailing comma
    // outside its strings, so masking would change nothing. Big client files are plain JSON.
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    qsizetype offset = parseError.offset;
    if (plain)
        *plain = parseError.error == QJsonParseError::NoError;
    if (parseError.error != QJsonParseError::NoError) {
        QByteArray clean = maskJsonComments(text);
        blankTrailingCommas(clean);
        doc = QJsonDocument::fromJson(clean, &parseError);
        offset = messageOffset(text, clean, parseError.offset);
    }
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("JSON 解析失败：%1（偏移 %2）").arg(parseError.errorString()).arg(offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("JSON 最外层不是对象");
        return false;
    }
    *object = doc.object();
    return true;
}

bool loadJson(const QByteArray& text, QJsonObject* root, QString* error, bool* plain = nullptr)
{
    if (isBlank(text))
        return true;
    if (!parseJsoncObject(text, root, error, plain))
        return false;
    if (root->contains(kServersKey) && !root->value(kServersKey).isObject()) {
        *error = QStringLiteral("「mcpServers」不是对象 —— 为免把你配置的其它 MCP 服务写没，未改动");
        return false;
    }
    return true;
}

QByteArray jsonCompact(const QJsonValue& value)
{
    const QByteArray bytes = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return bytes.mid(1, bytes.size() - 2);
}

QJsonObject jsonEntryValue(const QString& command)
{
    return QJsonObject { { QStringLiteral("command"), command }, { QStringLiteral("args"), QJsonArray() } };
}

// Just after the closing quote of the string starting at `quote`, or -1 when it is unterminated.
qsizetype stringEnd(QByteArrayView text, qsizetype quote)
{
    for (qsizetype i = quote + 1; i < text.size(); ++i) {
        if (text.at(i) == '\\')
            ++i;
        else if (text.at(i) == '"')
            return i + 1;
    }
    return -1;
}

// Shallow scan of the object whose "{" stands at `open` in a comment-masked text that Qt's
// parser has accepted.
bool jsonParseObjectSpan(QByteArrayView masked, qsizetype open, JsonObjectSpan* span)
{
    span->open = open;
    span->close = -1;
    span->members.clear();
    const qsizetype n = masked.size();
    qsizetype i = skipSpace(masked, open + 1);
    while (true) {
        if (i >= n)
            return false;
        if (masked.at(i) == '}') {
            span->close = i;
            return true;
        }
        if (masked.at(i) != '"')
            return false;
        JsonMember member;
        member.keyPos = i;
        const qsizetype keyEnd = stringEnd(masked, i);
        if (keyEnd < 0)
            return false;
        const QJsonDocument keyDoc = QJsonDocument::fromJson('[' + masked.sliced(i, keyEnd - i).toByteArray() + ']');
        member.key = keyDoc.array().at(0).toString();
        i = skipSpace(masked, keyEnd);
        if (i >= n || masked.at(i) != ':')
            return false;
        i = skipSpace(masked, i + 1);
        if (i >= n)
            return false;
        member.valueStart = i;
        const char first = masked.at(i);
        if (first == '"') {
            member.valueEnd = stringEnd(masked, i);
            if (member.valueEnd < 0)
                return false;
        } else if (first == '[' || first == '{') {
            int depth = 0;
            qsizetype j = i;
            while (j < n) {
                const char c = masked.at(j);
                if (c == '"') {
                    j = stringEnd(masked, j);
                    if (j < 0)
                        return false;
                    continue;
                }
                if (c == '[' || c == '{')
                    ++depth;
                else if (c == ']' || c == '}') {
                    if (--depth == 0) {
                        ++j;
                        break;
                    }
                }
                ++j;
            }
            if (depth != 0)
                return false;
            member.valueEnd = j;
        } else {
            qsizetype j = i;
            while (j < n && spaceLength(masked, j) == 0 && masked.at(j) != ']' && masked.at(j) != '}'
                && masked.at(j) != ',')
                ++j;
            if (j == i)
                return false;
            member.valueEnd = j;
        }
        i = skipSpace(masked, member.valueEnd);
        if (i < n && masked.at(i) == ',') {
            member.comma = i;
            i = skipSpace(masked, i + 1);
        }
        span->members.append(member);
        if (i >= n)
            return false;
    }
}

const JsonMember* lastMember(const JsonObjectSpan& span, const QString& key)
{
    for (qsizetype k = span.members.size() - 1; k >= 0; --k) {
        if (span.members.at(k).key == key)
            return &span.members.at(k);
    }
    return nullptr;
}

QStringList jsonOrderedKeys(const QJsonObject& object)
{
    QStringList keys;
    for (const QString& key : priorityKeys()) {
        if (object.contains(key))
            keys.append(key);
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!priorityKeys().contains(it.key()))
            keys.append(it.key());
    }
    return keys;
}

// The run of spaces and tabs after the first line feed that it leads to a double quote, or two
// spaces when no line is indented so.
QByteArray indentUnitOf(const QByteArray& text)
{
    for (qsizetype lineFeed = text.indexOf('\n'); lineFeed >= 0; lineFeed = text.indexOf('\n', lineFeed + 1)) {
        qsizetype end = lineFeed + 1;
        while (end < text.size() && (text.at(end) == ' ' || text.at(end) == '\t'))
            ++end;
        if (end > lineFeed + 1 && end < text.size() && text.at(end) == '"')
            return text.sliced(lineFeed + 1, end - lineFeed - 1);
    }
    return QByteArrayLiteral("  ");
}

// Edits one text in place, following its line ending and indentation.
class JsonTextEditor
{
public:
    // `plain`: Qt's parser took the text as it is, so it has no comment to mask, and the edits,
    // which put plain JSON between tokens, never give it one.
    JsonTextEditor(const QByteArray& input, bool plain)
        : text(input)
        , lineEnding(
              input.contains('\r') && input.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n"))
        , indentUnit(indentUnitOf(input))
        , plain(plain)
    {
    }

    QByteArray lineIndent(qsizetype pos) const
    {
        if (pos < 1)
            return {};
        const qsizetype lineStart = text.lastIndexOf('\n', pos - 1) + 1;
        qsizetype end = lineStart;
        while (end < pos && (text.at(end) == ' ' || text.at(end) == '\t'))
            ++end;
        return text.mid(lineStart, end - lineStart);
    }

    QByteArray serialize(const QJsonValue& value, const QByteArray& indent) const
    {
        if (!value.isObject() || value.toObject().isEmpty())
            return jsonCompact(value);
        const QJsonObject object = value.toObject();
        const QByteArray childIndent = indent + indentUnit;
        QByteArrayList members;
        for (const QString& key : jsonOrderedKeys(object))
            members.append(
                lineEnding + childIndent + jsonCompact(key) + ": " + serialize(object.value(key), childIndent));
        return '{' + members.join(',') + lineEnding + indent + '}';
    }

    bool set(const QStringList& path, const QString& key, const QJsonValue& value)
    {
        JsonObjectSpan span;
        if (!findTarget(path, &span))
            return false;
        const QByteArray head = jsonCompact(key) + ": ";
        if (const JsonMember* m = lastMember(span, key)) {
            edit(m->valueStart, m->valueEnd - m->valueStart, serialize(value, lineIndent(m->keyPos)));
            return true;
        }
        if (!span.members.isEmpty()) {
            const JsonMember& first = span.members.first();
            const JsonMember& last = span.members.last();
            QByteArray member;
            if (QByteArrayView(masked()).sliced(span.open, span.close - span.open).contains('\n')) {
                QByteArray memberIndent = lineIndent(first.keyPos);
                const qsizetype lineStart = text.lastIndexOf('\n', first.keyPos - 1) + 1;
                if (first.keyPos != lineStart + memberIndent.size())
                    memberIndent = lineIndent(span.open) + indentUnit;
                member = lineEnding + memberIndent + head + serialize(value, memberIndent);
            } else {
                member = ' ' + head + jsonCompact(value);
            }
            if (last.comma < 0)
                edit(last.valueEnd, 0, ',' + member);
            else
                edit(last.comma + 1, 0, member + ',');
            return true;
        }
        const QByteArray braceIndent = lineIndent(span.open);
        const QByteArray childIndent = braceIndent + indentUnit;
        const QByteArray block
            = lineEnding + childIndent + head + serialize(value, childIndent) + lineEnding + braceIndent;
        const qsizetype betweenSize = span.close - span.open - 1;
        if (isBlank(QByteArrayView(text).sliced(span.open + 1, betweenSize)))
            edit(span.open + 1, betweenSize, block);
        else
            edit(span.close, 0, block);
        return true;
    }

    bool remove(const QStringList& path, const QString& key)
    {
        JsonObjectSpan span;
        if (!findTarget(path, &span))
            return false;
        qsizetype index = -1;
        for (qsizetype k = span.members.size() - 1; k >= 0 && index < 0; --k) {
            if (span.members.at(k).key == key)
                index = k;
        }
        if (index < 0)
            return false;
        const JsonMember& m = span.members.at(index);
        if (span.members.size() == 1) {
            const qsizetype end = m.comma >= 0 ? m.comma + 1 : m.valueEnd;
            edit(m.keyPos, end - m.keyPos, {});
            const qsizetype betweenSize = span.close - (end - m.keyPos) - span.open - 1;
            if (isBlank(QByteArrayView(text).sliced(span.open + 1, betweenSize)))
                edit(span.open + 1, betweenSize, {});
        } else if (index == 0) {
            const qsizetype next = span.members.at(1).keyPos;
            edit(m.keyPos, next - m.keyPos, {});
        } else {
            const qsizetype from = span.members.at(index - 1).comma;
            edit(from, m.valueEnd - from, {});
        }
        return true;
    }

    // Keeps track of whether the edits that follow stay inside the value of the root's member
    // `key` (its last occurrence, an object).
    void confineTo(const QString& key)
    {
        const JsonObjectSpan* root = rootSpan();
        const JsonMember* m = root ? lastMember(*root, key) : nullptr;
        confined = m && masked().at(m->valueStart) == '{';
        if (confined) {
            regionStart = m->valueStart;
            regionEnd = m->valueEnd;
        }
    }

    // That value as edited; empty when an edit went outside it or nothing was confined.
    QByteArrayView confinedValue() const
    {
        return confined ? QByteArrayView(text).sliced(regionStart, regionEnd - regionStart) : QByteArrayView();
    }

    QByteArray text;
    QByteArray lineEnding;
    QByteArray indentUnit;

private:
    void edit(qsizetype pos, qsizetype length, const QByteArray& replacement)
    {
        if (pos >= regionStart && pos + length <= regionEnd)
            regionEnd += replacement.size() - length;
        else
            confined = false;
        text.replace(pos, length, replacement);
        maskedText.clear();
        rootScanned = false;
    }

    // The comment-masked text, kept until the next edit: removals that find nothing leave the
    // text as it was.
    const QByteArray& masked()
    {
        if (plain)
            return text;
        if (maskedText.isNull())
            maskedText = maskJsonComments(text);
        return maskedText;
    }

    // The scan of the root object, kept until the next edit; null when the text has none.
    const JsonObjectSpan* rootSpan()
    {
        if (!rootScanned) {
            rootScanned = true;
            const qsizetype open = skipSpace(masked(), 0);
            rootFound
                = open < masked().size() && masked().at(open) == '{' && jsonParseObjectSpan(masked(), open, &root);
        }
        return rootFound ? &root : nullptr;
    }

    // The object at the end of `path` (its keys taken in turn, the last matching member each
    // time), scanned into `span`.
    bool findTarget(const QStringList& path, JsonObjectSpan* span)
    {
        const JsonObjectSpan* rootObject = rootSpan();
        if (!rootObject)
            return false;
        *span = *rootObject;
        for (const QString& key : path) {
            const JsonMember* m = span->members.isEmpty() ? nullptr : lastMember(*span, key);
            if (!m || masked().at(m->valueStart) != '{')
                return false;
            const qsizetype open = m->valueStart;
            if (!jsonParseObjectSpan(masked(), open, span))
                return false;
        }
        return true;
    }

    const bool plain;
    QByteArray maskedText; // null until needed after an edit
    JsonObjectSpan root;
    bool rootScanned = false;
    bool rootFound = false;
    bool confined = false;
    qsizetype regionStart = -1;
    qsizetype regionEnd = -1;
};

// Reads an edited text back and gives its servers object. When every edit stayed inside that
// object, it alone is parsed: the text around it is byte for byte what the first parse
// accepted, and an object that parses by itself from its first byte to its last (so that no
// string or comment runs on beyond it) keeps the whole text valid and is the root's last
// "mcpServers", which the whole parse would give. Otherwise, or when it does not parse by
// itself, the whole text is parsed, and gives the answer and the message.
bool readBack(const JsonTextEditor& editor, QJsonObject* servers, QString* error)
{
    const QByteArrayView value = editor.confinedValue();
    QJsonObject object;
    QString unused;
    if (value.startsWith('{') && value.endsWith('}') && parseJsoncObject(value.toByteArray(), &object, &unused)) {
        *servers = object;
        return true;
    }
    if (!parseJsoncObject(editor.text, &object, error))
        return false;
    *servers = object.value(kServersKey).toObject();
    return true;
}

Utf8EditResult failure(const QString& error)
{
    Utf8EditResult result;
    result.error = error;
    return result;
}

QString recheckMessage(const QString& parseError)
{
    return QStringLiteral("修改后的内容校验未通过（%1），未改动").arg(parseError);
}

EditResult decoded(const Utf8EditResult& edit)
{
    return EditResult { edit.ok, QString::fromUtf8(edit.text), edit.changed, edit.existed, edit.error };
}

} // namespace

EntryInfo jsonEntryUtf8(const QByteArray& text, const QString& name)
{
    EntryInfo info;
    QJsonObject root;
    if (!loadJson(text, &root, &info.error))
        return info;
    info.ok = true;
    const QJsonObject servers = root.value(kServersKey).toObject();
    info.present = servers.contains(name);
    info.command = servers.value(name).toObject().value(QStringLiteral("command")).toString();
    return info;
}

EntryInfo jsonEntry(const QString& text, const QString& name)
{
    return jsonEntryUtf8(text.toUtf8(), name);
}

QString jsonSnippet(const QString& name, const QString& command)
{
    const QJsonObject doc { { kServersKey, QJsonObject { { name, jsonEntryValue(command) } } } };
    return QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented));
}

Utf8EditResult upsertJsonEntryUtf8(const QByteArray& text, const QString& name, const QString& command)
{
    // Only the servers table is kept of the parsed root, so that the whole tree of a big file is
    // gone before the edited text is parsed again.
    bool hasServers = false;
    QJsonObject servers;
    QString error;
    bool plain = true;
    {
        QJsonObject root;
        if (!loadJson(text, &root, &error, &plain))
            return failure(error);
        hasServers = root.contains(kServersKey);
        servers = root.value(kServersKey).toObject();
    }
    JsonTextEditor editor(isBlank(text) ? QByteArrayLiteral("{}\n") : text, plain);
    if (hasServers)
        editor.confineTo(kServersKey);
    const QStringList path { kServersKey, name };
    bool existed = false;
    bool ok = false;
    if (!hasServers) {
        ok = editor.set({}, kServersKey, QJsonObject { { name, jsonEntryValue(command) } });
    } else if (servers.value(name).isObject()) {
        existed = true;
        const QJsonObject entry = servers.value(name).toObject();
        while (editor.remove(path, QStringLiteral("url"))) { }
        while (editor.remove(path, QStringLiteral("headers"))) { }
        ok = true;
        if (entry.value(QStringLiteral("command")).toString() != command)
            ok = editor.set(path, QStringLiteral("command"), command);
        const QJsonValue args = entry.value(QStringLiteral("args"));
        if (!args.isArray() || !args.toArray().isEmpty())
            ok = editor.set(path, QStringLiteral("args"), QJsonArray()) && ok;
        if (entry.contains(QStringLiteral("type")) && entry.value(QStringLiteral("type")).toString() != QLatin1String("stdio"))
            ok = editor.set(path, QStringLiteral("type"), QStringLiteral("stdio")) && ok;
    } else {
        existed = servers.contains(name);
        ok = editor.set({ kServersKey }, name, jsonEntryValue(command));
    }
    if (!ok)
        return failure(QStringLiteral("无法在配置里定位要修改的位置，未改动"));

    {
        QJsonObject check;
        if (!readBack(editor, &check, &error))
            return failure(recheckMessage(error));
        if (check.value(name).toObject().value(QStringLiteral("command")).toString() != command)
            return failure(recheckMessage({}));
    }
    Utf8EditResult result;
    result.ok = true;
    result.changed = editor.text != text;
    result.text = editor.text;
    result.existed = existed;
    return result;
}

EditResult upsertJsonEntry(const QString& text, const QString& name, const QString& command)
{
    return decoded(upsertJsonEntryUtf8(text.toUtf8(), name, command));
}

Utf8EditResult removeJsonEntryUtf8(const QByteArray& text, const QString& name)
{
    QString error;
    bool plain = true;
    {
        QJsonObject root;
        if (!loadJson(text, &root, &error, &plain))
            return failure(error);
        if (!root.value(kServersKey).toObject().contains(name)) {
            Utf8EditResult result;
            result.ok = true;
            result.text = text;
            return result;
        }
    }
    JsonTextEditor editor(text, plain);
    editor.confineTo(kServersKey);
    while (editor.remove({ kServersKey }, name)) { }
    {
        QJsonObject check;
        if (!readBack(editor, &check, &error))
            return failure(recheckMessage(error));
        if (check.contains(name))
            return failure(recheckMessage({}));
    }
    Utf8EditResult result;
    result.ok = true;
    result.existed = true;
    result.changed = editor.text != text;
    result.text = editor.text;
    return result;
}

EditResult removeJsonEntry(const QString& text, const QString& name)
{
    return decoded(removeJsonEntryUtf8(text.toUtf8(), name));
}

} // namespace orvanta::mcp::clientconfig
