#include "clientsetup/ConfigEditors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

// Positions are indices into the QString text (UTF-16 code units). The comment mask keeps the
// text's length, so a position found in the masked text is the same position in the real text.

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

const QRegularExpression& indentPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\n([ \\t]+)\""));
    return pattern;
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

// Line and block comments outside strings become spaces (line breaks inside block comments stay).
QString maskJsonComments(const QString& text)
{
    QString out = text;
    const qsizetype n = text.size();
    bool inString = false;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (inString) {
            if (c == u'\\')
                i += 2;
            else {
                if (c == u'"')
                    inString = false;
                ++i;
            }
            continue;
        }
        if (c == u'"') {
            inString = true;
            ++i;
        } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'/') {
            while (i < n && text.at(i) != u'\r' && text.at(i) != u'\n')
                out[i++] = u' ';
        } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype end = close < 0 ? n : close + 2;
            for (; i < end; ++i) {
                if (text.at(i) != u'\r' && text.at(i) != u'\n')
                    out[i] = u' ';
            }
        } else {
            ++i;
        }
    }
    return out;
}

// A comma outside strings whose next non-space character is "]" or "}" becomes a space.
void blankTrailingCommas(QString& masked)
{
    const qsizetype n = masked.size();
    bool inString = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = masked.at(i);
        if (inString) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u',') {
            qsizetype j = i + 1;
            while (j < n && masked.at(j).isSpace())
                ++j;
            if (j < n && (masked.at(j) == u']' || masked.at(j) == u'}'))
                masked[i] = u' ';
        }
    }
}

bool parseJsoncObject(const QString& text, QJsonObject* object, QString* error)
{
    // Plain JSON first: a text Qt's parser accepts as it is has no comment and no trailing comma
    // outside its strings, so masking would change nothing. Big client files are plain JSON.
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        QString clean = maskJsonComments(text);
        blankTrailingCommas(clean);
        doc = QJsonDocument::fromJson(clean.toUtf8(), &parseError);
    }
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("JSON 解析失败：%1（偏移 %2）").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("JSON 最外层不是对象");
        return false;
    }
    *object = doc.object();
    return true;
}

bool loadJson(const QString& text, QJsonObject* root, QString* error)
{
    if (text.trimmed().isEmpty())
        return true;
    if (!parseJsoncObject(text, root, error))
        return false;
    if (root->contains(kServersKey) && !root->value(kServersKey).isObject()) {
        *error = QStringLiteral("「mcpServers」不是对象 —— 为免把你配置的其它 MCP 服务写没，未改动");
        return false;
    }
    return true;
}

QString jsonCompact(const QJsonValue& value)
{
    const QByteArray bytes = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(bytes.mid(1, bytes.size() - 2));
}

QJsonObject jsonEntryValue(const QString& command)
{
    return QJsonObject { { QStringLiteral("command"), command }, { QStringLiteral("args"), QJsonArray() } };
}

qsizetype skipSpace(const QString& text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

// Just after the closing quote of the string starting at `quote`, or -1 when it is unterminated.
qsizetype stringEnd(const QString& text, qsizetype quote)
{
    for (qsizetype i = quote + 1; i < text.size(); ++i) {
        if (text.at(i) == u'\\')
            ++i;
        else if (text.at(i) == u'"')
            return i + 1;
    }
    return -1;
}

// Shallow scan of the object whose "{" stands at `open` in a comment-masked text that Qt's
// parser has accepted.
bool jsonParseObjectSpan(const QString& masked, qsizetype open, JsonObjectSpan* span)
{
    span->open = open;
    span->close = -1;
    span->members.clear();
    const qsizetype n = masked.size();
    qsizetype i = skipSpace(masked, open + 1);
    while (true) {
        if (i >= n)
            return false;
        if (masked.at(i) == u'}') {
            span->close = i;
            return true;
        }
        if (masked.at(i) != u'"')
            return false;
        JsonMember member;
        member.keyPos = i;
        const qsizetype keyEnd = stringEnd(masked, i);
        if (keyEnd < 0)
            return false;
        const QJsonDocument keyDoc
            = QJsonDocument::fromJson((u'[' + masked.mid(i, keyEnd - i) + u']').toUtf8());
        member.key = keyDoc.array().at(0).toString();
        i = skipSpace(masked, keyEnd);
        if (i >= n || masked.at(i) != u':')
            return false;
        i = skipSpace(masked, i + 1);
        if (i >= n)
            return false;
        member.valueStart = i;
        const QChar first = masked.at(i);
        if (first == u'"') {
            member.valueEnd = stringEnd(masked, i);
            if (member.valueEnd < 0)
                return false;
        } else if (first == u'[' || first == u'{') {
            int depth = 0;
            qsizetype j = i;
            while (j < n) {
                const QChar c = masked.at(j);
                if (c == u'"') {
                    j = stringEnd(masked, j);
                    if (j < 0)
                        return false;
                    continue;
                }
                if (c == u'[' || c == u'{')
                    ++depth;
                else if (c == u']' || c == u'}') {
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
            while (j < n && !masked.at(j).isSpace() && masked.at(j) != u']' && masked.at(j) != u'}'
                && masked.at(j) != u',')
                ++j;
            if (j == i)
                return false;
            member.valueEnd = j;
        }
        i = skipSpace(masked, member.valueEnd);
        if (i < n && masked.at(i) == u',') {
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

// Edits one text in place, following its line ending and indentation.
class JsonTextEditor
{
public:
    explicit JsonTextEditor(const QString& input)
        : text(input)
        , lineEnding(input.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n"))
    {
        const QRegularExpressionMatch match = indentPattern().match(input);
        indentUnit = match.hasMatch() ? match.captured(1) : QStringLiteral("  ");
    }

    QString lineIndent(qsizetype pos) const
    {
        if (pos < 1)
            return {};
        const qsizetype lineStart = text.lastIndexOf(u'\n', pos - 1) + 1;
        qsizetype end = lineStart;
        while (end < pos && (text.at(end) == u' ' || text.at(end) == u'\t'))
            ++end;
        return text.mid(lineStart, end - lineStart);
    }

    QString serialize(const QJsonValue& value, const QString& indent) const
    {
        if (!value.isObject() || value.toObject().isEmpty())
            return jsonCompact(value);
        const QJsonObject object = value.toObject();
        const QString childIndent = indent + indentUnit;
        QStringList members;
        for (const QString& key : jsonOrderedKeys(object))
            members.append(lineEnding + childIndent + jsonCompact(key) + QStringLiteral(": ")
                + serialize(object.value(key), childIndent));
        return u'{' + members.join(u',') + lineEnding + indent + u'}';
    }

    bool set(const QStringList& path, const QString& key, const QJsonValue& value)
    {
        JsonObjectSpan span;
        QString masked;
        if (!findTarget(path, &span, &masked))
            return false;
        const QString head = jsonCompact(key) + QStringLiteral(": ");
        if (const JsonMember* m = lastMember(span, key)) {
            text.replace(m->valueStart, m->valueEnd - m->valueStart, serialize(value, lineIndent(m->keyPos)));
            return true;
        }
        if (!span.members.isEmpty()) {
            const JsonMember& first = span.members.first();
            const JsonMember& last = span.members.last();
            QString member;
            if (masked.mid(span.open, span.close - span.open).contains(u'\n')) {
                QString memberIndent = lineIndent(first.keyPos);
                const qsizetype lineStart = text.lastIndexOf(u'\n', first.keyPos - 1) + 1;
                if (first.keyPos != lineStart + memberIndent.size())
                    memberIndent = lineIndent(span.open) + indentUnit;
                member = lineEnding + memberIndent + head + serialize(value, memberIndent);
            } else {
                member = u' ' + head + jsonCompact(value);
            }
            if (last.comma < 0)
                text.insert(last.valueEnd, u',' + member);
            else
                text.insert(last.comma + 1, member + u',');
            return true;
        }
        const QString braceIndent = lineIndent(span.open);
        const QString childIndent = braceIndent + indentUnit;
        const QString block
            = lineEnding + childIndent + head + serialize(value, childIndent) + lineEnding + braceIndent;
        const QString between = text.mid(span.open + 1, span.close - span.open - 1);
        if (between.trimmed().isEmpty())
            text.replace(span.open + 1, between.size(), block);
        else
            text.insert(span.close, block);
        return true;
    }

    bool remove(const QStringList& path, const QString& key)
    {
        JsonObjectSpan span;
        QString masked;
        if (!findTarget(path, &span, &masked))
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
            text.remove(m.keyPos, end - m.keyPos);
            const qsizetype close = span.close - (end - m.keyPos);
            const QString between = text.mid(span.open + 1, close - span.open - 1);
            if (between.trimmed().isEmpty())
                text.remove(span.open + 1, between.size());
        } else if (index == 0) {
            const qsizetype next = span.members.at(1).keyPos;
            text.remove(m.keyPos, next - m.keyPos);
        } else {
            const qsizetype from = span.members.at(index - 1).comma;
            text.remove(from, m.valueEnd - from);
        }
        return true;
    }

    QString text;
    QString lineEnding;
    QString indentUnit;

private:
    // The object at the end of `path` (its keys taken in turn, the last matching member each
    // time), scanned into `span`; `masked` receives the comment-masked text.
    bool findTarget(const QStringList& path, JsonObjectSpan* span, QString* maskedOut) const
    {
        *maskedOut = maskJsonComments(text);
        const QString& masked = *maskedOut;
        qsizetype open = skipSpace(masked, 0);
        if (open >= masked.size() || masked.at(open) != u'{')
            return false;
        for (const QString& key : path) {
            if (!jsonParseObjectSpan(masked, open, span) || span->members.isEmpty())
                return false;
            const JsonMember* m = lastMember(*span, key);
            if (!m || masked.at(m->valueStart) != u'{')
                return false;
            open = m->valueStart;
        }
        return jsonParseObjectSpan(masked, open, span);
    }
};

EditResult failure(const QString& error)
{
    EditResult result;
    result.error = error;
    return result;
}

QString recheckMessage(const QString& parseError)
{
    return QStringLiteral("修改后的内容校验未通过（%1），未改动").arg(parseError);
}

} // namespace

EntryInfo jsonEntry(const QString& text, const QString& name)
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

QString jsonSnippet(const QString& name, const QString& command)
{
    const QJsonObject doc { { kServersKey, QJsonObject { { name, jsonEntryValue(command) } } } };
    return QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented));
}

EditResult upsertJsonEntry(const QString& text, const QString& name, const QString& command)
{
    // Only the servers table is kept of the parsed root, so that the whole tree of a big file is
    // gone before the edited text is parsed again.
    bool hasServers = false;
    QJsonObject servers;
    QString error;
    {
        QJsonObject root;
        if (!loadJson(text, &root, &error))
            return failure(error);
        hasServers = root.contains(kServersKey);
        servers = root.value(kServersKey).toObject();
    }
    JsonTextEditor editor(text.trimmed().isEmpty() ? QStringLiteral("{}\n") : text);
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
        if (!parseJsoncObject(editor.text, &check, &error))
            return failure(recheckMessage(error));
        if (check.value(kServersKey).toObject().value(name).toObject().value(QStringLiteral("command")).toString()
            != command)
            return failure(recheckMessage({}));
    }
    EditResult result;
    result.ok = true;
    result.changed = editor.text != text;
    result.text = editor.text;
    result.existed = existed;
    return result;
}

EditResult removeJsonEntry(const QString& text, const QString& name)
{
    QJsonObject root;
    QString error;
    if (!loadJson(text, &root, &error))
        return failure(error);
    EditResult result;
    result.ok = true;
    if (!root.value(kServersKey).toObject().contains(name)) {
        result.text = text;
        return result;
    }
    JsonTextEditor editor(text);
    while (editor.remove({ kServersKey }, name)) { }
    QJsonObject check;
    if (!parseJsoncObject(editor.text, &check, &error))
        return failure(recheckMessage(error));
    if (check.value(kServersKey).toObject().contains(name))
        return failure(recheckMessage({}));
    result.existed = true;
    result.changed = editor.text != text;
    result.text = editor.text;
    return result;
}

} // namespace orvanta::mcp::clientconfig
